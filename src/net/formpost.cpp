#include "net/formpost.h"

#include "base/sockets.h"
#include "net/httpreply.h"
#include "net/siteconnection.h"
#include "net/siterequest.h"

#include <QDeadlineTimer>
#include <QNetworkCookie>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace vak {

namespace {

const QString formContentType = QStringLiteral("application/x-www-form-urlencoded");

// How long each piece of a refused reply's body is waited for before it is dropped.
constexpr int discardPieceTimeout = 2000;

// The moment `ms` after `start`; never when ms is 0.
QDeadlineTimer deadlineAfter(const QDeadlineTimer &start, int ms) {
    return ms > 0 ? start + ms : QDeadlineTimer(QDeadlineTimer::Forever);
}

bool tookPiece(SiteConnection::Piece piece) {
    return piece == SiteConnection::Piece::Data || piece == SiteConnection::Piece::Closed;
}

} // namespace

FormPost::FormPost(QObject *parent) : QObject(parent) {}

FormPost::~FormPost() = default;

QByteArray FormPost::encodeBody(const QList<QByteArray> &formLines) {
    return encodeForm(formLines);
}

// One post in progress: where it goes and its limits, which the connect's and the post's run
// from the same moment, so that the one configured shorter is the one that ends a connection
// that never opens.
struct FormPost::Post {
    Post(const SiteTarget &target, int postTimeout)
        : target(target), start(QDeadlineTimer::current()),
          deadline(deadlineAfter(start, postTimeout)),
          destination(target.url.scheme() + target.hostHeader), sessionKey(destination.toLatin1()) {
    }

    // A copy: the parsed targets are a cache that a later lookup may grow or clear.
    const SiteTarget target;
    const QDeadlineTimer start;
    const QDeadlineTimer deadline;
    const QString destination;
    const QByteArray sessionKey;
    // Whether the connection serves another post: not one that failed in any way, nor one the
    // site will not keep.
    bool keep = false;
    // Whether it is the site check: its reply times are the checks'.
    bool check = false;
    // Whether a byte of the reply has come.
    bool heard = false;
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
        throw postCancelled();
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

const SiteTarget &FormPost::targetOf(const QString &url) {
    if (const auto found = m_targets.constFind(url); found != m_targets.constEnd())
        return *found;
    SiteTarget target = siteTargetOf(url);
    if (m_targets.size() >= 64) // a bound for a tool whose address keeps changing
        m_targets.clear();
    return *m_targets.insert(url, std::move(target));
}

Liveness::Probe FormPost::checkProbe() {
    const SiteTarget target = targetOf(m_checkUrl);
    const QByteArray request = requestBytes(target, formContentType.toLatin1(), {}, m_checkForm);
    return [target, request, addresses = m_addresses.value(target.host)](
               int limitMs, const std::atomic<bool> &stop) {
        return SiteConnection::answers(target, request, addresses, limitMs, stop);
    };
}

void FormPost::dropConnection() {
    m_connection.reset();
}

std::optional<qint64> FormPost::msSinceRequest() const {
    if (!m_sinceRequest.isValid())
        return std::nullopt;
    return m_sinceRequest.elapsed();
}

void FormPost::waitUntilSiteCouldHaveAnswered() {
    while (m_sinceRequest.isValid() && m_sinceRequest.elapsed() < m_times.slowestReplyMs) {
        if (m_cancelled.load())
            throw postCancelled();
        SocketWait none;
        waitForSockets(&none, 1,
                       static_cast<int>(std::min<qint64>(50, m_times.slowestReplyMs -
                                                                 m_sinceRequest.elapsed())));
    }
    if (m_cancelled.load())
        throw postCancelled();
}

QByteArray FormPost::requestFor(const Post &post, const QList<QByteArray> &formLines) {
    if (m_contentType.isEmpty() ||
        m_contentType.compare(QLatin1String("text/html"), Qt::CaseInsensitive) == 0)
        m_contentType = formContentType;
    QList<QByteArray> cookies;
    for (const QNetworkCookie &cookie : m_cookies->cookiesForUrl(post.target.url))
        cookies.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    return requestBytes(post.target, m_contentType.toLatin1(), cookies, formLines);
}

void FormPost::send(const Post &post, const QByteArray &request) {
    const SiteTarget &target = post.target;
    const auto openNew = [&] {
        m_connection.reset();
        m_connection = SiteConnection::make(target.secure, m_cancelled);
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
        switch (m_connection->readInto(reply, m_readTimeout)) {
        case SiteConnection::Piece::Silence:
            throw readTimedOut(m_readTimeout);
        case SiteConnection::Piece::Dead:
            awaitTheLinkBack(post);
            break;
        case SiteConnection::Piece::Data:
            post.heard = true;
            [[fallthrough]];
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
                m_cookies->setCookiesFromUrl(QNetworkCookie::parseCookies(value), post.target.url);
        }

        // Redirects are not followed: anything but a plain success is refused
        // with its status line, once its body has been read and dropped.
        if (reply.status() / 100 != 2 || reply.hasHeader("Location")) {
            try {
                while (!reply.done() && !reply.failed() &&
                       tookPiece(m_connection->readInto(reply, discardPieceTimeout))) {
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
            const SiteConnection::Piece piece = m_connection->readInto(reply, m_readTimeout);
            if (piece == SiteConnection::Piece::Silence)
                throw readTimedOut(m_readTimeout);
            if (piece == SiteConnection::Piece::Dead)
                throw connectionDied();
        }
        if (reply.failed())
            throw PostError(PostError::Cause::BrokenReply, reply.error());
    } catch (PostError &error) {
        error.setRequestSent();
        if (!post.heard && error.cause() == PostError::Cause::BrokenReply)
            error.setUnanswered();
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
