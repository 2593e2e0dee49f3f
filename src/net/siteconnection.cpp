#include "net/siteconnection.h"

#include "net/httpreply.h"
#include "net/namelookup.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <algorithm>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace vak {

namespace {

// A name lookup on a thread of its own: the resolver has no way to be
// interrupted, and a post must end at a cancel or its limit whatever the name
// server does. The thread may outlive an abandoned wait; it owns what it writes.
std::future<NameLookup> startLookup(const QString &host) {
    std::promise<NameLookup> promise;
    std::future<NameLookup> future = promise.get_future();
    std::thread([promise = std::move(promise), host]() mutable {
        promise.set_value(lookUpName(host));
    }).detach();
    return future;
}

// True once one of `sockets` is ready within `ms`, with what was found in their `happened`; a
// signal that cuts the wait short counts as not ready yet.
bool waitFor(SocketWait *sockets, std::size_t count, int ms) {
    const int ready = waitForSockets(sockets, count, ms);
    if (ready < 0 && lastSocketError() != socketErrors::interrupted)
        throw systemFailure(PostError::Cause::Transfer, lastSocketError());
    return ready > 0;
}

// True when something is waiting on `socket` right now: bytes, a close or an error.
bool readableNow(SocketHandle socket) {
    SocketWait wait{socket, socketReadable};
    return waitFor(&wait, 1, 0);
}

// The addresses in the order they are tried, as browsers do: the resolver's
// first, then the two families in turn, so that a broken path of one family
// delays the other by one stagger only.
QList<QHostAddress> interleaveFamilies(const QList<QHostAddress> &addresses) {
    if (addresses.size() < 3)
        return addresses;
    const auto family = addresses.first().protocol();
    QList<QHostAddress> first;
    QList<QHostAddress> other;
    for (const QHostAddress &address : addresses)
        (address.protocol() == family ? first : other).append(address);
    QList<QHostAddress> order;
    for (qsizetype i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size())
            order.append(first[i]);
        if (i < other.size())
            order.append(other[i]);
    }
    return order;
}

// How long after starting to connect to one address the next one starts, as
// browsers do (RFC 8305).
constexpr int connectStaggerMs = 250;

// While a reply is awaited, the connection proves itself alive every second, and is dead once
// its probes or its request's bytes have gone unacknowledged for 2.5 s (three probes where the
// system has no such limit): a live site's TCP answers however long its script takes. Between
// posts a probe every 15 s keeps a NAT from forgetting the connection, and one forgotten anyway
// fails before a post is put on it.
constexpr KeepAlive duringPost{1000, 1000, 3, 2500};
constexpr KeepAlive betweenPosts{15000, 1000, 3, 2500};

// A connect whose first packets may have been lost (a link that dropped, its NAT's state gone)
// is started again from a fresh port this often, beside the one still waiting.
constexpr int connectRetryMs = 1000;
constexpr std::size_t maxConnectAttempts = 6;

// How long a connection may stay unused and still serve the next post: less
// than the web servers' usual keep-alive limits, so that the site seldom
// closes it while a request is on its way.
constexpr qint64 maxIdleMs = 60000;

} // namespace

void SiteConnection::beginPost(const QDeadlineTimer &postDeadline, int postTimeoutMs) {
    m_postDeadline = postDeadline;
    m_postTimeoutMs = postTimeoutMs;
}

bool SiteConnection::keepAliveDuringPost() const {
    int error = 0;
    return keepAlive(handle(), duringPost, error);
}

void SiteConnection::waitWithoutSocket(const QDeadlineTimer &until) const {
    waitInSlices(
        [](int ms) {
            SocketWait none;
            waitForSockets(&none, 1, ms);
            return false;
        },
        until);
}

void SiteConnection::open(const SiteTarget &target, const QDeadlineTimer &deadline,
                          QList<QHostAddress> &known, int &lookups, const QByteArray &tlsSession) {
    m_destination = target.url.scheme() + target.hostHeader;
    start(connectTcp(target, deadline, known, lookups), target, deadline, tlsSession);
}

