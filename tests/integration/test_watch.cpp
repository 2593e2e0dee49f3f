// The watch on the database: the real window and data module against the private database
// server, uploading to the recording site, with the watch looking every 200 ms.

#include "fakedbserver.h"
#include "settingsfile.h"
#include "toolwindow.h"

#include "base/errors.h"
#include "base/settings.h"
#include "engine/vigia.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using vak::RecordingSite;

const QStringList fullCycle = {"Botao Enviar",     "Conectando Banco", "Botao Campeonato",
                               "Botao Categoria",  "Botao Evento",     "Botao Veiculos",
                               "Botao Resultados", "Finalizou"};
const QString watchCycle = "Novo registro pendente";

class WatchTest : public ToolWindowTest {
protected:
    // Starts the window watching every `intervalMs`, sends everything once as "Enviar" does (the
    // site check is then on) and waits for a look after that cycle.
    void startWatching(const QByteArray &intervalMs = "200") {
        environment.set("VAK_CYCLE_WATCH_INTERVAL", intervalMs);
        looks = 0;
        startWindow();
        QObject::connect(&frm->motor().vigia(), &vak::Vigia::pendentesVistos, frm.get(),
                         [this](const vak::PendentesVistos &) { ++looks; });
        pressEnviar();
        // The watch's first look may find that cycle's records still pending and ask for one
        // more cycle after it: wait until the cycles have ended.
        const auto cyclesEnded = [this] { return logTexts().last() == "Finalizou"; };
        ASSERT_TRUE(waitUntil(cyclesEnded, 30000));
        if (intervalMs != "0")
            waitForLooks(2);
        ASSERT_TRUE(waitUntil(cyclesEnded, 30000));
        site->clear();
    }
    void waitForLooks(int count) {
        const int until = looks + count;
        ASSERT_TRUE(waitUntil([&] { return looks >= until; }, 5000));
    }
    // The operator log after the first cycle.
    QStringList logAfterFirstCycle() const {
        const QStringList log = logTexts();
        return log.mid(log.indexOf("Finalizou") + 1);
    }
    void insertResult(int code) {
        testDb().exec(QStringLiteral("INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, "
                                     "COD_CATEGORIA, STATUS, BATERIA, WEB, SHARKTANK, LISTA, RACE) "
                                     "VALUES (%1, 7, 100, 10, 'OK', '5', 'N', 'N', 'N', 5)")
                          .arg(code));
    }

    int looks = 0;
    std::atomic<int> looksRead = 0; // counted on the watch's thread, as each look is read
};

