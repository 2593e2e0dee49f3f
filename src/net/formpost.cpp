#include "net/formpost.h"

#include "base/errors.h"
#include "base/sockets.h"
#include "net/httpreply.h"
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

// How long a connection may stay unused and still serve the next post: less
// than the web servers' usual keep-alive limits, so that the site seldom
// closes it while a request is on its way.
constexpr qint64 maxIdleMs = 60000;

// The idle time a site announces with "Keep-Alive: timeout=N", in
// milliseconds; 0 when it announces none.
qint64 announcedIdleMs(const HttpReplyReader &reply) {
    for (const QByteArray &value : reply.headerValues("Keep-Alive")) {
        for (const QByteArray &part : value.split(',')) {
            const QByteArray parameter = part.trimmed();
            if (parameter.startsWith("timeout=")) {
                bool ok = false;
                const qint64 seconds = parameter.sliced(8).toLongLong(&ok);
                if (ok && seconds >= 0)
                    return std::min(seconds, qint64(24 * 3600)) * 1000;
            }
        }
    }
    return 0;
}

// True when the site lets the connection carry the next request after `reply`:
// HTTP/1.1 unless it says "close", HTTP/1.0 only when it says "keep-alive",
// and never when the reply ran until the close, brought more than itself or
// was framed faultily.
bool siteKeepsConnection(const HttpReplyReader &reply) {
    if (!reply.done() || !reply.leftover().isEmpty() || reply.framingFaulty())
        return false;
    bool close = false;
    bool keepAlive = false;
    for (const QByteArray &value : reply.headerValues("Connection")) {
        for (const QByteArray &token : value.split(',')) {
            const QByteArrayView option = QByteArrayView(token).trimmed();
            close = close || option.compare("close", Qt::CaseInsensitive) == 0;
            keepAlive = keepAlive || option.compare("keep-alive", Qt::CaseInsensitive) == 0;
        }
    }
    if (close)
        return false;
    return reply.statusLine().startsWith("HTTP/1.0") ? keepAlive : true;
}

// One liveness check in flight: the site's check form posted on a fresh connection of its own,
// on a thread of its own, within `limitMs` for all of it.
class LivenessCheck {
public:
    LivenessCheck(const QString &url, const QList<QByteArray> &form, const QString &host,
                  const QList<QHostAddress> &addresses, int limitMs)
        : m_started(QDeadlineTimer::current()) {
        m_http.setConnectTimeout(limitMs);
        m_http.setReadTimeout(limitMs);
        m_http.setPostTimeout(limitMs);
        if (!addresses.isEmpty())
            m_http.setAddresses(host, addresses);
        m_answered = std::async(std::launch::async, [this, url, form] {
            try {
                m_http.post(url, form);
                return true;
            } catch (const PostError &e) {
                // A reply of any kind came back over the link.
                return e.cause() == PostError::Cause::Refused ||
                       e.cause() == PostError::Cause::BrokenReply;
            }
        });
    }
    ~LivenessCheck() {
        m_http.cancel();
        if (m_answered.valid())
            m_answered.wait();
    }
    LivenessCheck(const LivenessCheck &) = delete;
    LivenessCheck &operator=(const LivenessCheck &) = delete;

    const QDeadlineTimer &started() const { return m_started; }
    bool settled() const {
        return m_answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Whether the site answered; only once settled().
    bool answered() { return m_answered.get(); }

private:
    const QDeadlineTimer m_started;
    FormPost m_http;
    std::future<bool> m_answered;
};

// Watches a post's silence, from its start to the reply's first bytes, with the liveness checks
// FormPost::setLivenessCheck tells of; looked at between the slices of every wait of the post.
class SilenceWatch {
public:
    SilenceWatch(const QString &url, const QList<QByteArray> &form, const QString &host,
                 const QList<QHostAddress> &addresses, qint64 quietMs)
        : m_url(url), m_form(form), m_host(host), m_addresses(addresses), m_quietMs(quietMs),
          m_intervalMs(quietMs), m_nextCheck(quietMs) {}

