// What the tool keeps to itself and what it never lets in: the database
// password and the site's control value stay out of every text the operator
// or a terminal sees, whatever fails; text from the database, the site and
// the network never reaches a statement or markup; a discovery answer never
// decides where the tool connects; a server that asks for the password in
// clear text does not get it.

#include "discoveryresponder.h"
#include "fakedbserver.h"
#include "toolwindow.h"

#include "base/dispatch.h"
#include "db/codepage.h"
#include "db/dbconnection.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTextDocument>

#include <cstdio>
#include <unistd.h>

namespace {

using vak::RecordingSite;

// Plain letters and digits on purpose: form encoding, SQL quoting and the switch between UTF-8 and
// Latin-1 leave such text as it is, so one substring search finds it wherever it turns up. A
// character such as '&' would travel as %26 and slip past the search.
const QString secretPassword = QStringLiteral("Senha7731Reconhecivel");
const QByteArray secretControl = "CTRLSegredo4242";

// Sends file descriptor 2 into a temporary file for the length of a test, so that what reaches
// standard error can be searched afterwards, and puts back the account's password if the test
// changed it.
class SecurityTest : public ToolWindowTest {
protected:
    void SetUp() override {
        ToolWindowTest::SetUp();
        ASSERT_TRUE(stderrFile.open());
        // Text still in the stdio buffer belongs to the real terminal and must leave before the
        // switch. The redirection is made on the descriptor, not on the stream, so writes from
        // other threads and from libraries land in the file too.
        std::fflush(stderr);
        savedStderr = ::dup(2);
        ASSERT_GE(savedStderr, 0);
        ASSERT_GE(::dup2(stderrFile.handle(), 2), 0);
    }
    void TearDown() override {
        // Restored first, so that whatever the remaining steps report reaches the real terminal.
        // The password goes back before the base class tears down: the database server is shared,
        // and later tests log in with the one in testDb().settings(), which setPassword() leaves
        // untouched.
        restoreStderr();
        if (passwordChanged)
            setPassword(testDb().settings().password);
        ToolWindowTest::TearDown();
    }

