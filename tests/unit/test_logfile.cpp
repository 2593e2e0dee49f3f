#include "base/logfile.h"
#include "capturedstderr.h"
#include "environment.h"
#include "printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The marker tells a file that cannot be opened from one that is empty.
QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed ASSERT_TRUE leaves only this helper; the calling test is marked as failed but goes on.
void create(const QString &path, const QByteArray &bytes = {}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

TEST(LogFileTest, DefaultDirectoryIsTheSystemsStateFolder) {
#ifdef Q_OS_WIN
    // The local application data folder, which stays on this computer, as Windows has it.
    EXPECT_EQ(vak::LogFile::defaultDirectory(),
              QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA")) + "/vak/log");
#else
    vak::EnvironmentGuard environment;
    environment.set("XDG_STATE_HOME", "/srv/estado");
    EXPECT_EQ(vak::LogFile::defaultDirectory(), "/srv/estado/vak/log");
    for (const char *ignored : {"", "estado/relativo"}) {
        environment.set("XDG_STATE_HOME", ignored);
        EXPECT_EQ(vak::LogFile::defaultDirectory(), QDir::homePath() + "/.local/state/vak/log");
    }
#endif
}

TEST(LogFileTest, LinesAreAppendedToTheFileOfTheirDay) {
    QTemporaryDir state;
    const QString directory = state.filePath("vak/log"); // made on the first line
    vak::LogFile log(directory);
    const QDate day(2026, 12, 16);
    const QDate next(2026, 12, 17);
    // As the operator reads it: with backslashes on Windows.
    EXPECT_EQ(log.pathFor(day), QDir::toNativeSeparators(directory + "/2026-12-16.log"));

    EXPECT_FALSE(log.append("14:05:09 : Entrou no Timer\n", day));
    EXPECT_FALSE(log.append("status: Conceição\n", day));
    EXPECT_FALSE(log.append("diag: 23:59:59| depois da meia-noite\n", next));
    // A second writer on the same day adds to the file, as a restart of the tool does.
    vak::LogFile restarted(directory);
    EXPECT_FALSE(restarted.append("09:00:00 : de novo\n", day));

    EXPECT_EQ(contents(directory + "/2026-12-16.log"),
              "14:05:09 : Entrou no Timer\nstatus: Concei\xc3\xa7\xc3\xa3o\n09:00:00 : de novo\n");
    EXPECT_EQ(contents(directory + "/2026-12-17.log"), "diag: 23:59:59| depois da meia-noite\n");
    EXPECT_TRUE(log.active());
}

TEST(LogFileTest, RemovesOnlyDailyFilesOlderThanThirtyDays) {
    QTemporaryDir state;
    const QDate today(2026, 12, 16);
    const struct {
        const char *name;
        bool kept;
    } cases[] = {
        {"2026-11-15.log", false},    // 31 days old
        {"2025-01-01.log", false},    // long gone
        {"2026-11-16.log", true},     // 30 days old
        {"2026-11-17.log", true},     // 29 days old
        {"2026-12-16.log", true},     // today
        {"notas.txt", true},          // not a log of the tool
        {"2026-11-01.log.bak", true}, // a copy someone made
        {"2020-13-45.log", true},     // no such day
        {"x2020-01-01.log", true},
    };
    for (const auto &c : cases)
        create(state.filePath(c.name));
    // Its name matches an expired log, so only the check for a regular file keeps it.
    ASSERT_TRUE(QDir(state.path()).mkdir("2020-01-02.log")); // a folder, not a file

    // The list is empty although two files are removed, so it does not name the removed ones.
    EXPECT_EQ(vak::LogFile(state.path()).removeExpired(today), QStringList{});

    for (const auto &c : cases)
        EXPECT_EQ(QFile::exists(state.filePath(c.name)), c.kept) << c.name;
    EXPECT_TRUE(QDir(state.filePath("2020-01-02.log")).exists());
}

TEST(LogFileTest, FirstFailedWriteWarnsOnceAndTurnsTheFileOff) {
    const QDate day(2026, 12, 16);
    const struct {
        const char *name;
        // Makes the directory under `state` in which writing fails; returns it.
        QString (*prepare)(const QTemporaryDir &state);
        const char *reason;
    } cases[] = {
        {"directory cannot be made",
         [](const QTemporaryDir &state) {
             create(state.filePath("arquivo"), "not a folder");
             return state.filePath("arquivo/vak/log");
         },
         "a pasta nao pode ser criada"},
#ifndef Q_OS_WIN // where QFile::link makes a shortcut, and there is no /dev/full
        {"disk full",
         [](const QTemporaryDir &state) {
             // /dev/full refuses every write with "No space left on device".
             QFile::link("/dev/full", state.filePath("2026-12-16.log"));
             return state.path();
         },
         "No space left on device"},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir state;
        vak::LogFile log(c.prepare(state));

        const auto warning = log.append("12:00:00 : primeira\n", day);
        ASSERT_TRUE(warning);
        EXPECT_TRUE(warning->startsWith("Aviso: nao foi possivel gravar o log em " +
                                        log.pathFor(day) + " ("))
            << warning->toStdString();
        EXPECT_TRUE(warning->contains(c.reason)) << warning->toStdString();
        EXPECT_FALSE(log.active());
        EXPECT_FALSE(log.append("12:00:01 : segunda\n", day));
        EXPECT_FALSE(log.append("12:00:02 : outro dia\n", day.addDays(1)));
    }
}

// More lines than the echo lets wait at once, so that the hand-over also waits for room.
TEST(LogEchoTest, EveryLineReachesStandardErrorAndTheFileInOrderByTheTimeTheEchoIsGone) {
    QTemporaryDir state;
    const QDate day(2026, 12, 16);
    constexpr int kLines = 25000;
    QStringList expected;
    // Set up outside the echo's scope, so that standard error is still captured while the echo's
    // destructor finishes the waiting lines.
    vak::CapturedStderr captured;
    {
        vak::LogEcho echo(state.path());
        for (int i = 0; i < kLines; ++i) {
            expected << QString::fromUtf8("status: Iniciando cadastro de Conceição %1").arg(i);
            echo.write(expected.last(), day);
        }
    }
    EXPECT_EQ(captured.lines(), expected);
    EXPECT_EQ(contents(state.filePath("2026-12-16.log")), (expected.join('\n') + '\n').toUtf8());
}

TEST(LogEchoTest, FlushReturnsOnceTheLinesAreWritten) {
    QTemporaryDir state;
    const QDate day(2026, 12, 16);
    vak::LogEcho echo(state.path());
    echo.write("12:00:00 : primeira", day);
    echo.write("12:00:01 : segunda", day);
    // Without this the file could still lack lines that write has handed over.
    echo.flush();
    EXPECT_EQ(contents(echo.file().pathFor(day)), "12:00:00 : primeira\n12:00:01 : segunda\n");
}

TEST(LogEchoTest, WarningOfAFailedWriteComesOnceQueuedToTheReceiversThread) {
    QTemporaryDir state;
    create(state.filePath("arquivo"), "not a folder");
    const QDate day(2026, 12, 16);
    vak::LogEcho echo(state.filePath("arquivo/vak/log"));
    QObject receiver;
    QStringList warnings;
    // The receiver is the context object, so the lambda runs in the thread the receiver lives in,
    // here the test's own. That lets it change the list without a lock.
    QObject::connect(&echo, &vak::LogEcho::warning, &receiver,
                     [&warnings](const QString &text) { warnings << text; });

    echo.write("12:00:00 : primeira", day);
    echo.write("12:00:01 : segunda", day);
    echo.flush();
    // By now the write has failed, but the signal is only a posted event until the event loop
    // runs.
    EXPECT_TRUE(warnings.isEmpty()); // not on the writing thread
    QCoreApplication::processEvents();
    // Two lines failed to be written, yet one warning arrives.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith("Aviso: nao foi possivel gravar o log em " +
                                            echo.file().pathFor(day)));
}

} // namespace
