// The settings dialog in the real window, against the private database server and the
// recording site: the tests of both, saving, refusals, values the environment sets, the
// server that answered discovery, and Qt's own texts in the operator's language.

#include "discoveryresponder.h"
#include "fakedbserver.h"
#include "onworker.h"
#include "settingsfile.h"
#include "toolwindow.h"
#include "uConfiguracoes.h"
#include "widgets/application.h"

#include "base/settings.h"
#include "base/settingsformat.h"
#include "base/terminationsignals.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <csignal>
#include <optional>
#include <sys/stat.h>

namespace {

// Adds what the tests need to drive the dialog. It opens without blocking and is deleted by a
// deferred delete after it closes, so a test that wants it gone, or wants a fresh one, sends those
// events itself before going on.
class SettingsDialogTest : public ToolWindowTest {
protected:
    QString settingsPath() const { return qEnvironmentVariable("VAK_CONFIG"); }

    // Opens the dialog as the context menu does.
    TfrmConfiguracoes &openDialog() {
        // trigger() returns with the dialog open, which lets the caller work it. The check is an
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        frm->actConfiguracoes->trigger();
        EXPECT_TRUE(frm->frmConfiguracoes);
        return *frm->frmConfiguracoes;
    }

    // Fills the dialog with the test database and the recording site.
    void fill(TfrmConfiguracoes &dialog) {
        // Values with which both of the dialog's tests pass. Cases that want a failure call this
        // first and then spoil one field.
        const vak::DbSettings db = testDb().settings();
        dialog.edtHost->setText(db.host);
        dialog.edtPorta->setText(QString::number(db.port));
        dialog.edtBanco->setText(db.database);
        dialog.edtUsuario->setText(db.user);
        dialog.edtSenha->setText(db.password);
        dialog.edtUrl->setText(site->baseUrl());
        dialog.spnTempoLeitura->setValue(7);
    }

    // Clicks a test's button, as the operator does, and returns once the dialog shows the outcome.
    void runTest(TfrmConfiguracoes &dialog, QPushButton *button) {
        // The click only starts the test. Its outcome arrives through events, which the wait below
        // lets run for up to thirty seconds.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&dialog] { return !dialog.testando(); }, 30000))
            << "the test never ended";
    }

    static mode_t accessBits(const QString &path) {
        struct stat status {};
        // The mask drops the file type and keeps the permission bits. A path that cannot be read
        // gives 0, so a missing file cannot pass for one with mode 0600.
        return ::stat(path.toLocal8Bit().constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
    }
};

TEST_F(SettingsDialogTest, MissingFileOpensTheDialogOverTheWindowTestsPassAndSaveSends) {
    // Nothing is configured from here until the dialog saves, which is what makes the window offer
    // it unasked.
    ASSERT_TRUE(QFile::remove(settingsPath()));
    // As the program goes on: the creation handler (which must not wait for the dialog), the
    // window placed and shown, then its events run.
    dm = std::make_unique<TDM>();
    // Built by hand instead of with startWindow(), because the window has to be moved and shown
    // between its creation handler and the first events.
    frm = std::make_unique<TfrmPrincipal>(*dm);
    frm->esperaDescobertaMs = 200;
    // The window belongs to the fixture and outlives this function, while the handler below writes
    // to a local variable. Giving the connection this object as its context ends it in time.
    QObject scope; // the count below ends with the test
    int ended = 0;
    QObject::connect(frm.get(), &TfrmPrincipal::trabalhoTerminado, &scope, [&ended] { ++ended; });
    frm->FormCreate();
    frm->move(150, 90);
    frm->show();
    // The dialog comes up only once events run. By then the window is at its final place, so the
    // centring checked below is over (150, 90) and not over where the window was created.
    ASSERT_TRUE(waitUntil([&] { return frm->frmConfiguracoes; }, 2000));
    // The start-up's connect step, on the engine's thread, ends meanwhile (nothing is configured
    // yet): its error comes before anything the operator does in the dialog.
    ASSERT_TRUE(waitUntil([&] { return ended > 0; }, 30000));

    EXPECT_EQ(logTexts().count("Arquivo de configuracao nao encontrado: " + settingsPath()), 1);
    TfrmConfiguracoes &dialog = *frm->frmConfiguracoes;
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.parentWidget(), frm.get());
    EXPECT_TRUE(dialog.isWindow());
    const QPoint offCentre = dialog.frameGeometry().center() - frm->frameGeometry().center();
    // The centre of a rectangle is rounded to whole pixels, which may put each axis one pixel off:
    // 1 + 1 = 2.
    EXPECT_LE(offCentre.manhattanLength(), 2)
        << dialog.frameGeometry().center().x() << "," << dialog.frameGeometry().center().y();
    EXPECT_EQ(dialog.edtPorta->text(), "3306"); // no file: the standard port
    EXPECT_EQ(dialog.edtSenha->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog.btnUsarServidor->isVisible()); // nothing answered discovery
    fill(dialog);

