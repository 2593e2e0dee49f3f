#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>

namespace vak {

// The system's sockets where the layers use them beside Qt's: waiting on several at once, a look
// at the bytes waiting, a shutdown from another thread, and the numbers and texts of their
// errors. POSIX sockets on Linux; Winsock on Windows, which this layer starts once for the
// process before main() runs.

// A socket of the system: a descriptor on POSIX, a SOCKET on Windows; noSocket when none.
using SocketHandle = qintptr;
inline constexpr SocketHandle noSocket = -1;

// What a wait is for, and what it found.
enum SocketEvent : int {
    socketReadable = 1, // bytes or a close can be read
    socketWritable = 2, // bytes can be sent; a connect in progress has ended
    socketUrgent = 4,   // out-of-band data waits
    socketFailed = 8,   // found only: an error or a hang-up, whatever was waited for
};

struct SocketWait {
    SocketHandle socket = noSocket;
    int events = 0;   // SocketEvent flags waited for
    int happened = 0; // SocketEvent flags found, set by waitForSockets
};

// Waits up to timeoutMs (-1: without limit) until one of the `count` sockets has what it waits
// for, an error or a hang-up, and sets each one's `happened`. Returns how many are ready, 0 when
// the time ran out, -1 when the wait failed (lastSocketError() says why; socketErrors::interrupted
// for a signal that cut it short). A socket that is noSocket is ignored: with no other, the call
// simply waits out the time.
int waitForSockets(SocketWait *sockets, std::size_t count, int timeoutMs);

// Copies up to `size` of the bytes waiting on `socket` into `bytes` without taking them; blocks
// when none wait on a blocking socket. The count, or -1 on failure.
qint64 peekSocket(SocketHandle socket, char *bytes, qint64 size);

// Ends both directions of `socket`, so that a call blocked on it in another thread returns.
void shutDownSocket(SocketHandle socket);

// Allows or forbids sending to a broadcast address on the datagram socket `socket`. False when
// the system refused; lastSocketError() says why.
bool setBroadcast(SocketHandle socket, bool allowed);

// The number of this thread's latest failed socket call: errno on POSIX, WSAGetLastError() on
// Windows. Read it right after the call, as errno.
int lastSocketError();

// The system's text for a socket error number, in the system's language: "Connection refused"
// on Linux, FormatMessage's text on Windows.
QString socketErrorText(int code);

// The error numbers the layers tell apart, as lastSocketError() gives them.
namespace socketErrors {
extern const int interrupted;         // EINTR
extern const int wouldBlock;          // EAGAIN: nothing could be done within the call's limit
extern const int inProgress;          // EINPROGRESS: a non-blocking connect goes on
extern const int brokenPipe;          // EPIPE: the peer has closed for sending
extern const int connectionReset;     // ECONNRESET
extern const int connectionRefused;   // ECONNREFUSED
extern const int accessDenied;        // EACCES
extern const int noBuffers;           // ENOBUFS
extern const int addressInUse;        // EADDRINUSE
extern const int addressNotAvailable; // EADDRNOTAVAIL
extern const int familyNotSupported;  // EAFNOSUPPORT
extern const int messageTooLong;      // EMSGSIZE
extern const int inputOutput;         // EIO: a failure the system names no better
extern const int timedOut;            // ETIMEDOUT: the peer stopped acknowledging
} // namespace socketErrors

} // namespace vak
