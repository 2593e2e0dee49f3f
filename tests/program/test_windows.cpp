// The Windows build as an operator's computer runs it: the program its installer put into a
// wine prefix, run under wine on this test's display, against the test database and the
// recording site. It must send what the Linux build sends, byte for byte, mark the same
// records, and end within two seconds of a close of its window or of the end of the session.
// scripts/test-windows runs this with VAK_WINDOWS_PROGRAM (the installed program), WINEPREFIX
// and DISPLAY set, inside a private network.

#include "programrun.h"
#include "recordingsite.h"
#include "settingsfile.h"
#include "testdatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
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
bool wine(const QStringList &arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("wine"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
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
        return std::make_unique<ProgramRun>(
            windowsProgram(), onDriveZ(settingsFor(site, "windows", database)),
            onDriveZ(directory.filePath("windows-state")),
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

    const QList<RecordingSite::Request> fromWindows = site->requests();
    ASSERT_EQ(fromWindows.size(), fromLinux.size());
    for (qsizetype i = 0; i < fromLinux.size(); ++i)
        EXPECT_EQ(fromWindows[i].raw, fromLinux[i].raw) << "request " << i;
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
// off, shutting Windows down) each end the program within two seconds, even while a post waits
// for a site that does not answer.
TEST_F(WindowsProgramTest, EndsWithinTwoSecondsOfACloseOrTheEndOfTheSession) {
    struct Case {
        const char *name;
        QStringList wineCommand;
    };
    const Case cases[] = {
        {"close of the window",
         {qEnvironmentVariable("VAK_WINDOWS_CLOSE_WINDOW"), "VAK - Transfere para Web"}},
        {"end of the session", {"wineboot", "--end-session"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSite site;
        site.setHandler([](const RecordingSite::Request &request) {
            return request.path == "/server/online.html" ? RecordingSite::reply(200, "online")
                                                         : RecordingSite::neverAnswer();
        });
        auto program = startWindowsProgram(site, testDb().settings());
        ASSERT_TRUE(program->started());
        // The first cycle's first upload waits for its answer.
        ASSERT_TRUE(site.waitForRequests(2, 60000)) << program->log().toStdString();

        ASSERT_TRUE(wine(c.wineCommand));
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        EXPECT_TRUE(program->waitForExit(2000)) << program->log().toStdString();
        std::cout << "[ measured ] " << c.name << ": ended " << sinceAsked.elapsed()
                  << " ms after it was asked\n";
        site.release();
        EXPECT_EQ(testDb().query("SELECT WEB FROM campeonato WHERE CODIGO=3"),
                  QList<QStringList>{{"N"}});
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

} // namespace
