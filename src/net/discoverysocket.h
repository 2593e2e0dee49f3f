#pragma once

#include <QByteArray>
#include <QObject>
#include <QUdpSocket>

#include <optional>

namespace vak {

// The UDP socket of server discovery: one IPv4 datagram socket that broadcasts a request on the
// local network and then waits for the answers, keeping the window alive while it waits.
//
// Failures throw vak::Error: "Cannot allocate socket." when the system gives no socket,
// "Not all bytes sent." for a short send, otherwise "Socket Error # <errno>", a line break and
// the system's text for that number.
class DiscoverySocket : public QObject {
    Q_OBJECT

public:
    static constexpr int receiveBufferSize = 8192;

    explicit DiscoverySocket(QObject *parent = nullptr);

    // Sends one datagram to 255.255.255.255. The socket has no port before its first send; the
    // system picks one then, and the socket keeps it for the rest of its life so that answers to
    // the request find it. Broadcasting is allowed only while the datagram goes out.
    void sendBroadcast(const QByteArray &payload, quint16 port);

    // Waits up to timeoutMs for one datagram and returns its bytes, or nothing when none came;
    // `sender`, when given, gets the address the datagram came from. While it waits, the
    // application's pending events are processed every 250 ms. A datagram longer than the receive
    // buffer is a failure (EMSGSIZE) and is discarded, never cut short.
    std::optional<QByteArray> receive(int timeoutMs, QHostAddress *sender = nullptr);

    // The port the system gave at the first send; 0 before it.
    quint16 localPort() const { return m_socket.localPort(); }

private:
    void open();
    void allowBroadcast(bool allowed);

    QUdpSocket m_socket{this};
};

} // namespace vak
