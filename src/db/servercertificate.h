#pragma once

#include <QSslCertificate>
#include <QString>

namespace vak {

// The certificate a MySQL-protocol server shows a client that asks for TLS, read by a login that
// stops there: the server's greeting, the request for TLS, the TLS handshake without judging the
// certificate, then the connection is closed; nothing about the user is sent. For the SHA-256
// pinning Connector/C 3.3 cannot do (it pins by SHA-1 only).
//
// Each step waits at most `timeoutMs`. Throws vak::Error with the operator's message when the
// server cannot be reached, refuses, offers no TLS or the handshake fails.
QSslCertificate serverCertificate(const QString &host, quint16 port, int timeoutMs);

} // namespace vak
