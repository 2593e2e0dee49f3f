#include "net/sitecookies.h"

#include <QNetworkCookie>
#include <QUrl>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The jar as the tool keeps it, every cookie it holds in view.
struct InspectedCookies : vak::SiteCookies {
    using QNetworkCookieJar::allCookies;
};

} // namespace

// The Set-Cookie headers of a series of replies, as the form post hands them to the site's
// cookies: each line of the input is one header's value (a reply's header never holds a line
// break), parsed by Qt and then kept or not. Two bits of the first byte per header choose the
// address that was posted to, so cookies for a domain and its hosts meet in one jar.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    static const std::array<QUrl, 4> urls{
        QUrl(QStringLiteral("http://site.example/transfere.php")),
        QUrl(QStringLiteral("http://www.site.example/a/b/transfere.php")),
        QUrl(QStringLiteral("https://site.example:8443/")),
        QUrl(QStringLiteral("http://192.0.2.7/transfere.php")),
    };
    const QList<QByteArray> headers =
        QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1))
            .split('\n');

    InspectedCookies jar;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        const QUrl &url = urls[(data[0] >> (2 * (i % 4))) & 3];
        jar.setCookiesFromUrl(QNetworkCookie::parseCookies(headers[i]), url);

        // The bounds: no cookie kept is larger than a browser keeps, and the host just posted to
        // is sent no more than its share.
        for (const QNetworkCookie &cookie : jar.allCookies()) {
            if (cookie.name().size() + cookie.value().size() > vak::SiteCookies::maxCookieBytes)
                std::abort();
        }
        const QList<QNetworkCookie> sent = jar.cookiesForUrl(url);
        if (sent.size() > vak::SiteCookies::maxCookiesPerSite)
            std::abort();

        // The Cookie header of the next post, built as the form post builds it, is one line:
        // nothing the site set may end it and add a header of its own.
        QList<QByteArray> pairs;
        for (const QNetworkCookie &cookie : sent)
            pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
        const QByteArray line = pairs.join("; ");
        if (line.contains('\r') || line.contains('\n'))
            std::abort();
    }
    return 0;
}
