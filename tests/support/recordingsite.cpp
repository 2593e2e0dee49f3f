#include "recordingsite.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vak {

namespace {

// How often blocked socket calls look whether the site is being destroyed.
constexpr int sliceMs = 50;
// A request larger than this is not a request of the tool under test.
constexpr qsizetype maxRequestBytes = 64 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool sameName(const QByteArray &a, const QByteArray &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const QList<RecordingSite::Header> &headers, const QByteArray &name) {
    for (const auto &header : headers) {
        if (sameName(header.first, name))
            return true;
    }
    return false;
}

QByteArray headBytes(int status, const QList<RecordingSite::Header> &headers) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    return head;
}

void sendAll(int fd, QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // The client may have gone; what it missed is its own business.
        if (sent <= 0)
            return;
        bytes = bytes.sliced(sent);
    }
}

} // namespace

QByteArray RecordingSite::Request::header(const QByteArray &name) const {
    for (const auto &[headerName, value] : headers) {
        if (sameName(headerName, name))
            return value;
    }
    return {};
}

QList<QByteArray> RecordingSite::Request::headerNames() const {
    QList<QByteArray> names;
    for (const auto &header : headers)
        names.append(header.first);
    return names;
}

RecordingSite::Reply RecordingSite::Reply::delayed(int ms) const {
    Reply changed = *this;
    changed.delayMs = ms;
    return changed;
}

RecordingSite::Reply RecordingSite::Reply::dripping(int msPerByte) const {
    Reply changed = *this;
    changed.dripMs = msPerByte;
    return changed;
}

RecordingSite::Reply RecordingSite::Reply::closedAfter(qsizetype byteCount) const {
    Reply changed = *this;
    changed.cutAfter = byteCount;
    return changed;
}

RecordingSite::Reply RecordingSite::Reply::resetAfter(qsizetype byteCount) const {
    Reply changed = *this;
    changed.cutAfter = byteCount;
    changed.reset = true;
    return changed;
}

RecordingSite::Reply RecordingSite::Reply::keptAlive() const {
    Reply changed = *this;
    changed.keepAlive = true;
    return changed;
}

RecordingSite::Reply RecordingSite::reply(int status, const QByteArray &body,
                                          const QList<Header> &headers) {
    QList<Header> all = headers;
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (!bodiless && !hasHeader(all, "Content-Length") && !hasHeader(all, "Transfer-Encoding"))
        all.append(Header("Content-Length", QByteArray::number(body.size())));
    return raw(headBytes(status, all) + "\r\n" + body);
}

RecordingSite::Reply RecordingSite::chunked(int status, const QList<QByteArray> &chunks,
                                            const QList<Header> &headers) {
    QList<Header> all = headers;
    all.append(Header("Transfer-Encoding", "chunked"));
    QByteArray bytes = headBytes(status, all) + "\r\n";
    for (const QByteArray &chunk : chunks)
        bytes += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    return raw(bytes + "0\r\n\r\n");
}

RecordingSite::Reply RecordingSite::raw(const QByteArray &bytes) {
    Reply reply;
    reply.bytes = bytes;
    return reply;
}

RecordingSite::Reply RecordingSite::neverAnswer() {
    Reply reply;
    reply.never = true;
    return reply;
}

RecordingSite::RecordingSite(quint16 port)
    : m_port(port), m_handler([](const Request &) { return reply(200, "ok"); }) {
    openListener();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("RecordingSite: pipe failed");
    }
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

RecordingSite::~RecordingSite() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    wake();
    m_acceptThread.join();
    // Every connection thread ends within a slice once it sees m_stopping.
    for (Connection &connection : m_connections)
        connection.thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

QString RecordingSite::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void RecordingSite::setHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void RecordingSite::enqueue(const Reply &reply) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(reply);
}

QList<RecordingSite::Request> RecordingSite::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void RecordingSite::clear() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

bool RecordingSite::waitForRequests(qsizetype count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

void RecordingSite::release() {
    {
        std::lock_guard lock(m_mutex);
        ++m_releases;
    }
    m_changed.notify_all();
}

void RecordingSite::stopListening() {
    std::unique_lock lock(m_mutex);
    m_wantListening = false;
    wake();
    m_changed.wait(lock, [&] { return m_listenFd < 0; });
}

void RecordingSite::resumeListening() {
    std::unique_lock lock(m_mutex);
    m_wantListening = true;
    m_listenFailed = false;
    wake();
    m_changed.wait(lock, [&] { return m_listenFd >= 0 || m_listenFailed; });
    if (m_listenFailed)
        throw std::runtime_error("RecordingSite: cannot listen again on the same port");
}

void RecordingSite::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeWrite, &byte, 1);
}

