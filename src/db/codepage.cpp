/*
 * Maps text between Windows-1252 bytes and Unicode, and from there to the connection's character
 * set. With a UTF-8 connection both directions pass through QString; with latin1 or cp1252 the
 * bytes are handed on unchanged. Going to Windows-1252 can lose information: a character is tried
 * as it is, then without its accents, and ends as '?' if neither fits.
 */
#include "db/codepage.h"

#include "base/errors.h"

#include <array>
#include <optional>

namespace vak {

namespace {

// Unicode of the bytes 80..9F; the undefined ones keep their C1 value.
constexpr std::array<char16_t, 32> kHighTable = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code points 80 to 9F are not taken directly but looked up: U+20AC is entry 0 and gives byte 80,
// while U+0081 is found at entry 1 and gives 81 again.
std::optional<char> ansiByte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (std::size_t i = 0; i < kHighTable.size(); ++i) {
        if (kHighTable[i] == c)
            return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

bool isCombiningMark(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// The character without its accents when that is in Windows-1252, else '?'.
QByteArray closestAnsi(char32_t c) {
    // For "ő" the decomposition is 'o' and U+030B; the mark is skipped and 'o' remains. One part
    // without a byte turns the whole character into '?', and so does a character made of marks
    // alone.
    QByteArray result;
    const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D);
    for (char32_t part : decomposed.toUcs4()) {
        if (isCombiningMark(part))
            continue;
        const auto byte = ansiByte(part);
        if (!byte)
            return QByteArrayLiteral("?");
        result += *byte;
    }
    return result.isEmpty() ? QByteArrayLiteral("?") : result;
}

} // namespace

// The name is compared in lower case, so "UTF8MB4" is accepted too; the error quotes it as it was
// given.
CodePage::CodePage(const QByteArray &connectionCharset) : m_charset(connectionCharset.toLower()) {
    if (m_charset == "utf8mb4" || m_charset == "utf8mb3" || m_charset == "utf8")
        m_utf8 = true;
    else if (m_charset != "latin1" && m_charset != "cp1252")
        throw Error(QStringLiteral("Unsupported connection character set '%1': expected utf8mb4, "
                                   "utf8mb3, utf8, latin1 or cp1252")
                        .arg(QString::fromLatin1(connectionCharset)));
}

QByteArray CodePage::toAnsi(const QByteArray &connectionText) const {
    return m_utf8 ? unicodeToAnsi(QString::fromUtf8(connectionText)) : connectionText;
}

QByteArray CodePage::fromAnsi(const QByteArray &ansi) const {
    return m_utf8 ? ansiToUnicode(ansi).toUtf8() : ansi;
}

QString CodePage::ansiToUnicode(const QByteArray &ansi) {
    QString text;
    text.reserve(ansi.size());
    for (char byte : ansi) {
        const auto code = static_cast<unsigned char>(byte);
        text += (code >= 0x80 && code < 0xA0) ? QChar(kHighTable[code - 0x80]) : QChar(code);
    }
    return text;
}

QByteArray CodePage::unicodeToAnsi(const QString &text) {
    // Composing first lets a letter followed by its combining accent find
    // its precomposed form ("e" + U+0301 -> 'é').
    const QString composed = text.normalized(QString::NormalizationForm_C);
    QByteArray ansi;
    ansi.reserve(composed.size());
    // Walking code points instead of QChars makes a character outside the basic plane, such as an
    // emoji, one '?' and not two.
    for (char32_t c : composed.toUcs4()) {
        if (const auto byte = ansiByte(c))
            ansi += *byte;
        else
            ansi += closestAnsi(c);
    }
    return ansi;
}

} // namespace vak
