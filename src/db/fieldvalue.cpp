#include "db/fieldvalue.h"

#include <QLocale>

namespace vak {

QByteArray textOf(const FieldValue &v) {
    if (const auto *text = std::get_if<PooledBytes>(&v))
        return text->bytes();
    if (const auto *integer = std::get_if<qint32>(&v))
        return QByteArray::number(*integer);
    if (const auto *real = std::get_if<double>(&v))
        return QByteArray::number(*real, 'g', QLocale::FloatingPointShortest);
    if (const auto *date = std::get_if<QDate>(&v))
        return date->toString(Qt::ISODate).toLatin1();
    if (const auto *time = std::get_if<QTime>(&v))
        return time->toString(QStringLiteral("HH:mm:ss")).toLatin1();
    if (const auto *dateTime = std::get_if<QDateTime>(&v))
        return dateTime->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    return {};
}

} // namespace vak