TEST_F(WatchTest, ANewRecordStartsACycleAtOnceThatSendsIt) {
    const struct {
        const char *what;
        const char *write;
        QByteArray path;
        int code;
        bool change; // sent as a change ("alterar=sim")
    } cases[] = {
        {"new result",
         "INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, STATUS, BATERIA,"
         " WEB, SHARKTANK, LISTA, RACE) VALUES (1100, 7, 100, 10, 'OK', '5', 'N', 'N', 'N', 5)",
         "/server/cad_resultado.php", 1100, false},
        {"result corrected to A", "UPDATE RESULTADOS SET WEB='A', TFINAL=9.75 WHERE CODIGO=1000",
         "/server/cad_resultado.php", 1000, true},
        {"new vehicle",
         "INSERT INTO veiculo (CODIGO, PLACA, PILOTO, COD_CAMPEONATO, WEB)"
         " VALUES (110, 'NOV0001', 'Nova Piloto', 3, 'N')",
         "/server/cad_veiculo.php", 110, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        seedEvent();
        ASSERT_NO_FATAL_FAILURE(startWatching());
        const int periodBefore = frm->tmrEnviar->interval();

        QElapsedTimer clock;
        clock.start();
        testDb().exec(c.write);
        ASSERT_TRUE(waitUntil([&] { return logTexts().count("Finalizou") == 2; }, 5000));

        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(logAfterFirstCycle(), QStringList{watchCycle} + fullCycle);
        const QList<RecordingSite::Request> uploads = requestsTo(c.path);
        ASSERT_EQ(uploads.size(), 1);
        EXPECT_EQ(formField(uploads[0].body, "CODIGO").toInt(), c.code);
        EXPECT_EQ(uploads[0].body.endsWith("alterar=sim&"), c.change);
        // The previous cycle proved the site, and the event is as the site confirmed it: the
        // record's upload is the cycle's only request.
        EXPECT_EQ(site->requests().size(), 1);
        EXPECT_EQ(marks(c.path.contains("veiculo") ? "veiculo" : "RESULTADOS")[c.code], "S");
        // The timer keeps its own period; the cycle restarted its countdown as any cycle does.
        EXPECT_EQ(frm->tmrEnviar->interval(), periodBefore);
        EXPECT_TRUE(frm->tmrEnviar->isActive());
    }
}

TEST_F(WatchTest, NothingStartsWithoutANewRecordTheSiteCanTake) {
    const struct {
        const char *what;
        std::function<void()> before; // after the first cycle
        const char *write;
        QByteArray interval = "200";
    } cases[] = {
        {"unchanged database", {}, nullptr},
        // A change elsewhere moves the server's log, so the scope is read again.
        {"a change outside the scope", {}, "UPDATE organizador SET FONE='5551' WHERE CODIGO=1"},
        {"a record the site keeps refusing",
         [this] {
             answerUploads([](const RecordingSite::Request &request) {
                 return RecordingSite::reply(
                     200, formField(request.body, "CODIGO") == "1000" ? "erro" : "ok");
             });
             // New: the watch sends them once; refused, 1000 stays pending.
             testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO IN (1000, 1001)");
             ASSERT_TRUE(waitUntil(
                 [&] {
                     const QStringList log = logTexts();
                     return log.contains("Site recusou Resultado 1000: \"erro\"") &&
                            log.last() == "Finalizou";
                 },
                 5000));
             EXPECT_EQ(requestsTo("/server/cad_resultado.php").size(), 2);
             QTest::qWait(600); // nothing changed since: the watch stays quiet
         },
         "UPDATE organizador SET FONE='5552' WHERE CODIGO=1"},
        {"the site off",
         [this] {
             site->stopListening();
             pressEnviar(); // the event's check finds it off: the light is red
             ASSERT_EQ(frm->Shape1->color(), QColor(Qt::red));
         },
         "INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, WEB, SHARKTANK,"
         " LISTA) VALUES (1100, 7, 100, 10, 'N', 'N', 'N')"},
        {"the watch off",
         {},
         "INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, WEB, SHARKTANK,"
         " LISTA) VALUES (1100, 7, 100, 10, 'N', 'N', 'N')",
         "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        seedEvent();
        ASSERT_NO_FATAL_FAILURE(startWatching(c.interval));
        if (c.before) {
            ASSERT_NO_FATAL_FAILURE(c.before());
        }
        const QStringList logBefore = logTexts();
        const int looksBefore = looks;
        site->clear();

        if (c.write)
            testDb().exec(c.write);
        QTest::qWait(1200); // six ticks

        EXPECT_EQ(logTexts(), logBefore);
        EXPECT_TRUE(site->requests().isEmpty());
        if (c.interval == "0") {
            EXPECT_EQ(looks, 0);
        } else if (c.write) {
            EXPECT_GE(looks, looksBefore + 1); // it looked, and found nothing to start
        }
    }
}

TEST_F(WatchTest, AResultWrittenDuringTheResultsStageIsSentByTheVeryNextCycle) {
    seedEvent();
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO IN (1002, 1003)");
    // Slow enough for the watch to look several times while the results are sent.
    std::atomic<bool> written = false; // the site answers several posts at once
    answerUploads([this, &written](const RecordingSite::Request &request) {
        const bool resultado = request.path == "/server/cad_resultado.php";
        if (resultado && !written.exchange(true))
            insertResult(1100); // after the stage read its results
        return RecordingSite::reply(200, "ok").delayed(resultado ? 300 : 0);
    });
    environment.set("VAK_CYCLE_WATCH_INTERVAL", "200");
    startWindow();
    pressEnviar();
    ASSERT_TRUE(written);
    // Its completeness test read the new result again: still "N". (The watch's cycle may have
    // begun already: the engine starts it as this one ends.)
    ASSERT_TRUE(logTexts().contains("Nao foi todos Resultados"));

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return logTexts().count("Finalizou") == 1; }, 5000));
    EXPECT_LT(clock.elapsed(), 1500); // not a period of the timer later
    const QStringList log = logTexts();
    EXPECT_EQ(log.mid(log.indexOf("Nao foi todos Resultados") + 1),
              QStringList{watchCycle} + fullCycle);
    EXPECT_EQ(marks("RESULTADOS")[1100], "S");
    // Five by the first cycle, the new one by the watch's.
    const QList<RecordingSite::Request> uploads = requestsTo("/server/cad_resultado.php");
    ASSERT_EQ(uploads.size(), 6);
    EXPECT_EQ(formField(uploads.last().body, "CODIGO"), "1100");
    // The results the first cycle sent start no cycle of their own.
    QTest::qWait(800);
    EXPECT_EQ(logTexts().count("Finalizou"), 1);
}

