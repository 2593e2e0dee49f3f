#pragma once

#include "base/dbsettings.h"
#include "base/errors.h"
#include "db/codepage.h"

#include <QList>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <future>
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
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    void setSettings(const DbSettings &settings);
    DbSettings settings() const { return m_settings; }
    QString hostName() const { return m_settings.host; }
    void setHostName(const QString &host);

    // Connects and sets read committed isolation; auto-commit stays on.
    // Throws vak::Error("SQL Error: ...") on failure and stays closed.
    // No effect when open.
    void open();
    // Closes every attached dataset, then the connection. No effect when closed.
    void close();
    bool isOpen() const { return m_handle != nullptr; }

    // For a statement of the caller's own: a statement running behind has ended first.
    MYSQL *handle() const;
    // Runs `statement` on a thread of the connection's own and returns at once, so that the
    // caller goes on while the server works. One at a time: handle(), close() and the next
    // runBehind wait until it has run. It must not throw, and it reports through what it captures.
    void runBehind(std::function<void()> statement);
    // Returns once the statement running behind, if any, has run.
    void waitBehind() const;
    // How text is converted; valid while open.
    const CodePage &codePage() const;

private:
    friend class Dataset;
    void attach(Dataset *dataset) { m_datasets.append(dataset); }
    void detach(Dataset *dataset) { m_datasets.removeAll(dataset); }

    DbSettings m_settings;
    MYSQL *m_handle = nullptr;
    // The one thread that runs statements behind; the handle is used by one thread at a time.
    QThreadPool m_behind;
    std::future<void> m_ran; // ready once the statement sent behind has run
    std::optional<CodePage> m_codePage;
    QList<Dataset *> m_datasets;
};

} // namespace vak
