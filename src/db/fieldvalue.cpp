#include "db/fieldvalue.h"

#include <QLocale>
#include <cmath>

namespace vak {

QByteArray textOf(const FieldValue &v) {
    if (const auto *text = std::get_if<PooledBytes>(&v))
        return text->bytes();
    if (const auto *integer = std::get_if<qint32>(&v))
        return QByteArray::number(*integer);
    // Writes the fewest digits that read back as the same double: 0.1 gives 0.1.
    if (const auto *real = std::get_if<double>(&v))
        return QByteArray::number(*real, 'g', QLocale::FloatingPointShortest);
    // An invalid date gives an empty text.
    if (const auto *date = std::get_if<QDate>(&v))
        return date->toString(Qt::ISODate).toLatin1();
    if (const auto *time = std::get_if<QTime>(&v))
        return time->toString(QStringLiteral("HH:mm:ss")).toLatin1();
    if (const auto *dateTime = std::get_if<QDateTime>(&v))
        return dateTime->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    return {};
}

qint32 integerOf(const FieldValue &v) {
    if (const auto *integer = std::get_if<qint32>(&v))
        return *integer;
    // llround takes halves away from zero: 2.5 gives 3, -2.5 gives -3.
    if (const auto *real = std::get_if<double>(&v))
        return static_cast<qint32>(std::llround(*real));
    if (const auto *text = std::get_if<PooledBytes>(&v))
        return text->bytes().trimmed().toInt();
    return 0;
}

double floatOf(const FieldValue &v) {
    if (const auto *real = std::get_if<double>(&v))
        return *real;
    if (const auto *integer = std::get_if<qint32>(&v))
        return *integer;
    if (const auto *text = std::get_if<PooledBytes>(&v))
        return text->bytes().trimmed().toDouble();
    return 0;
}

const QDate &nullDateOf() {
    static const QDate date(1899, 12, 30);
    return date;
}

// The date and the time are taken apart without building a QDateTime.
QDate dateOf(const FieldValue &v) {
    if (const auto *dateTime = std::get_if<QDateTime>(&v); dateTime && dateTime->isValid())
        return dateTime->date();
    if (const auto *date = std::get_if<QDate>(&v); date && date->isValid())
        return *date;
    return nullDateOf();
}

QTime timeOf(const FieldValue &v) {
    if (const auto *dateTime = std::get_if<QDateTime>(&v); dateTime && dateTime->isValid())
        return dateTime->time();
    if (const auto *time = std::get_if<QTime>(&v); time && time->isValid())
        return *time;
    return QTime(0, 0);
}

} // namespace vak