    // Settles the check that ended and starts one when due; throws PostError with
    // Cause::LinkLost once a check is answered after one that was not.
    void look() {
        if (m_heard)
            return;
        if (m_check && m_check->settled()) {
            const bool answered = m_check->answered();
            const QDeadlineTimer started = m_check->started();
            m_check.reset();
            if (answered && m_linkDown)
                throw PostError(PostError::Cause::LinkLost,
                                QStringLiteral("A ligacao com o site caiu durante o envio e "
                                               "voltou: a conexao, morta desde a queda, foi "
                                               "abandonada sem resposta do site."));
            // A site that answers is slow: it is looked at less often the longer it takes.
            if (answered)
                m_intervalMs *= 2;
            m_linkDown = m_linkDown || !answered;
            m_nextCheck = started + m_intervalMs;
        }
        if (!m_check && m_nextCheck.hasExpired())
            m_check.emplace(m_url, m_form, m_host, m_addresses, static_cast<int>(m_quietMs));
    }
    // The site spoke on the post's connection: it lives, and nothing more is checked.
    void heard() {
        m_heard = true;
        m_check.reset();
    }

private:
    const QString m_url;
    const QList<QByteArray> m_form;
    const QString m_host;
    const QList<QHostAddress> m_addresses;
    const qint64 m_quietMs;
    qint64 m_intervalMs;
    QDeadlineTimer m_nextCheck;
    std::optional<LivenessCheck> m_check;
    bool m_linkDown = false;
    bool m_heard = false;
};

} // namespace

