// How the tool logs in to the database: by a challenge wherever the server allows one, a MySQL 8
// server included, and over TLS when the settings ask, with the server's certificate verified by
// an authority or a pinned fingerprint before the password leaves.

#include "fakedbserver.h"
#include "recordingsite.h"
#include "tcprelay.h"
#include "testdatabase.h"

#include "base/errors.h"
#include "db/dbconnection.h"
#include "engine/vigia.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

const QByteArray password = "Senha-Do-Cronometro-42";

// The tool's session opens with `settings`; the error's message otherwise.
std::optional<QString> openFails(vak::DbConnection &connection, const vak::DbSettings &settings) {
    connection.setSettings(settings);
    try {
        connection.open();
        return std::nullopt;
    } catch (const vak::Error &error) {
        return error.message();
    }
}

// The first value of the first row `sql` gives on the tool's own session.
QString valueOnSession(vak::DbConnection &connection, const char *sql) {
    MYSQL *mysql = connection.handle();
    if (mysql_query(mysql, sql))
        return QStringLiteral("error: ") + QString::fromUtf8(mysql_error(mysql));
    MYSQL_RES *result = mysql_store_result(mysql);
    if (!result)
        return QStringLiteral("no rows");
    const MYSQL_ROW row = mysql_fetch_row(result);
    const unsigned int columns = mysql_num_fields(result);
    const QString value =
        row && row[columns - 1] ? QString::fromUtf8(row[columns - 1]) : QStringLiteral("NULL");
    mysql_free_result(result);
    return value;
}

// A MySQL 8.0 server greets every client with caching_sha2_password and then switches an account
// kept on mysql_native_password to it: the tool answers the challenge and is in, and a wrong
// password is refused by the server, not let through.
TEST(DatabaseLogin, AMySql8ServerSwitchingToTheChallengeLetsTheToolIn) {
    struct Case {
        QByteArray typed;
        bool in;
    };
    for (const Case &c : {Case{password, true}, Case{"outra-senha", false}}) {
        SCOPED_TRACE(c.typed.toStdString());
        FakeDbServer server({"caching_sha2_password", "mysql_native_password", password});
        vak::DbSettings settings = server.settings();
        settings.password = QString::fromUtf8(c.typed);
        vak::DbConnection connection;
        const std::optional<QString> error = openFails(connection, settings);
        if (c.in) {
            EXPECT_FALSE(error) << error->toStdString();
            EXPECT_TRUE(server.loggedIn());
            EXPECT_EQ(valueOnSession(connection, "SELECT @@version"), u"8.0.36");
        } else {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->contains(u"Access denied")) << error->toStdString();
            EXPECT_FALSE(server.loggedIn());
        }
        connection.close();
        EXPECT_FALSE(server.received().contains(c.typed)) << "only the challenge's answer left";
    }
}

// ---- TLS to the real server ----

class DatabaseTlsTest : public DatabaseTest {
protected:
    void SetUp() override {
        certificates = testDb().useTls();
        DatabaseTest::SetUp();
    }

    vak::DbSettings withTls(vak::DbSettings settings, const QString &caFile,
                            const QString &fingerprint) const {
        settings.tls = QStringLiteral("required");
        settings.tlsCaFile = caFile;
        settings.tlsFingerprint = fingerprint;
        return settings;
    }

    vak::TestCertificateFiles certificates;
};

// Written as an operator copies it from a tool: upper case, in pairs with colons.
QString withColons(const QByteArray &hex) {
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs.append(QString::fromLatin1(hex.mid(i, 2)).toUpper());
    return pairs.join(u':');
}

