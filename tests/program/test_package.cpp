// The Debian package as a machine gets it: unpacked into a temporary root with
// dpkg, its files where the desktop and systemd look for them, and its program
// run offscreen in this test's private network against the test database and
// the recording site until its first transfer cycle ends.

#include "base/settings.h"
#include "discoveryresponder.h"
#include "printers.h"
#include "programrun.h"
#include "recordingsite.h"
#include "settingsfile.h"
#include "testdatabase.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

using vak::RecordingSite;

// Runs a command to its end; its exit status, or -1 when it crashed or hung.
int run(const QString &command, const QStringList &arguments, QByteArray *output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The value of the first "key=value" line of a desktop entry or unit file.
QString valueOf(const QString &path, const QString &key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return "<no file>";
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    }
    return "<absent>";
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QByteArray output;
        ASSERT_EQ(run("dpkg", {"-x", VAK_PACKAGE, root.path()}, &output), 0)
            << output.toStdString();
    }
    QString installed(const QString &path) const { return root.filePath(path); }

    QTemporaryDir root;
};

TEST_F(PackageTest, DesktopEntryIsValidAndNamesTheInstalledProgramAndIcon) {
    const QString entry = installed("usr/share/applications/vak-transfere.desktop");
    QByteArray output;
    EXPECT_EQ(run("desktop-file-validate", {entry}, &output), 0) << output.toStdString();
    EXPECT_TRUE(QFile::exists(installed("usr/bin/" + valueOf(entry, "Exec"))));
    EXPECT_EQ(valueOf(entry, "Icon"), "vak-transfere");
}

TEST_F(PackageTest, IconInEveryUsualHicolorSize) {
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1x%1").arg(size);
        const QImage icon(
            installed("usr/share/icons/hicolor/" + folder + "/apps/vak-transfere.png"));
        EXPECT_EQ(icon.size(), QSize(size, size)) << folder.toStdString();
    }
}

TEST_F(PackageTest, UserUnitRunsTheInstalledProgramOffscreen) {
    const QString unit = installed("usr/lib/systemd/user/vak-transfere.service");
    EXPECT_TRUE(QFile::exists(installed("usr/bin/" + valueOf(unit, "ExecStart"))));
    EXPECT_EQ(valueOf(unit, "Environment"), "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(valueOf(unit, "WantedBy"), "default.target");
    EXPECT_EQ(valueOf(unit, "LimitCORE"), "0"); // a core file would hold the database password
}

TEST_F(PackageTest, CopyrightAndChangelogWhereDebianKeepsThem) {
    for (const char *file : {"copyright", "changelog.gz"})
        EXPECT_GT(QFileInfo(installed(QString("usr/share/doc/vak-transfere/") + file)).size(), 0)
            << file;
}

// The manual page, compressed where man looks for it, renders without a warning and names every
// setting the program reads.
TEST_F(PackageTest, ManualPageRendersAndNamesEverySetting) {
    const QString page = installed("usr/share/man/man1/vak_zorodirorIdi.1.gz");
    QByteArray text;
    ASSERT_EQ(run("gzip", {"-dc", page}, &text), 0) << text.toStdString();
    EXPECT_TRUE(text.startsWith(".TH VAK_ZORODIRORIDI 1 ")) << text.left(80).toStdString();
    for (const vak::SettingDescription &setting : vak::settingTable)
        EXPECT_TRUE(text.contains(setting.key.variable)) << setting.key.variable;

    QByteArray warnings;
    EXPECT_EQ(run("sh", {"-c", "gzip -dc \"$0\" | groff -man -Tutf8 -ww -z", page}, &warnings), 0);
    EXPECT_EQ(warnings, "");
}

// The installed program over a database that starts empty.
class InstalledProgramTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        testDb().reset();
    }
    static TestDatabase &testDb() { return TestDatabase::instance(); }
};

TEST_F(InstalledProgramTest, RunsItsFirstCycleOffscreen) {
    testDb().exec(R"sql(
INSERT INTO organizador (CODIGO, ORGANIZADOR, CONTROLEWEB) VALUES (1, 'VAK Eventos', 'ctl=1');
INSERT INTO CONFIGURACAO (CODIGO, COD_EVENTO_ABERTO) VALUES (1, 7);
INSERT INTO campeonato (CODIGO, CAMPEONATO, DETALHES, WEB, BONUS, TEMPO_MINIMO, JEEP, PATROCINADOR)
  VALUES (3, 'Campeonato Gaúcho', '', 'N', 'N', 'N', 'N', '');
INSERT INTO evento (CODIGO, EVENTO, `DATA`, `LOCAL`, COD_CAMPEONATO, WEB)
  VALUES (7, 'Etapa de Verão', '2026-12-12', 'Velopark', 3, 'N');
)sql");
    RecordingSite site;
    site.setHandler([](const RecordingSite::Request &request) {
        return RecordingSite::reply(200, request.path == "/server/online.html" ? "online" : "ok");
    });
    vak::DiscoveryResponder responder;
    ASSERT_TRUE(responder.bound());

    const QString settingsPath = root.filePath("transfere.ini");
    vak::writeSettingsFile(settingsPath, testDb().settings(), site.baseUrl(), 5);

    std::optional<vak::ProgramRun> program;
    program.emplace(installed("usr/bin/vak_zorodirorIdi"), settingsPath, root.filePath("state"));
    ASSERT_TRUE(program->started());

    // The first cycle starts 10 s after start-up; the bound leaves room for a slow machine.
    const bool finished = program->waitForFinishedCycle(60000);
    const QByteArray log = program->log();
    program.reset(); // ended before what it did is looked at

    EXPECT_TRUE(finished) << log.toStdString();
    EXPECT_GE(responder.pingsHeard(), 1);
    QList<QByteArray> paths;
    for (const RecordingSite::Request &request : site.requests())
        paths << request.path;
    EXPECT_TRUE(paths.contains("/server/cad_campeonato.php")) << paths.join(' ').toStdString();
    EXPECT_TRUE(paths.contains("/server/cad_evento.php")) << paths.join(' ').toStdString();
    EXPECT_EQ(testDb().query("SELECT WEB FROM campeonato WHERE CODIGO=3"),
              QList<QStringList>{{"S"}});
}

} // namespace
