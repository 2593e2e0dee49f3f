#pragma once

#include "base/sockets.h"

#include <QHostAddress>

namespace vak {

// A TCP socket of the system, closed with its owner unless given away: what a plain connection
// to the site runs on, and what a secure one is started from. Each call that fails says why in
// `error`, a number as lastSocketError() gives them.
class StreamSocket {
public:
    StreamSocket() = default;
    ~StreamSocket() { reset(); }
    StreamSocket(const StreamSocket &) = delete;
    StreamSocket &operator=(const StreamSocket &) = delete;
    StreamSocket(StreamSocket &&other) noexcept;
    StreamSocket &operator=(StreamSocket &&other) noexcept;

    // A new socket for `address`'s family, whose connect does not wait; none (not open), with why
    // in `error`, when the system gives none. Not inherited by programs this one starts.
    static StreamSocket forAddress(const QHostAddress &address, int &error);

    bool isOpen() const { return m_socket != noSocket; }
    SocketHandle handle() const { return m_socket; }
    // The socket, no longer closed by this object.
    SocketHandle release();
    void reset();

    // Starts connecting to `address` and `port`. True when connected or on the way
    // (waitForSockets() then finds it writable, or failed); false, with why in `error`, when the
    // address refused at once.
    bool startConnect(const QHostAddress &address, quint16 port, int &error);
    // Why the connect failed; 0 when it stands.
    int connectError() const;

    // Makes the connected socket wait in its calls again, each send and receive at most
    // `limitMs`. False with why in `error`.
    bool limitCalls(int limitMs, int &error);
    // Sends up to `size` of `bytes`; the count sent, or -1 with `error` socketErrors::wouldBlock
    // when the call's limit passed (or a signal cut it short) before a byte could go, else the
    // failure. A site that has closed never raises a signal.
    qint64 send(const char *bytes, qint64 size, int &error);
    // Receives up to `size` bytes into `bytes`; the count, 0 when the site has closed, or -1 with
    // `error` as send() has it.
    qint64 receive(char *bytes, qint64 size, int &error);

private:
    SocketHandle m_socket = noSocket;
    // Where the system's own call limit cannot serve (Winsock's leaves a socket whose call it
    // cut short in an undefined state), the calls wait for their socket themselves, this long.
    int m_callLimitMs = 0;
};

// TCP keep-alive on a connected socket: how the connection itself proves that the site's end
// still holds it, however long the site takes over its reply. A probe goes after `idleMs`
// without traffic, again every `intervalMs`, and `count` unanswered ones end the connection, as
// do bytes sent but unacknowledged for `unackedLimitMs`: its calls then fail with
// socketErrors::timedOut. False with why in `error` when the system refuses an option.
struct KeepAlive {
    int idleMs = 0;
    int intervalMs = 0;
    int count = 0;
    int unackedLimitMs = 0;
};
bool keepAlive(SocketHandle socket, const KeepAlive &policy, int &error);

} // namespace vak