TEST_F(DatabaseTlsTest, AVerifiedServerGetsTheLoginOverTls) {
    const QString pinned = withColons(certificates.certificateSha256);
    struct Case {
        const char *name;
        QString caFile;
        QString fingerprint;
    };
    std::vector<Case> cases = {{"authority", certificates.authority, {}},
                               {"pinned fingerprint", {}, pinned},
                               {"pinned, as plain hex", {}, certificates.certificateSha256}};
    // The authority file in a user's profile, whatever letters the user's name has.
    QTemporaryDir profiles;
    ASSERT_TRUE(profiles.isValid());
    for (const char *user : {"Jo\u00e3o", "Concei\u00e7\u00e3o", "Nguy\u1ec5n"}) {
        const QString folder = profiles.filePath(QString::fromUtf8(user) + "/AppData/Roaming/vak");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString copy = folder + QStringLiteral("/db-ca.crt");
        ASSERT_TRUE(QFile::copy(certificates.authority, copy));
        cases.push_back({user, copy, {}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vak::DbConnection connection;
        const std::optional<QString> error =
            openFails(connection, withTls(testDb().settings(), c.caFile, c.fingerprint));
        ASSERT_FALSE(error) << error->toStdString();
        EXPECT_NE(valueOnSession(connection, "SHOW STATUS LIKE 'Ssl_cipher'"), u"");
    }
    // Without TLS the same server still takes the tool in the clear, as before.
    vak::DbConnection plain;
    ASSERT_FALSE(openFails(plain, testDb().settings()));
    EXPECT_EQ(valueOnSession(plain, "SHOW STATUS LIKE 'Ssl_cipher'"), u"");
}

// What cannot be verified ends the connection before the password leaves: the password here is
// wrong, and the server never gets to say so.
TEST_F(DatabaseTlsTest, WhatDoesNotVerifyEndsTheConnectionBeforeThePassword) {
    QByteArray wrong = certificates.certificateSha256;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    QByteArray wrongAtTheEnd = certificates.certificateSha256;
    wrongAtTheEnd.back() = wrongAtTheEnd.back() == '0' ? '1' : '0';
    struct Case {
        const char *name;
        QString caFile;
        QString fingerprint;
        const char *says;
        QString tls = QStringLiteral("required");
    };
    const QByteArray seen = "o SHA-256 dele e " + certificates.certificateSha256;
    const Case cases[] = {
        {"another certificate pinned", {}, QString::fromLatin1(wrong), seen.constData()},
        {"a pin wrong in its last digit", {}, QString::fromLatin1(wrongAtTheEnd), seen.constData()},
        {"the authority right, the pin wrong", certificates.authority, QString::fromLatin1(wrong),
         "nao e o de [database] tls_fingerprint"},
        {"the server's own certificate taken for an authority",
         certificates.certificate,
         {},
         "O TLS com o servidor falhou e a senha nao foi enviada"},
        {"an authority file that is not there",
         QStringLiteral("/nonexistent/ca.pem"),
         {},
         "O TLS com o servidor falhou e a senha nao foi enviada"},
        {"nothing to verify by", {}, {}, "diga como verificar o servidor"},
        {"a fingerprint too short", {}, QStringLiteral("AB:CD"), "64 digitos hexadecimais"},
        {"a word tls does not take",
         certificates.authority,
         {},
         "tls deve ser off ou required",
         QStringLiteral("yes")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vak::DbSettings settings = withTls(testDb().settings(), c.caFile, c.fingerprint);
        settings.tls = c.tls;
        settings.password = QStringLiteral("senha-errada");
        vak::DbConnection connection;
        const std::optional<QString> error = openFails(connection, settings);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains(QString::fromUtf8(c.says))) << error->toStdString();
        EXPECT_FALSE(error->contains(u"Access denied")) << error->toStdString();
        EXPECT_FALSE(connection.isOpen());
    }
}

// Each check of the server's TLS against the server it is there for, each of which would take the
// right password: none gets the login, and the operator is told what did not verify.
TEST_F(DatabaseTlsTest, EachCheckRefusesTheServerItIsThereFor) {
    const FakeDbServer::Login plain{"mysql_native_password", "mysql_native_password", password};
    FakeDbServer::Login otherName = plain;
    otherName.tlsCertificate = certificates.otherNameCertificate;
    otherName.tlsKey = certificates.key;
    FakeDbServer::Login latin1Results = plain;
    latin1Results.variables["character_set_results"] = "latin1";
    const QString tlsFailed =
        QStringLiteral("O TLS com o servidor falhou e a senha nao foi enviada");
    struct Case {
        const char *name;
        FakeDbServer::Login server;
        // Through a relay that sends the tool's first connection to the real server (the pinned
        // certificate), and the next, the login, to this one.
        bool relayed;
        QString caFile;
        QString fingerprint;
        QString says;
        bool loginSent; // the check comes after the login
    };
    const Case cases[] = {
        {"no TLS offered, the authority given",
         plain,
         false,
         certificates.authority,
         {},
         tlsFailed,
         false},
        {"a certificate of the same authority for another name",
         otherName,
         false,
         certificates.authority,
         {},
         tlsFailed,
         false},
        {"the pinned server's certificate read, the login sent elsewhere",
         otherName,
         true,
         {},
         QString::fromLatin1(certificates.certificateSha256),
         tlsFailed,
         false},
        {"SET NAMES taken, the results still latin1",
         latin1Results,
         false,
         {},
         {},
         QStringLiteral("o servidor nao aceitou o conjunto de caracteres utf8mb4 da conexao: "
                        "character_set_results = latin1."),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDbServer server(c.server);
        vak::DbSettings settings = server.settings();
        std::optional<TcpRelay> relay;
        if (c.relayed) {
            relay.emplace(QList<quint16>{static_cast<quint16>(testDb().port()),
                                         static_cast<quint16>(settings.port)});
            settings.port = relay->port();
        }
        if (!c.caFile.isEmpty() || !c.fingerprint.isEmpty())
            settings = withTls(settings, c.caFile, c.fingerprint);
        vak::DbConnection connection;
        const std::optional<QString> error = openFails(connection, settings);
        EXPECT_TRUE(error && error->contains(c.says))
            << error.value_or(QStringLiteral("logged in")).toStdString();
        connection.close();
        EXPECT_EQ(server.received().contains("vak"), c.loginSent);
        EXPECT_EQ(server.loggedIn(), c.loginSent);
    }
}

// An account the server lets in only over TLS: refused without it, in with it, for the tool's
// session and for the watch's own.
TEST_F(DatabaseTlsTest, AnAccountThatRequiresTls) {
    testDb().exec(QStringLiteral("CREATE USER IF NOT EXISTS 'seguro'@'127.0.0.1' IDENTIFIED BY "
                                 "'%1' REQUIRE SSL; GRANT ALL ON vak.* TO 'seguro'@'127.0.0.1'")
                      .arg(QString::fromUtf8(password)));
    vak::DbSettings account = testDb().settings();
    account.user = QStringLiteral("seguro");
    account.password = QString::fromUtf8(password);

    vak::DbConnection withoutTls;
    const std::optional<QString> refused = openFails(withoutTls, account);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(u"Access denied")) << refused->toStdString();

    const vak::DbSettings overTls =
        withTls(account, {}, QString::fromLatin1(certificates.certificateSha256));
    vak::DbConnection connection;
    const std::optional<QString> error = openFails(connection, overTls);
    ASSERT_FALSE(error) << error->toStdString();
    EXPECT_EQ(valueOnSession(connection, "SELECT CURRENT_USER()"), u"seguro@127.0.0.1");

    // The watch opens a session of its own from the same settings: refused as the tool's is
    // without TLS, back once the settings ask for it.
    vak::Vigia watch;
    QList<vak::JobResult> results;
    QObject::connect(&watch, &vak::Vigia::result,
                     [&results](const vak::JobResult &result) { results << result; });
    watch.configura(account, 60000);
    watch.olha();
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].failed());
    EXPECT_TRUE(results[0].text.contains(u"Access denied"));
    watch.configura(overTls, 60000);
    watch.olha();
    ASSERT_EQ(results.size(), 2);
    EXPECT_FALSE(results[1].failed()); // back
}

