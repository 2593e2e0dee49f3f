#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace vak {

// Where a post goes, split from its URL: what a connection opens to, and what the request line
// and its Host header name.
struct SiteTarget {
    QUrl url;
    QString host;
    quint16 port = 0;
    bool secure = false;
    QByteArray path;
    QByteArray hostHeader;
};

// The target of `url`. Throws vak::PostError (Cause::Address) with the operator's message when
// it points nowhere a post can go.
SiteTarget siteTargetOf(const QString &url);

// The request body: each value encoded (its name and "=" as they are), each line followed by
// "&" when there are two or more.
QByteArray encodeForm(const QList<QByteArray> &formLines);

// The request's bytes, in the order the site expects them: its line, its headers (`cookies`,
// each "name=value", among them) and the form.
QByteArray requestBytes(const SiteTarget &target, const QByteArray &contentType,
                        const QList<QByteArray> &cookies, const QList<QByteArray> &formLines);

} // namespace vak
