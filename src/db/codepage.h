#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace vak {

// Converts text between the database connection's character set and the
// tool's single-byte code page, Windows-1252.
//
// The five bytes Windows-1252 leaves undefined (81, 8D, 8F, 90, 9D) stand for
// the C1 control characters of the same value, as Windows itself maps them,
// so every byte string survives a round trip through Unicode.
class CodePage {
public:
    // Accepts "utf8mb4", "utf8mb3" and "utf8" (UTF-8) and "latin1" and
    // "cp1252" (MariaDB's latin1 is Windows-1252); any other throws vak::Error.
    explicit CodePage(const QByteArray &connectionCharset);

    QByteArray charset() const { return m_charset; }
    // The character set's name in a statement, as in "CONVERT(x USING name)".
    QByteArray sqlName() const {
        return m_charset == "cp1252" ? QByteArrayLiteral("latin1") : m_charset;
    }

    // Text as the server sent it -> Windows-1252. Invalid UTF-8 becomes '?'.
    QByteArray toAnsi(const QByteArray &connectionText) const;
    // Windows-1252 -> text to send to the server.
    QByteArray fromAnsi(const QByteArray &ansi) const;

    static QString ansiToUnicode(const QByteArray &ansi);
    // A character Windows-1252 lacks becomes its closest one (the letter
    // without its accents, "ő" -> 'o'), else '?'.
    static QByteArray unicodeToAnsi(const QString &text);

private:
    QByteArray m_charset;
    bool m_utf8 = false;
};

} // namespace vak