// While the tool idles, each new result costs the site its upload alone; the event goes again
// when it changed, and the timer's cycle still checks the site and posts it.
TEST_F(WatchTest, ACycleTheWatchStartsPostsOnlyWhatTheSiteLacks) {
    seedEvent();
    ASSERT_NO_FATAL_FAILURE(startWatching());
    const auto sent = [this] {
        QList<QByteArray> paths;
        for (const RecordingSite::Request &request : site->requests())
            paths << request.path.mid(8) + ' ' + formField(request.body, "CODIGO");
        site->clear();
        return paths;
    };
    const auto cycleFor = [this](const QString &sql) {
        const qsizetype cycles = logTexts().count("Finalizou");
        testDb().exec(sql);
        ASSERT_TRUE(waitUntil([&] { return logTexts().count("Finalizou") == cycles + 1; }, 5000));
    };

    for (int code = 1100; code < 1104; ++code) {
        SCOPED_TRACE(code);
        ASSERT_NO_FATAL_FAILURE(cycleFor(
            QStringLiteral(
                "INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, STATUS, "
                "BATERIA, WEB, SHARKTANK, LISTA, RACE) VALUES (%1, 7, 100, 10, 'OK', '5', 'N', "
                "'N', "
                "'N', 5)")
                .arg(code)));
        EXPECT_EQ(sent(), QList<QByteArray>{"cad_resultado.php " + QByteArray::number(code)});
    }

    // The timing system changed the event, still marked "S": the site's copy is out of date.
    ASSERT_NO_FATAL_FAILURE(
        cycleFor("UPDATE evento SET `LOCAL` = 'Autodromo Novo' WHERE CODIGO = 7;"
                 "UPDATE RESULTADOS SET WEB = 'A', TFINAL = 9.5 WHERE CODIGO = 1100"));
    EXPECT_EQ(sent(), (QList<QByteArray>{"cad_evento.php 7", "cad_resultado.php 1100"}));
    EXPECT_EQ(logTexts().mid(logTexts().size() - 9), QStringList{watchCycle} + fullCycle);

    tick();
    EXPECT_EQ(sent(), (QList<QByteArray>{"online.html <absent>", "cad_evento.php 7"}));
}

