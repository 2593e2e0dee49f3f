#include "net/streamsocket.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

// Options of Windows 10 that MinGW's headers do not name yet, as the Windows SDK numbers them.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

namespace vak {

namespace {

// The socket's address structure for `address` and `port`; its length in `length`.
sockaddr_storage socketAddress(const QHostAddress &address, quint16 port, int &length) {
    sockaddr_storage storage{};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = static_cast<ULONG>(address.scopeId().toUInt());
        length = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    return storage;
}

// Waits up to limitMs for `socket` to take `event`: true when it does, or has failed (the call
// then says how); false with `error` set when the limit passed or the wait failed.
bool waitFor(SocketHandle socket, int event, int limitMs, int &error) {
    SocketWait wait{socket, event};
    const int ready = waitForSockets(&wait, 1, limitMs);
    if (ready > 0)
        return true;
    error = ready == 0 ? socketErrors::wouldBlock : lastSocketError();
    return false;
}

int unlessAgain(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? socketErrors::wouldBlock : error;
}

} // namespace

StreamSocket::StreamSocket(StreamSocket &&other) noexcept
    : m_socket(std::exchange(other.m_socket, noSocket)), m_callLimitMs(other.m_callLimitMs) {}

StreamSocket &StreamSocket::operator=(StreamSocket &&other) noexcept {
    reset();
    m_socket = std::exchange(other.m_socket, noSocket);
    m_callLimitMs = other.m_callLimitMs;
    return *this;
}

StreamSocket StreamSocket::forAddress(const QHostAddress &address, int &error) {
    StreamSocket socket;
    const int family = address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
    const SOCKET created =
        ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (created == INVALID_SOCKET) {
        error = WSAGetLastError();
        return socket;
    }
    socket.m_socket = static_cast<SocketHandle>(created);
    u_long nonBlocking = 1;
    if (::ioctlsocket(created, FIONBIO, &nonBlocking) != 0) {
        error = WSAGetLastError();
        socket.reset();
    }
    return socket;
}

SocketHandle StreamSocket::release() {
    return std::exchange(m_socket, noSocket);
}

void StreamSocket::reset() {
    if (isOpen())
        ::closesocket(static_cast<SOCKET>(m_socket));
    m_socket = noSocket;
}

bool StreamSocket::startConnect(const QHostAddress &address, quint16 port, int &error) {
    int length = 0;
    const sockaddr_storage storage = socketAddress(address, port, length);
    if (::connect(static_cast<SOCKET>(m_socket), reinterpret_cast<const sockaddr *>(&storage),
                  length) == 0)
        return true;
    const int failure = WSAGetLastError();
    if (failure == WSAEWOULDBLOCK || failure == WSAEINPROGRESS || failure == WSAEINTR)
        return true;
    error = failure;
    return false;
}

int StreamSocket::connectError() const {
    int error = 0;
    int size = sizeof error;
    ::getsockopt(static_cast<SOCKET>(m_socket), SOL_SOCKET, SO_ERROR,
                 reinterpret_cast<char *>(&error), &size);
    return error;
}

bool StreamSocket::limitCalls(int limitMs, int &) {
    // The socket stays non-blocking: send() and receive() wait for it, at most this long.
    m_callLimitMs = limitMs;
    return true;
}

qint64 StreamSocket::send(const char *bytes, qint64 size, int &error) {
    if (!waitFor(m_socket, socketWritable, m_callLimitMs, error))
        return -1;
    const int n = ::send(static_cast<SOCKET>(m_socket), bytes,
                         static_cast<int>(std::min<qint64>(size, INT_MAX)), 0);
    if (n < 0)
        error = unlessAgain(WSAGetLastError());
    return n;
}

qint64 StreamSocket::receive(char *bytes, qint64 size, int &error) {
    if (!waitFor(m_socket, socketReadable, m_callLimitMs, error))
        return -1;
    const int n = ::recv(static_cast<SOCKET>(m_socket), bytes,
                         static_cast<int>(std::min<qint64>(size, INT_MAX)), 0);
    if (n < 0)
        error = unlessAgain(WSAGetLastError());
    return n;
}

bool keepAlive(SocketHandle socket, const KeepAlive &policy, int &error) {
    const auto handle = static_cast<SOCKET>(socket);
    // Idle time and interval in milliseconds, for every Windows since Vista.
    tcp_keepalive values{1, static_cast<u_long>(policy.idleMs),
                         static_cast<u_long>(policy.intervalMs)};
    DWORD returned = 0;
    if (::WSAIoctl(handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                   nullptr, nullptr) != 0) {
        error = WSAGetLastError();
        return false;
    }
    // The count and the limit for unacknowledged bytes (in seconds) since Windows 10 1703; an
    // older system keeps its own ten probes and its retransmission limit, which only makes the
    // proof of a dead connection slower.
    const DWORD count = static_cast<DWORD>(policy.count);
    const DWORD unackedSeconds = static_cast<DWORD>(std::max(1, policy.unackedLimitMs / 1000));
    const std::pair<int, DWORD> options[] = {{TCP_KEEPCNT, count}, {TCP_MAXRT, unackedSeconds}};
    for (const auto &[option, value] : options) {
        if (::setsockopt(handle, IPPROTO_TCP, option, reinterpret_cast<const char *>(&value),
                         sizeof value) != 0 &&
            WSAGetLastError() != WSAENOPROTOOPT && WSAGetLastError() != WSAEINVAL) {
            error = WSAGetLastError();
            return false;
        }
    }
    return true;
}

} // namespace vak
