#include "net/formpost.h"

#include "base/errors.h"
#include "base/sockets.h"
#include "net/httpreply.h"
#include "net/liveness.h"
#include "net/namelookup.h"
#include "net/streamsocket.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vak {

namespace {

const QString formContentType = QStringLiteral("application/x-www-form-urlencoded");

// How long each piece of a refused reply's body is waited for before it is dropped.
constexpr int discardPieceTimeout = 2000;

QString socketError(int code, const QString &description) {
    return QStringLiteral("Socket Error # %1\n%2").arg(code).arg(description);
}

QString systemError(int code) {
    return socketError(code, socketErrorText(code));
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

// Where `text` points; throws vak::PostError with the operator's message when it
// points nowhere a post can go.
Target parseTarget(const QString &text) {
    const auto refused = [](const QString &message) {
        return PostError(PostError::Cause::Address, message);
    };
    if (text.trimmed().isEmpty())
        throw refused(QStringLiteral("Endereco do site vazio: configure o endereco do site."));
    const QUrl url(text);
    if (!url.isValid())
        throw refused(QStringLiteral("Endereco do site invalido: %1").arg(text));
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        throw refused(
            QStringLiteral("Endereco do site deve comecar com http:// ou https://: %1").arg(text));
    if (url.host().isEmpty())
        throw refused(QStringLiteral("Endereco do site sem nome de servidor: %1").arg(text));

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

const QString interrupted =
    QStringLiteral("Envio ao site interrompido: o programa esta sendo encerrado.");

PostError cancelled() {
    return PostError(PostError::Cause::Cancelled, interrupted);
}

PostError connectTimedOut() {
    return PostError(PostError::Cause::ConnectTimeout, QStringLiteral("Connect timed out."));
}

// Worded only when needed: a cycle posts thousands of times.
PostError readTimedOut(int readTimeoutMs) {
    return PostError(
        PostError::Cause::ReadTimeout,
        QStringLiteral("Read timed out.\nO site aceitou a conexao mas ficou %1 s sem responder.")
            .arg(readTimeoutMs / 1000.0));
}

PostError systemFailure(PostError::Cause cause, int code) {
    return PostError(cause, systemError(code), code);
}

// The moment `ms` after `start`; never when ms is 0.
QDeadlineTimer deadlineAfter(const QDeadlineTimer &start, int ms) {
    return ms > 0 ? start + ms : QDeadlineTimer(QDeadlineTimer::Forever);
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

PostError linkLost() {
    return PostError(PostError::Cause::LinkLost,
                     QStringLiteral("A ligacao com o site caiu durante o envio e voltou: a "
                                    "conexao, morta desde a queda, foi abandonada sem resposta "
                                    "do site."));
}

// How long a connection may stay unused and still serve the next post: less
// than the web servers' usual keep-alive limits, so that the site seldom
// closes it while a request is on its way.
constexpr qint64 maxIdleMs = 60000;

} // namespace

// One connection to the site, kept by FormPost between posts while the site
// allows. Every wait blocks the calling thread in slices of at most
// waitSliceMs, and ends, with its error, when the post is cancelled (from any
// thread) or runs out of time.
class SiteConnection {
public:
    // Dead: the connection's own keep-alive, or its unacknowledged bytes, proved the site's end
    // gone.
    enum class Piece { Data, Closed, Silence, Dead };

    explicit SiteConnection(const std::atomic<bool> &cancelled) : m_cancelled(cancelled) {}
    virtual ~SiteConnection() = default;
    SiteConnection(const SiteConnection &) = delete;
    SiteConnection &operator=(const SiteConnection &) = delete;

    // Where the connection leads: scheme, host and port.
    const QString &destination() const { return m_destination; }

    // The post now starting runs out at postDeadline, postTimeoutMs after its
    // start; the connection belongs to the calling thread until it ends.
    virtual void beginPost(const QDeadlineTimer &postDeadline, int postTimeoutMs) {
        m_postDeadline = postDeadline;
        m_postTimeoutMs = postTimeoutMs;
    }
    // A kept connection about to carry a post proves itself alive as a new one does. False when
    // the system refuses.
    bool keepAliveDuringPost() const {
        int error = 0;
        return keepAlive(handle(), duringPost, error);
    }
    // The post has ended; the connection waits for the next one, from any thread.
    virtual void endPost() {}
    // Every wait of the post looks at `liveness` between its slices, and ends with
    // Cause::LinkLost when it says so; none: nothing is watched.
    void watch(Liveness *liveness) { m_liveness = liveness; }

    // Waits until `until`, looking at the cancel, the post's limit and the liveness between its
    // slices: for a connection that can no longer bring anything.
    void waitWithoutSocket(const QDeadlineTimer &until) const {
        waitInSlices(
            [](int ms) {
                SocketWait none;
                waitForSockets(&none, 1, ms);
                return false;
            },
            until);
    }

    // Connects to the target by `deadline`. A name is looked up only when
    // `known` holds no addresses for it, or when none of those it holds takes
    // the connection (the site may have moved); `known` keeps what the lookup
    // found, and `lookups` counts each lookup.
    void open(const Target &target, const QDeadlineTimer &deadline, QList<QHostAddress> &known,
              int &lookups, const QByteArray &tlsSession) {
        m_destination = target.url.scheme() + target.hostHeader;
        start(connectTcp(target, deadline, known, lookups), target, deadline, tlsSession);
    }

    // Sends all of `bytes`. False when not one byte could go because the site
    // had already ended the connection; a close midway is left to the reply
    // to tell.
    virtual bool send(const QByteArray &bytes) = 0;

    // Waits up to timeoutMs (0: without limit) for the next bytes of the
    // reply. However fast the site sends, every piece first looks at a cancel
    // and at the post's limit.
    Piece receive(int timeoutMs, QByteArray &bytes) {
        checkCancelAndPostLimit();
        const Piece piece = receivePiece(timeoutMs, bytes);
        m_closedBySite = m_closedBySite || piece == Piece::Closed;
        return piece;
    }
    bool closedBySite() const { return m_closedBySite; }

    // The connection is idle from now on; the site keeps it at most
    // siteIdleMs (0: as long as it likes). False when it cannot be kept alive meanwhile.
    bool startIdle(qint64 siteIdleMs) {
        if (int error = 0; !keepAlive(handle(), betweenPosts, error))
            return false;
        m_idleSince.start();
        m_idleLimitMs = maxIdleMs;
        if (siteIdleMs > 0) // a second's margin for the request's way there
            m_idleLimitMs = std::min(m_idleLimitMs, siteIdleMs - 1000);
        return true;
    }
    // True when the idle connection may carry the next request: not idle too
    // long, and nothing came from the site meanwhile, neither bytes nor a close.
    bool usable() {
        return m_idleSince.isValid() && m_idleSince.elapsed() < m_idleLimitMs && quiet();
    }

    // The TLS session to resume on the next new connection to the site; empty
    // when none.
    virtual QByteArray tlsSession() const { return {}; }

protected:
    // The system's socket under the connection.
    virtual SocketHandle handle() const = 0;

    // Takes over the connected `socket`, by `deadline` for what the
    // connection still needs before the request can go.
    virtual void start(StreamSocket socket, const Target &target, const QDeadlineTimer &deadline,
                       const QByteArray &tlsSession) = 0;
    virtual Piece receivePiece(int timeoutMs, QByteArray &bytes) = 0;
    // True when nothing has arrived since the last reply.
    virtual bool quiet() = 0;

    // Calls waitOnce(ms), which blocks at most ms, until it returns true or the
    // deadline passes (false). Between the calls a cancel or the post's limit
    // ends the wait with its error. The limit that runs out first says its
    // cause: the wait's own (the connect or the read) when it runs out with the
    // post's.
    bool waitInSlices(const std::function<bool(int ms)> &waitOnce,
                      const QDeadlineTimer &deadline) const {
        for (;;) {
            if (m_cancelled.load(std::memory_order_relaxed))
                throw cancelled();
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

    static QDeadlineTimer readDeadline(int timeoutMs) {
        return timeoutMs > 0 ? QDeadlineTimer(timeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    }

private:
    // How long one blocking call may keep a cancel or the post's limit waiting.
    static constexpr qint64 waitSliceMs = 50;

    // One address being connected to.
    struct Attempt {
        StreamSocket socket;
        QHostAddress address;
    };

    void checkCancelAndPostLimit() const {
        if (m_cancelled.load(std::memory_order_relaxed))
            throw cancelled();
        if (m_postDeadline.hasExpired())
            throw PostError(
                PostError::Cause::PostTimeout,
                QStringLiteral("Post timed out.\nO site nao terminou a resposta em %1 s.")
                    .arg(m_postTimeoutMs / 1000.0));
    }

    StreamSocket connectTcp(const Target &target, const QDeadlineTimer &deadline,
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

    QList<QHostAddress> lookUp(const QString &host, const QDeadlineTimer &deadline) const {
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
            throw PostError(PostError::Cause::Lookup, socketError(found.code, found.description),
                            found.code);
        return found.addresses;
    }

    // Connects to the first of the addresses to answer. Each starts when those
    // before it have failed, or connectStaggerMs after the latest start; the
    // first to connect wins and the others are dropped. The last failure is
    // the error when none connects; the deadline's when it passes first.
    StreamSocket connectToAny(const QList<QHostAddress> &addresses, const Target &target,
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
                    nextStart =
                        QDeadlineTimer(next < order.size() ? connectStaggerMs : connectRetryMs);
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
            throw PostError(PostError::Cause::Lookup, socketError(none.code, none.description),
                            none.code);
        }
        throw *failure;
    }

    // A socket connecting to one address without waiting; none, with why in
    // `failure`, when the address refused at once.
    static StreamSocket connectTo(const QHostAddress &address, quint16 port,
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

    // The connected socket, waiting in its calls again with a slice as the
    // limit of each, and keeping itself alive as a post's connection does.
    static StreamSocket connected(StreamSocket socket) {
        if (int error = 0; !socket.limitCalls(static_cast<int>(waitSliceMs), error) ||
                           !keepAlive(socket.handle(), duringPost, error))
            throw systemFailure(PostError::Cause::Connect, error);
        return socket;
    }

    const std::atomic<bool> &m_cancelled;
    Liveness *m_liveness = nullptr;
    QDeadlineTimer m_postDeadline;
    int m_postTimeoutMs = 0;
    QString m_destination;
    bool m_closedBySite = false;
    QElapsedTimer m_idleSince;
    qint64 m_idleLimitMs = 0;
};

namespace {

// A plain connection on the system's socket: a post costs the same few
// system calls as the plainest client. Each call on the socket blocks at
// most one slice of its wait.
class PlainConnection : public SiteConnection {
public:
    using SiteConnection::SiteConnection;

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
    void start(StreamSocket socket, const Target &, const QDeadlineTimer &,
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
    void start(StreamSocket socket, const Target &target, const QDeadlineTimer &deadline,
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
                         socketError(socketErrors::inputOutput, m_socket->errorString()),
                         socketErrors::inputOutput);
    }

    std::unique_ptr<QSslSocket> m_socket;
    QList<QSslError> m_sslErrors;
};

// Reads the next piece into the reply: Data or Closed when it took one, Silence when the site
// stayed silent for timeoutMs, Dead when the connection proved itself dead.
SiteConnection::Piece readPiece(SiteConnection &connection, HttpReplyReader &reply, int timeoutMs) {
    QByteArray bytes;
    const SiteConnection::Piece piece = connection.receive(timeoutMs, bytes);
    if (piece == SiteConnection::Piece::Data)
        reply.feed(bytes);
    else if (piece == SiteConnection::Piece::Closed)
        reply.finish();
    return piece;
}

bool tookPiece(SiteConnection::Piece piece) {
    return piece == SiteConnection::Piece::Data || piece == SiteConnection::Piece::Closed;
}

// The connection's own proof that the site's end is gone.
PostError connectionDied() {
    return systemFailure(PostError::Cause::Transfer, socketErrors::timedOut);
}

// The request's bytes: its line, its headers (the site's cookies among them) and the form.
QByteArray requestBytes(const Target &target, const QByteArray &contentType,
                        const QList<QByteArray> &cookies, const QList<QByteArray> &formLines) {
    const QByteArray body = FormPost::encodeBody(formLines);
    QByteArray request = "POST " + target.path + " HTTP/1.1\r\n";
    request += "Connection: keep-alive\r\n";
    request += "Content-Type: " + contentType + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "Host: " + target.hostHeader + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "User-Agent: Mozilla/5.0 (compatible; Test)\r\n";
    if (!cookies.isEmpty())
        request += "Cookie: " + cookies.join("; ") + "\r\n";
    return request + "\r\n" + body;
}

// The site check on a fresh connection of its own, within limitMs for all of it: true when any
// reply came back over the link (an error status counts: the link carried it).
bool checkAnswered(const Target &target, const QByteArray &request, QList<QHostAddress> addresses,
                   int limitMs, const std::atomic<bool> &stop) {
    try {
        std::unique_ptr<SiteConnection> connection =
            target.secure ? std::unique_ptr<SiteConnection>(std::make_unique<TlsConnection>(stop))
                          : std::make_unique<PlainConnection>(stop);
        const QDeadlineTimer deadline(limitMs);
        connection->beginPost(deadline, limitMs);
        int lookups = 0;
        connection->open(target, deadline, addresses, lookups, {});
        connection->send(request);
        HttpReplyReader reply;
        return readPiece(*connection, reply, limitMs) == SiteConnection::Piece::Data;
    } catch (const PostError &) {
        return false; // no reply within the limit: the link is not shown to work
    }
}

} // namespace

FormPost::FormPost(QObject *parent) : QObject(parent) {}

FormPost::~FormPost() = default;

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

// One post in progress: where it goes and its limits, which the connect's and the post's run
// from the same moment, so that the one configured shorter is the one that ends a connection
// that never opens.
struct FormPost::Post {
    Post(const Target &target, int postTimeout)
        : target(target), start(QDeadlineTimer::current()),
          deadline(deadlineAfter(start, postTimeout)),
          destination(target.url.scheme() + target.hostHeader), sessionKey(destination.toLatin1()) {
    }

    const Target &target;
    const QDeadlineTimer start;
    const QDeadlineTimer deadline;
    const QString destination;
    const QByteArray sessionKey;
    // Whether the connection serves another post: not one that failed in any way, nor one the
    // site will not keep.
    bool keep = false;
    // Whether it is the site check: its reply times are the checks'.
    bool check = false;
    // From the request's end to the reply's first bytes, when the site has a check.
    std::unique_ptr<Liveness> liveness;
};

QByteArray FormPost::post(const QString &url, const QList<QByteArray> &formLines) {
    if (m_busy.exchange(true))
        throw PostError(PostError::Cause::Busy,
                        QStringLiteral("Envio ao site recusado: outro envio ainda aguarda a "
                                       "resposta do site."));
    const auto idle = qScopeGuard([this] { m_busy.store(false); });
    if (m_cancelled.load())
        throw cancelled();
    Post post(targetOf(url), m_postTimeout);
    post.check = url == m_checkUrl;
    const QByteArray request = requestFor(post, formLines);
    const auto settle = qScopeGuard([&] {
        if (!m_connection)
            return;
        m_connection->watch(nullptr);
        if (post.keep)
            m_connection->endPost();
        else
            m_connection.reset();
    });
    send(post, request);
    m_sinceRequest.start();
    if (!m_checkUrl.isEmpty()) {
        post.liveness = std::make_unique<Liveness>(checkProbe(), m_times);
        m_connection->watch(post.liveness.get());
    }
    return readReply(post);
}

Liveness::Probe FormPost::checkProbe() const {
    const Target &target = targetOf(m_checkUrl);
    const QByteArray request = requestBytes(target, formContentType.toLatin1(), {}, m_checkForm);
    return [target, request, addresses = m_addresses.value(target.host)](
               int limitMs, const std::atomic<bool> &stop) {
        return checkAnswered(target, request, addresses, limitMs, stop);
    };
}

void FormPost::waitUntilSiteCouldHaveAnswered() {
    while (m_sinceRequest.isValid() && m_sinceRequest.elapsed() < m_times.slowestReplyMs) {
        if (m_cancelled.load())
            throw cancelled();
        SocketWait none;
        waitForSockets(&none, 1,
                       static_cast<int>(std::min<qint64>(50, m_times.slowestReplyMs -
                                                                 m_sinceRequest.elapsed())));
    }
    if (m_cancelled.load())
        throw cancelled();
}

QByteArray FormPost::requestFor(const Post &post, const QList<QByteArray> &formLines) {
    if (m_contentType.isEmpty() ||
        m_contentType.compare(QLatin1String("text/html"), Qt::CaseInsensitive) == 0)
        m_contentType = formContentType;
    QList<QByteArray> cookies;
    for (const QNetworkCookie &cookie : m_cookies.cookiesForUrl(post.target.url))
        cookies.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    return requestBytes(post.target, m_contentType.toLatin1(), cookies, formLines);
}

void FormPost::send(const Post &post, const QByteArray &request) {
    const Target &target = post.target;
    const auto openNew = [&] {
        m_connection.reset();
        m_connection =
            target.secure
                ? std::unique_ptr<SiteConnection>(std::make_unique<TlsConnection>(m_cancelled))
                : std::make_unique<PlainConnection>(m_cancelled);
        m_connection->beginPost(post.deadline, m_postTimeout);
        ++m_connectionsOpened;
        m_connection->open(target, deadlineAfter(post.start, m_connectTimeout),
                           m_addresses[target.host], m_lookups,
                           m_tlsSessionKey == post.sessionKey ? m_tlsSession : QByteArray());
    };
    bool reused = false;
    if (m_connection && m_connection->destination() == post.destination) {
        m_connection->beginPost(post.deadline, m_postTimeout);
        // A connection that died while idle says so here, on its own keep-alive.
        reused = m_connection->usable() && m_connection->keepAliveDuringPost();
    }
    if (!reused)
        openNew();
    // A kept connection that the site closed before any byte of this request
    // reached it is replaced: the site cannot have seen the post.
    if (!m_connection->send(request) && reused) {
        openNew();
        m_connection->send(request);
    }
}

void FormPost::readHeaders(Post &post, HttpReplyReader &reply) {
    while (!reply.headersComplete() && !reply.failed()) {
        switch (readPiece(*m_connection, reply, m_readTimeout)) {
        case SiteConnection::Piece::Silence:
            throw readTimedOut(m_readTimeout);
        case SiteConnection::Piece::Dead:
            awaitTheLinkBack(post);
            break;
        case SiteConnection::Piece::Data:
        case SiteConnection::Piece::Closed:
            // The site spoke on the post's connection: it lives, and nothing more is checked.
            m_connection->watch(nullptr);
            post.liveness.reset();
            break;
        }
    }
    m_times.replied(m_sinceRequest.elapsed(), post.check);
}

void FormPost::awaitTheLinkBack(Post &post) {
    if (!post.liveness)
        throw connectionDied();
    post.liveness->connectionDied();
    // Until the read limit, the checks look for the link's return, which gives the post up.
    const qint64 silentMs = m_sinceRequest.elapsed();
    m_connection->waitWithoutSocket(
        m_readTimeout > 0 ? QDeadlineTimer(std::max<qint64>(0, m_readTimeout - silentMs))
                          : QDeadlineTimer(QDeadlineTimer::Forever));
    throw connectionDied();
}

QByteArray FormPost::readReply(Post &post) {
    HttpReplyReader reply;
    try {
        readHeaders(post, reply);
        if (reply.failed())
            throw PostError(PostError::Cause::BrokenReply, reply.error());

        for (const QByteArray &name : {QByteArray("Set-Cookie"), QByteArray("Set-Cookie2")}) {
            for (const QByteArray &value : reply.headerValues(name))
                m_cookies.setCookiesFromUrl(QNetworkCookie::parseCookies(value), post.target.url);
        }

        // Redirects are not followed: anything but a plain success is refused
        // with its status line, once its body has been read and dropped.
        if (reply.status() / 100 != 2 || reply.hasHeader("Location")) {
            try {
                while (!reply.done() && !reply.failed() &&
                       tookPiece(readPiece(*m_connection, reply, discardPieceTimeout))) {
                }
            } catch (const PostError &) {
                // The status line says more than how the dropped body ended.
            }
            post.keep = reply.keepsConnection() && !m_connection->closedBySite() &&
                        m_connection->startIdle(reply.announcedIdleMs());
            PostError refused(PostError::Cause::Refused, QString::fromLatin1(reply.statusLine()));
            refused.setReply(reply.status(), reply.body(), reply.retryAfterSeconds());
            throw refused;
        }

        while (!reply.done() && !reply.failed()) {
            const SiteConnection::Piece piece = readPiece(*m_connection, reply, m_readTimeout);
            if (piece == SiteConnection::Piece::Silence)
                throw readTimedOut(m_readTimeout);
            if (piece == SiteConnection::Piece::Dead)
                throw connectionDied();
        }
        if (reply.failed())
            throw PostError(PostError::Cause::BrokenReply, reply.error());
    } catch (PostError &error) {
        error.setRequestSent();
        throw;
    }
    if (post.target.secure) {
        m_tlsSessionKey = post.sessionKey;
        m_tlsSession = m_connection->tlsSession();
    }
    post.keep = reply.keepsConnection() && !m_connection->closedBySite() &&
                m_connection->startIdle(reply.announcedIdleMs());
    return reply.body();
}

} // namespace vak
