#include "testdatabase.h"

#include "base/errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// settings() hands this out and reset() creates the account with it. It is pasted between single
// quotes into SQL and as a plain line into the settings file, so it must hold no quote or line
// break.
const QString kPassword = QStringLiteral("vak-Test-Pw9");
// Bounds both the wait for a start in launch() and the wait for a clean shutdown in stop().
constexpr auto kStartTimeout = std::chrono::seconds(60);

// Small and unsafe but fast: the data is thrown away with the process. Both
// the initialisation and every start use them, so the files fit.
const QStringList kInnoDbOptions = {
    QStringLiteral("--innodb-log-file-size=4M"), QStringLiteral("--innodb-undo-tablespaces=0"),
    QStringLiteral("--innodb-buffer-pool-size=16M"),
    QStringLiteral("--innodb-flush-log-at-trx-commit=2"), QStringLiteral("--innodb-doublewrite=0")};

QString program(const QString &name) {
    // The fixed directories come first because an ordinary user's PATH often lacks the sbin ones;
    // PATH is searched only when they hold no match. The result is a full path, which spawn()
    // needs because execv() does no search.
    const QString found = QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
               QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin")});
    const QString path = found.isEmpty() ? QStandardPaths::findExecutable(name) : found;
    if (path.isEmpty())
        throw vak::Error(
            QStringLiteral("TestDatabase: %1 not found (is mariadb-server installed?)").arg(name));
    return path;
}

fs::path tempRoot() {
    return fs::path(QDir::tempPath().toStdString());
}

// Where each process's server keeps its data: in memory when the machine
// has a tmpfs, which makes creating tables several times faster.
fs::path runRoot() {
    const fs::path shm("/dev/shm");
    return ::access(shm.c_str(), W_OK | X_OK) == 0 ? shm : tempRoot();
}

// Starts a program with its output going to logFile. It dies with this
// process, so no server outlives a crashed test.
pid_t spawn(const QStringList &arguments, const fs::path &logFile) {
    // Owns the text that argv points into, so it has to live until the exec. Both vectors are
    // built before the fork, which leaves the child with plain system calls only; allocating
    // memory there could deadlock if another thread held the heap lock.
    std::vector<QByteArray> storage;
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Appending keeps the output of earlier starts, and launch() relies on this when it reads from
    // a remembered offset. The close-on-exec flag drops this descriptor in the server, while the
    // copies made by dup2() stay open.
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        throw vak::Error(QStringLiteral("TestDatabase: cannot write %1")
                             .arg(QString::fromStdString(logFile.string())));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork() and prctl(), and then no death signal would ever
        // come. A changed parent id reveals that case, and the child gives up.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log);
    if (pid < 0)
        throw vak::Error(QStringLiteral("TestDatabase: fork failed"));
    // A failed exec is not noticed here: the child then ends with status 127, which the caller
    // sees through waitpid().
    return pid;
}

// The end of a log, from byte offset `from` on.
QString tail(const fs::path &file, qint64 from = 0) {
    QFile log(QString::fromStdString(file.string()));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(from))
        return {};
    // Keeps at most the last 3000 bytes, which is also all that launch() searches for the bind
    // error.
    return QString::fromLocal8Bit(log.readAll().right(3000));
}

// Binds a socket to port 0, which makes the kernel choose an unused port, and reads the number
// back with getsockname(). The socket is closed before returning, so the port is not reserved for
// the caller.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw vak::Error(QStringLiteral("TestDatabase: no free port on 127.0.0.1 (%1)")
                             .arg(QString::fromLocal8Bit(strerror(errno))));
    return ntohs(address.sin_port);
}

