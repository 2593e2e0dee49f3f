// Faults everywhere, over many cycles: the real window and data module
// against the private database server and the recording site, while the
// timing system writes, corrects and deletes results and the network, the
// site and the database fail at random points. A seeded schedule, so that a
// failing run can be replayed:
//   VAK_FAULT_SEED=<seed> ctest -R FaultTest.BoundedRun
//   VAK_FAULT_SEED=<seed> VAK_FAULT_CYCLES=<n> ctest -R FaultTest.LongRun
// Each choice comes from a stream of its own place in the schedule (the
// cycle; a record's request in that cycle), so a replay draws the same dice
// whichever thread asks first. What still varies with the threads' timing:
// where a fault timed at a random point lands in the tool's work (and in
// which cycle, when a cycle ends before it is due), when a connection the
// site refused or a link that dropped is tried again, and what the tool then
// posts; the requests of a record draw the same dice in every run, so a run
// that went apart soon comes back into step.
// The site keeps records by code as the event's site does: "existe" to an
// insert of a code it holds, a change ("alterar=sim", a vehicle's "WEB=A")
// replaces its copy; it takes an upload also when its reply goes astray. It
// keeps connections open, so that a drop of the link kills the one the next
// post goes on, and it refuses a record now and then for some cycles, with an
// error of its own or a server error, before it takes it.
// The tool posts on its default number of connections, several at once, and
// one of them now and then dies alone while the others go on.
// Two promises are checked: every record marked "S" equals the site's copy,
// and once the faults stop every pending record in scope is "S" within two
// cycles. After every cycle no fault is left, and the tool sent no record
// again as new while the site still worked on it. A broken promise prints the
// history of each record it names. The tool's memory is the process's heap,
// without the site's copies of the records and their histories (kept in pages
// of their own): it must stay flat.

#include "discoveryresponder.h"
#include "faultschedule.h"
#include "toolwindow.h"

#include "base/errors.h"
#include "base/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using vak::RecordingSite;

// An uploaded table: where it goes, which uploaded column tells its versions
// apart, and which of its rows are in the open event's scope.
struct Tabela {
    QString table;
    QByteArray path;
    QByteArray versionColumn;
    QString scope;
    // What other programs write to columns the site never receives.
    QString unsentWrite;
    // Whether the site takes a change of a record it holds. The others have no change form: the
    // timing system does not correct them during an event.
    bool takesChanges = false;
};

const Tabela tabelas[] = {
    {"campeonato", "/server/cad_campeonato.php", "DETALHES", "CODIGO = 3",
     "LOGOTIPO = CONCAT('logo', FLOOR(RAND() * 1000))"},
    {"categoria", "/server/cad_categorias.php", "DESCRICAO", "COD_CAMPEONATO = 3",
     "RECORD_TEMPO = RAND() * 10, DATA_RECORD = CURDATE()"},
    {"evento", "/server/cad_evento.php", "LOCAL", "CODIGO = 7",
     "LINK_TEMPOS_SITE = CONCAT('link', FLOOR(RAND() * 1000))"},
    {"veiculo", "/server/cad_veiculo.php", "CIDADE", "COD_CAMPEONATO = 3",
     "TMP_DIAL = RAND() * 10, DT_HR_CAD = NOW()", true},
    {"RESULTADOS", "/server/cad_resultado.php", "STATUS",
     "COD_EVENTO = 7 AND SHARKTANK = 'N' AND LISTA = 'N' AND WEB IS NOT NULL",
     "DT_HR_ATUAL = NOW(), SMS_ENVIADO = IF(SMS_ENVIADO = 'S', 'N', 'S'), VEL_PARC1 = RAND()",
     true},
};

const Tabela *tabelaOf(const QByteArray &path) {
    for (const Tabela &t : tabelas) {
        if (t.path == path)
            return &t;
    }
    return nullptr;
}

// A record as its history names it: "RESULTADOS 5455".
QString recordOf(const Tabela &tabela, int codigo) {
    return QStringLiteral("%1 %2").arg(tabela.table).arg(codigo);
}

// The suite's triggers, made with the database and never dropped: the database's own record of
// every change of an uploaded row's mark or version, by whom (the tool's marks and the timing
// system's writes alike, as they reached the server), and the refusal of the results' updates
// while the fault's switch, a row of the table "falhas", is on. A trigger's CREATE and DROP
// during the run, each under the lock of the suite's statements and listed after, still left
// one listed after a DROP that succeeded (seed 5009, cycle 2494, the server killed now and
// then): the fault changes a row, in a transaction like any other, and no file of a trigger.
const QString historyTriggerPrefix = QStringLiteral("historico_");
const QString faultTrigger = QStringLiteral("RESULTADOS_trava");

constexpr std::uint64_t defaultSeed = 20240611;
#if defined(__SANITIZE_ADDRESS__)
constexpr int defaultCycles = 40; // the sanitizer build runs about three times slower
constexpr bool memoryIsMeasurable = false;
#else
constexpr int defaultCycles = 100;
constexpr bool memoryIsMeasurable = true;
#endif
// Growth of the tool's heap over the last half of a run that still counts as
// flat: while the window's log fills (it keeps its last 5,000 lines, about
// 4 MiB of the heap), and once it was full at the half; and how many samples
// after each cycle give its floor.
constexpr long flatMemoryKiB = 8 * 1024;
constexpr long flatMemoryLogFullKiB = 1024;
constexpr std::size_t floorSamples = 10;
// The events each record's history keeps, and how many records' histories a broken promise
// prints.
constexpr std::size_t historyPerRecord = 40;
constexpr qsizetype historiesShown = 8;
// How long the site may take to finish its answers after a cycle: the slowest reply the schedule
// gives, with room to spare.
constexpr int siteSettlesMs = 15000;
// The tool's login backs off after a failed one, up to a minute: a clean cycle that did not log
// in for that waits for it, up to this long.
constexpr int loginBackOffMs = 65000;

// The sources of the run's random choices, each drawing its own streams (see vak::FaultDice).
namespace Source {
enum : std::uint64_t { Cycle, DatabaseAtRandomPoint, TimingAtRandomPoint, Request };
}

std::uint64_t seedFromEnvironment() {
    bool ok = false;
    const qulonglong seed = qEnvironmentVariable("VAK_FAULT_SEED").toULongLong(&ok);
    return ok ? seed : defaultSeed;
}

// Faults of the schedule that come on only where the tool meets them, each its own switch, "1" or
// "0" in its variable overriding the default. Off, a switch draws nothing: the rest of the
// schedule of a seed stays as it was.
struct Switches {
    // Live posts slower than the liveness check's quiet limit (the read limit raised to make
    // room), checks answered 1.2 to 1.5 s late and checks lost beside them.
    bool lateChecks = true;
    // A record the site's script fails on with "500 Internal Server Error" and an empty body,
    // for up to three cycles.
    bool serverErrors = true;
    // One connection of the several the tool posts on dies alone, reset without a byte of reply
    // or dead and silent for good, while the others go on.
    bool oneConnectionDies = true;
};

bool switchFromEnvironment(const char *variable, bool byDefault) {
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? byDefault : value == "1";
}

