#include "base/errors.h"
#include "net/formpost.h"
#include "onworker.h"
#include "printers.h"
#include "recordingsite.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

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
    // The same post on a worker thread, the calling thread running its events meanwhile.
    std::optional<QString> postErrorOnWorker(const QString &target) {
        std::optional<QString> error;
        runOnWorker([&] { error = postError(target); });
        return error;
    }

    Site site;
    FormPost form;
};

TEST_F(FormPostTest, CheckRequestIsExactToTheByte) {
    EXPECT_EQ(form.contentType(), "text/html");
    EXPECT_EQ(form.post(url(), checkForm), "ok");

    const QList<Site::Request> requests = site.requests();
    ASSERT_EQ(requests.size(), 1);
    const QByteArray expected = "POST /server/online.html HTTP/1.1\r\n"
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
    EXPECT_EQ(request.requestLine, "POST /server/cad_categorias.php HTTP/1.1");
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
         // Closing after it, the site says so, as an HTTP/1.1 server does.
         Site::raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                   "Connection: close\r\n\r\nok"),
         "ok"},
        {"dripping", Site::reply(200, "ok").dripping(std::chrono::milliseconds(2)), "ok"},
        {"delayed", Site::reply(200, "ok").delayed(200), "ok"},
    };
    for (const auto &c : cases) {
        site.enqueue(c.reply);
        EXPECT_EQ(form.post(url(), checkForm), c.body) << c.name;
    }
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

TEST_F(FormPostTest, CancelAbandonsThePostInFlightAndRefusesLaterOnes) {
    form.setReadTimeout(60000);
    site.enqueue(Site::neverAnswer());
    // The close comes from the window's thread while the post waits on the worker.
    QTimer::singleShot(200, [&] { form.cancel(); });
    QElapsedTimer clock;
    clock.start();
    const QString interrupted = "Envio ao site interrompido: o programa esta sendo encerrado.";
    EXPECT_EQ(postErrorOnWorker(url()), interrupted);
    EXPECT_GE(clock.elapsed(), 200);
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
    QByteArray first;
    runOnWorker([&] { first = form.post(url(), checkForm); });
    EXPECT_EQ(first, "first");
    EXPECT_TRUE(firstArrived);
    EXPECT_EQ(second, "Envio ao site recusado: outro envio ainda aguarda a resposta do site.");
    EXPECT_EQ(site.requests().size(), 1);
    EXPECT_FALSE(form.busy());
    EXPECT_EQ(form.post(url(), checkForm), "ok");
}

