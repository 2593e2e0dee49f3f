#include "net/postpool.h"
#include "printers.h"
#include "recordingsite.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <thread>

namespace vak {
namespace {

using Site = RecordingSite;

// The upload of result `codigo`, as the site keeps it by its code.
QList<QByteArray> resultForm(int codigo) {
    return {"CODIGO=" + QByteArray::number(codigo), "TEMPO=6,123", "MM_insert=form1"};
}

QString uploadUrl(const Site &site) {
    return site.baseUrl() + "/server/cad_resultado.php";
}

// What a pool's posts came to, by tag.
struct Outcomes {
    std::map<quint64, PostPool::Outcome> byTag;
    int repeated = 0; // tags given more than once

    int errors() const {
        int count = 0;
        for (const auto &[tag, outcome] : byTag)
            count += outcome.error ? 1 : 0;
        return count;
    }
};

// Posts results `first` to `last` through the pool as an engine drains a backlog: starts them
// while the pool takes more, and takes each outcome as it comes.
Outcomes postAll(PostPool &pool, const Site &site, int first, int last) {
    Outcomes outcomes;
    int next = first;
    while (next <= last || pool.outstanding() > 0) {
        while (next <= last && pool.canStart()) {
            pool.start(static_cast<quint64>(next), uploadUrl(site), resultForm(next));
            ++next;
        }
        PostPool::Outcome outcome = pool.next();
        const quint64 tag = outcome.tag;
        outcomes.repeated += outcomes.byTag.count(tag) ? 1 : 0;
        outcomes.byTag.insert_or_assign(tag, std::move(outcome));
    }
    return outcomes;
}

// A site that keeps records by code and takes its time over each, so that posts overlap.
void slowRecordKeeping(Site &site, int delayMs) {
    site.keepConnectionsOpen(5000);
    site.setHandler([&site, delayMs](const Site::Request &request) {
        return Site::reply(200, site.records().take(request)).delayed(delayMs);
    });
}

void expectEveryRecordKeptOnce(Site &site, const Outcomes &outcomes, int first, int last) {
    EXPECT_EQ(outcomes.repeated, 0);
    EXPECT_EQ(outcomes.errors(), 0);
    for (int codigo = first; codigo <= last; ++codigo) {
        const auto outcome = outcomes.byTag.find(static_cast<quint64>(codigo));
        ASSERT_NE(outcome, outcomes.byTag.end()) << codigo;
        EXPECT_EQ(outcome->second.body, "ok") << codigo;
        EXPECT_FALSE(site.records().copy("/server/cad_resultado.php", codigo).isNull()) << codigo;
    }
    EXPECT_EQ(site.records().repeatedInserts(), 0);
}

struct Width {
    int connections;
    Site::Scheme scheme;
};

class PostPoolWidth : public ::testing::TestWithParam<Width> {};

// Each post in flight has a connection of its own, kept open for the posts after it: as many
// connections as the pool is wide, and each one opened once for the whole backlog.
TEST_P(PostPoolWidth, PostsOverlapEachOnAKeptConnectionOfItsOwn) {
    Site site(GetParam().scheme);
    slowRecordKeeping(site, 100);
    PostPool pool(GetParam().connections);

    const Outcomes outcomes = postAll(pool, site, 1, 16);

    expectEveryRecordKeptOnce(site, outcomes, 1, 16);
    EXPECT_EQ(site.mostConnectionsAtOnce(), GetParam().connections);
    EXPECT_EQ(site.connectionsAccepted(), GetParam().connections);
    EXPECT_EQ(pool.connectionsOpened(), GetParam().connections);
    EXPECT_EQ(pool.takeNotice(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Widths, PostPoolWidth,
                         ::testing::Values(Width{1, Site::Scheme::Http},
                                           Width{4, Site::Scheme::Http},
                                           Width{4, Site::Scheme::Https}));

class PostPoolLimit : public ::testing::TestWithParam<Site::Excess> {};

// A host that takes two connections from the address turns the others away, by a reset or a
// 503; what it turned away never reached its scripts, so each record goes again on the
// connections it takes, and is kept once. The log is told once; the next cycle tries all four
// again, and says nothing more.
TEST_P(PostPoolLimit, ASiteThatTakesFewerConnectionsIsGivenFewer) {
    Site site;
    slowRecordKeeping(site, 100);
    site.limitConnections(2, GetParam());
    PostPool pool(4);

    const Outcomes first = postAll(pool, site, 1, 12);

    expectEveryRecordKeptOnce(site, first, 1, 12);
    EXPECT_GT(site.connectionsTurnedAway(), 0);
    EXPECT_EQ(pool.width(), 2);
    EXPECT_EQ(pool.takeNotice(),
              QStringLiteral("O site recusou uma conexao a mais: os envios seguem por 2 conexoes "
                             "neste ciclo; o proximo tenta 4 de novo."));
    EXPECT_EQ(pool.takeNotice(), std::nullopt);
    EXPECT_EQ(site.requests().size(), 12) << "what was turned away reached no script";

    const int turnedAwayBefore = site.connectionsTurnedAway();
    pool.beginCycle();
    EXPECT_EQ(pool.width(), 4);
    const Outcomes second = postAll(pool, site, 13, 24);

    expectEveryRecordKeptOnce(site, second, 13, 24);
    EXPECT_GT(site.connectionsTurnedAway(), turnedAwayBefore) << "more were tried again";
    EXPECT_EQ(pool.width(), 2);
    EXPECT_EQ(pool.takeNotice(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Excesses, PostPoolLimit,
                         ::testing::Values(Site::Excess::Reset, Site::Excess::Unavailable));

// A site that turns away the one connection a lone post takes answers that post: its outcome
// says so, and nothing goes again behind the caller's back.
TEST(PostPool, ALonePostTurnedAwayIsTheCallersToDecide) {
    Site site;
    site.enqueue(Site::reply(503, "Servico indisponivel", {{"Retry-After", "30"}}));
    PostPool pool(4);

    const Outcomes outcomes = postAll(pool, site, 1, 1);

    ASSERT_EQ(outcomes.byTag.size(), 1u);
    const auto &error = outcomes.byTag.at(1).error;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->cause(), PostError::Cause::Refused);
    EXPECT_EQ(error->status(), 503);
    EXPECT_EQ(error->retryAfterSeconds(), 30);
    EXPECT_EQ(site.requests().size(), 1);
    EXPECT_EQ(pool.width(), 4);
}

// Apache closes a kept connection after so many requests (MaxKeepAliveRequests): the next post
// on it opens a new one, and no post fails over it.
TEST(PostPool, ASiteThatClosesAfterSoManyRequestsCostsOnlyAReconnect) {
    Site site;
    slowRecordKeeping(site, 20);
    site.closeAfterRequests(5);
    PostPool pool(2);

    const Outcomes outcomes = postAll(pool, site, 1, 20);

    expectEveryRecordKeptOnce(site, outcomes, 1, 20);
    EXPECT_GE(site.connectionsAccepted(), 4);
    EXPECT_EQ(pool.connectionsOpened(), site.connectionsAccepted());
    EXPECT_EQ(site.connectionsTurnedAway(), 0);
}

// One connection whose site never answers fails its own post at the read limit; the posts on
// the other connections go on meanwhile, and the one that failed after its request was out is
// not sent again: the site may hold it.
TEST(PostPool, OneSilentConnectionFailsOnlyItsOwnPost) {
    Site site;
    site.keepConnectionsOpen(5000);
    site.setHandler([&site](const Site::Request &request) {
        if (request.body.startsWith("CODIGO=3&"))
            return Site::neverAnswer();
        return Site::reply(200, site.records().take(request)).delayed(20);
    });
    PostPool pool(3);
    pool.configure([](FormPost &post) { post.setReadTimeout(1500); });

    const Outcomes outcomes = postAll(pool, site, 1, 12);
    site.release();

    EXPECT_EQ(outcomes.repeated, 0);
    ASSERT_EQ(outcomes.byTag.size(), 12u);
    for (const auto &[tag, outcome] : outcomes.byTag) {
        if (tag == 3) {
            ASSERT_TRUE(outcome.error.has_value());
            EXPECT_EQ(outcome.error->cause(), PostError::Cause::ReadTimeout);
        } else {
            EXPECT_FALSE(outcome.error.has_value())
                << tag << ": " << outcome.error->message().toStdString();
        }
    }
    int posted = 0;
    for (const Site::Request &request : site.requests())
        posted += request.body.startsWith("CODIGO=3&") ? 1 : 0;
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(pool.width(), 3);
}

// To the site the connections are one client: the session its first reply sets goes with every
// post after it, on whichever connection.
TEST(PostPool, TheConnectionsShareTheSitesCookies) {
    Site site;
    slowRecordKeeping(site, 50);
    site.enqueue(Site::reply(200, "online", {{"Set-Cookie", "sessao=abc; Path=/"}}));
    PostPool pool(4);
    pool.first().post(site.baseUrl() + "/server/online.html", {"campo1=1"});

    const Outcomes outcomes = postAll(pool, site, 1, 8);

    expectEveryRecordKeptOnce(site, outcomes, 1, 8);
    EXPECT_EQ(site.mostConnectionsAtOnce(), 4);
    const QList<Site::Request> requests = site.requests();
    ASSERT_EQ(requests.size(), 9);
    for (qsizetype i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].header("Cookie"), "sessao=abc") << i;
}

// The site's name is looked up once: a connection opened after the first knows what the first
// found.
TEST(PostPool, TheSitesNameIsLookedUpOnceForEveryConnection) {
    Site site;
    slowRecordKeeping(site, 50);
    PostPool pool(4);
    const QString byName = QStringLiteral("http://localhost:%1").arg(site.port());
    pool.first().post(byName + "/server/online.html", {"campo1=1"});

    Outcomes outcomes;
    for (int codigo = 1; codigo <= 8 || pool.outstanding() > 0;) {
        for (; codigo <= 8 && pool.canStart(); ++codigo)
            pool.start(static_cast<quint64>(codigo), byName + "/server/cad_resultado.php",
                       resultForm(codigo));
        PostPool::Outcome outcome = pool.next();
        outcomes.byTag.insert_or_assign(outcome.tag, std::move(outcome));
    }

    expectEveryRecordKeptOnce(site, outcomes, 1, 8);
    EXPECT_EQ(site.mostConnectionsAtOnce(), 4);
    EXPECT_EQ(pool.lookups(), 1);
}

// A close ends the posts in flight within a slice of their waits, and what waited for a
// connection never goes out: every outcome is the close's.
TEST(PostPool, ACancelEndsEveryPostInFlightAndSendsNothingMore) {
    Site site;
    site.setHandler([](const Site::Request &) { return Site::neverAnswer(); });
    PostPool pool(3);
    for (int codigo = 1; codigo <= 5; ++codigo)
        pool.start(static_cast<quint64>(codigo), uploadUrl(site), resultForm(codigo));
    ASSERT_TRUE(site.waitForRequests(3, 5000));

    std::thread closing([&pool] { pool.cancel(); });
    std::set<quint64> ended;
    while (pool.outstanding() > 0) {
        const PostPool::Outcome outcome = pool.next();
        ASSERT_TRUE(outcome.error.has_value()) << outcome.tag;
        EXPECT_EQ(outcome.error->kind(), Error::Kind::Closing) << outcome.tag;
        ended.insert(outcome.tag);
    }
    closing.join();
    site.release();

    EXPECT_EQ(ended, (std::set<quint64>{1, 2, 3, 4, 5}));
    EXPECT_EQ(site.requests().size(), 3);
}

} // namespace
} // namespace vak
