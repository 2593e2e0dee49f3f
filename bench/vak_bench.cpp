// Throughput, memory and responsiveness of one transfer cycle of the real
// window over N pending results, beside a minimal loop doing the same network
// and database work. Not a test: it prints figures. Run it through
// scripts/bench, which keeps every socket inside a private network namespace.

#include "base/dispatch.h"
#include "base/logfile.h"
#include "base/operatorlog.h"
#include "base/regional.h"
#include "base/settings.h"
#include "capturedstderr.h"
#include "dados/uDM.h"
#include "delayline.h"
#include "engine/transferencia.h"
#include "environment.h"
#include "packetlink.h"
#include "phpsite.h"
#include "programrun.h"
#include "quicksite.h"
#include "recordingsite.h"
#include "settingsfile.h"
#include "testdatabase.h"
#include "toolwindow.h"
#include "uPrincipal.h"
#include "widgets/application.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <mysql.h>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEvent = 7;
constexpr int kChampionship = 3;
constexpr int kVehicles = 300;
constexpr int kCategories = 20;
constexpr int kGapTimerMs = 10;

// ---- Memory, from /proc/self/status ----

// A figure of /proc/PID/status in KiB, this process's by default; -1 when unknown.
qint64 statusKb(const char *key, const QString &pid = QStringLiteral("self")) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets VmHWM to the current resident size, so that the next reading is the
// peak of what came after; false when the kernel refuses.
bool resetPeak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return ok;
}

double cpuSeconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
double threadCpuSeconds() {
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}
double processCpuSeconds() {
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// CPU time of a process, all its threads, from /proc/PID/stat; -1 when unknown.
double cpuSecondsOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    // After the name in brackets: state is the 3rd field, utime the 14th, stime the 15th.
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

double serverCpuSeconds(const TestDatabase &db) {
    return cpuSecondsOf(db.serverPid());
}

// ---- Test bed ----

void seed(TestDatabase &db, int records) {
    db.reset();
    QString sql =
        QStringLiteral(
            "INSERT INTO organizador (CODIGO, ORGANIZADOR, CONTROLEWEB) VALUES (1, 'VAK Eventos', "
            "'ctl=Secreto&42');"
            "INSERT INTO CONFIGURACAO (CODIGO, COD_EVENTO_ABERTO) VALUES (1, %1);"
            "INSERT INTO campeonato (CODIGO, CAMPEONATO, DETALHES, WEB, BONUS, TEMPO_MINIMO, JEEP, "
            "PATROCINADOR) VALUES (%2, 'Campeonato Gaúcho', 'Arrancada 201 m', 'S', 'N', 'S', 'N', "
            "'Posto Ipê');"
            "INSERT INTO evento (CODIGO, EVENTO, `DATA`, `LOCAL`, COD_CAMPEONATO, WEB) VALUES (%1, "
            "'Etapa de Verão', '2026-12-12', 'Velopark', %2, 'S');"
            "INSERT INTO categoria (CODIGO, SIGLA, CATEGORIA, DESCRICAO, COD_CAMPEONATO, WEB, "
            "TEMPO_MINIMO) VALUES ")
            .arg(kEvent)
            .arg(kChampionship);
    for (int c = 0; c < kCategories; ++c) {
        sql += QStringLiteral("%1(%2, 'C%3', 'Categoria %3', '', %4, 'S', 9.5)")
                   .arg(c ? "," : "")
                   .arg(10 + c)
                   .arg(c)
                   .arg(kChampionship);
    }
    sql += QStringLiteral(";");
    sql += QStringLiteral("INSERT INTO veiculo (CODIGO, PLACA, VEICULO, PILOTO, CIDADE, "
                          "COD_CAMPEONATO, WEB, CPF) VALUES ");
    for (int v = 0; v < kVehicles; ++v) {
        sql += QStringLiteral("%1(%2, 'IAB%3', 'Gol GTI', 'Piloto %3', 'Pelotas', %4, 'S', '')")
                   .arg(v ? "," : "")
                   .arg(100 + v)
                   .arg(v, 4, 10, QChar('0'))
                   .arg(kChampionship);
    }
    sql += QStringLiteral(";");
    if (records > 0)
        sql += QStringLiteral("INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, "
                              "COD_CATEGORIA, LADO_PISTA, STATUS, BATERIA, `DATA`, HORA, REACAO, "
                              "TPISTA, TFINAL, TPES, T50, T100, VEL_FINAL, WEB, SHARKTANK, LISTA, "
                              "RACE) VALUES ");
    for (int r = 1; r <= records; ++r) {
        sql += QStringLiteral("%1(%2, %3, %4, %5, '%6', 'OK', '%7', '2026-12-12', '%8', %9, "
                              "%10, %11, %12, %13, %14, %15, 'N', 'N', 'N', %16)")
                   .arg(r > 1 ? "," : "")
                   .arg(r)
                   .arg(kEvent)
                   .arg(100 + r % kVehicles)
                   .arg(10 + r % kCategories)
                   .arg(r % 2 ? "ESQUERDA" : "DIREITA")
                   .arg(1 + r % 9)
                   .arg(QStringLiteral("%1:%2:%3")
                            .arg(8 + r / 3600 % 12, 2, 10, QChar('0'))
                            .arg(r / 60 % 60, 2, 10, QChar('0'))
                            .arg(r % 60, 2, 10, QChar('0')))
                   .arg(0.045 + r % 50 / 1000.0)
                   .arg(6.5 + r % 90 / 100.0)
                   .arg(9.5 + r % 70 / 100.0)
                   .arg(3.1 + r % 30 / 100.0)
                   .arg(4.2 + r % 40 / 100.0)
                   .arg(6.0 + r % 60 / 100.0)
                   .arg(150.0 + r % 400 / 10.0)
                   .arg(1 + r / 2);
    }
    db.exec(sql + ';');
}

// Results of the open event, and how many of them are marked "S".
std::pair<int, int> resultMarks(TestDatabase &db) {
    const QList<QStringList> rows =
        db.query(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(WEB = 'S'), 0) FROM RESULTADOS "
                                "WHERE COD_EVENTO = %1")
                     .arg(kEvent));
    return {rows.value(0).value(0).toInt(), rows.value(0).value(1).toInt()};
}

// ---- Figures ----

struct Figures {
    QString what;
    int records = 0;
    double seconds = 0;
    double cpuSeconds = -1;   // CPU time of the thread that did the work
    double dbCpuSeconds = -1; // CPU time of the database server meanwhile
    qint64 rssBeforeKb = -1;
    qint64 peakKb = -1;
    double longestGapMs = -1;
    double p99GapMs = -1;
    double gapEndsAtS = -1; // when the longest gap ended, from the start of the run
    int marked = 0;
    bool ok = false;
    QString note;
    qint64 endRssKb = -1;    // resident size once the cycle is over
    double idleCpuMs = -1;   // CPU time of a second cycle that finds nothing pending
    qint64 logGrowthKb = -1; // resident size added by three days of operator log lines
    int lookups = -1;        // name lookups of the site's address during the cycle
    // Per record, from the site's answers: one upload's to the next (the store
    // and the next record's form are in it).
    double uploadToUploadMs = -1;
};

// The CPU a run costs its working thread and the database server, from its
// construction to stop().
class CpuMeter {
public:
    explicit CpuMeter(const TestDatabase &db)
        : m_db(db), m_thread(threadCpuSeconds()), m_server(serverCpuSeconds(db)) {}
    // Into f.cpuSeconds and f.dbCpuSeconds.
    void stop(Figures &f) const {
        f.cpuSeconds = threadCpuSeconds() - m_thread;
        f.dbCpuSeconds = serverCpuSeconds(m_db) - m_server;
    }

private:
    const TestDatabase &m_db;
    double m_thread;
    double m_server;
};

// The posts of a cycle over `records` pending results: the site check once,
// the event (it goes again in every cycle), then one upload per result.
std::uint64_t cyclePosts(int records) {
    return 2 + std::uint64_t(records);
}

