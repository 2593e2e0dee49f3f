#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

#include "base/errors.h"
#include "net/sitecookies.h"

namespace vak {

// What ended a post, apart from the words the operator is shown: code decides
// on cause() and systemCode(), never on the message. Its kind() is Closing for
// a post the program's close cut short (Cancelled), General otherwise.
class PostError : public Error {
public:
    enum class Cause {
        Address,        // the address names no place a post can go
        Busy,           // another post still waits
        Cancelled,      // the program is closing
        Lookup,         // the site's name did not resolve
        Connect,        // no connection: refused, unreachable, or no socket
        ConnectTimeout, // no connection within the connect limit
        Tls,            // the secure connection could not be set up
        Certificate,    // the site's certificate was refused
        Transfer,       // sending the request or receiving the reply failed
        ReadTimeout,    // the site stayed silent longer than the read limit
        PostTimeout,    // the post did not end within its own limit
        BrokenReply,    // the reply was cut short or is not HTTP
        Refused,        // a reply other than a plain success; the message is its status line
        LinkLost,       // the link dropped while the reply was awaited, and is back: the
                        // connection, dead since, was given up; the site may hold the post
    };

    PostError(Cause cause, const QString &message, int systemCode = 0)
        : Error(message, cause == Cause::Cancelled ? Kind::Closing : Kind::General), m_cause(cause),
          m_systemCode(systemCode) {}

    Cause cause() const { return m_cause; }
    // The system's error number, or the resolver's code for Lookup; 0 when none.
    int systemCode() const { return m_systemCode; }
    // True when the request, or a part of it, went out before the post
    // failed: the site may have acted on it, so it is not repeated blindly.
    bool requestSent() const { return m_requestSent; }
    void setRequestSent() { m_requestSent = true; }

    // For Cause::Refused, what the site answered: the reply's status code (0 for any other
    // cause), the first maxKeptBodyBytes of its body, and the wait its Retry-After asks for, in
    // seconds, as the site wrote it (none when absent or unreadable).
    static constexpr qsizetype maxKeptBodyBytes = 64 * 1024;
    int status() const { return m_status; }
    const QByteArray &replyBody() const { return m_replyBody; }
    std::optional<qint64> retryAfterSeconds() const { return m_retryAfterSeconds; }
    void setReply(int status, const QByteArray &body, std::optional<qint64> retryAfterSeconds) {
        m_status = status;
        m_replyBody = body.left(maxKeptBodyBytes);
        m_retryAfterSeconds = retryAfterSeconds;
    }

private:
    Cause m_cause;
    int m_systemCode;
    bool m_requestSent = false;
    int m_status = 0;
    QByteArray m_replyBody;
    std::optional<qint64> m_retryAfterSeconds;
};

// One connection to the site; kept by FormPost between posts.
class SiteConnection;
class HttpReplyReader;

// Sends a form to the web site as one HTTP/1.1 POST and returns the reply
// body. The request is written byte by byte because the site expects its
// request line and headers exactly so. The connection stays open for the next
// post when the site allows it; one found closed before the request goes out
// is replaced by a new one, and a post whose request may have reached the
// site is never sent again by this class. The calling thread is blocked until
// the post ends: it runs no event loop of its own, so a post belongs on a
// worker thread, never on the window's. Every wait is taken in slices of at
// most 50 ms, between which a cancel and the post's limit are looked at. One
// post runs at a time.
class FormPost : public QObject {
    Q_OBJECT
public:
    explicit FormPost(QObject *parent = nullptr);
    ~FormPost() override;

    // Posts formLines ("name=value", the value in Windows-1252 bytes) to url,
    // the base address followed by a path. Returns the body of a 2xx reply
    // without "Location"; every other outcome throws vak::PostError with the
    // message the operator is shown.
    QByteArray post(const QString &url, const QList<QByteArray> &formLines);

    // The request body: values encoded, lines joined.
    static QByteArray encodeBody(const QList<QByteArray> &formLines);

    // Starts as "text/html"; a post replaces that, or an empty type, by
    // "application/x-www-form-urlencoded", which then stays.
    QString contentType() const { return m_contentType; }
    void setContentType(const QString &contentType) { m_contentType = contentType; }

    // Limit for establishing the connection, from the post's start, in
    // milliseconds; 0 waits without limit. A connection that does not open in
    // time ends the post with "Connect timed out.", unless the post's own
    // limit is shorter. A name's addresses are tried in turn within it, each
    // next one started when the one before fails or has not answered within
    // a quarter of a second, so a dead address costs only that much.
    int connectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int ms) { m_connectTimeout = ms; }
    // Limit for a silence of the site while its reply is awaited, in
    // milliseconds; 0 waits without limit.
    int readTimeout() const { return m_readTimeout; }
    void setReadTimeout(int ms) { m_readTimeout = ms; }

