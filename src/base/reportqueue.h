#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <type_traits>
#include <utility>

namespace vak {

// Carries what a worker thread reports to the thread of the object it reports to, in the order it
// was reported, in batches: calls queued from any thread run on this object's thread, and that
// thread is woken at most once per `interval` however many calls came meanwhile. A transfer
// reports a dozen things per record, over a thousand records a second; a queued signal each would
// wake the window's thread for every one of them and take the processor from the transfer.
//
// The first call after a quiet spell runs as soon as this thread gets to it; later ones wait for
// the rest of the interval, together. Calls still queued when this object is destroyed do not run.
class ReportQueue : public QObject {
    Q_OBJECT
public:
    // Whether the calls queued after a call wait for the next pass of this thread's event loop:
    // those that report the end of something let its observers see the state it ended in.
    enum class Batch { GoesOn, EndsHere };

    explicit ReportQueue(std::chrono::milliseconds interval, QObject *parent = nullptr);

    // From any thread: `call` runs on this object's thread, after every call queued before it.
    void post(std::function<void()> call, Batch batch = Batch::GoesOn);

    // Each emission of `signal` by `sender`, on whatever thread emits it, queues a call of
    // `slot` with copies of the signal's arguments. `slot` takes the signal's arguments. The
    // signal may be one that `sender` inherits.
    template <typename Sender, typename Signaller, typename... Args, typename Slot>
    void link(const Sender *sender, void (Signaller::*signal)(Args...), Slot slot,
              Batch batch = Batch::GoesOn) {
        static_assert(std::is_base_of_v<Signaller, Sender>);
        QObject::connect(
            sender, signal, this,
            [this, slot, batch](Args... args) {
                post([slot, ... copies = std::decay_t<Args>(args)] { slot(copies...); }, batch);
            },
            Qt::DirectConnection);
    }
    // The same with a member function of `receiver`, which must outlive this queue.
    template <typename Sender, typename Signaller, typename... Args, typename Receiver,
              typename... SlotArgs>
    void link(const Sender *sender, void (Signaller::*signal)(Args...), Receiver *receiver,
              void (Receiver::*slot)(SlotArgs...), Batch batch = Batch::GoesOn) {
        link(
            sender, signal,
            [receiver, slot](const std::decay_t<Args> &...args) { (receiver->*slot)(args...); },
            batch);
    }

private:
    struct Call {
        std::function<void()> run;
        Batch batch;
    };
    // On this object's thread, when woken: runs the batch now, or once the interval has passed.
    void wake();
    void runBatch();

    const std::chrono::milliseconds m_interval;
    QMutex m_mutex;
    std::deque<Call> m_calls; // under m_mutex
    bool m_woken = false;     // under m_mutex: a wake-up is on its way
    QElapsedTimer m_sinceBatch;
    QTimer m_rest;
};

} // namespace vak
