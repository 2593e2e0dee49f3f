#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>

// The cheapest web site that still speaks HTTP: one thread on 127.0.0.1 that
// reads each request up to the end of its body (Content-Length), answers
// 200 "ok" at once and closes the connection. It keeps nothing of what it
// received, so it adds no memory of its own to the figures, and it starts no
// thread per connection.
class QuickSite {
public:
    QuickSite();
    ~QuickSite();
    QuickSite(const QuickSite &) = delete;
    QuickSite &operator=(const QuickSite &) = delete;

    quint16 port() const { return m_port; }
    QString baseUrl() const;
    // Requests answered since the start.
    std::uint64_t answered() const { return m_answered.load(); }

private:
    void run();

    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    quint16 m_port = 0;
    std::atomic<std::uint64_t> m_answered{0};
    std::thread m_thread;
};
