#include "base/errors.h"
#include "net/formpost.h"
#include "recordingsite.h"

#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <functional>
#include <optional>

namespace vak {
namespace {

using Site = RecordingSite;

// The tests' private network has no name server: a short resolver wait keeps
// a failing lookup quick. Set before the first lookup of the process.
const bool quickResolver = qputenv("RES_OPTIONS", "timeout:1 attempts:1");

const QList<QByteArray> checkForm = {"campo1=1", "campo2=2114", "MM_insert=form1"};

// The message of the error that call throws; nothing when it throws none.
std::optional<QString> errorOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const Error &error) {
        return error.message();
    }
    return std::nullopt;
}

class FormPostTest : public ::testing::Test {
protected:
    QString url(const char *path = "/server/online.html") const { return site.baseUrl() + path; }
    std::optional<QString> postError(const QString &target) {
        return errorOf([&] { form.post(target, checkForm); });
    }

    Site site;
    FormPost form;
};

TEST_F(FormPostTest, CheckRequestIsExactToTheByte) {
    EXPECT_EQ(form.contentType(), "text/html");
    EXPECT_EQ(form.post(url(), checkForm), "ok");

    const QList<Site::Request> requests = site.requests();
    ASSERT_EQ(requests.size(), 1);
    const QByteArray expected = "POST /server/online.html HTTP/1.0\r\n"
                                "Connection: keep-alive\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: 37\r\n"
                                "Host: 127.0.0.1:" +
                                QByteArray::number(site.port()) +
                                "\r\n"
                                "Accept: text/html, */*\r\n"
                                "User-Agent: Mozilla/5.0 (compatible; Test)\r\n"
                                "\r\n"
                                "campo1=1&campo2=2114&MM_insert=form1&";
    EXPECT_EQ(requests[0].raw, expected);
    EXPECT_EQ(requests[0].body.size(), 37);
    EXPECT_EQ(form.contentType(), "application/x-www-form-urlencoded");
}

TEST_F(FormPostTest, ContentTypeReplacedOnlyWhenEmptyOrHtml) {
    const struct {
        QString configured;
        QByteArray sent;
    } cases[] = {
        {"", "application/x-www-form-urlencoded"},
        {"TEXT/Html", "application/x-www-form-urlencoded"},
        {"text/plain", "text/plain"},
    };
    for (const auto &c : cases) {
        site.clear();
        form.setContentType(c.configured);
        form.post(url(), checkForm);
        ASSERT_EQ(site.requests().size(), 1);
        EXPECT_EQ(site.requests()[0].header("Content-Type"), c.sent) << c.configured.toStdString();
        EXPECT_EQ(form.contentType(), QString::fromLatin1(c.sent));
    }
}

TEST_F(FormPostTest, HostCarriesThePortUnlessItIsTheDefault) {
    std::optional<Site> port80;
    try {
        port80.emplace(80);
    } catch (const std::runtime_error &) {
        GTEST_SKIP() << "port 80 needs the private network namespace of scripts/netns";
    }
    const QString port = QString::number(site.port());
    const struct {
        QString url;
        Site *site;
        QByteArray host;
    } cases[] = {
        {"http://127.0.0.1/server/online.html", &*port80, "127.0.0.1"},
        {"http://127.0.0.1:80/server/online.html", &*port80, "127.0.0.1"},
        {"http://127.0.0.1:" + port + "/server/online.html", &site, "127.0.0.1:" + port.toLatin1()},
        {"http://localhost:" + port + "/server/online.html", &site, "localhost:" + port.toLatin1()},
    };
    for (const auto &c : cases) {
        c.site->clear();
        EXPECT_EQ(form.post(c.url, checkForm), "ok") << c.url.toStdString();
        ASSERT_EQ(c.site->requests().size(), 1) << c.url.toStdString();
        EXPECT_EQ(c.site->requests()[0].header("Host"), c.host) << c.url.toStdString();
    }
}