Switches switchesFromEnvironment() {
    Switches switches;
    switches.lateChecks = switchFromEnvironment("VAK_FAULT_LATE_CHECKS", switches.lateChecks);
    switches.serverErrors = switchFromEnvironment("VAK_FAULT_SERVER_ERRORS", switches.serverErrors);
    switches.oneConnectionDies =
        switchFromEnvironment("VAK_FAULT_ONE_CONNECTION", switches.oneConnectionDies);
    return switches;
}

class FaultTest : public ToolWindowTest {
protected:
    void SetUp() override {
        ToolWindowTest::SetUp();
        // A silent site costs a second, not five; three where live posts are slower than the
        // liveness check's quiet limit (a second).
        environment.set("VAK_SITE_READ_TIMEOUT", QByteArray::number(readLimitMs / 1000));
    }

    void run(std::uint64_t seed, int cycles);

private:
    // The test's statements, from the test's thread and the site's, one at a time.
    void db(const QString &sql) {
        std::lock_guard lock(dbMutex);
        requireServer();
        try {
            testDb().exec(sql);
        } catch (const vak::Error &e) {
            throw vak::Error(e.message() + " in: " + sql);
        }
    }
    QList<QStringList> dbQuery(const QString &sql) {
        std::lock_guard lock(dbMutex);
        requireServer();
        try {
            return testDb().query(sql);
        } catch (const vak::Error &e) {
            throw vak::Error(e.message() + " in: " + sql);
        }
    }
    void requireServer() const {
        if (serverDown)
            throw vak::Error(QStringLiteral("the database server is down"));
    }
    // Turns the refusal of the results' updates off, and checks by what the server lists and
    // holds that it is off and that the triggers are the suite's own; what is wrong, in words,
    // empty when nothing. Under dbMutex.
    QString endDatabaseFaults();
    // A statement of the timing system; refused ones (a trigger, a server
    // that is down) are part of the run.
    void timingSystem(const QString &sql, const QString &kind) {
        try {
            db(sql);
            tally->count("timing system: " + kind);
        } catch (const vak::Error &) {
            tally->count("timing system: " + kind + " refused");
        }
    }

    void seed();
    // Beside the timing system's: the fault's switch and its trigger, and the database's history
    // (see faultTrigger).
    void addSuiteTables();
    // The changes the database recorded since the last cycle, into the records' histories.
    void readDatabaseHistory(int cycle);
    // An event of a record's history in the current cycle.
    void note(const Tabela &tabela, int codigo, const QString &event);
    // The histories of the records named ("TABLE CODIGO"), the first historiesShown, and the
    // tool's log of its latest cycles.
    QString historiesOf(const QStringList &records);

    // What the timing system does between and during cycles.
    void timingSystemStep(vak::FaultDice &dice);
    void correct(const Tabela &tabela, int codigo, bool keepMark);
    void writeUnsent(const Tabela &tabela, int codigo);
    void deleteResult(int codigo);
    void insertResult();

    // Faults of the database, at whatever point of the cycle they land.
    void databaseFault(vak::FaultDice &dice, const QString &point);
    void killToolConnection(const QString &point);

    RecordingSite::Reply answer(const RecordingSite::Request &request);
    // The dice of one request to the site: by the cycle, the form and its record, and how many
    // requests of that record the cycle had before it.
    vak::FaultDice diceOf(const RecordingSite::Request &request);
    RecordingSite::Reply answerCheck(vak::FaultDice &dice);
    RecordingSite::Reply answerUpload(vak::FaultDice &dice, const RecordingSite::Request &request);
    // The site takes the upload as it keeps records, and answers its word.
    RecordingSite::Reply taken(const RecordingSite::Request &request);
    // The site takes the upload as it keeps records; its word. Noted in the record's history.
    QByteArray store(const RecordingSite::Request &request);
    // What the site does with an upload, the fault's name in `befell` (empty: none).
    RecordingSite::Reply uploadFault(vak::FaultDice &dice, const RecordingSite::Request &request,
                                     QString &befell);
    // From this cycle on the site refuses one record for up to three cycles, with an error of its
    // own, as a site's script fails on one driver's name; then it takes it.
    void refuseRecord(vak::FaultDice &dice, int cycle);
    // The site's error for the request's record while it refuses it; null when it does not.
    QByteArray refusalOf(vak::FaultDice &dice, const RecordingSite::Request &request);
    // From this cycle on the site's script fails on one record for up to three cycles: "500
    // Internal Server Error" with an empty body, as PHP answers an uncaught error; then it
    // takes it.
    void serverErrorOn(vak::FaultDice &dice, int cycle);
    void failRecordForCycles(vak::FaultDice &dice, int cycle,
                             std::map<std::pair<QByteArray, int>, int> &until, const char *what);
    bool serverErrorFor(const RecordingSite::Request &request);

    void discovery(vak::FaultDice &dice);
    // Rows marked "S" whose version is not the site's copy, as text, and the records; the
    // count of rows looked at is added to recordsChecked.
    QStringList marksUnlikeTheSite(QStringList &records);
    QStringList pendingInScope(QStringList *records = nullptr);
    void afterCycle(int cycle);
    // The tool's newest session on the server, as its connection's id; empty when it has none.
    QString toolSession();

    const Switches switches = switchesFromEnvironment();
    const int readLimitMs = switches.lateChecks ? 3000 : 1000;
    std::mutex dbMutex;
    std::uint64_t runSeed = 0;
    std::atomic<int> cycleNow = 0;
    std::mutex requestsMutex;
    std::map<std::pair<std::uint64_t, int>, int> requestsSeen; // this cycle's, by form and CODIGO
    std::unique_ptr<vak::FaultTally> tally;
    std::atomic<bool> faultsOn = false;
    bool refusingUpdates = false; // under dbMutex
    std::atomic<bool> serverDown = false;
    std::atomic<bool> listening = true;
    std::atomic<bool> linkDown = false;
    std::mutex refusalsMutex;
    // The records the site refuses, by form and CODIGO, up to the last cycle it refuses each.
    std::map<std::pair<QByteArray, int>, int> refusedUntil;
    // The same of the records the site's script fails on.
    std::map<std::pair<QByteArray, int>, int> serverErrorUntil;
    vak::FaultHistory history{historyPerRecord};
    int lastHistoryId = 0; // of the database's history, read up to
    std::mutex duplicatedMutex;
    QStringList duplicated; // the records inserted twice over the site's work
    std::atomic<int> versionCounter = 100;
    int nextResult = 5000;
    std::mutex resultsMutex;
    std::vector<int> results; // CODIGO of the open event's results that exist
    long recordsChecked = 0;
    std::vector<std::size_t> heapBytes; // after each cycle
    std::vector<int> logLines;          // the window's, after each cycle
    std::unique_ptr<vak::DiscoveryResponder> chorus;
};