    runTest(dialog, dialog.btnTestarBanco);
    EXPECT_EQ(dialog.lblResultado->text(),
              QString("Banco OK: conectado a 127.0.0.1:%1").arg(testDb().port()));
    runTest(dialog, dialog.btnTestarSite);
    EXPECT_EQ(dialog.lblResultado->text(), "Site OK: respondeu \"online\"");
    const auto checks = requestsTo("/server/online.html");
    // Exactly one request: neither the start-up without settings nor the database test asked the
    // site anything.
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks.first().body, "campo1=1&campo2=2114&MM_insert=form1&");
    EXPECT_FALSE(QFile::exists(settingsPath())); // testing writes nothing

    // Seeded only now, so that the cycle started by saving has records to send.
    seedEvent();
    QTest::mouseClick(dialog.btnSalvar, Qt::LeftButton);
    // The closed dialog waits for its deferred delete; sending those events by hand deletes it
    // here, and the window's pointer to it becomes null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(frm->frmConfiguracoes); // closed and gone
    // Read and write for the owner and nothing for anyone else, since the file holds the password.
    EXPECT_EQ(accessBits(settingsPath()), 0600u);
    // Saving asks for a cycle as "Enviar" does: it runs with what was saved, at once.
    ASSERT_TRUE(waitUntil([&] { return logTexts().last() == "Finalizou"; }, 30000))
        << logTexts().join('\n').toStdString();
    const QStringList log = logTexts();
    const qsizetype gravadas =
        log.indexOf("Configuracoes gravadas em " + settingsPath() + "; enviando com elas");
    ASSERT_GE(gravadas, 0);
    // The two entries right after the saving message: the cycle begins with nothing in between,
    // and it begins like one started by the button.
    EXPECT_EQ(log.mid(gravadas + 1, 2), QStringList({"Botao Enviar", "Conectando Banco"}));
    EXPECT_EQ(requestsTo("/server/cad_resultado.php").size(), 3);
    EXPECT_EQ(marks("RESULTADOS")[1000], "S");
    // Read back with the tool's own loader, so the check covers the way out to the file and the
    // way in again.
    const vak::ToolSettings saved = vak::loadSettings();
    const vak::DbSettings db = testDb().settings();
    EXPECT_EQ(saved.database.host, db.host);
    EXPECT_EQ(saved.database.port, db.port);
    EXPECT_EQ(saved.database.database, db.database);
    EXPECT_EQ(saved.database.user, db.user);
    EXPECT_EQ(saved.database.password, db.password);
    EXPECT_EQ(saved.siteUrl, site->baseUrl());
    EXPECT_EQ(saved.readTimeoutSeconds, 7);
}

