#include "net/sitecookies.h"

#include <algorithm>

namespace vak {

namespace {

// True when a cookie for `domain` goes to `host`: the same name, or a
// subdomain of it. A domain set by the site begins with a dot.
bool goesTo(const QString &domain, const QString &host) {
    const QStringView bare = domain.startsWith('.') ? QStringView(domain).sliced(1) : domain;
    if (host.compare(bare, Qt::CaseInsensitive) == 0)
        return true;
    return host.size() > bare.size() && host.endsWith(bare, Qt::CaseInsensitive) &&
           host[host.size() - bare.size() - 1] == '.';
}

// True when the bytes hold a control character other than a tab, which no
// cookie a browser keeps holds.
bool holdsControl(const QByteArray &bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7f';
    });
}

} // namespace

QList<QNetworkCookie> SiteCookies::cookiesForUrl(const QUrl &url) const {
    std::lock_guard lock(m_mutex);
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool SiteCookies::setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) {
    std::lock_guard lock(m_mutex);
    QList<QNetworkCookie> kept;
    for (const QNetworkCookie &cookie : cookies) {
        if (cookie.name().size() + cookie.value().size() <= maxCookieBytes &&
            !holdsControl(cookie.name()) && !holdsControl(cookie.value()))
            kept.append(cookie);
    }
    const bool added = QNetworkCookieJar::setCookiesFromUrl(kept, url);

    // The jar keeps its cookies in the order they were set.
    const QString host = url.host();
    QList<QNetworkCookie> all = allCookies();
    qsizetype excess = -maxCookiesPerSite;
    for (const QNetworkCookie &cookie : all)
        excess += goesTo(cookie.domain(), host) ? 1 : 0;
    if (excess <= 0)
        return added;
    all.removeIf([&](const QNetworkCookie &cookie) {
        if (excess == 0 || !goesTo(cookie.domain(), host))
            return false;
        --excess;
        return true;
    });
    setAllCookies(all);
    return added;
}

} // namespace vak
