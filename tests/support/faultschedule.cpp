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