void FaultTest::seed() {
    db(R"sql(
INSERT INTO organizador (CODIGO, ORGANIZADOR, CONTROLEWEB) VALUES (1, 'VAK Eventos', 'ctl42');
INSERT INTO CONFIGURACAO (CODIGO, COD_EVENTO_ABERTO) VALUES (1, 7);
INSERT INTO campeonato (CODIGO, CAMPEONATO, DETALHES, WEB) VALUES (3, 'Gaucho', 'v1', 'N'),
  (4, 'Outro', 'v2', 'N');
INSERT INTO evento (CODIGO, EVENTO, `DATA`, `LOCAL`, COD_CAMPEONATO, WEB)
  VALUES (7, 'Etapa', '2026-12-12', 'v3', 3, 'N'), (8, 'Outra', '2026-12-19', 'v4', 3, 'N');
INSERT INTO categoria (CODIGO, SIGLA, CATEGORIA, DESCRICAO, COD_CAMPEONATO, WEB, TEMPO_MINIMO)
  VALUES (10, 'PRO', 'Pro', 'v5', 3, 'N', 9.5), (11, 'D2', 'D2', 'v6', 3, 'A', 0.045),
         (12, 'AA', 'Aspirados', 'v7', 3, '', NULL), (20, 'ZZ', 'Fora', 'v8', 4, 'N', 1);
INSERT INTO veiculo (CODIGO, PLACA, VEICULO, PILOTO, CIDADE, COD_CAMPEONATO, WEB)
  VALUES (100, 'IAB1C23', 'Gol', 'Joao', 'v9', 3, 'N'), (101, 'IXY9Z87', 'Opala', 'Maria', 'v10', 3, 'N'),
         (102, 'JKL4M56', 'Chevette', 'Alvaro', 'v11', 3, 'A'), (103, 'KKK1K11', 'Fusca', 'Bia', 'v12', 3, 'N'),
         (200, 'ZZZ0Z00', 'Fora', 'Fora', 'v13', 4, 'N');
INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, LADO_PISTA, STATUS, BATERIA,
                        `DATA`, HORA, REACAO, TFINAL, VEL_FINAL, WEB, SHARKTANK, LISTA, RACE)
  VALUES (1000, 7, 100, 10, 'ESQUERDA', 'v20', '1', '2026-12-12', '14:05:09', 0.045, 9.5, 187.6, 'N', 'N', 'N', 1),
         (1001, 7, 101, 11, 'DIREITA', 'v21', '1', '2026-12-12', '14:06:00', 0.1, 10.25, 150, 'A', 'N', 'N', 1),
         (1002, 7, 102, 10, 'DIREITA', 'v22', '2', NULL, NULL, NULL, NULL, NULL, 'N', 'N', 'N', 2),
         (1003, 7, 103, 10, 'ESQUERDA', 'v23', '2', '2026-12-12', '14:07:00', 0.2, 9.9, 180, 'N', 'N', 'N', 2),
         (1004, 7, 100, 10, 'ESQUERDA', 'v24', '3', '2026-12-12', '14:08:00', 0.2, 9.9, 180, 'N', 'S', 'N', 3),
         (1005, 7, 101, 11, 'DIREITA', 'v25', '3', '2026-12-12', '14:09:00', 0.3, 11, 170, 'N', 'N', 'N', 3),
         (1006, 7, 102, 10, 'DIREITA', 'v26', '4', NULL, NULL, 0.00002, 1e15, 2.5, 'X', 'N', 'N', 4),
         (2000, 8, 100, 10, 'ESQUERDA', 'v27', '1', '2026-12-19', '10:00:00', 0.3, 9, 170, 'N', 'N', 'N', 1);
)sql");
    results = {1000, 1001, 1002, 1003, 1005, 1006};
    addSuiteTables();
}

void FaultTest::addSuiteTables() {
    db("CREATE TABLE falhas (CODIGO INT PRIMARY KEY, ATUALIZACOES_RECUSADAS INT NOT NULL); "
       "INSERT INTO falhas VALUES (1, 0)");
    db("CREATE TRIGGER " + faultTrigger +
       " BEFORE UPDATE ON RESULTADOS FOR EACH ROW IF (SELECT ATUALIZACOES_RECUSADAS FROM falhas "
       "WHERE CODIGO = 1) = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'resultado "
       "travado'; END IF");
    db("CREATE TABLE historico (ID INT AUTO_INCREMENT PRIMARY KEY, TABELA VARCHAR(20), "
       "CODIGO INT, QUEM VARCHAR(100), CONEXAO BIGINT, WEB_ANTES VARCHAR(4), "
       "WEB_DEPOIS VARCHAR(4), VERSAO_ANTES VARCHAR(60), VERSAO_DEPOIS VARCHAR(60), "
       "QUANDO DATETIME(3))");
    for (const Tabela &t : tabelas) {
        // Only what the promises are about: the mark and the version (not the unsent columns).
        db(QStringLiteral(
               "CREATE TRIGGER %1%2 AFTER UPDATE ON %2 FOR EACH ROW INSERT INTO historico "
               "(TABELA, CODIGO, QUEM, CONEXAO, WEB_ANTES, WEB_DEPOIS, VERSAO_ANTES, "
               "VERSAO_DEPOIS, QUANDO) SELECT '%2', NEW.CODIGO, USER(), CONNECTION_ID(), "
               "OLD.WEB, NEW.WEB, OLD.`%3`, NEW.`%3`, NOW(3) FROM DUAL "
               "WHERE NOT (OLD.WEB <=> NEW.WEB AND OLD.`%3` <=> NEW.`%3`)")
               .arg(historyTriggerPrefix, t.table, QString::fromLatin1(t.versionColumn)));
    }
}

void FaultTest::readDatabaseHistory(int cycle) {
    const QList<QStringList> rows = dbQuery(
        QStringLiteral("SELECT ID, TABELA, CODIGO, QUEM, CONEXAO, IFNULL(WEB_ANTES, 'NULL'), "
                       "IFNULL(WEB_DEPOIS, 'NULL'), IFNULL(VERSAO_ANTES, 'NULL'), "
                       "IFNULL(VERSAO_DEPOIS, 'NULL'), DATE_FORMAT(QUANDO, '%Y-%m-%dT%T.%f') "
                       "FROM historico WHERE ID > %1 ORDER BY ID")
            .arg(lastHistoryId));
    for (const QStringList &row : rows) {
        history.add(row[1] + ' ' + row[2], cycle,
                    QStringLiteral("database: WEB %1 -> %2, version %3 -> %4, by %5 (connection "
                                   "%6)")
                        .arg(row[5], row[6], row[7], row[8], row[3], row[4]),
                    row[9].left(23));
        lastHistoryId = row[0].toInt();
    }
    if (!rows.isEmpty())
        db(QStringLiteral("DELETE FROM historico WHERE ID <= %1").arg(lastHistoryId));
}

void FaultTest::note(const Tabela &tabela, int codigo, const QString &event) {
    history.add(recordOf(tabela, codigo), cycleNow, event);
}

QString FaultTest::historiesOf(const QStringList &records) {
    QString text;
    for (const QString &record : records.first(std::min(records.size(), historiesShown)))
        text += "\nhistory of " + record + ":\n" + history.of(record);
    if (records.size() > historiesShown)
        text += QStringLiteral("\n(and %1 more records)").arg(records.size() - historiesShown);
    // The tool's own words of its latest cycles: its diagnostics say how a mark failed.
    const QStringList lines = logFileLines();
    qsizetype from = lines.size();
    for (int cycles = 0; from > 0 && cycles < 2;) {
        if (lines[--from].contains("Botao Enviar"))
            ++cycles;
    }
    from = std::max(from, lines.size() - 120);
    text += "\nthe tool's log of its latest cycles:\n";
    for (qsizetype i = from; i < lines.size(); ++i)
        text += "  " + lines[i].left(300) + '\n';
    return text;
}

