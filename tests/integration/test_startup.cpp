// Start-up as the operator sees it: the log, discovery, the connect step and
// the application-wide error handler, against the private database server.

#include "discoveryresponder.h"
#include "onworker.h"
#include "toolwindow.h"

#include "base/dispatch.h"
#include "base/errors.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

using vak::DiscoveryResponder;

// Adds nothing to ToolWindowTest; it only gives these tests a suite name of their own. GoogleTest
// builds a new fixture object for each test, so frm and dm are not carried from one test to the
// next.
class StartupTest : public ToolWindowTest {};

TEST_F(StartupTest, LogStartsWithMlogThenServidorOffWhenNobodyAnswers) {
    seedEvent();
    QElapsedTimer elapsed;
    elapsed.start();
    startWindow(5000);

    EXPECT_GE(elapsed.elapsed(), 5000);
    EXPECT_EQ(logTexts(), (QStringList{"mlog", "ServidorOFF"}));
    // The line naming the log file comes first, then discovery's.
    EXPECT_TRUE(frm->mlog->toPlainText().split('\n').at(1).contains(
        QRegularExpression("^\\d\\d:\\d\\d:\\d\\d : Log em arquivo: ")));
    EXPECT_TRUE(frm->mlog->toPlainText().split('\n').at(2).contains(
        QRegularExpression("^\\d\\d:\\d\\d:\\d\\d : ServidorOFF$")));
    EXPECT_EQ(frm->servidorOn, "N");
    EXPECT_EQ(frm->Label1->text(), "");
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::white));
    EXPECT_TRUE(frm->tmrEnviar->isActive());
    EXPECT_EQ(frm->tmrEnviar->interval(), 10000);
    EXPECT_EQ(toolSessions(), 1);
}

TEST_F(StartupTest, AnswerAfterOneSecondIsRecordedButTheConfiguredHostIsUsed) {
    seedEvent();
    DiscoveryResponder responder({{1000, "192.0.2.55"}});
    ASSERT_TRUE(responder.bound());
    QElapsedTimer elapsed;
    elapsed.start();
    // Each answer starts the wait anew: one at 1000 ms plus a silent 1500 ms gives the 2500 ms
    // checked below. A single deadline counted from the ping would end at 1500 ms.
    startWindow(1500);

    EXPECT_EQ(responder.pingsHeard(), 1);
    EXPECT_GE(elapsed.elapsed(), 2500); // the answer, then a full silent wait
    EXPECT_EQ(frm->servidorOn, "S");
    EXPECT_EQ(logTexts(), QStringList{"mlog"});
    // The connect step empties the recorded answer and connects to the
    // configured server, so the datasets are scoped.
    EXPECT_EQ(frm->hostServidor, "");
    EXPECT_EQ(toolSessions(), 1);
    pressEnviar();
    EXPECT_EQ(logTexts().last(), "Finalizou");
    // Event 7 is the open one and gets its mark. Event 8 keeps "N", which shows that the cycle
    // worked on scoped datasets and not on the whole table.
    EXPECT_EQ(marks("evento"), (std::map<int, QString>{{7, "S"}, {8, "N"}}));
}

