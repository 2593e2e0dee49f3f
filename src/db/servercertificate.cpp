#include "db/servercertificate.h"

#include "base/errors.h"

#include <QScopeGuard>
#include <QSslSocket>
#include <algorithm>

namespace vak {

namespace {

constexpr quint32 kLongPassword = 1, kProtocol41 = 512, kSsl = 2048, kSecureConnection = 32768;
// A greeting is a version text, a challenge and a few flags: far less than this.
constexpr qsizetype kLongestGreeting = 1024;
constexpr char kUtf8mb4 = 45;

Error failure(const QString &reason) {
    return Error(QStringLiteral("SQL Error: O certificado TLS do servidor nao pode ser lido (%1); "
                                "a senha nao foi enviada.")
                     .arg(reason));
}

QByteArray littleEndian(quint32 value) {
    QByteArray bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char(value >> shift & 0xFF);
    return bytes;
}

// How long a wait for the connect goes without looking for a close.
constexpr int kCloseSliceMs = 50;

// What is left of `deadline` for the next wait, in milliseconds.
int remainingMs(QDeadlineTimer deadline) {
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 24 * 3600 * 1000));
}

// The greeting's payload, at most kLongestGreeting bytes.
QByteArray readGreeting(QSslSocket &socket, QDeadlineTimer deadline) {
    QByteArray bytes;
    for (;;) {
        if (bytes.size() >= 4) {
            const qsizetype size = static_cast<quint8>(bytes[0]) |
                                   static_cast<quint8>(bytes[1]) << 8 |
                                   static_cast<quint8>(bytes[2]) << 16;
            if (size > kLongestGreeting)
                throw failure(QStringLiteral("a saudacao do servidor e longa demais"));
            if (bytes.size() >= 4 + size)
                return bytes.sliced(4, size);
        }
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            throw failure(
                QStringLiteral("o servidor nao mandou sua saudacao: %1").arg(socket.errorString()));
        bytes += socket.read(4 + kLongestGreeting - bytes.size());
    }
}

// Whether the greeting's capabilities offer TLS.
bool offersTls(const QByteArray &greeting) {
    if (greeting.startsWith('\xFF')) // an error instead of a greeting
        throw failure(QStringLiteral("o servidor recusou a conexao: %1")
                          .arg(QString::fromUtf8(greeting.mid(9, 200))));
    if (!greeting.startsWith('\x0A'))
        throw failure(QStringLiteral("o servidor nao fala o protocolo do MySQL"));
    // The version text, then the connection id (4), the challenge's first part (8), a filler and
    // the capabilities' lower half.
    const qsizetype versionEnd = greeting.indexOf('\0', 1);
    const qsizetype flags = versionEnd + 1 + 4 + 8 + 1;
    if (versionEnd < 0 || greeting.size() < flags + 2)
        throw failure(QStringLiteral("a saudacao do servidor esta incompleta"));
    return static_cast<quint8>(greeting[flags + 1]) << 8 & kSsl;
}

} // namespace

QSslCertificate serverCertificate(const QHostAddress &address, quint16 port,
                                  QDeadlineTimer deadline,
                                  const std::function<void(SocketHandle socket)> &watch,
                                  const std::function<bool()> &cancelled) {
    QSslSocket socket;
    // Qt shows no socket while it connects unless it was bound first. Bound, it is there from the
    // start: a close shuts it down, and the connect is waited for in slices that look for the
    // close, never started again.
    const bool bound =
        socket.bind(address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                        : QHostAddress::AnyIPv4,
                    0, QAbstractSocket::DontShareAddress);
    if (bound)
        socket.connectToHost(address, port);
    watch(socket.socketDescriptor());
    const auto unwatch = qScopeGuard([&watch] { watch(noSocket); });
    while (bound && socket.state() == QAbstractSocket::ConnectingState) {
        SocketWait connecting{socket.socketDescriptor(), socketWritable};
        const int ready =
            waitForSockets(&connecting, 1, std::min(remainingMs(deadline), kCloseSliceMs));
        if (cancelled())
            throw ServerUnreachable(
                failure(QStringLiteral("a conexao foi interrompida")).message());
        if (ready == 0 && deadline.hasExpired())
            throw ServerUnreachable(
                failure(QStringLiteral("a conexao nao se completou a tempo")).message());
        // The connect has ended, or the wait failed other than for a signal: Qt reads which, and
        // how.
        if (ready > 0 || (ready < 0 && lastSocketError() != socketErrors::interrupted))
            socket.waitForConnected(kCloseSliceMs);
    }
    if (socket.state() != QAbstractSocket::ConnectedState)
        throw ServerUnreachable(failure(socket.errorString()).message());
    if (!offersTls(readGreeting(socket, deadline)))
        throw failure(QStringLiteral("o servidor nao oferece TLS"));

    // The request for TLS: the client's capabilities, the largest packet, the character set and
    // 23 zero bytes, as packet 1.
    const QByteArray request =
        littleEndian(kLongPassword | kProtocol41 | kSsl | kSecureConnection) +
        littleEndian(16 * 1024 * 1024) + kUtf8mb4 + QByteArray(23, '\0');
    socket.write(littleEndian(static_cast<quint32>(request.size())).first(3) + '\x01' + request);
    // Whatever the certificate is, it is judged by its fingerprint, not here.
    socket.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket.startClientEncryption();
    if (!socket.waitForEncrypted(remainingMs(deadline)))
        throw failure(socket.errorString());
    // The socket closes when it goes, after the guard has taken it from `watch`.
    const QSslCertificate certificate = socket.peerCertificate();
    if (certificate.isNull())
        throw failure(QStringLiteral("o servidor nao mostrou certificado"));
    return certificate;
}

} // namespace vak