TEST_F(SettingsDialogTest, FailedTestsSayWhatWentWrong) {
    startWindow();
    // The site listens just long enough to be given a free port and is destroyed when the lambda
    // returns, so a connection to that number finds nobody listening.
    const QString closedPort = [] {
        vak::RecordingSite gone;
        return QString::number(gone.port());
    }();
    const struct {
        const char *name;
        void (*edit)(TfrmConfiguracoes &dialog, const QString &closedPort);
        // A pointer to member, because the dialog is a new object in each case and its buttons do
        // not exist yet when this table is built.
        QPushButton *TfrmConfiguracoes::*button;
        // Only the beginning is fixed; the rest comes from the network or the database library and
        // may vary.
        const char *start;
    } cases[] = {
        {"site on a closed port",
         [](TfrmConfiguracoes &d, const QString &port) {
             d.edtUrl->setText("http://127.0.0.1:" + port);
         },
         &TfrmConfiguracoes::btnTestarSite, "Falha no site: "},
        {"database on a closed port",
         [](TfrmConfiguracoes &d, const QString &port) { d.edtPorta->setText(port); },
         &TfrmConfiguracoes::btnTestarBanco, "Falha no banco: SQL Error: "},
        {"wrong database password",
         [](TfrmConfiguracoes &d, const QString &) { d.edtSenha->setText("errada"); },
         &TfrmConfiguracoes::btnTestarBanco, "Falha no banco: SQL Error: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TfrmConfiguracoes &dialog = openDialog();
        fill(dialog);
        c.edit(dialog, closedPort);
        runTest(dialog, dialog.*c.button);
        const QString outcome = dialog.lblResultado->text();
        EXPECT_TRUE(outcome.startsWith(c.start)) << outcome.toStdString();
        // Requires a reason after the prefix. "Falha no site: " has 15 characters, so the outcome
        // must have at least 19.
        EXPECT_GT(outcome.size(), qsizetype(strlen(c.start)) + 3) << outcome.toStdString();
        EXPECT_FALSE(outcome.contains(testDb().settings().password));
        EXPECT_TRUE(dialog.btnSalvar->isEnabled());
        // Without closing it and sending the deferred delete, the next openDialog() would bring
        // this same dialog forward again.
        dialog.reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(frm->frmConfiguracoes); // the next case opens a fresh one
    }
}

TEST_F(SettingsDialogTest, TestThatWaitsLeavesTheWindowLiveAndACloseEndsItPromptly) {
    using Behaviour = StallingDbServer::Behaviour;
    const struct {
        const char *what;
        bool database;            // else the site
        bool byTerminationSignal; // else the window's close button
        // The database is a server that stalls the certificate's read, pinned, not the paused one.
        std::optional<Behaviour> stalls = std::nullopt;
    } cases[] = {
        {"site accepts and never answers, closed", false, false},
        {"site accepts and never answers, SIGTERM", false, true},
        {"database server paused, closed", true, false},
        {"database server paused, SIGTERM", true, true},
        {"database silent, its certificate pinned, closed", true, false, Behaviour::Silent},
        {"database dripping, its certificate pinned, SIGTERM", true, true, Behaviour::Dripping},
    };
    site->setHandler(
        [](const vak::RecordingSite::Request &) { return vak::RecordingSite::neverAnswer(); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        startWindow();
        frm->show();
        vak::TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &vak::TerminationSignals::terminationRequested,
                         frm.get(), &QWidget::close);
        TfrmConfiguracoes &dialog = openDialog();
        fill(dialog);
        dialog.spnTempoLeitura->setValue(60);
        std::optional<StallingDbServer> stalling;
        if (c.stalls) {
            stalling.emplace(*c.stalls);
            dialog.edtPorta->setText(QString::number(stalling->settings().port));
            dialog.cmbTls->setCurrentIndex(dialog.cmbTls->findText("required"));
            dialog.edtTlsImpressao->setText(QString(64, u'a'));
        } else if (c.database) {
            testDb().pause();
        }

        QTest::mouseClick(c.database ? dialog.btnTestarBanco : dialog.btnTestarSite,
                          Qt::LeftButton);
        // The click has returned while the test waits, and says that it does.
        EXPECT_TRUE(dialog.testando());
        EXPECT_EQ(dialog.lblResultado->text(),
                  c.database ? "Conectando ao banco..." : "Verificando o site...");
        EXPECT_FALSE(dialog.btnTestarBanco->isEnabled());
        EXPECT_FALSE(dialog.btnTestarSite->isEnabled());
        EXPECT_FALSE(dialog.btnSalvar->isEnabled());
        if (!c.database) {
            EXPECT_TRUE(site->waitForRequests(1, 2000));
        }
        {
            vak::CallerHeartbeat heartbeat;
            QTest::qWait(300);
            EXPECT_GE(heartbeat.beats(), 5) << "the window's events wait";
        }
        EXPECT_TRUE(dialog.testando());

        QElapsedTimer sinceClose;
        sinceClose.start();
        if (c.byTerminationSignal)
            std::raise(SIGTERM);
        else
            frm->close();
        EXPECT_TRUE(waitUntil([&] { return !frm->isVisible(); }, 2000));
        frm.reset(); // as the program's entry returns: the window and its dialog go
        EXPECT_LT(sinceClose.elapsed(), 2000);

        if (c.database && !c.stalls)
            testDb().resume();
        dm.reset();
        site->release();
        site->clear();
    }
}

TEST_F(SettingsDialogTest, BadInputIsRefusedAndNothingIsWritten) {
    startWindow();
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The exact bytes, so that even a rewrite with equal values in another layout would be
    // noticed.
    const QByteArray before = file.readAll();
    file.close();
    // A null pointer means the field keeps the valid value from fill(), while "" is a case of its
    // own, the empty port. 65536 is one above the highest port number.
    const struct {
        const char *port;
        const char *url;
        const char *message;
    } cases[] = {
        {"abc", nullptr, "Porta invalida: \"abc\". Use um numero de 0 a 65535"},
        {"65536", nullptr, "Porta invalida: \"65536\""},
        {"-1", nullptr, "Porta invalida: \"-1\""},
        {"", nullptr, "Porta invalida: \"\""},
        {nullptr, "resultados.example.com.br",
         "Endereco do site invalido: \"resultados.example.com.br\". Ele deve comecar com "
         "http:// ou https://"},
        {nullptr, "ftp://resultados.example.com.br", "deve comecar com http:// ou https://"},
    };
    // One dialog serves all the cases, since a refusal leaves it open; fill() takes away the bad
    // value of the case before.
    TfrmConfiguracoes &dialog = openDialog();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port ? c.port : c.url);
        fill(dialog);
        if (c.port)
            dialog.edtPorta->setText(c.port);
        if (c.url)
            dialog.edtUrl->setText(c.url);
        // The refusals end in the same words, so the text of the previous one must not be there to
        // satisfy the checks.
        dialog.lblResultado->clear();

        QTest::mouseClick(dialog.btnSalvar, Qt::LeftButton);

        EXPECT_TRUE(dialog.lblResultado->text().contains(c.message))
            << dialog.lblResultado->text().toStdString();
        EXPECT_TRUE(dialog.lblResultado->text().endsWith("Nada foi gravado."));
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        file.close();
    }
}

