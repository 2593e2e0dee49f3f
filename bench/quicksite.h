#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// The cheapest web site that still speaks HTTP: one thread on 127.0.0.1 that
// reads each request up to the end of its body (Content-Length), answers
// 200 "ok" at once and closes the connection. It keeps nothing of what it
// received, so it adds no memory of its own to the figures, and it starts no
// thread per connection.
//
// On request it notes when it answered each request, and whether that was the
// site check, so that a run's time can be split into the steps of a record.
class QuickSite {
public:
    struct Answer {
        std::chrono::steady_clock::time_point at;
        bool check; // a post to /server/online.html
    };

    QuickSite();
    ~QuickSite();
    QuickSite(const QuickSite &) = delete;
    QuickSite &operator=(const QuickSite &) = delete;

    quint16 port() const { return m_port; }
    QString baseUrl() const;
    // Requests answered since the start.
    std::uint64_t answered() const { return m_answered.load(); }

    // From now on, notes each answer; room for `expected` is made now, so that
    // noting them adds no allocation to the run being measured.
    void startTimeline(std::size_t expected);
    // The answers noted since startTimeline(), in order; noting stops.
    std::vector<Answer> takeTimeline();

private:
    void run();

    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    quint16 m_port = 0;
    std::atomic<std::uint64_t> m_answered{0};
    std::mutex m_timelineMutex;
    bool m_noting = false;
    std::vector<Answer> m_timeline;
    std::thread m_thread;
};
