#include "net/formpost.h"

#include "base/errors.h"
#include "net/httpreply.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QScopeGuard>
#include <QSslSocket>
#include <QUrl>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vak {

namespace {

const QString formContentType = QStringLiteral("application/x-www-form-urlencoded");

// How long each piece of a refused reply's body is waited for before it is dropped.
constexpr int discardPieceTimeout = 2000;

QString socketError(int code, const QString &description) {
    return QStringLiteral("Socket Error # %1\n%2").arg(code).arg(description);
}

QString systemError(int code) {
    return socketError(code, QString::fromStdString(std::generic_category().message(code)));
}

// Where a post goes, split from its URL.
struct Target {
    QUrl url;
    QString host;
    quint16 port = 0;
    bool secure = false;
    QByteArray path;
    QByteArray hostHeader;
};

// Where `text` points; throws vak::Error with the operator's message when it
// points nowhere a post can go.
Target parseTarget(const QString &text) {
    if (text.trimmed().isEmpty())
        throw Error(QStringLiteral("Endereco do site vazio: configure o endereco do site."));
    const QUrl url(text);
    if (!url.isValid())
        throw Error(QStringLiteral("Endereco do site invalido: %1").arg(text));
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        throw Error(
            QStringLiteral("Endereco do site deve comecar com http:// ou https://: %1").arg(text));
    if (url.host().isEmpty())
        throw Error(QStringLiteral("Endereco do site sem nome de servidor: %1").arg(text));

    Target target;
    target.url = url;
    target.secure = url.scheme() == QLatin1String("https");
    target.host = url.host(QUrl::FullyEncoded);
    const int defaultPort = target.secure ? 443 : 80;
    target.port = static_cast<quint16>(url.port(defaultPort));
    target.path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.path.isEmpty())
        target.path = "/";
    target.hostHeader = target.host.toLatin1();
    if (target.host.contains(':'))
        target.hostHeader = '[' + target.hostHeader + ']';
    if (target.port != defaultPort)
        target.hostHeader += ':' + QByteArray::number(target.port);
    return target;
}

// The target of `url`, parsed once per thread and URL: a cycle posts to the
// same few addresses thousands of times.
const Target &targetOf(const QString &url) {
    thread_local QHash<QString, Target> parsed;
    if (const auto found = parsed.constFind(url); found != parsed.constEnd())
        return *found;
    Target target = parseTarget(url);
    if (parsed.size() >= 64) // a bound for a tool whose address keeps changing
        parsed.clear();
    return *parsed.insert(url, std::move(target));
}

bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

QByteArray encodeValue(QByteArrayView value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            encoded += ch;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

// Blanks and control characters, the bytes up to the space.
QByteArray trimControls(QByteArray bytes) {
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isControl(bytes[begin]))
        ++begin;
    while (end > begin && isControl(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin);
}

// What a name lookup found: the resolver's code, its text when it failed,
// the addresses when it did not.
struct Found {
    int code = 0;
    QString description;
    QList<QHostAddress> addresses;
};

// A name lookup on a thread of its own: the resolver has no way to be
// interrupted, and a post must end at a cancel or its limit whatever the name
// server does. The thread may outlive an abandoned wait; it owns what it writes.
std::future<Found> startLookup(const QString &host) {
    std::promise<Found> promise;
    std::future<Found> future = promise.get_future();
    std::thread([promise = std::move(promise), name = host.toStdString()]() mutable {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *entries = nullptr;
        Found found;
        found.code = getaddrinfo(name.c_str(), nullptr, &hints, &entries);
        if (found.code == EAI_SYSTEM) {
            found.description = QString::fromStdString(std::generic_category().message(errno));
        } else if (found.code != 0) {
            found.description = QString::fromLocal8Bit(gai_strerror(found.code));
        } else {
            for (const addrinfo *entry = entries; entry; entry = entry->ai_next)
                found.addresses.append(QHostAddress(entry->ai_addr));
            freeaddrinfo(entries);
        }
        promise.set_value(std::move(found));
    }).detach();
    return future;
}

// Qt gives a network error its own text; these are the ones that name a
// system error.
int networkErrno(const QString &qtText) {
    if (qtText == QLatin1String("Network unreachable"))
        return ENETUNREACH;
    if (qtText == QLatin1String("Host unreachable"))
        return EHOSTUNREACH;
    if (qtText == QLatin1String("Connection timed out"))
        return ETIMEDOUT;
    return 0;
}

const QString interrupted =
    QStringLiteral("Envio ao site interrompido: o programa esta sendo encerrado.");

// The moment `ms` after `start`; never when ms is 0.
QDeadlineTimer deadlineAfter(const QDeadlineTimer &start, int ms) {
    return ms > 0 ? start + ms : QDeadlineTimer(QDeadlineTimer::Forever);
}

// True once `fd` is ready for `events` within `ms`, with what poll reported
// in `revents`; a signal that cuts the wait short counts as not ready yet.
bool pollFor(int fd, short events, int ms, short &revents) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, ms);
    if (ready < 0 && errno != EINTR)
        throw Error(systemError(errno));
    revents = entry.revents;
    return ready > 0;
}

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

