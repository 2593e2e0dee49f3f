#include "net/siterequest.h"

#include "net/posterror.h"

namespace vak {

namespace {

// Where `text` points; throws vak::PostError with the operator's message when it
// points nowhere a post can go.
SiteTarget parseTarget(const QString &text) {
    const auto refused = [](const QString &message) {
        return PostError(PostError::Cause::Address, message);
    };
    if (text.trimmed().isEmpty())
        throw refused(QStringLiteral("Endereco do site vazio: configure o endereco do site."));
    const QUrl url(text);
    if (!url.isValid())
        throw refused(QStringLiteral("Endereco do site invalido: %1").arg(text));
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        throw refused(
            QStringLiteral("Endereco do site deve comecar com http:// ou https://: %1").arg(text));
    if (url.host().isEmpty())
        throw refused(QStringLiteral("Endereco do site sem nome de servidor: %1").arg(text));

    SiteTarget target;
    target.url = url;
    target.secure = url.scheme() == QLatin1String("https");
    target.host = url.host(QUrl::FullyEncoded);
    const int defaultPort = target.secure ? 443 : 80;
    target.port = static_cast<quint16>(url.port(defaultPort));
    target.path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.path.isEmpty())
        target.path = "/";
    target.hostHeader = target.host.toLatin1();
    if (target.host.contains(':'))
        target.hostHeader = '[' + target.hostHeader + ']';
    if (target.port != defaultPort)
        target.hostHeader += ':' + QByteArray::number(target.port);
    return target;
}

bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

QByteArray encodeValue(QByteArrayView value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            encoded += ch;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

// Blanks and control characters, the bytes up to the space.
QByteArray trimControls(QByteArray bytes) {
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isControl(bytes[begin]))
        ++begin;
    while (end > begin && isControl(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin);
}

} // namespace

SiteTarget siteTargetOf(const QString &url) {
    return parseTarget(url);
}

QByteArray encodeForm(const QList<QByteArray> &formLines) {
    QByteArray body;
    for (const QByteArray &line : formLines) {
        // The name and its "=" go as they are; only the value is encoded.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            body += line;
        else
            body += line.first(equals + 1) + encodeValue(QByteArrayView(line).sliced(equals + 1));
        if (formLines.size() >= 2)
            body += '&';
    }
    return trimControls(body);
}

QByteArray requestBytes(const SiteTarget &target, const QByteArray &contentType,
                        const QList<QByteArray> &cookies, const QList<QByteArray> &formLines) {
    const QByteArray body = encodeForm(formLines);
    QByteArray request = "POST " + target.path + " HTTP/1.1\r\n";
    request += "Connection: keep-alive\r\n";
    request += "Content-Type: " + contentType + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "Host: " + target.hostHeader + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "User-Agent: Mozilla/5.0 (compatible; Test)\r\n";
    if (!cookies.isEmpty())
        request += "Cookie: " + cookies.join("; ") + "\r\n";
    return request + "\r\n" + body;
}

} // namespace vak