    void restoreStderr() {
        // Makes a second call harmless: a test may restore early and TearDown() calls this again.
        // It also covers a SetUp() that failed before the descriptor was copied, since TearDown()
        // runs even then.
        if (savedStderr < 0)
            return;
        // What is still buffered was written during the capture, so it has to go to the file
        // before descriptor 2 points elsewhere.
        std::fflush(stderr);
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
        savedStderr = -1;
    }
    QByteArray capturedStderr() {
        // The window's lines are written by a thread of their own, a few milliseconds later.
        if (frm)
            frm->saida().flush();
        std::fflush(stderr);
        // Opened by name as a second file. Descriptor 2 shares its offset with stderrFile, so
        // reading through stderrFile would move the place where the next error text is written.
        // This also keeps working after restoreStderr(), as the file stays until the fixture goes.
        QFile file(stderrFile.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // To the server, the same user name under three host patterns is three accounts. All are
    // changed, because which one a login matches depends on how the client connects.
    void setPassword(const QString &password) {
        QString sql;
        for (const char *host : {"localhost", "127.0.0.1", "%"})
            sql += QStringLiteral("ALTER USER 'vak'@'%1' IDENTIFIED BY '%2';")
                       .arg(QLatin1String(host), password);
        testDb().exec(sql);
        passwordChanged = true;
    }

    // Everything the operator sees and the terminal got, right now.
    QString operatorTexts() const {
        return frm->mlog->toPlainText() + '\n' + frm->Memo1->toPlainText() + '\n' +
               frm->Panel1->text() + '\n' + frm->StatusBar1Panel0->text();
    }

    QTemporaryFile stderrFile;
    // Copy of the real standard error's descriptor; -1 while nothing is redirected.
    int savedStderr = -1;
    bool passwordChanged = false;
};

// Looks for the raw spelling, case included, of either secret.
bool holdsSecret(const QString &text) {
    return text.contains(secretPassword) || text.contains(QString::fromLatin1(secretControl));
}

TEST_F(SecurityTest, NoErrorPathShowsThePasswordOrTheControlValue) {
    seedEvent();
    testDb().exec(QStringLiteral("UPDATE organizador SET CONTROLEWEB = '%1'")
                      .arg(QString::fromLatin1(secretControl)));
    setPassword(secretPassword);
    environment.set("VAK_DB_PASSWORD", secretPassword.toUtf8());
    environment.set("VAK_SITE_READ_TIMEOUT", "1");
    // The site repeats the form it got, control value included, in every
    // error page.
    answerUploads([](const RecordingSite::Request &request) {
        return RecordingSite::reply(500, "erro com " + request.body);
    });
    startWindow();

    const struct {
        const char *path;
        std::function<void()> fault;
        std::function<void()> undo;
        QString shows; // what proves the error path ran
    } cases[] = {
        {"site error page echoing the form", [] {}, [] {}, "Exception:HTTP/1.1 500"},
        {"site refusal echoing the form",
         [this] {
             answerUploads([](const RecordingSite::Request &request) {
                 return RecordingSite::reply(200, "erro com " + request.body);
             });
         },
         [] {}, "Site recusou Campeonato 3"},
        {"site resetting the connection",
         [this] {
             answerUploads([](const RecordingSite::Request &) {
                 return RecordingSite::reply(200, "ok").resetAfter(5);
             });
         },
         [] {}, "Exception:"},
        {"site never answering",
         [this] { answerUploads([](auto &) { return RecordingSite::neverAnswer(); }); },
         [this] { site->release(); }, "Read timed out."},
        {"site refusing connections", [this] { site->stopListening(); },
         [this] { site->resumeListening(); }, "OFFLINE"},
        {"store refused by the server",
         [this] {
             answerUploads([](auto &) { return RecordingSite::reply(200, "ok"); });
             testDb().exec(QStringLiteral(
                 "CREATE TRIGGER trava BEFORE UPDATE ON campeonato FOR EACH ROW SIGNAL "
                 "SQLSTATE '45000' SET MESSAGE_TEXT = 'campeonato travado'"));
         },
         [this] { testDb().exec(QStringLiteral("DROP TRIGGER trava")); }, "campeonato travado"},
        {"row deleted before the store",
         [this] {
             answerUploads([this](auto &) {
                 testDb().exec(QStringLiteral("DELETE FROM campeonato WHERE CODIGO = 3"));
                 return RecordingSite::reply(200, "ok");
             });
         },
         [this] {
             testDb().exec(QStringLiteral("INSERT INTO campeonato (CODIGO, WEB) VALUES (3, 'N')"));
         },
         "mudou no banco durante o envio"},
        {"wrong password",
         [this] { environment.set("VAK_DB_PASSWORD", "x" + secretPassword.toUtf8() + "x"); },
         [this] { environment.set("VAK_DB_PASSWORD", secretPassword.toUtf8()); }, "Access denied"},
        {"database down", [this] { testDb().stop(); }, [this] { testDb().start(); }, "SQL Error:"},
        {"read time-out setting invalid",
         [this] { environment.set("VAK_SITE_READ_TIMEOUT", "abc"); },
         [this] { environment.set("VAK_SITE_READ_TIMEOUT", "1"); }, "Configuracao invalida"},
        {"password with a quote that does not close in the settings file",
         [this] {
             environment.unset("VAK_DB_PASSWORD");
             writeSettings(site->baseUrl(), {});
             QFile file(qEnvironmentVariable("VAK_CONFIG"));
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             QByteArray ini = file.readAll();
             ini.replace("password=" + testDb().settings().password.toUtf8(),
                         "password=\"" + secretPassword.toUtf8());
             file.resize(0);
             file.write(ini);
         },
         [this] {
             writeSettings(site->baseUrl(), {});
             environment.set("VAK_DB_PASSWORD", secretPassword.toUtf8());
         },
         "nao e um arquivo INI valido"},
    };
    QString seen;
    for (const auto &c : cases) {
        c.fault();
        const qsizetype terminalBefore = capturedStderr().size();
        pressEnviar();
        const QString texts = operatorTexts();
        // The diagnostic log is emptied by every check; the terminal keeps it all.
        const QString terminal = QString::fromUtf8(capturedStderr().mid(terminalBefore));
        EXPECT_TRUE(texts.contains(c.shows) || terminal.contains(c.shows))
            << c.path << ": " << texts.right(400).toStdString();
        EXPECT_FALSE(holdsSecret(texts)) << c.path;
        seen += texts;
        c.undo();
        testDb().exec(QStringLiteral("UPDATE campeonato SET WEB = 'N' WHERE CODIGO = 3"));
    }
    // The control value did go to the site, so the cases did upload it.
    EXPECT_TRUE(requestsTo("/server/cad_campeonato.php").value(0).body.contains(secretControl));

    restoreStderr();
    const QByteArray terminal = capturedStderr();
    EXPECT_TRUE(terminal.contains("Access denied")) << "the terminal got the log";
    EXPECT_FALSE(terminal.contains(secretPassword.toUtf8()));
    EXPECT_FALSE(terminal.contains(secretControl));
}

// Text from every outside source that looks like SQL: it travels as data,
// nothing but the marks of the records the site took changes.
TEST_F(SecurityTest, HostileTextChangesNothingButTheMarks) {
    seedEvent();
    const QString hostile = QStringLiteral("x'); DELETE FROM RESULTADOS; -- \" ` \\ %");
    testDb().exec(QStringLiteral(
        "UPDATE organizador SET CONTROLEWEB = 'x''); DELETE FROM RESULTADOS; -- \" ` \\\\ %';"
        "UPDATE categoria SET CATEGORIA = 'Pro'' OR ''1''=''1' WHERE CODIGO = 10;"
        "UPDATE veiculo SET PILOTO = 'Jo\\\\ao''; UPDATE veiculo SET WEB=''S'' -- ' "
        "WHERE CODIGO = 100;"
        "UPDATE RESULTADOS SET STATUS = 'a''b;--' WHERE CODIGO = 1000"));
    // Replies that look like statements; result 1001's starts with "ok".
    answerUploads([](const RecordingSite::Request &request) {
        if (formField(request.body, "CODIGO") == "1001")
            return RecordingSite::reply(200, "ok\r\n'; UPDATE RESULTADOS SET WEB='S'; --");
        if (request.path == "/server/cad_resultado.php")
            return RecordingSite::reply(200, "ok'; UPDATE RESULTADOS SET WEB='S' WHERE '1'='1");
        return RecordingSite::reply(200, "ok");
    });
    const auto everything = [this] {
        QList<QStringList> rows;
        for (const char *table : {"campeonato", "categoria", "evento", "veiculo", "RESULTADOS",
                                  "organizador", "CONFIGURACAO"})
            rows += testDb().query(
                QStringLiteral("SELECT * FROM %1 ORDER BY CODIGO").arg(QLatin1String(table)));
        return rows;
    };
    const QList<QStringList> before = everything();
    startWindow();
    pressEnviar();

    // Result 1000's reply only looks like "ok": the site refused it, it stays pending, and the log
    // quotes the site's words as text.
    ASSERT_EQ(logTexts().last(), "Finalizou");
    EXPECT_TRUE(logTexts().contains(
        "Site recusou Resultado 1000: \"ok'; UPDATE RESULTADOS SET WEB='S' WHERE '1'='1\""));
    // The control value went out as it is stored.
    const QByteArray sent =
        formField(requestsTo("/server/cad_evento.php").value(0).body, "CONTROLEWEB")
            .replace('+', ' ');
    EXPECT_EQ(vak::CodePage::ansiToUnicode(QByteArray::fromPercentEncoding(sent)), hostile);

    using Marks = std::map<int, QString>;
    EXPECT_EQ(marks("RESULTADOS"), (Marks{{1000, "N"},
                                          {1001, "S"},
                                          {1002, "S"},
                                          {1003, "NULL"},
                                          {1004, "N"},
                                          {1005, "N"},
                                          {1006, "X"},
                                          {2000, "N"}}));
    EXPECT_EQ(marks("categoria")[10], "S");
    EXPECT_EQ(marks("veiculo"), (Marks{{100, "S"}, {101, "S"}, {102, "S"}, {200, "N"}}));

    // Apart from the marks, every value of every table is as it was.
    const QList<QStringList> after = everything();
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) {
        QStringList a = after[i];
        QStringList b = before[i];
        ASSERT_EQ(a.size(), b.size());
        for (qsizetype c = 0; c < a.size(); ++c) {
            if (a[c] != b[c] && a[c] == "S")
                a[c] = b[c]; // a mark the tool set
        }
        EXPECT_EQ(a, b) << "row " << i;
    }
}

TEST_F(SecurityTest, ReplyMarkupIsShownAsPlainText) {
    const struct {
        QByteArray reply;
        QString shown;
        QString mark;
    } cases[] = {
        {"<b>ok</b>", "<b>ok</b>", "N"},
        {"ok<br>x", "ok<br>x", "N"},
        {"<p>ok</p><script>alert(1)</script>", "<p>ok</p><script>alert(1)</script>", "N"},
        {"<!-- -->ok", "<!-- -->ok", "N"},
        {"&#111;k", "&#111;k", "N"},
        {"ok\r\n<b>x</b>", "ok\n<b>x</b>", "S"},
        // What PHP shows of a notice, before the answer.
        {"<br />\n<b>Deprecated</b>: x on line <b>7</b><br />\nok",
         "<br />\n<b>Deprecated</b>: x on line <b>7</b><br />\nok", "N"},
    };
    for (const auto &c : cases) {
        TestDatabase::instance().reset();
        seedEvent();
        testDb().exec("UPDATE campeonato SET WEB='S'; UPDATE categoria SET WEB='S';"
                      "UPDATE veiculo SET WEB='S'; UPDATE RESULTADOS SET WEB='S';"
                      "UPDATE RESULTADOS SET WEB='N' WHERE CODIGO=1000");
        answerUploads([&c](const RecordingSite::Request &request) {
            if (request.path == "/server/cad_resultado.php")
                return RecordingSite::reply(200, c.reply);
            return RecordingSite::reply(200, "ok");
        });
        if (!frm)
            startWindow();
        pressEnviar();
        EXPECT_EQ(replyBox().toPlainText(), c.shown) << c.reply.toStdString();
        EXPECT_EQ(replyBox().document()->toPlainText(), c.shown);
        EXPECT_EQ(marks("RESULTADOS")[1000], c.mark) << c.reply.toStdString();
    }
}

TEST_F(SecurityTest, DiscoveryAnswerNeverDecidesWhereTheToolConnects) {
    // The last answer begins with a zero byte, so its length is given; taken as a C string it
    // would be empty.
    const QByteArray cases[] = {
        "127.0.0.2",   "evil.example.com",    "127.0.0.1'; DROP DATABASE vak; --",
        "127.0.0.1:1", QByteArray(8192, 'a'), QByteArray("\x00\xff\x80", 3),
    };
    for (const QByteArray &answer : cases) {
        TestDatabase::instance().reset();
        seedEvent();
        // The window was built on a reference to *dm, so it has to go first.
        frm.reset();
        dm.reset();
        vak::DiscoveryResponder responder({{0, answer}});
        ASSERT_TRUE(responder.bound());
        startWindow(300);
        // Shows that the answer was received; otherwise the checks on where the tool connected
        // would prove nothing.
        EXPECT_EQ(frm->servidorOn, "S") << answer.left(40).toStdString();
        // Counted on the test's own server: the tool's session is there, whatever address the
        // answer named, and the cycle below opens no second one.
        EXPECT_EQ(toolSessions(), 1);
        pressEnviar();
        EXPECT_EQ(logTexts().last(), "Finalizou") << answer.left(40).toStdString();
        EXPECT_EQ(marks("RESULTADOS")[1000], "S");
        EXPECT_EQ(toolSessions(), 1);
        // The seed holds eight results; the count also shows that the database named in one
        // answer's DROP is still there.
        EXPECT_EQ(testDb().query("SELECT COUNT(*) FROM RESULTADOS").value(0).value(0), "8");
    }
}

// A server that asks for a method revealing the password, after a MariaDB greeting or a MySQL 8
// one, gets none, and the operator is told which method it asked for.
TEST(ClearTextPasswordTest, AServerAskingForTheClearPasswordGetsNoneAndTheOperatorIsToldWhy) {
    const QByteArray password = secretPassword.toUtf8();
    // Without the tool's restriction, the library sends the password to this server as it is.
    {
        // Control run with the bare client library. It proves that this fake sees a clear password
        // when one is sent, so its absence in the runs below means something. Whether the
        // connection succeeds does not matter, so the result is not looked at.
        FakeDbServer server({"mysql_native_password", "mysql_clear_password", password});
        MYSQL *plain = mysql_init(nullptr);
        const vak::DbSettings settings = server.settings();
        mysql_real_connect(plain, "127.0.0.1", "vak", password.constData(), "vak",
                           static_cast<unsigned int>(settings.port), nullptr, 0);
        mysql_close(plain);
        ASSERT_TRUE(server.received().contains(password)) << "the fake shows a clear password";
    }
    const QString allowed = QStringLiteral(
        "Aceitos: mysql_native_password, client_ed25519, auth_gssapi_client, parsec; com "
        "[database] tls=required, tambem caching_sha2_password, sha256_password.");
    // Two greetings with five requested methods each give ten pairs. The two sha2 and sha256
    // methods are refused here although the message lists them, because it accepts them only with
    // tls=required.
    for (const QByteArray greeting : {"mysql_native_password", "caching_sha2_password"}) {
        for (const QByteArray method : {"mysql_clear_password", "dialog", "sha256_password",
                                        "caching_sha2_password", "auth_pam"}) {
            SCOPED_TRACE((greeting + " then " + method).toStdString());
            // A new server for each pair, so the received bytes are those of this one attempt.
            FakeDbServer server({greeting, method, password});
            vak::DbConnection connection;
            connection.setSettings(server.settings());
            QString message;
            try {
                // If open() did not throw, the message would stay empty and the comparison below
                // would fail.
                connection.open();
            } catch (const vak::Error &error) {
                message = error.message();
            }
            EXPECT_EQ(message.toStdString(),
                      QStringLiteral("SQL Error: O servidor pediu o metodo de autenticacao "
                                     "\"%1\", que nao e aceito: a conexao foi recusada e a senha "
                                     "nao foi enviada. %2")
                          .arg(QString::fromLatin1(method), allowed)
                          .toStdString());
            EXPECT_FALSE(connection.isOpen());
            const QByteArray received = server.received();
            EXPECT_TRUE(received.contains("vak")) << "the login reached the server";
            EXPECT_FALSE(received.contains(password));
        }
    }
}

} // namespace