// A settings file that is a symbolic link is read as usual, but Salvar says in the dialog why it
// wrote nothing and leaves the file the link points to as it was.
TEST_F(SettingsDialogTest, SaveRefusesASymbolicLinkInTheFilesPlace) {
    const QString target = configDir.filePath("em-outro-lugar.ini");
    ASSERT_TRUE(QFile::rename(settingsPath(), target));
    ASSERT_TRUE(QFile::link(target, settingsPath()));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    startWindow();
    TfrmConfiguracoes &dialog = openDialog();
    EXPECT_EQ(dialog.edtUrl->text(), site->baseUrl());
    dialog.spnTempoLeitura->setValue(9);

    QTest::mouseClick(dialog.btnSalvar, Qt::LeftButton);

    EXPECT_EQ(dialog.lblResultado->text(),
              "Nao foi possivel gravar o arquivo de configuracao " + settingsPath() +
                  ": ele e um link simbolico, e a configuracao so e gravada no proprio arquivo, "
                  "nunca no destino de um link (troque o link pelo arquivo, ou aponte VAK_CONFIG "
                  "para o destino)");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(QFileInfo(settingsPath()).isSymLink());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    for (const QString &line : logTexts())
        EXPECT_FALSE(line.startsWith("Configuracoes gravadas")) << line.toStdString();
}

