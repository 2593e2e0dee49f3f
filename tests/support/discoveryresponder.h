#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <thread>

namespace vak {

// A machine of the network that answers the tool's discovery broadcast: it
// listens on port 3334 and answers every "PING" with the datagrams it was
// last given, each after its own delay, to the address the PING came from;
// or, given none, only when the test says so (answerLatestPing).
class DiscoveryResponder {
public:
    struct Answer {
        int delayMs;
        QByteArray payload;
    };

    explicit DiscoveryResponder(const QList<Answer> &answers = {});
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder &) = delete;
    DiscoveryResponder &operator=(const DiscoveryResponder &) = delete;

    bool bound() const { return m_fd >= 0; }
    void setAnswers(const QList<Answer> &answers);
    // The same payloads, sent at once one after the other.
    void setAnswers(const QList<QByteArray> &payloads);
    int pingsHeard() const { return m_pings.load(); }
    // Sends `payloads` now, one after the other, to where the latest PING came from.
    void answerLatestPing(const QList<QByteArray> &payloads);

private:
    void run();

    int m_fd = -1;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_pings = 0;
    std::mutex m_mutex;
    QList<Answer> m_answers;
    sockaddr_in m_latestPing{}; // under m_mutex
    std::thread m_thread;
};

} // namespace vak
