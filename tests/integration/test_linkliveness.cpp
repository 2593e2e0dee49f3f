// The site link when it is slow or drops, as the tool runs a cycle: a live post is waited for
// whatever its checks do, a post whose connection died goes again once the link is back, and a
// record reaches the site once. Over loopback, over a packet-level link of 50 ms (TCP end to
// end: keep-alive meets the site's kernel) and behind a relay (the site's own drop, whose TCP
// peer lives on: only checks tell).

#include "packetlink.h"
#include "toolwindow.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Site = vak::RecordingSite;
using namespace std::chrono_literals;

const QByteArray checkPath = "/server/online.html";
const QByteArray resultPath = "/server/cad_resultado.php";
const QList<int> pendingResults = {1000, 1001, 1006};

class LinkTest : public ToolWindowTest {
protected:
    // The tool's own limits, not the short ones of the other tests.
    void SetUp() override {
        ToolWindowTest::SetUp();
        environment.set("VAK_SITE_READ_TIMEOUT", "60");
        environment.set("VAK_SITE_POST_TIMEOUT", "120");
    }
    // The sample event with only its results pending.
    void seedPendingResults() {
        seedEvent();
        testDb().exec("UPDATE campeonato SET WEB='S'; UPDATE categoria SET WEB='S';"
                      "UPDATE evento SET WEB='S'; UPDATE veiculo SET WEB='S';"
                      "UPDATE RESULTADOS SET WEB='S'; UPDATE RESULTADOS SET WEB='N' WHERE "
                      "CODIGO IN (1000, 1001, 1006)");
    }
    // How many uploads of each pending result reached the site.
    std::map<int, int> resultPosts(const Site &on) const {
        std::map<int, int> posts;
        for (int codigo : pendingResults)
            posts[codigo] = 0;
        for (const Site::Request &request : on.requests()) {
            if (request.path == resultPath)
                ++posts[formField(request.body, "CODIGO").toInt()];
        }
        return posts;
    }
    void expectEachResultMarked() {
        const std::map<int, QString> after = marks("RESULTADOS");
        for (int codigo : pendingResults)
            EXPECT_EQ(after.at(codigo), "S") << codigo;
    }
};

// A site that keeps each result by its code, answering "existe" to a code it holds, and notes
// when each was first stored; `shape` turns each reply into what the site does (a wait, a
// drop).
class TimedRecords {
public:
    using Clock = std::chrono::steady_clock;
    std::function<Site::Reply(const Site::Request &, Site::Reply)> shape =
        [](const Site::Request &, Site::Reply reply) { return reply; };

    Site::Handler handler(Site &site) {
        return [this, &site](const Site::Request &request) {
            if (request.path != resultPath)
                return shape(request, Site::reply(200, "ok"));
            const QByteArray word = site.records().take(request);
            {
                std::lock_guard lock(m_mutex);
                m_storedAt.try_emplace(formField(request.body, "CODIGO").toInt(), Clock::now());
            }
            return shape(request, Site::reply(200, word));
        };
    }
    std::optional<Clock::time_point> storedAt(int codigo) const {
        std::lock_guard lock(m_mutex);
        const auto found = m_storedAt.find(codigo);
        return found == m_storedAt.end() ? std::nullopt : std::optional(found->second);
    }

private:
    mutable std::mutex m_mutex;
    std::map<int, Clock::time_point> m_storedAt;
};

// ---- A live site is waited for ----

struct LiveCase {
    const char *name;
    int uploadMs;     // how long the site takes over each result
    int lateCheck;    // which check (counted from 1) answers 1.5 s late; 0: none
    int lostCheck;    // which check is never answered; 0: none
    int everyCheckMs; // how late every check answers
};

class LiveSiteTest : public LinkTest, public ::testing::WithParamInterface<LiveCase> {};

// The first slow post of the run is the one most at risk: no reply this run has yet shown how
// slow the site can be. Each result goes once, and is marked.
TEST_P(LiveSiteTest, EachRecordIsPostedOnceAndMarked) {
    const LiveCase c = GetParam();
    seedPendingResults();
    testDb().exec("UPDATE RESULTADOS SET WEB='S' WHERE CODIGO <> 1000");
    auto checks = std::make_shared<std::atomic<int>>(0);
    TimedRecords records;
    records.shape = [c, checks](const Site::Request &request, Site::Reply reply) {
        if (request.path == checkPath) {
            const int n = ++*checks;
            if (n == c.lostCheck)
                return Site::neverAnswer();
            return reply.delayed(n == c.lateCheck ? 1500 : c.everyCheckMs);
        }
        return request.path == resultPath ? reply.delayed(c.uploadMs) : reply;
    };
    site->keepConnectionsOpen(60000);
    site->setHandler(records.handler(*site));
    startWindow();
    awaitWork([this] { frm->btnEnviar->click(); }, 90000);

    EXPECT_EQ(resultPosts(*site)[1000], 1);
    EXPECT_EQ(site->records().repeatedInserts(), 0);
    EXPECT_EQ(marks("RESULTADOS").at(1000), "S");
    EXPECT_EQ(logTexts().last(), "Finalizou");
    // Checks beside the slow post were made, and proved nothing against it.
    if (c.lateCheck || c.lostCheck) {
        EXPECT_GE(checks->load(), std::max(c.lateCheck, c.lostCheck));
    }
    site->release();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSiteTest,
    ::testing::Values(LiveCase{"takes8s", 8000, 0, 0, 0}, LiveCase{"takes20s", 20000, 0, 0, 0},
                      // The cycle's own check is the first; those beside the post follow.
                      LiveCase{"takes8sOneCheckLate", 8000, 2, 0, 0},
                      LiveCase{"takes8sACheckLost", 8000, 0, 3, 0},
                      LiveCase{"takes8sEveryCheck2sLate", 8000, 0, 0, 2000}),
    [](const ::testing::TestParamInfo<LiveCase> &info) { return std::string(info.param.name); });

