#include "base/regional.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

namespace vak {

namespace {

constexpr auto fallbackLocale = "pt_BR";
constexpr int significantDigits = 15;

// "pt_BR.UTF-8" and "pt_BR@euro" name the same locale as "pt_BR" for our purposes: the encoding
// and the variant change nothing that Qt's data knows about.
QLocale localeNamed(QString name) {
    name = name.section(u'.', 0, 0).section(u'@', 0, 0);
    if (name.isEmpty() || name == u"C" || name == u"POSIX")
        return QLocale(QString::fromLatin1(fallbackLocale));
    const QLocale locale(name);
    // Qt answers a name it does not know with its C locale.
    return locale.language() == QLocale::C ? QLocale(QString::fromLatin1(fallbackLocale)) : locale;
}

// Removes every unquoted field made of `letters` from a QLocale time format, together with what
// only set it apart: the brackets around it and the blanks or comma before it (after it, when the
// field leads). CLDR writes the zone as "HH:mm:ss t", "H:mm:ss (t)", "t HH:mm:ss" or
// "h:mm:ss AP, t", and the AM/PM marker before or after the digits.
QString withoutField(QString format, QStringView letters) {
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] == u'\'') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (quoted || !letters.contains(format[i])) {
            ++i;
            continue;
        }
        qsizetype start = i;
        qsizetype end = i;
        while (end < format.size() && letters.contains(format[end]))
            ++end;
        if (start > 0 && end < format.size() && QStringView(u"([").contains(format[start - 1]) &&
            QStringView(u")]").contains(format[end])) {
            --start;
            ++end;
        }
        while (start > 0 && (format[start - 1].isSpace() || format[start - 1] == u','))
            --start;
        if (start == 0) {
            while (end < format.size() && format[end].isSpace())
                ++end;
        }
        format.remove(start, end - start);
        i = start;
    }
    return format;
}

} // namespace

Regional::Regional(const QString &numericLocale, const QString &timeLocale)
    : Regional(localeNamed(numericLocale), localeNamed(timeLocale)) {}

Regional::Regional(const QLocale &numeric, const QLocale &time)
    : m_numeric(numeric), m_time(time) {}

QChar Regional::decimalSeparator() const {
    return m_numeric.decimalPoint().front();
}

QString Regional::shortDateFormat() const {
    return m_time.dateFormat(QLocale::ShortFormat);
}

QString Regional::longTimeFormat() const {
    return withoutField(m_time.timeFormat(QLocale::LongFormat), u"t");
}

QString Regional::timeOfDay(const QTime &t) const {
    return time(t);
}

QString Regional::timeOfDayIn(std::chrono::steady_clock::duration fromNow) const {
    return timeOfDay(localClock::currentTime().addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(fromNow).count()));
}

QString Regional::duration(qint64 ms) const {
    // Without the AM/PM marker, Qt writes the hours 0 to 23, so they count from zero. A clock
    // set back during the measurement must not give a negative time.
    const QString format = withoutField(longTimeFormat(), u"AaPp");
    return m_time.toString(QTime(0, 0).addMSecs(std::max<qint64>(ms, 0)), format);
}

QString Regional::integer(qint32 value) const {
    return QString::number(value);
}

QString Regional::generalNumber(double value) const {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0)
        return QStringLiteral("0");

    // Round the shortest text that reads back as the value, not its binary expansion: a column
    // holding 123456789012344.5 is a half and goes up, as the operator would round it.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value),
                                         std::chars_format::scientific);
    Q_ASSERT(ec == std::errc());
    const std::string_view text(buffer, end);
    const auto e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e))
        if (c != '.')
            digits += c;
    int exponent = std::stoi(std::string(text.substr(e + 1)));

    if (digits.size() > significantDigits) {
        const bool up = digits[significantDigits] >= '5';
        digits.resize(significantDigits);
        if (up) {
            auto i = digits.size();
            while (i > 0 && digits[i - 1] == '9')
                digits[--i] = '0';
            if (i > 0) {
                ++digits[i - 1];
            } else {
                // 999...9 carried over into a new leading digit.
                digits.insert(digits.begin(), '1');
                digits.pop_back();
                ++exponent;
            }
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    const QString all = QString::fromLatin1(digits);
    const QChar separator = decimalSeparator();
    QString result = value < 0 ? QStringLiteral("-") : QString();
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            result += u'0' + QString(separator) + QString(-exponent - 1, u'0') + all;
        } else {
            const QString padded = all.leftJustified(exponent + 1, u'0');
            result += padded.left(exponent + 1);
            if (padded.size() > exponent + 1)
                result += separator + padded.mid(exponent + 1);
        }
    } else {
        result += all.front();
        if (all.size() > 1)
            result += separator + all.mid(1);
        result += u'E' + QString::number(exponent);
    }
    return result;
}

QString Regional::wholeNumber(double value) const {
    // Not std::round: mingw-w64's adds a half first, which takes 0.49999999999999994 up to 1.
    // Below 2^52 the fraction is exact; above it there is none.
    double rounded = std::trunc(value);
    if (std::abs(value - rounded) >= 0.5)
        rounded += std::copysign(1.0, value);
    // -0.4 rounds to minus zero, which is written without its sign.
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', 0);
}

QString Regional::date(const QDate &value) const {
    return m_time.toString(value.isValid() ? value : QDate(1899, 12, 30), shortDateFormat());
}

QString Regional::time(const QTime &value) const {
    return m_time.toString(value.isValid() ? value : QTime(0, 0), longTimeFormat());
}

} // namespace vak
