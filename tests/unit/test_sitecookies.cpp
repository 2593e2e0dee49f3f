#include "net/sitecookies.h"

#include <gtest/gtest.h>

namespace vak {
namespace {

// What the next post to `url` sends back, as the Cookie header's pairs.
QList<QByteArray> sentTo(const SiteCookies &jar, const QUrl &url) {
    QList<QByteArray> pairs;
    for (const QNetworkCookie &cookie : jar.cookiesForUrl(url))
        pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    return pairs;
}

// A control character in a cookie would reach the Cookie header of the next post: a CR there
// ends the line early, and what follows it would read as a header of its own.
TEST(SiteCookies, CookiesHoldingControlCharactersAreNotKept) {
    const QUrl url(QStringLiteral("http://site.example/server/online.html"));
    SiteCookies jar;
    for (const QByteArray &header :
         {QByteArray("sessao=abc\rInjected: 1; Path=/"), QByteArray("nul=a\0b; Path=/", 15),
          QByteArray("del=a\x7f; Path=/"), QByteArray("lin\x01ha=1"),
          QByteArray("tab=a\tb; Path=/"), QByteArray("lado=B; Path=/")})
        jar.setCookiesFromUrl(QNetworkCookie::parseCookies(header), url);
    EXPECT_EQ(sentTo(jar, url), (QList<QByteArray>{"tab=a\tb", "lado=B"}));
}

} // namespace
} // namespace vak