TEST_F(StartupTest, WindowShowsAndRunsWhileDiscoveryWaitsAndItsOutcomeComesBeforeTheConnectStep) {
    const struct {
        const char *name;
        QList<QByteArray> answers; // sent once the window runs; the empty datagram ends the wait
        QString servidorOn;
        QStringList log;
    } cases[] = {
        {"an answer", {"192.0.2.55", ""}, "S", {"mlog"}},
        {"no answer", {""}, "N", {"mlog", "ServidorOFF"}},
    };
    seedEvent();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryResponder responder; // answers only when told
        ASSERT_TRUE(responder.bound());
        // The window goes first because it was built on a reference to the data module. In the
        // first round both pointers are still empty and the resets do nothing.
        frm.reset();
        dm.reset();
        // The server may drop a closed session a little later. Without this wait the previous
        // case's session could be counted in the checks for 0 below.
        ASSERT_TRUE(waitUntil([this] { return toolSessions() == 0; }, 5000));
        dm = std::make_unique<TDM>();
        frm = std::make_unique<TfrmPrincipal>(*dm);
        // Longer than the 15000 ms allowed for start-up after the answers, so what ends discovery
        // here has to be the empty datagram and not a time-out.
        frm->esperaDescobertaMs = 30000;
        bool discovered = false;
        QStringList logAtDiscovery;
        // No session count can be -1, so the check for 0 at the end also fails if the signal never
        // came.
        int sessionsAtDiscovery = -1;
        // The log and the session count are taken inside the signal, because by the time the test
        // looks again the connect step may already have opened its session.
        QObject::connect(frm.get(), &TfrmPrincipal::descobertaTerminada, [&] {
            discovered = true;
            logAtDiscovery = logTexts();
            sessionsAtDiscovery = toolSessions();
        });
        bool started = false;
        QObject::connect(frm.get(), &TfrmPrincipal::inicioTerminado,
                         [&started] { started = true; });

        // As the program's entry goes on: the creation handler, then the window shown.
        frm->FormCreate();
        frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
        // The ping shows that discovery is under way and gives the responder a sender to reply to.
        ASSERT_TRUE(waitUntil([&] { return responder.pingsHeard() == 1; }, 5000));
        {
            vak::CallerHeartbeat heartbeat;
            // qWait keeps the event loop turning for 200 ms while discovery is still unanswered; a
            // wait that blocked this thread would starve the heartbeat.
            QTest::qWait(200);
            EXPECT_GE(heartbeat.beats(), 5) << "the window's events wait";
        }
        EXPECT_FALSE(discovered);
        EXPECT_EQ(logTexts(), QStringList{"mlog"});
        EXPECT_EQ(toolSessions(), 0) << "the connect step waits for discovery";

        // In the second case the empty datagram comes alone and the result is "N": it ends the
        // wait without counting as an answer.
        responder.answerLatestPing(c.answers);
        ASSERT_TRUE(waitUntil([&] { return started; }, 15000));
        EXPECT_EQ(frm->servidorOn, c.servidorOn);
        EXPECT_EQ(logTexts(), c.log);
        // The connect step came after discovery had recorded the answer: it emptied it.
        EXPECT_EQ(frm->hostServidor, "");
        EXPECT_EQ(toolSessions(), 1);
        // When discovery's outcome was recorded, its line was logged and nothing connected yet.
        EXPECT_EQ(logAtDiscovery, c.log);
        EXPECT_EQ(sessionsAtDiscovery, 0);
    }
}

