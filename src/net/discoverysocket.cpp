#include "net/discoverysocket.h"

#include "base/errors.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace vak {

namespace {

// How long one blocking wait may keep a cancel waiting.
constexpr int waitSlice = 50;

Error socketError(int number) {
    return Error(QStringLiteral("Socket Error # %1\n%2")
                     .arg(number)
                     .arg(QString::fromLocal8Bit(std::strerror(number))));
}

} // namespace

DiscoverySocket::DiscoverySocket(QObject *parent) : QObject(parent) {}

void DiscoverySocket::open() {
    if (m_socket.state() == QAbstractSocket::BoundState)
        return;
    // Port 0: the system chooses a free one, as it would for a first send from an unbound socket.
    if (!m_socket.bind(QHostAddress::AnyIPv4, 0)) {
        const int number = errno;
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
    const int value = allowed ? 1 : 0;
    if (::setsockopt(static_cast<int>(m_socket.socketDescriptor()), SOL_SOCKET, SO_BROADCAST,
                     &value, sizeof value) != 0)
        throw socketError(errno);
}

void DiscoverySocket::sendBroadcast(const QByteArray &payload, quint16 port) {
    open();
    allowBroadcast(true);
    const qint64 sent = m_socket.writeDatagram(payload, QHostAddress::Broadcast, port);
    const int number = errno;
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
        // Before the first send there is no descriptor yet (-1): poll ignores it and simply waits
        // the slice, and nothing can arrive for a socket without a port anyway.
        pollfd descriptor{static_cast<int>(m_socket.socketDescriptor()), POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(std::min<qint64>(remaining, waitSlice))) < 0 &&
            errno != EINTR)
            throw socketError(errno);
    }

    const qint64 size = m_socket.pendingDatagramSize();
    if (size < 0)
        throw socketError(errno);
    if (size > receiveBufferSize) {
        // Take it off the queue so that the next answer can be read, but never hand out a part.
        m_socket.readDatagram(nullptr, 0);
        throw socketError(EMSGSIZE);
    }
    QByteArray datagram(size, Qt::Uninitialized);
    const qint64 read = m_socket.readDatagram(datagram.data(), datagram.size(), sender);
    if (read < 0)
        throw socketError(errno);
    datagram.truncate(read);
    return datagram;
}

} // namespace vak