// The initialised data directory shared by every test process of this
// machine, made once per server version; concurrent test processes wait for
// the one that makes it.
fs::path templateDataDir() {
    const QString server = program(QStringLiteral("mariadbd"));
    const QFileInfo serverInfo(server);
    // The key covers the server's path, size and modification time, the InnoDB options and the
    // user id. Upgrading the server or editing kInnoDbOptions therefore leads to a new template
    // instead of reusing files that no longer fit.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(server.toUtf8());
    hash.addData(QByteArray::number(serverInfo.size()));
    hash.addData(QByteArray::number(serverInfo.lastModified().toMSecsSinceEpoch()));
    hash.addData(kInnoDbOptions.join(u' ').toUtf8());
    hash.addData(QByteArray::number(::getuid()));
    const std::string key = hash.result().toHex().left(12).toStdString();
    const fs::path dir = tempRoot() / ("vak-mariadb-template-" + key);

    // The lock file stands beside the directory, not in it, because remove_all() below would
    // otherwise delete it while it is held. It is released when the function returns or throws.
    QLockFile lock(QString::fromStdString(dir.string() + ".lock"));
    // Zero means that age alone never makes the lock stale, so a slow initialisation is not taken
    // over by a waiting process.
    lock.setStaleLockTime(0);
    if (!lock.lock())
        throw vak::Error(QStringLiteral("TestDatabase: cannot lock %1").arg(lock.fileName()));
    // The marker is created last, so a directory without it is left over from an unfinished
    // initialisation and is built again from nothing.
    if (fs::exists(dir / "ready"))
        return dir / "data";

    fs::remove_all(dir);
    fs::create_directories(dir);
    QStringList arguments = {
        program(QStringLiteral("mariadb-install-db")), QStringLiteral("--user=root"),
        QStringLiteral("--datadir=") + QString::fromStdString((dir / "data").string()),
        QStringLiteral("--auth-root-authentication-method=normal"),
        QStringLiteral("--skip-test-db")};
    arguments += kInnoDbOptions;
    const pid_t pid = spawn(arguments, dir / "install.log");
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Throwing here leaves no marker behind, so the next process starts the initialisation afresh.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw vak::Error(QStringLiteral("TestDatabase: mariadb-install-db failed:\n") +
                         tail(dir / "install.log"));
    QFile ready(QString::fromStdString((dir / "ready").string()));
    if (!ready.open(QIODevice::WriteOnly))
        throw vak::Error(QStringLiteral("TestDatabase: cannot write %1").arg(ready.fileName()));
    return dir / "data";
}

// Removes the directories of test processes that died without cleaning up.
void removeStaleRuns() {
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(runRoot(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("vak-mariadb-run-", 0) != 0)
            continue;
        // A directory without a readable owner file is left alone: its process may have just
        // created it and not yet written its id.
        QFile owner(QString::fromStdString((entry.path() / "owner").string()));
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        const pid_t pid = owner.readAll().trimmed().toInt();
        // Signal 0 only tests whether the process exists. Only ESRCH proves it gone; EPERM, for
        // instance, means it lives under another user. An empty or garbled file gives 0, which the
        // first test rejects because kill(0) addresses the caller's own process group.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), error);
    }
}

} // namespace

TestDatabase &TestDatabase::instance() {
    // Built on the first call and destroyed at normal exit. If the constructor throws, the next
    // call tries to construct it again.
    static TestDatabase database;
    return database;
}

TestDatabase::TestDatabase() {
    removeStaleRuns();
    const fs::path data = templateDataDir();
    std::string pattern = (tempRoot() / "vak-mariadb-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw vak::Error(
            QStringLiteral("TestDatabase: cannot create a directory in %1").arg(QDir::tempPath()));
    m_dir = pattern;
    // Written before the long copy, so that removeStaleRuns() in other processes can tell whose
    // directory this is.
    QFile owner(QString::fromStdString((m_dir / "owner").string()));
    if (owner.open(QIODevice::WriteOnly))
        owner.write(QByteArray::number(::getpid()));
    // The server writes to its data directory, so each process works on a copy and the template
    // stays as it was initialised.
    fs::copy(data, m_dir / "data", fs::copy_options::recursive);

    // The port is free when chosen but may be taken before the server binds
    // it: then another one is tried.
    for (int attempt = 0;; ++attempt) {
        m_port = freePort();
        if (launch())
            break;
        // Attempts 0 to 4 make five tries. Only a taken port leads to another one; launch() throws
        // by itself on other failures.
        if (attempt == 4)
            throw vak::Error(QStringLiteral("TestDatabase: mariadbd did not start:\n") + logTail());
    }
}

TestDatabase::~TestDatabase() {
    // The data is about to be deleted, so no clean shutdown is needed. kill() also waits for the
    // process to end, so nothing writes to the directory while it is removed.
    kill();
    std::error_code ignored; // nothing useful is left to do at exit
    fs::remove_all(m_dir, ignored);
}

vak::DbSettings TestDatabase::settings() const {
    vak::DbSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = m_port;
    settings.database = QStringLiteral("vak");
    settings.user = QStringLiteral("vak");
    settings.password = kPassword;
    return settings;
}

QString TestDatabase::logTail() const {
    return tail(m_dir / "mariadbd.log");
}

