#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace vak {

// The random choices of a fault run, from one seed so that a run can be
// replayed. Shared by the test's thread and the site's threads, which never
// draw at the same moment (the tool posts one request at a time), but it is
// locked all the same.
class FaultDice {
public:
    explicit FaultDice(std::uint64_t seed) : m_engine(seed) {}

    // True with the given chance (0 to 1).
    bool chance(double probability);
    // A whole number from low to high, both included.
    int between(int low, int high);
    // One of the weights' indexes, each as likely as its weight.
    int pick(const QList<int> &weights);

private:
    std::mutex m_mutex;
    std::mt19937_64 m_engine;
};

// How many faults of each kind a run injected, by name.
class FaultTally {
public:
    void count(const QString &kind);
    std::map<QString, int> counts() const;
    int total() const;

private:
    mutable std::mutex m_mutex;
    std::map<QString, int> m_counts;
};

// The process's resident memory in KiB (VmRSS) once the allocator has given
// back what it keeps free, 0 when unknown.
long residentKiB();

} // namespace vak
