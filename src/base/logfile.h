#pragma once

#include "base/localclock.h"

#include <QByteArrayView>
#include <QDate>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vak {

// The log that outlives the window: every line the operator is shown goes to one file per day,
// DIRECTORY/YYYY-MM-DD.log, each write flushed at once, so a crash loses nothing written.
//
// Writing to the file never stops the tool. The first write that fails (the directory cannot be
// made, the disk is full or read-only) turns the file off for good and returns the warning the
// operator is shown; later lines are not written and no further warning comes.
class LogFile {
public:
    // logFolder(): $XDG_STATE_HOME/vak/log, or ~/.local/state/vak/log, on Linux;
    // %LOCALAPPDATA%\vak\log on Windows.
    static QString defaultDirectory();

    explicit LogFile(const QString &directory = defaultDirectory());

    QString directory() const { return m_directory; }
    // The file that holds the lines of `day`, with the system's separators (as the operator reads
    // it).
    QString pathFor(const QDate &day) const;

    // Appends `lines` (UTF-8, each line ending in a line break) to the file of `day` in one
    // write, opening that day's file first when the day changed. Returns the warning when this
    // write turned the file off, else nothing.
    std::optional<QString> append(QByteArrayView lines, const QDate &day);
    // False once a write has failed.
    bool active() const { return m_active; }

    // Removes the files of the directory named like YYYY-MM-DD.log whose day is more than
    // `keepDays` days before `today`; other files stay. Returns the files it could not remove.
    QStringList removeExpired(const QDate &today = QDate::currentDate(), int keepDays = 30) const;

private:
    std::optional<QString> fail(const QString &path, const QString &reason);

    QString m_directory;
    QFile m_file;
    QDate m_day;
    bool m_active = true;
};

// How every line the operator is shown leaves the program: written to standard error, then
// appended to the daily file, in the order given, by a thread of its own, so the work that
// produces the lines never waits for the disk. A line is handed over at once and written within
// a few milliseconds; flush() and the destructor write every line still waiting first.
//
// The warning of a write that turned the file off is emitted by the writing thread: a receiver
// on another thread gets it queued, when that thread next processes its events.
class LogEcho : public QObject {
    Q_OBJECT
public:
    explicit LogEcho(const QString &directory = LogFile::defaultDirectory(),
                     QObject *parent = nullptr);
    ~LogEcho() override;
    LogEcho(const LogEcho &) = delete;
    LogEcho &operator=(const LogEcho &) = delete;

    // The file's directory, its daily names and the removal of old ones, as LogFile has them.
    const LogFile &file() const { return m_file; }

    // Hands `line` over to be written, dated `day`; waits only while 10,000 lines wait already.
    void write(const QString &line, const QDate &day = localClock::currentDate());
    // Returns once every line handed over so far is written.
    void flush();

signals:
    void warning(const QString &text);

private:
    struct Line {
        QString text;
        QDate day;
    };
    void writeLines();

    LogFile m_file; // touched by the writing thread only, but for its const members
    std::mutex m_mutex;
    static constexpr qsizetype maxWaiting = 10000;
    static constexpr std::chrono::milliseconds nap{5};
    std::condition_variable m_handedOver;
    std::condition_variable m_progress; // a batch taken or written
    QList<Line> m_waiting;
    bool m_writing = false;
    bool m_asleep = false; // waiting for lines without a time limit: a new line must wake it
    bool m_flushAsked = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace vak
