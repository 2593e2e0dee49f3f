// The site link as the window drives it: the reachability check with every
// indicator it writes, and the five upload requests as they reach the site,
// byte for byte, with the reply word that decides the upload mark.

#include "capturedstderr.h"
#include "toolwindow.h"

#include "base/settings.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace {

using Site = vak::RecordingSite;

// The tests' private network has no name server: a short resolver wait keeps
// a failing lookup quick. Set before the first lookup of the process.
const bool quickResolver = qputenv("RES_OPTIONS", "timeout:1 attempts:1");

// The doubled backslashes leave a regular expression, so this may only be joined to other patterns
// and handed to matches(). It accepts the shape of a time, not a particular time, because the
// tests run against the real clock.
const QString timePattern = QStringLiteral("\\d\\d:\\d\\d:\\d\\d");
const QByteArray checkPath = "/server/online.html";
// Kept as a literal because the site expects these fixed bytes. The three fields take 9 + 12 + 16
// = 37 bytes, the number the first test compares on its own.
const QByteArray checkBody = "campo1=1&campo2=2114&MM_insert=form1&";
// Shared start of every upload body below. It ends in "&", so the remaining fields are appended
// directly. The CONTROLEWEB value holds an escaped "=" and "&"; sent unescaped, the "&" would
// split it into another field.
const QByteArray formStart = "cadastra=sim&MM_insert=form1&CONTROLEWEB=ctl%3DSecreto%2642&";

// The pattern has to cover the whole text, so anything extra before or after it fails. "." does
// not match a line break here, which means that a pattern ending in ".+" also rejects a further
// line.
bool matches(const QString &text, const QString &pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// Adds to the window fixture the two expectations shared by the tests: the full bytes of a post
// and the full set of indicators of a failed check.
class SiteLinkTest : public ToolWindowTest {
protected:
    // The exact bytes of a post of `body` to `path` on the recording site.
    QByteArray wire(const QByteArray &path, const QByteArray &body,
                    const QByteArray &cookie = {}) const {
        // The order and spelling of the headers are part of what is compared. The body must
        // already be percent-encoded, since its length is counted in bytes as given. The port is
        // that of the fixture's own site, so the result cannot describe a request to another Site
        // object.
        QByteArray bytes = "POST " + path +
                           " HTTP/1.1\r\n"
                           "Connection: keep-alive\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: " +
                           QByteArray::number(body.size()) +
                           "\r\n"
                           "Host: 127.0.0.1:" +
                           QByteArray::number(site->port()) +
                           "\r\n"
                           "Accept: text/html, */*\r\n"
                           "User-Agent: Mozilla/5.0 (compatible; Test)\r\n";
        // isNull() separates "no cookie" from an empty one: the default argument gives a null
        // array and leaves the header out, while an empty but non-null value would still write it.
        // The header comes last, after User-Agent.
        if (!cookie.isNull())
            bytes += "Cookie: " + cookie + "\r\n";
        // The blank line closes the headers, and nothing follows the body. A line break added by
        // the sender after the last "&" would make the comparison fail.
        return bytes + "\r\n" + body;
    }

    // The check is offline with exactly one diagnostic entry whose message
    // is `message`, or matches it when it starts with "^".
    void expectOffline(const QString &message) {
        // The leading "^" is only a marker and is dropped, because the text ends up in the middle
        // of a larger pattern where a real "^" could not match. Other messages are escaped, so
        // that the dots of "HTTP/1.1" or the slashes and brackets in a path count literally.
        const QString pattern =
            message.startsWith('^') ? message.mid(1) : QRegularExpression::escape(message);
        // The match spans the whole box, so a leftover entry or a second one fails as well as a
        // wrong message. The entry has no space between the time and the bar, unlike the status
        // line.
        EXPECT_TRUE(matches(frm->Memo1->toPlainText(), timePattern + "\\| Exception:" + pattern))
            << frm->Memo1->toPlainText().toStdString();
        EXPECT_TRUE(matches(frm->Panel1->text(), timePattern + " : OFFLINE"))
            << frm->Panel1->text().toStdString();
        EXPECT_EQ(frm->Shape1->color(), QColor(Qt::red));
        EXPECT_EQ(frm->Shape1->color(), QColor(Qt::red));
        EXPECT_EQ(replyBox().toPlainText(), "");
    }
};

// ---- Site reachability check ----

TEST_F(SiteLinkTest, CheckOnlineSendsTheFixedFormAndLightsEveryIndicator) {
    // The calls run in the order seed, start window, script the site. The tests that need extra
    // rows or changed marks write them between the seed and the start.
    seedEvent();
    startWindow();
    // The delay of one second serves two checks: it leaves room for about ten samples at 100 ms,
    // and it makes the measured duration "00:00:01".
    site->setHandler([](const Site::Request &) {
        return Site::reply(200, "online\n<b>segunda</b> linha\n").delayed(1000);
    });
    // Old text is put in both boxes so that the empty samples prove the check cleared them before
    // waiting, and not that they had been empty from the start.
    frm->Memo1->setPlainText("velho diagnostico");
    frm->reResp->setPlainText("velha resposta");

    // What the operator sees while the check waits, sampled by a timer that
    // only runs if the window keeps processing its events.
    QStringList statusSeen;
    // Both boxes are joined into one string, which is empty only when both are.
    QStringList boxesSeen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        statusSeen << frm->Panel1->text();
        boxesSeen << replyBox().toPlainText() + frm->Memo1->toPlainText();
    });
    // The timer is started before the check and can fire only while checkSite() lets events
    // through. If the check blocked the window, too few samples would be taken and the minimum
    // count below would fail.
    sampler.start(100);
    checkSite();
    sampler.stop();
    // The samples taken once the reply was shown, before the check's end reached the test, show
    // what the window shows now; every one before them, what it showed while the check waited.
    const auto dropShownAtTheEnd = [](QStringList &seen, const QString &atTheEnd) {
        // Only the tail is trimmed, and trimming stops at the first different sample. A final text
        // that showed too early, with "Aguarde" after it, stays in the list and fails the count.
        while (!seen.isEmpty() && seen.last() == atTheEnd)
            seen.removeLast();
    };
    dropShownAtTheEnd(statusSeen, frm->Panel1->text());
    dropShownAtTheEnd(boxesSeen, replyBox().toPlainText() + frm->Memo1->toPlainText());

    // The minimum is needed because the two comparisons after it would also hold for empty lists,
    // as 0 equals 0.
    EXPECT_GE(statusSeen.size(), 5);
    EXPECT_EQ(statusSeen.count("Aguarde"), statusSeen.size()) << statusSeen.join('|').toStdString();
    EXPECT_EQ(boxesSeen.count(""), boxesSeen.size());

    const QList<Site::Request> requests = site->requests();
    ASSERT_EQ(requests.size(), 1);
    // Compares the request as received, before any parsing, so header order, spacing and line ends
    // are all covered.
    EXPECT_EQ(requests[0].raw, wire(checkPath, checkBody));
    // wire() derives the length from the same constant that the test compares, so a changed
    // checkBody could go unnoticed there. The literal 37 pins it independently.
    EXPECT_EQ(requests[0].body.size(), 37);
    EXPECT_EQ(requests[0].headerNames(),
              (QList<QByteArray>{"Connection", "Content-Type", "Content-Length", "Host", "Accept",
                                 "User-Agent"}));

    // Only the first line of the reply goes to the status line, after the time; the complete reply
    // goes to the reply box.
    EXPECT_TRUE(matches(frm->Panel1->text(), timePattern + " \\| online"))
        << frm->Panel1->text().toStdString();
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::green));
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::green));
    EXPECT_EQ(frm->Label2->text(), "00:00:01");
    // The tags come back as typed characters. If the box interpreted the reply as rich text, "<b>"
    // and "</b>" would be missing from its plain text.
    EXPECT_EQ(replyBox().toPlainText(), "online\n<b>segunda</b> linha\n");
    EXPECT_EQ(frm->Memo1->toPlainText(), "");
}

