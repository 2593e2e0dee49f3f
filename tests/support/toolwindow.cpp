/*
 * Drives the real main window against the test database and a local HTTP site, all from the test's
 * own event loop. SetUp() prepares the environment, the site and the settings file; startWindow()
 * then builds the data module and the window on top of them. Actions follow one pattern: connect
 * to the signal that marks the end, make the request, and process events until the signal or a
 * time-out comes. Results are read back from the window, its log file, the database marks and the
 * site's recorded requests.
 */
#include "toolwindow.h"

#include "settingsfile.h"

#include "base/dispatch.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>

using vak::RecordingSite;

void ToolWindowTest::SetUp() {
    // The database comes first, since writeSettings() below needs its port. A failed ASSERT leaves
    // this function, and GoogleTest then skips the test body but still calls TearDown().
    DatabaseTest::SetUp();
    ASSERT_TRUE(configDir.isValid());
    ASSERT_TRUE(stateDir.isValid());
    environment.set("XDG_STATE_HOME", stateDir.path().toUtf8());
    // Clearing comes before setting; the other way round, the clearing could remove values this
    // test relies on.
    environment.unset(vak::settingVariables);
    environment.unset(vak::localeVariables);
    environment.set("LC_ALL", "pt_BR.UTF-8");
    // Off unless a test watches the database: its cycles would come between a test's steps.
    environment.set("VAK_CYCLE_WATCH_INTERVAL", "0");
    site = std::make_unique<RecordingSite>();
    answerUploads([](const RecordingSite::Request &) { return RecordingSite::reply(200, "ok"); });
    writeSettings(site->baseUrl());
}

void ToolWindowTest::TearDown() {
    // The window was built on a reference to the data module, so it has to go first.
    frm.reset();
    dm.reset();
    site.reset();
    vak::setErrorHandler(nullptr);
}

void ToolWindowTest::writeSettings(const QString &siteUrl, const QString &extra) {
    const QString path = configDir.filePath("transfere.ini");
    // The whole file is rewritten on every call, so `extra` lines from an earlier call do not
    // remain. The site's read time-out is 5 seconds.
    vak::writeSettingsFile(path, testDb().settings(), siteUrl, 5, extra);
    environment.set("VAK_CONFIG", path.toUtf8());
}

void ToolWindowTest::startWindow(int discoveryWaitMs) {
    dm = std::make_unique<TDM>();
    frm = std::make_unique<TfrmPrincipal>(*dm);
    // Set before startUp(), because the creation handler is what starts discovery.
    frm->esperaDescobertaMs = discoveryWaitMs;
    startUp();
}