// Starts the server and waits until it takes connections; false when it
// exited because its port was taken.
bool TestDatabase::launch() {
    const QString dir = QString::fromStdString(m_dir.string());
    // The server accepts --no-defaults only as its first option; it keeps the machine's own
    // configuration files out of the tests.
    QStringList arguments = {program(QStringLiteral("mariadbd")),
                             QStringLiteral("--no-defaults"),
                             QStringLiteral("--user=root"),
                             QStringLiteral("--datadir=") + dir + QStringLiteral("/data"),
                             QStringLiteral("--tmpdir=") + dir,
                             QStringLiteral("--socket=") + dir + QStringLiteral("/mariadbd.sock"),
                             QStringLiteral("--pid-file=") + dir + QStringLiteral("/mariadbd.pid"),
                             QStringLiteral("--port=%1").arg(m_port),
                             QStringLiteral("--bind-address=127.0.0.1"),
                             QStringLiteral("--skip-name-resolve"),
                             QStringLiteral("--skip-log-bin")};
    arguments += kInnoDbOptions;
    arguments += m_extraArguments;
    if (m_tls)
        arguments << QStringLiteral("--ssl-ca=") + m_tls->authority
                  << QStringLiteral("--ssl-cert=") + m_tls->certificate
                  << QStringLiteral("--ssl-key=") + m_tls->key;
    // The log grows over several starts, so its size is noted before this one. Without the offset,
    // an \"Address already in use\" from an earlier attempt would be taken for this attempt's. The
    // error code is set when there is no log yet, and reading then begins at 0.
    std::error_code noLogYet;
    const auto logSize = static_cast<qint64>(fs::file_size(m_dir / "mariadbd.log", noLogYet));
    m_pid = spawn(arguments, m_dir / "mariadbd.log");

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // waitpid() returns 0 while the server runs and its id once it has exited. The exit is
        // then already collected, so m_pid must be cleared before anything signals or waits for
        // that id again.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            const QString log = tail(m_dir / "mariadbd.log", noLogYet ? 0 : logSize);
            if (log.contains(QStringLiteral("Address already in use")))
                return false;
            throw vak::Error(QStringLiteral("TestDatabase: mariadbd exited:\n") + log);
        }
        // A successful root login is the sign of readiness, and the session stays open for the
        // tests. Failed logins are retried every 20 ms until the server exits or the deadline
        // passes.
        try {
            connectRoot();
            return true;
        } catch (const vak::Error &) {
            QThread::msleep(20); // not up yet
        }
    }
    // Without this the unresponsive server would go on holding the port and the data directory.
    kill();
    throw vak::Error(QStringLiteral("TestDatabase: mariadbd did not start in time:\n") + logTail());
}

// Replaces any earlier session with a new one over the server's Unix socket, so root access does
// not depend on the TCP port. CLIENT_MULTI_STATEMENTS is what lets exec() send several statements
// at once. On a first start the closing select finds no database \"vak\"; its result is not
// checked, and reset() creates and selects it.
void TestDatabase::connectRoot() {
    disconnectRoot();
    m_root = mysql_init(nullptr);
    const unsigned int timeout = 5;
    mysql_options(m_root, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    const std::string socket = (m_dir / "mariadbd.sock").string();
    if (!mysql_real_connect(m_root, nullptr, "root", "", nullptr, 0, socket.c_str(),
                            CLIENT_MULTI_STATEMENTS)) {
        // The message belongs to the handle, so it is copied before disconnectRoot() frees it.
        const QString message = QString::fromUtf8(mysql_error(m_root));
        disconnectRoot();
        throw vak::Error(QStringLiteral("TestDatabase: ") + message);
    }
    // The tests' statements are UTF-8 whatever the server's own character set.
    if (mysql_set_character_set(m_root, "utf8mb4") != 0) {
        const QString message = QString::fromUtf8(mysql_error(m_root));
        disconnectRoot();
        throw vak::Error(QStringLiteral("TestDatabase: ") + message);
    }
    // After a restart the tests go on with the database they had.
    mysql_select_db(m_root, "vak");
}

// Clears the pointer after closing, so repeated calls do nothing; reset() reads the null as \"no
// session\".
void TestDatabase::disconnectRoot() {
    if (m_root)
        mysql_close(m_root);
    m_root = nullptr;
}

// Blocks until the server has ended, so it belongs after a signal that surely ends it, as in
// kill().
void TestDatabase::reap() {
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

void TestDatabase::stop() {
    disconnectRoot();
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Zero means still running. Any other result ends the loop, with the exit already collected,
    // so only m_pid is left to clear.
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Also the way out for a paused server: SIGTERM stays pending while a process is
            // stopped, but SIGKILL takes effect.
            kill();
            return;
        }
        QThread::msleep(10);
    }
    m_pid = -1;
}

void TestDatabase::kill() {
    disconnectRoot();
    // The test matters: m_pid is -1 when no server runs, and kill() with -1 would signal every
    // process this user may signal.
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
    reap();
}

