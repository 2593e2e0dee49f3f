#include "programrun.h"

#include "environment.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace vak {

ProgramRun::ProgramRun(const QString &program, const QString &settingsPath,
                       const QString &stateDirectory, const ProgramLaunch &launch) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : settingVariables)
        environment.remove(QString::fromLatin1(name));
    for (const char *name : localeVariables)
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("VAK_CONFIG"), settingsPath);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateDirectory);
    if (launch.onDisplay) {
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    } else {
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("pt_BR.UTF-8"));
    m_process.setProcessEnvironment(environment);
    m_process.setReadChannel(QProcess::StandardError);
    if (launch.launcher.isEmpty())
        m_process.start(program, {});
    else
        m_process.start(launch.launcher.first(), launch.launcher.mid(1) << program);
    m_started = m_process.waitForStarted();
}

ProgramRun::~ProgramRun() {
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QByteArray ProgramRun::log() {
    m_log += m_process.readAllStandardError();
    return m_log;
}

bool ProgramRun::waitForFinishedCycle(int timeoutMs) {
    static const QRegularExpression finished(QStringLiteral(R"(^\d\d:\d\d:\d\d : Finalizou$)"),
                                             QRegularExpression::MultilineOption);
    return waitForLog(finished, timeoutMs);
}

bool ProgramRun::waitForLog(const QRegularExpression &pattern, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Only what came since the last look is searched, from the start of its first line.
        const qsizetype from = m_log.lastIndexOf('\n') + 1;
        m_log += m_process.readAllStandardError();
        if (pattern.match(QString::fromUtf8(m_log.sliced(from))).hasMatch())
            return true;
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return false;
        m_process.waitForReadyRead(200);
    }
}

} // namespace vak
