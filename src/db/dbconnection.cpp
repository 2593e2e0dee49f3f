#include "db/dbconnection.h"

#include <QScopeGuard>
#include <cerrno>
#include <errmsg.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace vak {

namespace {

// Nothing may hang forever on a server that stopped answering.
constexpr unsigned int kConnectTimeoutSeconds = 10;
constexpr unsigned int kReadWriteTimeoutSeconds = 30;
constexpr unsigned int kStandardPort = 3306;

// The ways of logging in that prove the password by a challenge and never send
// it: mysql_native_password (MariaDB's default) and client_ed25519. Left out:
// mysql_clear_password and dialog, which send it as it is, and sha256_password
// and caching_sha2_password, which over a connection without TLS send it
// encrypted with a public key the server itself supplies, readable by a server
// that is not the one it claims to be. The tool connects without TLS.
constexpr const char *kSafeAuthentication = "mysql_native_password,client_ed25519";

// The error the operator sees when the server asked for a way of logging in
// that is not among them. The library's own message cannot tell which one: it
// names another (Connector/C 3.3).
Error refusedAuthentication() {
    return Error(QStringLiteral("SQL Error: O servidor pediu uma autenticacao que enviaria a senha "
                                "sem protecao (como mysql_clear_password); a conexao foi recusada "
                                "e a senha nao foi enviada. Aceitas: %1.")
                     .arg(QLatin1String(kSafeAuthentication)));
}

// The character set the tool reads and writes text in.
constexpr const char *kCharset = "utf8mb4";

// Sets the session's character set and reads back what the server will take and send: a server
// that keeps its own (--skip-character-set-client-handshake, an init_connect's SET NAMES) still
// changes it on request, and one that will not is an error that names the setting.
void setSessionCharset(MYSQL *mysql) {
    if (mysql_set_character_set(mysql, kCharset) != 0)
        throw sqlError(mysql_error(mysql));
    if (mysql_query(mysql, "SELECT @@character_set_client, @@character_set_connection, "
                           "@@character_set_results"))
        throw sqlError(mysql_error(mysql));
    MYSQL_RES *result = mysql_store_result(mysql);
    if (!result)
        throw sqlError(mysql_error(mysql));
    const auto freeResult = qScopeGuard([result] { mysql_free_result(result); });
    const MYSQL_ROW row = mysql_fetch_row(result);
    const char *settings[] = {"character_set_client", "character_set_connection",
                              "character_set_results"};
    for (int i = 0; i < 3; ++i) {
        // Bounded: the server's text goes into the operator's message.
        const QByteArray value = row && row[i] ? QByteArray(row[i]).left(64) : "NULL";
        if (value != kCharset)
            throw Error(QStringLiteral("SQL Error: o servidor nao aceitou o conjunto de "
                                       "caracteres %1 da conexao: %2 = %3.")
                            .arg(QLatin1String(kCharset), QLatin1String(settings[i]),
                                 QString::fromLatin1(value)));
    }
}

// Waits on `mysql`'s socket for what a non-blocking call asks and continues it until it is done.
void completeCall(MYSQL *mysql, int status, const std::function<int(int happened)> &cont) {
    while (status != 0) {
        pollfd socket{mysql_get_socket(mysql), 0, 0};
        if (status & MYSQL_WAIT_READ)
            socket.events |= POLLIN;
        if (status & MYSQL_WAIT_WRITE)
            socket.events |= POLLOUT;
        if (status & MYSQL_WAIT_EXCEPT)
            socket.events |= POLLPRI;
        const int timeoutMs =
            status & MYSQL_WAIT_TIMEOUT ? static_cast<int>(mysql_get_timeout_value_ms(mysql)) : -1;
        int ready = 0;
        do {
            ready = ::poll(&socket, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        // An error on the socket is the library's to read and report.
        int happened = 0;
        if (ready <= 0)
            happened = MYSQL_WAIT_TIMEOUT;
        else if (socket.revents & (POLLERR | POLLHUP))
            happened = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        else
            happened = (socket.revents & POLLIN ? MYSQL_WAIT_READ : 0) |
                       (socket.revents & POLLOUT ? MYSQL_WAIT_WRITE : 0) |
                       (socket.revents & POLLPRI ? MYSQL_WAIT_EXCEPT : 0);
        status = cont(happened);
    }
}

} // namespace

Error sqlError(const char *libraryMessage) {
    const QString message = QString::fromUtf8(libraryMessage ? libraryMessage : "");
    return Error(QStringLiteral("SQL Error: ") +
                 (message.isEmpty() ? QStringLiteral("Cannot connect to SQL server") : message));
}

DbConnection::~DbConnection() {
    close();
}

MYSQL *DbConnection::handle() {
    finishBehind();
    return m_handle;
}

void DbConnection::forEachRow(const char *sql, const RowReader &row) {
    MYSQL *mysql = handle();
    if (mysql_query(mysql, sql))
        throw sqlError(mysql_error(mysql));
    MYSQL_RES *result = mysql_use_result(mysql);
    if (!result)
        throw sqlError(mysql_error(mysql));
    const auto freeResult = qScopeGuard([result] { mysql_free_result(result); });
    while (const MYSQL_ROW values = mysql_fetch_row(result))
        row(values, mysql_fetch_lengths(result));
    if (mysql_errno(mysql))
        throw sqlError(mysql_error(mysql));
}

void DbConnection::runningBehind(std::function<void()> finish) {
    finishBehind();
    m_finishBehind = std::move(finish);
}

void DbConnection::finishBehind() {
    if (const std::function<void()> finish = std::exchange(m_finishBehind, nullptr))
        finish();
}

void DbConnection::complete(int status, const std::function<int(int happened)> &cont) const {
    completeCall(m_handle, status, cont);
}

void DbConnection::interrupt() {
    const std::lock_guard lock(m_socketMutex);
    m_interrupted = true;
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void DbConnection::watchSocket(int socket) {
    const std::lock_guard lock(m_socketMutex);
    m_socket = socket;
    if (m_interrupted && m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void DbConnection::setSettings(const DbSettings &settings) {
    m_settings = settings;
}

void DbConnection::setHostName(const QString &host) {
    m_settings.host = host;
}

void DbConnection::open() {
    if (m_handle)
        return;
    {
        const std::lock_guard lock(m_socketMutex);
        if (m_interrupted)
            throw sqlError(nullptr);
    }
    MYSQL *mysql = mysql_init(nullptr);
    if (!mysql)
        throw sqlError(nullptr);
    auto closeOnFailure = qScopeGuard([this, mysql] {
        watchSocket(-1);
        mysql_close(mysql);
    });

    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeoutSeconds);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeoutSeconds);
    // A silent reconnect would hide a lost session; the next statement must fail.
    const my_bool reconnect = 0;
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);
    // A store can then run behind while the transfer goes on (see runningBehind).
    mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, kCharset); // asked again once connected
    // The password never leaves in a form the server could read back (see kSafeAuthentication).
    if (mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, kSafeAuthentication) != 0)
        throw sqlError(mysql_error(mysql));

