#pragma once

#include "base/sockets.h"
#include "net/liveness.h"
#include "net/posterror.h"
#include "net/siterequest.h"
#include "net/streamsocket.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace vak {

class HttpReplyReader;

// One connection to the site, kept by FormPost between posts while the site allows. Every wait
// blocks the calling thread in slices of at most waitSliceMs, and ends, with its error, when the
// post is cancelled (from any thread) or runs out of time. While a post's reply is awaited the
// connection carries TCP keep-alive that proves it alive or dead, and every 15 s between posts.
class SiteConnection {
public:
    // Dead: the connection's own keep-alive, or its unacknowledged bytes, proved the site's end
    // gone.
    enum class Piece { Data, Closed, Silence, Dead };

    // A connection not yet open, plain or over TLS, whose waits end at `cancelled`.
    static std::unique_ptr<SiteConnection> make(bool secure, const std::atomic<bool> &cancelled);
    // Posts `request` on a fresh connection to `target` within limitMs for all of it (the
    // addresses known for its name, looked up when there are none): true when any reply came
    // back, an error status included, the link having carried it; false after the limit, a
    // failure, or soon after `stop` is set.
    static bool answers(const SiteTarget &target, const QByteArray &request,
                        QList<QHostAddress> addresses, int limitMs, const std::atomic<bool> &stop);

    virtual ~SiteConnection() = default;
    SiteConnection(const SiteConnection &) = delete;
    SiteConnection &operator=(const SiteConnection &) = delete;

    // Where the connection leads: scheme, host and port.
    const QString &destination() const { return m_destination; }

    // The post now starting runs out at postDeadline, postTimeoutMs after its
    // start; the connection belongs to the calling thread until it ends.
    virtual void beginPost(const QDeadlineTimer &postDeadline, int postTimeoutMs);
    // A kept connection about to carry a post proves itself alive as a new one does. False when
    // the system refuses.
    bool keepAliveDuringPost() const;
    // The post has ended; the connection waits for the next one, from any thread.
    virtual void endPost() {}
    // Every wait of the post looks at `liveness` between its slices, and ends with
    // Cause::LinkLost when it says so; none: nothing is watched.
    void watch(Liveness *liveness) { m_liveness = liveness; }

    // Waits until `until`, looking at the cancel, the post's limit and the liveness between its
    // slices: for a connection that can no longer bring anything.
    void waitWithoutSocket(const QDeadlineTimer &until) const;

    // Connects to the target by `deadline`. A name is looked up only when
    // `known` holds no addresses for it, or when none of those it holds takes
    // the connection (the site may have moved); `known` keeps what the lookup
    // found, and `lookups` counts each lookup.
    void open(const SiteTarget &target, const QDeadlineTimer &deadline, QList<QHostAddress> &known,
              int &lookups, const QByteArray &tlsSession);

    // Sends all of `bytes`. False when not one byte could go because the site
    // had already ended the connection; a close midway is left to the reply
    // to tell.
    virtual bool send(const QByteArray &bytes) = 0;

    // Waits up to timeoutMs (0: without limit) for the next bytes of the
    // reply. However fast the site sends, every piece first looks at a cancel
    // and at the post's limit.
    Piece receive(int timeoutMs, QByteArray &bytes);
    // The same, into `reply`: Data or Closed once it took a piece (a close ends a body that runs
    // until it), Silence when the site stayed silent for timeoutMs, Dead when the connection
    // proved itself dead.
    Piece readInto(HttpReplyReader &reply, int timeoutMs);
    bool closedBySite() const { return m_closedBySite; }

    // The connection is idle from now on; the site keeps it at most
    // siteIdleMs (0: as long as it likes). False when it cannot be kept alive meanwhile.
    bool startIdle(qint64 siteIdleMs);
    // True when the idle connection may carry the next request: not idle too
    // long, and nothing came from the site meanwhile, neither bytes nor a close.
    bool usable();

    // The TLS session to resume on the next new connection to the site; empty
    // when none.
    virtual QByteArray tlsSession() const { return {}; }

protected:
    explicit SiteConnection(const std::atomic<bool> &cancelled) : m_cancelled(cancelled) {}

    // The system's socket under the connection.
    virtual SocketHandle handle() const = 0;

    // Takes over the connected `socket`, by `deadline` for what the
    // connection still needs before the request can go.
    virtual void start(StreamSocket socket, const SiteTarget &target,
                       const QDeadlineTimer &deadline, const QByteArray &tlsSession) = 0;
    virtual Piece receivePiece(int timeoutMs, QByteArray &bytes) = 0;
    // True when nothing has arrived since the last reply.
    virtual bool quiet() = 0;

    // Calls waitOnce(ms), which blocks at most ms, until it returns true or the
    // deadline passes (false). Between the calls a cancel or the post's limit
    // ends the wait with its error. The limit that runs out first says its
    // cause: the wait's own (the connect or the read) when it runs out with the
    // post's.
    bool waitInSlices(const std::function<bool(int ms)> &waitOnce,
                      const QDeadlineTimer &deadline) const;

    static QDeadlineTimer readDeadline(int timeoutMs);

private:
    // How long one blocking call may keep a cancel or the post's limit waiting.
    static constexpr qint64 waitSliceMs = 50;

    // One address being connected to.
    struct Attempt {
        StreamSocket socket;
        QHostAddress address;
    };

    void checkCancelAndPostLimit() const;

    StreamSocket connectTcp(const SiteTarget &target, const QDeadlineTimer &deadline,
                            QList<QHostAddress> &known, int &lookups);

    QList<QHostAddress> lookUp(const QString &host, const QDeadlineTimer &deadline) const;

    // Connects to the first of the addresses to answer. Each starts when those
    // before it have failed, or connectStaggerMs after the latest start; the
    // first to connect wins and the others are dropped. The last failure is
    // the error when none connects; the deadline's when it passes first.
    StreamSocket connectToAny(const QList<QHostAddress> &addresses, const SiteTarget &target,
                              const QDeadlineTimer &deadline);

    // A socket connecting to one address without waiting; none, with why in
    // `failure`, when the address refused at once.
    static StreamSocket connectTo(const QHostAddress &address, quint16 port,
                                  std::optional<PostError> &failure);

    // The connected socket, waiting in its calls again with a slice as the
    // limit of each, and keeping itself alive as a post's connection does.
    static StreamSocket connected(StreamSocket socket);

    const std::atomic<bool> &m_cancelled;
    Liveness *m_liveness = nullptr;
    QDeadlineTimer m_postDeadline;
    int m_postTimeoutMs = 0;
    QString m_destination;
    bool m_closedBySite = false;
    QElapsedTimer m_idleSince;
    qint64 m_idleLimitMs = 0;
};

} // namespace vak
