/*
 * Runs a DiscoverySocket against a plain UDP socket on the same machine. A request goes out
 * through sendBroadcast to the Responder's port, takeRequest reads it and records its source,
 * answer sends a payload back there, and receive hands that payload to the test. The order
 * matters: the Responder has no address to answer until it has taken a request. Around this
 * exchange the tests check waiting, cancelling, size limits, the broadcast option and the text of
 * errors.
 */
#include "base/errors.h"
#include "net/discoverysocket.h"
#include "onworker.h"
#include "printers.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using vak::DiscoverySocket;

const QByteArray ping = QByteArrayLiteral("PING");

// Builds the expected message from an errno value, so EMSGSIZE gives "Socket Error # 90\nMessage
// too long" on Linux.
QString systemError(int number) {
    return QStringLiteral("Socket Error # %1\n%2").arg(number).arg(std::strerror(number));
}

// A machine on the local network that answers discovery. It listens on a port of its own, so that
// tests running side by side in the namespace never hear each other's broadcasts.
class Responder {
public:
    // Port 0 lets the system pick a free port, which the tests then read through port().
    Responder() { EXPECT_TRUE(m_socket.bind(QHostAddress::AnyIPv4, 0)); }

    quint16 port() const { return m_socket.localPort(); }

    // Takes the request that the discovery socket broadcast and remembers where it came from.
    QByteArray takeRequest() {
        // The request may already be queued, in which case no wait is needed. If nothing arrives
        // within two seconds, the datagram read below is invalid and its data empty, so a
        // comparison with the expected request fails.
        if (!m_socket.hasPendingDatagrams())
            m_socket.waitForReadyRead(2000);
        const QNetworkDatagram request = m_socket.receiveDatagram();
        m_sender = request.senderAddress();
        m_senderPort = static_cast<quint16>(request.senderPort());
        return request.data();
    }

    // Sends to the source of the last request taken. A failed ASSERT leaves this helper but not
    // the calling test.
    void answer(const QByteArray &payload) {
        ASSERT_EQ(m_socket.writeDatagram(payload, m_sender, m_senderPort), payload.size());
    }

    // Answers later, from a thread of its own, while the test's thread is blocked in a wait.
    void answerAfter(int ms, const QByteArray &payload) {
        // The thread sends through the raw descriptor because a QUdpSocket belongs to the thread
        // it lives in. Payload and address are captured by value, so the thread reads no members.
        const int fd = static_cast<int>(m_socket.socketDescriptor());
        // Call this at most once per Responder: assigning over a thread that is still joinable
        // terminates the program.
        m_later = std::thread([ms, payload, fd, to = m_sender, port = m_senderPort] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            // toIPv4Address returns host byte order, while the socket address needs network order.
            address.sin_addr.s_addr = htonl(to.toIPv4Address());
            EXPECT_EQ(::sendto(fd, payload.constData(), static_cast<size_t>(payload.size()), 0,
                               reinterpret_cast<const sockaddr *>(&address), sizeof address),
                      payload.size());
        });
    }
    // The join comes before the members are destroyed, so the descriptor stays open until the
    // delayed send is done.
    ~Responder() {
        if (m_later.joinable())
            m_later.join();
    }

private:
    QUdpSocket m_socket;
    QHostAddress m_sender;
    quint16 m_senderPort = 0;
    std::thread m_later;
};

// Reads SO_BROADCAST from the system through the QUdpSocket child, so the socket must already be
// open. The starting value of -1 keeps a failed read from passing as "off".
int broadcastOption(const DiscoverySocket &discovery) {
    const auto *socket = discovery.findChild<QUdpSocket *>();
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST,
                           &value, &length),
              0);
    return value;
}

TEST(DiscoverySocket, BroadcastIsDeliveredAndAnswered) {
    Responder responder;
    DiscoverySocket discovery;
    EXPECT_EQ(discovery.localPort(), 0) << "bound before the first send";

    discovery.sendBroadcast(ping, responder.port());
    EXPECT_EQ(responder.takeRequest(), ping);
    EXPECT_NE(discovery.localPort(), 0);
    responder.answer("192.168.0.10");
    QHostAddress sender;
    EXPECT_EQ(discovery.receive(5000, &sender), QByteArray("192.168.0.10"));
    EXPECT_EQ(sender, QHostAddress(QHostAddress::LocalHost)); // who answered, not what it said
}

