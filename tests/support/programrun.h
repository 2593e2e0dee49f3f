#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace vak {

// The tool's program run as an operator runs it, offscreen, for the tests and
// the benchmark: only the settings file `settingsPath` counts (no VAK_ variable,
// no locale of the caller's, no display), Brazilian formats, and its daily log
// under `stateDirectory`, not the user's own.
class ProgramRun {
public:
    ProgramRun(const QString &program, const QString &settingsPath, const QString &stateDirectory);
    // Asks the program to end, and kills it when it has not within 10 s.
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    bool started() const { return m_started; }
    // Reads the program's standard error until a log line says "Finalizou" (its first cycle
    // takes 10 s to start), the program ends or `timeoutMs` passes; true when the line came.
    bool waitForFinishedCycle(int timeoutMs);
    // Everything read from its standard error so far.
    QByteArray log() const { return m_log; }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_log;
    bool m_started = false;
};

} // namespace vak