TEST_F(StartupTest, DiscoveryKeepsTheLastAnswerWhole) {
    // The longest answer that is accepted; the next test sends one byte more and gets a socket
    // error.
    const QByteArray exact(8192, 'h');
    const struct {
        const char *name;
        QList<DiscoveryResponder::Answer> answers;
        QString expected;
    } cases[] = {
        {"last of two wins", {{100, "10.0.0.1"}, {100, "10.0.0.2\r\n"}}, "10.0.0.2\r\n"},
        {"8192 bytes taken whole", {{100, exact}}, QString::fromLatin1(exact)},
        {"empty datagram ends the loop",
         {{100, "10.0.0.3"}, {100, ""}, {100, "10.0.0.4"}},
         "10.0.0.3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryResponder responder(c.answers);
        ASSERT_TRUE(responder.bound());
        frm.reset(); // the window goes before the data module its engine works on
        dm = std::make_unique<TDM>();
        frm = std::make_unique<TfrmPrincipal>(*dm);
        // Well above the 100 ms delays in the table, so silence cannot end discovery before the
        // answers arrive.
        frm->esperaDescobertaMs = 1500;
        discover();
        EXPECT_EQ(frm->servidorOn, "S");
        EXPECT_EQ(frm->hostServidor, c.expected);
    }
}

TEST_F(StartupTest, OversizedAnswerEndsDiscoveryWithSocketErrorAndSkipsTheConnectStep) {
    seedEvent();
    const QByteArray oversized(8193, 'x');
    const struct {
        const char *name;
        QList<DiscoveryResponder::Answer> answers;
        QString servidorOn;
        QString hostServidor;
    } cases[] = {
        {"no answer before it", {{100, oversized}}, "N", ""},
        // What discovery had when the error came stays recorded; the host is not set.
        {"an answer before it", {{100, "192.0.2.55"}, {100, oversized}}, "S", "192.0.2.55"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryResponder responder(c.answers);
        ASSERT_TRUE(responder.bound());
        // The error ends the start-up before the connect step.
        dm = std::make_unique<TDM>();
        frm = std::make_unique<TfrmPrincipal>(*dm);
        frm->esperaDescobertaMs = 1500;
        startUp();

        EXPECT_EQ(frm->StatusBar1Panel0->text(), "Socket Error # 90\nMessage too long");
        // mid(1) skips "mlog". The message's two lines become two log entries, while the panel
        // keeps them as one text. The exact list also shows that ServidorOFF is not logged, even
        // in the case that ends with "N".
        EXPECT_EQ(logTexts().mid(1), (QStringList{"Socket Error # 90", "Message too long"}));
        EXPECT_EQ(frm->servidorOn, c.servidorOn);
        EXPECT_EQ(frm->hostServidor, c.hostServidor);
        EXPECT_EQ(toolSessions(), 0);
        EXPECT_TRUE(frm->tmrEnviar->isActive());
        // Must happen before the next round replaces dm, which this window still refers to.
        frm.reset();
    }
}

TEST_F(StartupTest, DatabaseDownLeavesTheWindowOpenWithTheSqlError) {
    seedEvent();
    // Stopped only after seeding, which needs the server, and started again straight after
    // start-up so that the server is back for whatever follows.
    testDb().stop();
    startWindow();
    testDb().start();

    const QString panel0 = frm->StatusBar1Panel0->text();
    EXPECT_TRUE(panel0.startsWith("SQL Error: ")) << panel0.toStdString();
    // A message is logged line by line, so the last log entry matches the last line of the panel's
    // text.
    EXPECT_EQ(logTexts().last(), panel0.split('\n').last());
    EXPECT_FALSE(panel0.contains(testDb().settings().password));
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::white));
    EXPECT_TRUE(frm->tmrEnviar->isActive());
    EXPECT_EQ(frm->tmrEnviar->interval(), 10000);
}

TEST_F(StartupTest, MalformedSettingIsReportedWithoutTheSecret) {
    seedEvent();
    writeSettings(site->baseUrl());
    {
        vak::EnvironmentGuard malformedPort;
        // The letter "o" keeps the value from being a number. The enclosing block limits the
        // guard's life to the start-up.
        malformedPort.set("VAK_DB_PORT", "33o6");
        startWindow();
    }

    const QString panel0 = frm->StatusBar1Panel0->text();
    EXPECT_TRUE(panel0.contains("VAK_DB_PORT")) << panel0.toStdString();
    EXPECT_EQ(logTexts().last(), panel0.split('\n').last());
    EXPECT_FALSE(frm->mlog->toPlainText().contains(testDb().settings().password));
}

// ---- The grids ----

TEST_F(StartupTest, GridsFollowTheDatasets) {
    seedEvent();
    startWindow();
    // The same model pointer serves the whole test: its rows go from 0 to 3 once the grid is
    // visible, then to 1 after the cycle, without the grid getting another model.
    QAbstractItemModel *results = frm->grades.at(4)->model();
    EXPECT_EQ(results->rowCount(), 0) << "fed only once they come into view";
    frm->showMaximized();

    ASSERT_TRUE(waitUntil([results] { return results->rowCount() == 3; }, 5000));
    EXPECT_EQ(results->columnCount(), 32);
    EXPECT_EQ(results->headerData(13, Qt::Horizontal).toString(), "WEB");
    EXPECT_EQ(results->index(0, 0).data().toString(), "1000");
    EXPECT_EQ(results->index(0, 4).data().toString(), "ESQUERDA");
    EXPECT_EQ(frm->grades.at(3)->model()->index(2, 3).data().toString(),
              "Jo\u00e3o Gon\u00e7alves");

    // After each piece of work: what the cycle's completeness test read again, the refused
    // result alone.
    answerUploads([](const vak::RecordingSite::Request &request) {
        return vak::RecordingSite::reply(200, formField(request.body, "CODIGO") == "1000" ? "nao"
                                                                                          : "ok");
    });
    pressEnviar();
    // Of the three pending results the site answers "ok" to two and "nao" to 1000, so one row is
    // left. Column 13 is the WEB column whose header was checked above.
    ASSERT_EQ(results->rowCount(), 1);
    EXPECT_EQ(results->index(0, 0).data().toString(), "1000");
    EXPECT_EQ(results->index(0, 13).data().toString(), "N");
}

