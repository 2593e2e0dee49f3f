#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/formpost.h"
#include "net/posterror.h"

namespace vak {

// Up to `connections()` form posts at once, each on a FormPost of its own, so each on a
// kept-open connection with the liveness rules of its own, on a thread of its own: over a long
// round trip the posts of a backlog overlap instead of waiting for one another. With one
// connection the posts go one after another, as a lone FormPost sends them.
//
// The caller starts posts while canStart() says so and takes each one's outcome from next(), in
// the order the site answers them. Every call is the caller's thread's; the posts run on the
// pool's threads.
//
// A site that will not take as many connections is not pushed: when a post is turned away (its
// connection refused, closed or reset before a byte of reply, or answered 503) while the site
// held other connections of the pool, the pool takes no more connections than those for the
// rest of the cycle and posts it again (twice at most); a site that turns a lone connection away
// answers the post so through next(). takeNotice() says so, once in the run; beginCycle() tries
// the full number again. A post given up because the link dropped under it (Cause::LinkLost)
// closes the connections kept open meanwhile: the drop killed them too.
class PostPool {
public:
    // How one post ended: the body of the site's reply, or the error its FormPost threw.
    struct Outcome {
        quint64 tag = 0; // the caller's, as given to start()
        QByteArray body;
        std::optional<PostError> error;
        qint64 elapsedMs = 0; // from the post's start on its connection to its end
        // When the latest request of the connection that carried it went out; the distant past
        // when none did. See waitUntilSiteCouldHaveAnswered().
        std::chrono::steady_clock::time_point requestSent;
    };

    explicit PostPool(int connections = 1);
    // Cancels what is in flight and waits for the pool's threads, each within one slice.
    ~PostPool();
    PostPool(const PostPool &) = delete;
    PostPool &operator=(const PostPool &) = delete;

    // The most posts in flight at once, at least 1; while nothing is outstanding. The next
    // cycle takes the new number (the same number changes nothing).
    void setConnections(int most);
    int connections() const { return m_connections; }
    // How many the pool takes now: fewer than connections() after the site turned one away in
    // this cycle.
    int width() const;
    // A new cycle: the full number again.
    void beginCycle();

    // Applies `configure` to the FormPost of each connection, now and whenever one is made
    // (limits, the liveness check, the content type); while nothing is outstanding.
    void configure(const std::function<void(FormPost &)> &configure);

    // The first connection's FormPost, for a post of the caller's own while nothing is
    // outstanding (the site check): it goes on a connection the pool's posts then keep using.
    FormPost &first();
    // Forgets the addresses every connection's FormPost knows (FormPost::forgetAddresses);
    // while nothing is outstanding. Until then a name one connection looked up is known to the
    // others as they take their next post: the name server is asked once, not once per
    // connection.
    void forgetAddresses();

    // Whether another post may start: fewer are outstanding than width().
    bool canStart() const;
    // Posts started whose outcome next() has not yet given.
    int outstanding() const;
    // Starts posting formLines to url on a free connection; returns at once.
    void start(quint64 tag, const QString &url, const QList<QByteArray> &formLines);
    // Blocks until a post has ended and gives its outcome; only while one is outstanding. A
    // cancel ends every post in flight within one slice of its wait, with a PostError of kind
    // Closing.
    Outcome next();

    // The operator's line, once in the run (and after each setConnections()), when the pool has
    // settled on fewer connections than asked for: taken when the cycle's posts have ended, it
    // names the number the cycle settled on. None otherwise.
    std::optional<QString> takeNotice();

    // Blocks until the request of a post given up (its outcome) has been out as long as the
    // slowest reply of any connection this run: the site may still be at work on it until then
    // (FormPost::waitUntilSiteCouldHaveAnswered, with what every connection has seen). A cancel
    // ends the wait with a PostError of kind Closing.
    void waitUntilSiteCouldHaveAnswered(const Outcome &givenUp);

    // Abandons the posts in flight and refuses every later one (see FormPost::cancel); from any
    // thread.
    void cancel();

    // Sums over the connections' FormPosts; while nothing is outstanding.
    int lookups() const;
    int connectionsOpened() const;
    qint64 slowestReplyMs() const;

private:
    struct Task {
        quint64 tag;
        QString url;
        QList<QByteArray> formLines;
        int turnedAway = 0; // times the site turned its connection away
    };
    class Lane;

    // How often one post goes again after its connection was turned away.
    static constexpr int maxTurnedAway = 2;

    // With the lock held, on the caller's thread or a lane's (never the cancel's): starts
    // waiting tasks on free lanes while the width allows, on a kept connection before a new one.
    void dispatch();
    // With the lock held, after a cancel: every waiting task ends as cancelled.
    void endWaiting();
    // With the lock held: a new lane, configured, at the end of m_lanes.
    Lane &addLane();
    // With the lock held: the other lanes posting or keeping a connection open.
    int heldBeside(const Lane &lane) const;
    // With the lock held, on `lane`'s thread: what `task`'s post came to.
    void finished(Task task, Outcome outcome, Lane &lane);

    int m_connections;
    std::function<void(FormPost &)> m_configure;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    int m_width;
    int m_outstanding = 0;
    qint64 m_slowestReplyMs = 0; // of the posts that ended
    int m_running = 0;
    std::deque<Task> m_waiting;
    // The names the connections looked up, gathered from each while it is free.
    QHash<QString, QList<QHostAddress>> m_addresses;
    std::deque<Outcome> m_outcomes;
    bool m_told = false;
    bool m_cancelled = false;
};

} // namespace vak