// ---- Waits a close ends, and a server that is not worn down ----

// Whatever the server does, a close ends the login's wait within 2 s: the read of the pinned
// certificate too, which has one deadline for the whole greeting.
TEST(DatabaseLoginWaits, ACloseEndsTheLoginWhateverTheServerDoes) {
    using Behaviour = StallingDbServer::Behaviour;
    const struct {
        const char *name;
        Behaviour behaviour;
        bool pinned;
        // Instead of the server's: an address whose connect is never answered (this test's
        // network drops what goes to it).
        const char *host = nullptr;
        bool byAuthority = false; // TLS verified by an authority file, the library's own TLS
        std::chrono::milliseconds pace{300};
    } cases[] = {
        {"silent", Behaviour::Silent, false},
        {"silent, the certificate pinned", Behaviour::Silent, true},
        {"dripping its greeting", Behaviour::Dripping, false},
        {"dripping its greeting, the certificate pinned", Behaviour::Dripping, true},
        {"no answer to the connect", Behaviour::Silent, false, "10.1.2.3"},
        {"no answer to the connect, the certificate pinned", Behaviour::Silent, true, "10.1.2.3"},
        // The greeting at once, then silence: the client waits in the TLS handshake.
        {"silent in the TLS handshake", Behaviour::GreetsLate, false, nullptr, true,
         std::chrono::milliseconds(0)},
    };
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const vak::TestCertificateFiles certificates = vak::writeTestCertificates(directory.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StallingDbServer server(c.behaviour, c.pace);
        vak::DbSettings settings = server.settings();
        if (c.host)
            settings.host = QString::fromLatin1(c.host);
        if (c.pinned) {
            settings.tls = QStringLiteral("required");
            settings.tlsFingerprint = QString(64, u'a');
        }
        if (c.byAuthority) {
            settings.tls = QStringLiteral("required");
            settings.tlsCaFile = certificates.authority;
        }
        vak::DbConnection connection;
        QElapsedTimer sinceClose;
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            sinceClose.start();
            connection.interrupt();
        });
        const std::optional<QString> error = openFails(connection, settings);
        closer.join();
        EXPECT_TRUE(error);
        EXPECT_LT(sinceClose.elapsed(), 2000);
        EXPECT_EQ(server.connections(), c.host ? 0 : 1) << "the wait was the server's";
    }
}

