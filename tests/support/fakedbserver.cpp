#include "fakedbserver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The capabilities a MySQL 8 server offers that the login needs: the 4.1 protocol with methods
// by name, and TLS when it has a certificate.
constexpr quint32 kLongPassword = 1, kConnectWithDb = 8, kProtocol41 = 512, kSsl = 2048,
                  kTransactions = 8192, kSecureConnection = 32768, kPluginAuth = 1U << 19;
constexpr quint32 kCapabilities =
    kLongPassword | kConnectWithDb | kProtocol41 | kTransactions | kSecureConnection | kPluginAuth;
constexpr char kUtf8mb4 = 45;
constexpr int kSilenceMs = 500; // a client waiting for an answer that will not come
constexpr auto kNetworkDelay = std::chrono::milliseconds(100);

// Lowest byte first: little(1045, 2) gives 0x15 0x04.
QByteArray little(quint32 value, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i) & 0xFF);
    return out;
}

// A length-encoded string, for texts under 251 bytes.
QByteArray lengthPrefixed(const QByteArray &text) {
    return char(text.size()) + text;
}

QByteArray sha1(const QByteArray &data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// What mysql_native_password sends for `password` and `challenge`:
// SHA1(password) XOR SHA1(challenge + SHA1(SHA1(password))).
QByteArray nativeProof(const QByteArray &password, const QByteArray &challenge) {
    const QByteArray once = sha1(password);
    QByteArray proof = sha1(challenge + sha1(once));
    // Both are SHA-1 hashes of 20 bytes, so one index serves the two.
    for (int i = 0; i < proof.size(); ++i)
        proof[i] = char(proof[i] ^ once[i]);
    return proof;
}

QByteArray greeting(const QByteArray &method, const QByteArray &challenge, quint32 capabilities) {
    QByteArray out;
    out += '\x0A';
    out += QByteArray("8.0.36") + '\0';
    out += little(1, 4); // connection id
    out += challenge.first(8) + '\0';
    out += little(capabilities & 0xFFFF, 2);
    out += kUtf8mb4;
    out += little(2, 2); // auto-commit
    out += little(capabilities >> 16, 2);
    out += char(challenge.size() + 1);
    out += QByteArray(10, '\0');
    out += challenge.sliced(8) + '\0';
    out += method + '\0';
    return out;
}

QByteArray ok() {
    // The length is given because the text is zero bytes, and without it QByteArray would stop at
    // the first. They are the OK header, no rows changed and no insert id; the status and the
    // warning count follow.
    return QByteArray("\x00\x00\x00", 3) + little(2, 2) + little(0, 2);
}

QByteArray endOfRows() {
    // Here the warning count comes before the status, the reverse of ok().
    return '\xFE' + little(0, 2) + little(2, 2);
}

QByteArray columnDefinition(const QByteArray &name) {
    // Catalog, schema, table, original table, name and original name, then the fixed fields. 0x0C
    // is the length of those: 2 + 4 + 1 + 2 + 1 + 2 = 12 bytes.
    return lengthPrefixed("def") + lengthPrefixed("") + lengthPrefixed("") + lengthPrefixed("") +
           lengthPrefixed(name) + lengthPrefixed("") + '\x0C' + little(kUtf8mb4, 2) +
           little(1024, 4) + '\xFD' /* a variable-length string */ + little(0, 2) + '\0' +
           little(0, 2);
}

// Accepts connections as QSslSocket, which can start TLS midway.
class TlsCapableServer : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        addPendingConnection(socket);
    }
};

class Client {
public:
    explicit Client(QSslSocket *socket, QByteArray &received)
        : m_socket(socket), m_received(received) {}