// A socket descriptor closed with its owner unless given away.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// One connection to the site. Every wait blocks the calling thread in slices
// of at most waitSliceMs, and ends, with its message, when the post is
// cancelled (from any thread) or runs out of time.
class Link {
public:
    enum class Piece { Data, Closed, Silence };

    // The post's own limit runs out at postDeadline, postTimeoutMs after its start.
    Link(const std::atomic<bool> &cancelled, const QDeadlineTimer &postDeadline, int postTimeoutMs)
        : m_cancelled(cancelled), m_postDeadline(postDeadline), m_postTimeoutMs(postTimeoutMs) {}
    virtual ~Link() = default;
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Connects to the target by `deadline`. A name is looked up only when
    // `known` holds no addresses for it, or when none of those it holds takes
    // the connection (the site may have moved); `known` keeps what the lookup
    // found, and `lookups` counts each lookup.
    void open(const Target &target, const QDeadlineTimer &deadline, QList<QHostAddress> &known,
              int &lookups) {
        start(connectTcp(target, deadline, known, lookups), target, deadline);
    }

    virtual void send(const QByteArray &bytes) = 0;

    // Waits up to timeoutMs (0: without limit) for the next bytes of the
    // reply. However fast the site sends, every piece first looks at a cancel
    // and at the post's limit.
    Piece receive(int timeoutMs, QByteArray &bytes) {
        checkCancelAndPostLimit();
        return receivePiece(timeoutMs, bytes);
    }

protected:
    // Takes over the connected socket `fd`, by `deadline` for what the
    // connection still needs before the request can go.
    virtual void start(Descriptor fd, const Target &target, const QDeadlineTimer &deadline) = 0;
    virtual Piece receivePiece(int timeoutMs, QByteArray &bytes) = 0;

    // Calls waitOnce(ms), which blocks at most ms, until it returns true or the
    // deadline passes (false). Between the calls a cancel or the post's limit
    // ends the wait with its error. The limit that runs out first says its
    // cause: the wait's own (the connect or the read) when it runs out with the
    // post's.
    bool waitInSlices(const std::function<bool(int ms)> &waitOnce,
                      const QDeadlineTimer &deadline) const {
        for (;;) {
            if (m_cancelled.load(std::memory_order_relaxed))
                throw Error(interrupted);
            if (deadline.hasExpired())
                return false;
            checkCancelAndPostLimit();
            qint64 slice = waitSliceMs;
            for (const QDeadlineTimer &limit : {deadline, m_postDeadline}) {
                if (!limit.isForever())
                    slice = std::min(slice, limit.remainingTime());
            }
            if (waitOnce(static_cast<int>(std::max<qint64>(slice, 0))))
                return true;
        }
    }

    // Waits, in slices, until `fd` is ready for `events`; false when the deadline passed.
    bool waitForSocket(int fd, short events, const QDeadlineTimer &deadline,
                       short *revents = nullptr) const {
        short happened = 0;
        const bool ready =
            waitInSlices([&](int ms) { return pollFor(fd, events, ms, happened); }, deadline);
        if (revents)
            *revents = happened;
        return ready;
    }