// The root session stays open but unanswered. connectRoot() sets only a connect time-out, so
// exec() or query() would wait until resume().
void TestDatabase::pause() const {
    if (m_pid > 0)
        ::kill(m_pid, SIGSTOP);
}

void TestDatabase::resume() const {
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

const vak::TestCertificateFiles &TestDatabase::useTls() {
    if (!m_tls) {
        // Set before the restart because launch() reads m_tls to build its arguments. It stays
        // set, so later starts speak TLS too and further calls return the same files.
        m_tls = vak::writeTestCertificates(QString::fromStdString(m_dir.string()));
        stop();
        start();
    }
    return *m_tls;
}

void TestDatabase::start() {
    if (m_pid > 0)
        return;
    // One try only, unlike the constructor: settings() may already have given out this port, so
    // moving to another would strand the clients.
    if (!launch())
        throw vak::Error(QStringLiteral("TestDatabase: port %1 is taken:\n").arg(m_port) +
                         logTail());
}

void TestDatabase::restartWith(const QStringList &extraArguments) {
    // The old server must be gone first, since start() does nothing while one runs. The new
    // arguments replace those of an earlier call rather than adding to them.
    stop();
    m_extraArguments = extraArguments;
    start();
}

void TestDatabase::exec(const QString &sql) {
    const std::lock_guard inUse(m_rootInUse);
    const QByteArray statements = sql.toUtf8();
    if (mysql_real_query(m_root, statements.constData(),
                         static_cast<unsigned long>(statements.size())))
        throw vak::Error(QStringLiteral("TestDatabase: ") + QString::fromUtf8(mysql_error(m_root)));
    for (;;) {
        if (MYSQL_RES *result = mysql_store_result(m_root))
            mysql_free_result(result);
        const int more = mysql_next_result(m_root);
        if (more < 0)
            return;
        if (more > 0)
            throw vak::Error(QStringLiteral("TestDatabase: ") +
                             QString::fromUtf8(mysql_error(m_root)));
    }
}

QList<QStringList> TestDatabase::query(const QString &sql) {
    const std::lock_guard inUse(m_rootInUse);
    const QByteArray statement = sql.toUtf8();
    if (mysql_real_query(m_root, statement.constData(),
                         static_cast<unsigned long>(statement.size())))
        throw vak::Error(QStringLiteral("TestDatabase: ") + QString::fromUtf8(mysql_error(m_root)));
    MYSQL_RES *result = mysql_store_result(m_root);
    if (!result)
        throw vak::Error(QStringLiteral("TestDatabase: no rows from: ") + sql);
    QList<QStringList> rows;
    const unsigned int columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long *lengths = mysql_fetch_lengths(result);
        QStringList values;
        for (unsigned int c = 0; c < columns; ++c)
            values.append(row[c] ? QString::fromUtf8(row[c], static_cast<qsizetype>(lengths[c]))
                                 : QStringLiteral("NULL"));
        rows.append(values);
    }
    mysql_free_result(result);
    return rows;
}

void TestDatabase::reset() {
    // start() opens the root session itself, so connecting is left for a running server without
    // one.
    if (m_pid <= 0)
        start();
    else if (!m_root)
        connectRoot();
    QFile schema(QStringLiteral(VAK_SOURCE_DIR "/sql/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        throw vak::Error(QStringLiteral("TestDatabase: cannot read ") + schema.fileName());
    // USE makes \"vak\" the session's default database, so the schema and the tests' statements
    // need not name it.
    exec(QStringLiteral("DROP DATABASE IF EXISTS vak; CREATE DATABASE vak CHARACTER SET utf8mb4; "
                        "USE vak;\n") +
         QString::fromUtf8(schema.readAll()));
    // Accounts live outside \"vak\", so dropping it leaves them in place and creating them once
    // per process is enough.
    if (m_userReady)
        return;
    // Anonymous accounts would shadow the user over TCP.
    QString users =
        QStringLiteral("DELETE FROM mysql.global_priv WHERE User = ''; FLUSH PRIVILEGES;");
    // The flush above is needed because the server does not notice direct edits of its grant
    // tables. The account is created for each host form under which a local login may be matched,
    // and %1 fills the host in both statements.
    for (const char *host : {"localhost", "127.0.0.1", "%"})
        users += QStringLiteral(" CREATE USER IF NOT EXISTS 'vak'@'%1' IDENTIFIED BY '%2';"
                                " GRANT ALL ON vak.* TO 'vak'@'%1';")
                     .arg(QLatin1String(host), kPassword);
    exec(users);
    m_userReady = true;
}