TEST(DiscoverySocket, KeepsItsPortAfterTheFirstSend) {
    Responder responder;
    DiscoverySocket discovery;
    discovery.sendBroadcast(ping, responder.port());
    // Read after the first send, since the port is 0 before it.
    const quint16 port = discovery.localPort();
    responder.takeRequest();
    discovery.sendBroadcast("AGAIN", responder.port());
    EXPECT_EQ(responder.takeRequest(), QByteArray("AGAIN"));
    EXPECT_EQ(discovery.localPort(), port);
}

TEST(DiscoverySocket, BroadcastPermissionIsOffAfterTheSend) {
    Responder responder;
    DiscoverySocket discovery;
    discovery.sendBroadcast(ping, responder.port());
    EXPECT_EQ(broadcastOption(discovery), 0);
    responder.takeRequest();
    responder.answer("x");
    ASSERT_TRUE(discovery.receive(5000).has_value());
    EXPECT_EQ(broadcastOption(discovery), 0);
    // A second request works although the permission was off in between.
    discovery.sendBroadcast(ping, responder.port());
    EXPECT_EQ(responder.takeRequest(), ping);
    EXPECT_EQ(broadcastOption(discovery), 0);
}

TEST(DiscoverySocket, AnswerAfterOneSecondIsReceived) {
    Responder responder;
    DiscoverySocket discovery;
    discovery.sendBroadcast(ping, responder.port());
    responder.takeRequest();
    responder.answerAfter(1000, "10.1.1.7");

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(discovery.receive(5000), QByteArray("10.1.1.7"));
    // The delay starts just before the clock, so slightly less than 1000 ms can be measured. The
    // upper bound shows that the answer itself ended the wait, not the 5000 ms limit.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 4000);
}

TEST(DiscoverySocket, AnswersComeInTheOrderSent) {
    Responder responder;
    DiscoverySocket discovery;
    discovery.sendBroadcast(ping, responder.port());
    responder.takeRequest();
    responder.answer("10.0.0.1");
    responder.answer("10.0.0.2");
    EXPECT_EQ(discovery.receive(5000), QByteArray("10.0.0.1"));
    EXPECT_EQ(discovery.receive(5000), QByteArray("10.0.0.2"));
    // A short wait that ends empty shows that neither answer is delivered twice.
    EXPECT_EQ(discovery.receive(300), std::nullopt);
}

TEST(DiscoverySocket, DatagramsAreTakenWhole) {
    // The cases run from an empty datagram to one that exactly fills the buffer. Line ends and
    // outer spaces must survive untrimmed.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("a"),
        QByteArray("10.0.0.5\r\n"),
        QByteArray(" servidor.local "),
        QByteArray(DiscoverySocket::receiveBufferSize, 'x'),
    };
    Responder responder;
    DiscoverySocket discovery;
    discovery.sendBroadcast(ping, responder.port());
    responder.takeRequest();
    for (const QByteArray &answer : cases) {
        SCOPED_TRACE(answer.size());
        responder.answer(answer);
        const auto received = discovery.receive(5000);
        // An empty datagram still counts as an answer: it gives a value of size 0, whereas a wait
        // without an answer gives nullopt.
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(*received, answer);
    }
}

TEST(DiscoverySocket, LongerDatagramIsAFailureNotCutShort) {
    Responder responder;
    DiscoverySocket discovery;
    discovery.sendBroadcast(ping, responder.port());
    responder.takeRequest();
    responder.answer(QByteArray(DiscoverySocket::receiveBufferSize + 1, 'x'));
    responder.answer("10.0.0.9");
    try {
        discovery.receive(5000);
        ADD_FAILURE() << "no error";
    } catch (const vak::Error &error) {
        // The literal pins the exact text, and the next check ties systemError to it, which other
        // tests rely on.
        EXPECT_EQ(error.message(), QStringLiteral("Socket Error # 90\nMessage too long"));
        EXPECT_EQ(error.message(), systemError(EMSGSIZE));
    }
    // The long datagram left the queue whole: no part of it comes back as an answer.
    EXPECT_EQ(discovery.receive(5000), QByteArray("10.0.0.9"));
}