    static QDeadlineTimer readDeadline(int timeoutMs) {
        return timeoutMs > 0 ? QDeadlineTimer(timeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    }

private:
    // How long one blocking call may keep a cancel or the post's limit waiting.
    static constexpr qint64 waitSliceMs = 50;

    void checkCancelAndPostLimit() const {
        if (m_cancelled.load(std::memory_order_relaxed))
            throw Error(interrupted);
        if (m_postDeadline.hasExpired())
            throw Error(QStringLiteral("Post timed out.\nO site nao terminou a resposta em %1 s.")
                            .arg(m_postTimeoutMs / 1000.0));
    }

    Descriptor connectTcp(const Target &target, const QDeadlineTimer &deadline,
                          QList<QHostAddress> &known, int &lookups) {
        if (QHostAddress literal; literal.setAddress(target.host))
            return connectToAny({literal}, target, deadline);
        if (!known.isEmpty()) {
            try {
                return connectToAny(known, target, deadline);
            } catch (const Error &) {
                if (m_cancelled.load() || deadline.hasExpired())
                    throw;
            }
        }
        ++lookups;
        known = lookUp(target.host, deadline);
        return connectToAny(known, target, deadline);
    }

    QList<QHostAddress> lookUp(const QString &host, const QDeadlineTimer &deadline) const {
        std::future<Found> lookup = startLookup(host);
        const bool done = waitInSlices(
            [&](int ms) {
                return lookup.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
            },
            deadline);
        if (!done)
            throw Error(QStringLiteral("Connect timed out."));
        Found found = lookup.get();
        if (found.code != 0)
            throw Error(socketError(found.code, found.description));
        return found.addresses;
    }

    Descriptor connectToAny(const QList<QHostAddress> &addresses, const Target &target,
                            const QDeadlineTimer &deadline) {
        QString failure;
        // Each address in the resolver's order, as a browser does.
        for (const QHostAddress &address : addresses) {
            if (Descriptor fd = connectTo(address, target.port, deadline, failure); fd.get() >= 0)
                return fd;
        }
        // Worded only when needed: the resolver's text is looked up in the
        // message catalogue, which costs more than a connect on a nearby site.
        if (failure.isEmpty())
            failure = socketError(EAI_NONAME, QString::fromLocal8Bit(gai_strerror(EAI_NONAME)));
        throw Error(failure);
    }

    // A socket connected to one address; none, with why in `failure`, when the
    // address refused. Throws when the deadline passes.
    Descriptor connectTo(const QHostAddress &address, quint16 port, const QDeadlineTimer &deadline,
                         QString &failure) const {
        socklen_t length = 0;
        const sockaddr_storage storage = socketAddress(address, port, length);
        Descriptor fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            throw Error(systemError(errno));
        // Every blocking call on the socket, the connect's included, ends
        // after one slice.
        const timeval slice{0, waitSliceMs * 1000};
        for (const int option : {SO_SNDTIMEO, SO_RCVTIMEO}) {
            if (::setsockopt(fd.get(), SOL_SOCKET, option, &slice, sizeof slice) != 0)
                throw Error(systemError(errno));
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&storage), length) == 0)
            return fd;
        if (errno != EINPROGRESS && errno != EINTR) {
            failure = systemError(errno);
            return {};
        }
        short ready = 0;
        if (!waitForSocket(fd.get(), POLLOUT, deadline, &ready))
            throw Error(QStringLiteral("Connect timed out."));
        // Writable without an error or a hang-up, the connection stands and
        // there is no error to ask for.
        if (ready & (POLLERR | POLLHUP)) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) {
                failure = systemError(error);
                return {};
            }
        }
        return fd;
    }

    const std::atomic<bool> &m_cancelled;
    const QDeadlineTimer m_postDeadline;
    const int m_postTimeoutMs;
};

// A plain connection on the system's socket: a post costs the same few
// system calls as the plainest client. The socket's own time-outs are the
// slices of its waits: each call blocks at most that long.
class PlainLink : public Link {
public:
    using Link::Link;

    void send(const QByteArray &bytes) override {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = -1;
            waitInSlices(
                [&](int) {
                    n = ::send(m_fd.get(), bytes.constData() + sent,
                               static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
                    return n >= 0 || (errno != EAGAIN && errno != EINTR);
                },
                QDeadlineTimer(QDeadlineTimer::Forever));
            if (n >= 0)
                sent += n;
            else if (errno == EPIPE || errno == ECONNRESET)
                return; // the site closed: reading its reply tells how
            else
                throw Error(systemError(errno));
        }
    }

protected:
    void start(Descriptor fd, const Target &, const QDeadlineTimer &) override {
        m_fd = std::move(fd);
    }

    Piece receivePiece(int timeoutMs, QByteArray &bytes) override {
        char buffer[8192];
        ssize_t n = -1;
        const bool came = waitInSlices(
            [&](int) {
                n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
                return n >= 0 || (errno != EAGAIN && errno != EINTR);
            },
            readDeadline(timeoutMs));
        if (!came)
            return Piece::Silence;
        if (n > 0) {
            bytes = QByteArray(buffer, n);
            return Piece::Data;
        }
        // A reset by the peer counts as a close, as for any reply.
        if (n == 0 || errno == ECONNRESET)
            return Piece::Closed;
        throw Error(systemError(errno));
    }

private:
    Descriptor m_fd;
};

