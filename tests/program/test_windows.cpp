// The Windows build as an operator's computer runs it: the program its installer put into a
// wine prefix, run under wine on this test's display, against the test database and the
// recording site. It must send what the Linux build sends, byte for byte, mark the same
// records, and end within two seconds of a close of its window or of the end of the session.
// scripts/test-windows runs this with VAK_WINDOWS_PROGRAM (the installed program), WINEPREFIX
// and DISPLAY set, inside a private network.

#include "fakedbserver.h"
#include "programrun.h"
#include "recordingsite.h"
#include "settingsfile.h"
#include "testdatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using vak::ProgramRun;
using vak::RecordingSite;

QString windowsProgram() {
    return qEnvironmentVariable("VAK_WINDOWS_PROGRAM");
}

// A path of this machine as the Windows program names it: wine maps the root to Z:.
QString onDriveZ(const QString &path) {
    return QStringLiteral("Z:") + path;
}

// Runs a wine command to its end; false when it failed or hung.
bool wine(const QStringList &arguments,
          const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("wine"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

const QString toolTitle = QStringLiteral("VAK - Transfere para Web");

QString closeWindowProgram() {
    return qEnvironmentVariable("VAK_WINDOWS_CLOSE_WINDOW");
}

// Asks the tool's window to close, as its close button does; false when there is none.
bool closeToolWindow() {
    return wine({closeWindowProgram(), toolTitle});
}

// Whether a window of the tool's title is there now.
bool toolWindowShown() {
    return wine({closeWindowProgram(), toolTitle, QStringLiteral("--procura")});
}

// Asks again every 100 ms until `holds` does, or `timeoutMs` has passed; whether it held.
bool waitUntil(const std::function<bool()> &holds, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!holds()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

// The uploads of the sample event, every mark the tool may write.
QList<QStringList> marks(TestDatabase &db) {
    QList<QStringList> rows;
    for (const char *table : {"campeonato", "categoria", "evento", "veiculo", "RESULTADOS"})
        rows += db.query(QStringLiteral("SELECT '%1', CODIGO, WEB FROM %1 ORDER BY CODIGO")
                             .arg(QLatin1String(table)));
    return rows;
}

class WindowsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(windowsProgram().isEmpty()) << "VAK_WINDOWS_PROGRAM names no program";
        ASSERT_TRUE(QFile::exists(windowsProgram())) << windowsProgram().toStdString();
        ASSERT_TRUE(directory.isValid());
        loadSampleEvent();
    }

    void loadSampleEvent() {
        testDb().reset();
        QFile sample(QStringLiteral(VAK_SOURCE_DIR "/demo/sample_event.sql"));
        ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
        testDb().exec(QString::fromUtf8(sample.readAll()));
    }

    // The settings file for a site, at a path of its own for each run.
    QString settingsFor(const RecordingSite &site, const QString &name,
                        const vak::DbSettings &database) {
        const QString path = directory.filePath(name + ".ini");
        vak::writeSettingsFile(path, database, site.baseUrl(), 10);
        return path;
    }

    // The login over TLS to the server's certificate pinned by its fingerprint (a CA file
    // cannot be checked under wine: its Schannel lacks what libmariadb asks for there).
    vak::DbSettings pinnedTo(const QByteArray &fingerprint) {
        vak::DbSettings settings = testDb().settings();
        settings.tls = QStringLiteral("required");
        settings.tlsFingerprint = QString::fromLatin1(fingerprint);
        return settings;
    }

    static int tlsLogins() {
        return testDb().query("SHOW GLOBAL STATUS LIKE 'Ssl_accepts'").value(0).value(1).toInt();
    }

    // The Linux build's run until its first cycle ends.
    void runLinuxCycle(const RecordingSite &site) {
        ProgramRun program(QStringLiteral(VAK_PROGRAM),
                           settingsFor(site, "linux", testDb().settings()),
                           directory.filePath("linux-state"));
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.waitForFinishedCycle(60000)) << program.log().toStdString();
    }

    // The Windows build's run, on the display, through wine.
    std::unique_ptr<ProgramRun> startWindowsProgram(const RecordingSite &site,
                                                    const vak::DbSettings &database) {
        return startWindowsProgram(settingsFor(site, "windows", database));
    }
    std::unique_ptr<ProgramRun> startWindowsProgram(const QString &settingsPath) {
        return std::make_unique<ProgramRun>(
            windowsProgram(), onDriveZ(settingsPath), onDriveZ(directory.filePath("windows-state")),
            vak::ProgramLaunch{.launcher = {QStringLiteral("wine")}, .onDisplay = true});
    }

    static TestDatabase &testDb() { return TestDatabase::instance(); }
    QTemporaryDir directory;
};