// ---- The application-wide error handler ----

TEST_F(StartupTest, ErrorHandlerShowsTheMessageAndKeepsTheTimerRunning) {
    seedEvent();
    startWindow();
    const int linesBefore = frm->mlog->toPlainText().split('\n').size();

    // Stopped on purpose, so that finding it active afterwards proves the handler started it.
    frm->tmrEnviar->stop();
    vak::dispatch([] { throw vak::Error("Falhou algo\nna segunda linha"); });

    EXPECT_EQ(frm->StatusBar1Panel0->text(), "Falhou algo\nna segunda linha");
    EXPECT_TRUE(frm->tmrEnviar->isActive());
    const QStringList lines = frm->mlog->toPlainText().split('\n');
    // One more line for each of the message's two. It is an ASSERT because the at() calls below
    // need those lines to exist.
    ASSERT_EQ(lines.size(), linesBefore + 2);
    EXPECT_TRUE(
        lines.at(linesBefore).contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d : Falhou algo$")));
    EXPECT_EQ(lines.at(linesBefore + 1), "na segunda linha"); // the time only on the first line
}

TEST_F(StartupTest, ErrorWhileTheTimerRunsLeavesItsCountdown) {
    seedEvent();
    startWindow();
    // Lets the countdown fall measurably. With a 10000 ms interval about 9700 ms remain; a handler
    // that restarted a running timer would put it back near 10000 and fail the comparison.
    QTest::qWait(300);
    const int remaining = frm->tmrEnviar->remainingTime();
    vak::dispatch([] { throw vak::Error("outro erro"); });
    EXPECT_LE(frm->tmrEnviar->remainingTime(), remaining);
}

TEST_F(StartupTest, SilentAbortLeavesNoTrace) {
    seedEvent();
    startWindow();
    const QString log = frm->mlog->toPlainText();
    const QString panel0 = frm->StatusBar1Panel0->text();

    vak::dispatch([] { throw vak::SilentAbort{}; });
    // Also when it escapes an event handler through the event loop.
    QTimer::singleShot(0, [] { throw vak::SilentAbort{}; });
    // The zero-delay timer fires only when events are processed; without this call the second
    // abort would not have been thrown before the comparison.
    QCoreApplication::processEvents();

    EXPECT_EQ(frm->mlog->toPlainText(), log);
    EXPECT_EQ(frm->StatusBar1Panel0->text(), panel0);
}

TEST_F(StartupTest, FirstTickDuringDiscoveryIsHeldUntilStartUpEnds) {
    seedEvent();
    dm = std::make_unique<TDM>();
    frm = std::make_unique<TfrmPrincipal>(*dm);
    frm->tmrEnviar->setInterval(100); // the first tick falls inside discovery
    // Several 100 ms periods fit into this wait, so ticks fall due while discovery is still
    // running.
    frm->esperaDescobertaMs = 600;
    bool discovered = false;
    QObject::connect(frm.get(), &TfrmPrincipal::descobertaTerminada, [&] { discovered = true; });
    frm->FormCreate();
    ASSERT_TRUE(waitUntil([&] { return discovered; }, 5000));

    EXPECT_EQ(logTexts(), (QStringList{"mlog", "ServidorOFF"}));
    // Either text marks the end of a cycle. Which one appears depends on the uploads, which this
    // test does not examine.
    ASSERT_TRUE(waitUntil(
        [&] {
            return logTexts().contains("Finalizou") ||
                   logTexts().contains("Nao foi todos Campeonato");
        },
        20000));
    const QStringList log = logTexts();
    EXPECT_EQ(log.mid(0, 5), (QStringList{"mlog", "ServidorOFF", "Entrou no Timer", "Botao Enviar",
                                          "Conectando Banco"}));
    // However many periods passed during start-up, the held ticks must lead to one cycle, not one
    // for each period.
    EXPECT_EQ(log.count("Entrou no Timer"), 1);
}

} // namespace