// One connection to the site, kept by FormPost between posts while the site
// allows. Every wait blocks the calling thread in slices of at most
// waitSliceMs, and ends, with its error, when the post is cancelled (from any
// thread) or runs out of time.
class SiteConnection {
public:
    enum class Piece { Data, Closed, Silence };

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
    // The post has ended; the connection waits for the next one, from any thread.
    virtual void endPost() {}
    // Every wait of the post looks at `watch` between its slices; none: nothing is watched.
    void watchSilence(SilenceWatch *watch) { m_watch = watch; }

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
    // siteIdleMs (0: as long as it likes).
    void startIdle(qint64 siteIdleMs) {
        m_idleSince.start();
        m_idleLimitMs = maxIdleMs;
        if (siteIdleMs > 0) // a second's margin for the request's way there
            m_idleLimitMs = std::min(m_idleLimitMs, siteIdleMs - 1000);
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
            if (m_watch)
                m_watch->look();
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
        QDeadlineTimer nextStart;
        for (;;) {
            if (next < order.size() && (attempts.empty() || nextStart.hasExpired())) {
                Attempt attempt{connectTo(order[next], target.port, failure), order[next]};
                ++next;
                if (attempt.socket.isOpen()) {
                    attempts.push_back(std::move(attempt));
                    nextStart = QDeadlineTimer(connectStaggerMs);
                }
                continue;
            }
            if (attempts.empty())
                break;
            entries.clear();
            for (const Attempt &attempt : attempts)
                entries.push_back({attempt.socket.handle(), socketWritable});
            const bool more = next < order.size();
            const bool settled = waitInSlices(
                [&](int ms) {
                    if (more)
                        ms = static_cast<int>(std::min<qint64>(ms, nextStart.remainingTime()));
                    return waitFor(entries.data(), entries.size(), ms) ||
                           (more && nextStart.hasExpired());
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
    // limit of each.
    static StreamSocket connected(StreamSocket socket) {
        if (int error = 0; !socket.limitCalls(static_cast<int>(waitSliceMs), error))
            throw systemFailure(PostError::Cause::Connect, error);
        return socket;
    }

    const std::atomic<bool> &m_cancelled;
    SilenceWatch *m_watch = nullptr;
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
        throw systemFailure(PostError::Cause::Transfer, error);
    }

    bool quiet() override { return !readableNow(m_socket.handle()); }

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
        // Qt reports a reset by the peer as a close too.
        if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
            return Piece::Closed;
        throw failure();
    }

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

// Reads the next piece into the reply; false when the site stayed silent for timeoutMs.
bool readPiece(SiteConnection &connection, HttpReplyReader &reply, int timeoutMs) {
    QByteArray bytes;
    switch (connection.receive(timeoutMs, bytes)) {
    case SiteConnection::Piece::Data:
        reply.feed(bytes);
        return true;
    case SiteConnection::Piece::Closed:
        reply.finish();
        return true;
    case SiteConnection::Piece::Silence:
        return false;
    }
    return false;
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
    // The post's silence, watched when the site has a liveness check.
    SilenceWatch *watch = nullptr;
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
    const QByteArray request = requestFor(post, formLines);
    std::optional<SilenceWatch> watch;
    if (!m_checkUrl.isEmpty()) {
        watch.emplace(m_checkUrl, m_checkForm, post.target.host,
                      m_addresses.value(post.target.host), quietLimitMs());
        post.watch = &*watch;
    }
    const auto settle = qScopeGuard([&] {
        if (!m_connection)
            return;
        m_connection->watchSilence(nullptr);
        if (post.keep)
            m_connection->endPost();
        else
            m_connection.reset();
    });
    send(post, request);
    return readReply(post);
}

QByteArray FormPost::requestFor(const Post &post, const QList<QByteArray> &formLines) {
    const Target &target = post.target;
    if (m_contentType.isEmpty() ||
        m_contentType.compare(QLatin1String("text/html"), Qt::CaseInsensitive) == 0)
        m_contentType = formContentType;
    const QByteArray body = encodeBody(formLines);

    QByteArray request = "POST " + target.path + " HTTP/1.1\r\n";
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
    return request + "\r\n" + body;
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
        m_connection->watchSilence(post.watch);
        ++m_connectionsOpened;
        m_connection->open(target, deadlineAfter(post.start, m_connectTimeout),
                           m_addresses[target.host], m_lookups,
                           m_tlsSessionKey == post.sessionKey ? m_tlsSession : QByteArray());
    };
    bool reused = false;
    if (m_connection && m_connection->destination() == post.destination) {
        m_connection->beginPost(post.deadline, m_postTimeout);
        m_connection->watchSilence(post.watch);
        reused = m_connection->usable();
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

qint64 FormPost::quietLimitMs() const {
    return std::max<qint64>(1000, 4 * m_replyMs);
}

void FormPost::readHeaders(const Post &post, HttpReplyReader &reply) {
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    while (!reply.headersComplete() && !reply.failed()) {
        if (!readPiece(*m_connection, reply, m_readTimeout))
            throw readTimedOut(m_readTimeout);
        if (post.watch)
            post.watch->heard();
    }
    const qint64 took = sinceRequest.elapsed();
    m_replyMs = m_repliesTimed ? (3 * m_replyMs + took) / 4 : took;
    m_repliesTimed = true;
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
                       readPiece(*m_connection, reply, discardPieceTimeout)) {
                }
            } catch (const PostError &) {
                // The status line says more than how the dropped body ended.
            }
            post.keep = siteKeepsConnection(reply) && !m_connection->closedBySite();
            if (post.keep)
                m_connection->startIdle(announcedIdleMs(reply));
            PostError refused(PostError::Cause::Refused, QString::fromLatin1(reply.statusLine()));
            refused.setReply(reply.status(), reply.body(), reply.retryAfterSeconds());
            throw refused;
        }

        while (!reply.done() && !reply.failed()) {
            if (!readPiece(*m_connection, reply, m_readTimeout))
                throw readTimedOut(m_readTimeout);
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
    post.keep = siteKeepsConnection(reply) && !m_connection->closedBySite();
    if (post.keep)
        m_connection->startIdle(announcedIdleMs(reply));
    return reply.body();
}

} // namespace vak