// The carriage return must not survive at the end of the first line: the status pattern ends right
// after "ar", so a stray CR would fail the match.
TEST_F(SiteLinkTest, CheckShowsTheFirstLineOfAReplyWithCrLfLines) {
    seedEvent();
    startWindow();
    site->setHandler(
        [](const Site::Request &) { return Site::reply(200, "Site no ar\r\nversao 2\r\n"); });
    checkSite();

    EXPECT_TRUE(matches(frm->Panel1->text(), timePattern + " \\| Site no ar"))
        << frm->Panel1->text().toStdString();
    // Only the first two pieces are compared, because the line break that ends the reply leaves a
    // further, empty piece after the split.
    EXPECT_EQ(replyBox().toPlainText().split('\n').mid(0, 2),
              (QStringList{"Site no ar", "versao 2"}));
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::green));
}

// A host that shows PHP's notices puts markup before the answer: the status line shows what a
// person reads of it, the reply box the text as it came.
TEST_F(SiteLinkTest, CheckShowsAMarkedUpReplyAsAPersonReadsIt) {
    const QByteArray reply = "<br />\n<b>Deprecated</b>:  Function each() is deprecated in "
                             "<b>/var/www/html/server/online.php</b> on line <b>7</b><br />\nok";
    seedEvent();
    startWindow();
    site->setHandler([&reply](const Site::Request &) { return Site::reply(200, reply); });
    checkSite();

    EXPECT_TRUE(matches(frm->Panel1->text(),
                        timePattern + " \\| Deprecated: Function each\\(\\) is deprecated in "
                                      "/var/www/html/server/online.php on line 7 ok"))
        << frm->Panel1->text().toStdString();
    EXPECT_EQ(replyBox().toPlainText(), QString::fromLatin1(reply));
}

