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

        // No cookie kept is larger than a browser keeps, and none, as the next post's Cookie
        // header carries it, holds a line break: nothing the site set may end that line and add
        // a header of its own. Whatever goes to a host is among these.
        const QList<QNetworkCookie> kept = jar.allCookies();
        for (const QNetworkCookie &cookie : kept) {
            if (cookie.name().size() + cookie.value().size() > vak::SiteCookies::maxCookieBytes)
                std::abort();
            // The header carries name=value as they are (QNetworkCookie::NameAndValueOnly).
            for (const QByteArray &part : {cookie.name(), cookie.value()}) {
                if (part.contains('\r') || part.contains('\n'))
                    std::abort();
            }
        }
        // The host just posted to is sent no more than its share; a jar holding no more cannot
        // send more.
        if (kept.size() > vak::SiteCookies::maxCookiesPerSite &&
            jar.cookiesForUrl(url).size() > vak::SiteCookies::maxCookiesPerSite)
            std::abort();
    }
    return 0;
}
