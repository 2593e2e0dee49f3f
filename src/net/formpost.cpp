#include "net/formpost.h"

#include "base/errors.h"
#include "net/httpreply.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vak {

namespace {

const QString formContentType = QStringLiteral("application/x-www-form-urlencoded");

// How long each piece of a refused reply's body is waited for before it is dropped.
constexpr int discardPieceTimeout = 2000;
// How often a wait looks at work that signals nothing, such as the name lookup.
constexpr int pollInterval = 20;
// The longest the window goes without its events while the site keeps sending.
constexpr int eventInterval = 20;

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

// A name lookup on a worker thread, so that the window keeps running while
// the resolver waits. The thread may outlive an abandoned wait, so it owns
// what it writes.
struct Lookup {
    std::atomic<bool> finished = false;
    int code = 0;
    QString description;
    QList<QHostAddress> addresses;
};

std::shared_ptr<Lookup> startLookup(const QString &host) {
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name = host.toStdString()] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        lookup->code = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        if (lookup->code == EAI_SYSTEM) {
            lookup->description = QString::fromStdString(std::generic_category().message(errno));
        } else if (lookup->code != 0) {
            lookup->description = QString::fromLocal8Bit(gai_strerror(lookup->code));
        } else {
            for (const addrinfo *entry = found; entry; entry = entry->ai_next)
                lookup->addresses.append(QHostAddress(entry->ai_addr));
            freeaddrinfo(found);
        }
        lookup->finished.store(true, std::memory_order_release);
    }).detach();
    return lookup;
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

// One connection to the site. Every wait runs the application's events and
// ends, with its message, when the post is cancelled or runs out of time.
class Link {
public:
    enum class Piece { Data, Closed, Silence };

    // The post's own limit runs out at postDeadline, postTimeoutMs after its start.
    Link(const bool &cancelled, const QDeadlineTimer &postDeadline, int postTimeoutMs)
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
        if (QHostAddress literal; literal.setAddress(target.host)) {
            connectToAny({literal}, target, deadline);
            return;
        }
        if (!known.isEmpty()) {
            try {
                connectToAny(known, target, deadline);
                return;
            } catch (const Error &) {
                if (m_cancelled || deadline.hasExpired() || hopeless())
                    throw;
            }
        }
        ++lookups;
        known = lookUp(target.host, deadline);
        connectToAny(known, target, deadline);
    }

    virtual void send(const QByteArray &bytes) = 0;

    // Waits up to timeoutMs (0: without limit) for the next bytes of the
    // reply. However fast the site sends, every piece first looks at a cancel
    // and at the post's limit, and lets the window run its events when it has
    // not for a while.
    Piece receive(int timeoutMs, QByteArray &bytes) {
        checkCancelAndPostLimit();
        if (m_eventsDue.hasExpired()) {
            QCoreApplication::processEvents();
            m_eventsDue.setRemainingTime(eventInterval);
            checkCancelAndPostLimit();
        }
        return receivePiece(timeoutMs, bytes);
    }