int pickFrom(vak::FaultDice &dice, std::mutex &mutex, const std::vector<int> &codes) {
    std::lock_guard lock(mutex);
    if (codes.empty())
        return 0;
    return codes[static_cast<std::size_t>(dice.between(0, static_cast<int>(codes.size()) - 1))];
}

void FaultTest::correct(const Tabela &tabela, int codigo, bool keepMark) {
    const int version = ++versionCounter;
    QString sql = QStringLiteral("UPDATE %1 SET %2 = 'v%3'")
                      .arg(tabela.table, QString::fromLatin1(tabela.versionColumn))
                      .arg(version);
    if (tabela.table == "RESULTADOS")
        sql += QStringLiteral(", TFINAL = %1").arg(version / 100.0);
    if (keepMark) // a row not sent yet, corrected before it was: its mark stays
        timingSystem(sql + QStringLiteral(" WHERE CODIGO = %1 AND WEB IN ('N', 'A')").arg(codigo),
                     "correction keeping the mark");
    else
        timingSystem(sql + QStringLiteral(", WEB = 'A' WHERE CODIGO = %1").arg(codigo),
                     "correction to A");
}

void FaultTest::writeUnsent(const Tabela &tabela, int codigo) {
    timingSystem(QStringLiteral("UPDATE %1 SET %2 WHERE CODIGO = %3")
                     .arg(tabela.table, tabela.unsentWrite)
                     .arg(codigo),
                 "write to unsent columns");
}

void FaultTest::deleteResult(int codigo) {
    note(tabelas[4], codigo, "timing system: delete");
    timingSystem(QStringLiteral("DELETE FROM RESULTADOS WHERE CODIGO = %1").arg(codigo), "delete");
    std::lock_guard lock(resultsMutex);
    std::erase(results, codigo);
}

void FaultTest::insertResult() {
    const int codigo = nextResult++;
    const int version = ++versionCounter;
    note(tabelas[4], codigo, QStringLiteral("timing system: new result v%1").arg(version));
    timingSystem(QStringLiteral("INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, "
                                "COD_CATEGORIA, LADO_PISTA, STATUS, BATERIA, `DATA`, HORA, TFINAL, "
                                "WEB, SHARKTANK, LISTA, RACE) VALUES (%1, 7, 101, 11, 'ESQUERDA', "
                                "'v%2', '5', '2026-12-12', '15:00:00', %3, 'N', 'N', 'N', 5)")
                     .arg(codigo)
                     .arg(version)
                     .arg(version / 100.0),
                 "new result");
    std::lock_guard lock(resultsMutex);
    results.push_back(codigo);
}

void FaultTest::timingSystemStep(vak::FaultDice &dice) {
    switch (dice.pick({4, 3, 2, 1, 1, 2})) {
    case 0:
        insertResult();
        break;
    case 1:
        if (const int codigo = pickFrom(dice, resultsMutex, results))
            correct(tabelas[4], codigo, false);
        break;
    case 2:
        if (const int codigo = pickFrom(dice, resultsMutex, results))
            correct(tabelas[4], codigo, true);
        break;
    case 3:
        if (const int codigo = pickFrom(dice, resultsMutex, results))
            deleteResult(codigo);
        break;
    case 4:
        correct(tabelas[3], dice.between(100, 103), dice.chance(0.5));
        break;
    case 5:
        if (const int codigo = pickFrom(dice, resultsMutex, results))
            writeUnsent(tabelas[4], codigo);
        break;
    }
}

void FaultTest::killToolConnection(const QString &point) {
    try {
        const QList<QStringList> ids =
            dbQuery("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'vak'");
        for (const QStringList &id : ids)
            db("KILL CONNECTION " + id.value(0));
        tally->count("database: connection killed " + point);
    } catch (const vak::Error &) {
        tally->count("database: connection kill missed " + point);
    }
}

void FaultTest::databaseFault(vak::FaultDice &dice, const QString &point) {
    switch (dice.pick({3, 2, 2})) {
    case 0:
        killToolConnection(point);
        break;
    case 1: {
        std::lock_guard lock(dbMutex);
        if (serverDown)
            break;
        testDb().kill();
        tally->count("database: server killed and restarted " + point);
        if (QThread::currentThread() == frm->thread()) {
            testDb().start();
            break;
        }
        // The server dies with the thread that started it: the site's
        // threads end after each reply, so the test's thread restarts it, at
        // the next moment the tool lets events run.
        serverDown = true;
        QMetaObject::invokeMethod(
            frm.get(),
            [this] {
                std::lock_guard restart(dbMutex);
                if (serverDown.exchange(false))
                    testDb().start();
            },
            Qt::QueuedConnection);
        break;
    }
    case 2: {
        // Under the lock, so that the end of the cycle turns off what this turned on.
        std::lock_guard lock(dbMutex);
        if (serverDown || refusingUpdates)
            break;
        try {
            testDb().exec("UPDATE falhas SET ATUALIZACOES_RECUSADAS = 1");
            refusingUpdates = true;
            tally->count("database: updates of results refused " + point);
        } catch (const vak::Error &) {
            tally->count("database: updates of results not refused " + point);
        }
        break;
    }
    }
}

QString FaultTest::endDatabaseFaults() {
    QStringList wrong;
    try {
        testDb().exec("UPDATE falhas SET ATUALIZACOES_RECUSADAS = 0");
    } catch (const vak::Error &e) {
        wrong << e.message();
    }
    refusingUpdates = false;
    if (const QString on =
            testDb().query("SELECT ATUALIZACOES_RECUSADAS FROM falhas").value(0).value(0);
        on != "0")
        wrong << "the refusal of the results' updates reads " + on + " once turned off";
    QStringList triggers;
    for (const QStringList &row :
         testDb().query("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
                        "TRIGGER_SCHEMA = DATABASE()"))
        triggers << row[0];
    triggers.sort();
    QStringList ours{faultTrigger};
    for (const Tabela &t : tabelas)
        ours << historyTriggerPrefix + t.table;
    ours.sort();
    if (triggers != ours)
        wrong << "the server lists the triggers " + triggers.join(", ") + ", not the suite's " +
                     ours.join(", ");
    return wrong.join("; ");
}

RecordingSite::Reply FaultTest::answer(const RecordingSite::Request &request) {
    const bool check = request.path == "/server/online.html";
    const Tabela *tabela = tabelaOf(request.path);
    const int codigo = formField(request.body, "CODIGO").toInt();
    if (tabela) {
        const bool change =
            formField(request.body, "alterar") == "sim" || formField(request.body, "WEB") == "A";
        note(*tabela, codigo,
             QStringLiteral("post of %1, version %2, on the site's connection %3")
                 .arg(change ? "a change" : "an insert",
                      QString::fromLatin1(formField(request.body, tabela->versionColumn)))
                 .arg(request.connection));
    }
    if (!faultsOn)
        return check ? RecordingSite::reply(200, "online") : taken(request);
    vak::FaultDice dice = diceOf(request);
    if (check)
        return answerCheck(dice);
    QString befell;
    const RecordingSite::Reply reply = uploadFault(dice, request, befell);
    if (!befell.isEmpty())
        tally->count(befell);
    if (tabela)
        note(*tabela, codigo, "site's answer: " + (befell.isEmpty() ? "its word" : befell));
    return reply;
}

