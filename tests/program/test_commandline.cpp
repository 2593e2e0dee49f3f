// The program's command line: the built binary, run without a display while
// a discovery responder listens in this test's private network, so a program
// that opened its window or broadcast before reading its arguments fails here.
// And what the running program allows of itself: no core file; how soon it ends on SIGTERM
// while the database keeps its login waiting; and that it ends cleanly when closed during any of
// its waits.

#include "base/settings.h"
#include "base/userfolders.h"
#include "discoveryresponder.h"
#include "environment.h"
#include "fakedbserver.h"
#include "programrun.h"
#include "recordingsite.h"
#include "settingsfile.h"
#include "testdatabase.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <list>
#include <optional>
#include <ostream>
#include <signal.h>
#include <sys/resource.h>

namespace {

struct Outcome {
    int exitStatus = -1;
    QByteArray out;
    QByteArray err;
};

Outcome runProgram(const QStringList &arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(VAK_PROGRAM, arguments);
    Outcome outcome;
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "still running after 10 s";
        return outcome;
    }
    if (program.exitStatus() == QProcess::NormalExit)
        outcome.exitStatus = program.exitCode();
    outcome.out = program.readAllStandardOutput();
    outcome.err = program.readAllStandardError();
    return outcome;
}

struct CommandLineCase {
    const char *name;
    QStringList arguments;
    int exitStatus;
    QByteArray out; // what standard output holds: exactly, or at the start when it ends in "..."
    QByteArray err; // a line that standard error holds; empty: nothing on standard error
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const CommandLineCase &c, std::ostream *os) {
    *os << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, AnswersWithoutDisplayOrNetwork) {
    const CommandLineCase &c = GetParam();
    vak::DiscoveryResponder responder;
    ASSERT_TRUE(responder.bound());

    const Outcome outcome = runProgram(c.arguments);

    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.err.toStdString();
    if (c.out.endsWith("..."))
        EXPECT_TRUE(outcome.out.startsWith(c.out.chopped(3))) << outcome.out.toStdString();
    else
        EXPECT_EQ(outcome.out, c.out);
    if (c.err.isEmpty())
        EXPECT_EQ(outcome.err, "");
    else
        EXPECT_TRUE(outcome.err.split('\n').contains(c.err)) << outcome.err.toStdString();
    EXPECT_EQ(responder.pingsHeard(), 0);
}

const QByteArray usage = "Usage: vak_zorodirorIdi [--help | --version]\n...";
const QByteArray version = "VAK - Transfere para Web " VAK_VERSION "\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, usage, {}},
        CommandLineCase{"Version", {"--version"}, 0, version, {}},
        CommandLineCase{"FirstOptionWins", {"--version", "--help"}, 0, version, {}},
        CommandLineCase{
            "UnknownOption", {"--bogus"}, 2, {}, "vak_zorodirorIdi: unknown option '--bogus'"},
        CommandLineCase{"QtOption",
                        {"-platform", "offscreen"},
                        2,
                        {},
                        "vak_zorodirorIdi: unknown option '-platform'"},
        CommandLineCase{"Positional",
                        {"transfere.ini"},
                        2,
                        {},
                        "vak_zorodirorIdi: unexpected argument 'transfere.ini'; the tool takes no "
                        "arguments"},
        CommandLineCase{"PositionalAfterHelp",
                        {"--help", "extra"},
                        2,
                        {},
                        "vak_zorodirorIdi: unexpected argument 'extra'; the tool takes no "
                        "arguments"}),
    [](const ::testing::TestParamInfo<CommandLineCase> &info) { return info.param.name; });

TEST(CommandLineHelp, NamesTheSettingsFileAndEveryVariableTheToolReads) {
    const QByteArray help = runProgram({"--help"}).out;
    for (const char *name : vak::settingVariables)
        EXPECT_TRUE(help.contains(name)) << name;
    for (const char *name : vak::localeVariables)
        EXPECT_TRUE(help.contains(name)) << name;
    for (const char *text : {"~/.config/vak/transfere.ini", "QT_QPA_PLATFORM"})
        EXPECT_TRUE(help.contains(text)) << text;
    for (const vak::FileLocations &files : vak::fileLocations) {
        EXPECT_TRUE(help.contains(files.settings)) << files.system;
        EXPECT_TRUE(help.contains(files.log)) << files.system;
    }
}

