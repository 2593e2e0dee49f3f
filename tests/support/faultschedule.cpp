#include "faultschedule.h"

#include <QFile>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vak {

bool FaultDice::chance(double probability) {
    std::lock_guard lock(m_mutex);
    return std::uniform_real_distribution<double>(0, 1)(m_engine) < probability;
}

int FaultDice::between(int low, int high) {
    std::lock_guard lock(m_mutex);
    return std::uniform_int_distribution<int>(low, high)(m_engine);
}

int FaultDice::pick(const QList<int> &weights) {
    std::lock_guard lock(m_mutex);
    std::discrete_distribution<int> distribution(weights.begin(), weights.end());
    return distribution(m_engine);
}

void FaultTally::count(const QString &kind) {
    std::lock_guard lock(m_mutex);
    ++m_counts[kind];
}

std::map<QString, int> FaultTally::counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

int FaultTally::total() const {
    std::lock_guard lock(m_mutex);
    int sum = 0;
    for (const auto &[kind, count] : m_counts)
        sum += count;
    return sum;
}

void ConfirmationLedger::confirm(const QString &table, int codigo, const QString &version) {
    std::lock_guard lock(m_mutex);
    m_entries.insert({table, codigo, version});
}

bool ConfirmationLedger::confirmed(const QString &table, int codigo, const QString &version) const {
    std::lock_guard lock(m_mutex);
    return m_entries.count({table, codigo, version}) > 0;
}

int ConfirmationLedger::size() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

DiscoveryChorus::DiscoveryChorus() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Room for a flood: the tool's socket is the one that may drop.
    int big = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(3334);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_thread = std::thread([this] { run(); });
}

DiscoveryChorus::~DiscoveryChorus() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void DiscoveryChorus::setAnswers(const QList<QByteArray> &answers) {
    std::lock_guard lock(m_mutex);
    m_answers = answers;
}

void DiscoveryChorus::run() {
    while (!m_stop) {
        pollfd descriptor{m_fd, POLLIN, 0};
        if (::poll(&descriptor, 1, 50) <= 0)
            continue;
        char buffer[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n != 4 || QByteArray(buffer, 4) != "PING")
            continue;
        ++m_pings;
        QList<QByteArray> answers;
        {
            std::lock_guard lock(m_mutex);
            answers = m_answers;
        }
        for (const QByteArray &answer : answers)
            ::sendto(m_fd, answer.constData(), static_cast<size_t>(answer.size()), 0,
                     reinterpret_cast<sockaddr *>(&from), fromLength);
    }
}

long residentKiB() {
    // Freed memory the allocator keeps (the site's threads build replies of
    // many MiB) is no growth of the tool's. A fixed mmap threshold keeps every
    // large buffer in its own mapping, returned whole when freed, instead of
    // letting the allocator raise the threshold and keep such buffers in its
    // heaps after the first one.
    static const bool fixedThreshold = ::mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
    Q_UNUSED(fixedThreshold);
    ::malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

} // namespace vak
