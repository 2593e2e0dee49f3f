#include "phpsite.h"

#include "base/errors.h"
#include "recordingsite.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Debian 12's PHP.
constexpr const char *phpFpm = "/usr/sbin/php-fpm8.2";
constexpr const char *php = "/usr/bin/php";
constexpr const char *nginx = "/usr/sbin/nginx";
constexpr const char *apache = "/usr/sbin/apache2";

// The unprivileged user the servers run as.
constexpr const char *siteUser = "nobody";

// How long a server may take to start or to stop.
constexpr int kStartMs = 15000;
constexpr int kStopMs = 10000;
// What of a server's logs an error shows.
constexpr qsizetype kLogTail = 3000;

QByteArray readAll(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &file, const QByteArray &bytes) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw vak::Error(QStringLiteral("cannot write ") + file);
}

void copyTree(const QString &from, const QString &to) {
    std::error_code error;
    std::filesystem::copy(from.toStdString(), to.toStdString(),
                          std::filesystem::copy_options::recursive, error);
    if (error)
        throw vak::Error(QStringLiteral("cannot copy %1: %2")
                             .arg(from, QString::fromStdString(error.message())));
}

void chownTree(const QString &root, uid_t uid, gid_t gid) {
    const auto give = [uid, gid](const std::filesystem::path &p) {
        if (::lchown(p.c_str(), uid, gid) != 0)
            throw vak::Error(QStringLiteral("cannot give %1 to the site's user: %2")
                                 .arg(QString::fromStdString(p.string()),
                                      QString::fromLocal8Bit(std::strerror(errno))));
    };
    give(root.toStdString());
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root.toStdString()))
        give(entry.path());
}