TEST_F(SettingsDialogTest, ValueSetByTheEnvironmentIsShownReadOnlyAndNotSaved) {
    // Set before the window and the dialog exist, so both start out with the environment's value
    // in place of the file's.
    environment.set("VAK_DB_HOST", "127.0.0.2");
    startWindow();
    TfrmConfiguracoes &dialog = openDialog();

    EXPECT_EQ(dialog.edtHost->text(), "127.0.0.2");
    EXPECT_TRUE(dialog.edtHost->isReadOnly());
    // The note is found by its object name, "nota_" and the variable. It exists for a variable
    // that is set, and the port, whose variable is not, has none.
    auto *note = dialog.findChild<QLabel *>("nota_VAK_DB_HOST");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "definido por VAK_DB_HOST");
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(dialog.edtPorta->isReadOnly());
    EXPECT_FALSE(dialog.findChild<QLabel *>("nota_VAK_DB_PORT"));

    // A change in a field the environment leaves alone, to show that the save did take place.
    dialog.edtBanco->setText("outro");
    ASSERT_TRUE(dialog.salva());
    // While the variable is set, the loader would return its value and hide what the file holds.
    environment.unset("VAK_DB_HOST");
    const vak::ToolSettings saved = vak::loadSettings();
    EXPECT_EQ(saved.database.host, testDb().settings().host); // the file's own value
    EXPECT_EQ(saved.database.database, "outro");
}

TEST_F(SettingsDialogTest, DiscoveredServerIsOfferedByItsSenderAndReachedOnlyWhenChosen) {
    // The answer names another machine, where something waits for the password: the offer is
    // the machine that answered, and the named one is never contacted.
    QTcpServer named;
    // Listens on the database's port at the address the answer names, so a tool that followed the
    // answer would show up as a pending connection.
    ASSERT_TRUE(named.listen(QHostAddress("127.0.0.3"), quint16(testDb().port())));
    vak::DiscoveryResponder responder({{100, "127.0.0.3\r\n"}});
    ASSERT_TRUE(responder.bound());
    // The server's own count of connection attempts; each row is a name and a value, hence the
    // second column. The comparisons hold because testDb() asks over a connection that is already
    // open: a new one for every question would count itself.
    const auto connectionsToDb = [this] {
        return testDb().query("SHOW GLOBAL STATUS LIKE 'Connections'").value(0).value(1).toInt();
    };
    startWindow(500);
    ASSERT_EQ(frm->servidorOn, "S");
    EXPECT_EQ(frm->servidorDescoberto, "127.0.0.1"); // where the answer came from

    // Taken after the start-up, so the tool's own connection is already included.
    const int connectionsBefore = connectionsToDb();
    TfrmConfiguracoes &dialog = openDialog();
    EXPECT_TRUE(dialog.btnUsarServidor->isVisible());
    EXPECT_EQ(dialog.btnUsarServidor->text(), "Usar 127.0.0.1");
    EXPECT_TRUE(dialog.lblServidorDescoberto->isVisible());
    EXPECT_TRUE(dialog.lblServidorDescoberto->text().startsWith("127.0.0.1 respondeu"));
    EXPECT_TRUE(dialog.lblServidorDescoberto->text().contains("nao e verificada"));
    // Goes through all the labels and buttons, whatever their names, so that the address named in
    // the answer cannot show up in another place unnoticed.
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains("127.0.0.3")) << label->text().toStdString();
    for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        EXPECT_FALSE(button->text().contains("127.0.0.3")) << button->text().toStdString();

    // The file names the same host: another one typed first shows what choosing does.
    dialog.edtHost->setText("192.0.2.1");
    QTest::mouseClick(dialog.btnUsarServidor, Qt::LeftButton);
    EXPECT_EQ(dialog.edtHost->text(), "127.0.0.1");
    EXPECT_EQ(connectionsToDb(), connectionsBefore); // nothing connected by the offer
    EXPECT_EQ(toolSessions(), 1);                    // the tool's own, where it was
    EXPECT_EQ(vak::loadSettings().database.host, "127.0.0.1");

    runTest(dialog, dialog.btnTestarBanco);
    EXPECT_EQ(dialog.lblResultado->text(),
              QString("Banco OK: conectado a 127.0.0.1:%1").arg(testDb().port()));
    // Exactly one more, made by the dialog's database test.
    EXPECT_EQ(connectionsToDb(), connectionsBefore + 1);
    // QTcpServer takes in waiting connections only while events run; without this the check below
    // could pass too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(named.hasPendingConnections());
}

