#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

#include "net/liveness.h"
#include "net/posterror.h"
#include "net/sitecookies.h"
#include "net/siterequest.h"

namespace vak {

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

    // The site check, `url` and its form, that the liveness rules (net/liveness.h) post on
    // fresh connections beside a post whose reply has not begun. The post's connection carries
    // TCP keep-alive while its reply is awaited and between posts. A connection that its own
    // keep-alive proves dead is given up with Cause::LinkLost once a check says the link is back
    // (until the read limit; then with the system's time-out). A slow, late or lost check never
    // gives a post up; only behind a relay that answers TCP itself do checks decide, by the
    // rules' conservative limits. An empty url (the start) checks nothing: a silence waits for
    // the read limit, and a dead connection fails at once with the system's time-out.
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
    // What each name posted to resolves to, as this object knows it now.
    const QHash<QString, QList<QHostAddress>> &knownAddresses() const { return m_addresses; }
    // How many name lookups this object has made: what its posts cost the
    // network's name server.
    int lookups() const { return m_lookups; }

    // Abandons the post in flight, within one slice of its wait or at its next
    // piece, and refuses every later one, each with a vak::PostError of kind
    // Closing: the program is closing. Safe to call from any thread, such as
    // the window's while the post runs on a worker, or a signal handler's.
    void cancel() { m_cancelled.store(true); }

    // From now on this object's posts send and keep the cookies of `other`'s (the connections of
    // one site: its session is one); between posts.
    void shareCookiesWith(const FormPost &other) { m_cookies = other.m_cookies; }

    // Closes the connection kept from the latest post, if any: one open while the link dropped
    // is dead for good; between posts.
    void dropConnection();

    // Whether a connection is kept from the latest post for the next one; between posts.
    bool connected() const { return m_connection != nullptr; }

    // How many connections this object has opened: what its posts cost the
    // site in handshakes.
    int connectionsOpened() const { return m_connectionsOpened; }

    // The slowest reply this run, from a request's end to its reply's headers, in milliseconds.
    qint64 slowestReplyMs() const { return m_times.slowestReplyMs; }
    // Blocks until the latest post's request has been out as long as the slowest reply this
    // run: a post given up may still be at work on the site until then. A cancel ends the wait
    // with a vak::PostError of kind Closing.
    void waitUntilSiteCouldHaveAnswered();
    // How long ago the latest post's request went out, in milliseconds; none before the first.
    std::optional<qint64> msSinceRequest() const;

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
    // Reads until the reply's headers are complete; their first bytes end the post's liveness
    // watch.
    void readHeaders(Post &post, HttpReplyReader &reply);
    // The post's connection proved itself dead: waits for the checks to find the link back and
    // throws Cause::LinkLost, or the connection's failure at the read limit.
    [[noreturn]] void awaitTheLinkBack(Post &post);
    // The site check as the liveness rules post it, on a thread of their own.
    Liveness::Probe checkProbe();
    // The target of `url`, parsed once per URL: a cycle posts to the same few addresses
    // thousands of times. Kept by this object, not per thread: a per-thread cache's teardown at
    // a thread's end is one more thing a close has to get right on every system.
    const SiteTarget &targetOf(const QString &url);

    QString m_contentType = QStringLiteral("text/html");
    int m_connectTimeout = 120000;
    int m_readTimeout = 60000;
    int m_postTimeout = 120000;
    std::atomic<bool> m_busy = false;
    std::atomic<bool> m_cancelled = false;
    // Cookies the site sets live as long as this object, and those it shares them with.
    std::shared_ptr<SiteCookies> m_cookies = std::make_shared<SiteCookies>();
    QHash<QString, QList<QHostAddress>> m_addresses;
    QHash<QString, SiteTarget> m_targets;
    int m_lookups = 0;
    int m_connectionsOpened = 0;
    QString m_checkUrl;
    QList<QByteArray> m_checkForm;
    ReplyTimes m_times;
    // Since the latest request went out.
    QElapsedTimer m_sinceRequest;
    // At most one, open between posts when the site allows it.
    std::unique_ptr<SiteConnection> m_connection;
    // The latest TLS session the site gave, resumed by the next new connection to it.
    QByteArray m_tlsSessionKey;
    QByteArray m_tlsSession;
};

} // namespace vak
