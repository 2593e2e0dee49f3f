// The rules that give a post up while its reply is awaited, followed check by check over the
// time since the request went out.

#include "net/liveness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vak {
namespace {

// What happens to the checks the rules ask for: each is answered or not, after `tookMs`.
struct CheckOutcome {
    bool answered;
    qint64 tookMs = 100;
};

// Runs the rules from the request's end to `untilMs` in steps of 50 ms, as a post's waits look
// at them, with the checks ending as `outcomes` say (the last repeated), the connection dying at
// `deathMs` (never when negative); the moment the post is given up, or -1.
qint64 givenUpAt(const ReplyTimes &times, const std::vector<CheckOutcome> &outcomes, qint64 untilMs,
                 qint64 deathMs = -1, int *checks = nullptr) {
    LivenessRules rules(times);
    std::size_t next = 0;
    qint64 endsAt = -1;
    bool answered = false;
    for (qint64 now = 0; now <= untilMs; now += 50) {
        if (deathMs >= 0 && now >= deathMs)
            rules.connectionDied(now);
        if (endsAt >= 0 && now >= endsAt) {
            rules.checkEnded(now, answered);
            endsAt = -1;
        }
        if (rules.giveUp(now))
            return now;
        if (const auto due = rules.nextCheckAtMs(); due && now >= *due) {
            const CheckOutcome &o = outcomes[std::min(next++, outcomes.size() - 1)];
            rules.checkStarted(now);
            answered = o.answered;
            endsAt = now + (o.answered ? o.tookMs : rules.checkLimitMs());
        }
    }
    if (checks)
        *checks = static_cast<int>(next);
    return -1;
}

const CheckOutcome answered{true};
const CheckOutcome late{true, 1500};
const CheckOutcome lost{false};

TEST(LivenessRules, ASlowSiteWithLateLostOrSlowChecksIsNeverGivenUp) {
    const ReplyTimes fast{150, 100};
    const ReplyTimes slowChecks{2000, 2000};
    const struct {
        const char *name;
        ReplyTimes times;
        std::vector<CheckOutcome> outcomes;
    } cases[] = {
        {"every check answered", fast, {answered}},
        {"one check 1.5 s late", fast, {late, answered}},
        {"one check lost", fast, {answered, lost, answered}},
        {"every check 2 s late", slowChecks, {{true, 2000}}},
        {"a lost check, then a late one", fast, {lost, late, answered}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int checks = 0;
        EXPECT_EQ(givenUpAt(c.times, c.outcomes, 60000, -1, &checks), -1);
        // Looked at less often while the site answers: a handful, not one a second.
        EXPECT_LE(checks, 12);
    }
}

TEST(LivenessRules, NoCheckWithinTwoOfTheSlowestReplies) {
    int checks = 0;
    EXPECT_EQ(givenUpAt({8000, 100}, {answered}, 15950, -1, &checks), -1);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(givenUpAt({100, 100}, {answered}, 1950, -1, &checks), -1);
    EXPECT_EQ(checks, 0);
}

// Behind a relay: the link seen down (two checks in a row unanswered), then three answered in a
// row, and a silence of at least 15 s and four of the slowest replies.
TEST(LivenessRules, BehindARelayAPostIsGivenUpOnlyByTheConservativeRule) {
    const std::vector<CheckOutcome> downForTenChecks = [] {
        std::vector<CheckOutcome> o(10, lost);
        o.push_back(answered);
        return o;
    }();
    const struct {
        const char *name;
        ReplyTimes times;
        std::vector<CheckOutcome> outcomes;
        qint64 minMs; // -1: never given up within a minute
        qint64 maxMs;
    } cases[] = {
        {"down, then back: not before 15 s", {150, 100}, downForTenChecks, 15000, 16000},
        {"a site whose replies took 6 s: four of them",
         {6000, 100},
         downForTenChecks,
         24000,
         25000},
        {"down and never back", {150, 100}, {lost}, -1, -1},
        {"back, but one check unanswered among the answered",
         {150, 100},
         {lost, lost, answered, answered, lost, answered, answered, answered},
         15000,
         16000},
        {"a single check unanswered is no drop", {150, 100}, {answered, lost, answered}, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 at = givenUpAt(c.times, c.outcomes, 60000);
        if (c.minMs < 0) {
            EXPECT_EQ(at, -1);
        } else {
            EXPECT_GE(at, c.minMs);
            EXPECT_LE(at, c.maxMs);
        }
    }
}

// The connection's own keep-alive proved it dead: the first check answered since gives the post
// up at once, however short the silence; an answer from before the death proves nothing.
TEST(LivenessRules, ADeadConnectionIsGivenUpAtTheFirstCheckAnsweredSinceItsDeath) {
    const struct {
        const char *name;
        std::vector<CheckOutcome> outcomes;
        qint64 deathMs;
        qint64 minMs;
        qint64 maxMs;
    } cases[] = {
        {"the link works", {answered}, 3000, 3100, 3200},
        // The first check, at 2 s, is lost too.
        {"down for eight checks",
         {lost, lost, lost, lost, lost, lost, lost, lost, answered},
         3000,
         10000,
         10200},
        {"a check under way at the death, answered after it", {{true, 900}}, 2100, 3750, 3850},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 at = givenUpAt({150, 100}, c.outcomes, 60000, c.deathMs);
        EXPECT_GE(at, c.minMs);
        EXPECT_LE(at, c.maxMs);
    }
    // Never while the checks go unanswered.
    EXPECT_EQ(givenUpAt({150, 100}, {lost}, 60000, 3000), -1);
}

TEST(LivenessRules, ChecksHaveALimitOfThreeOfTheSlowestWithinOneToFiveSeconds) {
    EXPECT_EQ(LivenessRules({0, 0}).checkLimitMs(), 1000);
    EXPECT_EQ(LivenessRules({20000, 500}).checkLimitMs(), 1500);
    EXPECT_EQ(LivenessRules({20000, 4000}).checkLimitMs(), 5000);
}

} // namespace
} // namespace vak