TEST(FormPostBody, EncodesValuesByteByByte) {
    const struct {
        QList<QByteArray> lines;
        QByteArray body;
    } cases[] = {
        {{"a=x=y&z"}, "a=x%3Dy%26z"},
        {{"a=1 + 2", "b=50%"}, "a=1+%2B+2&b=50%25&"},
        {{"v=line\r\nnext", "w=ok"}, "v=line%0D%0Anext&w=ok&"},
        {{"NOME=S\xE3o Paulo", "X=1"}, "NOME=S%E3o+Paulo&X=1&"},
        {{"na_me=a-b.c_d*e/f:g,h"}, "na_me=a%2Db%2Ec%5Fd%2Ae%2Ff%3Ag%2Ch"},
        {{"DESCRICAO=", "SIGLA=D2"}, "DESCRICAO=&SIGLA=D2&"},
        {{"DESCRICAO="}, "DESCRICAO="},
        {{"AZaz09=AZaz09"}, "AZaz09=AZaz09"},
        {{"\t a=b", "c=d"}, "a=b&c=d&"},
        {{}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormPost::encodeBody(c.lines), c.body) << c.lines.join('|').toStdString();
}

TEST_F(FormPostTest, SendsTheEncodedBodyWithItsLength) {
    form.post(url("/server/cad_categorias.php"),
              {"cadastra=sim", "CATEGORIA=Dianteira 2.0", "DESCRICAO=", "NOME=S\xE3o"});
    ASSERT_EQ(site.requests().size(), 1);
    const Site::Request request = site.requests()[0];
    EXPECT_EQ(request.requestLine, "POST /server/cad_categorias.php HTTP/1.0");
    EXPECT_EQ(request.body, "cadastra=sim&CATEGORIA=Dianteira+2%2E0&DESCRICAO=&NOME=S%E3o&");
    EXPECT_EQ(request.header("Content-Length"), QByteArray::number(request.body.size()));
}

TEST_F(FormPostTest, SuccessfulRepliesGiveTheirBody) {
    const struct {
        const char *name;
        Site::Reply reply;
        QByteArray body;
    } cases[] = {
        {"more lines", Site::reply(200, "ok\r\nsecond line\r\n"), "ok\r\nsecond line\r\n"},
        {"empty body", Site::reply(200, ""), ""},
        {"no content", Site::reply(204), ""},
        {"created", Site::reply(201, "existe"), "existe"},
        {"chunked", Site::chunked(200, {"o", "k\r\n", "more"}), "ok\r\nmore"},
        {"until close", Site::raw("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nok\r\nend"),
         "ok\r\nend"},
        {"interim 100 first",
         Site::raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
         "ok"},
        {"dripping", Site::reply(200, "ok").dripping(2), "ok"},
        {"delayed", Site::reply(200, "ok").delayed(200), "ok"},
    };
    for (const auto &c : cases) {
        site.enqueue(c.reply);
        EXPECT_EQ(form.post(url(), checkForm), c.body) << c.name;
    }
}

// A site that keeps the connection open after its reply, as real servers do
// for "Connection: keep-alive": the body ends by its length, not by a close.
TEST_F(FormPostTest, KeepAliveSiteDoesNotHoldThePost) {
    form.setReadTimeout(20000);
    const struct {
        const char *name;
        Site::Reply reply;
        std::optional<QString> error;
    } cases[] = {
        {"length", Site::reply(200, "ok").keptAlive(), std::nullopt},
        {"chunked", Site::chunked(200, {"ok"}).keptAlive(), std::nullopt},
        {"error page", Site::reply(404, "<html>gone</html>").keptAlive(), "HTTP/1.1 404 Not Found"},
    };
    for (const auto &c : cases) {
        site.enqueue(c.reply);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(postError(url()), c.error) << c.name;
        EXPECT_LT(clock.elapsed(), 1500) << c.name;
    }
    site.release();
}

TEST_F(FormPostTest, RefusedRepliesGiveTheirStatusLine) {
    const QByteArray elsewhere = (site.baseUrl() + "/elsewhere").toLatin1();
    const struct {
        Site::Reply reply;
        QString error;
    } cases[] = {
        {Site::reply(301, "moved", {{"Location", elsewhere}}), "HTTP/1.1 301 Moved Permanently"},
        {Site::reply(302, "", {{"Location", elsewhere}}), "HTTP/1.1 302 Found"},
        {Site::reply(200, "ok", {{"Location", elsewhere}}), "HTTP/1.1 200 OK"},
        {Site::reply(304), "HTTP/1.1 304 Not Modified"},
        {Site::reply(404, "<h1>Not Found</h1>"), "HTTP/1.1 404 Not Found"},
        {Site::reply(500, "boom"), "HTTP/1.1 500 Internal Server Error"},
        {Site::raw("HTTP/1.0 401 Unauthorized\r\n\r\nuntil close"), "HTTP/1.0 401 Unauthorized"},
        {Site::chunked(503, {"busy"}), "HTTP/1.1 503 Service Unavailable"},
    };
    for (const auto &c : cases) {
        site.clear();
        site.enqueue(c.reply);
        EXPECT_EQ(postError(url()), c.error);
        // The redirect's target is never requested.
        EXPECT_EQ(site.requests().size(), 1) << c.error.toStdString();
    }
}

TEST_F(FormPostTest, BrokenRepliesAreErrors) {
    const Site::Reply page = Site::reply(200, "ok and a long body that never ends");
    const struct {
        const char *name;
        Site::Reply reply;
        QString error;
    } cases[] = {
        {"closed in the headers", page.closedAfter(20),
         "Conexao encerrada pelo site antes do fim dos cabecalhos da resposta."},
        {"closed at once", page.closedAfter(0),
         "Conexao encerrada pelo site antes do fim dos cabecalhos da resposta."},
        {"closed in the body", page.closedAfter(page.bytes.size() - 5),
         "Conexao encerrada pelo site antes do fim do corpo da resposta."},
        {"reset in the body", page.resetAfter(page.bytes.size() - 5),
         "Conexao encerrada pelo site antes do fim do corpo da resposta."},
        {"not http", Site::raw("ok\r\n"), "Resposta do site com linha de status invalida: ok"},
    };
    for (const auto &c : cases) {
        site.enqueue(c.reply);
        EXPECT_EQ(postError(url()), c.error) << c.name;
    }
}

TEST_F(FormPostTest, RefusedConnection) {
    site.stopListening();
    EXPECT_EQ(postError(url()), "Socket Error # 111\nConnection refused");
    site.resumeListening();
    EXPECT_EQ(postError(url()), std::nullopt);
}

TEST_F(FormPostTest, HostThatDoesNotResolve) {
    ASSERT_TRUE(quickResolver);
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> error = postError("http://nonexistent.invalid/server/online.html");
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_TRUE(error);
    const QStringList lines = error->split('\n');
    ASSERT_EQ(lines.size(), 2) << error->toStdString();
    EXPECT_TRUE(lines[0].startsWith("Socket Error # -")) << error->toStdString();
    EXPECT_FALSE(lines[1].isEmpty());
}

TEST_F(FormPostTest, ConnectionThatNeverCompletes) {
    // A listener on loopback whose queue of connections is full: the system
    // drops every further connection request, so the attempt just waits.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::vector<int> queued;
    for (int i = 0; i < 2; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    QTest::qWait(100); // the queue is full once the handshakes are done

    form.setConnectTimeout(300);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(
        postError(
            QStringLiteral("http://127.0.0.1:%1/server/online.html").arg(ntohs(address.sin_port))),
        "Connect timed out.");
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 3000);
    for (const int fd : queued)
        ::close(fd);
    ::close(listener);
}

TEST_F(FormPostTest, SilentSiteEndsAtTheReadTimeout) {
    form.setReadTimeout(300);
    const QByteArray page = Site::reply(200, "ok").bytes;
    const struct {
        const char *name;
        Site::Reply reply;
    } cases[] = {
        {"never answers", Site::neverAnswer()},
        {"stops in the headers", Site::raw(page.first(20)).keptAlive()},
        {"stops in the body", Site::raw(page.chopped(1)).keptAlive()},
    };
    for (const auto &c : cases) {
        site.enqueue(c.reply);
        QElapsedTimer clock;
        clock.start();
        const std::optional<QString> error = postError(url());
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(error->startsWith("Read timed out.\n")) << error->toStdString();
        EXPECT_GE(clock.elapsed(), 300) << c.name;
        EXPECT_LT(clock.elapsed(), 3000) << c.name;
    }
    site.release();
}

TEST_F(FormPostTest, DrippingSiteEndsAtThePostTimeout) {
    // One byte every 100 ms never leaves the site silent for the read
    // time-out; the whole post still ends at its own limit.
    form.setReadTimeout(5000);
    form.setPostTimeout(800);
    site.enqueue(Site::reply(200, QByteArray(200, 'x')).dripping(100));
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> error = postError(url());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Post timed out.\nO site nao terminou a resposta em 0.8 s.");
    EXPECT_GE(clock.elapsed(), 800);
    EXPECT_LT(clock.elapsed(), 3000);
    site.release();
}

TEST_F(FormPostTest, CancelAbandonsThePostInFlightAndRefusesLaterOnes) {
    form.setReadTimeout(60000);
    site.enqueue(Site::neverAnswer());
    QTimer::singleShot(200, [&] { form.cancel(); });
    QElapsedTimer clock;
    clock.start();
    const QString interrupted = "Envio ao site interrompido: o programa esta sendo encerrado.";
    EXPECT_EQ(postError(url()), interrupted);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(form.busy());
    EXPECT_EQ(postError(url()), interrupted);
    EXPECT_EQ(site.requests().size(), 1);
    site.release();
}

TEST_F(FormPostTest, NameIsLookedUpOnceAndAgainOnlyWhenItsAddressesFail) {
    const QString byName =
        QStringLiteral("http://localhost:%1/server/online.html").arg(site.port());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form.post(byName, checkForm), "ok");
    EXPECT_EQ(form.lookups(), 1);
    EXPECT_EQ(form.post(url(), checkForm), "ok"); // an address needs no lookup
    EXPECT_EQ(form.lookups(), 1);

    form.forgetAddresses();
    EXPECT_EQ(form.post(byName, checkForm), "ok");
    EXPECT_EQ(form.lookups(), 2);

    // The known addresses refuse: the name is looked up again before giving up.
    site.stopListening();
    EXPECT_EQ(postError(byName), "Socket Error # 111\nConnection refused");
    EXPECT_EQ(form.lookups(), 3);
    site.resumeListening();
    EXPECT_EQ(form.post(byName, checkForm), "ok");
    EXPECT_EQ(form.lookups(), 3);
}