// Runs the store's command-line look (bench/site/registros.php); its output.
QByteArray store(const QString &siteDir, const QString &action, const QString &file) {
    QProcess process;
    process.start(QString::fromLatin1(php),
                  {QDir(siteDir).filePath(QStringLiteral("registros.php")), action, file});
    if (!process.waitForFinished(kStartMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw vak::Error(
            QStringLiteral("php registros.php %1 %2 failed: %3")
                .arg(action, file, QString::fromLocal8Bit(process.readAllStandardError())));
    return process.readAllStandardOutput();
}

bool takesConnections(const QString &address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    const bool parsed = ::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr) == 1;
    const bool connected =
        parsed && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    ::close(fd);
    return connected;
}

// The site's user and group ids.
std::pair<uid_t, gid_t> siteAccount() {
    const passwd *user = ::getpwnam(siteUser);
    if (!user)
        throw vak::Error(QStringLiteral("no user %1 for the site").arg(QLatin1String(siteUser)));
    return {user->pw_uid, user->pw_gid};
}

bool ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

const char *PhpSite::name(Server server) {
    return server == Server::Nginx ? "nginx + PHP-FPM" : "Apache + mod_php";
}

QStringList PhpSite::missingPackages(Server server) {
    // Each package by a file it installs.
    QList<std::pair<const char *, const char *>> needed = {
        {"php8.2-cli", php}, {"php8.2-sqlite3", "/etc/php/8.2/mods-available/sqlite3.ini"}};
    if (server == Server::Nginx)
        needed += {{"nginx", nginx}, {"php8.2-fpm", phpFpm}};
    else
        needed += {{"apache2", apache},
                   {"libapache2-mod-php8.2", "/usr/lib/apache2/modules/libphp8.2.so"}};
    QStringList missing;
    for (const auto &[package, file] : needed) {
        if (!QFileInfo::exists(QString::fromLatin1(file)))
            missing << QString::fromLatin1(package);
    }
    return missing;
}

PhpSite::PhpSite(Server server, const QString &address) : m_server(server), m_address(address) {
    if (!m_dir.isValid())
        throw vak::Error(QStringLiteral("no temporary directory for the PHP site"));
    const QStringList missing = missingPackages(server);
    if (!missing.isEmpty())
        throw vak::Error(QStringLiteral("%1 needs Debian's %2: scripts/setup --php-site "
                                        "installs them")
                             .arg(QString::fromLatin1(name(server)), missing.join(' ')));
    try {
        writeFiles();
        if (server == Server::Nginx) {
            start({QString::fromLatin1(phpFpm), QStringLiteral("-y"),
                   path(QStringLiteral("php-fpm.conf")), QStringLiteral("-F")});
            waitUntilReady(QStringLiteral("PHP-FPM"), {}, path(QStringLiteral("php-fpm.sock")));
            start({QString::fromLatin1(nginx), QStringLiteral("-p"), m_dir.path() + '/',
                   QStringLiteral("-c"), path(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
                   path(QStringLiteral("nginx-error.log"))});
        } else {
            start({QString::fromLatin1(apache), QStringLiteral("-f"),
                   path(QStringLiteral("apache2.conf")), QStringLiteral("-d"),
                   path(QStringLiteral("apache")), QStringLiteral("-DFOREGROUND")});
        }
        waitUntilReady(QString::fromLatin1(name(server)), {httpPort, httpsPort}, {});
    } catch (...) {
        stop();
        throw;
    }
}

PhpSite::~PhpSite() {
    stop();
}

void PhpSite::writeFiles() {
    const QString source = QStringLiteral(VAK_PHP_SITE_SOURCE);
    for (const char *part : {"www", "lib", "registros.php"})
        copyTree(QDir(source).filePath(QLatin1String(part)), path(QLatin1String(part)));
    for (const char *folder : {"tls", "apache", "nginx-temp"}) {
        if (!QDir().mkpath(path(QLatin1String(folder))))
            throw vak::Error(QStringLiteral("cannot make ") + path(QLatin1String(folder)));
    }
    vak::writeTestCertificates(path(QStringLiteral("tls")));
    const char *configs[] = {"nginx.conf", "php-fpm.conf", "apache2.conf"};
    for (const char *config : configs) {
        QByteArray text = readAll(QDir(source).filePath(QLatin1String(config) + ".in"));
        if (text.isEmpty())
            throw vak::Error(QStringLiteral("cannot read the template of ") +
                             QLatin1String(config));
        text.replace("@DIR@", m_dir.path().toUtf8())
            .replace("@ADDRESS@", m_address.toUtf8())
            .replace("@HTTP_PORT@", QByteArray::number(httpPort))
            .replace("@HTTPS_PORT@", QByteArray::number(httpsPort));
        writeFile(path(QLatin1String(config)), text);
    }
    for (const char *scheme : {"http", "https"})
        store(m_dir.path(), QStringLiteral("cria"),
              path(QStringLiteral("registros-%1.sqlite").arg(QLatin1String(scheme))));
    const auto [uid, gid] = siteAccount();
    chownTree(m_dir.path(), uid, gid);
}

void PhpSite::start(const QStringList &command) {
    const auto [uid, gid] = siteAccount();
    // Everything the child needs is made before the fork: after it, only exec's own calls.
    std::vector<QByteArray> words;
    for (const QString &word : command)
        words.push_back(QFile::encodeName(word));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray output =
        QFile::encodeName(path(QFileInfo(command.front()).fileName() + QStringLiteral(".out")));
    const int out = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw vak::Error(QStringLiteral("cannot write ") + QFile::decodeName(output));
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0 ||
            ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    if (pid < 0)
        throw vak::Error(QStringLiteral("cannot start ") + command.front());
    m_processes.push_back(pid);
}

void PhpSite::waitUntilReady(const QString &what, const std::vector<quint16> &ports,
                             const QString &socketPath) {
    const QDeadlineTimer deadline(kStartMs);
    for (;;) {
        const bool listening =
            std::all_of(ports.begin(), ports.end(),
                        [this](quint16 port) { return takesConnections(m_address, port); }) &&
            (socketPath.isEmpty() || QFileInfo::exists(socketPath));
        if (listening)
            return;
        const bool gone = std::any_of(m_processes.begin(), m_processes.end(), ended);
        if (gone || deadline.hasExpired())
            throw vak::Error(
                QStringLiteral("%1 did not start (%2):\n%3")
                    .arg(what,
                         gone ? QStringLiteral("it ended")
                              : QStringLiteral("no answer in %1 s").arg(kStartMs / 1000),
                         logs()));
        QThread::msleep(20);
    }
}

QString PhpSite::logs() const {
    QString text;
    for (const QString &name : QDir(m_dir.path()).entryList({"*.log", "*.out"}, QDir::Files))
        text += QStringLiteral("--- %1\n%2").arg(name, QString::fromUtf8(readAll(path(name))));
    return text.right(kLogTail);
}

void PhpSite::stop() {
    // The front server first, then what serves it.
    for (auto pid = m_processes.rbegin(); pid != m_processes.rend(); ++pid) {
        ::kill(*pid, SIGTERM);
        const QDeadlineTimer deadline(kStopMs);
        while (!ended(*pid)) {
            if (deadline.hasExpired()) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
                break;
            }
            QThread::msleep(10);
        }
    }
    m_processes.clear();
}

QString PhpSite::baseUrl(bool https) const {
    return QStringLiteral("%1://%2:%3")
        .arg(https ? "https" : "http", m_address)
        .arg(https ? httpsPort : httpPort);
}

PhpSite::Counts PhpSite::counts(bool https) const {
    Counts counts;
    // Each line: the server's port, the client's, the method, the path, the status and the time
    // taken, which nginx writes in seconds with a fraction and Apache in microseconds.
    const QByteArray port = QByteArray::number(https ? httpsPort : httpPort);
    QSet<QByteArray> clients;
    double serverMs = 0;
    for (const QByteArray &line : readAll(path(QStringLiteral("access.log"))).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 6 || fields[0] != port)
            continue;
        ++counts.requests;
        const double taken = fields[5].toDouble();
        serverMs += fields[5].contains('.') ? taken * 1000 : taken / 1000;
        counts.notOk += fields[4] != "200";
        clients.insert(fields[1]);
    }
    counts.connections = int(clients.size());
    counts.serverMs = counts.requests ? serverMs / counts.requests : 0;
    const QList<QByteArray> kept =
        store(m_dir.path(), QStringLiteral("conta"),
              path(QStringLiteral("registros-%1.sqlite").arg(https ? "https" : "http")))
            .trimmed()
            .split(' ');
    if (kept.size() != 4)
        throw vak::Error(
            QStringLiteral("the site's store reads \"%1\"").arg(QString::fromUtf8(kept.join(' '))));
    counts.records = kept[0].toInt();
    counts.duplicates = kept[1].toInt();
    counts.repeats = kept[2].toInt();
    counts.results = kept[3].toInt();
    return counts;
}