// A login ends within the connect limit (10 s) as a whole, however the server paces its part: a
// greeting dripped a byte every 2 s (each read well within its own time-out), or one sent after
// 6 s followed by silence through the TLS handshake or the login's answer, with the certificate
// pinned (read by the tool itself) or not (the client library's login).
TEST(DatabaseLoginWaits, ALoginEndsWithinTheConnectLimitHoweverSlowlyTheServerAnswers) {
    using Behaviour = StallingDbServer::Behaviour;
    using std::chrono::milliseconds;
    const struct {
        const char *name;
        Behaviour behaviour;
        milliseconds pace;
        bool pinned;
        const char *says; // the error's end, where it is the limit's own words
    } cases[] = {
        {"silent", Behaviour::Silent, milliseconds(0), false, nullptr},
        {"silent, the certificate pinned", Behaviour::Silent, milliseconds(0), true, nullptr},
        {"dripping a byte every 2 s", Behaviour::Dripping, milliseconds(2000), false,
         "O servidor nao completou o login em 10 s."},
        {"dripping a byte every 2 s, the certificate pinned", Behaviour::Dripping,
         milliseconds(2000), true, "o servidor nao mandou sua saudacao"},
        {"greeting after 6 s, then silent", Behaviour::GreetsLate, milliseconds(6000), false,
         "O servidor nao completou o login em 10 s."},
        {"greeting after 6 s, then silent, the certificate pinned", Behaviour::GreetsLate,
         milliseconds(6000), true, nullptr},
    };
    struct Login {
        std::unique_ptr<StallingDbServer> server;
        vak::DbConnection connection;
        std::future<std::pair<std::optional<QString>, qint64>> outcome; // the error, the time
    };
    // Each takes the whole limit: they run side by side.
    std::list<Login> logins;
    for (const auto &c : cases) {
        Login &login = logins.emplace_back();
        login.server = std::make_unique<StallingDbServer>(c.behaviour, c.pace);
        vak::DbSettings settings = login.server->settings();
        if (c.pinned) {
            settings.tls = QStringLiteral("required");
            settings.tlsFingerprint = QString(64, u'a');
        }
        login.outcome = std::async(std::launch::async, [&connection = login.connection, settings] {
            QElapsedTimer clock;
            clock.start();
            std::optional<QString> error = openFails(connection, settings);
            return std::pair(std::move(error), clock.elapsed());
        });
    }
    const auto allowed = std::chrono::steady_clock::now() + std::chrono::seconds(11);
    auto login = logins.begin();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (login->outcome.wait_until(allowed) != std::future_status::ready) {
            ADD_FAILURE() << "still logging in 11 s after it began";
            login->connection.interrupt();
        }
        const auto [error, elapsedMs] = login->outcome.get();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->startsWith(u"SQL Error: ")) << error->toStdString();
        if (c.says) {
            EXPECT_TRUE(error->contains(QString::fromLatin1(c.says))) << error->toStdString();
        }
        EXPECT_GE(elapsedMs, 9500) << "ended by the limit, not before";
        EXPECT_LT(elapsedMs, 10500);
        EXPECT_EQ(login->server->connections(), 1);
        ++login;
    }
}