// The wait blocks a worker thread, as the program's; the thread that started it keeps running its
// events and may end the wait early by a cancel.
TEST(DiscoverySocket, WaitOnAWorkerEndsEmptyAtItsTimeOrAtACancel) {
    const struct {
        // When false, receive is called on a socket that has not sent anything.
        bool sentFirst;
        int timeoutMs;
        int cancelAfterMs; // 0: no cancel
        int endsAfterMs;
    } cases[] = {
        {true, 1200, 0, 1200}, {true, 300, 0, 300}, {false, 600, 0, 600}, {true, 5000, 300, 300}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.sentFirst << ' ' << c.timeoutMs << ' ' << c.cancelAfterMs);
        Responder responder;
        DiscoverySocket discovery;
        if (c.sentFirst) {
            discovery.sendBroadcast(ping, responder.port());
            responder.takeRequest();
        }
        vak::CallerHeartbeat heartbeat;
        // Scheduled before the worker starts, because the lines after runOnWorker come too late to
        // interrupt the wait.
        if (c.cancelAfterMs > 0)
            heartbeat.after(c.cancelAfterMs, [&] { discovery.cancel(); });

        // Starts with a value so that nullopt afterwards can only have come from receive.
        std::optional<QByteArray> answer = QByteArray("none yet");
        vak::runOnWorker([&] { answer = discovery.receive(c.timeoutMs); });
        // Taken before the later receive, which runs on this thread and could lengthen the gap.
        const qint64 longestGap = heartbeat.longestGap();
        EXPECT_EQ(answer, std::nullopt);
        // Allows 10 ms of timer slack: a 1200 ms wait must end from 1190 ms to below 2200 ms.
        EXPECT_GE(heartbeat.elapsed(), c.endsAfterMs - 10);
        EXPECT_LT(heartbeat.elapsed(), c.endsAfterMs + 1000);
        EXPECT_LT(longestGap, 150);
        if (c.cancelAfterMs > 0) { // and every later wait ends at once
            EXPECT_EQ(discovery.receive(5000), std::nullopt);
        }
        // In the cancel case the total must stay below 1300 ms, which a second wait of 5000 ms
        // would exceed.
        EXPECT_LT(heartbeat.elapsed(), c.endsAfterMs + 1000);
    }
}

TEST(DiscoverySocket, SendFailureNamesTheSystemError) {
    Responder responder;
    DiscoverySocket discovery;
    try {
        // 70000 bytes is more than a UDP datagram over IPv4 can carry (65507), so the system
        // rejects the send.
        discovery.sendBroadcast(QByteArray(70000, 'x'), responder.port());
        ADD_FAILURE() << "no error";
    } catch (const vak::Error &error) {
        EXPECT_EQ(error.message(), systemError(EMSGSIZE));
    }
    // The permission must be withdrawn on the failing path too.
    EXPECT_EQ(broadcastOption(discovery), 0);
}

TEST(DiscoverySocket, NoSocketToBeHad) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's runtime opens descriptors of its own while reporting.
    GTEST_SKIP() << "needs every descriptor to itself";
#endif
    // Created before the limit is lowered, since its own socket needs a descriptor.
    Responder responder;
    DiscoverySocket discovery;
    // With the descriptor limit at the lowest free descriptor, the system refuses a new socket.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number. If 0 to 6 are taken it gives 7, and a limit of 7 then
    // permits only 0 to 6.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    // Lowering just the soft limit lets the saved value be restored without extra privileges.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Stays empty if nothing is thrown, which fails the comparison at the end.
    QString message;
    try {
        discovery.sendBroadcast(ping, responder.port());
    } catch (const vak::Error &error) {
        message = error.message();
    }
    // Restored before the message is checked, so that reporting and later tests can open
    // descriptors again.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(message, QStringLiteral("Cannot allocate socket."));
}

} // namespace
