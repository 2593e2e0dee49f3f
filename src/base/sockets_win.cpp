#include "base/sockets.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace vak {

namespace {

// Winsock must be started before the first socket call, name lookups included, and every
// layer's calls go through here or through Qt (which starts it again for itself: the calls
// nest). Started while the program loads, before main(); a failure shows in the first socket
// call's error, WSANOTINITIALISED.
struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
} winsock;

} // namespace

// select(), not WSAPoll(): before Windows 10 2004, WSAPoll does not report a connect that
// fails, so the wait would last its whole limit.
int waitForSockets(SocketWait *sockets, std::size_t count, int timeoutMs) {
    fd_set read;
    fd_set write;
    fd_set except;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&except);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        sockets[i].happened = 0;
        const auto socket = static_cast<SOCKET>(sockets[i].socket);
        if (sockets[i].socket == noSocket || i >= FD_SETSIZE)
            continue;
        any = true;
        if (sockets[i].events & socketReadable)
            FD_SET(socket, &read);
        if (sockets[i].events & socketWritable)
            FD_SET(socket, &write);
        // A connect that failed shows here, as does out-of-band data.
        FD_SET(socket, &except);
    }
    if (!any) {
        // select() refuses to wait on nothing.
        if (timeoutMs < 0)
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &read, &write, &except, timeoutMs < 0 ? nullptr : &limit);
    if (ready <= 0)
        return ready < 0 ? -1 : 0;
    int found = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto socket = static_cast<SOCKET>(sockets[i].socket);
        if (sockets[i].socket == noSocket || i >= FD_SETSIZE)
            continue;
        int happened = (FD_ISSET(socket, &read) ? socketReadable : 0) |
                       (FD_ISSET(socket, &write) ? socketWritable : 0);
        if (FD_ISSET(socket, &except))
            happened |= sockets[i].events & socketUrgent ? socketUrgent : socketFailed;
        sockets[i].happened = happened;
        found += happened != 0 ? 1 : 0;
    }
    return found;
}

qint64 peekSocket(SocketHandle socket, char *bytes, qint64 size) {
    return ::recv(static_cast<SOCKET>(socket), bytes, static_cast<int>(size), MSG_PEEK);
}

void shutDownSocket(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

bool setBroadcast(SocketHandle socket, bool allowed) {
    const BOOL value = allowed ? TRUE : FALSE;
    return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_BROADCAST,
                        reinterpret_cast<const char *>(&value), sizeof value) == 0;
}

int lastSocketError() {
    return WSAGetLastError();
}

QString socketErrorText(int code) {
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (length == 0)
        return QStringLiteral("Unknown error %1").arg(code);
    const QString message = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    LocalFree(text);
    return message;
}

namespace socketErrors {
const int interrupted = WSAEINTR;
const int wouldBlock = WSAEWOULDBLOCK;
const int inProgress = WSAEWOULDBLOCK;  // how Winsock answers a non-blocking connect
const int brokenPipe = WSAECONNABORTED; // a send after the connection broke
const int connectionReset = WSAECONNRESET;
const int connectionRefused = WSAECONNREFUSED;
const int accessDenied = WSAEACCES;
const int noBuffers = WSAENOBUFS;
const int addressInUse = WSAEADDRINUSE;
const int addressNotAvailable = WSAEADDRNOTAVAIL;
const int familyNotSupported = WSAEAFNOSUPPORT;
const int messageTooLong = WSAEMSGSIZE;
// Winsock has no number for a failure in general; the C runtime's EIO stands for it, beside
// the text of whoever failed.
const int inputOutput = EIO;
const int timedOut = WSAETIMEDOUT;
} // namespace socketErrors

} // namespace vak