SiteConnection::Piece SiteConnection::receive(int timeoutMs, QByteArray &bytes) {
    checkCancelAndPostLimit();
    const Piece piece = receivePiece(timeoutMs, bytes);
    m_closedBySite = m_closedBySite || piece == Piece::Closed;
    return piece;
}

bool SiteConnection::startIdle(qint64 siteIdleMs) {
    if (int error = 0; !keepAlive(handle(), betweenPosts, error))
        return false;
    m_idleSince.start();
    m_idleLimitMs = maxIdleMs;
    if (siteIdleMs > 0) // a second's margin for the request's way there
        m_idleLimitMs = std::min(m_idleLimitMs, siteIdleMs - 1000);
    return true;
}

bool SiteConnection::usable() {
    return m_idleSince.isValid() && m_idleSince.elapsed() < m_idleLimitMs && quiet();
}

bool SiteConnection::waitInSlices(const std::function<bool(int ms)> &waitOnce,
                                  const QDeadlineTimer &deadline) const {
    for (;;) {
        if (m_cancelled.load(std::memory_order_relaxed))
            throw postCancelled();
        if (deadline.hasExpired())
            return false;
        checkCancelAndPostLimit();
        if (m_liveness && m_liveness->look())
            throw linkLost();
        qint64 slice = waitSliceMs;
        for (const QDeadlineTimer &limit : {deadline, m_postDeadline}) {
            if (!limit.isForever())
                slice = std::min(slice, limit.remainingTime());
        }
        if (waitOnce(static_cast<int>(std::max<qint64>(slice, 0))))
            return true;
    }
}

