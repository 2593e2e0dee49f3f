#include "db/dbconnection.h"

#include "base/libraryfilename.h"
#include "base/sockets.h"
#include "db/servercertificate.h"
#include "db/serverlookup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <algorithm>
#include <cctype>
#include <errmsg.h>
#include <limits>
#include <mysql.h>
#include <string_view>
#include <utility>

namespace vak {

namespace {

// Nothing may hang forever on a server that stopped answering.
constexpr unsigned int kConnectTimeoutSeconds = 10;
constexpr unsigned int kReadWriteTimeoutSeconds = 30;

// The ways of logging in that prove the password without revealing it to the server: by a
// challenge (mysql_native_password, MariaDB's and MySQL 8.0's default for an upgraded account;
// client_ed25519; parsec, which Connector/C has from 3.4 on) or by the network's own tickets
// (auth_gssapi_client). Left out: mysql_clear_password and dialog, which send it as it is.
constexpr const char *kChallengeMethods =
    "mysql_native_password,client_ed25519,auth_gssapi_client,parsec";
// These send the password itself, encrypted by TLS, or without TLS by a public key the server
// supplies, readable by a server that is not the one it claims to be: only over verified TLS.
constexpr const char *kMethodsUnderVerifiedTls = "caching_sha2_password,sha256_password";

// The method the login starts with, whatever the server's greeting names: the restriction above is
// checked against it, and a MySQL 8 server greets with caching_sha2_password before switching an
// account to its own method.
constexpr const char *kFirstMethod = "mysql_native_password";

QString listedMethods(const char *methods) {
    return QString::fromLatin1(methods).replace(u',', QStringLiteral(", "));
}

// The error the operator sees when the server asked for a way of logging in that is not allowed.
// `asked` is the method as the server named it, empty when it could not be read.
Error refusedAuthentication(const QByteArray &asked, bool overTls) {
    const QString method =
        asked.isEmpty()
            ? QStringLiteral("um metodo de autenticacao")
            : QStringLiteral("o metodo de autenticacao \"%1\"").arg(QString::fromLatin1(asked));
    const QString allowed = overTls ? listedMethods(kChallengeMethods) + QStringLiteral(", ") +
                                          listedMethods(kMethodsUnderVerifiedTls) + u'.'
                                    : listedMethods(kChallengeMethods) +
                                          QStringLiteral("; com [database] tls=required, tambem ") +
                                          listedMethods(kMethodsUnderVerifiedTls) + u'.';
    return Error(QStringLiteral("SQL Error: O servidor pediu %1, que nao e aceito: a conexao foi "
                                "recusada e a senha nao foi enviada. Aceitos: %2")
                     .arg(method, allowed));
}

// The method a server's request to switch methods names, read from the bytes waiting on `socket`
// without taking them, since the library's own error names another (Connector/C 3.3). Empty when
// what waits is not such a request, or not all of its name has arrived. Only for a link without
// TLS: over TLS the bytes are encrypted.
QByteArray switchRequestWaiting(SocketHandle socket) {
    constexpr qsizetype kLongestName = 64; // the server's limit for a plugin's name
    char bytes[4 + 1 + kLongestName + 1];  // header, 0xFE, the name, its end
    const auto got = static_cast<qsizetype>(peekSocket(socket, bytes, sizeof bytes));
    if (got < 6 || static_cast<unsigned char>(bytes[4]) != 0xFE)
        return {};
    const qsizetype packetEnd =
        4 + (static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8 |
             static_cast<unsigned char>(bytes[2]) << 16);
    const QByteArrayView name(bytes + 5, std::min(got, packetEnd) - 5);
    const qsizetype length = name.indexOf('\0');
    if (length <= 0)
        return {};
    const QByteArray method = name.first(length).toByteArray();
    for (const char c : method) {
        if (c < '!' || c > '~') // as the operator reads it, in words
            return {};
    }
    return method;
}

// A back-off's first wait and its longest.
constexpr std::chrono::milliseconds kFirstBackOff{1000};
constexpr std::chrono::milliseconds kLongestBackOff{60000};

// The certificates read for a pin while the tool runs, by host and port: the SHA-256 they are
// judged by, the SHA-1 the login's own connection is held to, and the pin they were read for.
// Each read is a connection that ends after the TLS handshake, which the server counts toward
// max_connect_errors: a certificate is read again only for another pin that it does not match,
// after a login whose TLS failed, or ten minutes after it failed to match (the server may have
// taken the pinned certificate since), never at every login.
struct ReadCertificate {
    QByteArray sha256;
    QByteArray sha1;
    QByteArray readFor;
    std::chrono::steady_clock::time_point readAt;
};
constexpr std::chrono::minutes kMismatchKeptFor{10};
std::mutex readMutex;
QHash<QString, ReadCertificate> readCertificates; // under readMutex

QString serverKey(const DbSettings &settings, unsigned int port) {
    return settings.host + u':' + QString::number(port);
}

// Asks for TLS when `settings` do, with the server's certificate verified by the authority file
// or the fingerprint given; the certificate is read, when it must be, at `address` within
// `deadline`, its socket given to `watch`, its connect ended when `cancelled`. Returns whether the
// link is to be TLS; throws when the settings cannot be met or the certificate is not the one
// pinned.
bool requireTls(MYSQL *mysql, const DbSettings &settings, unsigned int port,
                const QHostAddress &address, QDeadlineTimer deadline,
                const std::function<void(SocketHandle)> &watch,
                const std::function<bool()> &cancelled) {
    if (settings.tls == u"off")
        return false;
    if (settings.tls != u"required")
        throw Error(QStringLiteral("SQL Error: [database] tls deve ser off ou required, nao "
                                   "\"%1\".")
                        .arg(settings.tls));
    if (settings.tlsCaFile.isEmpty() && settings.tlsFingerprint.isEmpty())
        throw Error(QStringLiteral("SQL Error: Com [database] tls=required, diga como verificar o "
                                   "servidor: tls_ca (o arquivo da autoridade) ou "
                                   "tls_fingerprint (o SHA-256 do certificado dele)."));
    const my_bool on = 1;
    mysql_options(mysql, MYSQL_OPT_SSL_ENFORCE, &on);
    if (!settings.tlsCaFile.isEmpty()) {
        const QString shown = QDir::toNativeSeparators(settings.tlsCaFile);
        if (!QFileInfo(settings.tlsCaFile).isFile())
            throw Error(QStringLiteral("SQL Error: O TLS com o servidor falhou e a senha nao foi "
                                       "enviada: o arquivo de [database] tls_ca, %1, nao existe.")
                            .arg(shown));
        // In the form the library opens, whatever letters the path has (see libraryFileName).
        const QByteArray file = libraryFileName(settings.tlsCaFile);
        if (file.isEmpty())
            throw Error(QStringLiteral("SQL Error: O caminho de [database] tls_ca, %1, tem letras "
                                       "que a biblioteca do MariaDB nao abre neste sistema: "
                                       "ponha o arquivo numa pasta de nome sem acentos. A senha "
                                       "nao foi enviada.")
                            .arg(shown));
        mysql_options(mysql, MYSQL_OPT_SSL_CA, file.constData());
        mysql_options(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    }
    if (!settings.tlsFingerprint.isEmpty()) {
        const QByteArray pinned =
            settings.tlsFingerprint.trimmed().remove(u':').toLower().toLatin1();
        const bool sha256 =
            pinned.size() == 64 && std::all_of(pinned.begin(), pinned.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            });
        if (!sha256)
            throw Error(QStringLiteral("SQL Error: [database] tls_fingerprint deve ser o SHA-256 "
                                       "do certificado do servidor: 64 digitos hexadecimais, "
                                       "com ou sem dois-pontos."));
        // The library pins by SHA-1 only: the certificate is read first and judged by its
        // SHA-256, then the login's own connection is held to that same certificate by its SHA-1.
        const QString key = serverKey(settings, port);
        std::optional<ReadCertificate> known;
        {
            const std::lock_guard lock(readMutex);
            if (const auto found = readCertificates.constFind(key);
                found != readCertificates.cend() &&
                (found->sha256 == pinned ||
                 (found->readFor == pinned &&
                  std::chrono::steady_clock::now() < found->readAt + kMismatchKeptFor)))
                known = *found;
        }
        if (!known) {
            const QSslCertificate shown =
                serverCertificate(address, static_cast<quint16>(port), deadline, watch, cancelled);
            known = ReadCertificate{shown.digest(QCryptographicHash::Sha256).toHex(),
                                    shown.digest(QCryptographicHash::Sha1).toHex(), pinned,
                                    std::chrono::steady_clock::now()};
            const std::lock_guard lock(readMutex);
            readCertificates.insert(key, *known);
        }
        if (known->sha256 != pinned)
            throw Error(QStringLiteral("SQL Error: O certificado TLS do servidor nao e o de "
                                       "[database] tls_fingerprint: o SHA-256 dele e %1. A senha "
                                       "nao foi enviada.")
                            .arg(QString::fromLatin1(known->sha256)));
        mysql_optionsv(mysql, MARIADB_OPT_TLS_PEER_FP, known->sha1.constData());
    }
    return true;
}

// Whether the client library carries TLS through its non-blocking calls. Only its OpenSSL build
// does: over Schannel (the Windows build's) or GnuTLS, a non-blocking call on a TLS link loses
// the connection.
bool tlsRunsNonBlocking() {
    const char *library = nullptr;
    return mariadb_get_infov(nullptr, MARIADB_TLS_LIBRARY, &library) == 0 && library &&
           std::string_view(library).starts_with("OpenSSL");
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
// The library's time-outs are each operation's; a call still waiting when `deadline` passes is
// continued as timed out, which ends it with an error. Returns whether the deadline ended it.
bool completeCall(MYSQL *mysql, int status, const std::function<int(int happened)> &cont,
                  QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) {
    bool outOfTime = false;
    while (status != 0) {
        SocketWait socket{static_cast<SocketHandle>(mysql_get_socket(mysql))};
        if (status & MYSQL_WAIT_READ)
            socket.events |= socketReadable;
        if (status & MYSQL_WAIT_WRITE)
            socket.events |= socketWritable;
        if (status & MYSQL_WAIT_EXCEPT)
            socket.events |= socketUrgent;
        int timeoutMs =
            status & MYSQL_WAIT_TIMEOUT ? static_cast<int>(mysql_get_timeout_value_ms(mysql)) : -1;
        if (!deadline.isForever()) {
            // Rounded up: once it has passed, the deadline has expired.
            const auto left = static_cast<int>(
                std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
            timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
        }
        int ready = 0;
        do {
            ready = waitForSockets(&socket, 1, timeoutMs);
        } while (ready < 0 && lastSocketError() == socketErrors::interrupted);
        // An error on the socket is the library's to read and report.
        int happened = 0;
        if (ready <= 0) {
            happened = MYSQL_WAIT_TIMEOUT;
            outOfTime = outOfTime || deadline.hasExpired();
        } else if (socket.happened & socketFailed)
            happened = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        else
            happened = (socket.happened & socketReadable ? MYSQL_WAIT_READ : 0) |
                       (socket.happened & socketWritable ? MYSQL_WAIT_WRITE : 0) |
                       (socket.happened & socketUrgent ? MYSQL_WAIT_EXCEPT : 0);
        status = cont(happened);
    }
    return outOfTime;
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

bool DbConnection::interrupt() {
    const std::lock_guard lock(m_socketMutex);
    m_interrupted = true;
    if (m_socket != noSocket)
        shutDownSocket(m_socket);
    return !m_blockingLogin;
}

void DbConnection::watchSocket(SocketHandle socket) {
    const std::lock_guard lock(m_socketMutex);
    m_socket = socket;
    if (m_interrupted && m_socket != noSocket)
        shutDownSocket(m_socket);
}

bool DbConnection::interrupted() {
    const std::lock_guard lock(m_socketMutex);
    return m_interrupted;
}

void DbConnection::setSettings(const DbSettings &settings) {
    if (settings != m_settings)
        m_failedLogin.reset(); // other settings get their login at once
    m_settings = settings;
}

void DbConnection::setHostName(const QString &host) {
    DbSettings settings = m_settings;
    settings.host = host;
    setSettings(settings);
}

void DbConnection::open() {
    if (m_handle)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (m_failedLogin && now < m_retryAt)
        throw *m_failedLogin;
    try {
        connect();
        m_failedLogin.reset();
        m_backOff = {};
    } catch (const Error &error) {
        // Only a server that was reached and refused backs off: an unreachable one is tried again
        // at once.
        if (error.kind() == Error::Kind::General && !interrupted()) {
            m_backOff = m_failedLogin ? std::min(2 * m_backOff, kLongestBackOff) : kFirstBackOff;
            m_retryAt = std::chrono::steady_clock::now() + m_backOff;
            m_failedLogin = error;
        }
        throw;
    }
}

void DbConnection::connect() {
    if (interrupted())
        throw sqlError(nullptr);
    const QDeadlineTimer deadline{std::chrono::seconds(kConnectTimeoutSeconds)};
    // "localhost" is the library's: its local socket, no name to look up.
    const bool local = m_settings.host.isEmpty() || m_settings.host == u"localhost";
    const QHostAddress address =
        local ? QHostAddress(QHostAddress::LocalHost)
              : lookUpServer(m_settings.host, deadline, [this] { return interrupted(); });
    MYSQL *mysql = mysql_init(nullptr);
    if (!mysql)
        throw sqlError(nullptr);
    auto closeOnFailure = qScopeGuard([this, mysql] {
        watchSocket(noSocket);
        mysql_close(mysql);
    });

    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeoutSeconds);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeoutSeconds);
    // A silent reconnect would hide a lost session; the next statement must fail.
    const my_bool reconnect = 0;
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, kCharset); // asked again once connected
    const auto port = static_cast<unsigned int>(DbSettings::portInUse(m_settings.port));
    // The password never leaves in a form the server could read back (see kChallengeMethods).
    const bool overTls = requireTls(
        mysql, m_settings, port, address, deadline,
        [this](SocketHandle socket) { watchSocket(socket); }, [this] { return interrupted(); });
    // A store can then run behind while the transfer goes on (see runningBehind).
    m_runsBehind = !overTls || tlsRunsNonBlocking();
    if (m_runsBehind)
        mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
    const QByteArray allowed =
        QByteArray(kChallengeMethods) +
        (overTls ? ',' + QByteArray(kMethodsUnderVerifiedTls) : QByteArray());
    if (mysql_optionsv(mysql, MYSQL_DEFAULT_AUTH, kFirstMethod) != 0 ||
        mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, allowed.constData()) != 0)
        throw sqlError(mysql_error(mysql));

