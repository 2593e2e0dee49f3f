// The window closed during each of the tool's waits, round after round at moments spread over the
// wait: the window goes within the close's bound, its workers end with it, and what the site did
// not confirm stays pending. Built with the thread or the address sanitizer, a race or a use of
// freed memory in that end fails the run (the sanitizer's report ends the process in error).

#include "toolwindow.h"

#include "base/settings.h"
#include "engine/vigia.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>

namespace {

using vak::RecordingSite;

constexpr int rounds = 10;
// A close ends the tool within two seconds whatever it waits for.
constexpr int closeBoundMs = 2000;

class CloseTest;

struct CloseCase {
    const char *name;
    // Sets the round up, starts the work and closes the window (closeNow()) during the wait, at
    // a moment that moves with the round.
    void (CloseTest::*closeDuring)(int round);
    // Whether the site confirms nothing before the close: the championship then stays "N".
    bool nothingConfirmed;
};

void PrintTo(const CloseCase &c, std::ostream *os) {
    *os << c.name;
}

class CloseTest : public ToolWindowTest, public ::testing::WithParamInterface<CloseCase> {
public:
    // The round's moment within a wait of `spanMs`.
    static int momentIn(int spanMs, int round) { return spanMs * round / rounds; }

    void startTool() {
        startWindow();
        frm->show();
    }
    void closeNow() {
        sinceClose.start();
        frm->close();
    }
    // Many results of the open event, each sent in a post of its own.
    void addResults(int count) {
        testDb().exec(
            QStringLiteral(
                "INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, "
                "STATUS, BATERIA, WEB, SHARKTANK, LISTA, RACE) SELECT 5000 + seq, 7, 100, "
                "10, 'OK', '5', 'N', 'N', 'N', 5 FROM seq_1_to_%1")
                .arg(count));
    }

    QElapsedTimer sinceClose;

    // The site takes the connection and never answers an upload (the check is answered): the close
    // comes within the first 1.5 s of the silence, before the post's first liveness check.
    void closeWhileTheSiteIsSilent(int round) {
        answerUploads([](const RecordingSite::Request &) { return RecordingSite::neverAnswer(); });
        startTool();
        frm->btnEnviar->click();
        ASSERT_TRUE(site->waitForRequests(2, 10000));
        QTest::qWait(momentIn(1600, round));
        closeNow();
    }

    // The site never answers an upload, and its checks only the first, the start's: beside the
    // silent post one liveness check after another runs its second on its thread and the next
    // starts as it ends. The close comes from before the first check's start (at 2 s of silence)
    // to past the second's, in steps that fall as a check's thread starts, waits and ends.
    void closeBesideTheLivenessChecks(int round) {
        site->setHandler([checks = std::make_shared<std::atomic<int>>(0)](
                             const RecordingSite::Request &request) {
            if (request.path == "/server/online.html" && ++*checks == 1)
                return RecordingSite::reply(200, "online");
            return RecordingSite::neverAnswer();
        });
        startTool();
        frm->btnEnviar->click();
        ASSERT_TRUE(site->waitForRequests(2, 10000));
        QTest::qWait(1900 + momentIn(2200, round));
        closeNow();
    }

    // Every connection posts a result to a site that never answers one (the rest is answered):
    // the close ends as many posts in flight at once, each within its first 1.5 s of silence.
    void closeWhileEveryConnectionWaits(int round) {
        addResults(10);
        answerUploads([](const RecordingSite::Request &request) {
            return request.path == "/server/cad_resultado.php" ? RecordingSite::neverAnswer()
                                                               : RecordingSite::reply(200, "ok");
        });
        startTool();
        frm->btnEnviar->click();
        ASSERT_TRUE(waitUntil(
            [this] {
                return requestsTo("/server/cad_resultado.php").size() >=
                       vak::ToolSettings{}.conexoesSite;
            },
            10000));
        QTest::qWait(momentIn(1400, round));
        closeNow();
    }