TEST_F(FormPostTest, CookiesGoBackByTheirRules) {
    site.setHandler([](const Site::Request &request) {
        if (request.path == "/server/online.html")
            return Site::reply(200, "ok",
                               {{"Set-Cookie", "sessao=abc123; Path=/server"},
                                {"Set-Cookie", "lado=B; Path=/"},
                                {"Set-Cookie", "velho=1; Max-Age=0"}});
        return Site::reply(200, "ok");
    });
    const QString port = QString::number(site.port());
    const struct {
        QString url;
        QByteArray cookie; // null: no Cookie header at all
    } cases[] = {
        {url(), {}},
        {url("/server/cad_resultado.php"), "sessao=abc123; lado=B"},
        {url("/other/page.php"), "lado=B"},
        {"http://localhost:" + port + "/server/cad_resultado.php", {}},
    };
    for (const auto &c : cases) {
        site.clear();
        form.post(c.url, checkForm);
        ASSERT_EQ(site.requests().size(), 1);
        const Site::Request request = site.requests()[0];
        EXPECT_EQ(request.header("Cookie"), c.cookie) << c.url.toStdString();
        if (!c.cookie.isNull()) {
            EXPECT_EQ(request.headerNames().last(), "Cookie");
            EXPECT_TRUE(request.raw.contains("User-Agent: Mozilla/5.0 (compatible; Test)\r\n"
                                             "Cookie: " +
                                             c.cookie + "\r\n\r\n"));
        }
    }
}