TEST_F(SettingsDialogTest, PortShownIsTheOneTheToolUsesAndSavedAsTyped) {
    const vak::DbSettings db = testDb().settings();
    // Writes the usual file and then exchanges its port line for the given text. An empty text
    // removes the line altogether, which is different from a port of 0.
    const auto settingsWithPort = [&](const QString &portLine) {
        writeSettings(site->baseUrl());
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        text.replace(QString("port=%1\n").arg(db.port), portLine);
        // Truncated because the new text can be shorter, and the tail of the old one would remain
        // behind it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    };
    // A port of 0 and a missing one are both shown as 3306, the port then in use. Saving stores
    // what is shown: a file with port=0 holds port=3306 afterwards.
    const struct {
        const char *name;
        const char *portLine;
        const char *shown;
    } cases[] = {
        {"port 0", "port=0\n", "3306"},
        {"no port line", "", "3306"},
        {"port 3307", "port=3307\n", "3307"},
    };
    // Started with the working port. The cases only rewrite the file, which the dialog reads when
    // it opens.
    startWindow();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settingsWithPort(c.portLine);
        TfrmConfiguracoes &dialog = openDialog();
        EXPECT_EQ(dialog.edtPorta->text(), c.shown);
        EXPECT_EQ(dialog.lblResultado->text(), ""); // the file was read without complaint
        ASSERT_TRUE(dialog.salva());
        EXPECT_EQ(vak::loadSettings().database.port, QString(c.shown).toInt());
        // The next case needs a new dialog, which reads the file as rewritten for it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // What the operator types is what is saved.
    TfrmConfiguracoes &dialog = openDialog();
    // Zero is within the accepted range of 0 to 65535 and goes to the file as typed, even though a
    // dialog opened on that file would show 3306.
    dialog.edtPorta->setText("0");
    ASSERT_TRUE(dialog.salva());
    EXPECT_EQ(vak::loadSettings().database.port, 0);
}

// Saving writes what the operator typed and keeps, as the file held them, the settings the dialog
// does not show.
TEST_F(SettingsDialogTest, SaveKeepsTheSettingsTheDialogDoesNotShow) {
    writeSettings(site->baseUrl(), "post_timeout=45\n[cycle]\nwatch_interval=250\n");
    startWindow();
    TfrmConfiguracoes &dialog = openDialog();
    dialog.spnTempoLeitura->setValue(9);
    ASSERT_TRUE(dialog.salva());
    // As the file holds them: the tests' environment sets the watch's interval.
    const QSettings saved(settingsPath(), vak::settingsFileFormat());
    EXPECT_EQ(saved.value("site/read_timeout").toInt(), 9);
    EXPECT_EQ(saved.value("site/post_timeout").toInt(), 45);
    EXPECT_EQ(saved.value("cycle/watch_interval").toInt(), 250);
}

// What the dialog saves is the run's settings at once: the engine's and the watch's owner holds it
// and has told of each key that changed before the dialog has closed, without waiting for the
// engine's next read.
TEST_F(SettingsDialogTest, SaveReachesTheRunsSettingsAtOnce) {
    startWindow();
    vak::SettingsOwner &owner = frm->motor().configuracao();
    QStringList heard;
    QObject scope;
    QObject::connect(&owner, &vak::SettingsOwner::changed, &scope,
                     [&heard](const vak::SettingKey &key) { heard << key.variable; });
    TfrmConfiguracoes &dialog = openDialog();
    EXPECT_EQ(heard, QStringList{}); // opening reads the file that the engine read
    dialog.spnTempoLeitura->setValue(9);
    dialog.edtBanco->setText("outro");
    ASSERT_TRUE(dialog.salva());
    EXPECT_EQ(heard, (QStringList{"VAK_DB_NAME", "VAK_SITE_READ_TIMEOUT"}));
    EXPECT_EQ(owner.current().readTimeoutSeconds, 9);
    EXPECT_EQ(owner.current().database.database, "outro");
}

// Qt's own texts follow the locale the tool runs under, loaded as the program loads them.
class QtTranslationsTest : public SettingsDialogTest {
protected:
    // The default locale and the installed translations belong to the whole process, and later
    // tests would inherit them. The locale is set first because loading goes by it.
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        application().loadQtTranslations();
        SettingsDialogTest::TearDown();
    }
    static vak::Application &application() {
        // The cast is not checked at run time: the test program must have created a
        // vak::Application.
        return *static_cast<vak::Application *>(QCoreApplication::instance());
    }
};