// ---- Over a packet-level link ----

class PacketLinkTest : public LinkTest, public ::testing::WithParamInterface<Site::Scheme> {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        link.emplace(50ms);
        link->onFarSide(
            [this] { farSite = std::make_unique<Site>(0, GetParam(), PacketLink::farAddress); });
        farSite->keepConnectionsOpen(60000);
        farSite->setHandler(records.handler(*farSite));
        writeSettings(farSite->baseUrl());
    }
    void TearDown() override {
        farSite->release();
        farSite.reset();
        link.reset();
        LinkTest::TearDown();
    }

    std::optional<PacketLink> link;
    std::unique_ptr<Site> farSite;
    TimedRecords records;
};

// The link drops for 20 s as a result's reply is on its way: the connection, dead for good,
// proves it on its own keep-alive, checks find the link back, and every result is on the site
// within 3 s of its return, each marked; the one whose reply was lost went again and the site
// said "existe".
TEST_P(PacketLinkTest, AfterA20SecondDropEveryResultIsOnTheSiteWithin3Seconds) {
    postOneAfterAnother(); // which results the drop catches in flight
    seedPendingResults();
    std::atomic<bool> dropped = false;
    records.shape = [this, &dropped](const Site::Request &request, Site::Reply reply) {
        if (request.path == resultPath && formField(request.body, "CODIGO") == "1001" &&
            !dropped.exchange(true))
            link->startDrop(); // the reply, this one included, is lost
        return reply;
    };
    std::optional<TimedRecords::Clock::time_point> back;
    QTimer comeBack;
    comeBack.setSingleShot(true);
    QObject::connect(&comeBack, &QTimer::timeout, [&] {
        link->endDrop();
        back = TimedRecords::Clock::now();
    });
    startWindow();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dropped && !comeBack.isActive() && !back)
            comeBack.start(20000);
    });
    poll.start(10);
    awaitWork([this] { frm->btnEnviar->click(); }, 90000);

    ASSERT_TRUE(back);
    expectEachResultMarked();
    auto latest = *back;
    for (int codigo : pendingResults) {
        const auto stored = records.storedAt(codigo);
        ASSERT_TRUE(stored) << codigo;
        EXPECT_LE(*stored - *back, 3s) << codigo;
        latest = std::max(latest, *stored);
    }
    RecordProperty(
        "lastStoredAfterReturnMs",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(latest - *back).count()));
    // 1001 went again as new; the site's "existe" sent it as a change, and it kept one copy.
    EXPECT_EQ(resultPosts(*farSite), (std::map<int, int>{{1000, 1}, {1001, 3}, {1006, 1}}));
    EXPECT_EQ(farSite->records().repeatedInserts(), 1);
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