TEST_F(WindowsProgramTest, SendsTheSampleEventByteForByteAsTheLinuxBuildAndMarksTheSame) {
    std::optional<RecordingSite> site(std::in_place);
    site->keepConnectionsOpen(5000);
    site->keepRecordsByCode();
    const quint16 port = site->port();
    runLinuxCycle(*site);
    const QList<RecordingSite::Request> fromLinux = site->requests();
    const QList<QStringList> linuxMarks = marks(testDb());

    // The same site on the same port, starting empty, and the same database as it was.
    site.reset();
    site.emplace(port);
    site->keepConnectionsOpen(5000);
    site->keepRecordsByCode();
    const vak::TestCertificateFiles &certificates = testDb().useTls();
    loadSampleEvent();
    const int tlsLoginsBefore = tlsLogins();
    auto program = startWindowsProgram(*site, pinnedTo(certificates.certificateSha256));
    ASSERT_TRUE(program->started());
    const bool finished = program->waitForFinishedCycle(90000);
    const QString screenshot = qEnvironmentVariable("VAK_WINDOWS_SCREENSHOT");
    if (finished && !screenshot.isEmpty()) {
        // The window shows what the cycle reported a moment after the log has it.
        QThread::msleep(1500);
        EXPECT_EQ(QProcess::execute("import", {"-window", "root", "-trim", "+repage", screenshot}),
                  0);
    }
    const QByteArray log = program->log();
    program.reset();
    ASSERT_TRUE(finished) << log.toStdString();

    // Several posts of a table go at once, so their order within the table is the site's; the
    // tables come in order, and every request's bytes are the same.
    const auto pathsInOrder = [](const QList<RecordingSite::Request> &requests) {
        QList<QByteArray> paths;
        for (const RecordingSite::Request &request : requests)
            if (paths.isEmpty() || paths.last() != request.path)
                paths.append(request.path);
        return paths;
    };
    const auto sortedBytes = [](const QList<RecordingSite::Request> &requests) {
        QList<QByteArray> bytes;
        for (const RecordingSite::Request &request : requests)
            bytes.append(request.raw);
        std::sort(bytes.begin(), bytes.end());
        return bytes;
    };
    const QList<RecordingSite::Request> fromWindows = site->requests();
    ASSERT_EQ(fromWindows.size(), fromLinux.size());
    EXPECT_EQ(pathsInOrder(fromWindows), pathsInOrder(fromLinux));
    const QList<QByteArray> windowsBytes = sortedBytes(fromWindows);
    const QList<QByteArray> linuxBytes = sortedBytes(fromLinux);
    for (qsizetype i = 0; i < linuxBytes.size(); ++i)
        EXPECT_EQ(windowsBytes[i], linuxBytes[i]) << "request " << i;
    EXPECT_EQ(marks(testDb()), linuxMarks);
    EXPECT_GT(tlsLogins(), tlsLoginsBefore);
    // What the sample event has pending reaches the site and is marked.
    for (const auto &[table, code] : {std::pair{"campeonato", 3},
                                      {"categoria", 31},
                                      {"evento", 7},
                                      {"veiculo", 20},
                                      {"RESULTADOS", 707},
                                      {"RESULTADOS", 719},
                                      {"RESULTADOS", 728}})
        EXPECT_EQ(testDb().query(QStringLiteral("SELECT WEB FROM %1 WHERE CODIGO=%2")
                                     .arg(QLatin1String(table))
                                     .arg(code)),
                  QList<QStringList>{{"S"}})
            << table << " " << code;
}