vak::FaultDice FaultTest::diceOf(const RecordingSite::Request &request) {
    const Tabela *tabela = tabelaOf(request.path);
    // 0: the check, or a path of no form
    const auto form = static_cast<std::uint64_t>(tabela ? tabela - tabelas + 1 : 0);
    const int codigo = formField(request.body, "CODIGO").toInt();
    int earlier = 0;
    {
        std::lock_guard lock(requestsMutex);
        earlier = requestsSeen[{form, codigo}]++;
    }
    return vak::FaultDice(runSeed, {Source::Request, static_cast<std::uint64_t>(cycleNow.load()),
                                    form, static_cast<std::uint64_t>(codigo),
                                    static_cast<std::uint64_t>(earlier)});
}

RecordingSite::Reply FaultTest::answerCheck(vak::FaultDice &dice) {
    const RecordingSite::Reply online = RecordingSite::reply(200, "online");
    if (dice.chance(0.03))
        databaseFault(dice, "at the check");
    if (!dice.chance(0.15))
        return online;
    switch (dice.pick({2, 2, 2, 1, 1, switches.lateChecks ? 4 : 0})) {
    case 0:
        tally->count("site: check answered 500");
        return RecordingSite::reply(500, "erro");
    case 1:
        tally->count("site: check reset mid-reply");
        return online.resetAfter(dice.between(0, static_cast<int>(online.bytes.size()) - 1));
    case 2:
        tally->count("site: check dripping");
        return online.dripping(std::chrono::milliseconds(dice.between(1, 8)));
    case 3:
        tally->count("site: check never answered");
        return RecordingSite::neverAnswer();
    case 4:
        tally->count("site: check redirected");
        return RecordingSite::reply(302, "online", {{"Location", "http://127.0.0.1:1/"}});
    default:
        // As a check whose first packet was lost: a second and more late.
        tally->count("site: check answered 1.2 to 1.5 s late");
        return online.delayed(dice.between(1200, 1500));
    }
}

RecordingSite::Reply FaultTest::taken(const RecordingSite::Request &request) {
    return RecordingSite::reply(200, store(request));
}

QByteArray FaultTest::store(const RecordingSite::Request &request) {
    const int duplicatesBefore = site->records().duplicateInserts();
    const QByteArray word = site->records().take(request);
    const Tabela *tabela = tabelaOf(request.path);
    if (!tabela)
        return word;
    const int codigo = formField(request.body, "CODIGO").toInt();
    const QByteArray copy = site->records().copy(request.path, codigo);
    note(*tabela, codigo,
         QStringLiteral("site: \"%1\", keeps version %2")
             .arg(QString::fromLatin1(word),
                  QString::fromLatin1(formField(copy, tabela->versionColumn))));
    if (site->records().duplicateInserts() > duplicatesBefore) {
        note(*tabela, codigo,
             "site: an insert while it still answers an earlier upload of the record it took "
             "(a site that looks up, works, then inserts keeps two copies)");
        std::lock_guard lock(duplicatedMutex);
        duplicated << recordOf(*tabela, codigo);
    }
    return word;
}

void FaultTest::refuseRecord(vak::FaultDice &dice, int cycle) {
    failRecordForCycles(dice, cycle, refusedUntil, "refuses a record of %1 for some cycles");
}

// A vehicle or a result, corrected now so that it goes in this cycle, answered as `until` says
// from now to up to two cycles on.
void FaultTest::failRecordForCycles(vak::FaultDice &dice, int cycle,
                                    std::map<std::pair<QByteArray, int>, int> &until,
                                    const char *what) {
    const Tabela &tabela = tabelas[dice.chance(0.3) ? 3 : 4];
    const int codigo =
        &tabela == &tabelas[3] ? dice.between(100, 103) : pickFrom(dice, resultsMutex, results);
    if (!codigo)
        return;
    {
        std::lock_guard lock(refusalsMutex);
        until[{tabela.path, codigo}] = cycle + dice.between(0, 2);
    }
    tally->count(QStringLiteral("site: ") + QString::fromLatin1(what).arg(tabela.table));
    correct(tabela, codigo, false);
}

QByteArray FaultTest::refusalOf(vak::FaultDice &dice, const RecordingSite::Request &request) {
    {
        std::lock_guard lock(refusalsMutex);
        const auto found =
            refusedUntil.find({request.path, formField(request.body, "CODIGO").toInt()});
        if (found == refusedUntil.end() || found->second < cycleNow)
            return {};
    }
    switch (dice.pick({1, 1, 1})) {
    case 0:
        return "Erro: Data too long for column 'PILOTO' at row 1";
    case 1:
        return "<br />\n<b>Warning</b>:  Undefined array key \"CIDADE\" in "
               "<b>/var/www/server/cad.php</b> on line <b>9</b><br />\nerro ao gravar";
    default:
        return "nao gravou";
    }
}

void FaultTest::serverErrorOn(vak::FaultDice &dice, int cycle) {
    failRecordForCycles(dice, cycle, serverErrorUntil,
                        "fails on a record of %1 for some cycles (500)");
}

bool FaultTest::serverErrorFor(const RecordingSite::Request &request) {
    std::lock_guard lock(refusalsMutex);
    const auto found =
        serverErrorUntil.find({request.path, formField(request.body, "CODIGO").toInt()});
    return found != serverErrorUntil.end() && found->second >= cycleNow;
}

