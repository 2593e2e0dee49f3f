#include "faultschedule.h"

#include <malloc.h>
#include <vector>

namespace vak {

FaultDice::FaultDice(std::uint64_t seed, std::initializer_list<std::uint64_t> key) {
    std::vector<std::uint32_t> words;
    const auto add = [&words](std::uint64_t part) {
        words.push_back(static_cast<std::uint32_t>(part));
        words.push_back(static_cast<std::uint32_t>(part >> 32));
    };
    add(seed);
    for (const std::uint64_t part : key)
        add(part);
    std::seed_seq sequence(words.begin(), words.end());
    m_engine.seed(sequence);
}

bool FaultDice::chance(double probability) {
    return std::uniform_real_distribution<double>(0, 1)(m_engine) < probability;
}

int FaultDice::between(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(m_engine);
}

int FaultDice::pick(const QList<int> &weights) {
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

std::size_t heapInUseBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace vak
