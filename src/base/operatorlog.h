#pragma once

#include "base/logfile.h"
#include "base/regional.h"

#include <QString>
#include <QStringList>

namespace vak {

// The one writer of what the operator is shown, besides the window that shows it: each line goes
// to standard error and the day's log file (LogEcho), in the form of its kind. The window, the
// tests and the benchmark write through one of these.
class OperatorLog {
public:
    explicit OperatorLog(const Regional &regional,
                         const QString &directory = LogFile::defaultDirectory());

    // An operator log line: written as "time of day : text", and returned so, as the operator
    // reads it.
    QString log(const QString &text);
    // The status line's new text, as "status: text"; a diagnostic entry, as "diag: text".
    void status(const QString &text);
    void diagnostic(const QString &text);

    // The start of the file: removes the day files past their keeping, then returns the texts of
    // the operator log lines that say which could not be removed and where today's lines go.
    QStringList startFile();

    // Where the lines go; its warning() says the file went off.
    LogEcho &echo() { return m_echo; }

private:
    Regional m_regional;
    LogEcho m_echo;
};

} // namespace vak
