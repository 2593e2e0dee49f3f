#pragma once

#include <QString>
#include <stdexcept>

namespace vak {

// An error: its message is what the operator is shown, word for word; its kind is what code
// decides on. Code never reads the message back.
class Error : public std::runtime_error {
public:
    enum class Kind {
        General,           // a failure code does not tell apart from others
        Closing,           // a wait the program's close cut short: the run ends, nothing failed
        RowChanged,        // a store found its row changed since it was read (vak::RowChanged)
        ServerUnreachable, // no connection to the database server could be made at all
    };

    explicit Error(const QString &message, Kind kind = Kind::General)
        : std::runtime_error(message.toStdString()), m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromStdString(what()); }

private:
    Kind m_kind;
};

// No connection to the database server could be made at all (refused, unreachable): nothing
// refused the login, so it is tried again at once. The login and the read of the server's
// certificate both throw it.
class ServerUnreachable : public Error {
public:
    explicit ServerUnreachable(const QString &message) : Error(message, Kind::ServerUnreachable) {}
};

// Ends the processing of the current event without showing anything.
// Event dispatch discards it; it never reaches the error handler.
struct SilentAbort {};

} // namespace vak
