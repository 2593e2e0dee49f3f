#include "net/postpool.h"

#include <QElapsedTimer>

#include <algorithm>
#include <thread>
#include <utility>

namespace vak {

namespace {

// Whether the site turned the post's connection away rather than the post: refused or dropped it
// before the request was out, ended it without a byte of reply, or answered it "503". Each of
// these leaves the form unread by the site's scripts, so it may go again.
bool turnedAway(const PostError &error) {
    using Cause = PostError::Cause;
    if (error.cause() == Cause::Refused)
        return error.status() == 503;
    if (error.unanswered())
        return true;
    switch (error.cause()) {
    case Cause::Connect:
    case Cause::ConnectTimeout:
    case Cause::Tls:
    case Cause::Transfer:
        return !error.requestSent();
    default:
        return false;
    }
}

} // namespace

// One connection's FormPost and the thread its posts run on. Its task and its stop are the
// pool's, under the pool's lock.
class PostPool::Lane {
public:
    explicit Lane(PostPool &pool) : m_pool(pool), m_thread([this] { run(); }) {}
    ~Lane() {
        {
            std::lock_guard lock(m_pool.m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    FormPost &formPost() { return m_post; }
    bool free() const { return !m_task; }
    void give(Task task) {
        m_task = std::move(task);
        m_wake.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(m_pool.m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_task; });
            if (!m_task)
                return;
            const Task task = *m_task;
            lock.unlock();
            Outcome outcome{task.tag, {}, {}, 0, {}};
            QElapsedTimer posting;
            posting.start();
            try {
                outcome.body = m_post.post(task.url, task.formLines);
            } catch (const PostError &e) {
                outcome.error = e;
            }
            outcome.elapsedMs = posting.elapsed();
            if (const std::optional<qint64> since = m_post.msSinceRequest())
                outcome.requestSent =
                    std::chrono::steady_clock::now() - std::chrono::milliseconds(*since);
            lock.lock();
            m_task.reset();
            m_pool.finished(task, std::move(outcome), *this);
        }
    }

    PostPool &m_pool;
    FormPost m_post;
    std::optional<Task> m_task;
    bool m_stop = false;
    std::condition_variable m_wake;
    // Last: it starts once everything it reads is made.
    std::thread m_thread;
};

PostPool::PostPool(int connections)
    : m_connections(std::max(1, connections)), m_width(m_connections) {}

PostPool::~PostPool() {
    cancel();
    std::vector<std::unique_ptr<Lane>> lanes;
    {
        std::lock_guard lock(m_mutex);
        lanes.swap(m_lanes);
    }
}

void PostPool::setConnections(int most) {
    std::vector<std::unique_ptr<Lane>> unused;
    {
        std::lock_guard lock(m_mutex);
        if (std::max(1, most) == m_connections)
            return;
        m_connections = std::max(1, most);
        m_width = m_connections;
        m_told = false;
        while (static_cast<int>(m_lanes.size()) > m_connections) {
            unused.push_back(std::move(m_lanes.back()));
            m_lanes.pop_back();
        }
    }
}

int PostPool::width() const {
    std::lock_guard lock(m_mutex);
    return m_width;
}

void PostPool::beginCycle() {
    std::lock_guard lock(m_mutex);
    m_width = m_connections;
}

void PostPool::configure(const std::function<void(FormPost &)> &configure) {
    std::lock_guard lock(m_mutex);
    m_configure = configure;
    for (const auto &lane : m_lanes)
        m_configure(lane->formPost());
}

FormPost &PostPool::first() {
    std::lock_guard lock(m_mutex);
    return (m_lanes.empty() ? addLane() : *m_lanes.front()).formPost();
}

void PostPool::forgetAddresses() {
    std::lock_guard lock(m_mutex);
    m_addresses.clear();
    for (const auto &lane : m_lanes)
        lane->formPost().forgetAddresses();
}

void PostPool::waitUntilSiteCouldHaveAnswered(const Outcome &givenUp) {
    std::unique_lock lock(m_mutex);
    // The free connections' replies too: the caller's own posts (the check) among them.
    qint64 slowest = m_slowestReplyMs;
    for (const auto &lane : m_lanes) {
        if (lane->free())
            slowest = std::max(slowest, lane->formPost().slowestReplyMs());
    }
    m_ended.wait_until(lock, givenUp.requestSent + std::chrono::milliseconds(slowest),
                       [this] { return m_cancelled; });
    if (m_cancelled)
        throw postCancelled();
}

bool PostPool::canStart() const {
    std::lock_guard lock(m_mutex);
    return m_outstanding < m_width;
}

int PostPool::outstanding() const {
    std::lock_guard lock(m_mutex);
    return m_outstanding;
}

void PostPool::start(quint64 tag, const QString &url, const QList<QByteArray> &formLines) {
    std::lock_guard lock(m_mutex);
    ++m_outstanding;
    m_waiting.push_back({tag, url, formLines});
    dispatch();
}

PostPool::Outcome PostPool::next() {
    std::unique_lock lock(m_mutex);
    if (m_outstanding == 0)
        throw Error(QStringLiteral("Nenhum envio ao site em andamento."));
    m_ended.wait(lock, [this] { return !m_outcomes.empty(); });
    Outcome outcome = std::move(m_outcomes.front());
    m_outcomes.pop_front();
    --m_outstanding;
    return outcome;
}

std::optional<QString> PostPool::takeNotice() {
    std::lock_guard lock(m_mutex);
    if (m_told || m_width >= m_connections)
        return std::nullopt;
    m_told = true;
    return QStringLiteral("O site recusou uma conexao a mais: os envios seguem por %1 neste "
                          "ciclo; o proximo tenta %2 de novo.")
        .arg(m_width == 1 ? QStringLiteral("uma conexao, um apos o outro")
                          : QStringLiteral("%1 conexoes").arg(m_width))
        .arg(m_connections);
}

void PostPool::cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    for (const auto &lane : m_lanes)
        lane->formPost().cancel();
    m_ended.notify_all();
    // Only what waits: a free connection may be the caller's own post's (first()) just now.
    endWaiting();
}

void PostPool::endWaiting() {
    // After a cancel nothing more goes out: what waits ends as a post would.
    for (; m_cancelled && !m_waiting.empty(); m_waiting.pop_front()) {
        m_outcomes.push_back({m_waiting.front().tag, {}, postCancelled(), 0, {}});
        m_ended.notify_all();
    }
}

void PostPool::dispatch() {
    endWaiting();
    for (const auto &lane : m_lanes) {
        if (lane->free())
            m_addresses.insert(lane->formPost().knownAddresses());
    }
    while (!m_waiting.empty() && m_running < m_width) {
        // A connection the site keeps open first: it asks the site for nothing new.
        Lane *lane = nullptr;
        for (const auto &candidate : m_lanes) {
            if (candidate->free() && (!lane || candidate->formPost().connected()))
                lane = candidate.get();
            if (lane && lane->formPost().connected())
                break;
        }
        if (!lane) {
            if (static_cast<int>(m_lanes.size()) >= m_connections)
                return;
            lane = &addLane();
        }
        for (auto known = m_addresses.cbegin(); known != m_addresses.cend(); ++known) {
            if (!lane->formPost().knownAddresses().contains(known.key()))
                lane->formPost().setAddresses(known.key(), known.value());
        }
        lane->give(std::move(m_waiting.front()));
        m_waiting.pop_front();
        ++m_running;
    }
}

PostPool::Lane &PostPool::addLane() {
    m_lanes.push_back(std::make_unique<Lane>(*this));
    Lane &lane = *m_lanes.back();
    if (m_lanes.size() > 1) // one site, one session
        lane.formPost().shareCookiesWith(m_lanes.front()->formPost());
    if (m_configure)
        m_configure(lane.formPost());
    if (m_cancelled)
        lane.formPost().cancel();
    return lane;
}

int PostPool::heldBeside(const Lane &lane) const {
    int held = 0;
    for (const auto &other : m_lanes)
        held += other.get() != &lane && (!other->free() || other->formPost().connected()) ? 1 : 0;
    return held;
}

void PostPool::finished(Task task, Outcome outcome, Lane &lane) {
    --m_running;
    m_slowestReplyMs = std::max(m_slowestReplyMs, lane.formPost().slowestReplyMs());
    // The link dropped under this post: the connections kept open meanwhile died with it, and
    // behind a relay nothing would say so before the read limit.
    if (outcome.error && outcome.error->cause() == PostError::Cause::LinkLost) {
        for (const auto &other : m_lanes) {
            if (other->free())
                other->formPost().dropConnection();
        }
    }
    // Turned away while the site held other connections of the pool: the site's limit, not the
    // post's fault. What turns away a lone connection is the site's answer to the caller, as is
    // a post turned away twice.
    const int held = heldBeside(lane);
    if (held > 0 && task.turnedAway < maxTurnedAway && outcome.error &&
        turnedAway(*outcome.error)) {
        m_width = std::min(m_width, held);
        ++task.turnedAway;
        m_waiting.push_front(std::move(task));
    } else {
        m_outcomes.push_back(std::move(outcome));
        m_ended.notify_all();
    }
    dispatch();
}

int PostPool::lookups() const {
    std::lock_guard lock(m_mutex);
    int sum = 0;
    for (const auto &lane : m_lanes)
        sum += lane->formPost().lookups();
    return sum;
}

int PostPool::connectionsOpened() const {
    std::lock_guard lock(m_mutex);
    int sum = 0;
    for (const auto &lane : m_lanes)
        sum += lane->formPost().connectionsOpened();
    return sum;
}

qint64 PostPool::slowestReplyMs() const {
    std::lock_guard lock(m_mutex);
    qint64 slowest = 0;
    for (const auto &lane : m_lanes)
        slowest = std::max(slowest, lane->formPost().slowestReplyMs());
    return slowest;
}

} // namespace vak
