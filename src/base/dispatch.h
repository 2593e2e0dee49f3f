#pragma once

#include <QString>
#include <functional>

namespace vak {

using ErrorHandler = std::function<void(const QString &message)>;

// Makes `handler` the application-wide error handler.
void setErrorHandler(ErrorHandler handler);

// Runs one event handler: an error it lets escape goes to the application-wide
// error handler, a silent abort ends it quietly. Nothing escapes into the
// event loop.
void dispatch(const std::function<void()> &handler);

} // namespace vak
