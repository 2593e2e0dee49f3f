#pragma once

#include <QList>
#include <atomic>
#include <thread>

class QEventLoop;

// A relay on loopback that sends each connection it takes to a port of 127.0.0.1, the first
// connection to the first port, the second to the second, and so on, the last port taking the
// rest: a man in the middle that can send a client's first look and its login to different
// servers. Bytes pass unchanged both ways; either side's close ends the pair.
class TcpRelay {
public:
    explicit TcpRelay(QList<quint16> targets);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    quint16 port() const { return m_port; }
    // How many connections it has taken.
    int connections() const { return m_connections; }

private:
    std::thread m_thread;
    quint16 m_port = 0;
    std::atomic<QEventLoop *> m_loop = nullptr;
    std::atomic<int> m_connections = 0;
};
