#pragma once

#include "base/dbsettings.h"
#include "base/errors.h"
#include "base/sockets.h"
#include "db/codepage.h"

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// The client library's connection (MYSQL), known by name only outside the database layer.
struct st_mysql;

namespace vak {

// The error the operator sees for a failure the client library reports.
Error sqlError(const char *libraryMessage);

// What a connection closes before it closes itself (a dataset over its results), while attached.
class ConnectionUser {
public:
    virtual void connectionClosing() = 0;

protected:
    ~ConnectionUser() = default;
};

// The one connection to the timing system's database. Closing it closes
// every dataset attached to it, dropping a row being edited.
class DbConnection {
public:
    DbConnection() = default;
    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    void setSettings(const DbSettings &settings);
    DbSettings settings() const { return m_settings; }
    void setHostName(const QString &host);

    // Connects, sets the session's character set to utf8mb4 and reads it back (a server that
    // will not send text in it is an error naming the setting), and sets read committed
    // isolation; auto-commit stays on.
    // The login starts with mysql_native_password and the server may switch it only to a method
    // that never reveals the password (mysql_native_password, client_ed25519,
    // auth_gssapi_client, parsec), and over verified TLS also to caching_sha2_password or
    // sha256_password. A server that asks for another, such as mysql_clear_password, gets no
    // password and the error names the method as the server did, when it can be read.
    // With settings().tls "required" the link is TLS and the server's certificate is verified by
    // tlsCaFile or tlsFingerprint before the password leaves; a failure says what did not verify.
    // The server is reached at its address, looked up where a close can abandon the wait; the
    // certificate read for tlsFingerprint is kept for that host and port while the tool runs, so
    // it is read again only when the login's TLS fails, for another pin, or ten minutes after it
    // did not match.
    // The login as a whole, from the look-up to the server's last answer, ends within the
    // connect limit (10 s), however slowly the server sends its part; where the client library's
    // blocking call logs in (TLS on Windows, see runsBehind()), its own time-outs bound each
    // read instead.
    // Throws vak::Error("SQL Error: ...") on failure and stays closed.
    // A login that failed once the server was reached (refused, not verified, timed out) is not
    // tried again before its back-off ends: 1 s, doubling with each failure up to a minute, reset
    // by a login that works or by other settings; meanwhile open() throws that failure again at
    // once. The server counts every attempt (its log, max_connect_errors).
    // No effect when open.
    // When no connection could be made at all, the error is vak::ServerUnreachable and is tried
    // again at once.
    void open();
    // Closes every attached dataset, then the connection. No effect when closed.
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    // From any thread, once the run is ending: what the connection waits for now (a connect,
    // a statement, a store running behind) fails at once as a lost connection would, and so does
    // every later open and statement. Its socket is shut down; the server sees the session end.
    // False when the wait cannot be cut: a login by the library's blocking call (TLS on
    // Windows), whose socket the library keeps to itself until it returns, by its connect
    // time-out (10 s) at the latest.
    bool interrupt();

    // Runs `sql` and calls `row` for each row of its result, with its values (NULL as a null
    // pointer) and their lengths, as the server sends them: the result is not held whole. A
    // statement running behind is finished first. Throws vak::Error("SQL Error: ...") when the
    // server refuses or the connection fails, midway too.
    using RowReader = std::function<void(const char *const *values, const unsigned long *lengths)>;
    void forEachRow(const char *sql, const RowReader &row);
    // For a statement of the caller's own: a statement running behind is finished first.
    st_mysql *handle();
    // The caller has sent a statement on its way with a non-blocking call (`..._start`) and goes
    // on while the server works; `finish` completes it (see complete()) and keeps what it came
    // to. The connection carries nothing else until then: handle(), close() and the next
    // runningBehind() call `finish` first; finishBehind() calls it now.
    void runningBehind(std::function<void()> finish);
    void finishBehind();
    // Whether a statement can be sent with the non-blocking calls and run behind; valid while
    // open. Not over TLS where the client library's TLS has no non-blocking calls (Schannel, on
    // Windows): there the caller runs each statement to its end with the blocking call.
    bool runsBehind() const { return m_runsBehind; }
    // Waits on the connection's socket for what a non-blocking call asks (`status`, as its
    // `..._start` or `..._cont` returned it), within the read time-out, and continues the call
    // with `cont` until it is done.
    void complete(int status, const std::function<int(int happened)> &cont) const;
    // How text is converted; valid while open.
    const CodePage &codePage() const;

    // `user` is closed with the connection until it detaches (before it is destroyed).
    void attach(ConnectionUser *user) { m_users.append(user); }
    void detach(ConnectionUser *user) { m_users.removeAll(user); }

private:
    void connect();
    // The socket interrupt() shuts down: set once it exists, cleared before it is closed.
    void watchSocket(SocketHandle socket);
    bool interrupted();

    DbSettings m_settings;
    st_mysql *m_handle = nullptr;
    std::function<void()> m_finishBehind; // set while a statement runs behind
    bool m_runsBehind = true;
    std::optional<Error> m_failedLogin; // the latest login's failure, while backing off
    std::chrono::milliseconds m_backOff{0};
    std::chrono::steady_clock::time_point m_retryAt;
    std::optional<CodePage> m_codePage;
    QList<ConnectionUser *> m_users;
    std::mutex m_socketMutex;
    SocketHandle m_socket = noSocket; // under m_socketMutex
    bool m_interrupted = false;       // under m_socketMutex
    bool m_blockingLogin = false;     // under m_socketMutex: the blocking call is logging in
};

} // namespace vak