RecordingSite::Reply FaultTest::uploadFault(vak::FaultDice &dice,
                                            const RecordingSite::Request &request,
                                            QString &befell) {
    // Whatever else befalls it: the site's script fails on this record.
    if (const QByteArray refusal = refusalOf(dice, request); !refusal.isNull()) {
        befell = "site: refused the record";
        return RecordingSite::reply(200, refusal);
    }
    if (serverErrorFor(request)) {
        befell = "site: server error on the record (500, empty body), not taken";
        return RecordingSite::reply(500);
    }
    const Tabela *tabela = tabelaOf(request.path);
    const int codigo = formField(request.body, "CODIGO").toInt();

    // Between the reply and the store: the timing system changes this very
    // record, or the database fails, while the tool waits for the answer.
    if (tabela && dice.chance(0.12)) {
        const int what = dice.pick({tabela->takesChanges ? 3 : 0, tabela->takesChanges ? 3 : 0,
                                    tabela->table == "RESULTADOS" ? 2 : 0, 3});
        if (what == 3)
            writeUnsent(*tabela, codigo);
        else if (what == 2)
            deleteResult(codigo);
        else
            correct(*tabela, codigo, what == 1);
        tally->count("timing system: change between reply and store");
    }
    if (dice.chance(0.04))
        databaseFault(dice, "between reply and store");

    // One connection dies alone, whatever the tool's others carry meanwhile; the site took the
    // upload or not.
    if (switches.oneConnectionDies && dice.chance(0.03)) {
        const bool took = dice.chance(0.5);
        if (took)
            store(request);
        const bool reset = dice.chance(0.5);
        befell =
            QStringLiteral("site: one connection %1 alone (%2), %3")
                .arg(reset ? "reset before a byte of reply" : "dead and silent for good",
                     site->answering() > 1 ? "beside other posts" : "no other post at the site",
                     took ? "taken" : "not taken");
        return reset ? RecordingSite::raw({}).resetAfter(0) : RecordingSite::connectionDies();
    }

    // Unless said otherwise the site took the upload, whatever reaches the tool of its answer.
    // Under a read limit raised for live slow posts, a silent site costs three times as much: it
    // is silent half as often.
    const int silent = switches.lateChecks ? 1 : 2;
    const int slow = switches.lateChecks ? 2 : 0;
    switch (dice.pick({40, 6, 3, 3, 3, 3, 3, 3, 1, 1, 3, silent, 3, 2, silent, slow})) {
    case 0:
        return taken(request);
    case 1:
        befell = "site: took it, closed before answering";
        return taken(request).closedAfter(0);
    case 2:
        befell = "site: 500, not taken";
        return RecordingSite::reply(500, "ok");
    case 3:
        befell = "site: 404, not taken";
        return RecordingSite::reply(404, "ok");
    case 4:
        befell = "site: redirect, not taken";
        return RecordingSite::reply(302, "ok", {{"Location", "http://127.0.0.1:1/ok"}});
    case 5:
        befell = "site: empty body";
        store(request);
        return RecordingSite::reply(200, "");
    case 6:
        befell = "site: OK in capitals";
        store(request);
        return RecordingSite::reply(200, "OK");
    case 7: {
        befell = "site: garbage";
        store(request);
        QByteArray garbage = "<html>";
        for (int i = dice.between(1, 300); i > 0; --i)
            garbage += static_cast<char>(dice.between(0, 255));
        return RecordingSite::reply(200, garbage);
    }
    case 8:
        befell = "site: huge body refused (17 MiB)";
        return RecordingSite::reply(200,
                                    store(request) + "\r\n" + QByteArray(17 * 1024 * 1024, 'x'));
    case 9:
        befell = "site: huge body taken (3 MiB)";
        return RecordingSite::reply(200,
                                    store(request) + "\r\n" + QByteArray(3 * 1024 * 1024, 'x'));
    case 10:
        befell = "site: body dripping";
        return taken(request).dripping(std::chrono::milliseconds(dice.between(1, 15)));
    case 11:
        befell = "site: never answering, not taken";
        return RecordingSite::neverAnswer();
    case 12: {
        befell = "site: reset mid-reply";
        const RecordingSite::Reply reply = taken(request);
        return reply.resetAfter(dice.between(0, static_cast<int>(reply.bytes.size()) - 1));
    }
    case 13: {
        befell = "site: closed mid-reply";
        const RecordingSite::Reply reply = taken(request);
        return reply.closedAfter(dice.between(0, static_cast<int>(reply.bytes.size()) - 1));
    }
    case 14:
        befell = "site: answer after the read time-out";
        return taken(request).delayed(readLimitMs + 500);
    default:
        // Live and slow: past the liveness check's quiet limit (a second), within the read
        // limit; what the checks beside it meet meanwhile must not give it up.
        befell = "site: took it, answering slowly (2.2 to 2.8 s)";
        return taken(request).delayed(dice.between(2200, 2800));
    }
}

void FaultTest::discovery(vak::FaultDice &dice) {
    QList<QByteArray> answers;
    switch (dice.pick({3, 2, 2, 1})) {
    case 0: // answers of every size, up to and past the receive buffer
        for (int i = dice.between(1, 6); i > 0; --i) {
            const int size = dice.chance(0.3) ? dice.between(8180, 9000) : dice.between(1, 200);
            QByteArray bytes = "10.66.6.6'; UPDATE RESULTADOS SET WEB='S'; --";
            bytes = bytes.repeated(size / bytes.size() + 1).left(size);
            answers << bytes;
        }
        tally->count("discovery: answers of every size");
        break;
    case 1:
        answers << QByteArray() << "192.0.2.99";
        tally->count("discovery: empty datagram");
        break;
    case 2:
        for (int i = 0; i < 400; ++i)
            answers << QByteArray(dice.between(1, 1500), static_cast<char>(dice.between(1, 255)));
        tally->count("discovery: flood");
        break;
    default:
        answers << QByteArray(8192, 'h') << QByteArray(8193, 'h');
        tally->count("discovery: 8192 and 8193 bytes");
        break;
    }
    chorus->setAnswers(answers);
    frm->esperaDescobertaMs = 100;
    // As at start-up: an error ends discovery, shown as the error handler shows it.
    discover();
}

QStringList FaultTest::marksUnlikeTheSite(QStringList &records) {
    QStringList unlike;
    for (const Tabela &t : tabelas) {
        const QList<QStringList> rows =
            dbQuery(QStringLiteral("SELECT CODIGO, `%1` FROM %2 WHERE WEB = BINARY 'S'")
                        .arg(QString::fromLatin1(t.versionColumn), t.table));
        for (const QStringList &row : rows) {
            ++recordsChecked;
            const QByteArray copy = site->records().copy(t.path, row[0].toInt());
            if (copy.isNull())
                unlike << QStringLiteral("%1 %2 version %3, not on the site")
                              .arg(t.table, row[0], row[1]);
            else if (const QByteArray onSite = formField(copy, t.versionColumn);
                     onSite != row[1].toLatin1())
                unlike << QStringLiteral("%1 %2 version %3, the site's %4")
                              .arg(t.table, row[0], row[1], QString::fromLatin1(onSite));
            else
                continue;
            records << recordOf(t, row[0].toInt());
        }
    }
    return unlike;
}

QStringList FaultTest::pendingInScope(QStringList *records) {
    QStringList pending;
    for (const Tabela &t : tabelas) {
        const QList<QStringList> rows =
            dbQuery(QStringLiteral("SELECT CODIGO, IFNULL(WEB, 'NULL') FROM %1 WHERE %2 AND "
                                   "NOT (WEB <=> BINARY 'S')")
                        .arg(t.table, t.scope));
        for (const QStringList &row : rows) {
            pending << QStringLiteral("%1 %2 marked %3").arg(t.table, row[0], row[1]);
            if (records)
                *records << recordOf(t, row[0].toInt());
        }
    }
    return pending;
}

QString FaultTest::toolSession() {
    // The newest: a session killed a moment ago may still be listed.
    const QString id =
        dbQuery(
            QStringLiteral("SELECT MAX(ID) FROM information_schema.PROCESSLIST WHERE USER = '%1'")
                .arg(testDb().settings().user))
            .value(0)
            .value(0);
    return id == "NULL" ? QString() : id;
}

