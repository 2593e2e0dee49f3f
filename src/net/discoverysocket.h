#pragma once

#include <QByteArray>
#include <QObject>
#include <QUdpSocket>

#include <atomic>
#include <optional>

namespace vak {

// The UDP socket of server discovery: one IPv4 datagram socket that broadcasts a request on the
// local network and then waits for the answers. A wait blocks the calling thread, which runs no
// event loop meanwhile; a cancel from any thread ends it.
//
// Failures throw vak::Error: "Cannot allocate socket." when the system gives no socket,
// "Not all bytes sent." for a short send, otherwise "Socket Error # <number>" (errno, or
// Winsock's number on Windows), a line break and the system's text for that number.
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
    // `sender`, when given, gets the address the datagram came from. The wait is taken in slices
    // of at most 50 ms and ends empty, at once, after a cancel. A datagram longer than the
    // receive buffer is a failure (EMSGSIZE) and is discarded, never cut short.
    std::optional<QByteArray> receive(int timeoutMs, QHostAddress *sender = nullptr);

    // Ends the wait in progress, within one slice, and every later one at once, as if nothing
    // had come: the program is closing. Safe to call from any thread.
    void cancel() { m_cancelled.store(true); }

    // The port the system gave at the first send; 0 before it.
    quint16 localPort() const { return m_socket.localPort(); }

private:
    void open();
    void allowBroadcast(bool allowed);

    QUdpSocket m_socket{this};
    std::atomic<bool> m_cancelled = false;
};

} // namespace vak
