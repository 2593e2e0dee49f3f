#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Lets a failed expectation show Qt strings as their text instead of their bytes.
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *os) {
    *os << '"' << bytes.toStdString() << '"';
}
