#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QString>
#include <functional>

namespace vak {

// The address of the database server named `host`, looked up on a thread of its own: the system's
// resolver cannot be interrupted, and a close must not wait for a name server that never answers.
// The wait ends when the name resolves, at `deadline`, or within 50 ms of `abandoned()` turning
// true; an abandoned lookup's thread finishes by itself. A numeric address is taken as it is.
// Throws vak::Error with the operator's message when the name does not resolve in time.
QHostAddress lookUpServer(const QString &host, QDeadlineTimer deadline,
                          const std::function<bool()> &abandoned);

} // namespace vak