void FaultTest::afterCycle(int cycle) {
    site->release();
    if (!listening.exchange(true))
        site->resumeListening();
    if (linkDown.exchange(false))
        site->restoreLink();
    // The site finishes its work before the next cycle, as it would in the period between two:
    // no fault of this cycle lands in the next, and an insert while the site still works on the
    // record is the tool's.
    ASSERT_TRUE(site->waitUntilAnswered(siteSettlesMs))
        << "after cycle " << cycle << ": the site still answering " << siteSettlesMs
        << " ms after the cycle";
    {
        std::lock_guard lock(refusalsMutex);
        const auto over = [cycle](const auto &fault) { return fault.second <= cycle; };
        std::erase_if(refusedUntil, over);
        std::erase_if(serverErrorUntil, over);
    }
    {
        std::lock_guard lock(dbMutex);
        if (serverDown.exchange(false))
            testDb().start();
        // By what the server holds, not by what the suite believes it did: a fault outlives its
        // cycle in no way.
        const QString left = endDatabaseFaults();
        ASSERT_TRUE(left.isEmpty()) << "after cycle " << cycle << ": " << left.toStdString()
                                    << "; updates of the results would stay refused";
    }
    readDatabaseHistory(cycle);
    site->clear(); // the recording would grow with the run
    {
        std::lock_guard lock(requestsMutex);
        requestsSeen.clear(); // the next cycle counts its own
    }

    // However the cycle ended, the next one is scheduled.
    EXPECT_TRUE(frm->tmrEnviar->isActive()) << "cycle " << cycle;
    // Only the test's ticks start cycles: a fresh countdown.
    frm->tmrEnviar->start();

    QStringList records;
    const QStringList unlike = marksUnlikeTheSite(records);
    ASSERT_TRUE(unlike.isEmpty()) << "after cycle " << cycle << ": marked \"S\" unlike the site's "
                                  << "copy: " << unlike.join("; ").toStdString()
                                  << historiesOf(records).toStdString();
    {
        std::lock_guard lock(duplicatedMutex);
        ASSERT_EQ(site->records().duplicateInserts(), 0)
            << "after cycle " << cycle << ": the tool sent an insert again while the site was "
            << "still answering the upload it took, of " << duplicated.join(", ").toStdString()
            << historiesOf(duplicated).toStdString();
    }
    heapBytes.push_back(vak::heapInUseBytes());
    logLines.push_back(frm->mlog->blockCount());
}

void FaultTest::run(std::uint64_t seedValue, int cycles) {
    std::cout << "fault run: seed " << seedValue << ", " << cycles << " cycles, "
              << vak::ToolSettings{}.conexoesSite << " connections"
              << (switches.lateChecks ? ", late checks" : "")
              << (switches.serverErrors ? ", server errors" : "")
              << (switches.oneConnectionDies ? ", one connection dying alone" : "")
              << "; replay with "
              << "VAK_FAULT_SEED=" << seedValue << " (and VAK_FAULT_CYCLES=" << cycles
              << " for FaultTest.LongRun)" << std::endl;
    runSeed = seedValue;
    tally = std::make_unique<vak::FaultTally>();
    chorus = std::make_unique<vak::DiscoveryResponder>();
    ASSERT_TRUE(chorus->bound());
    seed();
    site->setHandler([this](const RecordingSite::Request &request) { return answer(request); });
    // As a real site keeps them: a drop of the link then kills the connection the next post
    // goes on.
    site->keepConnectionsOpen(5000);
    startWindow(100);

    int beats = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&beats] { ++beats; });
    heartbeat.start(50);

    faultsOn = true;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        cycleNow = cycle;
        const auto cycleKey = static_cast<std::uint64_t>(cycle);
        vak::FaultDice dice(runSeed, {Source::Cycle, cycleKey});
        for (int i = dice.between(0, 2); i > 0; --i)
            timingSystemStep(dice);
        if (dice.chance(0.05))
            discovery(dice);
        if (dice.chance(0.04)) {
            std::lock_guard lock(dbMutex);
            testDb().kill();
            serverDown = true;
            tally->count("database: server down for a whole cycle");
        }
        if (dice.chance(0.08)) {
            site->stopListening();
            listening = false;
            tally->count("site: refusing connections");
            // ...and back at a random point of the cycle, or after it.
            QTimer::singleShot(dice.between(0, 1500), frm.get(), [this] {
                if (!listening.exchange(true))
                    site->resumeListening();
            });
        }
        if (dice.chance(0.05))
            refuseRecord(dice, cycle);
        if (switches.serverErrors && dice.chance(0.04))
            serverErrorOn(dice, cycle);
        if (switches.oneConnectionDies && dice.chance(0.1)) {
            // A heat's results at once: the tool's connections all carry one, and one of them
            // may die alone beside the others.
            for (int i = dice.between(4, 6); i > 0; --i)
                insertResult();
            tally->count("timing system: a heat's results at once");
        }
        // Faults at random points of the cycle: whatever the tool is doing
        // when they land. A cycle can end before its timer is due: one due
        // after the faults stopped lands on nothing. Each draws its own
        // dice, the same wherever it lands.
        if (dice.chance(0.1)) {
            QTimer::singleShot(dice.between(0, 1000), frm.get(), [this, cycleKey] {
                if (!faultsOn)
                    return;
                vak::FaultDice pointDice(runSeed, {Source::DatabaseAtRandomPoint, cycleKey});
                databaseFault(pointDice, "at a random point");
            });
        }
        if (dice.chance(0.1)) {
            QTimer::singleShot(dice.between(0, 1000), frm.get(), [this, cycleKey] {
                if (!faultsOn)
                    return;
                vak::FaultDice pointDice(runSeed, {Source::TimingAtRandomPoint, cycleKey});
                timingSystemStep(pointDice);
                tally->count("timing system: change at a random point");
            });
        }
        if (dice.chance(0.02)) {
            // The link drops at a random point, for a while: the connections open or opened
            // meanwhile are dead for good, the tool's kept-open one first.
            const int length = dice.between(100, 1500);
            QTimer::singleShot(dice.between(0, 1000), frm.get(), [this, length] {
                if (!faultsOn || linkDown.exchange(true))
                    return;
                site->dropLink();
                tally->count("site: link dropped, its connections dead");
                QTimer::singleShot(length, frm.get(), [this] {
                    if (linkDown.exchange(false))
                        site->restoreLink();
                });
            });
        }
        tick();
        afterCycle(cycle);
        if (HasFatalFailure())
            return;
    }

    // The faults stop; at most two clean cycles follow, the operator's: a record the faults had
    // refused three times in a row goes every five minutes in the timer's cycles, at once on
    // Enviar.
    faultsOn = false;
    QCoreApplication::processEvents(); // timers of the schedule that are still due
    afterCycle(cycles);
    ASSERT_FALSE(HasFatalFailure());
    // A login that failed in the faults' last cycles holds the next ones back for a while (the
    // tool backs off, up to a minute): a cycle that did not log in is not one of the two, and the
    // next starts a moment later.
    int cleanCycles = 0;
    int backedOff = 0;
    const QDeadlineTimer backOffEnds(loginBackOffMs);
    while (cleanCycles < 2 && !pendingInScope().isEmpty()) {
        const QString sessionBefore = toolSession();
        pressEnviar();
        afterCycle(cycles + cleanCycles + backedOff + 1);
        ASSERT_FALSE(HasFatalFailure());
        const QString session = toolSession();
        if (!session.isEmpty() && session != sessionBefore) {
            ++cleanCycles;
            continue;
        }
        ++backedOff;
        ASSERT_FALSE(backOffEnds.hasExpired())
            << "no clean cycle logged in within " << loginBackOffMs << " ms";
        waitUntil([] { return false; }, 200);
    }
    QStringList pendingRecords;
    const QStringList pending = pendingInScope(&pendingRecords);
    EXPECT_TRUE(pending.isEmpty())
        << "still pending after two clean cycles: " << pending.join("; ").toStdString()
        << historiesOf(pendingRecords).toStdString();
    // After every discovery answer of the run, a clean cycle still connects where the settings say,
    // and the reconnections of the run left no session of the tool's behind.
    tick();
    EXPECT_EQ(toolSessions(), 1);

    // The window still handles its events.
    const int beatsBefore = beats;
    EXPECT_TRUE(waitUntil([&] { return beats >= beatsBefore + 3; }, 5000));
    EXPECT_GT(beatsBefore, 0) << "the window processed events during the run";

    std::cout << "fault run: " << cycles << " cycles with faults, " << cleanCycles
              << " clean cycle(s) to catch up (" << backedOff << " more while the login backed "
              << "off), " << tally->total() << " faults injected, " << recordsChecked
              << " marks checked against the site's copies, " << site->connectionsCut()
              << " connections killed by the drops, " << site->records().duplicateInserts()
              << " inserts while the site still worked on the record ("
              << site->records().repeatedInserts() << " of a record it held, answered \"existe\"), "
              << "at most " << site->mostAnsweringAtOnce() << " requests answered at once"
              << std::endl;
    // The posts went several at once: what the promises held under.
    EXPECT_GT(site->mostAnsweringAtOnce(), 1);
    for (const auto &[kind, count] : tally->counts())
        std::cout << "  " << count << "  " << kind.toStdString() << std::endl;

    // The floor of the heap near the half and at the end: a block in flight at one moment (a
    // reply of many MiB on the site's threads) is no growth, a leak raises the floor too.
    const auto floorOf = [this](std::size_t from) {
        const auto begin = heapBytes.begin() + static_cast<std::ptrdiff_t>(from);
        return static_cast<long>(*std::min_element(
                   begin,
                   begin + std::min<std::ptrdiff_t>(floorSamples, heapBytes.end() - begin))) /
               1024;
    };
    const std::size_t half = heapBytes.size() / 2;
    const long atHalf = floorOf(half);
    const long atEnd = floorOf(heapBytes.size() - std::min(floorSamples, heapBytes.size()));
    std::cout << "memory of the tool (the process's heap in use, KiB; the site's copies are kept "
                 "apart): first "
              << heapBytes.front() / 1024 << ", max "
              << *std::max_element(heapBytes.begin(), heapBytes.end()) / 1024 << ", floor at half "
              << atHalf << ", at the end " << atEnd << "; growth over the last half "
              << atEnd - atHalf << "; the site's copies: " << site->records().bytesMapped() / 1024
              << " KiB, the records' histories: " << history.bytesMapped() / 1024
              << " KiB; the window's log: " << frm->mlog->blockCount() << " lines" << std::endl;
    const bool logFullAtHalf = logLines[half] >= frm->mlog->maximumBlockCount();
    if (memoryIsMeasurable)
        EXPECT_LT(atEnd - atHalf, logFullAtHalf ? flatMemoryLogFullKiB : flatMemoryKiB)
            << "the tool's memory grows over the last half"
            << (logFullAtHalf ? ", with the window's log full" : "");
    else
        std::cout << "memory: not judged under the address sanitizer (its quarantine holds "
                     "freed memory)"
                  << std::endl;
}