    // The site sends its reply to an upload a byte at a time.
    void closeWhileTheSiteDrips(int round) {
        answerUploads([](const RecordingSite::Request &) {
            return RecordingSite::reply(200, "ok").dripping(std::chrono::milliseconds(40));
        });
        startTool();
        frm->btnEnviar->click();
        ASSERT_TRUE(site->waitForRequests(2, 10000));
        QTest::qWait(momentIn(1200, round));
        closeNow();
    }

    // A cycle of many records at full pace: the close finds a post on its way, a reply being read
    // or a mark being stored, with the window's reports coming in batches.
    void closeWhilePostsAreInFlight(int round) {
        addResults(300);
        startTool();
        frm->btnEnviar->click();
        QTest::qWait(50 + momentIn(600, round));
        closeNow();
    }

    // The watch looks every 200 ms; the database stops answering in the middle of its looks.
    void closeWhileTheWatchWaitsForTheDatabase(int round) {
        environment.set("VAK_CYCLE_WATCH_INTERVAL", "200");
        // Followed from before the watch's first look: a connection made while a signal is
        // emitted on another thread is a race inside Qt.
        dm = std::make_unique<TDM>();
        frm = std::make_unique<TfrmPrincipal>(*dm);
        int looks = 0;
        QObject::connect(&frm->motor().vigia(), &vak::Vigia::pendentesVistos, frm.get(),
                         [&looks] { ++looks; });
        frm->esperaDescobertaMs = 200;
        startUp();
        frm->show();
        pressEnviar();
        ASSERT_TRUE(waitUntil([&looks] { return looks > 0; }, 10000));
        TestDatabase::instance().pause();
        QTest::qWait(momentIn(400, round));
        closeNow();
    }

    // The close comes from inside a batch of the window's reports: from the handler of one of the
    // cycle's log lines before its last, the round's, with more of the batch after it.
    void closeFromInsideABatchOfReports(int round) {
        addResults(100);
        startTool();
        const int linesBefore = frm->mlog->blockCount();
        QObject::connect(frm->mlog, &QPlainTextEdit::blockCountChanged, frm.get(),
                         [this, until = linesBefore + 1 + round % 7](int lines) {
                             if (lines == until)
                                 closeNow();
                         });
        frm->btnEnviar->click();
        ASSERT_TRUE(waitUntil([this] { return sinceClose.isValid(); }, 10000));
    }
};

TEST_P(CloseTest, TheToolEndsCleanlyWithinTheBoundRoundAfterRound) {
    const CloseCase &c = GetParam();
    environment.set("VAK_SITE_READ_TIMEOUT", "60");
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        TestDatabase::instance().reset();
        seedEvent();
        sinceClose.invalidate();
        {
            const auto resumed = qScopeGuard([] { TestDatabase::instance().resume(); });
            (this->*c.closeDuring)(round);
            ASSERT_TRUE(sinceClose.isValid());
            EXPECT_TRUE(waitUntil([this] { return !frm->isVisible(); }, closeBoundMs));
            frm.reset();
            dm.reset();
            EXPECT_LT(sinceClose.elapsed(), closeBoundMs) << "from the close to the tool's end";
        }
        if (c.nothingConfirmed) {
            EXPECT_EQ(marks("campeonato")[3], "N");
        }
        site->release();
        site->clear();
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWait, CloseTest,
    testing::Values(
        CloseCase{"a silent site", &CloseTest::closeWhileTheSiteIsSilent, true},
        CloseCase{"beside the liveness checks", &CloseTest::closeBesideTheLivenessChecks, true},
        CloseCase{"a dripping site", &CloseTest::closeWhileTheSiteDrips, true},
        CloseCase{"every connection silent", &CloseTest::closeWhileEveryConnectionWaits, false},
        CloseCase{"posts in flight", &CloseTest::closeWhilePostsAreInFlight, false},
        CloseCase{"the watch in a look", &CloseTest::closeWhileTheWatchWaitsForTheDatabase, false},
        CloseCase{"a batch of reports", &CloseTest::closeFromInsideABatchOfReports, false}),
    [](const testing::TestParamInfo<CloseCase> &info) {
        std::string name;
        for (const char *p = info.param.name; *p; ++p) {
            if (*p != ' ')
                name += *p;
        }
        return name;
    });

} // namespace