// Fills a record's time, upload to upload, from the site's answers, the first
// `skip` (the cycle's check, the event) left out; leaves it unknown when a
// check comes among the uploads (a cycle that did not run as it should).
void timeRecords(Figures &f, const std::vector<QuickSite::Answer> &answers, std::size_t skip) {
    if (answers.size() < skip + 2)
        return;
    for (std::size_t i = skip; i < answers.size(); ++i) {
        if (answers[i].check)
            return;
    }
    f.uploadToUploadMs =
        std::chrono::duration<double, std::milli>(answers.back().at - answers[skip].at).count() /
        double(answers.size() - skip - 1);
}

// ---- The real window, one cycle ----

Figures windowCycle(TestDatabase &db, int records, std::uint64_t requestsBefore,
                    const std::function<std::uint64_t()> &answered, QuickSite *timeline,
                    int windowLogFd) {
    Figures f;
    f.what = QStringLiteral("window cycle");
    f.records = records;

    const vak::StderrTo windowLog(windowLogFd);

    auto dm = std::make_unique<TDM>();
    auto frm = std::make_unique<TfrmPrincipal>(*dm);
    frm->esperaDescobertaMs = 100;
    frm->show();

    // Runs `request` and handles the window's events until the engine has ended its work.
    const auto untilWorkEnds = [&frm](const std::function<void()> &request) {
        QEventLoop loop;
        QObject::connect(frm.get(), &TfrmPrincipal::trabalhoTerminado, &loop, &QEventLoop::quit);
        request();
        loop.exec();
    };
    untilWorkEnds([&frm] { frm->FormCreate(); });

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> gaps;
    gaps.reserve(1 << 16);
    qint64 last = 0;
    qint64 longest = -1;
    qint64 longestEnd = 0;
    bool measuring = false;
    QTimer gapTimer;
    gapTimer.setTimerType(Qt::PreciseTimer);
    gapTimer.setInterval(kGapTimerMs);
    QObject::connect(&gapTimer, &QTimer::timeout, [&] {
        if (!measuring)
            return;
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(now - last);
        if (now - last > longest) {
            longest = now - last;
            longestEnd = now;
        }
        last = now;
    });
    gapTimer.start();

    const bool peakReset = resetPeak();
    f.rssBeforeKb = statusKb("VmRSS");
    measuring = true;
    const std::uint64_t expectedPosts = cyclePosts(records);
    if (timeline)
        timeline->startTimeline(expectedPosts);
    const CpuMeter cpu(db);
    const qint64 start = clock.nsecsElapsed();
    last = start;
    untilWorkEnds([&frm] { frm->btnEnviar->click(); }); // the window's events run meanwhile
    frm->saida().flush();                               // its last lines are written too
    const qint64 end = clock.nsecsElapsed();
    cpu.stop(f);
    if (timeline)
        timeRecords(f, timeline->takeTimeline(), 2);
    measuring = false;
    gaps.push_back(end - last); // no event was processed after the last firing either
    if (end - last > longest) {
        longest = end - last;
        longestEnd = end;
    }
    gapTimer.stop();
    f.peakKb = statusKb("VmHWM");
    if (!peakReset)
        f.note += QStringLiteral(" VmHWM is the process's peak (clear_refs refused);");

    f.seconds = double(end - start) / 1e9;
    std::sort(gaps.begin(), gaps.end());
    f.longestGapMs = double(gaps.back()) / 1e6;
    f.p99GapMs = double(gaps[(gaps.size() * 99 + 99) / 100 - 1]) / 1e6;
    f.gapEndsAtS = double(longestEnd - start) / 1e9;

    const QStringList log = frm->mlog->toPlainText().split('\n');
    const bool finished = log.last().endsWith(QStringLiteral(" : Finalizou"));
    if (!finished)
        f.note += QStringLiteral(" log ends with \"%1\";").arg(log.last());
    const std::uint64_t posts = answered() - requestsBefore;
    if (posts != expectedPosts)
        f.note += QStringLiteral(" %1 posts, %2 expected;").arg(posts).arg(expectedPosts);
    f.endRssKb = statusKb("VmRSS");

    // The next cycle finds every result sent: what an unattended tool costs
    // between runs of the timing system.
    // The whole process's CPU: the log lines are written by a thread of their own.
    const double idleStart = processCpuSeconds();
    untilWorkEnds([&frm] { frm->btnEnviar->click(); });
    frm->saida().flush();
    f.idleCpuMs = (processCpuSeconds() - idleStart) * 1000;

    // A three-day event writes some 87,000 log lines; the window keeps the
    // latest ones only, so its memory stays where the first day left it.
    constexpr int kLinesPerDay = 29000;
    for (int i = 0; i < kLinesPerDay; ++i)
        frm->registraLog(QStringLiteral("Linha de log %1 de um dia de evento").arg(i));
    frm->saida().flush();
    const qint64 afterOneDayKb = statusKb("VmRSS");
    for (int i = 0; i < 2 * kLinesPerDay; ++i)
        frm->registraLog(QStringLiteral("Linha de log %1 de mais dois dias").arg(i));
    frm->saida().flush();
    f.logGrowthKb = statusKb("VmRSS") - afterOneDayKb;

    frm.reset();
    dm.reset();
    vak::setErrorHandler(nullptr);

    const auto [total, marked] = resultMarks(db);
    f.marked = marked;
    f.ok = finished && total == records && marked == records && posts == expectedPosts;
    return f;
}

// ---- The engine without the window ----

// The same cycle run by the transfer engine with no window: its log, status and
// diagnostic lines still go to stderr and the daily file as the window writes
// them, but no widget is touched. What the window's own work costs shows as
// the distance between this row and the window's.
Figures engineCycle(TestDatabase &db, int records, QuickSite *timeline, int windowLogFd) {
    Figures f;
    f.what = QStringLiteral("engine alone");
    f.records = records;
    const vak::StderrTo windowLog(windowLogFd);

    TDM dm;
    vak::SettingsOwner settings;
    vak::Transferencia engine(dm, settings);
    vak::OperatorLog log(vak::Regional::fromEnvironment());
    bool finished = false;
    QObject::connect(&engine, &vak::Transferencia::logAdicionado, [&](const QString &text) {
        finished = text == QStringLiteral("Finalizou");
        log.log(text);
    });
    QObject::connect(&engine, &vak::Transferencia::statusAlterado,
                     [&](const QString &text) { log.status(text); });
    QObject::connect(&engine, &vak::Transferencia::diagnosticoAdicionado,
                     [&](const QString &text) { log.diagnostic(text); });
    QString error;
    QObject::connect(&engine, &vak::Transferencia::result, [&error](const vak::JobResult &r) {
        if (r.failed())
            error = r.text;
    });
    QEventLoop workEnded;
    QObject::connect(&engine, &vak::Transferencia::trabalhoTerminado, &workEnded,
                     &QEventLoop::quit);

    if (timeline)
        timeline->startTimeline(cyclePosts(records));
    QElapsedTimer clock;
    clock.start();
    const CpuMeter cpu(db);
    engine.pedeCiclo(); // on this thread, once its events are handled
    workEnded.exec();
    log.echo().flush(); // its last lines are written too
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    cpu.stop(f);
    if (timeline)
        timeRecords(f, timeline->takeTimeline(), 2);
    f.lookups = engine.consultasDeNome();

    if (!error.isEmpty())
        f.note += QStringLiteral(" error: ") + error + ';';
    const auto [total, marked] = resultMarks(db);
    f.marked = marked;
    f.ok = finished && error.isEmpty() && total == records && marked == records;
    return f;
}

// ---- The minimal loop: the site check once, then a post on a fresh connection and one UPDATE
// per record ----

