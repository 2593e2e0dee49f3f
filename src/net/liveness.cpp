#include "net/liveness.h"

#include <algorithm>
#include <utility>

namespace vak {

namespace {
// Checks while they are answered and the link was never seen down: looked at less often the
// longer a slow site takes, up to this gap.
constexpr qint64 longestAnsweredGapMs = 8000;
// Once the link was seen down, the answered checks that prove its return follow at this gap.
constexpr qint64 returnGapMs = 1000;
} // namespace

std::optional<qint64> LivenessRules::nextCheckAtMs() const {
    if (m_checking)
        return std::nullopt;
    if (m_nextMs >= 0)
        return m_nextMs;
    // A silence within a couple of the site's own reply times needs no check.
    return std::max<qint64>(2000, 2 * m_times.slowestReplyMs);
}

int LivenessRules::checkLimitMs() const {
    return static_cast<int>(std::clamp<qint64>(3 * m_times.slowestCheckMs, 1000, 5000));
}

void LivenessRules::checkStarted(qint64 atMs) {
    m_checking = true;
    m_checkStartMs = atMs;
}

void LivenessRules::checkEnded(qint64 atMs, bool answered) {
    m_checking = false;
    if (!answered) {
        m_answeredInRow = 0;
        m_seenDown = m_seenDown || ++m_unansweredInRow >= unansweredForADownLink;
        m_nextMs = atMs; // the next one goes at once, on a connection of its own
        return;
    }
    m_unansweredInRow = 0;
    ++m_answeredInRow;
    m_answeredSinceDeath = m_answeredSinceDeath || (m_dead && m_checkStartMs >= m_deathMs);
    if (m_dead) {
        m_nextMs = atMs; // an answer from before the death proves nothing: ask again
    } else if (m_seenDown) {
        m_nextMs = atMs + returnGapMs;
    } else {
        m_nextMs = atMs + m_answeredGapMs;
        m_answeredGapMs = std::min(2 * m_answeredGapMs, longestAnsweredGapMs);
    }
}

void LivenessRules::connectionDied(qint64 atMs) {
    if (m_dead)
        return;
    m_dead = true;
    m_deathMs = atMs;
    m_nextMs = atMs; // look for the link at once
}

bool LivenessRules::giveUp(qint64 atMs) const {
    if (m_dead)
        return m_answeredSinceDeath;
    return m_seenDown && m_answeredInRow >= answeredToGiveUp &&
           atMs >=
               std::max<qint64>(relayMinimumSilenceMs, relayReplyMultiple * m_times.slowestReplyMs);
}

Liveness::Liveness(Probe probe, ReplyTimes &times)
    : m_probe(std::move(probe)), m_times(times), m_rules(times) {
    m_sinceRequest.start();
}

Liveness::~Liveness() {
    m_stop.store(true);
    if (m_check.joinable())
        m_check.join();
}

void Liveness::settle() {
    if (!m_check.joinable() || !m_checkDone.load(std::memory_order_acquire))
        return;
    m_check.join();
    const qint64 now = m_sinceRequest.elapsed();
    if (m_checkAnswered)
        m_times.replied(now - m_checkStartMs, true);
    m_rules.checkEnded(now, m_checkAnswered);
}

bool Liveness::look() {
    settle();
    const qint64 now = m_sinceRequest.elapsed();
    if (m_rules.giveUp(now))
        return true;
    const std::optional<qint64> due = m_rules.nextCheckAtMs();
    if (due && now >= *due) {
        const int limitMs = m_rules.checkLimitMs();
        m_rules.checkStarted(now);
        m_checkStartMs = now;
        m_checkDone.store(false);
        m_check = std::thread([this, limitMs] {
            m_checkAnswered = m_probe(limitMs, m_stop);
            m_checkDone.store(true, std::memory_order_release);
        });
    }
    return false;
}

void Liveness::connectionDied() {
    settle();
    m_rules.connectionDied(m_sinceRequest.elapsed());
}

} // namespace vak
