#include "net/discoverysocket.h"

#include "base/errors.h"
#include "base/sockets.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace vak {

namespace {

// How long one blocking wait may keep a cancel waiting.
constexpr int waitSlice = 50;

Error socketError(int number) {
    return Error(QStringLiteral("Socket Error # %1\n%2").arg(number).arg(socketErrorText(number)));
}

} // namespace

DiscoverySocket::DiscoverySocket(QObject *parent) : QObject(parent) {}

void DiscoverySocket::open() {
    if (m_socket.state() == QAbstractSocket::BoundState)
        return;
    // Port 0: the system chooses a free one, as it would for a first send from an unbound socket.
    if (!m_socket.bind(QHostAddress::AnyIPv4, 0)) {
        const int number = lastSocketError();
        const auto error = m_socket.error();
        if (error == QAbstractSocket::SocketResourceError ||
            error == QAbstractSocket::UnsupportedSocketOperationError)
            throw Error(QStringLiteral("Cannot allocate socket."));
        throw socketError(number);
    }
    // Qt allows broadcasting on every new datagram socket; ours may broadcast only while sending.
    allowBroadcast(false);
}

void DiscoverySocket::allowBroadcast(bool allowed) {
    if (!setBroadcast(m_socket.socketDescriptor(), allowed))
        throw socketError(lastSocketError());
}

void DiscoverySocket::sendBroadcast(const QByteArray &payload, quint16 port) {
    open();
    allowBroadcast(true);
    const qint64 sent = m_socket.writeDatagram(payload, QHostAddress::Broadcast, port);
    const int number = lastSocketError();
    allowBroadcast(false);
    if (sent < 0)
        throw socketError(number);
    if (sent != payload.size())
        throw Error(QStringLiteral("Not all bytes sent."));
}

std::optional<QByteArray> DiscoverySocket::receive(int timeoutMs, QHostAddress *sender) {
    const auto waiting = [this] {
        return m_socket.state() == QAbstractSocket::BoundState && m_socket.hasPendingDatagrams();
    };
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    while (!waiting()) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0 || m_cancelled.load())
            return std::nullopt;
        // Before the first send there is no socket yet (noSocket): the wait simply takes the
        // slice, and nothing can arrive for a socket without a port anyway.
        SocketWait wait{m_socket.socketDescriptor(), socketReadable};
        const int slice = static_cast<int>(std::min<qint64>(remaining, waitSlice));
        if (waitForSockets(&wait, 1, slice) < 0 && lastSocketError() != socketErrors::interrupted)
            throw socketError(lastSocketError());
    }

    const qint64 size = m_socket.pendingDatagramSize();
    if (size < 0)
        throw socketError(lastSocketError());
    if (size > receiveBufferSize) {
        // Take it off the queue so that the next answer can be read, but never hand out a part.
        m_socket.readDatagram(nullptr, 0);
        throw socketError(socketErrors::messageTooLong);
    }
    QByteArray datagram(size, Qt::Uninitialized);
    const qint64 read = m_socket.readDatagram(datagram.data(), datagram.size(), sender);
    if (read < 0)
        throw socketError(lastSocketError());
    datagram.truncate(read);
    return datagram;
}

} // namespace vak
