#include "net/formpost.h"

#include "base/errors.h"
#include "net/httpreply.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <netdb.h>
#include <system_error>
#include <thread>

namespace vak {

namespace {

const QString formContentType = QStringLiteral("application/x-www-form-urlencoded");

// How long each piece of a refused reply's body is waited for before it is dropped.
constexpr int discardPieceTimeout = 2000;
// How often a wait looks at work that signals nothing, such as the name lookup.
constexpr int pollInterval = 20;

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

// One connection to the site. Every wait runs the application's events and
// ends, with its message, when the post is cancelled or runs out of time.
class Link {
public:
    enum class Piece { Data, Closed, Silence };

    Link(bool secure, const bool &cancelled, int postTimeoutMs)
        : m_cancelled(cancelled),
          m_postDeadline(postTimeoutMs > 0 ? QDeadlineTimer(postTimeoutMs)
                                           : QDeadlineTimer(QDeadlineTimer::Forever)),
          m_postTimedOut(QStringLiteral("Post timed out.\nO site nao terminou a resposta em %1 s.")
                             .arg(postTimeoutMs / 1000.0)) {
        if (secure) {
            auto *ssl = new QSslSocket;
            // The server's certificate must pass against the system's trust
            // store; its errors are kept to tell the operator what failed.
            ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
            QObject::connect(ssl, &QSslSocket::sslErrors, ssl,
                             [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
            m_ssl = ssl;
            m_socket.reset(ssl);
        } else {
            m_socket = std::make_unique<QTcpSocket>();
        }
    }
    ~Link() { m_socket->abort(); }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Connects to the target. A name is looked up only when `known` holds no
    // addresses for it, or when none of those it holds takes the connection
    // (the site may have moved); `known` keeps what the lookup found, and
    // `lookups` counts each lookup.
    void open(const Target &target, int timeoutMs, QList<QHostAddress> &known, int &lookups) {
        const QDeadlineTimer deadline(timeoutMs);
        if (QHostAddress literal; literal.setAddress(target.host)) {
            connectToAny({literal}, target, deadline);
            return;
        }
        if (!known.isEmpty()) {
            try {
                connectToAny(known, target, deadline);
                return;
            } catch (const Error &) {
                if (m_cancelled || deadline.hasExpired() || tlsFailed())
                    throw;
            }
        }
        known.clear();
        ++lookups;
        known = lookUp(target.host, deadline);
        connectToAny(known, target, deadline);
    }

    void send(const QByteArray &bytes) { m_socket->write(bytes); }

    // Waits up to timeoutMs (0: without limit) for the next bytes of the reply.
    Piece receive(int timeoutMs, QByteArray &bytes) {
        waitUntil(
            [&] {
                return m_socket->bytesAvailable() > 0 ||
                       m_socket->state() != QAbstractSocket::ConnectedState;
            },
            timeoutMs > 0 ? QDeadlineTimer(timeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever));
        if (m_socket->bytesAvailable() > 0) {
            bytes = m_socket->readAll();
            return Piece::Data;
        }
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            return Piece::Silence;
        // Qt reports a reset by the peer as a close too.
        if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
            return Piece::Closed;
        throw Error(describeFailure());
    }

private:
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
        QString failure = socketError(EAI_NONAME, QString::fromLocal8Bit(gai_strerror(EAI_NONAME)));
        // Each address in the resolver's order, as a browser does.
        for (const QHostAddress &address : addresses) {
            m_sslErrors.clear();
            if (m_ssl)
                m_ssl->connectToHostEncrypted(address.toString(), target.port, target.host);
            else
                m_socket->connectToHost(address, target.port);
            const bool settled = waitUntil(
                [&] {
                    return established() || m_socket->state() == QAbstractSocket::UnconnectedState;
                },
                deadline);
            if (established())
                return;
            if (!settled)
                throw Error(QStringLiteral("Connect timed out."));
            failure = describeFailure();
            // Another address of the same name would show the same certificate.
            if (tlsFailed())
                break;
        }
        throw Error(failure);
    }

    bool established() const {
        return m_ssl ? m_ssl->isEncrypted() : m_socket->state() == QAbstractSocket::ConnectedState;
    }

    // Runs the application's events until ready() holds or the deadline
    // passes; the socket's signals end each round at once, so no byte waits.
    bool waitUntil(const std::function<bool()> &ready, const QDeadlineTimer &deadline) {
        while (!ready()) {
            if (m_cancelled)
                throw Error(interrupted);
            if (m_postDeadline.hasExpired())
                throw Error(m_postTimedOut);
            if (deadline.hasExpired())
                return false;
            QEventLoop loop;
            bool woken = false;
            const auto wake = [&] {
                woken = true;
                loop.quit();
            };
            QAbstractSocket *socket = m_socket.get();
            QObject::connect(socket, &QAbstractSocket::connected, &loop, wake);
            QObject::connect(socket, &QAbstractSocket::readyRead, &loop, wake);
            QObject::connect(socket, &QAbstractSocket::bytesWritten, &loop, wake);
            QObject::connect(socket, &QAbstractSocket::stateChanged, &loop, wake);
            QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, wake);
            if (m_ssl)
                QObject::connect(m_ssl, &QSslSocket::encrypted, &loop, wake);
            const qint64 left = std::min(deadline.deadline(), m_postDeadline.deadline()) -
                                QDeadlineTimer::current().deadline();
            QTimer::singleShot(left < 0 ? pollInterval : std::min<qint64>(left, pollInterval),
                               &loop, wake);
            loop.exec();
            // Only the application's exit ends the loop without waking it.
            if (!woken)
                throw Error(interrupted);
        }
        return true;
    }

    bool tlsFailed() const {
        switch (m_socket->error()) {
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
        const QString qtText = m_socket->errorString();
        switch (m_socket->error()) {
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

    const bool &m_cancelled;
    const QDeadlineTimer m_postDeadline;
    const QString m_postTimedOut;
    std::unique_ptr<QTcpSocket> m_socket;
    QSslSocket *m_ssl = nullptr;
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
    const Target target = parseTarget(url);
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

    Link link(target.secure, m_cancelled, m_postTimeout);
    link.open(target, m_connectTimeout, m_addresses[target.host], m_lookups);
    link.send(request);

    const QString readTimedOut =
        QStringLiteral("Read timed out.\nO site aceitou a conexao mas ficou %1 s sem responder.")
            .arg(m_readTimeout / 1000.0);
    HttpReplyReader reply;
    while (!reply.headersComplete() && !reply.failed()) {
        if (!readPiece(link, reply, m_readTimeout))
            throw Error(readTimedOut);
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
                   readPiece(link, reply, discardPieceTimeout)) {
            }
        } catch (const Error &) {
            // The status line says more than how the dropped body ended.
        }
        throw Error(QString::fromLatin1(reply.statusLine()));
    }

    while (!reply.done() && !reply.failed()) {
        if (!readPiece(link, reply, m_readTimeout))
            throw Error(readTimedOut);
    }
    if (reply.failed())
        throw Error(reply.error());
    return reply.body();
}

} // namespace vak