// A cycle that did not reach the site proves nothing for the watch's next one.
TEST_F(WatchTest, ACycleTheWatchStartsChecksTheSiteAfterACycleThatPostedNothing) {
    seedEvent();
    ASSERT_NO_FATAL_FAILURE(startWatching());
    testDb().stop();
    ASSERT_TRUE(waitUntil(
        [&] { return logTexts().last().startsWith("Vigia do banco sem resposta: "); }, 5000));
    tick(); // its connect step fails
    ASSERT_TRUE(logTexts().last().startsWith("SQL Error: "));
    testDb().start();
    ASSERT_TRUE(
        waitUntil([&] { return logTexts().last() == "Vigia do banco respondendo de novo"; }, 5000));
    site->clear();

    insertResult(1100);
    ASSERT_TRUE(waitUntil([&] { return logTexts().last() == "Finalizou"; }, 5000));
    QList<QByteArray> paths;
    for (const RecordingSite::Request &request : site->requests())
        paths << request.path;
    EXPECT_EQ(paths, (QList<QByteArray>{"/server/online.html", "/server/cad_resultado.php"}));
    EXPECT_EQ(marks("RESULTADOS")[1100], "S");
}

// The ticks during a long cycle read nothing (what they found would wait for its end); the look
// once it has ended finds the record the cycle left and starts one more cycle, and none for the
// record the cycle confirmed.
TEST_F(WatchTest, ALongCycleIsFollowedByOneLookThatStartsOneCycle) {
    seedEvent();
    std::atomic<bool> categoryWritten = false; // on the site's thread
    std::atomic<bool> resultWritten = false;
    answerUploads([&](const RecordingSite::Request &request) {
        RecordingSite::Reply ok = RecordingSite::reply(200, "ok");
        // After the categories' stage: the first cycle leaves this category to a later one.
        if (request.path == "/server/cad_evento.php" && !categoryWritten.exchange(true)) {
            testDb().exec("INSERT INTO categoria (CODIGO, SIGLA, CATEGORIA, DESCRICAO, "
                          "COD_CAMPEONATO, WEB, TEMPO_MINIMO) VALUES (30, 'ZZ', 'Nova', '', 3, "
                          "'N', 0)");
            return ok.delayed(600); // looks list it meanwhile
        }
        // Before the results' stage: the first cycle sends this result.
        if (request.path == "/server/cad_veiculo.php" && !resultWritten.exchange(true)) {
            insertResult(1100);
            return ok.delayed(600);
        }
        return ok;
    });
    environment.set("VAK_CYCLE_WATCH_INTERVAL", "200");
    startWindow();
    QObject::connect(
        &frm->motor().vigia(), &vak::Vigia::pendentesVistos, &frm->motor().vigia(),
        [this](const vak::PendentesVistos &) { ++looksRead; }, Qt::DirectConnection);
    pressEnviar(); // over 1.2 s, six ticks
    // At most one begun as the cycle did, and the one after it.
    EXPECT_LE(looksRead, 2);
    ASSERT_TRUE(waitUntil([&] { return logTexts().count("Finalizou") >= 2; }, 5000));
    QTest::qWait(1000);

    EXPECT_EQ(logTexts().mid(2), fullCycle + QStringList{watchCycle} + fullCycle);
    EXPECT_EQ(requestsTo("/server/cad_resultado.php").size(), 4); // 1000, 1001, 1006, 1100
    EXPECT_EQ(formField(requestsTo("/server/cad_categorias.php").last().body, "CODIGO"), "30");
    EXPECT_EQ(marks("categoria")[30], "S");
    EXPECT_EQ(marks("RESULTADOS")[1100], "S");
}

TEST_F(WatchTest, ADatabaseThatGoesAwayIsReportedOnceAndOnceWhenBack) {
    seedEvent();
    ASSERT_NO_FATAL_FAILURE(startWatching());
    const qsizetype linesBefore = logTexts().size();

    testDb().kill();
    QTest::qWait(1200); // six looks fail
    testDb().start();
    ASSERT_TRUE(waitUntil([&] { return logTexts().size() == linesBefore + 2; }, 5000));
    QTest::qWait(400);

    const QStringList added = logTexts().mid(linesBefore);
    ASSERT_EQ(added.size(), 2) << added.join('\n').toStdString();
    EXPECT_TRUE(added[0].startsWith("Vigia do banco sem resposta: SQL Error: "))
        << added[0].toStdString();
    EXPECT_EQ(added[1], "Vigia do banco respondendo de novo");
    EXPECT_TRUE(site->requests().isEmpty());
}

} // namespace

