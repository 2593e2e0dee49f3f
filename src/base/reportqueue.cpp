/*
 * Gathers calls under a mutex and runs them in order on this object's thread. The post that finds
 * no wake-up pending queues wake(), which runs the batch or starts the timer for the rest of the
 * interval. runBatch() takes the whole queue and runs it unlocked, so a call may itself post.
 */
#include "base/reportqueue.h"

#include <QMutexLocker>

namespace vak {

ReportQueue::ReportQueue(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_interval(interval) {
    m_rest.setSingleShot(true);
    connect(&m_rest, &QTimer::timeout, this, &ReportQueue::runBatch);
}

void ReportQueue::post(std::function<void()> call, Batch batch) {
    bool wakeUp = false;
    {
        const QMutexLocker lock(&m_mutex);
        m_calls.push_back({std::move(call), batch});
        wakeUp = !std::exchange(m_woken, true);
    }
    if (wakeUp)
        QMetaObject::invokeMethod(this, &ReportQueue::wake, Qt::QueuedConnection);
}

void ReportQueue::wake() {
    // Before the first batch the interval counts as passed; later, 30 ms into 100 leaves a 70 ms
    // wait.
    const auto since = std::chrono::milliseconds(m_sinceBatch.isValid() ? m_sinceBatch.elapsed()
                                                                        : m_interval.count());
    if (since >= m_interval)
        runBatch();
    else
        m_rest.start(m_interval - since);
}

void ReportQueue::runBatch() {
    std::deque<Call> calls;
    {
        const QMutexLocker lock(&m_mutex);
        calls.swap(m_calls);
        // Cleared under the same lock as the swap, so a later post queues a new wake-up.
        m_woken = false;
    }
    m_sinceBatch.start();
    while (!calls.empty()) {
        const Call call = std::move(calls.front());
        calls.pop_front();
        call.run();
        if (call.batch == Batch::EndsHere && !calls.empty()) {
            // The rest goes first at the next pass, before anything queued since.
            const QMutexLocker lock(&m_mutex);
            m_calls.insert(m_calls.begin(), std::make_move_iterator(calls.begin()),
                           std::make_move_iterator(calls.end()));
            // The pass queued below serves new posts too, without waiting out the interval.
            m_woken = true;
            QMetaObject::invokeMethod(this, &ReportQueue::runBatch, Qt::QueuedConnection);
            return;
        }
    }
}

} // namespace vak
