#include "base/sockets.h"

#include <QVarLengthArray>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>

namespace vak {

int waitForSockets(SocketWait *sockets, std::size_t count, int timeoutMs) {
    QVarLengthArray<pollfd, 8> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const int events = sockets[i].events;
        entries.append({static_cast<int>(sockets[i].socket),
                        static_cast<short>((events & socketReadable ? POLLIN : 0) |
                                           (events & socketWritable ? POLLOUT : 0) |
                                           (events & socketUrgent ? POLLPRI : 0)),
                        0});
    }
    const int ready = ::poll(entries.data(), static_cast<nfds_t>(count), timeoutMs);
    for (std::size_t i = 0; i < count; ++i) {
        const short revents = ready > 0 ? entries[i].revents : 0;
        sockets[i].happened = (revents & POLLIN ? socketReadable : 0) |
                              (revents & POLLOUT ? socketWritable : 0) |
                              (revents & POLLPRI ? socketUrgent : 0) |
                              (revents & (POLLERR | POLLHUP | POLLNVAL) ? socketFailed : 0);
    }
    return ready;
}

qint64 peekSocket(SocketHandle socket, char *bytes, qint64 size) {
    return ::recv(static_cast<int>(socket), bytes, static_cast<size_t>(size), MSG_PEEK);
}

void shutDownSocket(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

bool setBroadcast(SocketHandle socket, bool allowed) {
    const int value = allowed ? 1 : 0;
    return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) ==
           0;
}

int lastSocketError() {
    return errno;
}

QString socketErrorText(int code) {
    return QString::fromStdString(std::generic_category().message(code));
}

namespace socketErrors {
const int interrupted = EINTR;
const int wouldBlock = EAGAIN;
const int inProgress = EINPROGRESS;
const int brokenPipe = EPIPE;
const int connectionReset = ECONNRESET;
const int connectionRefused = ECONNREFUSED;
const int accessDenied = EACCES;
const int noBuffers = ENOBUFS;
const int addressInUse = EADDRINUSE;
const int addressNotAvailable = EADDRNOTAVAIL;
const int familyNotSupported = EAFNOSUPPORT;
const int messageTooLong = EMSGSIZE;
const int inputOutput = EIO;
const int timedOut = ETIMEDOUT;
} // namespace socketErrors

} // namespace vak
