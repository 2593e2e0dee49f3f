#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <random>

namespace vak {

// One stream of the random choices of a fault run. Each is drawn from the run's seed and a key
// that names its place in the schedule (a source of faults, the cycle, a record's request in
// that cycle), not from the order in which the threads happen to ask: a replay of the seed
// draws the same choices at the same places, however the site's threads and the test's
// interleave. A stream belongs to one thread at a time; it is not locked.
class FaultDice {
public:
    FaultDice(std::uint64_t seed, std::initializer_list<std::uint64_t> key);

    // True with the given chance (0 to 1).
    bool chance(double probability);
    // A whole number from low to high, both included.
    int between(int low, int high);
    // One of the weights' indexes, each as likely as its weight.
    int pick(const QList<int> &weights);

private:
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

// The bytes the process's allocator has handed out and not had back, on every thread: its heaps
// and its own mappings of large blocks. Unlike the resident memory it does not move with what
// the allocator keeps free or gives back.
std::size_t heapInUseBytes();

} // namespace vak