    // The next packet's payload, or nothing when the client hung up or went silent. Reads no
    // byte beyond the packet: a TLS handshake may follow it.
    std::optional<QByteArray> read(int silenceMs) {
        QByteArray packet;
        const auto take = [&](qsizetype count) {
            while (packet.size() < count) {
                // Before TLS the socket takes from the system only what it is asked for.
                if (!m_socket->isEncrypted())
                    m_socket->setReadBufferSize(count - packet.size());
                if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(silenceMs))
                    return false;
                const QByteArray bytes = m_socket->read(count - packet.size());
                m_received += bytes;
                packet += bytes;
            }
            return true;
        };
        if (!take(4))
            return std::nullopt;
        const qsizetype size = static_cast<quint8>(packet[0]) |
                               static_cast<quint8>(packet[1]) << 8 |
                               static_cast<quint8>(packet[2]) << 16;
        if (!take(4 + size))
            return std::nullopt;
        return packet.sliced(4);
    }
    // Takes the client's TLS handshake, showing `certificate`; false when it fails.
    bool startTls(const QString &certificate, const QString &key) {
        QFile keyFile(key);
        if (!keyFile.open(QIODevice::ReadOnly))
            return false;
        m_socket->setLocalCertificate(certificate);
        m_socket->setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        m_socket->setReadBufferSize(0);
        m_socket->startServerEncryption();
        return m_socket->waitForEncrypted(5000);
    }
    // Packets numbered from `sequence` on.
    void write(char sequence, const QList<QByteArray> &payloads) {
        for (const QByteArray &payload : payloads)
            m_socket->write(little(static_cast<quint32>(payload.size()), 3) + sequence++ + payload);
        m_socket->waitForBytesWritten(5000);
    }
    // Keeps what arrives until the client hangs up or goes silent.
    void drain() {
        while (m_socket->waitForReadyRead(kSilenceMs))
            m_received += m_socket->readAll();
    }

private:
    QSslSocket *m_socket;
    QByteArray &m_received;
};

// The rows of "SELECT @@a, @@b": one row of the values `variables` holds; nothing for another
// statement.
std::optional<QList<QByteArray>> variablesSelected(const QByteArray &statement,
                                                   const QHash<QByteArray, QByteArray> &variables) {
    if (!statement.startsWith("SELECT @@"))
        return std::nullopt;
    QList<QByteArray> names;
    // Dropping 7 characters takes off "SELECT " and keeps the first "@@": "SELECT @@a, @@b" gives
    // "@@a" and "@@b".
    for (const QByteArray &item : statement.sliced(7).split(',')) {
        const QByteArray name = item.trimmed();
        if (!name.startsWith("@@"))
            return std::nullopt;
        names.append(name);
    }
    // The answer opens with the number of columns in one byte, which fits fewer than 251 names.
    QList<QByteArray> packets{QByteArray(1, char(names.size()))};
    QByteArray row;
    for (const QByteArray &name : names) {
        packets.append(columnDefinition(name));
        // The column keeps its full name, but "@@session.version" is looked up as "version". The
        // byte 0xFB stands for NULL in a row.
        const QByteArray bare = name.sliced(2).replace("session.", "").replace("global.", "");
        row += variables.contains(bare) ? lengthPrefixed(variables[bare]) : QByteArray("\xFB");
    }
    packets << endOfRows() << row << endOfRows();
    return packets;
}

} // namespace

