#include "packetlink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *toolDevice = "vaklink0";
constexpr const char *farDevice = "vaklink1";
constexpr const char *toolAddress = "10.77.0.1";

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error("PacketLink: " + what + ": " + std::strerror(errno));
}

int openTun(const char *name) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail("cannot open /dev/net/tun");
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        ::close(fd);
        fail(std::string("cannot make ") + name);
    }
    return fd;
}

// Runs `command` in the calling thread's network namespace: a child process takes its creator's.
void run(const std::string &command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("PacketLink: failed: " + command);
}

// One end of the link, named, addressed and up, its peer reachable through it.
void raise(const char *device, const char *address, const char *peer) {
    run(std::string("ip link set lo up && ip addr add ") + address + " peer " + peer + " dev " +
        device + " && ip link set " + device + " up");
}

int currentNamespace() {
    const int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the network namespace");
    return fd;
}

} // namespace

struct PacketLink::Held {
    std::chrono::steady_clock::time_point due;
    std::vector<char> bytes;
};

PacketLink::PacketLink(std::chrono::milliseconds roundTrip) : m_halfTrip(roundTrip / 2) {
    try {
        m_toolNamespace = currentNamespace();
        m_toolTun = openTun(toolDevice);
        raise(toolDevice, toolAddress, farAddress);
        std::exception_ptr failure;
        std::thread([&] {
            try {
                if (::unshare(CLONE_NEWNET) != 0)
                    fail("cannot make a network namespace");
                m_farNamespace = currentNamespace();
                m_farTun = openTun(farDevice);
                raise(farDevice, farAddress, toolAddress);
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure)
            std::rethrow_exception(failure);
    } catch (...) {
        closeAll();
        throw;
    }
    m_forwarder = std::thread([this] { forward(); });
}

PacketLink::~PacketLink() {
    m_stop.store(true);
    m_forwarder.join();
    closeAll();
}

void PacketLink::closeAll() {
    // The devices go with their descriptors, the far namespace with its last user.
    for (int *fd : {&m_toolTun, &m_farTun, &m_farNamespace, &m_toolNamespace}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void PacketLink::onFarSide(const std::function<void()> &work) const {
    std::exception_ptr failure;
    std::thread([&] {
        try {
            if (::setns(m_farNamespace, CLONE_NEWNET) != 0)
                fail("cannot enter the far namespace");
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure)
        std::rethrow_exception(failure);
}

void PacketLink::startDrop() {
    std::lock_guard lock(m_mutex);
    m_dropping = true;
}

void PacketLink::endDrop() {
    std::lock_guard lock(m_mutex);
    m_dropping = false;
}

void PacketLink::forgetFlows() {
    std::lock_guard lock(m_mutex);
    m_dead.insert(m_seen.begin(), m_seen.end());
}

std::string PacketLink::flowOf(const char *packet, std::size_t size) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(packet);
    if (size < 20 || bytes[0] >> 4 != 4)
        return {};
    const std::size_t headerSize = (bytes[0] & 0xF) * 4u;
    const unsigned char protocol = bytes[9];
    std::string a(packet + 12, 4);
    std::string b(packet + 16, 4);
    if ((protocol == 6 || protocol == 17) && size >= headerSize + 4) {
        a.append(packet + headerSize, 2);
        b.append(packet + headerSize + 2, 2);
    }
    if (b < a)
        std::swap(a, b);
    return std::string(1, static_cast<char>(protocol)) + a + b;
}

bool PacketLink::passes(const std::string &flow) {
    std::lock_guard lock(m_mutex);
    if (flow.empty())
        return !m_dropping;
    if (m_dropping)
        m_dead.insert(flow);
    else if (m_seen.size() < 100000)
        m_seen.insert(flow);
    return !m_dropping && m_dead.count(flow) == 0;
}

void PacketLink::forward() {
    // Each direction holds its packets in arrival order: the same delay keeps them in it.
    const std::array<int, 2> from{m_toolTun, m_farTun};
    std::array<std::deque<Held>, 2> held;
    std::array<char, 65536> buffer{};
    while (!m_stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        auto wait = std::chrono::milliseconds(20);
        for (std::size_t side = 0; side < 2; ++side) {
            auto &queue = held[side];
            while (!queue.empty() && queue.front().due <= now) {
                const std::vector<char> &bytes = queue.front().bytes;
                // A full device queue loses the packet, as a congested link would.
                [[maybe_unused]] const ssize_t written =
                    ::write(from[1 - side], bytes.data(), bytes.size());
                queue.pop_front();
            }
            if (!queue.empty())
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          queue.front().due - now) +
                                          std::chrono::milliseconds(1));
        }
        std::array<pollfd, 2> waits{{{from[0], POLLIN, 0}, {from[1], POLLIN, 0}}};
        if (::poll(waits.data(), waits.size(), static_cast<int>(wait.count())) <= 0)
            continue;
        for (std::size_t side = 0; side < 2; ++side) {
            if (!(waits[side].revents & POLLIN))
                continue;
            for (;;) {
                const ssize_t n = ::read(from[side], buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                const auto size = static_cast<std::size_t>(n);
                if (!passes(flowOf(buffer.data(), size))) {
                    ++m_lost;
                    continue;
                }
                held[side].push_back({std::chrono::steady_clock::now() + m_halfTrip,
                                      std::vector<char>(buffer.data(), buffer.data() + size)});
            }
        }
    }
}
