#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>
#include <vector>

// The event's site as a real PHP site, for the link bench: Debian's nginx in front of PHP-FPM,
// or Apache with mod_php under mpm_prefork, serving the scripts of bench/site from a directory
// of its own, started by an unprivileged user (nobody), http and https side by side on fixed
// ports of one address. The scripts keep each upload by table and code in a SQLite file per
// scheme; each request opens it on its own, looks the code up and then inserts, so two uploads
// of one code at once both insert, which counts() reports as a duplicate.
class PhpSite {
public:
    enum class Server { Nginx, Apache };
    static constexpr quint16 httpPort = 8080;
    static constexpr quint16 httpsPort = 8443;

    // What a scheme's side of the site saw since the start.
    struct Counts {
        int requests = 0;    // in the access log
        int notOk = 0;       // of them, answered with a status other than 200
        int connections = 0; // the client ports in the access log
        double serverMs = 0; // the server's mean time on a request, from its first byte read
        int records = 0;     // codes kept, of every table
        int results = 0;     // result codes kept
        int duplicates = 0;  // copies of a code beyond its first: a record inserted twice
        int repeats = 0;     // uploads answered "existe"
    };

    // "nginx + PHP-FPM" or "Apache + mod_php".
    static const char *name(Server server);
    // The Debian packages the server needs that are not installed, as apt-get names them.
    static QStringList missingPackages(Server server);

    // Starts the server (for nginx, PHP-FPM first) on `address` and returns once both ports take
    // connections. Its processes go into the calling thread's network namespace. The https side
    // shows the tests' certificate for 127.0.0.1 and the packet link's far address; from here
    // on, Qt's default TLS configuration of the process trusts its authority. Throws vak::Error
    // with the server's own log when it does not start.
    PhpSite(Server server, const QString &address);
    // Stops the processes by their ids and waits for them.
    ~PhpSite();
    PhpSite(const PhpSite &) = delete;
    PhpSite &operator=(const PhpSite &) = delete;

    QString baseUrl(bool https) const;
    Counts counts(bool https) const;

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    void writeFiles();
    void start(const QStringList &command);
    void waitUntilReady(const QString &what, const std::vector<quint16> &ports,
                        const QString &socketPath);
    QString logs() const;
    void stop();

    const Server m_server;
    const QString m_address;
    QTemporaryDir m_dir;
    std::vector<pid_t> m_processes; // in the order started
};