TEST(WatchSetting, IntervalIsZeroOrAWholeNumberOfMillisecondsFrom200To60000) {
    const std::pair<const char *, int> accepted[] = {
        {"0", 0}, {"200", 200}, {"1000", 1000}, {"60000", 60000}};
    const char *const refused[] = {"1", "199", "60001", "-1", "1.5", "1s", "", "um"};
    QTemporaryDir dir;
    const QByteArray config = dir.filePath("nenhum.ini").toUtf8();

    vak::EnvironmentGuard environment(vak::settingVariables);
    environment.set("VAK_CONFIG", config);
    EXPECT_EQ(vak::loadSettings().watchIntervalMs, 500);
    for (const auto &[text, milliseconds] : accepted) {
        SCOPED_TRACE(text);
        environment.set("VAK_CYCLE_WATCH_INTERVAL", text);
        EXPECT_EQ(vak::loadSettings().watchIntervalMs, milliseconds);
    }
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        environment.set("VAK_CYCLE_WATCH_INTERVAL", text);
        try {
            vak::loadSettings();
            ADD_FAILURE() << "accepted";
        } catch (const vak::Error &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Configuracao invalida: a variavel de ambiente "
                                     "VAK_CYCLE_WATCH_INTERVAL deve ser um numero inteiro de 200 a "
                                     "60000 milissegundos, ou 0 para desligar, nao \"%1\".")
                          .arg(text));
        }
    }
}

TEST_F(WatchTest, ClosingDoesNotWaitForALookTheServerDoesNotAnswer) {
    seedEvent();
    ASSERT_NO_FATAL_FAILURE(startWatching());
    testDb().pause();
    const auto resume = qScopeGuard([this] { testDb().resume(); });
    QTest::qWait(600); // a look has been sent by now, and waits

    QElapsedTimer sinceClose;
    sinceClose.start();
    frm->close();
    ASSERT_TRUE(waitUntil([this] { return !frm->isVisible(); }, 2000));
    frm.reset(); // the engine's thread and the watch's end
    EXPECT_LT(sinceClose.elapsed(), 2000);
}

