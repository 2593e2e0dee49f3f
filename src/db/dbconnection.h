#pragma once

#include "base/dbsettings.h"
#include "base/errors.h"
#include "db/codepage.h"

#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <mysql.h>
#include <optional>

namespace vak {

class Dataset;

// The error the operator sees for a failure the client library reports.
Error sqlError(const char *libraryMessage);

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
    QString hostName() const { return m_settings.host; }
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
    // Throws vak::Error("SQL Error: ...") on failure and stays closed.
    // No effect when open.
    void open();
    // Closes every attached dataset, then the connection. No effect when closed.
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    // From any thread, once the run is ending: what the connection waits for now (a connect,
    // a statement, a store running behind) fails at once as a lost connection would, and so does
    // every later open and statement. Its socket is shut down; the server sees the session end.
    void interrupt();

    // For a statement of the caller's own: a statement running behind is finished first.
    MYSQL *handle();
    // The caller has sent a statement on its way with a non-blocking call (`..._start`) and goes
    // on while the server works; `finish` completes it (see complete()) and keeps what it came
    // to. The connection carries nothing else until then: handle(), close() and the next
    // runningBehind() call `finish` first; finishBehind() calls it now.
    void runningBehind(std::function<void()> finish);
    void finishBehind();
    // Waits on the connection's socket for what a non-blocking call asks (`status`, as its
    // `..._start` or `..._cont` returned it), within the read time-out, and continues the call
    // with `cont` until it is done.
    void complete(int status, const std::function<int(int happened)> &cont) const;
    // How text is converted; valid while open.
    const CodePage &codePage() const;

private:
    friend class Dataset;
    // The socket interrupt() shuts down: set once it exists, cleared before it is closed.
    void watchSocket(int socket);
    void attach(Dataset *dataset) { m_datasets.append(dataset); }
    void detach(Dataset *dataset) { m_datasets.removeAll(dataset); }

    DbSettings m_settings;
    MYSQL *m_handle = nullptr;
    std::function<void()> m_finishBehind; // set while a statement runs behind
    std::optional<CodePage> m_codePage;
    QList<Dataset *> m_datasets;
    std::mutex m_socketMutex;
    int m_socket = -1;          // under m_socketMutex
    bool m_interrupted = false; // under m_socketMutex
};

} // namespace vak
