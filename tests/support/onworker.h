#pragma once

#include <QEventLoop>
#include <QThread>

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

} // namespace vak
