#pragma once

#include <QString>
#include <stdexcept>

namespace vak {

// An error whose message is what the operator is shown, word for word.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Ends the processing of the current event without showing anything.
// Event dispatch discards it; it never reaches the error handler.
struct SilentAbort {};

} // namespace vak