// A close while the connect step waits for a server that does not answer reaches the watch at
// once: the look it left out while the engine worked never connects after it, and the window is
// gone within 2 s, whether the server is silent or drips its greeting, or its connect is never
// answered, the certificate pinned or not.
TEST_F(WatchTest, ACloseDuringTheConnectStepStartsNoConnectOfTheWatch) {
    using Behaviour = StallingDbServer::Behaviour;
    const struct {
        const char *what;
        Behaviour behaviour;
        bool pinned;
        // Instead of the server's: an address whose connect is never answered (this test's
        // network drops what goes to it).
        const char *host = nullptr;
    } cases[] = {
        {"silent", Behaviour::Silent, false},
        {"silent, the certificate pinned", Behaviour::Silent, true},
        {"dripping its greeting", Behaviour::Dripping, false},
        {"dripping its greeting, the certificate pinned", Behaviour::Dripping, true},
        {"no answer to the connect", Behaviour::Silent, false, "10.1.2.3"},
        {"no answer to the connect, the certificate pinned", Behaviour::Silent, true, "10.1.2.3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        StallingDbServer server(c.behaviour);
        vak::DbSettings database = server.settings();
        if (c.host)
            database.host = QString::fromLatin1(c.host);
        if (c.pinned) {
            database.tls = QStringLiteral("required");
            database.tlsFingerprint = QString(64, u'a');
        }
        vak::writeSettingsFile(configDir.filePath("transfere.ini"), database, site->baseUrl(), 5);
        environment.set("VAK_CYCLE_WATCH_INTERVAL", "200");
        dm = std::make_unique<TDM>();
        frm = std::make_unique<TfrmPrincipal>(*dm);
        frm->esperaDescobertaMs = 200;
        frm->FormCreate(); // discovery, then the connect step, which waits
        frm->show();
        // Discovery has ended, with no answer: the connect step follows.
        ASSERT_TRUE(waitUntil([&] { return logTexts().contains("ServidorOFF"); }, 5000));
        if (!c.host) {
            ASSERT_TRUE(waitUntil([&] { return server.connections() == 1; }, 5000));
        }
        QTest::qWait(500); // the watch's ticks come meanwhile, and wait for the engine's work

        QElapsedTimer sinceClose;
        sinceClose.start();
        frm->close();
        ASSERT_TRUE(waitUntil([this] { return !frm->isVisible(); }, 2000));
        // Whatever the engine's end asked of the watch has been done by the time this returns.
        QMetaObject::invokeMethod(
            &frm->motor().vigia(), [] {}, Qt::BlockingQueuedConnection);
        frm.reset(); // the engine's thread and the watch's end
        EXPECT_LT(sinceClose.elapsed(), 2000);
        EXPECT_EQ(server.connections(), c.host ? 0 : 1) << "the watch connected after the close";
        dm.reset();
    }
}

// A look the close cuts short ends at once and reports nothing, the server being no worse than it
// was; no tick after the close looks.
TEST_F(WatchTest, ALookACloseCutsShortEndsAtOnceAndReportsNothing) {
    seedEvent();
    vak::Vigia watch;
    int looks = 0;
    QList<vak::JobResult> results;
    QObject::connect(&watch, &vak::Vigia::pendentesVistos,
                     [&looks](const vak::PendentesVistos &) { ++looks; });
    QObject::connect(&watch, &vak::Vigia::result,
                     [&results](const vak::JobResult &result) { results << result; });
    watch.configura(testDb().settings(), 60000); // looks only when told to here
    watch.olha();
    ASSERT_EQ(looks, 1);

    testDb().pause();
    const auto resume = qScopeGuard([this] { testDb().resume(); });
    QElapsedTimer sinceClose;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the look waits by then
        sinceClose.start();
        watch.kill();
    });
    watch.olha();
    closer.join();
    EXPECT_LT(sinceClose.elapsed(), 500);
    watch.olha();
    EXPECT_EQ(looks, 1);
    for (const vak::JobResult &result : results)
        ADD_FAILURE() << "reported: " << result.text.toStdString();
}

// The watch on its own, on the test's thread: which records a look lists as new.
TEST_F(WatchTest, ALookListsWhatIsNewlyPendingOrPendingWithAnotherMark) {
    const struct {
        const char *what;
        const char *write;
        vak::Tabela table;
        QList<qint32> listed;
        int countChange;
    } cases[] = {
        {"result corrected from N to A",
         "UPDATE RESULTADOS SET WEB='A' WHERE CODIGO=1000",
         vak::Tabela::Resultado,
         {1000},
         0},
        {"result changed, mark written again as it was",
         "UPDATE RESULTADOS SET WEB='N', TFINAL=9.75 WHERE CODIGO=1000",
         vak::Tabela::Resultado,
         {},
         0},
        {"category NULL set to empty",
         "UPDATE categoria SET WEB='' WHERE CODIGO=12",
         vak::Tabela::Categoria,
         {12},
         0},
        {"vehicle sent, then pending again",
         "UPDATE veiculo SET WEB='N' WHERE CODIGO=101",
         vak::Tabela::Veiculo,
         {101},
         1},
        {"result no longer in scope",
         "UPDATE RESULTADOS SET SHARKTANK='S' WHERE CODIGO=1001",
         vak::Tabela::Resultado,
         {},
         -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        seedEvent();
        vak::Vigia watch;
        QList<vak::PendentesVistos> seen;
        QObject::connect(&watch, &vak::Vigia::pendentesVistos,
                         [&seen](const vak::PendentesVistos &vistos) { seen << vistos; });
        watch.configura(testDb().settings(), 60000); // looks only when told to here
        watch.olha();
        ASSERT_EQ(seen.size(), 1);
        const int before = seen[0].pendentes[std::size_t(c.table)];
        EXPECT_GT(before, 0);

        testDb().exec(c.write);
        watch.olha();
        ASSERT_EQ(seen.size(), 2);
        EXPECT_EQ(seen[1].novos[std::size_t(c.table)], c.listed);
        for (std::size_t t = 0; t < seen[1].novos.size(); ++t) {
            if (t != std::size_t(c.table)) {
                EXPECT_TRUE(seen[1].novos[t].isEmpty()) << "table " << t;
            }
        }
        EXPECT_EQ(seen[1].pendentes[std::size_t(c.table)] - before, c.countChange);
    }
}

// A commit moves the log's position just before its rows can be seen: the tick after a move reads
// the scope once more.
TEST_F(WatchTest, TheTickAfterTheLogMovedLooksOnceMore) {
    seedEvent();
    // No statistics recalculated behind the test's back: they too move the position.
    testDb().exec("ALTER TABLE RESULTADOS STATS_AUTO_RECALC = 0");
    vak::Vigia watch;
    QList<vak::PendentesVistos> seen;
    QObject::connect(&watch, &vak::Vigia::pendentesVistos,
                     [&seen](const vak::PendentesVistos &vistos) { seen << vistos; });
    watch.configura(testDb().settings(), 60000); // looks only when told to here
    watch.olha();
    insertResult(1100);
    watch.olha();
    watch.olha();

    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[1].novos[std::size_t(vak::Tabela::Resultado)], QList<qint32>{1100});
    EXPECT_FALSE(seen[2].temNovo());
}