    // The library is given the address looked up, not the name, so that it looks up nothing
    // itself; but a certificate verified by an authority must carry the name given.
    const QByteArray host = local || !m_settings.tlsCaFile.isEmpty() ? m_settings.host.toUtf8()
                                                                     : address.toString().toUtf8();
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    const QByteArray database = m_settings.database.toUtf8();
    // Connected by the non-blocking calls, so that interrupt() can end the wait for the server;
    // where they cannot carry TLS, by the blocking call, which the library's time-outs bound.
    MYSQL *connected = nullptr;
    int status = 0;
    if (m_runsBehind) {
        status =
            mysql_real_connect_start(&connected, mysql, host.constData(), user.constData(),
                                     password.constData(), database.constData(), port, nullptr, 0);
    } else {
        // interrupt() cannot cut this call: the library keeps its socket to itself until it
        // returns (see interrupt()).
        {
            const std::lock_guard lock(m_socketMutex);
            m_blockingLogin = true;
        }
        const auto loggedIn = qScopeGuard([this] {
            const std::lock_guard lock(m_socketMutex);
            m_blockingLogin = false;
        });
        connected =
            mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                               database.constData(), port, nullptr, 0);
    }
    watchSocket(static_cast<SocketHandle>(mysql_get_socket(mysql)));
    QByteArray methodAsked; // by the server's last request to switch, when it could be read
    const bool outOfTime = completeCall(
        mysql, status,
        [&](int happened) {
            if (!overTls && (happened & MYSQL_WAIT_READ)) {
                if (QByteArray method =
                        switchRequestWaiting(static_cast<SocketHandle>(mysql_get_socket(mysql)));
                    !method.isEmpty())
                    methodAsked = std::move(method);
            }
            return mysql_real_connect_cont(&connected, mysql, happened);
        },
        deadline);
    if (!connected) {
        if (mysql_errno(mysql) == CR_PLUGIN_NOT_ALLOWED)
            throw refusedAuthentication(methodAsked, overTls);
        if (mysql_errno(mysql) == CR_CONN_HOST_ERROR || mysql_errno(mysql) == CR_CONNECTION_ERROR)
            throw ServerUnreachable(sqlError(mysql_error(mysql)).message());
        // A server that sends its part of the login slowly enough for each read's time-out
        // would otherwise hold the login for as long as it likes.
        if (outOfTime)
            throw Error(QStringLiteral("SQL Error: O servidor nao completou o login em %1 s.")
                            .arg(kConnectTimeoutSeconds));
        if (mysql_errno(mysql) == CR_SSL_CONNECTION_ERROR) {
            // Perhaps the certificate changed since it was read: read at the next login.
            {
                const std::lock_guard lock(readMutex);
                readCertificates.remove(serverKey(m_settings, port));
            }
            // The library's TLS layer writes in the system's code page, and quotes the
            // authority file as libraryFileName gave it.
            throw Error(QStringLiteral("SQL Error: O TLS com o servidor falhou e a senha nao foi "
                                       "enviada: %1")
                            .arg(QString::fromLocal8Bit(mysql_error(mysql))));
        }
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
    watchSocket(noSocket);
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