QDeadlineTimer SiteConnection::readDeadline(int timeoutMs) {
    return timeoutMs > 0 ? QDeadlineTimer(timeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
}

void SiteConnection::checkCancelAndPostLimit() const {
    if (m_cancelled.load(std::memory_order_relaxed))
        throw postCancelled();
    if (m_postDeadline.hasExpired())
        throw PostError(PostError::Cause::PostTimeout,
                        QStringLiteral("Post timed out.\nO site nao terminou a resposta em %1 s.")
                            .arg(m_postTimeoutMs / 1000.0));
}

StreamSocket SiteConnection::connectTcp(const SiteTarget &target, const QDeadlineTimer &deadline,
                                        QList<QHostAddress> &known, int &lookups) {
    if (QHostAddress literal; literal.setAddress(target.host))
        return connectToAny({literal}, target, deadline);
    if (!known.isEmpty()) {
        try {
            return connectToAny(known, target, deadline);
        } catch (const PostError &) {
            if (m_cancelled.load() || deadline.hasExpired())
                throw;
        }
    }
    ++lookups;
    known = lookUp(target.host, deadline);
    return connectToAny(known, target, deadline);
}

QList<QHostAddress> SiteConnection::lookUp(const QString &host,
                                           const QDeadlineTimer &deadline) const {
    std::future<NameLookup> lookup = startLookup(host);
    const bool done = waitInSlices(
        [&](int ms) {
            return lookup.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
        },
        deadline);
    if (!done)
        throw connectTimedOut();
    NameLookup found = lookup.get();
    if (found.code != 0)
        throw PostError(PostError::Cause::Lookup, socketErrorMessage(found.code, found.description),
                        found.code);
    return found.addresses;
}

StreamSocket SiteConnection::connectToAny(const QList<QHostAddress> &addresses,
                                          const SiteTarget &target,
                                          const QDeadlineTimer &deadline) {
    const QList<QHostAddress> order = interleaveFamilies(addresses);
    std::vector<Attempt> attempts;
    std::vector<SocketWait> entries;
    std::optional<PostError> failure;
    qsizetype next = 0;
    bool again = false; // the addresses are being started again
    QDeadlineTimer nextStart;
    for (;;) {
        // Every address has been started and none has answered for a while: those still
        // waiting are started again from fresh ports, beside their earlier attempts.
        if (next == order.size() && !attempts.empty() && nextStart.hasExpired()) {
            next = 0;
            again = true;
        }
        if (next < order.size() && (attempts.empty() || nextStart.hasExpired())) {
            const QHostAddress &address = order[next++];
            if (again && std::none_of(attempts.begin(), attempts.end(),
                                      [&](const Attempt &a) { return a.address == address; }))
                continue; // it failed already
            Attempt attempt{connectTo(address, target.port, failure), address};
            if (attempt.socket.isOpen()) {
                if (attempts.size() >= maxConnectAttempts)
                    attempts.erase(attempts.begin());
                attempts.push_back(std::move(attempt));
                nextStart = QDeadlineTimer(next < order.size() ? connectStaggerMs : connectRetryMs);
            }
            continue;
        }
        if (attempts.empty())
            break;
        entries.clear();
        for (const Attempt &attempt : attempts)
            entries.push_back({attempt.socket.handle(), socketWritable});
        // The next start is due at nextStart: another address, or one started again.
        const bool settled = waitInSlices(
            [&](int ms) {
                ms = static_cast<int>(std::min<qint64>(ms, nextStart.remainingTime()));
                return waitFor(entries.data(), entries.size(), ms) || nextStart.hasExpired();
            },
            deadline);
        if (!settled)
            throw connectTimedOut();
        for (std::size_t i = entries.size(); i-- > 0;) {
            if (entries[i].happened == 0)
                continue;
            // Writable without an error or a hang-up, the connection
            // stands and there is no error to ask for.
            const int error =
                entries[i].happened & socketFailed ? attempts[i].socket.connectError() : 0;
            if (error == 0)
                return connected(std::move(attempts[i].socket));
            failure = systemFailure(PostError::Cause::Connect, error);
            attempts.erase(attempts.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (!failure) {
        const NameLookup none = nameWithoutAddresses();
        throw PostError(PostError::Cause::Lookup, socketErrorMessage(none.code, none.description),
                        none.code);
    }
    throw *failure;
}

StreamSocket SiteConnection::connectTo(const QHostAddress &address, quint16 port,
                                       std::optional<PostError> &failure) {
    int error = 0;
    StreamSocket socket = StreamSocket::forAddress(address, error);
    if (!socket.isOpen())
        throw systemFailure(PostError::Cause::Connect, error);
    if (socket.startConnect(address, port, error))
        return socket;
    failure = systemFailure(PostError::Cause::Connect, error);
    return {};
}

StreamSocket SiteConnection::connected(StreamSocket socket) {
    if (int error = 0; !socket.limitCalls(static_cast<int>(waitSliceMs), error) ||
                       !keepAlive(socket.handle(), duringPost, error))
        throw systemFailure(PostError::Cause::Connect, error);
    return socket;
}

SiteConnection::Piece SiteConnection::readInto(HttpReplyReader &reply, int timeoutMs) {
    QByteArray bytes;
    const Piece piece = receive(timeoutMs, bytes);
    if (piece == Piece::Data)
        reply.feed(bytes);
    else if (piece == Piece::Closed)
        reply.finish();
    return piece;
}

namespace {

// A plain connection on the system's socket: a post costs the same few
// system calls as the plainest client. Each call on the socket blocks at
// most one slice of its wait.
class PlainConnection : public SiteConnection {
public:
    explicit PlainConnection(const std::atomic<bool> &cancelled) : SiteConnection(cancelled) {}

    bool send(const QByteArray &bytes) override {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            qint64 n = -1;
            int error = 0;
            waitInSlices(
                [&](int) {
                    n = m_socket.send(bytes.constData() + sent, bytes.size() - sent, error);
                    return n >= 0 || error != socketErrors::wouldBlock;
                },
                QDeadlineTimer(QDeadlineTimer::Forever));
            if (n >= 0)
                sent += n;
            else if (error == socketErrors::brokenPipe || error == socketErrors::connectionReset)
                return sent > 0; // the site closed: reading its reply tells how
            else
                throw systemFailure(PostError::Cause::Transfer, error);
        }
        return true;
    }

protected:
    void start(StreamSocket socket, const SiteTarget &, const QDeadlineTimer &,
               const QByteArray &) override {
        m_socket = std::move(socket);
    }

    Piece receivePiece(int timeoutMs, QByteArray &bytes) override {
        char buffer[8192];
        qint64 n = -1;
        int error = 0;
        const bool came = waitInSlices(
            [&](int) {
                n = m_socket.receive(buffer, sizeof buffer, error);
                return n >= 0 || error != socketErrors::wouldBlock;
            },
            readDeadline(timeoutMs));
        if (!came)
            return Piece::Silence;
        if (n > 0) {
            bytes = QByteArray(buffer, n);
            return Piece::Data;
        }
        // A reset by the peer counts as a close, as for any reply.
        if (n == 0 || error == socketErrors::connectionReset)
            return Piece::Closed;
        if (error == socketErrors::timedOut)
            return Piece::Dead;
        throw systemFailure(PostError::Cause::Transfer, error);
    }

    bool quiet() override { return !readableNow(m_socket.handle()); }
    SocketHandle handle() const override { return m_socket.handle(); }

private:
    StreamSocket m_socket;
};

// A secure connection through Qt's TLS socket, on the connected socket and
// with Qt's blocking calls: the server's certificate must pass against the
// system's trust store. Between posts the socket belongs to no thread, so
// that the next post may come from any.
class TlsConnection : public SiteConnection {
public:
    explicit TlsConnection(const std::atomic<bool> &cancelled)
        : SiteConnection(cancelled), m_socket(std::make_unique<QSslSocket>()) {
        // The errors are kept to tell the operator what failed.
        m_socket->setPeerVerifyMode(QSslSocket::VerifyPeer);
        QObject::connect(m_socket.get(), &QSslSocket::sslErrors, m_socket.get(),
                         [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
    }
    ~TlsConnection() override {
        adopt();
        m_socket->abort();
    }

    void beginPost(const QDeadlineTimer &postDeadline, int postTimeoutMs) override {
        SiteConnection::beginPost(postDeadline, postTimeoutMs);
        adopt();
    }
    void endPost() override { m_socket->moveToThread(nullptr); }

    bool send(const QByteArray &bytes) override {
        m_socket->write(bytes);
        // A site that closes meanwhile: reading its reply tells how.
        waitInSlices(
            [&](int ms) {
                m_socket->waitForBytesWritten(ms);
                return m_socket->bytesToWrite() == 0 || !connected();
            },
            QDeadlineTimer(QDeadlineTimer::Forever));
        return true;
    }

    QByteArray tlsSession() const override { return m_socket->sslConfiguration().sessionTicket(); }

protected:
    void start(StreamSocket socket, const SiteTarget &target, const QDeadlineTimer &deadline,
               const QByteArray &tlsSession) override {
        if (!m_socket->setSocketDescriptor(socket.handle()))
            throw failure();
        socket.release(); // Qt's socket closes it now
        m_socket->setPeerVerifyName(target.host);
        QSslConfiguration tls = m_socket->sslConfiguration();
        tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
        if (!tlsSession.isEmpty())
            tls.setSessionTicket(tlsSession);
        m_socket->setSslConfiguration(tls);
        m_socket->startClientEncryption();
        const bool settled = waitInSlices(
            [&](int ms) {
                m_socket->waitForEncrypted(ms);
                return m_socket->isEncrypted() || !connected();
            },
            deadline);
        if (m_socket->isEncrypted())
            return;
        if (!settled)
            throw connectTimedOut();
        throw failure();
    }

    Piece receivePiece(int timeoutMs, QByteArray &bytes) override {
        waitInSlices(
            [&](int ms) {
                if (m_socket->bytesAvailable() == 0 && connected())
                    m_socket->waitForReadyRead(ms);
                return m_socket->bytesAvailable() > 0 || !connected();
            },
            readDeadline(timeoutMs));
        if (m_socket->bytesAvailable() > 0) {
            bytes = m_socket->readAll();
            return Piece::Data;
        }
        if (connected())
            return Piece::Silence;
        // Qt reports a reset by the peer as a close too, and the system's ETIMEDOUT as a time-out.
        if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
            return Piece::Closed;
        if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
            return Piece::Dead;
        throw failure();
    }

    SocketHandle handle() const override { return m_socket->socketDescriptor(); }

    bool quiet() override {
        if (!connected() || m_socket->bytesAvailable() > 0)
            return false;
        if (!readableNow(m_socket->socketDescriptor()))
            return true;
        // What came may be a record that carries no data, such as a session
        // ticket: the connection stays usable unless a close or data came.
        m_socket->waitForReadyRead(0);
        return connected() && m_socket->bytesAvailable() == 0 &&
               !readableNow(m_socket->socketDescriptor());
    }

private:
    // The socket belongs to the calling thread from now on.
    void adopt() {
        if (m_socket->thread() != QThread::currentThread())
            m_socket->moveToThread(QThread::currentThread());
    }

    bool connected() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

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

    // What failed, from the kind of error the socket reports; the system's
    // error number for those that name one.
    PostError failure() const {
        if (!m_sslErrors.isEmpty()) {
            QStringList problems;
            for (const QSslError &error : m_sslErrors)
                problems.append(error.errorString());
            return PostError(
                PostError::Cause::Certificate,
                QStringLiteral("Certificado do site recusado: %1").arg(problems.join("; ")));
        }
        const auto transfer = [](int code) {
            return systemFailure(PostError::Cause::Transfer, code);
        };
        switch (m_socket->error()) {
        case QAbstractSocket::ConnectionRefusedError:
            return transfer(socketErrors::connectionRefused);
        case QAbstractSocket::RemoteHostClosedError:
            return transfer(socketErrors::connectionReset);
        case QAbstractSocket::SocketAccessError:
            return transfer(socketErrors::accessDenied);
        case QAbstractSocket::SocketResourceError:
            return transfer(socketErrors::noBuffers);
        case QAbstractSocket::AddressInUseError:
            return transfer(socketErrors::addressInUse);
        case QAbstractSocket::SocketAddressNotAvailableError:
            return transfer(socketErrors::addressNotAvailable);
        case QAbstractSocket::UnsupportedSocketOperationError:
            return transfer(socketErrors::familyNotSupported);
        default:
            if (tlsFailed())
                return PostError(PostError::Cause::Tls,
                                 QStringLiteral("Falha na conexao segura (https) com o site: %1")
                                     .arg(m_socket->errorString()));
            break;
        }
        // Qt keeps the system's code of the rest to itself; its text says what failed.
        return PostError(PostError::Cause::Transfer,
                         socketErrorMessage(socketErrors::inputOutput, m_socket->errorString()),
                         socketErrors::inputOutput);
    }

    std::unique_ptr<QSslSocket> m_socket;
    QList<QSslError> m_sslErrors;
};

} // namespace

std::unique_ptr<SiteConnection> SiteConnection::make(bool secure,
                                                     const std::atomic<bool> &cancelled) {
    if (secure)
        return std::make_unique<TlsConnection>(cancelled);
    return std::make_unique<PlainConnection>(cancelled);
}

bool SiteConnection::answers(const SiteTarget &target, const QByteArray &request,
                             QList<QHostAddress> addresses, int limitMs,
                             const std::atomic<bool> &stop) {
    try {
        const std::unique_ptr<SiteConnection> connection = make(target.secure, stop);
        const QDeadlineTimer deadline(limitMs);
        connection->beginPost(deadline, limitMs);
        int lookups = 0;
        connection->open(target, deadline, addresses, lookups, {});
        connection->send(request);
        HttpReplyReader reply;
        return connection->readInto(reply, limitMs) == Piece::Data;
    } catch (const PostError &) {
        return false; // no reply within the limit: the link is not shown to work
    }
}

} // namespace vak