// Each setting of the tool's table appears with its key, its variable and its default.
TEST(CommandLineHelp, DescribesEverySettingOfTheTable) {
    const QString help = QString::fromUtf8(runProgram({"--help"}).out);
    const QString flowing = help.simplified(); // a sentence may be wrapped over two lines
    for (const vak::SettingDescription &setting : vak::settingTable) {
        SCOPED_TRACE(setting.key.variable);
        EXPECT_TRUE(
            help.contains(QStringLiteral("[%1] %2  %3\n")
                              .arg(setting.key.group, setting.key.key, setting.key.variable)));
        const QString fallback = setting.defaultValue();
        EXPECT_TRUE(flowing.contains(fallback.isEmpty()
                                         ? QStringLiteral("No default.")
                                         : QStringLiteral("Default: %1.").arg(fallback)));
    }
    for (const QByteArray &line : runProgram({"--help"}).out.split('\n'))
        EXPECT_LE(line.size(), 80) << line.toStdString();
}

// The core-file limit of a running process, soft and hard, as /proc shows it ("unlimited" or a
// number); empty when it cannot be read.
QString coreLimits(qint64 processId) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(processId));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression line(R"(^Max core file size\s+(\S+)\s+(\S+))",
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(limits.readAll()));
    return match.hasMatch() ? match.captured(1) + ' ' + match.captured(2) : QString();
}

TEST(RunningProgram, MakesNoCoreFile) {
    // The program starts with core files allowed as far as this process may allow them, so the
    // limit it ends with is its own doing.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &saved), 0);
    if (saved.rlim_max == 0)
        GTEST_SKIP() << "core files are off for this test already";
    rlimit allowed = saved;
    allowed.rlim_cur = saved.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &allowed), 0);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    vak::ProgramRun program(VAK_PROGRAM, folder.filePath("transfere.ini"), folder.path());
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &saved), 0);
    ASSERT_TRUE(program.started());

    // The limit is set first thing at start; /proc may show the one inherited until then.
    const QDeadlineTimer deadline(5000);
    QString limits = coreLimits(program.processId());
    while (limits != "0 0" && !deadline.hasExpired()) {
        QThread::msleep(20);
        limits = coreLimits(program.processId());
    }
    EXPECT_EQ(limits, "0 0");
}

