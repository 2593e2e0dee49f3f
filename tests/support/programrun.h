#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace vak {

// How the program is started: by itself, offscreen; or through a launcher (wine for the Windows
// build, which needs the caller's display to end and has no offscreen platform).
struct ProgramLaunch {
    QStringList launcher;
    bool onDisplay = false;
};

// The tool's program run as an operator runs it, offscreen, for the tests and
// the benchmark: only the settings file `settingsPath` counts (no VAK_ variable,
// no locale of the caller's, no display), Brazilian formats, and its daily log
// under `stateDirectory`, not the user's own.
class ProgramRun {
public:
    ProgramRun(const QString &program, const QString &settingsPath, const QString &stateDirectory,
               const ProgramLaunch &launch = {});
    // Asks the program to end, and kills it when it has not within 10 s.
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    bool started() const { return m_started; }
    // Reads the program's standard error until a log line says "Finalizou" (its first cycle
    // takes 10 s to start), the program ends or `timeoutMs` passes; true when the line came.
    bool waitForFinishedCycle(int timeoutMs);
    // Reads the program's standard error until what came since the last look matches `pattern`
    // (from the start of its first line), the program ends or `timeoutMs` passes; true when it
    // matched.
    bool waitForLog(const QRegularExpression &pattern, int timeoutMs);
    // Everything it has written to its standard error so far.
    QByteArray log();
    qint64 processId() const { return m_process.processId(); }
    // Waits up to `timeoutMs` for the program to end; true when it has (before too).
    bool waitForExit(int timeoutMs) {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    }
    // The status it ended with; -1 while it runs and when it crashed or a signal ended it.
    int exitStatus() const {
        return m_process.state() == QProcess::NotRunning &&
                       m_process.exitStatus() == QProcess::NormalExit
                   ? m_process.exitCode()
                   : -1;
    }

private:
    QProcess m_process;
    QByteArray m_log;
    bool m_started = false;
};

} // namespace vak
