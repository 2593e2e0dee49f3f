#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace vak {

// What the site's replies have taken this run, from a request's end to its reply's headers: the
// measure the liveness rules scale with.
struct ReplyTimes {
    qint64 slowestReplyMs = 0; // any post's, the checks' included
    qint64 slowestCheckMs = 0; // the site check's, beside a post or on its own

    void replied(qint64 ms, bool check) {
        slowestReplyMs = std::max(slowestReplyMs, ms);
        if (check)
            slowestCheckMs = std::max(slowestCheckMs, ms);
    }
};

// The rules that decide, while a post's reply is awaited, whether the post is given up: proof
// about the post's own connection decides, a check's timing never does. Pure bookkeeping over
// the time since the request went out, so that each rule can be followed case by case.
//
// - The connection's own TCP keep-alive proves it dead (connectionDied()): checks, one after the
//   other, each on a fresh connection, look for the link's return, and the first one started
//   since the death and answered gives the post up.
// - Otherwise checks are made only once the silence has outlasted two of the slowest replies
//   (at least 2 s), 1, 2, 4, up to 8 s apart while they are answered, at once after one that was
//   not. Behind a relay that answers TCP itself (a satellite link's accelerating proxy)
//   keep-alive proves nothing: there the post is given up only when the link was seen down (two
//   checks in a row unanswered), then three checks in a row were answered, a second apart, and
//   the silence has outlasted both four of the slowest replies this run and 15 s. A late, lost
//   or slow check alone never gives a post up.
// Each check has three of the slowest checks this run for all of it, within 1 to 5 s.
class LivenessRules {
public:
    static constexpr qint64 relayMinimumSilenceMs = 15000;
    static constexpr int relayReplyMultiple = 4;
    static constexpr int answeredToGiveUp = 3;
    static constexpr int unansweredForADownLink = 2;

    explicit LivenessRules(const ReplyTimes &times) : m_times(times) {}

    // When the next check is due, in ms since the request went out; none while one runs.
    std::optional<qint64> nextCheckAtMs() const;
    // How long a check may take, its connect included.
    int checkLimitMs() const;

    void checkStarted(qint64 atMs);
    void checkEnded(qint64 atMs, bool answered);
    // The post's connection failed on its own keep-alive or its unacknowledged bytes.
    void connectionDied(qint64 atMs);
    bool connectionDead() const { return m_dead; }

    // Whether the post is given up at `atMs`: its connection died and a check since says the link
    // is back, or the relay's rule holds.
    bool giveUp(qint64 atMs) const;

private:
    const ReplyTimes m_times;
    bool m_checking = false;
    bool m_dead = false;
    bool m_seenDown = false;
    bool m_answeredSinceDeath = false;
    int m_unansweredInRow = 0;
    int m_answeredInRow = 0;
    qint64 m_checkStartMs = 0;
    qint64 m_deathMs = 0;
    qint64 m_nextMs = -1; // -1: the first check, once the silence calls for one
    qint64 m_answeredGapMs = 1000;
};

// One post's liveness: the rules above, with the checks they ask for run through `probe`, one at
// a time, on a thread that the next look (or the end of the watch) joins. Used by the posting
// thread alone.
class Liveness {
public:
    // Posts the site check on a fresh connection of its own within limitMs, and returns true when
    // the site answered; returns false soon after `stop` is set.
    using Probe = std::function<bool(int limitMs, const std::atomic<bool> &stop)>;

    // The request went out now; `times` gains each answered check's time.
    Liveness(Probe probe, ReplyTimes &times);
    // Stops the check in flight and waits for its thread: within one slice of its waits.
    ~Liveness();
    Liveness(const Liveness &) = delete;
    Liveness &operator=(const Liveness &) = delete;

    // Settles a check that ended (its time joins `times`) and starts one when due. True when the
    // post is to be given up.
    bool look();
    void connectionDied();

private:
    void settle();

    const Probe m_probe;
    ReplyTimes &m_times;
    LivenessRules m_rules;
    QElapsedTimer m_sinceRequest;
    std::thread m_check;
    qint64 m_checkStartMs = 0;
    std::atomic<bool> m_checkDone = false;
    bool m_checkAnswered = false;
    std::atomic<bool> m_stop = false;
};

} // namespace vak
