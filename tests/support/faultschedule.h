#pragma once

#include "mappedpages.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory_resource>
#include <mutex>
#include <random>
#include <string>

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

// What befell each record of a fault run, so that a broken promise names its causes the first
// time it breaks: every post of the record and the site's answer, every store of the site with
// the version it keeps, every change of the record's row in the database (the tool's marks
// among them) and who made it. Each event carries the time of day, to the millisecond, and the
// cycle. A record keeps its latest `perRecord` events. The events live in pages mapped for them
// alone, apart from the heap the run measures. From any thread.
class FaultHistory {
public:
    explicit FaultHistory(std::size_t perRecord);

    // `when` as "yyyy-MM-ddTHH:mm:ss.zzz"; empty: now.
    void add(const QString &record, int cycle, const QString &event, const QString &when = {});
    // The record's events in the order of their times, one a line; a line saying so when none.
    QString of(const QString &record) const;
    std::size_t bytesMapped() const;

private:
    const std::size_t m_perRecord;
    mutable std::mutex m_mutex;
    MappedPages m_pages;
    std::pmr::unsynchronized_pool_resource m_pool{&m_pages};
    std::pmr::map<std::pmr::string, std::pmr::deque<std::pmr::string>, std::less<>> m_events{
        &m_pool};
};

// The bytes the process's allocator has handed out and not had back, on every thread: its heaps
// and its own mappings of large blocks. Unlike the resident memory it does not move with what
// the allocator keeps free or gives back.
std::size_t heapInUseBytes();

} // namespace vak
