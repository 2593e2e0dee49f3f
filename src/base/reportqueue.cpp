#include "base/reportqueue.h"

#include <QMutexLocker>

namespace vak {

ReportQueue::ReportQueue(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_interval(interval) {
    m_rest.setSingleShot(true);
    connect(&m_rest, &QTimer::timeout, this, &ReportQueue::runBatch);
}

void ReportQueue::post(std::function<void()> call) {
    bool wakeUp = false;
    {
        const QMutexLocker lock(&m_mutex);
        m_calls.push_back(std::move(call));
        wakeUp = !std::exchange(m_woken, true);
    }
    if (wakeUp)
        QMetaObject::invokeMethod(this, &ReportQueue::wake, Qt::QueuedConnection);
}

void ReportQueue::wake() {
    const auto since = std::chrono::milliseconds(m_sinceBatch.isValid() ? m_sinceBatch.elapsed()
                                                                        : m_interval.count());
    if (since >= m_interval)
        runBatch();
    else
        m_rest.start(m_interval - since);
}

void ReportQueue::runBatch() {
    std::vector<std::function<void()>> calls;
    {
        const QMutexLocker lock(&m_mutex);
        calls.swap(m_calls);
        m_woken = false;
    }
    m_sinceBatch.start();
    for (const auto &call : calls)
        call();
}

} // namespace vak
