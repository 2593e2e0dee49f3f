#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

#include "net/sitecookies.h"

namespace vak {

// Sends a form to the web site as one HTTP/1.0 POST on a new connection and
// returns the reply body. The request is written byte by byte because the
// site expects its request line and headers exactly so. The calling thread is
// blocked until the post ends: it runs no event loop of its own, so a post
// belongs on a worker thread, never on the window's. Every wait is taken in
// slices of at most 50 ms, between which a cancel and the post's limit are
// looked at. One post runs at a time.
class FormPost : public QObject {
    Q_OBJECT
public:
    explicit FormPost(QObject *parent = nullptr);

    // Posts formLines ("name=value", the value in Windows-1252 bytes) to url,
    // the base address followed by a path. Returns the body of a 2xx reply
    // without "Location"; every other outcome throws vak::Error with the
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
    // limit is shorter.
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

    // True while a post waits for the site. A post started, from any thread,
    // while another waits is refused with a vak::Error.
    bool busy() const { return m_busy.load(); }

    // Forgets the addresses of the names posted to: the next post to each
    // looks its name up again. Until then a name is looked up once, and again
    // only when a connect to its known addresses fails.
    void forgetAddresses() { m_addresses.clear(); }
    // How many name lookups this object has made: what its posts cost the
    // network's name server.
    int lookups() const { return m_lookups; }

    // Abandons the post in flight, within one slice of its wait or at its next
    // piece, and refuses every later one, each with a vak::Error: the program
    // is closing. Safe to call from any thread, such as the window's while the
    // post runs on a worker, or a signal handler's.
    void cancel() { m_cancelled.store(true); }

private:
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
};

} // namespace vak