// A site that looks a result's code up, works 6 s, then inserts it: a copy sent again while it
// works would be kept twice. The link drops for 3 s a second into the second result's post; its
// connection proves itself dead and the link is back well before the site has finished. The
// result goes again only once the site has had the slowest reply this run (the first result's
// 6 s) from when the post went out: the site then holds it and says "existe".
TEST_P(PacketLinkTest, AResultGivenUpGoesAgainOnlyOnceTheSiteHadTimeToFinishIt) {
    postOneAfterAnother(); // the first result's 6 s are seen before the second goes
    seedPendingResults();
    testDb().exec("UPDATE RESULTADOS SET WEB='S' WHERE CODIGO = 1006");
    struct Inserts {
        std::mutex mutex;
        std::map<int, int> copies; // new records kept, by code: 2 is a record kept twice
        std::optional<TimedRecords::Clock::time_point> firstAt;
        std::optional<TimedRecords::Clock::time_point> againAt;
    };
    auto inserts = std::make_shared<Inserts>();
    farSite->setHandler([this, inserts](const Site::Request &request) {
        if (request.path != resultPath)
            return Site::reply(200, "ok");
        const int codigo = formField(request.body, "CODIGO").toInt();
        const bool change = formField(request.body, "alterar") == "sim";
        bool held = false;
        {
            std::lock_guard lock(inserts->mutex);
            held = inserts->copies.count(codigo) > 0;
            if (codigo == 1001 && !change) {
                if (!inserts->firstAt) {
                    inserts->firstAt = TimedRecords::Clock::now();
                    // A second into the site's work, for 3 s.
                    QMetaObject::invokeMethod(frm.get(), [this] {
                        QTimer::singleShot(1000, frm.get(), [this] { link->startDrop(); });
                        QTimer::singleShot(4000, frm.get(), [this] { link->endDrop(); });
                    });
                } else if (!inserts->againAt) {
                    inserts->againAt = TimedRecords::Clock::now();
                }
            }
        }
        if (held && !change)
            return Site::reply(200, "existe");
        std::this_thread::sleep_for(6s); // the site's work on the record
        std::lock_guard lock(inserts->mutex);
        if (!change)
            ++inserts->copies[codigo];
        return Site::reply(200, "ok");
    });
    startWindow();
    awaitWork([this] { frm->btnEnviar->click(); }, 90000);

    expectEachResultMarked();
    EXPECT_EQ(inserts->copies, (std::map<int, int>{{1000, 1}, {1001, 1}}));
    ASSERT_TRUE(inserts->firstAt && inserts->againAt);
    EXPECT_GE(*inserts->againAt - *inserts->firstAt, 6s);
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

// Only the kept-open connection is dead (a NAT forgot it while it was idle); the link works.
// The next cycle's first post finds it dead, and its record is on the site within 5 s.
TEST_P(PacketLinkTest, AKeptOpenConnectionDeadAloneIsFoundWithin5Seconds) {
    seedPendingResults();
    testDb().exec("UPDATE RESULTADOS SET WEB='S' WHERE CODIGO <> 1000");
    startWindow();
    pressEnviar(); // leaves the connection open
    ASSERT_EQ(marks("RESULTADOS").at(1000), "S");
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO = 1001");
    link->forgetFlows();
    QElapsedTimer clock;
    clock.start();
    pressEnviar();

    const auto stored = records.storedAt(1001);
    ASSERT_TRUE(stored);
    EXPECT_LT(clock.elapsed(), 5000);
    RecordProperty("cycleMs", static_cast<int>(clock.elapsed()));
    EXPECT_EQ(marks("RESULTADOS").at(1001), "S");
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

INSTANTIATE_TEST_SUITE_P(Schemes, PacketLinkTest,
                         ::testing::Values(Site::Scheme::Http, Site::Scheme::Https),
                         [](const ::testing::TestParamInfo<Site::Scheme> &info) {
                             return info.param == Site::Scheme::Https ? "https" : "http";
                         });

// ---- Behind a relay ----

// The same 20 s drop where the tool's TCP peer lives on (the relay's, here the site's end of
// loopback): no give-up while the checks go unanswered, every result on the site within 20 s of
// the link's return, each marked, none kept twice.
TEST_F(LinkTest, BehindARelayEveryResultIsOnTheSiteWithin20SecondsOfTheReturn) {
    postOneAfterAnother(); // which results the drop catches in flight
    seedPendingResults();
    TimedRecords records;
    std::atomic<bool> dropped = false;
    records.shape = [this, &dropped](const Site::Request &request, Site::Reply reply) {
        if (request.path == resultPath && formField(request.body, "CODIGO") == "1001" &&
            !dropped.exchange(true))
            site->dropLink();
        return reply;
    };
    site->keepConnectionsOpen(60000);
    site->setHandler(records.handler(*site));
    std::optional<TimedRecords::Clock::time_point> back;
    std::optional<TimedRecords::Clock::time_point> givenUp;
    QTimer comeBack;
    comeBack.setSingleShot(true);
    QObject::connect(&comeBack, &QTimer::timeout, [&] {
        site->restoreLink();
        back = TimedRecords::Clock::now();
    });
    startWindow();
    QObject::connect(frm->Memo1, &QPlainTextEdit::textChanged, [&] {
        if (!givenUp && frm->Memo1->toPlainText().contains("caiu durante o envio"))
            givenUp = TimedRecords::Clock::now();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dropped && !comeBack.isActive() && !back)
            comeBack.start(20000);
    });
    poll.start(10);
    awaitWork([this] { frm->btnEnviar->click(); }, 120000);

    ASSERT_TRUE(back);
    ASSERT_TRUE(givenUp);
    EXPECT_GE(*givenUp, *back);
    expectEachResultMarked();
    auto latest = *back;
    for (int codigo : pendingResults) {
        const auto stored = records.storedAt(codigo);
        ASSERT_TRUE(stored) << codigo;
        EXPECT_LE(*stored - *back, 20s) << codigo;
        latest = std::max(latest, *stored);
    }
    RecordProperty(
        "lastStoredAfterReturnMs",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(latest - *back).count()));
    EXPECT_EQ(resultPosts(*site), (std::map<int, int>{{1000, 1}, {1001, 3}, {1006, 1}}));
    EXPECT_EQ(site->records().repeatedInserts(), 1);
    site->release();
}

} // namespace