TEST_F(FormPostTest, SecondPostWhileOneWaitsIsRefused) {
    site.enqueue(Site::reply(200, "first").delayed(400));
    std::optional<QString> second;
    bool firstArrived = false;
    QTimer::singleShot(100, [&] {
        firstArrived = site.waitForRequests(1, 1000);
        second = postError(url("/server/cad_evento.php"));
    });
    EXPECT_EQ(form.post(url(), checkForm), "first");
    EXPECT_TRUE(firstArrived);
    EXPECT_EQ(second, "Envio ao site recusado: outro envio ainda aguarda a resposta do site.");
    EXPECT_EQ(site.requests().size(), 1);
    EXPECT_FALSE(form.busy());
    EXPECT_EQ(form.post(url(), checkForm), "ok");
}

TEST_F(FormPostTest, WindowKeepsProcessingEventsDuringAPost) {
    site.enqueue(Site::reply(200, "ok").delayed(700));
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    timer.start(50);
    clock.start();
    EXPECT_EQ(form.post(url(), checkForm), "ok");
    EXPECT_GE(ticks, 10);
    EXPECT_LT(longestGap, 250);
}

TEST_F(FormPostTest, MalformedAddressesAreRefused) {
    const struct {
        QString url;
        QString error;
    } cases[] = {
        {"", "Endereco do site vazio: configure o endereco do site."},
        {"127.0.0.1/server/online.html",
         "Endereco do site deve comecar com http:// ou https://: 127.0.0.1/server/online.html"},
        {"ftp://127.0.0.1/server/online.html", "Endereco do site deve comecar com http:// ou "
                                               "https://: ftp://127.0.0.1/server/online.html"},
        {"http:///server/online.html",
         "Endereco do site sem nome de servidor: http:///server/online.html"},
        {"http://127.0.0.1:99999/x", "Endereco do site invalido: http://127.0.0.1:99999/x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(postError(c.url), c.error);
    EXPECT_TRUE(site.requests().isEmpty());
    EXPECT_FALSE(form.busy());
}

// A self-signed certificate for 127.0.0.1, valid for a hundred years.
constexpr char testKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQggHuatL8azGVZ7dIB
xNgjnFJDRrXzEoUX3Ye5wdDXXBShRANCAARJiBQMv0i2yHdYsoDCfe7EeRRk3c7m
bFLhHM+mSB/IrkTYJhm1AdYQW8R1duOBl1+qxHdZhf/bFdRc/jROHj9i
-----END PRIVATE KEY-----
)";
constexpr char testCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUZ7D9LEEhJ/wgts/Q9inAtK4ZvvkwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNTExNDU1N1oYDzIxMjYxMTIx
MTE0NTU3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAARJiBQMv0i2yHdYsoDCfe7EeRRk3c7mbFLhHM+mSB/IrkTYJhm1AdYQ
W8R1duOBl1+qxHdZhf/bFdRc/jROHj9io2QwYjAdBgNVHQ4EFgQUFt5odvXJlZk/
CELS0Bt48t7a6p8wHwYDVR0jBBgwFoAUFt5odvXJlZk/CELS0Bt48t7a6p8wDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IGorD9bmhPd49UXNL2WSzdnS5pZjWkaZ21MxX0Xc8a4XAiAC0lZp/TT3NnUpieEz
YtxhlZaDJ4f39s8rim4HKnZbHQ==
-----END CERTIFICATE-----
)";

TEST_F(FormPostTest, UntrustedCertificateIsRefused) {
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(testCertificate));
    tls.setPrivateKey(QSslKey(testKey, QSsl::Ec));
    QSslServer server;
    server.setSslConfiguration(tls);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));

    const std::optional<QString> error = postError(
        QStringLiteral("https://127.0.0.1:%1/server/online.html").arg(server.serverPort()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith("Certificado do site recusado: ")) << error->toStdString();
    EXPECT_TRUE(error->contains("self signed", Qt::CaseInsensitive) ||
                error->contains("self-signed", Qt::CaseInsensitive))
        << error->toStdString();
}

// A site that speaks plain HTTP where TLS is expected.
TEST_F(FormPostTest, HttpsToAPlainSiteFails) {
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *plain = server.nextPendingConnection();
        plain->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        plain->disconnectFromHost();
    });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    form.setConnectTimeout(5000);
    const std::optional<QString> error = postError(
        QStringLiteral("https://127.0.0.1:%1/server/online.html").arg(server.serverPort()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith("Falha na conexao segura (https) com o site: "))
        << error->toStdString();
}

} // namespace
} // namespace vak