FakeDbServer::FakeDbServer(Login login) : m_password(login.password) {
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    m_thread =
        std::thread([this, login = std::move(login), listening = std::move(listening)]() mutable {
            TlsCapableServer server;
            server.listen(QHostAddress::LocalHost);
            listening.set_value(server.serverPort());
            if (!server.waitForNewConnection(10000))
                return;
            const std::unique_ptr<QSslSocket> socket(
                static_cast<QSslSocket *>(server.nextPendingConnection()));
            Client client(socket.get(), m_received);
            const QByteArray firstChallenge = "abcdefghijklmnopqrst";
            const QByteArray switchChallenge = "ZYXWVUTSRQPONMLKJIHG";
            const bool offersTls = !login.tlsCertificate.isEmpty();
            client.write(0, {greeting(login.firstMethod, firstChallenge,
                                      kCapabilities | (offersTls ? kSsl : 0))});
            std::optional<QByteArray> first = client.read(5000);
            // A request for TLS is the login's first 32 bytes alone, the TLS flag set.
            char sequence = 2;
            if (offersTls && first && first->size() == 32 && (first->at(1) & (kSsl >> 8))) {
                if (!client.startTls(login.tlsCertificate, login.tlsKey))
                    return;
                first = client.read(5000);
                ++sequence;
            }
            if (!first)
                return;
            // As a server across a network answers: the client is waiting by then.
            std::this_thread::sleep_for(kNetworkDelay);
            client.write(sequence, {'\xFE' + login.switchTo + '\0' + switchChallenge + '\0'});
            const std::optional<QByteArray> answer = client.read(kSilenceMs);
            if (!answer || login.switchTo != "mysql_native_password") {
                client.drain();
                return;
            }
            if (*answer != nativeProof(login.password, switchChallenge)) {
                client.write(sequence + 2,
                             {'\xFF' + little(1045, 2) + "#28000Access denied for user 'vak'"});
                client.drain();
                return;
            }
            client.write(sequence + 2, {ok()});
            m_loggedIn = true;
            while (const std::optional<QByteArray> command = client.read(5000)) {
                if (command->startsWith('\x01')) // quit
                    return;
                const auto rows = command->startsWith('\x03')
                                      ? variablesSelected(command->sliced(1), login.variables)
                                      : std::nullopt;
                client.write(1, rows ? *rows : QList<QByteArray>{ok()});
            }
        });
    m_port = port.get();
}

FakeDbServer::~FakeDbServer() {
    if (m_thread.joinable())
        m_thread.join();
}

vak::DbSettings FakeDbServer::settings() const {
    vak::DbSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = m_port;
    settings.database = QStringLiteral("vak");
    settings.user = QStringLiteral("vak");
    settings.password = QString::fromUtf8(m_password);
    return settings;
}

QByteArray FakeDbServer::received() {
    // The join waits for the client to finish and makes the thread's writes visible here. A second
    // call finds nothing to join and returns the same bytes.
    if (m_thread.joinable())
        m_thread.join();
    return m_received;
}

StallingDbServer::StallingDbServer(Behaviour behaviour, std::chrono::milliseconds pace) {
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    m_thread = std::thread([this, behaviour, pace, listening = std::move(listening)]() mutable {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        listening.set_value(server.serverPort());
        const QByteArray bytes =
            greeting("caching_sha2_password", "abcdefghijklmnopqrst", kCapabilities | kSsl);
        const QByteArray packet = little(static_cast<quint32>(bytes.size()), 3) + '\0' + bytes;
        struct Held {
            std::unique_ptr<QTcpSocket> socket;
            std::chrono::steady_clock::time_point nextBytes;
            qsizetype sent = 0;
        };
        std::vector<Held> held;
        while (!m_stopping) {
            if (server.waitForNewConnection(50)) {
                while (QTcpSocket *socket = server.nextPendingConnection()) {
                    held.push_back({std::unique_ptr<QTcpSocket>(socket),
                                    std::chrono::steady_clock::now() + pace});
                    ++m_connections;
                }
            }
            if (behaviour == Behaviour::Silent)
                continue;
            const auto now = std::chrono::steady_clock::now();
            for (Held &client : held) {
                if (client.sent == packet.size() || now < client.nextBytes)
                    continue;
                const qsizetype count = behaviour == Behaviour::Dripping ? 1 : packet.size();
                client.socket->write(packet.sliced(client.sent, count));
                client.socket->flush();
                client.sent += count;
                client.nextBytes += pace;
            }
        }
    });
    m_port = port.get();
}

StallingDbServer::~StallingDbServer() {
    m_stopping = true;
    m_thread.join();
}

vak::DbSettings StallingDbServer::settings() const {
    vak::DbSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = m_port;
    settings.database = QStringLiteral("vak");
    settings.user = QStringLiteral("vak");
    settings.password = QStringLiteral("senha");
    return settings;
}