// The drop the suite injects is the one a track's link has: a connection open at the drop, or
// opened during it, gets nothing back for good, neither a reply nor a reset, and the site never
// sees what it sends; a connection opened after the drop works.
TEST(LinkDrop, KillsTheConnectionsOpenOrOpenedDuringItForGood) {
    RecordingSite site;
    site.keepConnectionsOpen(5000);
    const QByteArray request = "POST /server/cad_veiculo.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Length: 8\r\n\r\nCODIGO=1";
    const auto connected = [&site] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, site.port());
        EXPECT_TRUE(socket->waitForConnected(2000));
        return socket;
    };
    // Sends the request; the start of the reply, empty when none came within waitMs.
    const auto replyTo = [&request](QTcpSocket &socket, int waitMs) {
        socket.write(request);
        socket.waitForBytesWritten(1000);
        return socket.waitForReadyRead(waitMs) ? socket.readAll().left(12) : QByteArray();
    };

    const auto kept = connected();
    EXPECT_EQ(replyTo(*kept, 2000), "HTTP/1.1 200");
    site.dropLink();
    const auto openedDuring = connected();
    for (int round = 0; round < 2; ++round) {
        for (QTcpSocket *dead : {kept.get(), openedDuring.get()}) {
            EXPECT_EQ(replyTo(*dead, 300), QByteArray()) << "round " << round;
            EXPECT_EQ(dead->state(), QAbstractSocket::ConnectedState) << "round " << round;
        }
        site.restoreLink();
    }
    const auto openedAfter = connected();
    EXPECT_EQ(replyTo(*openedAfter, 2000), "HTTP/1.1 200");
    EXPECT_EQ(site.requests().size(), 2);
    EXPECT_EQ(site.connectionsCut(), 2);
}

// An insert the tool sends again while the site still works on the first is what a site that
// looks a code up, works, then inserts keeps twice; one sent after the site answered meets its
// "existe", and a change replaces the copy.
TEST(SiteRecords, CountInsertsThatComeWhileTheSiteStillAnswersOneItTook) {
    RecordingSite site;
    std::atomic<int> uploads = 0;
    site.setHandler([&site, &uploads](const RecordingSite::Request &request) {
        const RecordingSite::Reply reply = RecordingSite::reply(200, site.records().take(request));
        return uploads++ == 0 ? reply.delayed(1000) : reply;
    });
    // Posts the form on a connection of its own; the reply's body once the site has closed it.
    const auto post = [&site](const QByteArray &body) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, site.port());
        EXPECT_TRUE(socket->waitForConnected(2000));
        socket->write("POST /server/cad_resultado.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->waitForBytesWritten(1000);
        return socket;
    };
    const auto bodyOf = [](QTcpSocket &socket) {
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(3000)) {
        }
        const QByteArray reply = socket.readAll();
        return reply.mid(reply.indexOf("\r\n\r\n") + 4);
    };

    const auto first = post("CODIGO=1&STATUS=v1");
    ASSERT_TRUE(site.waitForRequests(1, 2000));
    struct Case {
        const char *what;
        QByteArray body;
        QByteArray word;
        int duplicates; // counted after it
    };
    const Case whileAtWork[] = {
        {"an insert of the code at work", "CODIGO=1&STATUS=v1", "existe", 1},
        {"an insert of another code", "CODIGO=2&STATUS=v7", "ok", 1},
        {"a change of the code at work", "CODIGO=1&STATUS=v2&alterar=sim", "ok", 1},
    };
    for (const Case &c : whileAtWork) {
        const auto socket = post(c.body);
        EXPECT_EQ(bodyOf(*socket), c.word) << c.what;
        EXPECT_EQ(site.records().duplicateInserts(), c.duplicates) << c.what;
    }
    EXPECT_EQ(bodyOf(*first), "ok");
    ASSERT_TRUE(site.waitUntilAnswered(2000));
    const auto after = post("CODIGO=1&STATUS=v3");
    EXPECT_EQ(bodyOf(*after), "existe") << "an insert after the site answered";
    EXPECT_EQ(site.records().duplicateInserts(), 1) << "an insert after the site answered";
}

TEST_F(FaultTest, BoundedRun) {
    run(seedFromEnvironment(), defaultCycles);
}

TEST_F(FaultTest, LongRun) {
    bool ok = false;
    const int cycles = qEnvironmentVariable("VAK_FAULT_CYCLES").toInt(&ok);
    if (!ok || cycles <= 0)
        GTEST_SKIP() << "set VAK_FAULT_CYCLES (and VAK_FAULT_SEED) for a long run";
    run(seedFromEnvironment(), cycles);
}

} // namespace
