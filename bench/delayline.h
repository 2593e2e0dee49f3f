#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// A slow link in user space between the clients of 127.0.0.1:port() and a
// server on 127.0.0.1:serverPort: every chunk is held half a round trip in
// each direction, and a connection's first bytes one round trip more, as a
// TCP handshake costs. Bytes go through unchanged, so TLS runs end to end.
// A drop, as a mobile link's, discards every byte of the connections open or
// opened while it lasts, and forever after on those connections (the
// carrier's mapping is gone: no reply, no reset); those opened after it work.
class DelayLine {
public:
    DelayLine(quint16 serverPort, std::chrono::milliseconds roundTrip);
    ~DelayLine();
    DelayLine(const DelayLine &) = delete;
    DelayLine &operator=(const DelayLine &) = delete;

    quint16 port() const { return m_port; }
    // Connections accepted since the start.
    int connections() const { return m_connections.load(); }
    // The link drops: until endDrop(), every connection open or opened is dead for good.
    void startDrop();
    void endDrop();

private:
    struct Pair;
    void acceptLoop();

    const quint16 m_serverPort;
    const std::chrono::milliseconds m_roundTrip;
    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_dropping{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::list<std::unique_ptr<Pair>> m_pairs;
    std::thread m_acceptThread;
};
