#pragma once

#include "base/sockets.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslCertificate>
#include <functional>

namespace vak {

// The certificate a MySQL-protocol server shows a client that asks for TLS, read by a login that
// stops there: the server's greeting, the request for TLS, the TLS handshake without judging the
// certificate, then the connection is closed; nothing about the user is sent. For the SHA-256
// pinning Connector/C 3.3 cannot do (it pins by SHA-1 only).
//
// The read connects to `address` and ends by `deadline` as a whole: a server that drips its
// greeting or its handshake gets no more time than a silent one. `watch` is given the connection's
// socket before the connect starts, and noSocket before it closes, so that a close can shut it
// down from another thread (see DbConnection::interrupt), which ends the read at once; while it
// connects, `cancelled` is also asked every 50 ms and ends it when true. Throws vak::Error
// with the operator's message (vak::ServerUnreachable when no connection could be made) when the
// server cannot be reached, refuses, offers no TLS, does not finish in time or the handshake
// fails.
QSslCertificate serverCertificate(const QHostAddress &address, quint16 port,
                                  QDeadlineTimer deadline,
                                  const std::function<void(SocketHandle socket)> &watch,
                                  const std::function<bool()> &cancelled);

} // namespace vak