// The program ends within 2 s of SIGTERM while its logins wait: for the certificate of a server
// that is silent or drips its greeting, or whose connect is never answered (this test's network
// drops what goes to that address), or for a name server that never answers (this test's network
// has one that does not).
TEST(RunningProgram, EndsWithin2sOfSigtermWhileTheDatabaseKeepsItWaiting) {
    using Behaviour = StallingDbServer::Behaviour;
    const struct {
        const char *name;
        std::optional<Behaviour> server; // none: the host below
        const char *host;
        bool pinned;
    } cases[] = {
        {"a silent server, its certificate pinned", Behaviour::Silent, nullptr, true},
        {"a dripping server, its certificate pinned", Behaviour::Dripping, nullptr, true},
        {"a connect never answered, the certificate pinned", std::nullopt, "10.1.2.3", true},
        {"a name the name server never answers for", std::nullopt, "banco.exemplo.com.br", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StallingDbServer> server;
        vak::DbSettings database;
        if (c.server) {
            server.emplace(*c.server);
            database = server->settings();
        } else {
            database.host = QString::fromLatin1(c.host);
        }
        if (c.pinned) {
            database.tls = QStringLiteral("required");
            database.tlsFingerprint = QString(64, u'a');
        }
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString settings = folder.filePath("transfere.ini");
        vak::writeSettingsFile(settings, database, QStringLiteral("http://127.0.0.1:9"), 60);
        vak::ProgramRun program(VAK_PROGRAM, settings, folder.path());
        ASSERT_TRUE(program.started());
        // Its connect step is under way, after discovery: the server has its connection, or the
        // connect or the name has been asked for.
        const QDeadlineTimer started(15000);
        const auto connecting = [&] {
            return server ? server->connections() > 0 : program.log().contains("ServidorOFF");
        };
        while (!connecting() && !started.hasExpired())
            program.waitForFinishedCycle(100);
        program.waitForFinishedCycle(1000);
        ASSERT_FALSE(started.hasExpired()) << program.log().toStdString();

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
        EXPECT_TRUE(program.waitForExit(2000)) << program.log().toStdString();
        EXPECT_LT(sinceSignal.elapsed(), 2000);
        std::cerr << c.name << ": ended " << sinceSignal.elapsed() << " ms after SIGTERM\n";
    }
}

// The program closed (SIGTERM closes its window as its close button does) at moments spread over
// its run: while discovery waits, idle after the connect step, and while its first cycle's upload
// waits for a silent site (before and after the liveness check starts beside it) or for one that
// drips its reply. Each ends by itself within 2 s with status 0, nothing in its log from a
// sanitizer: in a sanitized build a race or a use of freed memory in its end shows here. The
// programs run side by side, each with a site of its own, over the sample event.
TEST(RunningProgram, EndsCleanlyWhenClosedDuringEachOfItsWaits) {
    const struct {
        const char *what;
        bool afterAnUpload; // else from the program's start
        int delayMs;
        bool dripping;
    } closes[] = {
        {"while discovery waits", false, 1000, false},
        {"idle after the connect step", false, 7000, false},
        {"an upload waits for a silent site", true, 0, false},
        {"an upload waits for a silent site", true, 600, false},
        {"an upload waits for a silent site", true, 1200, false},
        {"an upload and its liveness check wait for a silent site", true, 1800, false},
        {"an upload and its liveness check wait for a silent site", true, 2600, false},
        {"an upload reads a dripping reply", true, 0, true},
        {"an upload reads a dripping reply", true, 700, true},
        {"an upload reads a dripping reply", true, 1400, true},
    };
    TestDatabase &database = TestDatabase::instance();
    database.reset();
    QFile sample(QStringLiteral(VAK_SOURCE_DIR "/demo/sample_event.sql"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    database.exec(QString::fromUtf8(sample.readAll()));

    struct Run {
        const char *what = nullptr;
        int delayMs = 0;
        vak::RecordingSite site;
        QTemporaryDir folder;
        std::optional<vak::ProgramRun> program;
        std::optional<QDeadlineTimer> closeAt;
        QElapsedTimer sinceClose;
        qint64 endedAfterMs = -1;
    };
    std::list<Run> runs;
    for (const auto &c : closes) {
        Run &run = runs.emplace_back();
        run.what = c.what;
        run.delayMs = c.delayMs;
        run.site.setHandler([dripping = c.dripping](const vak::RecordingSite::Request &request) {
            if (request.path == "/server/online.html")
                return vak::RecordingSite::reply(200, "online");
            return dripping ? vak::RecordingSite::reply(200, "ok").dripping(
                                  std::chrono::milliseconds(40))
                            : vak::RecordingSite::neverAnswer();
        });
        ASSERT_TRUE(run.folder.isValid());
        const QString settings = run.folder.filePath("transfere.ini");
        vak::writeSettingsFile(settings, database.settings(), run.site.baseUrl(), 60);
        run.program.emplace(VAK_PROGRAM, settings, run.folder.path());
        ASSERT_TRUE(run.program->started());
        if (!c.afterAnUpload)
            run.closeAt = QDeadlineTimer(c.delayMs);
    }

    // Each is closed at its moment and followed until it has ended, or for 2 s after its close.
    const QDeadlineTimer deadline(60000);
    for (bool following = true; following && !deadline.hasExpired();) {
        following = false;
        for (Run &run : runs) {
            run.program->log(); // read as it comes, so that its pipe never fills
            if (!run.closeAt && run.site.requests().size() >= 2)
                run.closeAt = QDeadlineTimer(run.delayMs); // the check, then the first upload
            if (!run.sinceClose.isValid() && run.closeAt && run.closeAt->hasExpired()) {
                run.sinceClose.start();
                ::kill(static_cast<pid_t>(run.program->processId()), SIGTERM);
            }
            if (run.sinceClose.isValid() && run.endedAfterMs < 0 && run.program->waitForExit(0))
                run.endedAfterMs = run.sinceClose.elapsed();
            following = following || (run.endedAfterMs < 0 && (!run.sinceClose.isValid() ||
                                                               run.sinceClose.elapsed() < 2000));
        }
        QThread::msleep(10);
    }
    for (Run &run : runs) {
        SCOPED_TRACE(run.what);
        const QByteArray log = run.program->log();
        ASSERT_TRUE(run.sinceClose.isValid()) << "never closed\n" << log.toStdString();
        EXPECT_GE(run.endedAfterMs, 0) << "still running 2 s after its close\n"
                                       << log.toStdString();
        EXPECT_EQ(run.program->exitStatus(), 0) << log.toStdString();
        EXPECT_FALSE(log.contains("Sanitizer")) << log.toStdString();
        std::cerr << run.what << ": ended " << run.endedAfterMs << " ms after SIGTERM\n";
    }
}

} // namespace
