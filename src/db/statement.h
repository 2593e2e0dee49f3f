#pragma once

#include "db/fieldvalue.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The client library's types, known by name only outside the database layer's sources.
struct st_mysql;
struct st_mysql_stmt;
struct st_mysql_bind;
struct st_mysql_res;
struct st_mysql_time;

namespace vak {

// A value as the server sent it, in one word, so that a row of any columns is a row of words:
// an integer as itself; a float as its bits (a FLOAT column's value as the shortest decimal that
// reads back as the stored float); a date, time or date-time with every part as the server sent
// it (a time past 24 hours or below zero, microseconds, a zero date or day); a text or blob as the
// address of its pooled bytes.
using ValueWord = quint64;

// A text or blob value's word, from its pooled bytes, and back.
ValueWord bytesWord(const PooledBytes::Entry &entry);
const PooledBytes::Entry &entryOf(ValueWord word);
// The value as the tool reads it: a time outside 00:00 to 24:00 and a zero date read as invalid.
FieldValue valueOf(ValueWord word, FieldType type);
// A date, time or date-time as the library hands it over from the server, in one word and back.
// Every part within the server's ranges comes back as it was (a time's days as hours).
ValueWord timeWord(const st_mysql_time &time, FieldType type);
st_mysql_time timeOf(ValueWord word, FieldType type);
// The shortest decimal that reads back as `value`, as a double: what the timing system stored in
// a FLOAT column, not its binary widening.
double shortestDecimal(float value);

// Holds a statement of a connection and closes it on every way out. Failures
// throw vak::Error with the library's message (see sqlError).
class Statement {
public:
    explicit Statement(st_mysql *mysql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    st_mysql_stmt *get() const { return m_stmt; }
    // Hands the statement over; the caller closes it.
    st_mysql_stmt *release();
    // Throws the library's message when result is non-zero.
    void check(int result) const;
    void prepare(const QByteArray &sql) const;

private:
    st_mysql_stmt *m_stmt;
};

// A select as written, its parameters named ":name", turned into the form the
// server prepares: every value is bound, never written into the statement.
struct PositionalSelect {
    QByteArray sql;        // each ":name" outside quotes replaced by "?"
    QList<QString> params; // the parameters' names, upper-cased, by position
};
PositionalSelect positionalSelect(const QString &select);

// The parameters of one run of a statement. The binds point into the values
// this holds: it must stay in place until the statement has run.
class StatementParams {
public:
    explicit StatementParams(std::size_t count);
    ~StatementParams();
    StatementParams(const StatementParams &) = delete;
    StatementParams &operator=(const StatementParams &) = delete;

    // An integer, or NULL.
    void bindInteger(std::size_t at, std::optional<qint32> value);
    // A value as the server sent it (none: NULL), so that it compares equal to
    // the column it was read from: a FLOAT column's value as the float it was read as.
    void bindWord(std::size_t at, std::optional<ValueWord> word, FieldType type,
                  bool singlePrecision);
    bool isEmpty() const { return m_binds.empty(); }
    st_mysql_bind *binds();

private:
    struct Value;
    std::vector<st_mysql_bind> m_binds;
    std::vector<Value> m_values;
};

// The listed columns of a select's rows, read one row at a time as the server
// sends them (the library does not hold the result first). A value longer
// than its column's buffer is read whole all the same.
class SelectResult {
public:
    // Runs the prepared select with its parameters. Throws vak::Error with the
    // message the operator sees when a listed column is missing from the result
    // ("<name>: Field 'X' not found") or of a kind the tool cannot hold as its
    // type ("<name>: Type mismatch for field 'X', expecting: ... actual: ..."),
    // and with the library's message when the server refuses.
    SelectResult(Statement &stmt, StatementParams &params, const QString &name,
                 const QList<FieldDef> &fields);
    ~SelectResult();
    SelectResult(const SelectResult &) = delete;
    SelectResult &operator=(const SelectResult &) = delete;

    // By field: whether its column is single precision (FLOAT).
    const QList<bool> &singlePrecision() const { return m_singlePrecision; }

    // Moves to the next row; false after the last. Throws vak::Error when a
    // value cannot be read whole.
    bool next();
    // Keeps the bytes of a text or blob value as the server sent them, and gives their word.
    using KeepBytes = std::function<ValueWord(const QByteArray &stored, FieldType type)>;
    // The field's value in the current row (none: NULL).
    std::optional<ValueWord> word(int field, const KeepBytes &keep) const;

private:
    struct Column;

    Statement &m_stmt;
    QString m_name;
    QList<FieldDef> m_fields;
    st_mysql_res *m_metadata = nullptr;
    QList<int> m_columnOfField;
    QList<bool> m_singlePrecision;
    // By field: a DECIMAL column, read as its text (the library's own conversion to a double
    // follows the C library's locale, which reads "9.876" as 9 under a Portuguese one).
    QList<bool> m_decimalText;
    std::vector<st_mysql_bind> m_binds; // by result column
    std::vector<Column> m_columns;
};

} // namespace vak
