#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include <mutex>

namespace vak {

// The cookies a site sets, kept in memory by the usual rules of domain, path
// and expiry, within the limits every browser keeps: a cookie whose name and
// value exceed maxCookieBytes is not kept, nor one whose name or value holds a
// control character (a CR would end the Cookie header line of the next post
// before its end), and a site holds at most
// maxCookiesPerSite cookies, the oldest set dropped first (a cookie set again
// counts as new). A site is the host posted to: it sees no more than that many
// cookies, whatever domains they name. The connections of one site share one jar, each from its
// own thread: the two calls below take turns.
class SiteCookies : public QNetworkCookieJar {
public:
    static constexpr int maxCookiesPerSite = 50;
    static constexpr qsizetype maxCookieBytes = 4096;

    using QNetworkCookieJar::QNetworkCookieJar;

    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) override;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;

private:
    mutable std::mutex m_mutex;
};

} // namespace vak