TEST_F(QtTranslationsTest, StandardButtonsAndContextMenusSpeakTheLocalesLanguage) {
    // The order matters for the last row. "C" has no translation to load, and coming after German
    // it shows that the texts loaded before are dropped again.
    const struct {
        const char *locale;
        bool loaded;
        const char *cancel;
        const char *selectAll;
    } cases[] = {
        {"pt_BR", true, "Cancelar", "Selecionar tudo"},
        {"de_DE", true, "Abbrechen", "Alles auswählen"},
        {"C", false, "Cancel", "Select All"},
    };
    startWindow();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        // Both steps come before the dialog is opened, as its standard buttons get their texts
        // when they are created.
        QLocale::setDefault(QLocale(c.locale));
        EXPECT_EQ(application().loadQtTranslations(), c.loaded);
        TfrmConfiguracoes &dialog = openDialog();
        const auto *buttons = dialog.findChild<QDialogButtonBox *>();
        ASSERT_TRUE(buttons);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), c.cancel);
        EXPECT_EQ(dialog.btnSalvar->text(), "Salvar"); // the tool's own text stays

        // The menu a right click on a text box opens; it belongs to the box.
        const QMenu *menu = dialog.edtUrl->createStandardContextMenu();
        // Menu texts may carry a mnemonic mark and, after a tab, the shortcut: "Select
        // &All\tCtrl+A" is compared as "Select All".
        QStringList entries;
        for (const QAction *action : menu->actions())
            entries << action->text().remove('&').section('\t', 0, 0);
        EXPECT_TRUE(entries.contains(QString::fromUtf8(c.selectAll)))
            << entries.join(" | ").toStdString();
        dialog.reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SettingsDialogTest, OpensFromTheContextMenuAndCtrlComma) {
    startWindow();
    // Under this policy Qt builds the menu from the window's own list of actions, so being in that
    // list is what puts the entry in the menu.
    EXPECT_EQ(frm->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(frm->actions().contains(frm->actConfiguracoes));
    EXPECT_EQ(frm->actConfiguracoes->text(), "Configuracoes...");
    EXPECT_FALSE(frm->frmConfiguracoes);

    frm->show();
    // A shortcut is taken only by the active window, so the key would be lost before this point.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    QTest::keyClick(frm.get(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(frm->frmConfiguracoes);
    EXPECT_TRUE(frm->frmConfiguracoes->isVisible());
    // A second request brings the same dialog forward.
    TfrmConfiguracoes *open = frm->frmConfiguracoes;
    frm->actConfiguracoes->trigger();
    EXPECT_EQ(frm->frmConfiguracoes, open);
}

// Reading by the group or by others is each enough for the warning. The permissions are set before
// the window starts, since the start-up is when they are looked at.
TEST_F(SettingsDialogTest, PasswordFileOthersMayReadIsReportedOnceAtStartUp) {
    const struct {
        QFileDevice::Permissions permissions;
        int warnings;
    } cases[] = {
        {QFileDevice::ReadOwner | QFileDevice::WriteOwner, 0},
        {QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup, 1},
        {QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.permissions));
        ASSERT_TRUE(QFile::setPermissions(settingsPath(), c.permissions));
        seedEvent();
        startWindow();
        // The cycle reads the settings again, so a count of one also shows that this second
        // reading does not repeat the warning.
        pressEnviar();
        const QStringList log = logTexts();
        EXPECT_EQ(log.count("Aviso: " + settingsPath() +
                            " pode ser lido por outros usuarios (contem a senha); use chmod 600"),
                  c.warnings);
        EXPECT_EQ(log.last(), "Finalizou"); // and the tool runs on
        frm.reset();
        dm.reset();
        // Empties the tables so that the next round can seed the same event again.
        testDb().reset();
    }
}

} // namespace