protected:
    virtual Piece receivePiece(int timeoutMs, QByteArray &bytes) = 0;
    // Connects to one address: true once established; false, with why in
    // `failure`, when the address refused. Throws when the deadline passes.
    virtual bool connectTo(const QHostAddress &address, const Target &target,
                           const QDeadlineTimer &deadline, QString &failure) = 0;
    // True when no other address of the same name can do better.
    virtual bool hopeless() const { return false; }
    // Connects what ends a round of waiting early (the socket's signals).
    virtual void wakeOn(QEventLoop &loop, const std::function<void()> &wake) = 0;

    // Runs the application's events until ready() holds or the deadline
    // passes; the socket's signals end each round at once, so no byte waits.
    // The limit that runs out first says its cause: the wait's own (the
    // connect or the read) when it runs out with the post's.
    bool waitUntil(const std::function<bool()> &ready, const QDeadlineTimer &deadline) {
        while (!ready()) {
            if (m_cancelled)
                throw Error(interrupted);
            if (deadline.hasExpired())
                return false;
            checkCancelAndPostLimit();
            QEventLoop loop;
            bool woken = false;
            const auto wake = [&] {
                woken = true;
                loop.quit();
            };
            wakeOn(loop, wake);
            const qint64 left = std::min(deadline.deadline(), m_postDeadline.deadline()) -
                                QDeadlineTimer::current().deadline();
            QTimer::singleShot(left < 0 ? pollInterval : std::min<qint64>(left, pollInterval),
                               &loop, wake);
            loop.exec();
            m_eventsDue.setRemainingTime(eventInterval);
            // Only the application's exit ends the loop without waking it.
            if (!woken)
                throw Error(interrupted);
        }
        return true;
    }

    static QDeadlineTimer readDeadline(int timeoutMs) {
        return timeoutMs > 0 ? QDeadlineTimer(timeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    }

private:
    void checkCancelAndPostLimit() const {
        if (m_cancelled)
            throw Error(interrupted);
        if (m_postDeadline.hasExpired())
            throw Error(QStringLiteral("Post timed out.\nO site nao terminou a resposta em %1 s.")
                            .arg(m_postTimeoutMs / 1000.0));
    }

    QList<QHostAddress> lookUp(const QString &host, const QDeadlineTimer &deadline) {
        const auto lookup = startLookup(host);
        if (!waitUntil([&] { return lookup->finished.load(std::memory_order_acquire); }, deadline))
            throw Error(QStringLiteral("Connect timed out."));
        if (lookup->code != 0)
            throw Error(socketError(lookup->code, lookup->description));
        return lookup->addresses;
    }

    void connectToAny(const QList<QHostAddress> &addresses, const Target &target,
                      const QDeadlineTimer &deadline) {
        QString failure;
        // Each address in the resolver's order, as a browser does.
        for (const QHostAddress &address : addresses) {
            if (connectTo(address, target, deadline, failure))
                return;
            if (hopeless())
                break;
        }
        // Worded only when needed: the resolver's text is looked up in the
        // message catalogue, which costs more than a connect on a nearby site.
        if (failure.isEmpty())
            failure = socketError(EAI_NONAME, QString::fromLocal8Bit(gai_strerror(EAI_NONAME)));
        throw Error(failure);
    }

    const bool &m_cancelled;
    const QDeadlineTimer m_postDeadline;
    const int m_postTimeoutMs;
    // When the window is next due to run its events.
    QDeadlineTimer m_eventsDue{eventInterval};
};

// A plain connection on a socket of the system's own. Each call blocks for at
// most a short quick wait, as a site nearby needs: a post then costs the same
// few system calls as the plainest client. A site that makes it wait longer
// is waited for in rounds of the event loop, so the window keeps running.
class PlainLink : public Link {
public:
    using Link::Link;
    ~PlainLink() override { closeSocket(); }

    void send(const QByteArray &bytes) override {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent,
                                     static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n >= 0) {
                sent += n;
            } else if (errno == EAGAIN || errno == EINTR) {
                waitFor(POLLOUT, QDeadlineTimer(QDeadlineTimer::Forever));
            } else if (errno == EPIPE || errno == ECONNRESET) {
                return; // the site closed: reading its reply tells how
            } else {
                throw Error(systemError(errno));
            }
        }
    }

protected:
    Piece receivePiece(int timeoutMs, QByteArray &bytes) override {
        const QDeadlineTimer deadline = readDeadline(timeoutMs);
        for (;;) {
            char buffer[8192];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                bytes = QByteArray(buffer, n);
                return Piece::Data;
            }
            // A reset by the peer counts as a close, as for any reply.
            if (n == 0 || errno == ECONNRESET)
                return Piece::Closed;
            if (errno != EAGAIN && errno != EINTR)
                throw Error(systemError(errno));
            if (!waitFor(POLLIN, deadline))
                return Piece::Silence;
        }
    }

    bool connectTo(const QHostAddress &address, const Target &target,
                   const QDeadlineTimer &deadline, QString &failure) override {
        closeSocket();
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(target.port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
            in6->sin6_scope_id = static_cast<uint32_t>(address.scopeId().toUInt());
            length = sizeof(sockaddr_in6);
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(target.port);
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        }
        m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw Error(systemError(errno));
        // Every blocking call on the socket ends after the quick wait.
        const timeval quickWait{0, quickWaitMs * 1000};
        for (const int option : {SO_SNDTIMEO, SO_RCVTIMEO}) {
            if (::setsockopt(m_fd, SOL_SOCKET, option, &quickWait, sizeof quickWait) != 0)
                throw Error(systemError(errno));
        }
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
            // Still connecting after the quick wait (a signal may cut it
            // short too): the rest is waited for with the window running.
            if (errno != EINPROGRESS && errno != EINTR) {
                failure = systemError(errno);
                return false;
            }
            short ready = 0;
            if (!waitFor(POLLOUT, deadline, &ready))
                throw Error(QStringLiteral("Connect timed out."));
            // Writable without an error or a hang-up, the connection stands
            // and there is no error to ask for.
            if (ready & (POLLERR | POLLHUP)) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0) {
                    failure = systemError(error);
                    return false;
                }
            }
        }
        return true;
    }

    void wakeOn(QEventLoop &loop, const std::function<void()> &wake) override {
        auto *notifier = new QSocketNotifier(
            m_fd, m_waitingFor == POLLIN ? QSocketNotifier::Read : QSocketNotifier::Write, &loop);
        QObject::connect(notifier, &QSocketNotifier::activated, &loop, wake);
    }