TEST_F(FormPostTest, CallingThreadKeepsItsEventsWhileAWorkerPosts) {
    site.enqueue(Site::reply(200, "ok").delayed(700));
    vak::CallerHeartbeat heartbeat(50);
    QByteArray body;
    runOnWorker([&] { body = form.post(url(), checkForm); });
    EXPECT_EQ(body, "ok");
    EXPECT_GE(heartbeat.beats(), 10);
    EXPECT_LT(heartbeat.longestGap(), 250);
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

TEST_F(FormPostTest, CookieJarKeepsTheUsualBrowserLimits) {
    // name=value Set-Cookie lines for names prefix<first> .. prefix<last>.
    const auto setting = [](const QByteArray &prefix, int first, int last) {
        QList<Site::Header> headers;
        for (int i = first; i <= last; ++i)
            headers.append({"Set-Cookie", prefix + QByteArray::number(i) + "=v; Path=/"});
        return headers;
    };
    const auto names = [](const QByteArray &prefix, int first, int last) {
        QList<QByteArray> cookies;
        for (int i = first; i <= last; ++i)
            cookies.append(prefix + QByteArray::number(i) + "=v");
        return cookies;
    };
    const QByteArray big = QByteArray(4096 - 3, 'b'); // with "big", exactly 4096 bytes
    const struct {
        const char *name;
        QList<Site::Header> setCookies;
        QList<QByteArray> sentNext; // the Cookie header of the next post, split
    } steps[] = {
        // A thousand new cookies in one reply: only the newest fifty stay.
        {"a thousand at once", setting("n", 1000, 1999), names("n", 1950, 1999)},
        // One more drops the oldest; one set again counts as new.
        {"one new, one again",
         {{"Set-Cookie", "x=1; Path=/"}, {"Set-Cookie", "n1960=v; Path=/"}},
         names("n", 1951, 1959) + names("n", 1961, 1999) + QList<QByteArray>{"x=1", "n1960=v"}},
        // A cookie over 4,096 bytes of name and value is not kept at all.
        {"too big",
         {{"Set-Cookie", "big=" + big + "; Path=/"}, {"Set-Cookie", "huge=" + big + "; Path=/"}},
         names("n", 1952, 1959) + names("n", 1961, 1999) +
             QList<QByteArray>{"x=1", "n1960=v", "big=" + big}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        site.enqueue(Site::reply(200, "ok", step.setCookies));
        form.post(url(), checkForm);
        site.clear();
        form.post(url(), checkForm);
        ASSERT_EQ(site.requests().size(), 1);
        const QList<QByteArray> sent = site.requests()[0].header("Cookie").split(';');
        QList<QByteArray> trimmed;
        for (const QByteArray &cookie : sent)
            trimmed.append(cookie.trimmed());
        EXPECT_EQ(trimmed.size(), 50);
        EXPECT_EQ(trimmed, step.sentNext);
    }
}

// A listener on loopback whose queue of connections is full: the system
// drops every further connection request, so an attempt to connect just waits.
class FullListener {
public:
    // On `host` (a loopback address) and `port`, or a port the system chooses.
    explicit FullListener(const char *host = "127.0.0.1", quint16 port = 0) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error(std::string("FullListener: cannot listen on ") + host);
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 2; ++i) {
            m_queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(m_queued.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
        QTest::qWait(100); // the queue is full once the handshakes are done
    }
    ~FullListener() {
        for (const int fd : m_queued)
            ::close(fd);
        ::close(m_listener);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_queued;
};

QString schemeName(Site::Scheme scheme) {
    return scheme == Site::Scheme::Https ? QStringLiteral("https") : QStringLiteral("http");
}

// The same post over http and over https, through the site's own
// certificate authority.
class FormPostOnEitherScheme : public ::testing::TestWithParam<Site::Scheme> {
protected:
    void SetUp() override {
        if (GetParam() == Site::Scheme::Https && !QSslSocket::supportsSsl())
            GTEST_SKIP() << "no TLS backend";
        site.emplace(GetParam());
    }
    void TearDown() override {
        if (site)
            site->release();
    }
    QString url(const char *path = "/server/online.html") const { return site->baseUrl() + path; }

    std::optional<Site> site;
};

TEST_P(FormPostOnEitherScheme, EachLimitSaysItsOwnCauseWhenAConnectionNeverOpens) {
    const FullListener listener;
    const QString target = QStringLiteral("%1://127.0.0.1:%2/server/online.html")
                               .arg(schemeName(GetParam()))
                               .arg(listener.port());
    const struct {
        int connectMs;
        int postMs;
        QString error;
    } cases[] = {
        // The same limit for both, as configured by default: the connect's.
        {400, 400, "Connect timed out."},
        {400, 3000, "Connect timed out."},
        {3000, 400, "Post timed out.\nO site nao terminou a resposta em 0.4 s."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        FormPost form;
        form.setConnectTimeout(c.connectMs);
        form.setPostTimeout(c.postMs);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(errorOf([&] { form.post(target, checkForm); }), c.error);
        EXPECT_GE(clock.elapsed(), 400);
        EXPECT_LT(clock.elapsed(), 2400);
    }
}

// What one post is answered, and how it ends: "body " and the body, or
// "error " and the message.
struct Step {
    Site::Reply reply;
    QString outcome;
    QByteArray cookieSent = {}; // the request's Cookie header; null: none
};

TEST_P(FormPostOnEitherScheme, PostsOnAWorkerEndAsTheSiteAnswersWithTheWindowRunning) {
    const QByteArray page = Site::reply(200, "ok").bytes;
    const auto setCookie = [](const QByteArray &value) {
        return QList<Site::Header>{{"Set-Cookie", "sessao=" + value + "; Path=/"}};
    };
    // A reply longer than any limit lets it run, a byte every half millisecond.
    const Site::Reply endlessDrip =
        Site::reply(200, QByteArray(1024 * 1024, 'x')).dripping(std::chrono::microseconds(500));
    const QString interrupted =
        "error Envio ao site interrompido: o programa esta sendo encerrado.";
    const QString readTimedOut =
        "error Read timed out.\nO site aceitou a conexao mas ficou 0.4 s sem responder.";
    const QString postTimedOut = "error Post timed out.\nO site nao terminou a resposta em 1 s.";
    const struct {
        const char *name;
        QList<Step> steps;
        int readMs = 5000;
        int postMs = 20000;
        int cancelAfterMs = 0; // when set, the program closes that long after the start
        qint64 minMs = 0;
        qint64 maxMs = 2000; // all posts of the case
    } cases[] = {
        {"ok", {{Site::reply(200, "ok"), "body ok"}}},
        {"existe, more lines", {{Site::reply(200, "existe\r\nja tem"), "body existe\r\nja tem"}}},
        {"chunked", {{Site::chunked(200, {"o", "k\r\n", "fim"}), "body ok\r\nfim"}}},
        {"cookies across posts",
         {{Site::reply(200, "ok", setCookie("abc")), "body ok"},
          {Site::reply(200, "ok", setCookie("def")), "body ok", "sessao=abc"},
          {Site::reply(200, "ok"), "body ok", "sessao=def"}}},
        {"redirect not followed",
         {{Site::reply(302, "", {{"Location", "/novo.php"}}), "error HTTP/1.1 302 Found"}}},
        {"dripping fast to its end",
         {{Site::reply(200, "ok" + QByteArray(300, ' ')).dripping(std::chrono::microseconds(500)),
           "body ok" + QString(300, ' ')}}},
        {"never answers", {{Site::neverAnswer(), readTimedOut}}, 400, 20000, 0, 400},
        {"stops in the headers",
         {{Site::raw(page.first(20)).keptAlive(), readTimedOut}},
         400,
         20000,
         0,
         400},
        {"stops in the body",
         {{Site::raw(page.chopped(1)).keptAlive(), readTimedOut}},
         400,
         20000,
         0,
         400},
        {"dripping slowly past the post's limit",
         {{Site::reply(200, QByteArray(200, 'x')).dripping(std::chrono::milliseconds(100)),
           postTimedOut}},
         5000,
         1000,
         0,
         1000,
         3000},
        {"dripping fast past the post's limit",
         {{endlessDrip, postTimedOut}},
         5000,
         1000,
         0,
         1000,
         3000},
        {"closed while silent",
         {{Site::neverAnswer(), interrupted}},
         60000,
         120000,
         300,
         300,
         2300},
        {"closed while dripping fast", {{endlessDrip, interrupted}}, 60000, 120000, 300, 300, 2300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        site->clear();
        for (const Step &step : c.steps)
            site->enqueue(step.reply);
        FormPost form;
        form.setReadTimeout(c.readMs);
        form.setPostTimeout(c.postMs);

        // The window's events, as a timer on the calling thread while the
        // posts run on a worker, as the engine's do; the close comes from here.
        vak::CallerHeartbeat heartbeat;
        if (c.cancelAfterMs > 0)
            heartbeat.after(c.cancelAfterMs, [&] { form.cancel(); });
        QStringList outcomes;
        runOnWorker([&] {
            for (qsizetype i = 0; i < c.steps.size(); ++i) {
                try {
                    outcomes << "body " + QString::fromLatin1(form.post(url(), checkForm));
                } catch (const Error &error) {
                    outcomes << "error " + error.message();
                }
            }
        });
        const qint64 took = heartbeat.elapsed();
        const qint64 longestGap = heartbeat.longestGap();
        site->release();

        const QList<Site::Request> requests = site->requests();
        ASSERT_EQ(requests.size(), c.steps.size()); // a redirect's target is not asked for
        for (qsizetype i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(outcomes[i], c.steps[i].outcome) << i;
            EXPECT_EQ(requests[i].header("Cookie"), c.steps[i].cookieSent) << i;
            EXPECT_EQ(requests[i].body, "campo1=1&campo2=2114&MM_insert=form1&") << i;
        }
        EXPECT_GE(took, c.minMs);
        EXPECT_LT(took, c.maxMs);
        // At least every 50 ms; the margin is for a busy machine.
        EXPECT_LT(longestGap, 150);
        EXPECT_FALSE(form.busy());
    }
}

// The exact bytes of a post of checkForm to `path` on `site`, reached as `host`.
QByteArray checkWire(const Site &site, const QByteArray &path,
                     const QByteArray &host = "127.0.0.1") {
    return "POST " + path +
           " HTTP/1.1\r\n"
           "Connection: keep-alive\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 37\r\n"
           "Host: " +
           host + ':' + QByteArray::number(site.port()) +
           "\r\n"
           "Accept: text/html, */*\r\n"
           "User-Agent: Mozilla/5.0 (compatible; Test)\r\n"
           "\r\n"
           "campo1=1&campo2=2114&MM_insert=form1&";
}

// A site that keeps its connections open carries every post on one, each
// reply ended by its length or its last chunk, never by a close.
TEST_P(FormPostOnEitherScheme, KeptOpenConnectionCarriesPostAfterPost) {
    site->keepConnectionsOpen(5000);
    const struct {
        const char *path;
        Site::Reply reply;
        QString outcome;
    } posts[] = {
        {"/server/online.html", Site::reply(200, "ok"), "body ok"},
        {"/server/cad_evento.php", Site::chunked(200, {"exi", "ste\r\n", "fim"}),
         "body existe\r\nfim"},
        {"/server/online.html", Site::reply(404, "<html>gone</html>"),
         "error HTTP/1.1 404 Not Found"},
        {"/server/cad_resultado.php", Site::chunked(503, {"busy"}),
         "error HTTP/1.1 503 Service Unavailable"},
        {"/server/online.html", Site::reply(204), "body "},
        {"/server/cad_resultado.php", Site::reply(200, "ok", {{"Keep-Alive", "timeout=5"}}),
         "body ok"},
        {"/server/online.html", Site::reply(200, "ok"), "body ok"},
    };
    FormPost form;
    form.setReadTimeout(20000);
    for (const auto &post : posts) {
        SCOPED_TRACE(post.path);
        site->enqueue(post.reply);
        QElapsedTimer clock;
        clock.start();
        QString outcome;
        try {
            outcome = "body " + QString::fromLatin1(form.post(url(post.path), checkForm));
        } catch (const Error &error) {
            outcome = "error " + error.message();
        }
        EXPECT_EQ(outcome, post.outcome);
        EXPECT_LT(clock.elapsed(), 1500);
    }
    const QList<Site::Request> requests = site->requests();
    ASSERT_EQ(requests.size(), std::size(posts));
    for (qsizetype i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].raw, checkWire(*site, posts[i].path)) << i;
        EXPECT_EQ(requests[i].connection, 1) << i;
    }
    EXPECT_EQ(site->connectionsAccepted(), 1);
    EXPECT_EQ(form.connectionsOpened(), 1);
}

// Whenever the site ends the connection, or says it will, or the connection
// cannot be trusted with another request, the next post goes on a new one,
// and succeeds.
TEST_P(FormPostOnEitherScheme, NextPostOpensANewConnectionWhenTheSiteEndsTheOldOne) {
    const QByteArray page = Site::reply(200, "ok").bytes;
    const struct {
        const char *name;
        int siteIdleMs;    // how long the site keeps an idle connection
        Site::Reply first; // the first post's reply, which says "ok"
        int pauseMs;       // between the two posts
        bool sameConnection;
    } cases[] = {
        {"kept and used at once", 5000, Site::reply(200, "ok"), 0, true},
        {"closed by the site's idle limit", 150, Site::reply(200, "ok"), 600, false},
        {"Connection: close", 5000, Site::reply(200, "ok", {{"Connection", "close"}}), 0, false},
        // Held open by the site nonetheless: the client must not even try it.
        {"Connection: close, left open", 5000,
         Site::reply(200, "ok", {{"Connection", "close"}}).keptAlive(), 0, false},
        {"HTTP/1.0 without keep-alive, left open", 5000,
         Site::raw("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").keptAlive(), 0, false},
        {"HTTP/1.0 with keep-alive", 5000,
         Site::raw("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok"), 0,
         true},
        {"body until the close", 5000, Site::raw("HTTP/1.1 200 OK\r\n\r\nok"), 0, false},
        {"bytes beyond the reply", 5000, Site::raw(page + "HTTP/1.1 200 OK\r\n"), 0, false},
        // Framing that leaves where the reply ends in doubt.
        {"Content-Length and chunked", 5000,
         Site::raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "2\r\nok\r\n0\r\n\r\n"),
         0, false},
        {"chunked in HTTP/1.0", 5000,
         Site::raw("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: "
                   "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"),
         0, false},
        {"announced idle limit passed", 5000,
         Site::reply(200, "ok", {{"Keep-Alive", "timeout=2, max=100"}}), 1300, false},
        {"announced idle limit not passed", 5000,
         Site::reply(200, "ok", {{"Keep-Alive", "timeout=3, max=100"}}), 300, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        site->release();
        site->clear();
        site->keepConnectionsOpen(c.siteIdleMs);
        site->enqueue(c.first);
        site->enqueue(Site::reply(200, "second"));
        FormPost form;
        form.setReadTimeout(5000);
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(form.post(url(), checkForm), "ok"); }), std::nullopt);
        QTest::qWait(c.pauseMs);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(form.post(url(), checkForm), "second"); }), std::nullopt);
        EXPECT_LT(clock.elapsed(), 1500);
        const QList<Site::Request> requests = site->requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[1].raw, checkWire(*site, "/server/online.html"));
        EXPECT_EQ(requests[1].connection == requests[0].connection, c.sameConnection);
        EXPECT_EQ(form.connectionsOpened(), c.sameConnection ? 1 : 2);
    }
}

