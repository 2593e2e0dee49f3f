#include "faultschedule.h"

#include <QDateTime>

#include <algorithm>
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

FaultHistory::FaultHistory(std::size_t perRecord) : m_perRecord(perRecord) {}

void FaultHistory::add(const QString &record, int cycle, const QString &event,
                       const QString &when) {
    const QString time =
        when.isEmpty() ? QDateTime::currentDateTime().toString("yyyy-MM-ddTHH:mm:ss.zzz") : when;
    const std::string line =
        QStringLiteral("%1 cycle %2: %3").arg(time).arg(cycle).arg(event).toStdString();
    const std::string key = record.toStdString();
    std::lock_guard lock(m_mutex);
    auto found = m_events.find(std::string_view(key));
    if (found == m_events.end())
        found = m_events.emplace(std::string_view(key), std::pmr::deque<std::pmr::string>()).first;
    std::pmr::deque<std::pmr::string> &events = found->second;
    events.emplace_back(line);
    if (events.size() > m_perRecord)
        events.pop_front();
}

QString FaultHistory::of(const QString &record) const {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_events.find(std::string_view(record.toStdString()));
        if (found != m_events.end())
            lines.assign(found->second.begin(), found->second.end());
    }
    if (lines.empty())
        return QStringLiteral("  (nothing recorded of %1)\n").arg(record);
    // Events of the database are read after their cycle: in place by their times.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
        return a.compare(0, 23, b, 0, 23) < 0;
    });
    QString text;
    for (const std::string &line : lines)
        text += QStringLiteral("  ") + QString::fromStdString(line) + '\n';
    return text;
}

std::size_t FaultHistory::bytesMapped() const {
    std::lock_guard lock(m_mutex);
    return m_pages.bytesMapped();
}

std::size_t heapInUseBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace vak