// A secure connection through Qt's TLS socket, on the connected socket and
// with Qt's blocking calls: the server's certificate must pass against the
// system's trust store.
class TlsLink : public Link {
public:
    TlsLink(const std::atomic<bool> &cancelled, const QDeadlineTimer &postDeadline,
            int postTimeoutMs)
        : Link(cancelled, postDeadline, postTimeoutMs) {
        // The errors are kept to tell the operator what failed.
        m_socket.setPeerVerifyMode(QSslSocket::VerifyPeer);
        QObject::connect(&m_socket, &QSslSocket::sslErrors, &m_socket,
                         [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
    }
    ~TlsLink() override { m_socket.abort(); }

    void send(const QByteArray &bytes) override {
        m_socket.write(bytes);
        // A site that closes meanwhile: reading its reply tells how.
        waitInSlices(
            [&](int ms) {
                m_socket.waitForBytesWritten(ms);
                return m_socket.bytesToWrite() == 0 || !connected();
            },
            QDeadlineTimer(QDeadlineTimer::Forever));
    }

protected:
    void start(Descriptor fd, const Target &target, const QDeadlineTimer &deadline) override {
        if (!m_socket.setSocketDescriptor(fd.get()))
            throw Error(describeFailure());
        fd.release(); // the socket closes it now
        m_socket.setPeerVerifyName(target.host);
        m_socket.startClientEncryption();
        const bool settled = waitInSlices(
            [&](int ms) {
                m_socket.waitForEncrypted(ms);
                return m_socket.isEncrypted() || !connected();
            },
            deadline);
        if (m_socket.isEncrypted())
            return;
        if (!settled)
            throw Error(QStringLiteral("Connect timed out."));
        throw Error(describeFailure());
    }

    Piece receivePiece(int timeoutMs, QByteArray &bytes) override {
        waitInSlices(
            [&](int ms) {
                if (m_socket.bytesAvailable() == 0 && connected())
                    m_socket.waitForReadyRead(ms);
                return m_socket.bytesAvailable() > 0 || !connected();
            },
            readDeadline(timeoutMs));
        if (m_socket.bytesAvailable() > 0) {
            bytes = m_socket.readAll();
            return Piece::Data;
        }
        if (connected())
            return Piece::Silence;
        // Qt reports a reset by the peer as a close too.
        if (m_socket.error() == QAbstractSocket::RemoteHostClosedError)
            return Piece::Closed;
        throw Error(describeFailure());
    }

private:
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    bool tlsFailed() const {
        switch (m_socket.error()) {
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return true;
        default:
            return !m_sslErrors.isEmpty();
        }
    }

    QString describeFailure() const {
        if (!m_sslErrors.isEmpty()) {
            QStringList problems;
            for (const QSslError &error : m_sslErrors)
                problems.append(error.errorString());
            return QStringLiteral("Certificado do site recusado: %1").arg(problems.join("; "));
        }
        const QString qtText = m_socket.errorString();
        switch (m_socket.error()) {
        case QAbstractSocket::ConnectionRefusedError:
            return systemError(ECONNREFUSED);
        case QAbstractSocket::RemoteHostClosedError:
            return systemError(ECONNRESET);
        case QAbstractSocket::SocketAccessError:
            return systemError(EACCES);
        case QAbstractSocket::SocketResourceError:
            return systemError(ENOBUFS);
        case QAbstractSocket::AddressInUseError:
            return systemError(EADDRINUSE);
        case QAbstractSocket::SocketAddressNotAvailableError:
            return systemError(EADDRNOTAVAIL);
        case QAbstractSocket::UnsupportedSocketOperationError:
            return systemError(EAFNOSUPPORT);
        case QAbstractSocket::NetworkError:
            if (const int code = networkErrno(qtText))
                return systemError(code);
            break;
        default:
            if (tlsFailed())
                return QStringLiteral("Falha na conexao segura (https) com o site: %1").arg(qtText);
            break;
        }
        // Qt keeps the system's code of the rest to itself; its text says what failed.
        return socketError(EIO, qtText);
    }

    QSslSocket m_socket;
    QList<QSslError> m_sslErrors;
};

// Reads the next piece into the reply; false when the site stayed silent for timeoutMs.
bool readPiece(Link &link, HttpReplyReader &reply, int timeoutMs) {
    QByteArray bytes;
    switch (link.receive(timeoutMs, bytes)) {
    case Link::Piece::Data:
        reply.feed(bytes);
        return true;
    case Link::Piece::Closed:
        reply.finish();
        return true;
    case Link::Piece::Silence:
        return false;
    }
    return false;
}

} // namespace

FormPost::FormPost(QObject *parent) : QObject(parent) {}

QByteArray FormPost::encodeBody(const QList<QByteArray> &formLines) {
    QByteArray body;
    for (const QByteArray &line : formLines) {
        // The name and its "=" go as they are; only the value is encoded.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            body += line;
        else
            body += line.first(equals + 1) + encodeValue(QByteArrayView(line).sliced(equals + 1));
        if (formLines.size() >= 2)
            body += '&';
    }
    return trimControls(body);
}

QByteArray FormPost::post(const QString &url, const QList<QByteArray> &formLines) {
    if (m_busy.exchange(true))
        throw Error(QStringLiteral("Envio ao site recusado: outro envio ainda aguarda a resposta "
                                   "do site."));
    const auto idle = qScopeGuard([this] { m_busy.store(false); });
    if (m_cancelled.load())
        throw Error(interrupted);
    const Target target = targetOf(url);

    if (m_contentType.isEmpty() ||
        m_contentType.compare(QLatin1String("text/html"), Qt::CaseInsensitive) == 0)
        m_contentType = formContentType;
    const QByteArray body = encodeBody(formLines);

    QByteArray request = "POST " + target.path + " HTTP/1.0\r\n";
    request += "Connection: keep-alive\r\n";
    request += "Content-Type: " + m_contentType.toLatin1() + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "Host: " + target.hostHeader + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "User-Agent: Mozilla/5.0 (compatible; Test)\r\n";
    QList<QByteArray> cookies;
    for (const QNetworkCookie &cookie : m_cookies.cookiesForUrl(target.url))
        cookies.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    if (!cookies.isEmpty())
        request += "Cookie: " + cookies.join("; ") + "\r\n";
    request += "\r\n" + body;

    // The connect's limit and the post's run from the same moment, so that
    // the one configured shorter is the one that ends a connection that never
    // opens.
    const QDeadlineTimer start = QDeadlineTimer::current();
    const QDeadlineTimer postDeadline = deadlineAfter(start, m_postTimeout);
    const std::unique_ptr<Link> link =
        target.secure ? std::unique_ptr<Link>(
                            std::make_unique<TlsLink>(m_cancelled, postDeadline, m_postTimeout))
                      : std::make_unique<PlainLink>(m_cancelled, postDeadline, m_postTimeout);
    link->open(target, deadlineAfter(start, m_connectTimeout), m_addresses[target.host], m_lookups);
    link->send(request);

    // Worded only when needed: a cycle posts thousands of times.
    const auto readTimedOut = [this] {
        return Error(QStringLiteral(
                         "Read timed out.\nO site aceitou a conexao mas ficou %1 s sem responder.")
                         .arg(m_readTimeout / 1000.0));
    };
    HttpReplyReader reply;
    while (!reply.headersComplete() && !reply.failed()) {
        if (!readPiece(*link, reply, m_readTimeout))
            throw readTimedOut();
    }
    if (reply.failed())
        throw Error(reply.error());

    for (const QByteArray &name : {QByteArray("Set-Cookie"), QByteArray("Set-Cookie2")}) {
        for (const QByteArray &value : reply.headerValues(name))
            m_cookies.setCookiesFromUrl(QNetworkCookie::parseCookies(value), target.url);
    }

    // Redirects are not followed: anything but a plain success is refused
    // with its status line, once its body has been read and dropped.
    if (reply.status() / 100 != 2 || reply.hasHeader("Location")) {
        try {
            while (!reply.done() && !reply.failed() &&
                   readPiece(*link, reply, discardPieceTimeout)) {
            }
        } catch (const Error &) {
            // The status line says more than how the dropped body ended.
        }
        throw Error(QString::fromLatin1(reply.statusLine()));
    }

    while (!reply.done() && !reply.failed()) {
        if (!readPiece(*link, reply, m_readTimeout))
            throw readTimedOut();
    }
    if (reply.failed())
        throw Error(reply.error());
    return reply.body();
}

} // namespace vak