private:
    // True once the socket is ready for `events`, with what poll reported in
    // `revents` when asked; false when the deadline passed. The blocking call
    // before it has had its quick wait, so this waits with the window running.
    bool waitFor(short events, const QDeadlineTimer &deadline, short *revents = nullptr) {
        pollfd entry{m_fd, events, 0};
        m_waitingFor = events;
        const bool ready = waitUntil(
            [&] {
                entry.revents = 0;
                return ::poll(&entry, 1, 0) > 0;
            },
            deadline);
        if (revents)
            *revents = entry.revents;
        return ready;
    }

    void closeSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // How long a call may hold the window before it runs the event loop.
    static constexpr int quickWaitMs = 2;
    int m_fd = -1;
    short m_waitingFor = POLLIN;
};

// A secure connection through Qt's TLS socket: the server's certificate must
// pass against the system's trust store.
class TlsLink : public Link {
public:
    TlsLink(const bool &cancelled, const QDeadlineTimer &postDeadline, int postTimeoutMs)
        : Link(cancelled, postDeadline, postTimeoutMs) {
        // The errors are kept to tell the operator what failed.
        m_socket.setPeerVerifyMode(QSslSocket::VerifyPeer);
        QObject::connect(&m_socket, &QSslSocket::sslErrors, &m_socket,
                         [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
    }
    ~TlsLink() override { m_socket.abort(); }

    void send(const QByteArray &bytes) override { m_socket.write(bytes); }

protected:
    Piece receivePiece(int timeoutMs, QByteArray &bytes) override {
        waitUntil(
            [&] {
                return m_socket.bytesAvailable() > 0 ||
                       m_socket.state() != QAbstractSocket::ConnectedState;
            },
            readDeadline(timeoutMs));
        if (m_socket.bytesAvailable() > 0) {
            bytes = m_socket.readAll();
            return Piece::Data;
        }
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            return Piece::Silence;
        // Qt reports a reset by the peer as a close too.
        if (m_socket.error() == QAbstractSocket::RemoteHostClosedError)
            return Piece::Closed;
        throw Error(describeFailure());
    }

    bool connectTo(const QHostAddress &address, const Target &target,
                   const QDeadlineTimer &deadline, QString &failure) override {
        m_sslErrors.clear();
        m_socket.connectToHostEncrypted(address.toString(), target.port, target.host);
        const bool settled = waitUntil(
            [&] {
                return m_socket.isEncrypted() ||
                       m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            deadline);
        if (m_socket.isEncrypted())
            return true;
        if (!settled)
            throw Error(QStringLiteral("Connect timed out."));
        failure = describeFailure();
        return false;
    }

    // Another address of the same name would show the same certificate.
    bool hopeless() const override { return tlsFailed(); }

    void wakeOn(QEventLoop &loop, const std::function<void()> &wake) override {
        QObject::connect(&m_socket, &QAbstractSocket::connected, &loop, wake);
        QObject::connect(&m_socket, &QAbstractSocket::readyRead, &loop, wake);
        QObject::connect(&m_socket, &QAbstractSocket::bytesWritten, &loop, wake);
        QObject::connect(&m_socket, &QAbstractSocket::stateChanged, &loop, wake);
        QObject::connect(&m_socket, &QAbstractSocket::errorOccurred, &loop, wake);
        QObject::connect(&m_socket, &QSslSocket::encrypted, &loop, wake);
    }

private:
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
    if (m_busy)
        throw Error(QStringLiteral("Envio ao site recusado: outro envio ainda aguarda a resposta "
                                   "do site."));
    if (m_cancelled)
        throw Error(interrupted);
    const Target target = targetOf(url);
    m_busy = true;
    const auto idle = qScopeGuard([this] { m_busy = false; });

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
