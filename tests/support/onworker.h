#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace vak {

// Runs `work` on a thread of its own, as the program's worker runs a blocking
// wait, while the calling thread keeps running its event loop (its timers,
// its servers); returns once `work` has ended.
inline void runOnWorker(const std::function<void()> &work) {
    const std::unique_ptr<QThread> worker(QThread::create(work));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    worker->wait();
}

// A timer of the calling thread that beats every `periodMs` from its creation on, as the window's
// events run while a worker waits: how long the calling thread went without running them.
class CallerHeartbeat {
public:
    explicit CallerHeartbeat(int periodMs = 10) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
        m_clock.start();
        m_timer.start(periodMs);
    }

    qint64 elapsed() const { return m_clock.elapsed(); }
    int beats() const { return m_beats; }
    // The longest time between two beats, the time since the last one up to now included.
    qint64 longestGap() const { return std::max(m_longestGap, m_clock.elapsed() - m_last); }
    // Runs `action` on the calling thread `afterMs` from now, as a close from the window comes.
    void after(int afterMs, const std::function<void()> &action) {
        QTimer::singleShot(afterMs, &m_timer, action);
    }

private:
    void beat() {
        const qint64 now = m_clock.elapsed();
        m_longestGap = std::max(m_longestGap, now - m_last);
        m_last = now;
        ++m_beats;
    }

    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longestGap = 0;
    int m_beats = 0;
};

} // namespace vak