TEST_F(SiteLinkTest, ChangedAddressIsUsedByTheNextCheckAndTheUploadsAfterIt) {
    seedEvent();
    startWindow();
    checkSite();
    ASSERT_EQ(frm->Shape1->color(), QColor(Qt::green));

    // A second site on its own port, with its own list of requests, so that each request can be
    // attributed to the address in force when it was sent.
    Site other;
    writeSettings(other.baseUrl());
    // The settings are rewritten while the window is open and nothing is restarted. The button
    // must therefore pick up the new address for its check as well as for its upload.
    click(frm->btnEvento);

    EXPECT_EQ(site->requests().size(), 1); // only the first check
    QList<QByteArray> paths;
    for (const Site::Request &request : other.requests())
        paths << request.path;
    EXPECT_EQ(paths, (QList<QByteArray>{checkPath, "/server/cad_evento.php"}));
    // value(0) yields a default request when the list is empty, so a missing request shows as a
    // failed comparison and not as an access out of range.
    EXPECT_EQ(other.requests().value(0).header("Host"),
              "127.0.0.1:" + QByteArray::number(other.port()));
}

TEST_F(SiteLinkTest, FailedChecksAreOfflineWithOneDiagnosticEntry) {
    ASSERT_TRUE(quickResolver);
    seedEvent();
    startWindow();
    // Before any success the label keeps its start-up text and the light turns red.
    ASSERT_EQ(frm->Shape1->color(), QColor(Qt::white));
    site->stopListening();
    checkSite();
    site->resumeListening();
    EXPECT_EQ(frm->Label2->text(), "VAK");
    expectOffline("Socket Error # 111\nConnection refused");

    // A successful check of one second: no failure may touch its duration.
    site->setHandler([](const Site::Request &) { return Site::reply(200, "ok").delayed(1000); });
    checkSite();
    ASSERT_EQ(frm->Shape1->color(), QColor(Qt::green));
    ASSERT_EQ(frm->Label2->text(), "00:00:01");

    const QString settings = vak::settingsFilePath();
    const struct {
        const char *name;
        std::function<void()> arrange;
        QString message; // a pattern when it starts with "^"
    } cases[] = {
        {"404",
         [&] { site->setHandler([](const Site::Request &) { return Site::reply(404, "sumiu"); }); },
         "HTTP/1.1 404 Not Found"},
        {"500",
         [&] {
             site->setHandler([](const Site::Request &) { return Site::reply(500, "quebrou"); });
         },
         "HTTP/1.1 500 Internal Server Error"},
        {"301 with Location",
         [&] {
             site->setHandler([](const Site::Request &) {
                 return Site::reply(301, "", {{"Location", "/novo/online.html"}});
             });
         },
         "HTTP/1.1 301 Moved Permanently"},
        {"200 with Location",
         [&] {
             site->setHandler([](const Site::Request &) {
                 return Site::reply(200, "online", {{"Location", "/novo/online.html"}});
             });
         },
         "HTTP/1.1 200 OK"},
        {"connection refused", [&] { site->stopListening(); },
         "Socket Error # 111\nConnection refused"},
        {"host that does not resolve", [&] { writeSettings("http://nonexistent.invalid"); },
         "^Socket Error # -\\d+\n.+"},
        {"empty address", [&] { writeSettings(""); },
         "Endereco do site nao configurado: defina [site] url em " + settings +
             " ou a variavel VAK_SITE_URL."},
        {"ftp scheme", [&] { writeSettings("ftp://x"); },
         "Endereco do site deve comecar com http:// ou https://: ftp://x/server/online.html"},
        {"no scheme", [&] { writeSettings("127.0.0.1:80"); },
         "Endereco do site invalido: 127.0.0.1:80/server/online.html"},
        // The settings file cannot give the address as written.
        {"a quote that does not close", [&] { writeSettings("\"http://127.0.0.1:8080"); },
         "O arquivo de configuracao " + settings + " nao e um arquivo INI valido."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        site->clear();
        checkSite();

        expectOffline(c.message);
        EXPECT_EQ(frm->Label2->text(), "00:00:01");
        // A redirect is not followed.
        EXPECT_TRUE(requestsTo("/novo/online.html").isEmpty());

        site->resumeListening();
        writeSettings(site->baseUrl());
    }
}

// A hostile or broken site: megabytes of reply, on one line. The operator is shown the first
// 64 KiB, lines cut at 1,024 characters, and 300 characters of site text on the status line and
// in every log line; the reply word still decides.
TEST_F(SiteLinkTest, HugeRepliesReachTheOperatorBounded) {
    const QString corte = "...";
    const QByteArray pagina = "<html>" + QByteArray(4 * 1024 * 1024, 'p');
    QByteArray linhas = "ok\n";
    while (linhas.size() < 15 * 1024 * 1024)
        linhas += QByteArray(99, 'l') + '\n';
    const QByteArray statusLongo = "HTTP/1.0 500 " + QByteArray(60000, 'E');
    seedEvent();
    testDb().exec("UPDATE categoria SET WEB = 'S' WHERE CODIGO = 12");
    QStringList stderrLines;
    {
        vak::CapturedStderr captured;
        startWindow();
        site->setHandler([&pagina](const Site::Request &) { return Site::reply(200, pagina); });

        checkSite();
        EXPECT_EQ(frm->Shape1->color(), QColor(Qt::green));
        EXPECT_TRUE(matches(frm->Panel1->text(),
                            timePattern + " \\| p{300}" + QRegularExpression::escape(corte)))
            << frm->Panel1->text().left(400).toStdString();
        EXPECT_EQ(replyBox().toPlainText(), "<html>" + QString(1018, 'p') + corte);

        const QString stored = "Categoria cadastrado com sucesso.";
        const struct {
            const char *name;
            Site::Reply reply;
            QString box;
            QString status;
            QString mark;
            QString diagnostic;
        } cases[] = {
            {"ok, then 1 MiB on one line", Site::reply(200, "ok\n" + QByteArray(1 << 20, 'x')),
             "ok\n" + QString(1024, 'x') + corte, stored, "S", ""},
            {"ok and 1 MiB on the same line", Site::reply(200, "ok" + QByteArray(1 << 20, 'x')),
             "ok" + QString(1022, 'x') + corte,
             "Site recusou Categoria 10 (Pro Street): \"ok" + QString(198, 'x') + corte + '"', "N",
             ""},
            {"15 MiB of lines after ok", Site::reply(200, linhas),
             QString::fromLatin1(linhas.first(64 * 1024)) + corte, stored, "S", ""},
            {"a server error's status line of 60,000 characters",
             Site::raw(statusLongo + "\r\n\r\n"), "",
             "Site recusou Categoria 10 (Pro Street): HTTP 500 " + QString(60, 'E') + corte +
                 ", sem texto",
             "N", "Exception:" + QString::fromLatin1(statusLongo.first(300)) + corte},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            testDb().exec("UPDATE categoria SET WEB = 'N' WHERE CODIGO = 10");
            answerUploads([reply = c.reply](const Site::Request &) { return reply; });
            click(frm->btnCategoria);

            EXPECT_EQ(replyBox().toPlainText(), c.box);
            EXPECT_EQ(frm->Panel1->text(), c.status);
            EXPECT_EQ(marks("categoria").at(10), c.mark);
            EXPECT_EQ(frm->Memo1->toPlainText(), c.diagnostic);
        }
        frm->saida().flush();
        stderrLines = captured.lines();
    }

    // Standard error and the day's file: no line longer than its prefix and 300 characters of
    // the site's text with the mark of the cut.
    const QStringList fileLines = logFileLines();
    ASSERT_FALSE(fileLines.filter(corte).isEmpty());
    for (const QStringList &lines :
         {fileLines, stderrLines.filter(QRegularExpression("^(diag|status): "))}) {
        ASSERT_FALSE(lines.isEmpty());
        for (const QString &line : lines)
            EXPECT_LE(line.size(), 340) << line.left(400).toStdString();
    }
    EXPECT_LT(QFileInfo(logFilePath()).size(), 16 * 1024);
}

// A silent site ends at the read time-out; one that sends a byte every half
// millisecond, never silent, at the post's limit, on either scheme.
TEST_F(SiteLinkTest, SlowSiteEndsTheCheckAtItsLimitWhileTheWindowRuns) {
    environment.set("VAK_SITE_READ_TIMEOUT", "1");
    environment.set("VAK_SITE_POST_TIMEOUT", "2");
    seedEvent();
    startWindow();
    // One byte every 500 microseconds makes 1 MiB last more than eight minutes, far beyond the
    // limit of 2 s. The gaps are much shorter than the read time-out of 1 s, so only the limit on
    // the whole post can end it.
    const Site::Reply endlessDrip =
        Site::reply(200, QByteArray(1024 * 1024, 'x')).dripping(std::chrono::microseconds(500));
    Site secure(Site::Scheme::Https);
    // limitMs is the shortest time the check may take: 1000 for silence, from the read time-out,
    // and 2000 for the drip, from the post limit. The https case repeats the drip because
    // encrypted traffic must obey the same limit.
    const struct {
        const char *name;
        Site *site;
        Site::Reply reply;
        qint64 limitMs;
        QString message;
    } cases[] = {
        {"silent", site.get(), Site::neverAnswer(), 1000,
         "Read timed out.\nO site aceitou a conexao mas ficou 1 s sem responder."},
        {"dripping", site.get(), endlessDrip, 2000,
         "Post timed out.\nO site nao terminou a resposta em 2 s."},
        {"dripping over https", &secure, endlessDrip, 2000,
         "Post timed out.\nO site nao terminou a resposta em 2 s."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(c.site->baseUrl());
        c.site->setHandler([reply = c.reply](const Site::Request &) { return reply; });
        c.site->clear();

        QElapsedTimer elapsed;
        QList<qint64> ticks;
        QTimer heartbeat;
        // The callback reads a clock that is started after the timer, which is sound because no
        // event is processed before checkSite() runs.
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { ticks << elapsed.elapsed(); });
        heartbeat.start(20);
        elapsed.start();
        checkSite();
        const qint64 took = elapsed.elapsed();
        heartbeat.stop();
        c.site->release();

        // Both sides count: ending early would mean the limit was not the cause, and the 2 s of
        // slack allow for a slow machine.
        EXPECT_GE(took, c.limitMs);
        EXPECT_LT(took, c.limitMs + 2000);
        // Also a precondition, since first() on an empty list is not allowed.
        ASSERT_GE(ticks.size(), 10);
        // The first tick is itself a gap, measured from the start of the check. With ticks at 20,
        // 41 and 200 ms the longest gap would be 159, above the 150 allowed; a window frozen for
        // the read time-out would show about 1000.
        qint64 longestGap = ticks.first();
        for (qsizetype i = 1; i < ticks.size(); ++i)
            longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
        EXPECT_LT(longestGap, 150);
        expectOffline(c.message);
        // A timed-out check is not tried again.
        EXPECT_EQ(c.site->requests().size(), 1);
    }
}

// The check's reply sets a session cookie; uploads are answered "ok".
Site::Reply cookieOnTheCheck(const Site::Request &request) {
    // The path separates the check from the uploads. "Path=/" makes the cookie valid for every
    // page of the site, so it applies to the upload scripts too.
    if (request.path == checkPath)
        return Site::reply(200, "online", {{"Set-Cookie", "sessao=abc; Path=/"}});
    return Site::reply(200, "ok");
}

TEST_F(SiteLinkTest, CookieSetByTheCheckGoesBackWithTheUpload) {
    seedEvent();
    startWindow();
    site->setHandler(cookieOnTheCheck);
    // One click produces both requests: the check, which receives the cookie, and then the upload,
    // which has to return it.
    click(frm->btnEvento);

    const QList<Site::Request> checks = requestsTo(checkPath);
    const QList<Site::Request> uploads = requestsTo("/server/cad_evento.php");
    ASSERT_EQ(checks.size(), 1);
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(checks[0].raw, wire(checkPath, checkBody));
    // The expected bytes reuse the body that arrived, so this comparison is about the headers; the
    // body of the event upload is compared with a literal in a later test.
    EXPECT_EQ(uploads[0].raw, wire("/server/cad_evento.php", uploads[0].body, "sessao=abc"));
    EXPECT_EQ(uploads[0].headerNames().last(), "Cookie");
    EXPECT_EQ(uploads[0].headerNames().size(), 7);
}

// ---- Upload requests ----

TEST_F(SiteLinkTest, CategoryRequestsAreExactToTheByte) {
    postOneAfterAnother();
    seedEvent();
    testDb().exec("INSERT INTO categoria (CODIGO, SIGLA, CATEGORIA, DESCRICAO, COD_CAMPEONATO, "
                  "WEB, TEMPO_MINIMO) VALUES (7, 'D2', 'Dianteira 2.0', '', 3, 'N', 9.5)");
    startWindow();
    click(frm->btnCategoria);

    const QByteArray pro = formStart + "CODIGO=10&CATEGORIA=Pro+Street&SIGLA=PRO&DESCRICAO=Turbo&"
                                       "CODIGO_CAMP=3&TEMPO_MINIMO=9%2C5&COD_CAMPEONATO=3&";
    EXPECT_EQ(pro, "cadastra=sim&MM_insert=form1&CONTROLEWEB=ctl%3DSecreto%2642&CODIGO=10&"
                   "CATEGORIA=Pro+Street&SIGLA=PRO&DESCRICAO=Turbo&CODIGO_CAMP=3&"
                   "TEMPO_MINIMO=9%2C5&COD_CAMPEONATO=3&");
    const QList<Site::Request> uploads = requestsTo("/server/cad_categorias.php");
    // By SIGLA; 11 is marked "S", 20 belongs to another championship.
    ASSERT_EQ(uploads.size(), 3);
    EXPECT_EQ(uploads[0].raw, wire("/server/cad_categorias.php",
                                   formStart + "CODIGO=12&CATEGORIA=Aspirados&SIGLA=AA&DESCRICAO=&"
                                               "CODIGO_CAMP=3&TEMPO_MINIMO=0&COD_CAMPEONATO=3&"));
    EXPECT_EQ(uploads[1].raw,
              wire("/server/cad_categorias.php",
                   formStart + "CODIGO=7&CATEGORIA=Dianteira+2%2E0&SIGLA=D2&DESCRICAO=&"
                               "CODIGO_CAMP=3&TEMPO_MINIMO=9%2C5&COD_CAMPEONATO=3&"));
    EXPECT_EQ(uploads[2].raw, wire("/server/cad_categorias.php", pro));
    EXPECT_EQ(uploads[2].header("Content-Length"), QByteArray::number(pro.size()));

    // One check, before the first upload: each upload the site answered proves it for the next.
    QList<QByteArray> paths;
    for (const Site::Request &request : site->requests())
        paths << request.path;
    EXPECT_EQ(paths,
              (QList<QByteArray>{checkPath, "/server/cad_categorias.php",
                                 "/server/cad_categorias.php", "/server/cad_categorias.php"}));
    EXPECT_EQ(marks("categoria"),
              (std::map<int, QString>{{7, "S"}, {10, "S"}, {11, "S"}, {12, "S"}, {20, "N"}}));
}

TEST_F(SiteLinkTest, ChampionshipEventAndVehicleRequestsAreExactToTheByte) {
    postOneAfterAnother();
    seedEvent();
    startWindow();
    const struct {
        const char *name;
        QPushButton *button;
        QByteArray path;
        QList<QByteArray> bodies;
        QString table;
        std::map<int, QString> marksAfter;
    } cases[] = {
        {"championship",
         frm->btnCampeonato,
         "/server/cad_campeonato.php",
         {formStart + "CODIGO=3&CAMPEONATO=Campeonato+Ga%FAcho&DETALHES=Arrancada+201+m&BONUS=N&"
                      "TEMPO_MINIMO=S&JEEP=N&PATROCINADOR=Posto+Ip%EA&"},
         "campeonato",
         {{3, "S"}, {4, "N"}}},
        {"event",
         frm->btnEvento,
         "/server/cad_evento.php",
         {formStart + "CODIGO=7&EVENTO=Etapa+de+Ver%E3o&DATA=12%2F12%2F2026&LOCAL=Velopark&"
                      "COD_CAMPEONATO=3&"},
         "evento",
         {{7, "S"}, {8, "N"}}},
        // By PILOTO; each vehicle carries its own mark, never the "S" written after it.
        {"vehicles",
         frm->btnPilotos,
         "/server/cad_veiculo.php",
         {formStart + "CODIGO=102&PLACA=JKL4M56&VEICULO=Chevette&PILOTO=%C1lvaro+Souza&"
                      "CIDADE=Rio+Grande&DETALHES_VEICULO=&EQUIPE=&EMAIL=&CELULAR=&WEB=A&CPF=&"
                      "CNH=&COD_CAMPEONATO=3&",
          formStart + "CODIGO=100&PLACA=IAB1C23&VEICULO=Gol+GTI&PILOTO=Jo%E3o+Gon%E7alves&"
                      "CIDADE=Pelotas&DETALHES_VEICULO=&EQUIPE=&EMAIL=&CELULAR=&WEB=N&CPF=123&"
                      "CNH=&COD_CAMPEONATO=3&"},
         "veiculo",
         {{100, "S"}, {101, "S"}, {102, "S"}, {200, "N"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        click(c.button);
        const QList<Site::Request> uploads = requestsTo(c.path);
        ASSERT_EQ(uploads.size(), c.bodies.size());
        for (qsizetype i = 0; i < uploads.size(); ++i)
            EXPECT_EQ(uploads[i].raw, wire(c.path, c.bodies[i])) << i;
        EXPECT_EQ(marks(c.table), c.marksAfter);
    }
}

TEST_F(SiteLinkTest, ResultRequestsCarryTheirNumbersDatesAndChangeLine) {
    postOneAfterAnother();
    seedEvent();
    testDb().exec(R"sql(
INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, LADO_PISTA, STATUS, BATERIA,
                        `DATA`, HORA, TPISTA, T100, VEL_FINAL, WEB, SHARKTANK, LISTA, RACE)
  VALUES (1007, 7, 100, 10, 'ESQUERDA', 'OK', '5', '2026-01-02', '09:08:07', -0.5,
          123456789012345678, -2.5, 'a', 'N', 'N', 5),
         (1008, 7, 100, 10, 'ESQUERDA', '', '', '2026-12-12', '23:59:59', 0, 0.0001, 0.4, '',
          'N', 'N', NULL);
)sql");
    startWindow();
    click(frm->btnResultados);

    const QByteArray zeros = "TPES=0&T50=0&TBONUS=0&TPENALIZACAO=0&TVEL_FINAL=0&";
    const QList<QByteArray> expected = {
        formStart +
            "CODIGO=1000&COD_EVENTO=7&COD_VEICULO=100&COD_CATEGORIA=10&LADO_PISTA=ESQUERDA&"
            "VEL_FINAL=188&STATUS=OK&BATERIA=1&DATA=12%2F12%2F2026&HORA=14%3A05%3A09&"
            "REACAO=0%2C045&TPISTA=0&TFINAL=9%2C5&" +
            zeros + "T100=0&RACE=1&COD_CAMPEONATO=3&",
        formStart +
            "CODIGO=1001&COD_EVENTO=7&COD_VEICULO=101&COD_CATEGORIA=11&LADO_PISTA=DIREITA&"
            "VEL_FINAL=150&STATUS=OK&BATERIA=1&DATA=12%2F12%2F2026&HORA=14%3A06%3A00&"
            "REACAO=0%2C1&TPISTA=0&TFINAL=10%2C25&" +
            zeros + "T100=0&RACE=1&COD_CAMPEONATO=3&alterar=sim&",
        formStart +
            "CODIGO=1006&COD_EVENTO=7&COD_VEICULO=102&COD_CATEGORIA=10&LADO_PISTA=DIREITA&"
            "VEL_FINAL=3&STATUS=OK&BATERIA=4&DATA=30%2F12%2F1899&HORA=00%3A00%3A00&"
            "REACAO=2E%2D5&TPISTA=0&TFINAL=1E15&" +
            zeros + "T100=0&RACE=4&COD_CAMPEONATO=3&",
        formStart +
            "CODIGO=1007&COD_EVENTO=7&COD_VEICULO=100&COD_CATEGORIA=10&LADO_PISTA=ESQUERDA&"
            "VEL_FINAL=%2D3&STATUS=OK&BATERIA=5&DATA=02%2F01%2F2026&HORA=09%3A08%3A07&"
            "REACAO=0&TPISTA=%2D0%2C5&TFINAL=0&" +
            zeros + "T100=1%2C23456789012346E17&RACE=5&COD_CAMPEONATO=3&",
        formStart +
            "CODIGO=1008&COD_EVENTO=7&COD_VEICULO=100&COD_CATEGORIA=10&LADO_PISTA=ESQUERDA&"
            "VEL_FINAL=0&STATUS=&BATERIA=&DATA=12%2F12%2F2026&HORA=23%3A59%3A59&"
            "REACAO=0&TPISTA=0&TFINAL=0&" +
            zeros + "T100=0%2C0001&RACE=0&COD_CAMPEONATO=3&",
    };
    const QList<Site::Request> uploads = requestsTo("/server/cad_resultado.php");
    ASSERT_EQ(uploads.size(), expected.size());
    for (qsizetype i = 0; i < uploads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(uploads[i].raw, wire("/server/cad_resultado.php", expected[i]));
        // 24 lines, and "alterar=sim" as the 25th only for the mark "A".
        EXPECT_EQ(uploads[i].body.count('&'), i == 1 ? 25 : 24);
    }
    const std::map<int, QString> after = marks("RESULTADOS");
    for (int codigo : {1000, 1001, 1006, 1007, 1008})
        EXPECT_EQ(after.at(codigo), "S") << codigo;
    EXPECT_EQ(after.at(1003), "NULL");
    EXPECT_EQ(after.at(2000), "N");
}

TEST_F(SiteLinkTest, OnlyTheExactWordsMarkAndMarkupIsShownAsText) {
    seedEvent();
    testDb().exec("UPDATE categoria SET WEB = 'S' WHERE CODIGO = 12");
    startWindow();
    const QString refused = "Site recusou Categoria 10 (Pro Street): ";
    const QString stored = "Categoria cadastrado com sucesso.";
    const struct {
        const char *name;
        Site::Reply reply;
        QString shown;
        QString status;
        QString mark;
    } cases[] = {
        {"ok with more lines", Site::reply(200, "ok\ngravado\n<i>id 10</i>\n"),
         "ok\ngravado\n<i>id 10</i>\n", stored, "S"},
        {"ok with CR LF", Site::reply(200, "ok\r\n"), "ok\n", stored, "S"},
        {"existe", Site::reply(200, "existe"), "existe", "Categoria ja existe no sistema web.",
         "S"},
        {"capitals", Site::reply(200, "OK"), "OK", refused + "\"OK\"", "N"},
        {"blank before", Site::reply(200, " ok"), " ok", refused + "\" ok\"", "N"},
        {"blank after", Site::reply(200, "ok "), "ok ", refused + "\"ok \"", "N"},
        // Markup reads as a browser shows it; the reply box shows what came.
        {"tag after", Site::reply(200, "ok<br>"), "ok<br>", refused + "\"ok\"", "N"},
        {"byte-order mark", Site::reply(200, "\xEF\xBB\xBFok"),
         QString::fromUtf8("\u00EF\u00BB\u00BFok"),
         refused + QString::fromUtf8("\"\u00EF\u00BB\u00BFok\""), "N"},
        {"markup page", Site::reply(200, "<html><body><h1>ok</h1></body></html>"),
         "<html><body><h1>ok</h1></body></html>", refused + "\"ok\"", "N"},
        {"a PHP notice before the word",
         Site::reply(200, "<br />\n<b>Deprecated</b>:  Funcao obsoleta in /var/www/cad.php on "
                          "line 7<br />\nok"),
         "<br />\n<b>Deprecated</b>:  Funcao obsoleta in /var/www/cad.php on line 7<br />\nok",
         refused + "\"Deprecated: Funcao obsoleta in /var/www/cad.php on line 7 ok\"", "N"},
        {"empty body", Site::reply(200, ""), "", refused + "(resposta vazia)", "N"},
        {"204", Site::reply(204), "", refused + "(resposta vazia)", "N"},
        {"chunked ok", Site::chunked(200, {"o", "k\n", "fim"}), "ok\nfim", stored, "S"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testDb().exec("UPDATE categoria SET WEB = 'N' WHERE CODIGO = 10");
        answerUploads([reply = c.reply](const Site::Request &) { return reply; });
        site->clear();
        click(frm->btnCategoria);

        ASSERT_EQ(requestsTo("/server/cad_categorias.php").size(), 1);
        EXPECT_EQ(replyBox().toPlainText(), c.shown);
        EXPECT_EQ(frm->Panel1->text(), c.status);
        EXPECT_EQ(marks("categoria").at(10), c.mark);
        EXPECT_EQ(frm->Memo1->toPlainText(), "");
    }
}

TEST_F(SiteLinkTest, RefusedUploadIsLoggedAndItsRedirectNotFollowed) {
    seedEvent();
    startWindow();
    const struct {
        const char *name;
        Site::Reply reply;
        QString message;
        QString status = "Iniciando cadastro de Campeonato.";
    } cases[] = {
        {"302", Site::reply(302, "", {{"Location", "/novo.php"}}), "HTTP/1.1 302 Found"},
        {"200 with Location", Site::reply(200, "ok", {{"Location", "/novo.php"}}),
         "HTTP/1.1 200 OK"},
        // A server error is the site's refusal of that record.
        {"500", Site::reply(500, "ok", {{"Location", "/novo.php"}}),
         "HTTP/1.1 500 Internal Server Error",
         "Site recusou Campeonato 3 (Campeonato Gaúcho): HTTP 500 Internal Server Error, \"ok\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answerUploads([reply = c.reply](const Site::Request &) { return reply; });
        site->clear();
        click(frm->btnCampeonato);

        EXPECT_EQ(requestsTo("/server/cad_campeonato.php").size(), 1);
        EXPECT_TRUE(requestsTo("/novo.php").isEmpty());
        EXPECT_EQ(frm->Memo1->toPlainText(), "Exception:" + c.message);
        EXPECT_EQ(replyBox().toPlainText(), "");
        EXPECT_EQ(frm->Panel1->text(), c.status);
        EXPECT_EQ(marks("campeonato").at(3), "N");
    }
}

TEST_F(SiteLinkTest, CycleSendsEveryTableInOrderAfterOneCheck) {
    postOneAfterAnother();
    seedEvent();
    startWindow();
    site->setHandler(cookieOnTheCheck);
    click(frm->btnEnviar);

    QList<QByteArray> uploads;
    const QList<Site::Request> requests = site->requests();
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (i == 0) {
            EXPECT_EQ(requests[i].path, checkPath);
        } else {
            uploads << requests[i].path + ' ' + formField(requests[i].body, "CODIGO");
        }
        // Every request after the first carries the cookie of the check.
        EXPECT_EQ(requests[i].header("Cookie"), i == 0 ? QByteArray() : QByteArray("sessao=abc"))
            << i;
        EXPECT_EQ(requests[i].header("Content-Length"),
                  QByteArray::number(requests[i].body.size()));
    }
    EXPECT_EQ(uploads,
              (QList<QByteArray>{"/server/cad_campeonato.php 3", "/server/cad_categorias.php 12",
                                 "/server/cad_categorias.php 10", "/server/cad_evento.php 7",
                                 "/server/cad_veiculo.php 102", "/server/cad_veiculo.php 100",
                                 "/server/cad_resultado.php 1000", "/server/cad_resultado.php 1001",
                                 "/server/cad_resultado.php 1006"}));
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

} // namespace