namespace {

// Processes events from `start` on until `frm` emits `ended` (a test failure after a minute).
template <typename Signal>
void awaitSignal(TfrmPrincipal *frm, Signal ended, const std::function<void()> &start) {
    // The connection is made before start() runs, so a signal emitted during that call is not
    // missed. `scope` is destroyed before `done`, which drops the connection and keeps a late
    // signal from writing to a dead variable.
    bool done = false;
    QObject scope;
    QObject::connect(frm, ended, &scope, [&done] { done = true; });
    start();
    QDeadlineTimer deadline(60000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(done) << "never ended";
}

} // namespace

void ToolWindowTest::startUp() {
    awaitSignal(frm.get(), &TfrmPrincipal::inicioTerminado, [this] { frm->FormCreate(); });
}

void ToolWindowTest::discover() {
    awaitSignal(frm.get(), &TfrmPrincipal::descobertaTerminada, [this] { frm->ping(); });
}

// Relies on the empty tables and the selected database that reset() leaves. The rows hold the
// marks N, S, A, X and NULL, and include odd cases: event 8 names championship 99, which has no
// row, category 20 and vehicle 200 belong to championship 4, and result 1006 has extreme numbers
// and no date.
void ToolWindowTest::seedEvent() {
    testDb().exec(R"sql(
INSERT INTO organizador (CODIGO, ORGANIZADOR, CONTROLEWEB) VALUES (1, 'VAK Eventos', 'ctl=Secreto&42');
INSERT INTO CONFIGURACAO (CODIGO, COD_EVENTO_ABERTO) VALUES (1, 7);
INSERT INTO campeonato (CODIGO, CAMPEONATO, DETALHES, WEB, BONUS, TEMPO_MINIMO, JEEP, PATROCINADOR)
  VALUES (3, 'Campeonato Gaúcho', 'Arrancada 201 m', 'N', 'N', 'S', 'N', 'Posto Ipê'),
         (4, 'Outro campeonato', '', 'N', 'N', 'N', 'N', '');
INSERT INTO evento (CODIGO, EVENTO, `DATA`, `LOCAL`, COD_CAMPEONATO, WEB)
  VALUES (7, 'Etapa de Verão', '2026-12-12', 'Velopark', 3, 'N'),
         (8, 'Etapa órfã', '2026-12-19', 'Tarumã', 99, 'N');
INSERT INTO categoria (CODIGO, SIGLA, CATEGORIA, DESCRICAO, COD_CAMPEONATO, WEB, TEMPO_MINIMO)
  VALUES (10, 'PRO', 'Pro Street', 'Turbo', 3, 'N', 9.5),
         (11, 'D2', 'Dianteira 2.0', '', 3, 'S', 0.045),
         (12, 'AA', 'Aspirados', NULL, 3, NULL, NULL),
         (20, 'ZZ', 'De outro campeonato', '', 4, 'N', 1);
INSERT INTO veiculo (CODIGO, PLACA, VEICULO, PILOTO, CIDADE, COD_CAMPEONATO, WEB, CPF)
  VALUES (100, 'IAB1C23', 'Gol GTI', 'João Gonçalves', 'Pelotas', 3, 'N', '123'),
         (101, 'IXY9Z87', 'Opala', 'Conceição Prates', 'Bagé', 3, 'S', ''),
         (102, 'JKL4M56', 'Chevette', 'Álvaro Souza', 'Rio Grande', 3, 'A', NULL),
         (200, 'ZZZ0Z00', 'Fusca', 'De outro', '', 4, 'N', '');
INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, LADO_PISTA, STATUS, BATERIA,
                        `DATA`, HORA, REACAO, TFINAL, VEL_FINAL, WEB, SHARKTANK, LISTA, RACE)
  VALUES (1000, 7, 100, 10, 'ESQUERDA', 'OK', '1', '2026-12-12', '14:05:09', 0.045, 9.5, 187.6, 'N', 'N', 'N', 1),
         (1001, 7, 101, 11, 'DIREITA', 'OK', '1', '2026-12-12', '14:06:00', 0.1, 10.25, 150, 'A', 'n', 'N', 1),
         (1002, 7, 102, 10, 'DIREITA', 'OK', '2', NULL, NULL, NULL, NULL, NULL, 'S', 'N', 'N', 2),
         (1003, 7, 100, 10, 'ESQUERDA', 'OK', '2', '2026-12-12', '14:07:00', 0.2, 9.9, 180, NULL, 'N', 'N', 2),
         (1004, 7, 100, 10, 'ESQUERDA', 'OK', '3', '2026-12-12', '14:08:00', 0.2, 9.9, 180, 'N', 'S', 'N', 3),
         (1005, 7, 101, 11, 'DIREITA', 'OK', '3', '2026-12-12', '14:09:00', 0.3, 11, 170, 'N', 'N', 'S', 3),
         (1006, 7, 102, 10, 'DIREITA', 'OK', '4', NULL, NULL, 0.00002, 1e15, 2.5, 'X', 'N', 'n', 4),
         (2000, 8, 100, 10, 'ESQUERDA', 'OK', '1', '2026-12-19', '10:00:00', 0.3, 9, 170, 'N', 'N', 'N', 1);
)sql");
}

QPlainTextEdit &ToolWindowTest::replyBox() const {
    // Delivers only the calls already queued for the window, without running timers or the rest of
    // the event loop.
    QCoreApplication::sendPostedEvents(frm.get(), QEvent::MetaCall);
    return *frm->reResp;
}

QStringList ToolWindowTest::logTexts() const {
    QStringList texts;
    const QStringList lines = frm->mlog->toPlainText().split('\n');
    for (const QString &line : lines) {
        // Cuts at the first separator only: \"14:05:09 : a : b\" becomes \"a : b\". A line without
        // one is kept whole.
        const qsizetype separator = line.indexOf(" : ");
        texts << (separator < 0 ? line : line.mid(separator + 3));
    }
    texts.removeIf([](const QString &text) { return text.startsWith("Log em arquivo: "); });
    return texts;
}

