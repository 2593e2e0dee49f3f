#include "base/reportqueue.h"
#include "printers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// What a worker reports: a number, a text that must arrive as it was when reported.
class Reporter : public QObject {
    Q_OBJECT
signals:
    void reported(int number, const QString &text);
    void done();
};

// The calls a queue ran, on which thread and when.
struct Received {
    QList<int> numbers;
    QStringList texts;
    bool offThread = false;
    QList<qint64> atMs;
    int done = 0;
};

void runOnThread(const std::function<void()> &work) {
    const std::unique_ptr<QThread> worker(QThread::create(work));
    worker->start();
    worker->wait();
}

TEST(ReportQueueTest, ReportsFromAWorkerRunHereInOrderWithTheirArgumentsAsReported) {
    Reporter reporter;
    vak::ReportQueue queue(10ms);
    Received received;
    queue.link(&reporter, &Reporter::reported, [&received](int number, const QString &text) {
        received.offThread |= QThread::currentThread() != qApp->thread();
        received.numbers << number;
        received.texts << text;
    });
    queue.link(&reporter, &Reporter::done, [&received] { ++received.done; });

    constexpr int kReports = 20000;
    runOnThread([&reporter] {
        QString text;
        for (int i = 0; i < kReports; ++i) {
            text = QString::number(i);
            emit reporter.reported(i, text);
            text = QStringLiteral("changed after the report");
        }
        emit reporter.done();
    });
    EXPECT_TRUE(received.numbers.isEmpty()) << "nothing runs before this thread's events do";
    ASSERT_TRUE(QTest::qWaitFor([&received] { return received.done == 1; }, 5000));

    ASSERT_EQ(received.numbers.size(), kReports);
    for (int i = 0; i < kReports; ++i) {
        ASSERT_EQ(received.numbers[i], i);
        ASSERT_EQ(received.texts[i], QString::number(i));
    }
    EXPECT_FALSE(received.offThread);
}

TEST(ReportQueueTest, AfterABatchTheNextOnesWaitForTheIntervalAndRunTogether) {
    constexpr auto kInterval = 200ms;
    vak::ReportQueue queue(kInterval);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> ranAtMs;
    const auto report = [&queue, &ranAtMs, &clock] {
        queue.post([&ranAtMs, &clock] { ranAtMs << clock.elapsed(); });
    };

    // After a quiet spell the first report runs as soon as this thread gets to it.
    runOnThread(report);
    ASSERT_TRUE(QTest::qWaitFor([&ranAtMs] { return ranAtMs.size() == 1; }, 5000));
    EXPECT_LT(ranAtMs[0], kInterval.count());

    // Three more right after it: held for the rest of the interval, then run in one go.
    runOnThread([&report] {
        for (int i = 0; i < 3; ++i)
            report();
    });
    ASSERT_TRUE(QTest::qWaitFor([&ranAtMs] { return ranAtMs.size() == 4; }, 5000));
    // A coarse timer may fire up to 5% early.
    EXPECT_GE(ranAtMs[1] - ranAtMs[0], kInterval.count() * 95 / 100);
    // Together: the last did not wait for an interval of its own.
    EXPECT_LT(ranAtMs[3] - ranAtMs[1], kInterval.count() / 2);
}

TEST(ReportQueueTest, ACallThatEndsABatchLetsItsObserverSeeTheStateItLeft) {
    vak::ReportQueue queue(10ms);
    QStringList ran;
    QEventLoop untilWorkEnded;
    runOnThread([&] {
        queue.post(
            [&] {
                ran << "work ended";
                untilWorkEnded.quit();
            },
            vak::ReportQueue::Batch::EndsHere);
        queue.post([&ran] { ran << "next work started"; });
    });
    untilWorkEnded.exec();
    EXPECT_EQ(ran, QStringList{"work ended"});
    ASSERT_TRUE(QTest::qWaitFor([&ran] { return ran.size() == 2; }, 5000));
    EXPECT_EQ(ran[1], "next work started");
}

TEST(ReportQueueTest, ReportsStillQueuedWhenTheQueueGoesDoNotRun) {
    Reporter reporter;
    int ran = 0;
    auto queue = std::make_unique<vak::ReportQueue>(10ms);
    queue->link(&reporter, &Reporter::done, [&ran] { ++ran; });
    runOnThread([&reporter] { emit reporter.done(); });
    queue.reset();
    runOnThread([&reporter] { emit reporter.done(); }); // no longer linked
    QTest::qWait(50);
    EXPECT_EQ(ran, 0);
}

} // namespace

#include "test_reportqueue.moc"
