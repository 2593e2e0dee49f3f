#include "db/fieldvalue.h"
#include "db/statement.h"

#include <QByteArrayView>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mysql.h>

// What the database server sends for numbers, dates and times, as the tool takes it: a text read
// as a number, a FLOAT or DOUBLE column's value, and the parts of a date, time or date-time as
// the library hands them over. The first byte chooses which.

namespace {

using vak::FieldType;
using vak::FieldValue;

// Reads fixed-size parts off the input, zeros past its end.
class Parts {
public:
    explicit Parts(QByteArrayView bytes) : m_bytes(bytes) {}
    template <typename T> T take() {
        T value{};
        const auto count = std::min<qsizetype>(sizeof(T), m_bytes.size() - m_at);
        if (count > 0)
            std::memcpy(&value, m_bytes.data() + m_at, static_cast<std::size_t>(count));
        m_at += sizeof(T);
        return value;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

FieldValue textValue(const vak::PooledBytes::Entry &entry) {
    return vak::valueOf(vak::bytesWord(entry), FieldType::Text);
}

// A text column read as a number; the number written as text reads back as the same number.
void checkText(QByteArrayView text) {
    const vak::PooledBytes::Entry entry(text.toByteArray(), text.toByteArray());
    const FieldValue value = textValue(entry);
    if (vak::textOf(value) != text)
        std::abort();

    const qint32 integer = vak::integerOf(value);
    const vak::PooledBytes::Entry integerText(vak::textOf(integer), vak::textOf(integer));
    if (vak::integerOf(textValue(integerText)) != integer)
        std::abort();

    const double real = vak::floatOf(value);
    const vak::PooledBytes::Entry realText(vak::textOf(real), vak::textOf(real));
    const double again = vak::floatOf(textValue(realText));
    if (std::isnan(real) ? !std::isnan(again) : again != real)
        std::abort();
}

// A FLOAT or DOUBLE column's value: what is held goes back to the server as the value it came
// as, and its text reads back as the same number.
void checkFloat(Parts parts) {
    const auto single = std::bit_cast<float>(parts.take<quint32>());
    const auto wide = std::bit_cast<double>(parts.take<quint64>());
    if (std::isnan(single) || std::isnan(wide))
        return;

    // A FLOAT column: the shortest decimal is held, and it narrows back to the stored float.
    const double held = vak::shortestDecimal(single);
    if (static_cast<float>(held) != single || std::signbit(held) != std::signbit(single))
        std::abort();
    vak::StatementParams params(2);
    params.bindWord(0, std::bit_cast<quint64>(held), FieldType::Float, true);
    params.bindWord(1, std::bit_cast<quint64>(wide), FieldType::Float, false);
    const MYSQL_BIND *binds = params.binds();
    if (binds[0].buffer_type != MYSQL_TYPE_FLOAT ||
        std::bit_cast<quint32>(*static_cast<const float *>(binds[0].buffer)) !=
            std::bit_cast<quint32>(single))
        std::abort();
    if (binds[1].buffer_type != MYSQL_TYPE_DOUBLE ||
        std::bit_cast<quint64>(*static_cast<const double *>(binds[1].buffer)) !=
            std::bit_cast<quint64>(wide))
        std::abort();

    // Its text is the same number (a negative zero is written as 0).
    const FieldValue value = vak::valueOf(std::bit_cast<quint64>(wide), FieldType::Float);
    const vak::PooledBytes::Entry text(vak::textOf(value), vak::textOf(value));
    if (vak::floatOf(textValue(text)) != wide)
        std::abort();
    // Rounded to an integer: half away from zero, whenever the result fits.
    const double rounded = std::round(wide);
    if (std::abs(rounded) < 2147483647.0 && vak::integerOf(value) != static_cast<qint32>(rounded))
        std::abort();
}

bool samePartsAs(const MYSQL_TIME &a, const MYSQL_TIME &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.second_part == b.second_part &&
           a.neg == b.neg;
}

// A date, time or date-time with any parts at all: held in one word, its parts come back as they
// were whenever the server could have sent them, it goes back to the server as it came, and its
// text, when it is a valid value, reads back as it.
void checkTime(Parts parts, FieldType type) {
    MYSQL_TIME sent{};
    sent.year = parts.take<quint16>();
    sent.month = parts.take<quint8>();
    sent.day = parts.take<quint8>();
    sent.hour = parts.take<quint16>();
    sent.minute = parts.take<quint8>();
    sent.second = parts.take<quint8>();
    sent.second_part = parts.take<quint32>();
    // The library gives a time without a date (its days as hours), a date without a time.
    if (type == FieldType::Time) {
        sent.neg = parts.take<quint8>() & 1;
        sent.year = sent.month = sent.day = 0;
    } else if (type == FieldType::Date) {
        sent.hour = sent.minute = sent.second = 0;
        sent.second_part = 0;
    }

    const vak::ValueWord word = vak::timeWord(sent, type);
    const MYSQL_TIME held = vak::timeOf(word, type);
    const bool serverRange = sent.minute <= 59 && sent.second <= 59 && sent.second_part <= 999999 &&
                             (type == FieldType::Time ? sent.hour <= 838
                                                      : sent.year <= 9999 && sent.month <= 12 &&
                                                            sent.day <= 31 && sent.hour <= 23);
    if (serverRange && !samePartsAs(held, sent))
        std::abort();
    if (vak::timeWord(held, type) != word)
        std::abort();

    // Bound as a parameter, it is the value the server sent (a time's days apart from its hours).
    vak::StatementParams params(1);
    params.bindWord(0, word, type, false);
    MYSQL_TIME bound = *static_cast<const MYSQL_TIME *>(params.binds()[0].buffer);
    if (type == FieldType::Time) {
        bound.hour += bound.day * 24;
        bound.day = 0;
    }
    if (serverRange && !samePartsAs(bound, sent))
        std::abort();

    const FieldValue value = vak::valueOf(word, type);
    const QString text = QString::fromLatin1(vak::textOf(value));
    const bool validDate = QDate::isValid(int(held.year), int(held.month), int(held.day));
    const bool validTime =
        held.hour <= 23 && held.minute <= 59 && held.second <= 59 && held.second_part / 1000 <= 999;
    const auto toSeconds = [](QTime t) { return QTime(t.hour(), t.minute(), t.second()); };
    // Text is written with four digits of year, as far as the server's dates go: a later year
    // (from a server that breaks its own rules) is written as nothing, or not as it reads back.
    const bool fourDigits = held.year <= 9999;
    if (const auto *date = std::get_if<QDate>(&value)) {
        if (date->isValid() != validDate ||
            (date->isValid() && fourDigits && QDate::fromString(text, Qt::ISODate) != *date))
            std::abort();
    } else if (const auto *time = std::get_if<QTime>(&value)) {
        if (time->isValid() != validTime ||
            (time->isValid() &&
             QTime::fromString(text, QStringLiteral("HH:mm:ss")) != toSeconds(*time)))
            std::abort();
    } else if (const auto *dateTime = std::get_if<QDateTime>(&value)) {
        // Qt takes a date with an impossible time of day (an hour past 23, which only a server
        // that breaks its own rules sends) as that day's midnight.
        if (dateTime->isValid() != validDate ||
            (validDate && !validTime && dateTime->time() != QTime(0, 0)))
            std::abort();
        if (dateTime->isValid() && fourDigits) {
            QDateTime again = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            again.setTimeSpec(Qt::UTC);
            if (again != QDateTime(dateTime->date(), toSeconds(dateTime->time()), Qt::UTC))
                std::abort();
        }
    } else {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data + 1),
                              static_cast<qsizetype>(size - 1));
    switch (data[0] % 5) {
    case 0:
        checkText(rest);
        break;
    case 1:
        checkFloat(Parts(rest));
        break;
    case 2:
        checkTime(Parts(rest), FieldType::Date);
        break;
    case 3:
        checkTime(Parts(rest), FieldType::Time);
        break;
    case 4:
        checkTime(Parts(rest), FieldType::DateTime);
        break;
    }
    return 0;
}