// A close of the window (as its close button sends) and the end of the user's session (logging
// off, shutting Windows down) each end the program within two seconds, and the end of the
// session is answered only once the program has done so: while a post waits for a site that does
// not answer, and while the database login, by the library's blocking TLS on Windows, waits for
// a server silent in the handshake. Timed from the moment the request is sent.
TEST_F(WindowsProgramTest, EndsWithinTwoSecondsOfACloseOrTheEndOfTheSession) {
    struct Request {
        const char *name;
        QStringList wineCommand;
        bool answeredAfterTheEnd; // the command returns once the program has answered
    };
    const Request requests[] = {
        {"close of the window", {closeWindowProgram(), toolTitle}, false},
        {"end of the session", {"wineboot", "--end-session"}, true},
    };
    const vak::TestCertificateFiles certificates = vak::writeTestCertificates(directory.path());
    for (const bool stalledInTls : {false, true}) {
        for (const Request &request : requests) {
            const std::string name =
                std::string(request.name) +
                (stalledInTls ? ", the database silent in TLS" : ", a post waiting");
            SCOPED_TRACE(name);
            RecordingSite site;
            site.setHandler([](const RecordingSite::Request &r) {
                return r.path == "/server/online.html" ? RecordingSite::reply(200, "online")
                                                       : RecordingSite::neverAnswer();
            });
            // Its greeting at once, then silence: a client that asked for TLS waits in the
            // handshake.
            StallingDbServer stalling(StallingDbServer::Behaviour::GreetsLate,
                                      std::chrono::milliseconds(0));
            vak::DbSettings database = testDb().settings();
            if (stalledInTls) {
                database = stalling.settings();
                database.tls = QStringLiteral("required");
                database.tlsCaFile = onDriveZ(certificates.authority);
            }
            auto program = startWindowsProgram(site, database);
            ASSERT_TRUE(program->started());
            if (stalledInTls) {
                // The connect step at start-up: its TLS handshake has begun and waits.
                ASSERT_TRUE(waitUntil([&] { return stalling.connections() > 0; }, 30000))
                    << program->log().toStdString();
                QThread::msleep(1000);
            } else {
                // The first cycle's first upload waits for its answer.
                ASSERT_TRUE(site.waitForRequests(2, 60000)) << program->log().toStdString();
            }

            QElapsedTimer sinceAsked;
            sinceAsked.start();
            ASSERT_TRUE(wine(request.wineCommand));
            const qint64 answered = sinceAsked.elapsed();
            if (request.answeredAfterTheEnd) {
                // Answered means its work is over: the process has ended, or ends at once
                // (wine, as Windows may, ends it once the session's end is answered).
                EXPECT_TRUE(program->waitForExit(500)) << program->log().toStdString();
            }
            // The library's blocking TLS login is not cut: it ends by its connect time-out, and
            // the window says so; the end of the session waits for it up to 12 s.
            const int limitMs = stalledInTls ? 14000 : 2000;
            EXPECT_TRUE(program->waitForExit(limitMs)) << program->log().toStdString();
            const qint64 ended = sinceAsked.elapsed();
            EXPECT_LT(ended, limitMs);
            std::cout << "[ measured ] " << name << ": answered " << answered << " ms, ended "
                      << ended << " ms after it was asked\n";
            const QByteArray log = program->log();
            EXPECT_EQ(log.contains("nao pode ser interrompido"), stalledInTls) << log.toStdString();
            // Known under wine: its Schannel fails hard once libmariadb's connect has timed out.
            if (!request.answeredAfterTheEnd && !stalledInTls) {
                EXPECT_TRUE(program->exitStatus() == 0) << "exit status " << program->exitStatus();
            }
            site.release();
            EXPECT_EQ(testDb().query("SELECT WEB FROM campeonato WHERE CODIGO=3"),
                      QList<QStringList>{{"N"}});
        }
    }
}