// A request that went out on a kept connection may have reached the site:
// when that connection then fails, the post fails, is not sent again, and the
// post after it opens a new connection.
TEST_P(FormPostOnEitherScheme, PostThatMayHaveReachedTheSiteIsNeverRepeated) {
    const QString closedEarly =
        "Conexao encerrada pelo site antes do fim dos cabecalhos da resposta.";
    const struct {
        const char *name;
        Site::Reply reply;
        QString error;
        PostError::Cause cause;
    } cases[] = {
        {"closed without a reply", Site::reply(200, "ok").closedAfter(0), closedEarly,
         PostError::Cause::BrokenReply},
        {"reset without a reply", Site::reply(200, "ok").resetAfter(0), closedEarly,
         PostError::Cause::BrokenReply},
        {"closed in the body", Site::reply(200, "ok and more").closedAfter(40),
         "Conexao encerrada pelo site antes do fim do corpo da resposta.",
         PostError::Cause::BrokenReply},
        {"silent", Site::neverAnswer(),
         "Read timed out.\nO site aceitou a conexao mas ficou 0.4 s sem responder.",
         PostError::Cause::ReadTimeout},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        site->release();
        site->clear();
        site->keepConnectionsOpen(5000);
        FormPost form;
        form.setReadTimeout(400);
        EXPECT_EQ(form.post(url(), checkForm), "ok");
        site->enqueue(c.reply);
        try {
            form.post(url("/server/cad_resultado.php"), checkForm);
            ADD_FAILURE() << "the post did not fail";
        } catch (const PostError &error) {
            EXPECT_EQ(error.message(), c.error);
            EXPECT_EQ(error.cause(), c.cause);
            EXPECT_TRUE(error.requestSent());
        }
        EXPECT_EQ(form.post(url(), checkForm), "ok");
        const QList<Site::Request> requests = site->requests();
        ASSERT_EQ(requests.size(), 3);
        EXPECT_EQ(requests[1].path, "/server/cad_resultado.php");
        EXPECT_EQ(requests[1].connection, requests[0].connection);
        EXPECT_NE(requests[2].connection, requests[1].connection);
    }
}