QString ToolWindowTest::logFilePath() const {
    return stateDir.filePath("vak/log/" + QDate::currentDate().toString("yyyy-MM-dd") + ".log");
}

QStringList ToolWindowTest::logFileLines() const {
    // Lines may still sit in the window's output buffer. There may also be no window, and then the
    // file is read as it stands.
    if (frm)
        frm->saida().flush();
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // Splitting \"a\\nb\\n\" gives \"a\", \"b\" and an empty text, which is not a line. An empty
    // file likewise gives an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last line break
    return lines;
}

void ToolWindowTest::pressEnviar() {
    awaitWork([this] { frm->btnEnviar->click(); });
}

void ToolWindowTest::tick() {
    // The slot is looked up by name at run time, so renaming it still compiles; the call then
    // starts nothing and awaitWork() fails after its time-out.
    awaitWork([this] { QMetaObject::invokeMethod(frm.get(), "aoTick"); });
}

void ToolWindowTest::click(QPushButton *button) {
    awaitWork([button] { button->click(); });
}

void ToolWindowTest::checkSite() {
    awaitWork([this] { frm->checkconex(); });
}

// Ends at the first end-of-work signal after the connection, whichever work sent it, so no earlier
// work should still be running. A request that starts nothing waits out the whole time-out and
// fails the test.
void ToolWindowTest::awaitWork(const std::function<void()> &request, int timeoutMs) {
    int ended = 0;
    const QMetaObject::Connection counting =
        QObject::connect(frm.get(), &TfrmPrincipal::trabalhoTerminado, [&ended] { ++ended; });
    request();
    EXPECT_TRUE(waitUntil([&ended] { return ended > 0; }, timeoutMs)) << "the work never ended";
    // The lambda refers to the local counter, so it must not outlive this call. A failed EXPECT
    // does not return, so this line is reached then too.
    QObject::disconnect(counting);
}

QStringList ToolWindowTest::shownInLog(const QString &prefix, int fromLine) const {
    QStringList texts;
    const QStringList lines = logFileLines();
    // Counts lines from 0, so the size of logFileLines() taken before a step selects just the
    // lines written after it.
    for (qsizetype i = fromLine; i < lines.size(); ++i) {
        if (lines[i].startsWith(prefix))
            texts << lines[i].mid(prefix.size());
    }
    return texts;
}

bool ToolWindowTest::waitUntil(const std::function<bool()> &done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the deadline, so one that already holds succeeds even with a
    // time-out of 0. The 20 ms limit on event handling lets both be checked again regularly.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

int ToolWindowTest::toolSessions() {
    // Asked over the root session, which sees every user's connections and is not counted itself.
    // A missing row or value would read as 0.
    return testDb()
        .query(QString("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '%1'")
                   .arg(testDb().settings().user))
        .value(0)
        .value(0)
        .toInt();
}

// The table name goes into the SQL as it stands. After seedEvent(), \"categoria\" gives 10 N, 11
// S, 12 \"NULL\" and 20 N.
std::map<int, QString> ToolWindowTest::marks(const QString &table) {
    std::map<int, QString> result;
    for (const QStringList &row : testDb().query("SELECT CODIGO, WEB FROM " + table))
        result[row[0].toInt()] = row[1];
    return result;
}

QList<RecordingSite::Request> ToolWindowTest::requestsTo(const QByteArray &path) const {
    QList<RecordingSite::Request> matching;
    for (const RecordingSite::Request &request : site->requests()) {
        if (request.path == path)
            matching << request;
    }
    return matching;
}

void ToolWindowTest::answerUploads(
    const std::function<RecordingSite::Reply(const RecordingSite::Request &)> &upload) {
    // `upload` is captured by copy because the handler is called long after this function has
    // returned. Site checks are answered first and never reach it.
    site->setHandler([upload](const RecordingSite::Request &request) {
        if (request.path == "/server/online.html")
            return RecordingSite::reply(200, "online");
        return upload(request);
    });
}

QByteArray formField(const QByteArray &body, const QByteArray &name) {
    for (const QByteArray &pair : body.split('&')) {
        // Including the '=' keeps a name from matching a longer one that begins with it. The first
        // match wins and stays percent-encoded: for \"a=1&b=x%26y\", b gives \"x%26y\". An empty
        // field gives an empty value, distinct from \"<absent>\".
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1);
    }
    return "<absent>";
}
