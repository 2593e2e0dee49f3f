#include "net/streamsocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace vak {

namespace {

// The socket's address structure for `address` and `port`; its length in `length`.
sockaddr_storage socketAddress(const QHostAddress &address, quint16 port, socklen_t &length) {
    sockaddr_storage storage{};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = static_cast<uint32_t>(address.scopeId().toUInt());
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

// A call that a signal cut short or whose limit passed: nothing went, nothing failed.
int unlessAgain(int error) {
    return error == EAGAIN || error == EINTR ? socketErrors::wouldBlock : error;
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
    socket.m_socket = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (!socket.isOpen())
        error = errno;
    return socket;
}

SocketHandle StreamSocket::release() {
    return std::exchange(m_socket, noSocket);
}

void StreamSocket::reset() {
    if (isOpen())
        ::close(static_cast<int>(m_socket));
    m_socket = noSocket;
}

bool StreamSocket::startConnect(const QHostAddress &address, quint16 port, int &error) {
    socklen_t length = 0;
    const sockaddr_storage storage = socketAddress(address, port, length);
    if (::connect(static_cast<int>(m_socket), reinterpret_cast<const sockaddr *>(&storage),
                  length) == 0 ||
        errno == EINPROGRESS || errno == EINTR)
        return true;
    error = errno;
    return false;
}

int StreamSocket::connectError() const {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(static_cast<int>(m_socket), SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
}

bool StreamSocket::limitCalls(int limitMs, int &error) {
    // The system's own time-outs: a call blocks at most that long.
    const timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
    const int fd = static_cast<int>(m_socket);
    for (const int option : {SO_SNDTIMEO, SO_RCVTIMEO}) {
        if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) != 0) {
            error = errno;
            return false;
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
        return false;
    }
    m_callLimitMs = limitMs;
    return true;
}

qint64 StreamSocket::send(const char *bytes, qint64 size, int &error) {
    const ssize_t n =
        ::send(static_cast<int>(m_socket), bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n < 0)
        error = unlessAgain(errno);
    return n;
}

qint64 StreamSocket::receive(char *bytes, qint64 size, int &error) {
    const ssize_t n = ::recv(static_cast<int>(m_socket), bytes, static_cast<size_t>(size), 0);
    if (n < 0)
        error = unlessAgain(errno);
    return n;
}

bool keepAlive(SocketHandle socket, const KeepAlive &policy, int &error) {
    const int fd = static_cast<int>(socket);
    const auto seconds = [](int ms) { return std::max(1, ms / 1000); };
    const struct {
        int level;
        int option;
        int value;
    } options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1},
        {IPPROTO_TCP, TCP_KEEPIDLE, seconds(policy.idleMs)},
        {IPPROTO_TCP, TCP_KEEPINTVL, seconds(policy.intervalMs)},
        {IPPROTO_TCP, TCP_KEEPCNT, policy.count},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, policy.unackedLimitMs},
    };
    for (const auto &o : options) {
        if (::setsockopt(fd, o.level, o.option, &o.value, sizeof o.value) != 0) {
            error = errno;
            return false;
        }
    }
    return true;
}

} // namespace vak