// Binds 127.0.0.1 on the port chosen at the first opening.
void RecordingSite::openListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("RecordingSite: cannot listen on 127.0.0.1");
    }
    if (m_port == 0)
        m_port = ntohs(address.sin_port);
    m_listenFd = fd;
}

void RecordingSite::acceptLoop() {
    for (;;) {
        int listenFd = -1;
        std::list<Connection> finished;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            if (!m_wantListening && m_listenFd >= 0) {
                ::close(m_listenFd);
                m_listenFd = -1;
                m_changed.notify_all();
            } else if (m_wantListening && m_listenFd < 0 && !m_listenFailed) {
                try {
                    openListener();
                } catch (const std::runtime_error &) {
                    m_listenFailed = true;
                }
                m_changed.notify_all();
            }
            listenFd = m_listenFd;
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                const auto next = std::next(it);
                if (*it->finished)
                    finished.splice(finished.end(), m_connections, it);
                it = next;
            }
        }
        for (Connection &connection : finished)
            connection.thread.join();

        pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {listenFd, POLLIN, 0}};
        if (::poll(fds, listenFd >= 0 ? 2 : 1, -1) < 0)
            continue;
        char drain[64];
        while (::read(m_wakeRead, drain, sizeof drain) > 0) {
        }
        if (listenFd < 0 || !(fds[1].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        auto done = std::make_shared<bool>(false);
        m_connections.push_back({std::thread([this, fd, done] {
                                     serve(fd);
                                     std::lock_guard lock(m_mutex);
                                     *done = true;
                                 }),
                                 done});
    }
}

void RecordingSite::serve(int fd) {
    Request request;
    if (readRequest(fd, request)) {
        Reply scripted;
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            m_requests.append(request);
            if (!m_queue.empty()) {
                scripted = m_queue.front();
                m_queue.pop_front();
            } else {
                handler = m_handler;
            }
        }
        m_changed.notify_all();
        answer(fd, handler ? handler(request) : scripted);
    }
    ::close(fd);
}

// Reads one request: the head up to its empty line, then the body by Content-Length.
bool RecordingSite::readRequest(int fd, Request &request) {
    qsizetype headEnd = -1;
    qsizetype wanted = -1;
    char buffer[16384];
    for (;;) {
        if (wanted >= 0 && request.raw.size() >= wanted)
            break;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, sliceMs);
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return false;
        }
        if (ready <= 0)
            continue;
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0 || request.raw.size() + received > maxRequestBytes)
            return false;
        request.raw.append(buffer, received);
        if (headEnd >= 0)
            continue;
        headEnd = request.raw.indexOf("\r\n\r\n");
        if (headEnd < 0)
            continue;
        const QList<QByteArray> lines = request.raw.first(headEnd).split('\n');
        request.requestLine = lines.first().chopped(lines.first().endsWith('\r') ? 1 : 0);
        const QList<QByteArray> words = request.requestLine.split(' ');
        request.method = words.value(0);
        request.path = words.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.first(colon), line.sliced(colon + 1).trimmed()});
        }
        wanted = headEnd + 4 + request.header("Content-Length").toLongLong();
    }
    request.body = request.raw.sliced(headEnd + 4, wanted - headEnd - 4);
    return true;
}

void RecordingSite::answer(int fd, const Reply &reply) {
    if (reply.never) {
        hold(fd);
        return;
    }
    if (!pause(reply.delayMs))
        return;
    const QByteArrayView bytes =
        reply.cutAfter >= 0
            ? QByteArrayView(reply.bytes).first(std::min(reply.cutAfter, reply.bytes.size()))
            : QByteArrayView(reply.bytes);
    if (reply.dripMs > 0) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            sendAll(fd, bytes.sliced(i, 1));
            if (!pause(reply.dripMs))
                return;
        }
    } else {
        sendAll(fd, bytes);
    }
    if (reply.reset) {
        // Closing with a zero linger time sends a reset instead of a close.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (reply.keepAlive && reply.cutAfter < 0) {
        hold(fd);
    }
}

// Waits ms; false when the site is being destroyed meanwhile.
bool RecordingSite::pause(int ms) {
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping; });
}

// Keeps the connection open until release(), the site's end, or the client's close.
void RecordingSite::hold(int fd) {
    unsigned releases = 0;
    {
        std::lock_guard lock(m_mutex);
        releases = m_releases;
    }
    char buffer[4096];
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping || m_releases != releases)
                return;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, sliceMs) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

} // namespace vak