// A pinned certificate is read once for its host and port, and a pin it does not match is told so
// again without reading it again: the logins after the first are each one connection, not two,
// and the server does not count a read of the certificate for each of them.
TEST_F(DatabaseTlsTest, APinnedCertificateIsReadOncePerServer) {
    TcpRelay relay({static_cast<quint16>(testDb().port())});
    QByteArray wrongPin = certificates.certificateSha256;
    wrongPin.back() = wrongPin.back() == '0' ? '1' : '0';
    const struct {
        QByteArray pin;
        const char *password; // empty: the right one
        const char *says;     // empty: in
        int connections;      // the relay's, in all, once the login has ended
    } attempts[] = {
        {wrongPin, "", "nao e o de [database] tls_fingerprint", 1},
        {wrongPin, "", "nao e o de [database] tls_fingerprint", 1},
        {certificates.certificateSha256, "senha-errada", "Access denied", 2},
        {certificates.certificateSha256, "senha-errada", "Access denied", 3},
        {certificates.certificateSha256, "", "", 4},
    };
    for (const auto &a : attempts) {
        SCOPED_TRACE(a.connections);
        vak::DbSettings settings = withTls(testDb().settings(), {}, QString::fromLatin1(a.pin));
        settings.port = relay.port();
        if (*a.password)
            settings.password = QString::fromLatin1(a.password);
        vak::DbConnection connection; // each a new login, not held back by a back-off
        const std::optional<QString> error = openFails(connection, settings);
        if (*a.says)
            EXPECT_TRUE(error && error->contains(QString::fromLatin1(a.says)))
                << error.value_or("logged in").toStdString();
        else
            EXPECT_FALSE(error) << error->toStdString();
        connection.close();
        EXPECT_EQ(relay.connections(), a.connections);
    }
}

// A login the server refuses is tried again after 1 s, 2 s, 4 s... by the watch too, not at every
// tick; other settings are tried at once.
TEST_F(DatabaseTest, AFailingLoginBacksOffInTheWatch) {
    const auto refusals = [] {
        return testDb()
            .query("SHOW GLOBAL STATUS LIKE 'Access_denied_errors'")
            .value(0)
            .value(1)
            .toInt();
    };
    vak::DbSettings wrong = testDb().settings();
    wrong.password = QStringLiteral("senha-errada");
    vak::Vigia watch;
    QList<vak::JobResult> results;
    QObject::connect(&watch, &vak::Vigia::result,
                     [&results](const vak::JobResult &result) { results << result; });
    const int before = refusals();
    watch.configura(wrong, 100);
    QTest::qWait(3500); // tries at 0.1 s, 1.1 s and 3.1 s, the last late on a busy machine
    EXPECT_GE(refusals() - before, 2);
    EXPECT_LE(refusals() - before, 3);
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].failed());
    watch.configura(testDb().settings(), 100);
    EXPECT_TRUE(QTest::qWaitFor([&results] { return results.size() == 2; }, 1000));
    EXPECT_FALSE(results.value(1).failed()); // back
}

