#pragma once

#include "dados/uDM.h"
#include "environment.h"
#include "printers.h"
#include "recordingsite.h"
#include "testdatabase.h"
#include "uPrincipal.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>

// The tool as the operator runs it: the data module and the main window over
// the private MariaDB server, uploading to a recording site on loopback.
// Settings come from an INI file of the test's own (owner-only, as the
// settings dialog writes it), the log file goes to a state directory of the
// test's own, regional settings are Brazilian Portuguese.
class ToolWindowTest : public DatabaseTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the data module and the window and runs the creation handler,
    // with discovery waiting only `discoveryWaitMs` for answers; returns once
    // the start-up has ended (see startUp()).
    void startWindow(int discoveryWaitMs = 200);
    // Runs the window's creation handler and returns once the start-up has ended: discovery and
    // the engine's connect step, or discovery's error.
    void startUp();
    // Runs server discovery on its own, as the creation handler starts it, and returns once the
    // window has recorded its outcome.
    void discover();
    // The tool posts one record after another, on one connection: for a test whose point is the
    // order the site receives or answers them.
    void postOneAfterAnother() { environment.set("VAK_SITE_CONEXOES_SITE", "1"); }
    // Writes the settings file; `extra` lines are appended as they stand.
    void writeSettings(const QString &siteUrl, const QString &extra = {});

    // Loads the sample event: event 7 open, championship 3, categories,
    // vehicles and results in every mark.
    void seedEvent();

    // The operator log without its "time : " prefixes, "mlog" first, and
    // without the start-up line that names the log file.
    QStringList logTexts() const;
    // The path of today's log file and its lines.
    QString logFilePath() const;
    QStringList logFileLines() const;
    // The reply box as the operator sees it: after the window has processed its events, which
    // load the latest reply.
    QPlainTextEdit &replyBox() const;
    // Runs one transfer cycle as a press of "Enviar" does, and returns once it has ended.
    void pressEnviar();
    // Delivers one tick of the cycle timer and returns once the work it started has ended.
    void tick();
    // Clicks `button` (a per-table transfer) and returns once its work has ended.
    void click(QPushButton *button);
    // The site check as the window asks for it, returning once it has ended.
    void checkSite();
    // Does `request` and returns once the engine has ended the work it started (a test failure
    // after `timeoutMs`).
    void awaitWork(const std::function<void()> &request, int timeoutMs = 60000);
    // The texts of the lines with `prefix` ("status: ", "diag: ") the window has written to the
    // log file, from line `fromLine` of the file on.
    QStringList shownInLog(const QString &prefix, int fromLine = 0) const;
    // Processes events until `done` holds or `timeoutMs` passes.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);

    // The sessions the tool holds on the test bed's server, as the server lists them: the tool's
    // own connection shows here only when it went where the settings say.
    int toolSessions();
    // CODIGO -> WEB of a table, NULL as "NULL".
    std::map<int, QString> marks(const QString &table);
    // The site's requests to `path`, in order.
    QList<vak::RecordingSite::Request> requestsTo(const QByteArray &path) const;
    // Answers the check with "online" and uploads through `upload`.
    void answerUploads(
        const std::function<vak::RecordingSite::Reply(const vak::RecordingSite::Request &)>
            &upload);

    // The tool's setting and locale variables, as the test has them until it ends.
    vak::EnvironmentGuard environment;
    QTemporaryDir configDir;
    QTemporaryDir stateDir; // $XDG_STATE_HOME
    std::unique_ptr<vak::RecordingSite> site;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfrmPrincipal> frm;
};

// A field of an uploaded form, decoded only as far as a test needs to find it.
QByteArray formField(const QByteArray &body, const QByteArray &name);
