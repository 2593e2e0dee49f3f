/*
 * Serves a UDP socket from one thread, which polls in slices of 50 ms so that the destructor can
 * stop it. The test's thread shares the answers and the latest sender's address with it under
 * m_mutex; the stop flag and the ping count are atomic. When the port cannot be bound, m_fd stays
 * -1 and no thread starts.
 */
#include "discoveryresponder.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vak {

DiscoveryResponder::DiscoveryResponder(const QList<Answer> &answers) : m_answers(answers) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Room for a flood: the tool's socket is the one that may drop.
    int big = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(3334);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_thread = std::thread([this] { run(); });
}

DiscoveryResponder::~DiscoveryResponder() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Closed after the join, so that run() does not poll a closed descriptor.
    if (m_fd >= 0)
        ::close(m_fd);
}

void DiscoveryResponder::setAnswers(const QList<Answer> &answers) {
    std::lock_guard lock(m_mutex);
    m_answers = answers;
}

void DiscoveryResponder::setAnswers(const QList<QByteArray> &payloads) {
    QList<Answer> answers;
    for (const QByteArray &payload : payloads)
        answers.append({0, payload});
    setAnswers(answers);
}

// Sends from the calling thread. Until a first PING is counted the address is all zero, so wait
// for pingsHeard() to rise.
void DiscoveryResponder::answerLatestPing(const QList<QByteArray> &payloads) {
    sockaddr_in to{};
    {
        std::lock_guard lock(m_mutex);
        to = m_latestPing;
    }
    for (const QByteArray &payload : payloads)
        ::sendto(m_fd, payload.constData(), static_cast<size_t>(payload.size()), 0,
                 reinterpret_cast<sockaddr *>(&to), sizeof to);
}

void DiscoveryResponder::run() {
    while (!m_stop) {
        pollfd descriptor{m_fd, POLLIN, 0};
        if (::poll(&descriptor, 1, 50) <= 0)
            continue;
        char buffer[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n != 4 || QByteArray(buffer, 4) != "PING")
            continue;
        QList<Answer> answers;
        {
            // Copied under the lock, so that setAnswers() need not wait out the delays below.
            std::lock_guard lock(m_mutex);
            answers = m_answers;
            m_latestPing = from;
        }
        ++m_pings; // after the sender is known: a test may answer it as soon as it sees this
        // The delays add up: answers of 100 ms and 50 ms leave about 100 ms and 150 ms after the
        // PING.
        for (const Answer &answer : answers) {
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
            ::sendto(m_fd, answer.payload.constData(), static_cast<size_t>(answer.payload.size()),
                     0, reinterpret_cast<sockaddr *>(&from), fromLength);
        }
    }
}

} // namespace vak
