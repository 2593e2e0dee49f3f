/*
 * Answers HTTP requests on the loopback from a single thread. run() polls a wake pipe, the
 * listening socket and the open clients, gathers each client's bytes in a buffer of its own and,
 * once complete() finds a whole request there, sends the fixed reply and closes. The destructor
 * writes to the pipe to end that loop. Callers on other threads share only the atomic count and
 * the timeline, which m_timelineMutex guards.
 */
#include "quicksite.h"

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Content-Length must match the body: 2 for "ok".
const QByteArray kReply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\nok";

// True once `buffer` holds a whole request: its head and Content-Length bytes of body.
bool complete(const QByteArray &buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    qsizetype length = 0;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    for (const QByteArray &line : buffer.first(headEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 &&
            line.first(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = line.sliced(colon + 1).trimmed().toLongLong();
    }
    // With a head of 60 bytes and Content-Length 36, the request is whole at 60 + 4 + 36 = 100
    // bytes. Without that header the length stays 0, and the blank line ends the request.
    return buffer.size() >= headEnd + 4 + length;
}

} // namespace

QuickSite::QuickSite() {
    // Non-blocking, so that run() can accept until nobody is waiting without getting stuck.
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int fds[2];
    // The pipe is made last, so a failure anywhere in this chain leaves only the listening socket
    // to close.
    if (m_listenFd < 0 ||
        ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 128) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        throw std::runtime_error("QuickSite: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    // Started last, since run() uses the listening socket and the pipe from its first pass.
    m_thread = std::thread([this] { run(); });
}

QuickSite::~QuickSite() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeWrite, &byte, 1);
    // Joined before the descriptors are closed, as run() polls them until it leaves.
    m_thread.join();
    ::close(m_listenFd);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

QString QuickSite::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void QuickSite::startTimeline(std::size_t expected) {
    const std::lock_guard lock(m_timelineMutex);
    m_timeline.clear();
    m_timeline.reserve(expected);
    m_noting = true;
}

std::vector<QuickSite::Answer> QuickSite::takeTimeline() {
    const std::lock_guard lock(m_timelineMutex);
    m_noting = false;
    // The storage goes to the caller with the answers, which is why startTimeline() reserves again
    // each time.
    return std::exchange(m_timeline, {});
}

void QuickSite::run() {
    std::map<int, QByteArray> clients;
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt on every pass: entry 0 is the wake pipe, 1 the listening socket, and the clients
        // follow from 2.
        fds.clear();
        fds.push_back({m_wakeRead, POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        for (const auto &client : clients)
            fds.push_back({client.first, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents & POLLIN)
            break;
        if (fds[1].revents & POLLIN) {
            // Takes everyone waiting. The new clients are not in fds yet, so they are first read
            // on the next pass.
            for (;;) {
                const int fd =
                    ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                clients.emplace(fd, QByteArray());
            }
        }
        // Walks fds, not the map, so erasing a client below does not disturb the loop. Accepting
        // came first, so a descriptor number freed here cannot be reused within the same pass.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // Errors and hang-ups count too, not only POLLIN: recv() then tells what happened.
            if (!fds[i].revents)
                continue;
            const int fd = fds[i].fd;
            QByteArray &buffer = clients[fd];
            bool closed = false;
            char chunk[16384];
            for (;;) {
                const ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
                if (received > 0) {
                    buffer.append(chunk, received);
                    continue;
                }
                // EAGAIN only means that everything received so far has been read; the buffer is
                // kept for the next pass.
                closed = received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            if (!closed && complete(buffer)) {
                // A few dozen bytes always fit in an empty send buffer.
                [[maybe_unused]] const ssize_t sent =
                    ::send(fd, kReply.constData(), kReply.size(), MSG_NOSIGNAL);
                ++m_answered;
                closed = true;
                const std::lock_guard lock(m_timelineMutex);
                if (m_noting)
                    m_timeline.push_back({std::chrono::steady_clock::now(),
                                          buffer.startsWith("POST /server/online.html ")});
            }
            if (closed) {
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    // Clients whose requests were still incomplete at the stop are closed unanswered.
    for (const auto &client : clients)
        ::close(client.first);
}
