#pragma once

#include "base/dbsettings.h"
#include "recordingsite.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <mysql.h>
#include <optional>
#include <sys/types.h>

// A private MariaDB server on loopback for the tests of this process. It is
// started on first use from a data directory initialised once per machine
// (cached under the temporary directory) and stopped when the process ends.
class TestDatabase {
public:
    static TestDatabase &instance();

    // How the tool logs in: 127.0.0.1, the server's port, database and user "vak".
    vak::DbSettings settings() const;
    int port() const { return m_port; }
    // The server's process while it runs, else -1.
    pid_t serverPid() const { return m_pid; }

    // An empty database "vak" with the timing system's tables and the user
    // "vak" allowed into it; starts the server when it is down.
    void reset();
    // Runs statements (several, separated by ";") as root; throws vak::Error
    // with the server's message.
    void exec(const QString &sql);
    // The rows of a select as text, NULL as "NULL".
    QList<QStringList> query(const QString &sql);

    void stop();  // a clean shutdown
    void kill();  // SIGKILL, as a crash would
    void start(); // on the same data and port
    // Stops the server and starts it again with these arguments after its own (none: as
    // usual), on the same data and port; they stay for later starts.
    void restartWith(const QStringList &extraArguments);
    // SIGSTOP and SIGCONT: while paused the server's sockets stay open and nothing answers on
    // them, as with a server that hangs. From any thread.
    void pause() const;
    void resume() const;
    // Restarts the server, once, able to speak TLS with a certificate for 127.0.0.1 from the
    // tests' certificate authority, made now; a client that asks for no TLS still gets none.
    // Returns where the authority and the certificate are.
    const vak::TestCertificateFiles &useTls();

    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

private:
    TestDatabase();
    ~TestDatabase();
    bool launch();
    void connectRoot();
    void disconnectRoot();
    void reap();
    QString logTail() const;

    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
    // The site's handlers run statements from its connections' threads, several at once.
    std::mutex m_rootInUse;
    MYSQL *m_root = nullptr; // under m_rootInUse in exec() and query()
    bool m_userReady = false;
    QStringList m_extraArguments;
    std::optional<vak::TestCertificateFiles> m_tls;
};

// Base of tests that use the database: each starts on an empty one.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { TestDatabase::instance().reset(); }
    static TestDatabase &testDb() { return TestDatabase::instance(); }
};