    const QByteArray host = m_settings.host.toUtf8();
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    const QByteArray database = m_settings.database.toUtf8();
    const unsigned int port =
        m_settings.port == 0 ? kStandardPort : static_cast<unsigned int>(m_settings.port);
    // Connected by the non-blocking calls, so that interrupt() can end the wait for the server.
    MYSQL *connected = nullptr;
    const int status =
        mysql_real_connect_start(&connected, mysql, host.constData(), user.constData(),
                                 password.constData(), database.constData(), port, nullptr, 0);
    watchSocket(mysql_get_socket(mysql));
    completeCall(mysql, status, [&connected, mysql](int happened) {
        return mysql_real_connect_cont(&connected, mysql, happened);
    });
    if (!connected) {
        if (mysql_errno(mysql) == CR_PLUGIN_NOT_ALLOWED)
            throw refusedAuthentication();
        throw sqlError(mysql_error(mysql));
    }

    setSessionCharset(mysql);
    CodePage codePage(kCharset);

    if (mysql_query(mysql, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"))
        throw sqlError(mysql_error(mysql));

    closeOnFailure.dismiss();
    m_handle = mysql;
    m_codePage = codePage;
}

void DbConnection::close() {
    if (!m_handle)
        return;
    for (ConnectionUser *user : m_users)
        user->connectionClosing();
    finishBehind();
    watchSocket(-1);
    mysql_close(m_handle);
    m_handle = nullptr;
    m_codePage.reset();
}

const CodePage &DbConnection::codePage() const {
    if (!m_codePage)
        throw Error(QStringLiteral("The database connection is not open"));
    return *m_codePage;
}

} // namespace vak