// A link that drops as a mobile one does: while it is down, every request is lost, and a
// connection open at that time or opened meanwhile stays dead when it is back.
class DroppingLink {
public:
    explicit DroppingLink(Site &site, int uploadDelayMs) {
        site.setHandler([this, uploadDelayMs](const Site::Request &request) {
            std::lock_guard lock(m_mutex);
            m_latest = std::max(m_latest, request.connection);
            if (m_down || request.connection <= m_deadUpTo)
                return Site::neverAnswer();
            const Site::Reply ok = Site::reply(200, "ok");
            return request.path == "/server/online.html" ? ok : ok.delayed(uploadDelayMs);
        });
    }
    void drop() {
        std::lock_guard lock(m_mutex);
        m_down = true;
        m_deadUpTo = m_latest + 1000; // those opened meanwhile too
    }
    void comeBack() {
        std::lock_guard lock(m_mutex);
        m_down = false;
        m_deadUpTo = m_latest;
    }

private:
    std::mutex m_mutex;
    bool m_down = false;
    int m_latest = 0;
    int m_deadUpTo = 0;
};

// Behind a relay that answers TCP itself (here the site's end of loopback: the drop is the
// site's), the post's own connection proves nothing, and only the checks tell. A post is given
// up once the link was seen down, checks in a row are answered again, and its silence has
// outlasted 15 s; a slow site over a live link is waited for, its checks all answered.
TEST_P(FormPostOnEitherScheme, BehindARelayOnlyTheChecksGiveAPostUpAndNotBefore15Seconds) {
    const QString linkLost =
        "error A ligacao com o site caiu durante o envio e voltou: a conexao, morta desde a "
        "queda, foi abandonada sem resposta do site.";
    const struct {
        const char *name;
        int downMs;        // how long the link is down from the upload on; 0: it stays up
        int uploadDelayMs; // how long the site takes over the upload on a live connection
        QString outcome;
        int minMs;
        int maxMs;
    } cases[] = {
        {"dead after a drop", 8000, 0, linkLost, 15000, 19000},
        {"slow site", 0, 20000, "body ok", 20000, 24000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        site->release();
        site->keepConnectionsOpen(60000);
        DroppingLink link(*site, c.uploadDelayMs);
        FormPost form;
        form.setReadTimeout(30000);
        form.setPostTimeout(60000);
        form.setLivenessCheck(url(), checkForm);
        EXPECT_EQ(form.post(url(), checkForm), "ok");
        QTimer comeBack;
        comeBack.setSingleShot(true);
        QObject::connect(&comeBack, &QTimer::timeout, [&link] { link.comeBack(); });
        if (c.downMs > 0) {
            link.drop();
            comeBack.start(c.downMs);
        }
        QElapsedTimer clock;
        clock.start();
        QString outcome;
        runOnWorker([&] {
            try {
                outcome = "body " + QString::fromLatin1(
                                        form.post(url("/server/cad_resultado.php"), checkForm));
            } catch (const PostError &error) {
                outcome = "error " + error.message();
                EXPECT_TRUE(error.requestSent());
            }
        });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_GE(clock.elapsed(), c.minMs);
        EXPECT_LT(clock.elapsed(), c.maxMs);
        // The next post goes on a live connection.
        EXPECT_EQ(form.post(url(), checkForm), "ok");
    }
}

// A form larger than every socket buffer, posted to a site that takes the connection and never
// reads: the send itself waits, and a close ends it within a slice, on either scheme.
TEST_P(FormPostOnEitherScheme, CloseEndsAPostStuckInItsSend) {
    // The site's certificate authority is trusted since the https site of the fixture.
    const QTemporaryDir certificates;
    const TestCertificateFiles files = writeTestCertificates(certificates.path());
    QSslServer deaf;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile certificate(files.certificate);
    QFile key(files.key);
    ASSERT_TRUE(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    tls.setLocalCertificate(QSslCertificate(certificate.readAll()));
    tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    deaf.setSslConfiguration(tls);
    // Once the handshake is done it reads no more than a little of the request.
    QObject::connect(&deaf, &QSslServer::pendingConnectionAvailable, [&] {
        while (QSslSocket *socket = qobject_cast<QSslSocket *>(deaf.nextPendingConnection()))
            socket->setReadBufferSize(1024);
    });
    QTcpServer deafPlain; // takes connections in the system's queue, never reads
    ASSERT_TRUE(deaf.listen(QHostAddress::LocalHost) && deafPlain.listen(QHostAddress::LocalHost));
    const quint16 port =
        GetParam() == Site::Scheme::Https ? deaf.serverPort() : deafPlain.serverPort();
    FormPost form;
    form.setPostTimeout(0);
    form.setReadTimeout(0);
    const QList<QByteArray> huge = {"dados=" + QByteArray(64 * 1024 * 1024, 'x')};
    std::optional<PostError::Cause> cause;
    QElapsedTimer sinceCancel;
    QTimer::singleShot(1500, [&] {
        sinceCancel.start();
        form.cancel();
    });
    runOnWorker([&] {
        try {
            form.post(QStringLiteral("%1://127.0.0.1:%2/server/cad_resultado.php")
                          .arg(schemeName(GetParam()))
                          .arg(port),
                      huge);
        } catch (const PostError &error) {
            cause = error.cause();
        }
    });
    ASSERT_TRUE(sinceCancel.isValid());
    EXPECT_LT(sinceCancel.elapsed(), 1000);
    EXPECT_EQ(cause, PostError::Cause::Cancelled);
}

// Every address of the site's name gets its chance within the connect limit:
// a dead first address costs a quarter of a second, not the limit.
TEST_P(FormPostOnEitherScheme, AddressesOfANameAreTriedStaggeredWithinTheConnectLimit) {
    std::optional<FullListener> dead;
    std::optional<FullListener> alsoDead;
    try {
        dead.emplace("127.0.0.2", site->port());
        alsoDead.emplace("127.0.0.4", site->port());
    } catch (const std::runtime_error &error) {
        GTEST_SKIP() << error.what();
    }
    const QHostAddress live("127.0.0.1");
    const QHostAddress silent("127.0.0.2");
    const QHostAddress refusing("127.0.0.3"); // nothing listens there
    const QHostAddress alsoSilent("127.0.0.4");
    const struct {
        const char *name;
        QList<QHostAddress> addresses;
        std::optional<QString> error;
        qint64 minMs;
        qint64 maxMs;
        int lookups = 0;
    } cases[] = {
        {"silent first", {silent, live}, std::nullopt, 240, 1500},
        {"refusing first", {refusing, live}, std::nullopt, 0, 240},
        {"refusing, silent, live", {refusing, silent, live}, std::nullopt, 240, 1500},
        {"none answers", {silent, alsoSilent}, "Connect timed out.", 2000, 3500},
        // The site may have moved: its name is looked up again.
        {"all refuse", {refusing, refusing}, std::nullopt, 0, 1000, 1},
    };
    // The site's certificate names localhost.
    const QString target = QStringLiteral("%1://localhost:%2/server/online.html")
                               .arg(schemeName(GetParam()))
                               .arg(site->port());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FormPost form;
        form.setConnectTimeout(2000);
        form.setAddresses("localhost", c.addresses);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(errorOf([&] { form.post(target, checkForm); }), c.error);
        EXPECT_GE(clock.elapsed(), c.minMs);
        EXPECT_LT(clock.elapsed(), c.maxMs);
        EXPECT_EQ(form.lookups(), c.lookups);
    }
}

// Errors carry a cause apart from their words, and whether the request went out; only a close's
// is of the kind Closing, which callers tell from a failure.
TEST_F(FormPostTest, ErrorsCarryTheirKind) {
    form.setReadTimeout(300);
    const struct {
        const char *name;
        std::function<void()> before;
        QString url;
        PostError::Cause cause;
        int systemCode;
        bool requestSent;
    } cases[] = {
        {"address", [] {}, "ftp://127.0.0.1/x", PostError::Cause::Address, 0, false},
        {"refused", [&] { site.stopListening(); }, url(), PostError::Cause::Connect, ECONNREFUSED,
         false},
        {"status",
         [&] {
             site.resumeListening();
             site.enqueue(Site::reply(500, "boom"));
         },
         url(), PostError::Cause::Refused, 0, true},
        {"silent", [&] { site.enqueue(Site::neverAnswer()); }, url(), PostError::Cause::ReadTimeout,
         0, true},
        // Last: a cancel refuses every later post.
        {"cancelled", [&] { form.cancel(); }, url(), PostError::Cause::Cancelled, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        try {
            form.post(c.url, checkForm);
            ADD_FAILURE() << "the post did not fail";
        } catch (const PostError &error) {
            EXPECT_EQ(error.cause(), c.cause);
            EXPECT_EQ(error.systemCode(), c.systemCode);
            EXPECT_EQ(error.requestSent(), c.requestSent);
            EXPECT_EQ(error.kind(), c.cause == PostError::Cause::Cancelled ? Error::Kind::Closing
                                                                           : Error::Kind::General);
        }
    }
    site.release();
}

// A new connection to the site resumes the TLS session of the one before it:
// one round trip saved on every new connection.
TEST(FormPostTls, NewConnectionResumesTheSession) {
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    Site site(Site::Scheme::Https); // closes every connection after its reply
    FormPost form;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form.post(site.baseUrl() + "/server/online.html", checkForm), "ok");
    EXPECT_EQ(site.connectionsAccepted(), 4);
    EXPECT_EQ(form.connectionsOpened(), 4);
    EXPECT_EQ(site.tlsResumptions(), 3);
}

INSTANTIATE_TEST_SUITE_P(Schemes, FormPostOnEitherScheme,
                         ::testing::Values(Site::Scheme::Http, Site::Scheme::Https),
                         [](const ::testing::TestParamInfo<Site::Scheme> &info) {
                             return schemeName(info.param).toStdString();
                         });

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

    // The server answers from this thread's events.
    const std::optional<QString> error = postErrorOnWorker(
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
    const std::optional<QString> error = postErrorOnWorker(
        QStringLiteral("https://127.0.0.1:%1/server/online.html").arg(server.serverPort()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith("Falha na conexao segura (https) com o site: "))
        << error->toStdString();
}

} // namespace
} // namespace vak
