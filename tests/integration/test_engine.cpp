// The transfer engine without a window: on a thread of its own with the data module, asked by
// its requests from this thread, against the private database server and the recording site.

#include "toolwindow.h"

#include "engine/transferencia.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <atomic>

namespace {

using vak::RecordingSite;
using vak::Transferencia;

// The engine and the data module on a worker thread, with what they report gathered here.
class EngineTest : public ToolWindowTest {
protected:
    void SetUp() override {
        ToolWindowTest::SetUp();
        seedEvent();
        testDb().exec("UPDATE campeonato SET WEB='S'; UPDATE categoria SET WEB='S';"
                      "UPDATE evento SET WEB='S'; UPDATE veiculo SET WEB='S';"
                      "UPDATE RESULTADOS SET WEB='S'");
        // Anew when a test runs its cases in turn.
        log.clear();
        errors.clear();
        periods.clear();
        ended = 0;
        closed = false;
        dm = std::make_unique<TDM>();
        engine = new Transferencia(*dm, settings);
        engine->moveToThread(&worker);
        dm->moveToThread(&worker);
        QObject::connect(&worker, &QThread::finished, engine, &QObject::deleteLater);
        QObject::connect(
            &worker, &QThread::finished, dm.get(),
            [this] { dm->moveToThread(QCoreApplication::instance()->thread()); },
            Qt::DirectConnection);
        QObject::connect(engine, &Transferencia::logAdicionado, &here,
                         [this](const QString &text) { log << text; });
        QObject::connect(engine, &Transferencia::trabalhoTerminado, &here, [this] { ++ended; });
        QObject::connect(engine, &Transferencia::result, &here, [this](const vak::JobResult &r) {
            if (r.failed())
                errors << r.text;
        });
        QObject::connect(engine, &Transferencia::encerrado, &here, [this] { closed = true; });
        QObject::connect(engine, &Transferencia::periodoDoTimer, &here,
                         [this](int ms) { periods << ms; });
        worker.start();
        engine->pedeConexao();
        ASSERT_TRUE(waitUntil([this] { return ended == 1; }, 10000));
    }
    void TearDown() override {
        engine->kill();
        worker.quit();
        worker.wait();
        // What the ended engine still had on its way here is not a report of the next one's.
        QCoreApplication::removePostedEvents(&here);
        ToolWindowTest::TearDown();
    }

    QThread worker;
    vak::SettingsOwner settings;
    Transferencia *engine = nullptr; // deleted on its thread as that ends
    QObject here;                    // this thread's end of the connections
    QStringList log;
    QStringList errors;
    QList<int> periods;
    int ended = 0;
    bool closed = false;
};

TEST_F(EngineTest, RequestsWhileWorkRunsGiveOneMoreCycleAndNothingElse) {
    answerUploads([](const RecordingSite::Request &) {
        return RecordingSite::reply(200, "ok").delayed(400);
    });
    engine->pedeCiclo();
    ASSERT_TRUE(waitUntil([this] { return engine->ocupado(); }, 2000));
    // While the event's upload waits: two presses of "Enviar", a tick, a table's button.
    engine->pedeCiclo();
    engine->pedeCiclo();
    engine->pedeCicloDoTimer();
    engine->pedeTransferencia(vak::Tabela::Resultado);
    ASSERT_TRUE(waitUntil([this] { return ended == 3; }, 10000));
    QTest::qWait(300);

    EXPECT_EQ(ended, 3);
    EXPECT_EQ(log.count("Finalizou"), 2);
    EXPECT_FALSE(log.contains("Entrou no Timer"));
    EXPECT_EQ(requestsTo("/server/cad_evento.php").size(), 2);
    EXPECT_TRUE(errors.isEmpty());

    // A tick when nothing runs: the timer's cycle, the period asked for.
    engine->pedeCicloDoTimer();
    ASSERT_TRUE(waitUntil([this] { return ended == 4; }, 10000));
    EXPECT_EQ(log.mid(log.size() - 9, 2), (QStringList{"Entrou no Timer", "Botao Enviar"}));
    EXPECT_EQ(periods, QList<int>{30000});
}

TEST_F(EngineTest, ErrorsAreReportedAndACloseEndsTheWorkPromptly) {
    testDb().stop();
    engine->pedeCiclo();
    ASSERT_TRUE(waitUntil([this] { return ended == 2; }, 10000));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("SQL Error: ")) << errors[0].toStdString();
    testDb().start();

    environment.set("VAK_SITE_READ_TIMEOUT", "60");
    site->setHandler([](const RecordingSite::Request &) { return RecordingSite::neverAnswer(); });
    engine->pedeCiclo();
    ASSERT_TRUE(site->waitForRequests(1, 5000));
    QElapsedTimer sinceClose;
    sinceClose.start();
    engine->kill();
    EXPECT_TRUE(waitUntil([this] { return closed; }, 2000));
    EXPECT_LT(sinceClose.elapsed(), 2000);
    EXPECT_FALSE(log.contains("Finalizou"));
    engine->pedeCiclo(); // nothing starts after the end
    QTest::qWait(200);
    EXPECT_EQ(ended, 3);
    site->release();
}

// Pauses the database server when told to, and lets it go on at the end of the scope.
class ServerPause {
public:
    ~ServerPause() { TestDatabase::instance().resume(); }
    void now() {
        TestDatabase::instance().pause();
        m_paused = true;
    }
    bool paused() const { return m_paused; }

private:
    std::atomic<bool> m_paused = false;
};

TEST_F(EngineTest, ACloseCutsShortAWaitForADatabaseThatDoesNotAnswer) {
    const struct {
        const char *what;
        bool beforeTheCycle; // else when the site receives a category's upload
    } cases[] = {
        {"the connect step waits for the server's greeting", true},
        {"a category's mark waits for the server's answer", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        testDb().exec("UPDATE categoria SET WEB='N' WHERE CODIGO=10");
        ServerPause serverPause;
        if (c.beforeTheCycle)
            serverPause.now();
        answerUploads([&serverPause](const RecordingSite::Request &request) {
            if (request.path == "/server/cad_categorias.php")
                serverPause.now();
            return RecordingSite::reply(200, "ok");
        });
        engine->pedeCiclo();
        ASSERT_TRUE(waitUntil([&serverPause] { return serverPause.paused(); }, 10000));
        QTest::qWait(300); // the engine is waiting for the server by now

        QElapsedTimer sinceClose;
        sinceClose.start();
        engine->kill();
        EXPECT_TRUE(waitUntil([this] { return closed; }, 2000));
        EXPECT_LT(sinceClose.elapsed(), 2000);
        EXPECT_EQ(ended, 2);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_FALSE(log.contains("Finalizou"));
    }
}

} // namespace