// One HTTP/1.0 POST on a new connection; true when the body's first line is "ok".
bool plainPost(quint16 port, const QByteArray &path, const QByteArray &body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray request = "POST " + path + " HTTP/1.0\r\nConnection: keep-alive\r\n" +
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                         QByteArray::number(body.size()) +
                         "\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                         "\r\nAccept: text/html, */*\r\n\r\n" + body;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    for (qsizetype sent = 0; ok && sent < request.size();) {
        const ssize_t n =
            ::send(fd, request.constData() + sent, request.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        sent += n;
    }
    QByteArray reply;
    char chunk[4096];
    while (ok) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        reply.append(chunk, n);
        // Read by Content-Length, not until the close: a real site keeps the connection.
        const qsizetype headEnd = reply.indexOf("\r\n\r\n");
        const qsizetype lengthAt = reply.indexOf("Content-Length:");
        if (headEnd >= 0 && lengthAt >= 0 && lengthAt < headEnd) {
            const qsizetype lineEnd = reply.indexOf('\r', lengthAt);
            const qsizetype length =
                reply.mid(lengthAt + 15, lineEnd - lengthAt - 15).trimmed().toLongLong();
            if (reply.size() >= headEnd + 4 + length)
                break;
        }
    }
    ::close(fd);
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    return ok && reply.startsWith("HTTP/1.1 200") && headEnd >= 0 &&
           reply.mid(headEnd + 4).split('\n').value(0).trimmed() == "ok";
}

// A result's form as the window builds it, in size and shape.
QByteArray resultBody(int code) {
    return "cadastra=sim&MM_insert=form1&CONTROLEWEB=ctl%3DSecreto%2642&CODIGO=" +
           QByteArray::number(code) +
           "&COD_EVENTO=7&COD_VEICULO=" + QByteArray::number(100 + code % kVehicles) +
           "&COD_CATEGORIA=10&LADO_PISTA=ESQUERDA&VEL_FINAL=188&STATUS=OK&BATERIA=3"
           "&DATA=12%2F12%2F2026&HORA=14%3A05%3A09&REACAO=0%2C045&TPISTA=6%2C52&TFINAL=9%2C87"
           "&TPES=3%2C13&T50=4%2C24&TBONUS=0&TPENALIZACAO=0&TVEL_FINAL=0&T100=6%2C01&RACE=1"
           "&COD_CAMPEONATO=3";
}

Figures minimalLoop(TestDatabase &db, int records, quint16 sitePort, QuickSite *timeline) {
    Figures f;
    f.what = QStringLiteral("minimal loop");
    f.records = records;
    db.exec(QStringLiteral("UPDATE RESULTADOS SET WEB = 'N'"));

    const vak::DbSettings settings = db.settings();
    MYSQL *mysql = mysql_init(nullptr);
    const QByteArray host = settings.host.toUtf8(), user = settings.user.toUtf8(),
                     password = settings.password.toUtf8(), database = settings.database.toUtf8();
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.constData(), unsigned(settings.port), nullptr, 0)) {
        f.note = QStringLiteral(" connect: ") + QString::fromUtf8(mysql_error(mysql));
        mysql_close(mysql);
        return f;
    }
    MYSQL_STMT *stmt = mysql_stmt_init(mysql);
    const char update[] = "UPDATE RESULTADOS SET WEB='S' WHERE CODIGO=?";
    int code = 0;
    MYSQL_BIND bind{};
    bind.buffer_type = MYSQL_TYPE_LONG;
    bind.buffer = &code;
    const bool prepared = mysql_stmt_prepare(stmt, update, sizeof update - 1) == 0 &&
                          mysql_stmt_bind_param(stmt, &bind) == 0;

    int failures = prepared ? 0 : records;
    const QByteArray checkBody = "campo1=1&campo2=2114&MM_insert=form1";
    f.rssBeforeKb = statusKb("VmRSS");
    const bool peakReset = resetPeak();
    if (timeline)
        timeline->startTimeline(1 + std::size_t(records));
    QElapsedTimer clock;
    clock.start();
    const CpuMeter cpu(db);
    // The site check once per cycle, as the tool makes it.
    const bool checked = prepared && plainPost(sitePort, "/server/online.html", checkBody);
    if (!checked)
        failures = records;
    for (code = 1; checked && code <= records; ++code) {
        if (!plainPost(sitePort, "/server/cad_resultado.php", resultBody(code)) ||
            mysql_stmt_execute(stmt) != 0 || mysql_stmt_affected_rows(stmt) != 1)
            ++failures;
    }
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    cpu.stop(f);
    if (timeline)
        timeRecords(f, timeline->takeTimeline(), 1);
    f.peakKb = peakReset ? statusKb("VmHWM") : -1;
    if (failures)
        f.note += QStringLiteral(" %1 record(s) failed;").arg(failures);
    mysql_stmt_close(stmt);
    mysql_close(mysql);

    const auto [total, marked] = resultMarks(db);
    f.marked = marked;
    f.ok = failures == 0 && total == records && marked == records;
    return f;
}

// ---- The program itself ----

// The program as an operator runs it, started against the same database and
// site with `records` results pending: its peak resident size once its first
// cycle has finished, in KiB (-1 when it did not finish within `timeoutMs`).
// The bench's own process holds the test bed too; this is the tool alone.
qint64 programPeakKb(TestDatabase &db, int records, const QString &config, const QString &stateDir,
                     int timeoutMs) {
    seed(db, records);
    vak::ProgramRun program(QStringLiteral(VAK_PROGRAM), config, stateDir);
    if (!program.started() || !program.waitForFinishedCycle(timeoutMs))
        return -1;
    return statusKb("VmHWM", QString::number(program.processId()));
}

// ---- Latency: how soon a result written by the timing system reaches the site ----

constexpr int kEarlierResults = 100000;  // of events 1 to 6, all sent
constexpr int kOpenEventResults = 10000; // of the open event, all sent

// The open event with everything sent, among the results of earlier events; the tool's user
// may only read and mark, as at a track.
void seedSent(TestDatabase &db) {
    seed(db, 0);
    db.exec(QStringLiteral(
                "INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, "
                "LADO_PISTA, STATUS, BATERIA, `DATA`, HORA, REACAO, TFINAL, VEL_FINAL, WEB, "
                "SHARKTANK, LISTA, RACE) SELECT seq, IF(seq <= %1, 1 + MOD(seq, 6), %2), "
                "100 + MOD(seq, %3), 10 + MOD(seq, %4), 'ESQUERDA', 'OK', '1', '2026-12-12', "
                "'14:00:00', 0.045, 9.5, 180, 'S', 'N', 'N', 1 FROM seq_1_to_%5")
                .arg(kEarlierResults)
                .arg(kEvent)
                .arg(kVehicles)
                .arg(kCategories)
                .arg(kEarlierResults + kOpenEventResults));
    for (const char *host : {"localhost", "127.0.0.1", "%"})
        db.exec(QStringLiteral("REVOKE ALL PRIVILEGES ON vak.* FROM 'vak'@'%1';"
                               "GRANT SELECT, UPDATE ON vak.* TO 'vak'@'%1'")
                    .arg(QLatin1String(host)));
}

// The site's receipt of each request: when, what, and the record's code.
struct Receipt {
    std::chrono::steady_clock::time_point at;
    QByteArray path;
    int code = 0;
    bool change = false; // "alterar=sim"
};

class ReceiptLog {
public:
    void note(const vak::RecordingSite::Request &request) {
        const std::lock_guard lock(m_mutex);
        m_receipts.push_back({std::chrono::steady_clock::now(), request.path,
                              formField(request.body, "CODIGO").toInt(),
                              request.body.contains("alterar=sim")});
    }
    std::vector<Receipt> all() const {
        const std::lock_guard lock(m_mutex);
        return m_receipts;
    }
    std::size_t size() const {
        const std::lock_guard lock(m_mutex);
        return m_receipts.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Receipt> m_receipts;
};

// One write of the timing system: when it was committed, which result, and whether it was the
// correction of a result sent before.
struct Write {
    std::chrono::steady_clock::time_point committed;
    int code;
    bool correction;
};

// Lets `ms` pass while the program's output is read (its pipe must not fill).
void idle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

struct IdleMinute {
    double toolCpuS = -1;
    double serverCpuS = -1;
    std::size_t requests = 0;
};

IdleMinute idleMinute(const TestDatabase &db, const vak::ProgramRun &program,
                      const ReceiptLog &receipts) {
    IdleMinute m;
    const double tool = cpuSecondsOf(program.processId());
    const double server = serverCpuSeconds(db);
    const std::size_t requests = receipts.size();
    idle(60000);
    m.toolCpuS = cpuSecondsOf(program.processId()) - tool;
    m.serverCpuS = serverCpuSeconds(db) - server;
    m.requests = receipts.size() - requests;
    return m;
}

void printIdle(const char *what, const IdleMinute &m) {
    std::printf("idle minute, %s: tool %.3f s CPU (%.2f %% of a core), server %.3f s (%.2f %%), "
                "%zu site request(s)\n",
                what, m.toolCpuS, m.toolCpuS / 0.6, m.serverCpuS, m.serverCpuS / 0.6, m.requests);
}

// Server CPU per statement, over `times` runs of `sql` on the tool's login.
double serverMsPerStatement(TestDatabase &db, const char *sql, int times) {
    const vak::DbSettings settings = db.settings();
    vak::DbConnection connection;
    connection.setSettings(settings);
    connection.open();
    const double before = serverCpuSeconds(db);
    for (int i = 0; i < times; ++i) {
        if (mysql_query(connection.handle(), sql))
            throw vak::sqlError(mysql_error(connection.handle()));
        mysql_free_result(mysql_store_result(connection.handle()));
    }
    return (serverCpuSeconds(db) - before) * 1000 / times;
}

// From here on this process and the tool's processes it starts trust the https sites'
// authority as the system's own. Qt's OpenSSL backend reads the system's certificate directory
// (/etc/ssl/certs/ first) and no environment variable (not SSL_CERT_FILE, nor SSL_CERT_DIR), so
// they see, in a mount namespace of their own, a directory made in `directory` there that holds
// the authority alone. The machine's trust store stays as it is.
void trustTheSitesPrivately(const QString &directory) {
    if (!QDir().mkpath(directory))
        throw vak::Error(QStringLiteral("cannot make ") + directory);
    vak::RecordingSite::writeAuthorityInto(directory);
    const QByteArray source = QFile::encodeName(directory);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.constData(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
        throw vak::Error(QStringLiteral("cannot show the tool a certificate directory of its "
                                        "own: ") +
                         QString::fromLocal8Bit(std::strerror(errno)));
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(std::ceil(p / 100 * double(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// How the latency benchmark runs: the round trip of the link (0: none), the site's scheme, the
// watch's interval (0: the setting's default), a drop of the link (0: none), and whether the
// link is the packet-level one (TCP end to end) rather than the delay line (a relay that
// answers TCP itself).
struct LatencyRun {
    int linkRttMs = 0;
    bool https = false;
    int watchMs = 0;
    int dropSeconds = 0;
    bool packets = false;
};

// When the link drops in a run with a drop, from the first write.
constexpr int kDropAtSeconds = 15;
// How long results go on being written after the link is back.
constexpr int kAfterDropSeconds = 25;

int runLatency(char *program, unsigned seedValue, int writeSeconds, const LatencyRun &how) {
    const int linkRttMs = how.linkRttMs;
    const bool https = how.https;
    const int watchMs = how.watchMs > 0 ? how.watchMs : vak::ToolSettings{}.watchIntervalMs;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argcQt = 1;
    char *argvQt[] = {program, nullptr};
    QCoreApplication app(argcQt, argvQt);
    QTemporaryDir dir;
    if (!dir.isValid())
        throw vak::Error(QStringLiteral("no temporary directory"));
    TestDatabase &db = TestDatabase::instance();
    seedSent(db);

    std::printf("vak_bench --latency: %d results of earlier events and %d of the open one, all "
                "sent; the tool's user may SELECT and UPDATE only; the site over %s; seed %u\n",
                kEarlierResults, kOpenEventResults, https ? "https" : "http", seedValue);
    std::printf("server CPU per statement: the watch's scoped statement %.3f ms, its log "
                "position read %.3f ms\n",
                serverMsPerStatement(db, TDM::sqlPendentesDoEvento(), 200),
                serverMsPerStatement(db, "SHOW GLOBAL STATUS LIKE 'Innodb_lsn_current'", 200));
    std::fflush(stdout);

    ReceiptLog receipts;
    const auto scheme =
        https ? vak::RecordingSite::Scheme::Https : vak::RecordingSite::Scheme::Http;
    // Over the packet link the site lives in the link's far namespace.
    std::optional<PacketLink> packetLink;
    std::unique_ptr<vak::RecordingSite> siteOwned;
    if (how.packets && linkRttMs > 0) {
        packetLink.emplace(std::chrono::milliseconds(linkRttMs));
        packetLink->onFarSide([&] {
            siteOwned = std::make_unique<vak::RecordingSite>(0, scheme, PacketLink::farAddress);
        });
    } else {
        siteOwned = std::make_unique<vak::RecordingSite>(scheme);
    }
    vak::RecordingSite &site = *siteOwned;
    if (https)
        trustTheSitesPrivately(dir.filePath(QStringLiteral("certs")));
    site.setHandler([&receipts, linkRttMs](const vak::RecordingSite::Request &request) {
        receipts.note(request);
        const QByteArray word = request.path == "/server/online.html" ? "online" : "ok";
        // Over a link, the site answers as nginx in front of PHP does.
        return linkRttMs > 0 ? vak::RecordingSite::chunked(200, {word})
                             : vak::RecordingSite::reply(200, word);
    });
    std::unique_ptr<DelayLine> link;
    QString siteUrl = site.baseUrl();
    std::function<void()> startDrop;
    std::function<void()> endDrop;
    if (packetLink) {
        site.keepConnectionsOpen(75000); // nginx's keep-alive limit
        startDrop = [&] { packetLink->startDrop(); };
        endDrop = [&] { packetLink->endDrop(); };
        std::printf("over a packet-level link of %d ms round trip (TCP end to end) to a site that "
                    "keeps its connections open and answers chunked\n",
                    linkRttMs);
    } else if (linkRttMs > 0) {
        site.keepConnectionsOpen(75000); // nginx's keep-alive limit
        link = std::make_unique<DelayLine>(site.port(), std::chrono::milliseconds(linkRttMs));
        siteUrl =
            QStringLiteral("%1://127.0.0.1:%2").arg(https ? "https" : "http").arg(link->port());
        startDrop = [&] { link->startDrop(); };
        endDrop = [&] { link->endDrop(); };
        std::printf("through a delay line of %d ms round trip (a relay: it answers TCP itself) to "
                    "a site that keeps its connections open and answers chunked\n",
                    linkRttMs);
    }
    const bool dropping = how.dropSeconds > 0;
    const auto run = [&](const QString &name, const QString &extra) {
        const QString config = dir.filePath(name + QStringLiteral(".ini"));
        // With a drop, the default read limit: the one a dead connection used to cost.
        vak::writeSettingsFile(config, db.settings(), siteUrl,
                               dropping ? vak::ToolSettings{}.readTimeoutSeconds : 5, extra);
        auto tool = std::make_unique<vak::ProgramRun>(QStringLiteral(VAK_PROGRAM), config,
                                                      dir.filePath(name));
        if (!tool->started() || !tool->waitForFinishedCycle(30000))
            throw vak::Error(QStringLiteral("the tool's first cycle did not finish:\n") +
                             QString::fromUtf8(tool->log().right(2000)));
        return tool;
    };

    if (dropping)
        writeSeconds = kDropAtSeconds + how.dropSeconds + kAfterDropSeconds;
    else {
        const auto tool =
            run(QStringLiteral("sem-vigia"), QStringLiteral("[cycle]\nwatch_interval=0\n"));
        printIdle("watch off", idleMinute(db, *tool, receipts));
    }
    const auto tool =
        run(QStringLiteral("vigia"), QStringLiteral("[cycle]\nwatch_interval=%1\n").arg(watchMs));
    if (!dropping)
        printIdle(qPrintable(QStringLiteral("watch every %1 ms").arg(watchMs)),
                  idleMinute(db, *tool, receipts));
    std::fflush(stdout);

    // The timing system: results at random moments, mean 3 s apart, some as two lanes finishing
    // within 200 ms, and one correction to "A" of a result sent before.
    std::mt19937 random(seedValue);
    std::exponential_distribution<double> gapS(1.0 / 3.0);
    std::uniform_int_distribution<int> laneGapMs(20, 200);
    std::bernoulli_distribution pair(0.3);
    std::vector<Write> writes;
    const std::size_t requestsBefore = receipts.size();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(writeSeconds);
    const auto dropStart = start + std::chrono::seconds(kDropAtSeconds);
    const auto dropEnd = dropStart + std::chrono::seconds(how.dropSeconds);
    bool dropStarted = false;
    bool dropEnded = false;
    // The link drops and comes back between writes, at its moments.
    const auto followDrop = [&] {
        if (!dropping)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!dropStarted && now >= dropStart) {
            dropStarted = true;
            startDrop();
        }
        if (!dropEnded && now >= dropEnd) {
            dropEnded = true;
            endDrop();
        }
    };
    int code = kEarlierResults + kOpenEventResults;
    bool corrected = false;
    const auto write = [&](const QString &sql, int written, bool correction) {
        db.exec(sql);
        writes.push_back({std::chrono::steady_clock::now(), written, correction});
    };
    const auto insert = [&] {
        ++code;
        write(QStringLiteral("INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, "
                             "COD_CATEGORIA, LADO_PISTA, STATUS, BATERIA, `DATA`, HORA, REACAO, "
                             "TFINAL, VEL_FINAL, WEB, SHARKTANK, LISTA, RACE) VALUES (%1, %2, "
                             "%3, 10, 'DIREITA', 'OK', '2', '2026-12-12', CURTIME(), 0.05, 9.8, "
                             "175, 'N', 'N', 'N', 2)")
                  .arg(code)
                  .arg(kEvent)
                  .arg(100 + code % kVehicles),
              code, false);
    };
    for (auto next = start + std::chrono::milliseconds(int(gapS(random) * 1000)); next < end;
         next += std::chrono::milliseconds(int(gapS(random) * 1000))) {
        while (std::chrono::steady_clock::now() < next) {
            followDrop();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        followDrop();
        if (!corrected && next > start + (end - start) / 2 && !writes.empty()) {
            corrected = true;
            const int sent = writes.front().code;
            write(QStringLiteral("UPDATE RESULTADOS SET WEB='A', TFINAL=9.79 WHERE CODIGO=%1")
                      .arg(sent),
                  sent, true);
            continue;
        }
        insert();
        if (pair(random)) {
            idle(laneGapMs(random));
            insert();
        }
    }
    // Until every write is marked "S", within a period of the timer.
    const QString pendingSql =
        QStringLiteral("SELECT COUNT(*) FROM RESULTADOS WHERE COD_EVENTO = %1 AND WEB <> 'S'")
            .arg(kEvent);
    QDeadlineTimer settle(dropping ? 95000 : 35000); // with a drop, past a read limit too
    while (db.query(pendingSql).value(0).value(0).toInt() > 0 && !settle.hasExpired())
        idle(200);
    idle(1500); // the last upload's cycle ends
    const int pending = db.query(pendingSql).value(0).value(0).toInt();
    const std::vector<Receipt> received = receipts.all();

    std::vector<double> latencies;
    // With a drop: for the writes during and after it, from the link's return or the write,
    // whichever is later.
    std::vector<double> afterReturn;
    int unseen = 0;
    for (const Write &w : writes) {
        const auto upload = std::find_if(received.begin(), received.end(), [&w](const Receipt &r) {
            return r.at >= w.committed && r.path == "/server/cad_resultado.php" &&
                   r.code == w.code && r.change == w.correction;
        });
        if (upload == received.end()) {
            ++unseen;
            continue;
        }
        latencies.push_back(std::chrono::duration<double>(upload->at - w.committed).count());
        if (dropping && w.committed >= dropStart)
            afterReturn.push_back(
                std::chrono::duration<double>(upload->at - std::max(w.committed, dropEnd)).count());
    }
    const std::size_t requests = received.size() - requestsBefore;
    tool->waitForFinishedCycle(0); // reads what it wrote since
    const QByteArray log = tool->log();
    std::printf("%zu writes in %d s (%d correction): from commit to the site's receipt of the "
                "upload p50 %.2f s, p95 %.2f s, max %.2f s%s\n",
                writes.size(), writeSeconds, corrected ? 1 : 0, percentile(latencies, 50),
                percentile(latencies, 95), percentile(latencies, 100),
                unseen ? qPrintable(QStringLiteral("; %1 never uploaded").arg(unseen)) : "");
    std::printf("site requests while writing: %zu, %.2f per write; cycles started by the watch "
                "%lld, by the timer %lld\n",
                requests, writes.empty() ? 0.0 : double(requests) / double(writes.size()),
                static_cast<long long>(log.count(" : Novo registro pendente")),
                static_cast<long long>(log.count(" : Entrou no Timer")));
    if (dropping)
        std::printf("the link dropped for %d s, %d s into the writes: the %zu results written "
                    "during and after the drop reached the site, from the link's return or "
                    "their write, p50 %.2f s, max %.2f s (goal: max 3 s on the packet link, "
                    "20 s behind the relay)\n",
                    how.dropSeconds, kDropAtSeconds, afterReturn.size(),
                    percentile(afterReturn, 50), percentile(afterReturn, 100));
    if (link)
        std::printf("connections to the site: %d\n", link->connections());
    if (packetLink)
        std::printf("connections to the site: %d\n", site.connectionsAccepted());
    std::printf("results of the open event not marked \"S\" at the end: %d\n", pending);
    std::fflush(stdout);
    return pending == 0 && unseen == 0 ? 0 : 1;
}

// ---- A backlog over a slow link ----

// What a run of the benchmark in this process stands on: the tool's settings and regional
// formats of its own, Qt's private runtime directory, the application object and a scratch
// directory, in that order.
class BenchProcess {
public:
    explicit BenchProcess(char *program) : m_argv{program, nullptr} {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        environment.unset(vak::localeVariables);
        environment.set("LC_ALL", "pt_BR.UTF-8");
        // Qt wants a private runtime directory and warns when it has to make one up.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && m_runtime.isValid())
            qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        m_application.emplace(m_argc, m_argv);
        if (!dir.isValid())
            throw vak::Error(QStringLiteral("no temporary directory"));
    }

    vak::EnvironmentGuard environment{vak::settingVariables};
    QTemporaryDir dir;

private:
    QTemporaryDir m_runtime;
    int m_argc = 1;
    char *m_argv[2];
    std::optional<vak::Application> m_application;
};

// A backlog of `records` pending results sent by the transfer engine through a
// delay line of `rttMs` round trip, to a site that keeps its connections open
// and answers chunked, as nginx in front of PHP does; over http, then https, each with one
// post after another and with the tool's default number at once.
// Prints the round trips each record cost and the site's requests and
// connections; 0 when every result ends marked "S" each time.
int runLink(char *program, int rttMs, int records) {
    BenchProcess process(program);
    vak::EnvironmentGuard &environment = process.environment;
    const QTemporaryDir &dir = process.dir;
    TestDatabase &db = TestDatabase::instance();
    environment.set("XDG_STATE_HOME", dir.path().toUtf8());
    const QByteArray engineLog = dir.filePath(QStringLiteral("engine.log")).toLocal8Bit();
    const int engineLogFd =
        ::open(engineLog.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (engineLogFd < 0)
        throw vak::Error(QStringLiteral("cannot write ") + QString::fromLocal8Bit(engineLog));

    std::printf("vak_bench --link %d: %d pending results sent by the transfer engine through a "
                "delay line of %d ms round trip (each chunk held half of it each way, a "
                "connection's first bytes one more), to a site that keeps its connections open "
                "and answers chunked\n",
                rttMs, records, rttMs);
    bool ok = true;
    for (const auto scheme :
         {vak::RecordingSite::Scheme::Http, vak::RecordingSite::Scheme::Https}) {
        // One post after another, then as many at once as the tool takes by default.
        for (const int connections : {1, vak::ToolSettings{}.conexoesSite}) {
            environment.set("VAK_SITE_CONEXOES_SITE", QByteArray::number(connections));
            const bool https = scheme == vak::RecordingSite::Scheme::Https;
            vak::RecordingSite site(scheme);
            site.keepConnectionsOpen(75000); // nginx's keep-alive limit
            site.setHandler([](const vak::RecordingSite::Request &) {
                return vak::RecordingSite::chunked(200, {"ok"});
            });
            const DelayLine link(site.port(), std::chrono::milliseconds(rttMs));
            const QString config = dir.filePath(QStringLiteral("link.ini"));
            vak::writeSettingsFile(
                config, db.settings(),
                QStringLiteral("%1://127.0.0.1:%2").arg(https ? "https" : "http").arg(link.port()),
                5);
            environment.set("VAK_CONFIG", config.toUtf8());
            seed(db, records);
            const Figures f = engineCycle(db, records, nullptr, engineLogFd);
            const auto requests = site.requests().size();
            std::printf(
                "%-5s %d at once %6d records in %7.2f s: %5.2f round trips per record; %lld "
                "site requests (%.2f per record) on %d connection(s); all marked \"S\": "
                "%s%s\n",
                https ? "https" : "http", connections, records, f.seconds,
                f.seconds * 1000 / rttMs / records, static_cast<long long>(requests),
                double(requests) / records, link.connections(), f.ok ? "yes" : "NO",
                qPrintable(f.note));
            std::fflush(stdout);
            ok = ok && f.ok;
        }
    }
    ::close(engineLogFd);
    return ok ? 0 : 1;
}

// A backlog of `records` pending results sent by the transfer engine to a real PHP site (nginx in
// front of PHP-FPM, or Apache with mod_php) `rttMs` away: on the packet-level link, the servers
// in its far namespace, or, with `relay`, through the delay line to servers on this side. Over
// http, then https; `connections` posts in flight at most (0: the setting's default). Prints the
// round trips each record cost, what the site saw and kept, and its duplicates; 0 when every
// result ends marked "S" and kept once by the site each time.
int runPhpLink(char *program, PhpSite::Server server, int rttMs, int records, bool relay,
               int connections) {
    BenchProcess process(program);
    vak::EnvironmentGuard &environment = process.environment;
    const QTemporaryDir &dir = process.dir;
    TestDatabase &db = TestDatabase::instance();
    environment.set("XDG_STATE_HOME", dir.path().toUtf8());
    if (connections > 0)
        environment.set(vak::settingKeys::conexoesSite.variable, QByteArray::number(connections));
    const QByteArray engineLog = dir.filePath(QStringLiteral("engine.log")).toLocal8Bit();
    const int engineLogFd =
        ::open(engineLog.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (engineLogFd < 0)
        throw vak::Error(QStringLiteral("cannot write ") + QString::fromLocal8Bit(engineLog));

    // The servers live in the link's far namespace, or beside the bench behind the relay.
    std::optional<PacketLink> link;
    std::unique_ptr<PhpSite> site;
    if (relay) {
        site = std::make_unique<PhpSite>(server, QStringLiteral("127.0.0.1"));
    } else {
        link.emplace(std::chrono::milliseconds(rttMs));
        link->onFarSide([&] {
            site = std::make_unique<PhpSite>(server, QString::fromLatin1(PacketLink::farAddress));
        });
    }
    std::printf("vak_bench --php-site: %d pending results sent by the transfer engine to %s, "
                "%s of %d ms round trip, at most %d post(s) in flight\n",
                records, PhpSite::name(server),
                relay ? "through the delay line (a relay that answers TCP itself)"
                      : "over the packet-level link (TCP end to end)",
                rttMs, connections > 0 ? connections : vak::ToolSettings{}.conexoesSite);
    bool ok = true;
    for (const bool https : {false, true}) {
        std::optional<DelayLine> delay;
        QString url = site->baseUrl(https);
        if (relay) {
            delay.emplace(https ? PhpSite::httpsPort : PhpSite::httpPort,
                          std::chrono::milliseconds(rttMs));
            url = QStringLiteral("%1://127.0.0.1:%2")
                      .arg(https ? "https" : "http")
                      .arg(delay->port());
        }
        const QString config = dir.filePath(QStringLiteral("php-site.ini"));
        vak::writeSettingsFile(config, db.settings(), url, 5);
        environment.set("VAK_CONFIG", config.toUtf8());
        seed(db, records);
        const Figures f = engineCycle(db, records, nullptr, engineLogFd);
        const PhpSite::Counts seen = site->counts(https);
        const bool keptOnce = seen.results == records && seen.duplicates == 0;
        std::printf("%-5s %6d records in %7.2f s: %5.2f round trips per record; %d site requests "
                    "(%.2f per record, %d not 200, %.1f ms each in the server) on %d "
                    "connection(s); the site keeps %d results, %d duplicate(s), %d answered "
                    "\"existe\"; all marked \"S\": %s%s\n",
                    https ? "https" : "http", records, f.seconds,
                    f.seconds * 1000 / rttMs / records, seen.requests,
                    double(seen.requests) / records, seen.notOk, seen.serverMs, seen.connections,
                    seen.results, seen.duplicates, seen.repeats, f.ok ? "yes" : "NO",
                    qPrintable(f.note));
        std::fflush(stdout);
        ok = ok && f.ok && keptOnce && seen.notOk == 0;

        // Then every path and both words: the championship, the categories and some vehicles
        // new to the site, some vehicles and results changed ("A"), some results it holds sent
        // again, and the event, which it holds too: those and the event are answered "existe".
        const int some = std::min(records / 2, 10);
        db.exec(QStringLiteral("UPDATE campeonato SET WEB = 'N'; UPDATE categoria SET WEB = 'N';"
                               "UPDATE veiculo SET WEB = IF(CODIGO < %1, 'A', 'N') WHERE CODIGO "
                               "< %2; UPDATE RESULTADOS SET WEB = IF(CODIGO <= %3, 'A', 'N') "
                               "WHERE CODIGO <= %4")
                    .arg(100 + some)
                    .arg(100 + 2 * some)
                    .arg(some)
                    .arg(2 * some));
        const Figures again = engineCycle(db, records, nullptr, engineLogFd);
        const PhpSite::Counts after = site->counts(https);
        const int pending =
            db.query(QStringLiteral("SELECT (SELECT COUNT(*) FROM campeonato WHERE WEB <> 'S') + "
                                    "(SELECT COUNT(*) FROM categoria WHERE WEB <> 'S') + (SELECT "
                                    "COUNT(*) FROM veiculo WHERE WEB <> 'S') + (SELECT COUNT(*) "
                                    "FROM RESULTADOS WHERE WEB <> 'S')"))
                .value(0)
                .value(0)
                .toInt();
        const int added = after.records - seen.records;
        const int repeats = after.repeats - seen.repeats;
        const bool answered = again.ok && pending == 0 && added == 1 + kCategories + 2 * some &&
                              repeats == some + 1 && after.duplicates == 0 && after.notOk == 0;
        std::printf("%-5s every table again: %d records new to the site (%d expected), %d "
                    "answered \"existe\" (%d expected), %d duplicate(s), %d not 200; nothing "
                    "left pending: %s%s\n",
                    https ? "https" : "http", added, 1 + kCategories + 2 * some, repeats, some + 1,
                    after.duplicates, after.notOk, pending == 0 ? "yes" : "NO",
                    qPrintable(again.note));
        std::fflush(stdout);
        ok = ok && answered;
    }
    ::close(engineLogFd);
    return ok ? 0 : 1;
}

// ---- Output ----

QString kb(qint64 value) {
    return value < 0 ? QStringLiteral("-")
                     : QStringLiteral("%1 MiB").arg(value / 1024.0, 0, 'f', 1);
}

void printRow(const Figures &f) {
    const QString gap =
        f.longestGapMs < 0 ? QStringLiteral("-") : QString::number(f.longestGapMs, 'f', 1);
    const QString p99 = f.p99GapMs < 0 ? QStringLiteral("-") : QString::number(f.p99GapMs, 'f', 1);
    const QString growth = f.peakKb < 0 || f.rssBeforeKb < 0
                               ? QStringLiteral("-")
                               : QStringLiteral("%1%2")
                                     .arg(f.peakKb >= f.rssBeforeKb ? "+" : "")
                                     .arg(kb(f.peakKb - f.rssBeforeKb));
    const QString at =
        f.gapEndsAtS < 0 ? QStringLiteral("-") : QString::number(f.gapEndsAtS, 'f', 2);
    std::printf("%6d  %-13s %8.2f %7.2f %8.2f %10.0f  %10s %11s %10s %9s %8s  %d/%d %s%s\n",
                f.records, qPrintable(f.what), f.seconds, f.cpuSeconds, f.dbCpuSeconds,
                f.seconds > 0 ? f.records / f.seconds : 0.0, qPrintable(kb(f.peakKb)),
                qPrintable(growth), qPrintable(gap), qPrintable(at), qPrintable(p99), f.marked,
                f.records, f.ok ? "yes" : "NO", qPrintable(f.note));
}

void printHeader() {
    std::printf("%6s  %-13s %8s %7s %8s %10s  %10s %11s %10s %9s %8s  %s\n", "N", "run", "seconds",
                "cpu s", "db cpu s", "records/s", "VmHWM", "growth", "gap max ms", "ended at s",
                "p99 ms", "marked S, all?");
}

int usage() {
    std::fprintf(
        stderr,
        "usage: vak_bench [--rounds K] [--recording-site] [--site-by-name] "
        "[--engine-alone] [N ...] | --latency [--https] [--watch MS] [--link MS] | --link MS [N] "
        "| --link MS --drop SECONDS [--https] [--packets] | --php-site nginx|apache --link MS [N] "
        "[--delay-line]\n"
        "  N                 pending results to send (default: 200 2000); each N runs\n"
        "                    in a fresh process of its own\n"
        "  --rounds K        run the window and the minimal loop K times each, in turn\n"
        "                    (default 3); the ratio is the median round's\n"
        "  --site-by-name    give the site as http://localhost:PORT, so its name is\n"
        "                    looked up (counted with --engine-alone)\n"
        "  --recording-site  use the tests' RecordingSite (a thread per connection,\n"
        "                    keeps every request) instead of the one-thread site\n"
        "  --engine-alone    also run the cycle by the transfer engine with no window\n"
        "                    (its lines still written to stderr and the log file)\n"
        "  --latency         instead: the tool runs as an operator runs it while results\n"
        "                    are written for two minutes; prints how soon each reached\n"
        "                    the site, and the tool's and the server's idle CPU\n"
        "  --https           with --latency: the site over https, its authority\n"
        "                    the only one the tool's process finds in /etc/ssl/certs\n"
        "                    (a mount namespace of the bench's own)\n"
        "  --watch MS        with --latency: the watch's interval (default: the\n"
        "                    setting's default)\n"
        "  --link MS         through a delay line of MS round trip to a site that keeps\n"
        "                    its connections open: with --latency, the latency; alone,\n"
        "                    the round trips per record of a backlog of N (default\n"
        "                    100) over http and https\n"
        "  --drop SECONDS    with --link MS: instead, the latency while the link drops\n"
        "                    for SECONDS, every connection open or opened meanwhile dead\n"
        "                    for good; results are written for %d s before it and %d s\n"
        "                    after it (--https for the site over https)\n"
        "  --packets         with --latency: the link is the packet-level one, TCP end\n"
        "                    to end (keep-alive meets the site's kernel), not the delay\n"
        "                    line, a relay that answers TCP itself\n"
        "  --php-site nginx|apache  with --link MS [N]: the backlog of N (default 100) to a\n"
        "                    real PHP site, Debian's nginx + PHP-FPM or Apache + mod_php, over\n"
        "                    http and https, on the packet-level link (or, with --delay-line,\n"
        "                    through the delay line); prints the site's duplicates too\n"
        "  --connections K   with --php-site: conexoes_site, the posts in flight at most\n"
        "                    (default: the setting's default)\n",
        kDropAtSeconds, kAfterDropSeconds);
    return 2;
}

// Runs the window cycle and the minimal loop over `records` results, one after
// the other, `rounds` times, and prints their rows and the median ratio; 0 when
// every result ends marked "S" each time.
int runOne(int records, int rounds, bool recording, bool byName, bool engineAlone, char *program) {
    BenchProcess process(program);
    vak::EnvironmentGuard &environment = process.environment;
    const QTemporaryDir &dir = process.dir;
    TestDatabase &db = TestDatabase::instance();

    std::unique_ptr<QuickSite> quick;
    std::unique_ptr<vak::RecordingSite> site;
    std::function<std::uint64_t()> answered;
    quint16 port = 0;
    QString url;
    if (recording) {
        site = std::make_unique<vak::RecordingSite>();
        site->setHandler([](const vak::RecordingSite::Request &) {
            return vak::RecordingSite::reply(200, "ok");
        });
        answered = [&] { return std::uint64_t(site->requests().size()); };
        port = site->port();
        url = site->baseUrl();
    } else {
        quick = std::make_unique<QuickSite>();
        answered = [&] { return quick->answered(); };
        port = quick->port();
        url = quick->baseUrl();
    }

    // By name, the site's address is looked up as a site on the Internet is.
    if (byName)
        url = QStringLiteral("http://localhost:%1").arg(port);
    const QString config = dir.filePath(QStringLiteral("transfere.ini"));
    vak::writeSettingsFile(config, db.settings(), url, 5);
    environment.set("VAK_CONFIG", config.toUtf8());
    // The window's daily log file goes here too, not among the user's own logs.
    environment.set("XDG_STATE_HOME", dir.path().toUtf8());
    // The window and the engine echo every line to standard error, sent here while they run: a
    // terminal's speed must not enter the figures.
    const QByteArray windowLog = dir.filePath(QStringLiteral("window.log")).toLocal8Bit();
    const int windowLogFd =
        ::open(windowLog.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (windowLogFd < 0)
        throw vak::Error(QStringLiteral("cannot write ") + QString::fromLocal8Bit(windowLog));

    // A server just started is slower for its first second of work (its tables and statements
    // still cold): whichever run came first paid for it. One unmeasured pass of the minimal loop
    // warms it for both.
    seed(db, records);
    minimalLoop(db, records, port, nullptr);

    // The machine's pace drifts over seconds; rounds side by side, and their
    // median, keep a slow moment from deciding the ratio.
    bool ok = true;
    std::vector<double> ratios;
    QStringList roundRatios;
    for (int round = 1; round <= rounds; ++round) {
        seed(db, records);
        const Figures cycle =
            windowCycle(db, records, answered(), answered, quick.get(), windowLogFd);
        const Figures loop = minimalLoop(db, records, port, quick.get());
        printRow(cycle);
        printRow(loop);
        if (engineAlone) {
            seed(db, records);
            const Figures engine = engineCycle(db, records, quick.get(), windowLogFd);
            printRow(engine);
            ok = ok && engine.ok;
            std::printf("%6d  round %d: engine alone/minimal %.2f; %d name lookup(s)", records,
                        round, engine.seconds > 0 ? loop.seconds / engine.seconds : 0,
                        engine.lookups);
            if (engine.uploadToUploadMs >= 0)
                std::printf("; per record, upload to upload %.3f ms", engine.uploadToUploadMs);
            std::printf("\n");
        }
        const double ratio =
            loop.seconds > 0 && cycle.seconds > 0 ? loop.seconds / cycle.seconds : 0;
        ratios.push_back(ratio);
        roundRatios << QString::number(ratio, 'f', 2);
        std::printf("%6d  round %d: window/minimal %.2f; idle cycle %.1f ms cpu; resident at the "
                    "end %s; days 2 and 3 of log lines added %s\n",
                    records, round, ratio, cycle.idleCpuMs, qPrintable(kb(cycle.endRssKb)),
                    qPrintable(kb(cycle.logGrowthKb)));
        if (cycle.uploadToUploadMs >= 0 && loop.uploadToUploadMs >= 0)
            std::printf("%6d  round %d, per record: upload to upload %.3f ms (minimal %.3f)\n",
                        records, round, cycle.uploadToUploadMs, loop.uploadToUploadMs);
        std::fflush(stdout);
        ok = ok && cycle.ok && loop.ok;
    }
    ::close(windowLogFd);
    const qint64 programKb = programPeakKb(
        db, records, config, dir.filePath(QStringLiteral("program")), 60000 + records * 20);
    ok = ok && programKb > 0;
    std::printf(
        "%6d  the program itself: peak resident %s over start-up and a cycle of %d results\n",
        records, qPrintable(kb(programKb)), records);
    std::sort(ratios.begin(), ratios.end());
    std::printf("%6d  window/minimal, median of %d round(s): %.2f (%s)\n\n", records, rounds,
                ratios[ratios.size() / 2], qPrintable(roundRatios.join(QStringLiteral(", "))));
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<int> sizes;
    bool recording = false;
    bool byName = false;
    bool engineAlone = false;
    bool single = false;
    bool latency = false;
    bool https = false;
    int watchMs = 0;
    int rounds = 3;
    int linkRttMs = 0;
    int dropSeconds = 0;
    bool packets = false;
    std::optional<PhpSite::Server> phpSite;
    bool delayLine = false;
    int connections = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        bool number = false;
        const int n = arg.toInt(&number);
        if (arg == "--rounds" && i + 1 < argc && QByteArray(argv[i + 1]).toInt() > 0)
            rounds = QByteArray(argv[++i]).toInt();
        else if (arg == "--recording-site")
            recording = true;
        else if (arg == "--site-by-name")
            byName = true;
        else if (arg == "--engine-alone")
            engineAlone = true;
        else if (arg == "--single")
            single = true;
        else if (arg == "--latency")
            latency = true;
        else if (arg == "--https")
            https = true;
        else if (arg == "--watch" && i + 1 < argc && QByteArray(argv[i + 1]).toInt() > 0)
            watchMs = QByteArray(argv[++i]).toInt();
        else if (arg == "--link" && i + 1 < argc && QByteArray(argv[i + 1]).toInt() > 0)
            linkRttMs = QByteArray(argv[++i]).toInt();
        else if (arg == "--drop" && i + 1 < argc && QByteArray(argv[i + 1]).toInt() > 0)
            dropSeconds = QByteArray(argv[++i]).toInt();
        else if (arg == "--packets")
            packets = true;
        else if (arg == "--php-site" && i + 1 < argc) {
            const QByteArray server(argv[++i]);
            if (server == "nginx")
                phpSite = PhpSite::Server::Nginx;
            else if (server == "apache")
                phpSite = PhpSite::Server::Apache;
            else
                return usage();
        } else if (arg == "--delay-line")
            delayLine = true;
        else if (arg == "--connections" && i + 1 < argc && QByteArray(argv[i + 1]).toInt() > 0)
            connections = QByteArray(argv[++i]).toInt();
        else if (number && n > 0)
            sizes.push_back(n);
        else
            return usage();
    }
    if ((dropSeconds > 0 || phpSite) && linkRttMs == 0)
        return usage();
    if (phpSite) {
        try {
            return runPhpLink(argv[0], *phpSite, linkRttMs, sizes.empty() ? 100 : sizes.front(),
                              delayLine, connections);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vak_bench: %s\n", e.what());
            return 1;
        }
    }
    latency = latency || dropSeconds > 0;
    if ((https || watchMs > 0) && !latency)
        return usage();
    if (latency) {
        try {
            return runLatency(argv[0], 20260512u, 120,
                              {linkRttMs, https, watchMs, dropSeconds, packets});
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vak_bench: %s\n", e.what());
            return 1;
        }
    }
    if (linkRttMs > 0) {
        try {
            return runLink(argv[0], linkRttMs, sizes.empty() ? 100 : sizes.front());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vak_bench: %s\n", e.what());
            return 1;
        }
    }
    if (sizes.empty())
        sizes = {200, 2000};

    if (single) {
        try {
            return runOne(sizes.front(), rounds, recording, byName, engineAlone, argv[0]);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vak_bench: %s\n", e.what());
            return 1;
        }
    }

    std::printf("vak_bench: site on 127.0.0.1 (%s%s), the private MariaDB test bed, gap timer "
                "%d ms\n\n",
                recording ? "the tests' RecordingSite, a thread per connection"
                          : "one-thread site that answers \"ok\" and closes",
                byName ? ", given by name as localhost" : "", kGapTimerMs);
    printHeader();
    std::fflush(stdout);
    bool ok = true;
    for (const int n : sizes) {
        const std::string count = std::to_string(n);
        const std::string roundCount = std::to_string(rounds);
        std::vector<char *> childArgv = {
            argv[0], const_cast<char *>("--single"), const_cast<char *>(count.c_str()),
            const_cast<char *>("--rounds"), const_cast<char *>(roundCount.c_str())};
        if (recording)
            childArgv.push_back(const_cast<char *>("--recording-site"));
        if (byName)
            childArgv.push_back(const_cast<char *>("--site-by-name"));
        if (engineAlone)
            childArgv.push_back(const_cast<char *>("--engine-alone"));
        childArgv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv("/proc/self/exe", childArgv.data());
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::printf("%6d  run failed (status %d)\n", n, status);
            ok = false;
        }
        std::fflush(stdout);
    }
    std::printf(
        "\nEach N runs in a fresh process, the window and the minimal loop in turn, after an\n"
        "unmeasured pass of the minimal loop that warms the database server.\n"
        "cpu s       CPU time of the thread that did the work (the site's thread, the thread\n"
        "            that writes the log lines and the database server are not in it)\n"
        "db cpu s    CPU time of the database server, all its threads, during the run\n"
        "VmHWM       peak resident size of the process while the run went on\n"
        "growth      that peak less the resident size just before the run\n"
        "gap max ms  longest interval between firings of a %d ms timer of the window's thread\n"
        "            while the cycle runs (the minimal loop processes no events); \"ended at\"\n"
        "            says when it ended, in seconds from the start of the cycle\n"
        "window/minimal  the window's records per second as a share of the minimal loop's\n"
        "idle cycle  CPU time of the whole process over a second cycle of the window, with\n"
        "            every result already sent\n"
        "the program itself  VmHWM of the tool's own process (the bench's holds the test bed\n"
        "            too), run as an operator runs it until its first cycle has finished\n"
        "log lines   resident size added by 58,000 more operator log lines after a first\n"
        "            day's 29,000 (the window keeps the latest 5,000)\n",
        kGapTimerMs);
    std::printf("%s\n", ok ? "Every result marked \"S\" in the database."
                           : "FAILED: some results are not marked \"S\" (see above).");
    return ok ? 0 : 1;
}