// A pin that differs from the server's certificate in its last digit: the Windows build ends
// the connection before the password leaves, says why, and sends nothing.
TEST_F(WindowsProgramTest, RefusesAServerWhoseCertificateIsNotThePinnedOne) {
    QByteArray wrong = testDb().useTls().certificateSha256;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    RecordingSite site;
    auto program = startWindowsProgram(site, pinnedTo(wrong));
    ASSERT_TRUE(program->started());
    EXPECT_FALSE(program->waitForFinishedCycle(40000));
    const QByteArray log = program->log();
    program.reset();
    EXPECT_TRUE(log.contains("nao e o de [database] tls_fingerprint")) << log.toStdString();
    for (const RecordingSite::Request &request : site.requests())
        EXPECT_EQ(request.path, "/server/online.html");
    EXPECT_EQ(testDb().query("SELECT WEB FROM campeonato WHERE CODIGO=3"),
              QList<QStringList>{{"N"}});
}

// The installer over a running tool (an upgrade, silent, as several computers get it): the tool
// is asked to close and ends within two seconds; a window that refuses the close, or whose
// thread takes no message at all, is given five seconds and then ended, so the installer never
// waits longer; and the tool runs again once its new files are in place.
TEST_F(WindowsProgramTest, TheInstallerEndsARunningToolWithinFiveSecondsAndStartsItAgain) {
    const QString installer = qEnvironmentVariable("VAK_WINDOWS_INSTALLER");
    const QString hungWindow = qEnvironmentVariable("VAK_WINDOWS_HUNG_WINDOW");
    ASSERT_TRUE(QFile::exists(installer)) << installer.toStdString();
    ASSERT_TRUE(QFile::exists(hungWindow)) << hungWindow.toStdString();
    RecordingSite site;
    const QString settings = settingsFor(site, "instalador", testDb().settings());
    // Only a process of the tool's own program file is ended: the window that will not close
    // runs under that name.
    const QString stuckProgram = directory.filePath("travado/vak_zorodirorIdi.exe");
    ASSERT_TRUE(QDir().mkpath(directory.filePath("travado")));
    ASSERT_TRUE(QFile::copy(hungWindow, stuckProgram));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VAK_CONFIG"), onDriveZ(settings));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("pt_BR.UTF-8"));

    const struct {
        const char *name;
        const char *stuck; // the hung window's way of not closing; nullptr: the tool itself
    } cases[] = {
        {"the tool", nullptr},
        {"a window that refuses the close", "recusa"},
        {"a window whose thread takes no message", "travada"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ProgramRun> tool;
        QProcess stuck;
        if (c.stuck) {
            stuck.start(QStringLiteral("wine"), {stuckProgram, toolTitle, c.stuck});
            ASSERT_TRUE(stuck.waitForStarted());
        } else {
            const qsizetype before = site.requests().size();
            tool = startWindowsProgram(settings);
            ASSERT_TRUE(tool->started());
            ASSERT_TRUE(site.waitForRequests(before + 1, 60000)) << tool->log().toStdString();
        }
        ASSERT_TRUE(waitUntil(toolWindowShown, 30000));
        const qsizetype requestsBefore = site.requests().size();

        QElapsedTimer installing;
        installing.start();
        ASSERT_TRUE(wine({installer, QStringLiteral("/S")}, environment));
        const qint64 took = installing.elapsed();
        std::cout << "[ measured ] install over " << c.name << ": " << took << " ms\n";
        // Five seconds for the tool to end, and the install's own few.
        EXPECT_LT(took, 15000);
        if (c.stuck) {
            EXPECT_TRUE(stuck.state() == QProcess::NotRunning || stuck.waitForFinished(1000));
        } else {
            EXPECT_TRUE(tool->waitForExit(1000)) << tool->log().toStdString();
            EXPECT_TRUE(tool->exitStatus() == 0) << "exit status " << tool->exitStatus();
        }

        // Started again by the installer, it reaches the site.
        EXPECT_TRUE(site.waitForRequests(requestsBefore + 1, 60000));
        ASSERT_TRUE(waitUntil(toolWindowShown, 30000));
        ASSERT_TRUE(closeToolWindow());
        EXPECT_TRUE(waitUntil([] { return !toolWindowShown(); }, 10000));
    }
}

// Closes again and again, at many moments of the program's run: during start-up, its connect
// step and discovery, and while a post waits for a site that does not answer; by the window's
// close and by the end of the session. Each ends within two seconds, a close with status 0; a
// crash on the way out is counted and fails the test. VAK_WINDOWS_CLOSES (200 unless set) closes,
// within VAK_WINDOWS_CLOSES_SECONDS (1500 unless set).
TEST_F(WindowsProgramTest, ClosesAgainAndAgainWithoutACrash) {
    const int wanted = qEnvironmentVariableIntValue("VAK_WINDOWS_CLOSES") > 0
                           ? qEnvironmentVariableIntValue("VAK_WINDOWS_CLOSES")
                           : 200;
    const int budgetSeconds = qEnvironmentVariableIntValue("VAK_WINDOWS_CLOSES_SECONDS") > 0
                                  ? qEnvironmentVariableIntValue("VAK_WINDOWS_CLOSES_SECONDS")
                                  : 1500;
    RecordingSite site;
    site.setHandler([](const RecordingSite::Request &request) {
        return request.path == "/server/online.html" ? RecordingSite::reply(200, "online")
                                                     : RecordingSite::neverAnswer();
    });
    const QString settings = settingsFor(site, "fechamentos", testDb().settings());
    const QDeadlineTimer budget(std::chrono::seconds{budgetSeconds});
    QElapsedTimer running;
    running.start();
    int done = 0;
    int crashes = 0;
    int stayed = 0; // still running 10 s after it was asked to end
    int late = 0;
    qint64 longest = 0;
    for (; done < wanted && !budget.hasExpired(); ++done) {
        const qsizetype before = site.requests().size();
        auto program = startWindowsProgram(settings);
        ASSERT_TRUE(program->started());
        // Running: its window is there.
        ASSERT_TRUE(waitUntil(toolWindowShown, 60000)) << program->log().toStdString();
        if (done % 25 == 24) {
            // Until the first cycle's first upload waits for the site's answer.
            ASSERT_TRUE(site.waitForRequests(before + 2, 60000)) << program->log().toStdString();
        } else {
            // A moment of the start-up, of the connect step or of the wait for the first cycle.
            QThread::msleep(static_cast<unsigned long>((done % 10) * 200));
        }
        // The session's ends last: after one, wine's own session starts again, and the next
        // program's window may miss a close sent to it by another wine process.
        const bool endOfSession = done >= wanted - wanted / 5;
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        const bool asked = endOfSession ? wine({"wineboot", "--end-session"}) : closeToolWindow();
        EXPECT_TRUE(asked) << "close " << done;
        const bool ended = program->waitForExit(10000);
        const qint64 took = sinceAsked.elapsed();
        longest = std::max(longest, took);
        late += ended && took > 2000;
        // wine, as Windows may, ends the process itself once the session's end is answered.
        const bool crashed = program->log().contains("wine: Unhandled") ||
                             (ended && !endOfSession && program->exitStatus() != 0);
        crashes += crashed;
        stayed += !ended;
        if (crashed || !ended) {
            ADD_FAILURE() << "close " << done << (endOfSession ? " (end of the session)" : "")
                          << (ended ? ": crashed, exit status " : ": still running after 10 s")
                          << (ended ? std::to_string(program->exitStatus()) : std::string()) << "\n"
                          << program->log().toStdString();
        }
        site.release();
    }
    std::cout << "[ measured ] " << done << " closes in " << running.elapsed() / 1000
              << " s: " << crashes << " crashes, " << stayed << " still running after 10 s, "
              << late << " ended past 2 s, the longest " << longest << " ms\n";
    EXPECT_EQ(done, wanted) << "the time ran out";
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(stayed, 0);
}

// A profile whose name has letters outside ASCII, or outside Windows' code page: the settings
// file there, written with backslashes as Windows users write them (quoted and not), and the
// authority file of [database] tls_ca there too. The authority file reaches the client library,
// which opens it (here, under wine, its Schannel then fails on the chain engine, as known), and
// the library's words about a file that holds no certificate quote its path as it was written.
TEST_F(WindowsProgramTest, SettingsAndTheAuthorityFileInAProfileOfAnyName) {
    const vak::TestCertificateFiles &certificates = testDb().useTls();
    RecordingSite site;
    for (const char *user : {"Jo\u00e3o", "Concei\u00e7\u00e3o", "Nguy\u1ec5n"}) {
        for (const bool certificate : {true, false}) {
            SCOPED_TRACE(std::string(user) + (certificate ? ", the authority" : ", not one"));
            const QString profile = directory.filePath(QString::fromUtf8(user) +
                                                       QStringLiteral("/AppData/Roaming/vak"));
            ASSERT_TRUE(QDir().mkpath(profile));
            const QString authority = profile + QStringLiteral("/db-ca.crt");
            QFile::remove(authority);
            if (certificate) {
                ASSERT_TRUE(QFile::copy(certificates.authority, authority));
            } else {
                QFile text(authority);
                ASSERT_TRUE(text.open(QIODevice::WriteOnly));
                text.write("nada aqui\n");
            }
            // As Windows names it (this test runs on Linux, where the separator is "/").
            const QString written = onDriveZ(authority).replace(u'/', u'\\');
            const QString settings = profile + QStringLiteral("/transfere.ini");
            vak::DbSettings database = testDb().settings();
            database.tls = QStringLiteral("required");
            // As Windows users write it: backslashes, in quotes for one of the two.
            database.tlsCaFile = certificate ? written : u'"' + written + u'"';
            vak::writeSettingsFile(settings, database, site.baseUrl(), 10);

            auto program = startWindowsProgram(settings);
            ASSERT_TRUE(program->started());
            // Until its first login has failed, or its first cycle has ended.
            static const QRegularExpression failedOrFinished(
                QStringLiteral("O TLS com o servidor falhou|^\\d\\d:\\d\\d:\\d\\d : Finalizou$"),
                QRegularExpression::MultilineOption);
            EXPECT_TRUE(program->waitForLog(failedOrFinished, 40000));
            const QString log = QString::fromUtf8(program->log());
            const bool finished = log.contains(u" : Finalizou");
            program.reset();
            if (certificate) {
                // In at once on Windows; under wine the library fails after reading the file.
                EXPECT_TRUE(finished || log.contains(u"CertCreateCertificateChainEngine"))
                    << log.toStdString();
            } else {
                EXPECT_FALSE(finished);
                EXPECT_TRUE(log.contains(u"O TLS com o servidor falhou")) << log.toStdString();
            }
            EXPECT_FALSE(log.contains(u"failed to open file")) << log.toStdString();
            EXPECT_FALSE(log.contains(u'\uFFFD')) << log.toStdString();
            EXPECT_FALSE(log.contains(u"nao existe")) << log.toStdString();
            // The file's own path, as the operator wrote it, where the library's words quote it
            // in full; the short form for a name beyond the code page.
            if (!certificate && QString::fromUtf8(user) != u"Nguy\u1ec5n") {
                EXPECT_TRUE(log.contains(written)) << log.toStdString();
            }
            // Paths the tool itself shows use backslashes.
            EXPECT_FALSE(log.contains(u"Z:/")) << log.toStdString();
        }
    }
}

} // namespace