// While the engine works the ticks read nothing; a tick left out meanwhile is made up for as the
// work ends, at once rather than a tick later, and a work without one is followed by no look.
TEST_F(WatchTest, ATickLeftOutWhileTheEngineWorkedLooksAsTheWorkEnds) {
    seedEvent();
    vak::Vigia watch;
    QList<vak::PendentesVistos> seen;
    QObject::connect(&watch, &vak::Vigia::pendentesVistos,
                     [&seen](const vak::PendentesVistos &vistos) { seen << vistos; });
    watch.configura(testDb().settings(), 60000); // looks only when told to here
    watch.olha();
    ASSERT_EQ(seen.size(), 1);

    watch.suspende();
    watch.retoma();
    EXPECT_EQ(seen.size(), 1) << "no tick came meanwhile";

    watch.suspende();
    insertResult(1100);
    watch.olha();
    EXPECT_EQ(seen.size(), 1) << "a tick while the engine works reads nothing";
    watch.retoma();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1].novos[std::size_t(vak::Tabela::Resultado)], QList<qint32>{1100});
    watch.retoma();
    EXPECT_EQ(seen.size(), 2) << "the tick left out is made up for once";
}

// The log's position moves only with InnoDB's tables: with one of another engine in the scope,
// every tick reads it.
TEST_F(WatchTest, AScopeWithATableOfAnotherEngineIsReadOnEveryTick) {
    const struct {
        const char *what;
        const char *engine; // of the results table, and of CONFIGURACAO
        bool everyTick;
    } cases[] = {
        {"every table InnoDB", nullptr, false},
        {"results in MyISAM", "ALTER TABLE RESULTADOS ENGINE = MyISAM", true},
        {"the open event's table in Aria", "ALTER TABLE CONFIGURACAO ENGINE = Aria", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        seedEvent();
        if (c.engine)
            testDb().exec(c.engine);
        vak::Vigia watch;
        QList<vak::PendentesVistos> seen;
        QObject::connect(&watch, &vak::Vigia::pendentesVistos,
                         [&seen](const vak::PendentesVistos &vistos) { seen << vistos; });
        watch.configura(testDb().settings(), 60000);
        for (int look = 0; look < 4; ++look)
            watch.olha();
        if (c.everyTick) {
            EXPECT_EQ(seen.size(), 4);
        }

        testDb().exec("INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, "
                      "WEB, SHARKTANK, LISTA) VALUES (1100, 7, 100, 10, 'N', 'N', 'N')");
        const qsizetype before = seen.size();
        watch.olha();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.last().novos[std::size_t(vak::Tabela::Resultado)], QList<qint32>{1100});
    }
}
