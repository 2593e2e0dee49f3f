#pragma once

#include <QByteArray>
#include <QDateTime>
#include <utility>
#include <variant>

namespace vak {

// How the tool holds a column's values.
enum class FieldType { Integer, Text, Float, Date, Time, DateTime, Blob };

// A column the tool reads from a dataset's result; size bounds what is
// written to a text column (0: no bound).
struct FieldDef {
    QByteArray name;
    FieldType type;
    int size = 0;
};

// Text and blob values are held as bytes; other types in a word of their own.
inline bool holdsBytes(FieldType type) {
    return type == FieldType::Text || type == FieldType::Blob;
}

// The bytes of a text or blob value, kept once per dataset however many rows
// hold them, so that a row holds only their address and two values are equal
// exactly when they hold the same bytes. A text is kept both as the server
// sent it and as the tool reads it. Valid while its dataset keeps the row it
// came from.
class PooledBytes {
public:
    // The bytes as the server sent them -> the bytes as the tool reads them.
    using Entry = std::pair<const QByteArray, QByteArray>;
    explicit PooledBytes(const Entry &entry) : m_entry(&entry) {}
    // As the tool reads them: text in Windows-1252, a blob as stored.
    const QByteArray &bytes() const { return m_entry->second; }
    // As the server sent them: text in the connection's character set. A store is
    // conditioned on these, so a character Windows-1252 lacks still compares equal.
    const QByteArray &stored() const { return m_entry->first; }
    bool operator==(const PooledBytes &other) const = default;

private:
    const Entry *m_entry;
};

// One value of a row as the tool reads it: NULL, or the value in the form its
// FieldType holds it (Text as Windows-1252 bytes, Blob as the stored bytes).
// A time outside 00:00 to 24:00 and a zero date read as invalid; the row keeps
// what the server sent all the same (see RowStore).
using FieldValue =
    std::variant<std::monostate, qint32, double, QDate, QTime, QDateTime, PooledBytes>;

// A value as text: numbers in C notation, ISO dates, NULL empty.
QByteArray textOf(const FieldValue &value);
// A value as a number: a float rounded half away from zero (when it fits), a text read as a number
// in C notation between blanks, 0 for a text that is none and for every other value.
qint32 integerOf(const FieldValue &value);
double floatOf(const FieldValue &value);
// A value as a date or a time of day: of a date-time, its part; NULL and what is no valid date
// (or time) give nullDateOf(), 30 December 1899 (or 00:00).
QDate dateOf(const FieldValue &value);
QTime timeOf(const FieldValue &value);
const QDate &nullDateOf();

} // namespace vak
