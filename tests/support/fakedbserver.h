#pragma once

#include "base/dbsettings.h"

#include <QByteArray>
#include <QHash>
#include <atomic>
#include <chrono>
#include <thread>

// A database server on loopback that speaks the MySQL protocol's login to one client, for the
// logins a real MariaDB cannot show. It greets naming `firstMethod` (a MySQL 8 server names
// caching_sha2_password), offering TLS when it has a certificate, takes the client's login (over
// TLS when the client asks for it), then asks it to go on with `switchTo`, sending a fresh
// challenge. For mysql_native_password it checks the answer against `password` and lets a right
// one in; after that it answers "SELECT @@name, ..." with `variables` (NULL for a name it does not
// hold) and any other statement with OK, until the client quits. It keeps every byte the client
// sent, as it was before TLS and decrypted after.
class FakeDbServer {
public:
    struct Login {
        QByteArray firstMethod;
        QByteArray switchTo;
        QByteArray password;
        // As a MySQL 8 server reports them once the client asked for utf8mb4.
        QHash<QByteArray, QByteArray> variables = {{"version", "8.0.36"},
                                                   {"character_set_client", "utf8mb4"},
                                                   {"character_set_connection", "utf8mb4"},
                                                   {"character_set_results", "utf8mb4"}};
        // PEM files of the certificate it shows and its key; none: it offers no TLS.
        QString tlsCertificate = {};
        QString tlsKey = {};
    };

    explicit FakeDbServer(Login login);
    ~FakeDbServer();
    FakeDbServer(const FakeDbServer &) = delete;
    FakeDbServer &operator=(const FakeDbServer &) = delete;

    // Where the tool finds it: 127.0.0.1, its port, user and database "vak", `password`.
    vak::DbSettings settings() const;
    // True once the client has proved the password.
    bool loggedIn() const { return m_loggedIn; }
    // What the client sent, once it has hung up or been silent for a while.
    QByteArray received();

private:
    std::thread m_thread;
    quint16 m_port = 0;
    QByteArray m_password;
    QByteArray m_received; // written by the server's thread until it ends
    std::atomic<bool> m_loggedIn = false;
};

// A database server on loopback that takes every connection and never lets a login finish: it
// stays silent, drips its greeting (a MySQL 8 one that offers TLS) a byte every `pace`, or sends
// the greeting whole once `pace` has passed and then says nothing more, so that a client waits as
// long as it lets itself. Connections are held until it is destroyed.
class StallingDbServer {
public:
    enum class Behaviour { Silent, Dripping, GreetsLate };

    explicit StallingDbServer(Behaviour behaviour,
                              std::chrono::milliseconds pace = std::chrono::milliseconds(300));
    ~StallingDbServer();
    StallingDbServer(const StallingDbServer &) = delete;
    StallingDbServer &operator=(const StallingDbServer &) = delete;

    // Where the tool finds it: 127.0.0.1, its port, user and database "vak".
    vak::DbSettings settings() const;
    // How many connections it has taken.
    int connections() const { return m_connections; }

private:
    std::thread m_thread;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_connections = 0;
};
