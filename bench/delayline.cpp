#include "delayline.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one side, due on the other at a moment; empty at the close.
struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
};

// One direction of a connection: a reader that stamps each chunk with its
// moment, a writer that sends it then.
class Direction {
public:
    Direction(int from, int to, std::chrono::microseconds delay, std::chrono::microseconds first,
              const std::atomic<bool> &dead)
        : m_from(from), m_to(to), m_dead(dead) {
        m_reader = std::thread([this, delay, first] { read(delay, first); });
        m_writer = std::thread([this] { write(); });
    }
    ~Direction() {
        m_reader.join();
        m_writer.join();
    }
    Direction(const Direction &) = delete;
    Direction &operator=(const Direction &) = delete;

private:
    void read(std::chrono::microseconds delay, std::chrono::microseconds first) {
        std::vector<char> buffer(65536);
        bool firstBytes = true;
        for (;;) {
            const ssize_t n = ::recv(m_from, buffer.data(), buffer.size(), 0);
            Chunk chunk{Clock::now() + delay + (firstBytes ? first : std::chrono::microseconds(0)),
                        {}};
            firstBytes = false;
            if (n > 0 && m_dead.load())
                continue; // lost on the way
            if (n > 0)
                chunk.bytes.assign(buffer.begin(), buffer.begin() + n);
            {
                std::lock_guard lock(m_mutex);
                m_chunks.push_back(std::move(chunk));
            }
            m_ready.notify_one();
            if (n <= 0)
                return;
        }
    }

    void write() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_chunks.empty(); });
                chunk = std::move(m_chunks.front());
                m_chunks.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            if (m_dead.load()) {
                if (chunk.bytes.empty())
                    return; // a close is lost as well
                continue;
            }
            if (chunk.bytes.empty()) {
                ::shutdown(m_to, SHUT_WR);
                return;
            }
            std::size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                const ssize_t n = ::send(m_to, chunk.bytes.data() + sent, chunk.bytes.size() - sent,
                                         MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += std::size_t(n);
            }
        }
    }

    int m_from;
    int m_to;
    const std::atomic<bool> &m_dead;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Chunk> m_chunks;
    std::thread m_reader;
    std::thread m_writer;
};

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// A client's connection and the one to the server, each way delayed; the
// sockets are closed once both directions have ended.
struct DelayLine::Pair {
    struct Sockets {
        int client;
        int server;
        ~Sockets() {
            ::close(client);
            ::close(server);
        }
    };

    Pair(int client, int server, std::chrono::milliseconds roundTrip, bool dead)
        : sockets{client, server}, dead(dead),
          up(client, server, roundTrip / 2, roundTrip, this->dead),
          down(server, client, roundTrip / 2, std::chrono::microseconds(0), this->dead) {}
    // Ends both directions at once.
    void stop() const {
        ::shutdown(sockets.client, SHUT_RDWR);
        ::shutdown(sockets.server, SHUT_RDWR);
    }

    Sockets sockets;
    // Set by a drop, for good.
    std::atomic<bool> dead;
    Direction up;
    Direction down;
};

DelayLine::DelayLine(quint16 serverPort, std::chrono::milliseconds roundTrip)
    : m_serverPort(serverPort), m_roundTrip(roundTrip) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind() takes a free one and getsockname() reads it back for port().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 ||
        ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 64) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("DelayLine: cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

DelayLine::~DelayLine() {
    // Set before the shutdown that wakes poll(), so that the loop finds it when it looks again.
    m_stopping.store(true);
    ::shutdown(m_listenFd, SHUT_RDWR);
    m_acceptThread.join();
    ::close(m_listenFd);
    std::lock_guard lock(m_mutex);
    // The accept thread is gone, so no pair can be added now. All are stopped before any is
    // destroyed, so their remaining delays run out side by side, not one after another.
    for (const auto &pair : m_pairs)
        pair->stop();
    m_pairs.clear();
}

void DelayLine::acceptLoop() {
    while (!m_stopping.load()) {
        pollfd entry{m_listenFd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = connectTo(m_serverPort);
        if (server < 0) {
            ::close(client);
            continue;
        }
        // Each chunk goes as it came, not gathered with the next.
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_connections.fetch_add(1);
        std::lock_guard lock(m_mutex);
        m_pairs.push_back(std::make_unique<Pair>(client, server, m_roundTrip, m_dropping.load()));
    }
}

void DelayLine::startDrop() {
    std::lock_guard lock(m_mutex);
    m_dropping.store(true);
    for (const auto &pair : m_pairs)
        pair->dead.store(true);
}

void DelayLine::endDrop() {
    std::lock_guard lock(m_mutex);
    m_dropping.store(false);
}