// The system's name server answering, at once, that no name exists: a server's lookups of the
// tests' addresses end at once and are cached, where the private network's name server, which
// never answers, costs every connection the resolver's whole wait. Needs the private network.
class NoNameServer {
public:
    NoNameServer() {
        QFile resolvConf("/etc/resolv.conf");
        if (resolvConf.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : resolvConf.readAll().split('\n')) {
                if (line.startsWith("nameserver")) {
                    m_address = QString::fromLatin1(line.sliced(10).trimmed());
                    break;
                }
            }
        }
        if (m_address.isEmpty() ||
            QProcess::execute("ip", {"addr", "add", m_address + "/32", "dev", "lo"}) != 0)
            return;
        std::promise<bool> bound;
        std::future<bool> ready = bound.get_future();
        m_thread = std::thread([this, bound = std::move(bound)]() mutable {
            QUdpSocket socket;
            bound.set_value(socket.bind(QHostAddress(m_address), 53));
            while (!m_stopping) {
                if (!socket.waitForReadyRead(50))
                    continue;
                const QNetworkDatagram query = socket.receiveDatagram();
                const QByteArray answer = noSuchName(query.data());
                if (!answer.isEmpty())
                    socket.writeDatagram(query.makeReply(answer));
            }
        });
        m_serving = ready.get();
    }
    ~NoNameServer() {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (!m_address.isEmpty())
            QProcess::execute("ip", {"addr", "del", m_address + "/32", "dev", "lo"});
    }
    bool serving() const { return m_serving; }

private:
    // The query's header and question, answered "no such name".
    static QByteArray noSuchName(const QByteArray &query) {
        qsizetype end = 12;
        while (end < query.size() && query[end] != '\0')
            end += 1 + static_cast<quint8>(query[end]);
        end += 1 + 4; // the name's end, its type and class
        if (query.size() < end)
            return {};
        QByteArray answer = query.first(end);
        answer[2] = char(0x80 | (query[2] & 0x01)); // an answer, recursion as asked
        answer[3] = char(0x83);                     // recursion available, no such name
        answer.replace(6, 6, QByteArray(6, '\0'));  // no answer, authority nor additional records
        return answer;
    }

    QString m_address;
    std::thread m_thread;
    std::atomic<bool> m_stopping = false;
    bool m_serving = false;
};

// A mistyped password with a pin set, 150 times in a row, leaves the right one working: the server
// blocks a computer after 100 connections that end before a login (max_connect_errors), as each
// read of the certificate does, and it counts them from any address but loopback's.
TEST_F(DatabaseTlsTest, FailedLoginsWithAPinDoNotGetTheComputerBlocked) {
    const QString counted = QStringLiteral("10.99.0.1");
    if (QProcess::execute("ip", {"addr", "add", counted + "/32", "dev", "lo"}) != 0)
        GTEST_SKIP() << "no address of its own: this needs the private network of scripts/netns";
    const auto removeAddress = qScopeGuard([&] {
        QProcess::execute("ip", {"addr", "del", counted + "/32", "dev", "lo"});
    });
    const NoNameServer nameServer;
    ASSERT_TRUE(nameServer.serving());
    // Listening there too, and keeping the host cache that counts, which resolving names turns on.
    testDb().restartWith({"--bind-address=0.0.0.0", "--skip-name-resolve=0"});
    const auto usual = qScopeGuard([] { TestDatabase::instance().restartWith({}); });
    testDb().exec("FLUSH HOSTS");

    vak::DbSettings settings =
        withTls(testDb().settings(), {}, QString::fromLatin1(certificates.certificateSha256));
    settings.host = counted;
    vak::DbSettings mistyped = settings;
    mistyped.password = QStringLiteral("senha-errada");
    for (int attempt = 0; attempt < 150; ++attempt) {
        vak::DbConnection connection; // each a new login, not held back by a back-off
        const std::optional<QString> error = openFails(connection, mistyped);
        ASSERT_TRUE(error && error->contains(u"Access denied"))
            << "attempt " << attempt << ": " << error.value_or("logged in").toStdString();
    }
    vak::DbConnection connection;
    const std::optional<QString> error = openFails(connection, settings);
    EXPECT_FALSE(error) << error->toStdString();
}

} // namespace
