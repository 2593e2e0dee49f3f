#include "base/logfile.h"

#include <QDir>
#include <QRegularExpression>
#include <cstdio>

namespace vak {

QString LogFile::defaultDirectory() {
    // Qt 6.4 has no state location of its own; this is where the XDG rules put it.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state)) // the XDG rules ignore a relative one
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vak/log");
}

LogFile::LogFile(const QString &directory) : m_directory(directory) {}

QString LogFile::pathFor(const QDate &day) const {
    return m_directory + u'/' + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

std::optional<QString> LogFile::append(const QString &line, const QDate &day) {
    if (!m_active)
        return std::nullopt;
    if (!m_file.isOpen() || day != m_day) {
        m_file.close();
        m_day = day;
        m_file.setFileName(pathFor(day));
        if (!QDir().mkpath(m_directory))
            return fail(m_file.fileName(), QStringLiteral("a pasta nao pode ser criada"));
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return fail(m_file.fileName(), m_file.errorString());
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        return fail(m_file.fileName(), m_file.errorString());
    return std::nullopt;
}

std::optional<QString> LogFile::fail(const QString &path, const QString &reason) {
    m_active = false;
    m_file.close();
    return QStringLiteral("Aviso: nao foi possivel gravar o log em %1 (%2); o log segue so na "
                          "janela e na saida de erros.")
        .arg(path, reason);
}

QStringList LogFile::removeExpired(const QDate &today, int keepDays) const {
    static const QRegularExpression dailyName(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\\.log$"));
    QStringList notRemoved;
    QDir folder(m_directory);
    const QStringList names = folder.entryList(QDir::Files);
    for (const QString &name : names) {
        if (!dailyName.match(name).hasMatch())
            continue;
        const QDate day = QDate::fromString(name.left(10), QStringLiteral("yyyy-MM-dd"));
        if (day.isValid() && day.daysTo(today) > keepDays && !folder.remove(name))
            notRemoved << folder.filePath(name);
    }
    return notRemoved;
}

std::optional<QString> echoAndAppend(LogFile &file, const QString &line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
    return file.append(line);
}

} // namespace vak