    // Limit for a whole post, from its start to the reply's last byte, in
    // milliseconds; 0 waits without limit. A site that drips its reply a byte
    // at a time ends here, at any pace, as a silent one ends at the read
    // time-out. When two limits run out together, the connect's or the read's
    // says the cause.
    int postTimeout() const { return m_postTimeout; }
    void setPostTimeout(int ms) { m_postTimeout = ms; }

    // The site check that tells a dead connection from a slow site: `url` and its form, posted
    // on a fresh connection beside a post whose reply has not begun within a few of the site's
    // own reply times (at least a second) from the post's start, its connect included, and
    // again each such time while the silence lasts. A
    // check the site answers, with no check unanswered before it, says the site is slow: the
    // reply is waited for up to the read limit. A check unanswered says the link is down, and
    // a connection open while it is down stays dead when it is back (a mobile carrier forgets
    // its mapping): once a later check is answered the post is given up with Cause::LinkLost.
    // An empty url (the start) checks nothing: silence waits for the read limit.
    void setLivenessCheck(const QString &url, const QList<QByteArray> &formLines) {
        m_checkUrl = url;
        m_checkForm = formLines;
    }

    // True while a post waits for the site. A post started, from any thread,
    // while another waits is refused with a vak::Error.
    bool busy() const { return m_busy.load(); }

    // Forgets the addresses of the names posted to: the next post to each
    // looks its name up again. Until then a name is looked up once, and again
    // only when a connect to its known addresses fails.
    void forgetAddresses() { m_addresses.clear(); }
    // Takes `addresses`, in this order, as what the name `host` resolves to,
    // until forgetAddresses() or until none of them takes a connection: for a
    // site whose addresses are known better than the name server knows them.
    void setAddresses(const QString &host, const QList<QHostAddress> &addresses) {
        m_addresses.insert(host, addresses);
    }
    // How many name lookups this object has made: what its posts cost the
    // network's name server.
    int lookups() const { return m_lookups; }

    // Abandons the post in flight, within one slice of its wait or at its next
    // piece, and refuses every later one, each with a vak::PostError of kind
    // Closing: the program is closing. Safe to call from any thread, such as
    // the window's while the post runs on a worker, or a signal handler's.
    void cancel() { m_cancelled.store(true); }

    // How many connections this object has opened: what its posts cost the
    // site in handshakes.
    int connectionsOpened() const { return m_connectionsOpened; }

private:
    // One post in progress: where it goes, its limits, whether its connection stays.
    struct Post;
    // The request's bytes: its line, its headers (the site's cookies among them) and the form.
    QByteArray requestFor(const Post &post, const QList<QByteArray> &formLines);
    // Sends `request` on the kept connection when it still serves the post's destination, else
    // on a new one; one the site closed before any byte reached it is replaced once.
    void send(const Post &post, const QByteArray &request);
    // Reads the reply to the end: takes its cookies, refuses anything but a plain success with
    // its status line, and says whether the connection serves the next post.
    QByteArray readReply(Post &post);
    // Reads until the reply's headers are complete; their first bytes end the post's watch.
    void readHeaders(const Post &post, HttpReplyReader &reply);
    // How long a reply may stay silent before the liveness check: a few of the latest reply
    // times, at least a second.
    qint64 quietLimitMs() const;

    QString m_contentType = QStringLiteral("text/html");
    int m_connectTimeout = 120000;
    int m_readTimeout = 60000;
    int m_postTimeout = 120000;
    std::atomic<bool> m_busy = false;
    std::atomic<bool> m_cancelled = false;
    // Cookies the site sets live as long as this object.
    SiteCookies m_cookies;
    QHash<QString, QList<QHostAddress>> m_addresses;
    int m_lookups = 0;
    int m_connectionsOpened = 0;
    QString m_checkUrl;
    QList<QByteArray> m_checkForm;
    // From a request's end to its reply's headers, averaged over the latest posts.
    qint64 m_replyMs = 0;
    bool m_repliesTimed = false;
    // At most one, open between posts when the site allows it.
    std::unique_ptr<SiteConnection> m_connection;
    // The latest TLS session the site gave, resumed by the next new connection to it.
    QByteArray m_tlsSessionKey;
    QByteArray m_tlsSession;
};

} // namespace vak
