#pragma once

#include "base/localclock.h"

#include <QDate>
#include <QFile>
#include <QString>
#include <optional>

namespace vak {

// The log that outlives the window: every line the operator is shown goes to one file per day,
// DIRECTORY/YYYY-MM-DD.log, appended and flushed line by line, so a crash loses nothing written.
//
// Writing to the file never stops the tool. The first write that fails (the directory cannot be
// made, the disk is full or read-only) turns the file off for good and returns the warning the
// operator is shown; later lines are not written and no further warning comes.
class LogFile {
public:
    // $XDG_STATE_HOME/vak/log, or ~/.local/state/vak/log when that variable is unset, empty or
    // not an absolute path.
    static QString defaultDirectory();

    explicit LogFile(const QString &directory = defaultDirectory());

    QString directory() const { return m_directory; }
    // The file that holds the lines of `day`.
    QString pathFor(const QDate &day) const;

    // Appends `line` and a line break to the file of `day`, opening that day's file first when
    // the day changed. Returns the warning when this write turned the file off, else nothing.
    std::optional<QString> append(const QString &line,
                                  const QDate &day = localClock::currentDate());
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

// How every line the operator is shown leaves the program: written to standard error at once,
// then appended to `file`. Returns what LogFile::append returns.
std::optional<QString> echoAndAppend(LogFile &file, const QString &line);

} // namespace vak
