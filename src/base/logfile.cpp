#include "base/logfile.h"

#include "base/standarderror.h"
#include "base/userfolders.h"

#include <QDir>
#include <QRegularExpression>

namespace vak {

QString LogFile::defaultDirectory() {
    return logFolder();
}

LogFile::LogFile(const QString &directory) : m_directory(directory) {}

QString LogFile::pathFor(const QDate &day) const {
    return QDir::toNativeSeparators(
        m_directory + u'/' + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
}

std::optional<QString> LogFile::append(QByteArrayView lines, const QDate &day) {
    if (!m_active)
        return std::nullopt;
    if (!m_file.isOpen() || day != m_day) {
        m_file.close();
        m_day = day;
        m_file.setFileName(pathFor(day));
        if (!QDir().mkpath(m_directory))
            return fail(m_file.fileName(), QStringLiteral("a pasta nao pode ser criada"));
        // Not as text: the lines end in "\n" on Windows too, the same bytes as standard error's.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
            return fail(m_file.fileName(), m_file.errorString());
    }
    if (m_file.write(lines.data(), lines.size()) != lines.size() || !m_file.flush())
        return fail(m_file.fileName(), m_file.errorString());
    return std::nullopt;
}

std::optional<QString> LogFile::fail(const QString &path, const QString &reason) {
    m_active = false;
    m_file.close();
    return QStringLiteral("Aviso: nao foi possivel gravar o log em %1 (%2); o log segue so na "
                          "janela e na saida de erros.")
        .arg(QDir::toNativeSeparators(path), reason);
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
            notRemoved << QDir::toNativeSeparators(folder.filePath(name));
    }
    return notRemoved;
}

LogEcho::LogEcho(const QString &directory, QObject *parent)
    : QObject(parent), m_file(directory), m_thread([this] { writeLines(); }) {}

LogEcho::~LogEcho() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_handedOver.notify_one();
    m_thread.join();
}

void LogEcho::write(const QString &line, const QDate &day) {
    bool asleep = false;
    {
        std::unique_lock lock(m_mutex);
        // A disk that stalls holds the work up here, as a plain write would, instead of
        // letting the waiting lines grow without end.
        m_progress.wait(lock, [this] { return m_waiting.size() < maxWaiting; });
        m_waiting.append({line, day});
        asleep = m_asleep;
    }
    // Waking the thread costs the caller more than a write; a thread that is writing or
    // napping comes back for the line by itself.
    if (asleep)
        m_handedOver.notify_one();
}

void LogEcho::flush() {
    std::unique_lock lock(m_mutex);
    m_flushAsked = true;
    m_handedOver.notify_one();
    m_progress.wait(lock, [this] { return m_waiting.isEmpty() && !m_writing; });
    m_flushAsked = false;
}

void LogEcho::writeLines() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_waiting.isEmpty() && !m_stopping) {
            // Lines come in bursts while work runs: a short nap takes the next ones
            // without anybody waking the thread.
            m_handedOver.wait_for(lock, nap, [this] { return m_stopping || m_flushAsked; });
            if (m_waiting.isEmpty()) {
                m_asleep = true;
                m_handedOver.wait(lock, [this] { return !m_waiting.isEmpty() || m_stopping; });
                m_asleep = false;
            }
        }
        if (m_waiting.isEmpty())
            return; // stopping, and every line is written
        const QList<Line> batch = std::exchange(m_waiting, {});
        m_writing = true;
        lock.unlock();
        m_progress.notify_all(); // room for more lines

        // Each line is made UTF-8 once: standard error gets them all, the file each run of
        // lines of one day in one write.
        QByteArray echo;
        QList<std::pair<qsizetype, QDate>> dayStarts;
        for (const Line &line : batch) {
            if (dayStarts.isEmpty() || dayStarts.last().second != line.day)
                dayStarts.append({echo.size(), line.day});
            echo += line.text.toUtf8() + '\n';
        }

        writeStandardError(echo); // closed or full: the file still gets the lines
        for (qsizetype i = 0; i < dayStarts.size(); ++i) {
            const auto [start, day] = dayStarts[i];
            const qsizetype end = i + 1 < dayStarts.size() ? dayStarts[i + 1].first : echo.size();
            if (const auto warningText =
                    m_file.append(QByteArrayView(echo).sliced(start, end - start), day))
                emit warning(*warningText);
        }

        lock.lock();
        m_writing = false;
        m_progress.notify_all();
    }
}

} // namespace vak
