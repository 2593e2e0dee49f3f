#pragma once

#include "base/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct st_mysql_stmt;

namespace vak {

class DbConnection;
class Dataset;

// How the tool holds a column's values.
enum class FieldType { Integer, Text, Float, Date, Time, DateTime, Blob };

// A column the tool reads from a dataset's result; size bounds what is
// written to a text column (0: no bound).
struct FieldDef {
    QByteArray name;
    FieldType type;
    int size = 0;
};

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
// what the server sent all the same (see Dataset).
using FieldValue =
    std::variant<std::monostate, qint32, double, QDate, QTime, QDateTime, PooledBytes>;

// A value as text: numbers in C notation, ISO dates, NULL empty.
QByteArray textOf(const FieldValue &value);

// A column of the dataset's current row. With no current row every column
// reads as NULL does.
class Field {
public:
    Field(Dataset &dataset, int index, FieldDef def);

    // The dataset's name followed by the column's, e.g. "qryCampeonatoCODIGO".
    QString name() const;
    QByteArray columnName() const { return m_def.name; }
    FieldType type() const { return m_def.type; }
    int size() const { return m_def.size; }

    bool isNull() const;
    // Windows-1252 text; NULL gives "". Numbers in C notation, dates as
    // yyyy-MM-dd, times as HH:mm:ss, date-times as "yyyy-MM-dd HH:mm:ss".
    QByteArray asText() const;
    // NULL gives 0; a float is rounded, a text parsed (0 when it is no number).
    qint32 asInteger() const;
    double asFloat() const;
    // NULL gives 30 December 1899, 00:00. A date-time is the date and time of day the column
    // holds, as a UTC QDateTime: the column carries no time zone, and a local one would move a
    // time that a change to daylight saving time skips (and ask the C library for the zone on
    // every row).
    QDate asDate() const;
    QTime asTime() const;
    QDateTime asDateTime() const;

    // Sets a text column of the row being edited, cut to the declared size.
    void setText(const QByteArray &ansi);

private:
    friend class Dataset;
    FieldValue value() const;

    Dataset &m_dataset;
    int m_index;
    FieldDef m_def;
};

// The store found the row no longer holding what it was conditioned on: the
// row was changed or deleted after it was read. Nothing was written.
class RowChanged : public Error {
public:
    using Error::Error;
};

// A cursor over the rows one select returned, fetched whole at open. A
// changed row is stored with one UPDATE of the changed columns that only
// applies while the row still holds the values that were read.
//
// A single-precision (FLOAT) column reads as the shortest decimal that gives
// back the stored float: 0.045 stored reads as 0.045, never as the widened
// 0.0450000017881393.
//
// A row keeps every value as the server sent it: text in the connection's
// character set besides its Windows-1252 copy, a time of 30:00:00 or -01:00:00,
// microseconds, a zero date. A store is conditioned on those, so a value the
// tool reads with a loss still compares equal to what the row holds.
class Dataset {
public:
    // selectSql names its parameters ":name"; every value is bound, never
    // written into the statement. The dataset must not outlive db.
    Dataset(const QString &name, DbConnection &db, const QString &selectSql,
            const QByteArray &table, QList<FieldDef> fields);
    ~Dataset();
    Dataset(const Dataset &) = delete;
    Dataset &operator=(const Dataset &) = delete;

    QString name() const { return m_name; }
    QByteArray table() const { return m_table; }

    // Matched without regard to case; takes effect at the next open. A
    // parameter never bound is NULL.
    void setParam(const QString &name, qint32 value);

    // Runs the select (opening a closed connection first); the current row
    // is the first. No effect when open already. The application's pending
    // events are processed after every 500 rows read.
    void open();
    // Drops the rows and a row being edited; the parameters keep their values. A store running
    // behind is finished and what it came to dropped: finish it first (finishPost).
    void close();
    bool isOpen() const { return m_state != State::Closed; }
    bool isEditing() const { return m_state == State::Editing; }

    // Moves store a row being edited first and move only if that succeeds.
    void first();
    void next();
    bool eof() const { return m_eof; }
    int recordCount() const { return static_cast<int>(m_rows.size()); }
    bool isEmpty() const { return m_rows.isEmpty(); }

    // Throws vak::Error when the dataset has no such column.
    Field &fieldByName(const QByteArray &column);

    void edit();
    // Stores the row being edited; no effect when not editing. One UPDATE of
    // the changed columns, applied only while the changed columns and those of
    // storeGuard still hold the values that were read (the affected-row count
    // decides, no lock is taken). When it does not apply, throws RowChanged
    // and the row stays in edit; other failures throw vak::Error.
    void post();
    // Stores the row being edited as post() does, but this returns once the UPDATE is on its way
    // and the server works on it while the caller goes on (DbConnection::runningBehind):
    // the dataset browses again and the row reads as edited. finishPost() tells how it went. When
    // the store cannot be started, throws vak::Error and the row stays in edit.
    void postBehind();
    // Waits for the store postBehind() started, if any, and tells how it went. When it applied,
    // afterRowStored runs for its row. When it did not apply, that row is as it was read again and
    // RowChanged is thrown; other failures restore the row too and throw vak::Error. Nothing when
    // no store is running. Storing an edited row (post(), postBehind(), a move) finishes a
    // running store first.
    void finishPost();
    bool isPostingBehind() const { return m_behind != nullptr; }
    // Drops the changes of the row being edited: the row is as it was read.
    void cancel();

    // Runs after an open that returned rows, after every first(), and after a
    // next() that started before the end of the data.
    std::function<void()> afterScroll;

    // What a grid shows: the listed columns of every row, as text, and a
    // call after every change of the rows (open, close, a store).
    const QList<FieldDef> &fieldDefs() const { return m_defs; }
    QByteArray textAt(int row, int column) const;
    std::function<void()> afterChange;
    // After a store: only that row's values changed.
    std::function<void(int row)> afterRowStored;

    // Columns a store is conditioned on besides the changed ones.
    QList<QByteArray> storeGuard;

private:
    friend class Field;
    enum class State { Closed, Browsing, Editing };
    // A row as held: NULL flags, one bit per field, in the first words; then one word per field,
    // its value in the form the field's type holds (see the row helpers of dataset.cpp). Eight
    // bytes a value keep 10,000 rows of 32 columns under 3 MiB.
    using Row = QList<quint64>;

    void requireOpen() const;
    void notifyChanged() const;
    void dropStoreStatement();
    void scrolled();
    const Row *currentRow() const;
    QByteArray modifySql(const QList<int> &changed, const QList<int> &conditions) const;
    struct Store;
    // The store of the row being edited, its statement prepared; none when nothing changed.
    std::unique_ptr<Store> prepareStore();
    // Sends the store on its way; finishStore waits for the server's answer and keeps it.
    void startStore(Store &store);
    void finishStore(Store &store);
    // Throws what the store came to when it did not update exactly its row.
    void checkStore(const Store &store);
    // The row being edited is stored, or needed no store: the dataset browses again.
    void editStored();
    // The pooled bytes of a text or blob value as the server sent them, added when new.
    const PooledBytes::Entry &pooled(const QByteArray &stored, FieldType type);
    // A row whose fields are all NULL; a field's value in a row as the tool reads it, the
    // word that holds it as the server sent it (none: NULL), and its change.
    Row nullRow() const;
    FieldValue valueAt(const Row &row, int field) const;
    std::optional<quint64> wordAt(const Row &row, int field) const;
    void setWord(Row &row, int field, std::optional<quint64> word) const;
    bool sameValue(const Row &a, const Row &b, int field) const;
    qsizetype flagWords() const { return static_cast<qsizetype>((m_fields.size() + 63) / 64); }
    // Runs a select with its "?" bound to values (none: NULL); the rows of the listed columns.
    QList<Row> fetch(const QByteArray &sql, const std::vector<std::optional<qint32>> &values);

    QString m_name;
    DbConnection &m_db;
    QByteArray m_table;
    QByteArray m_sql;            // with "?" in place of each parameter
    QList<QString> m_paramOrder; // upper-cased parameter names, by position
    QHash<QString, std::optional<qint32>> m_params;
    QList<FieldDef> m_defs;
    QList<bool> m_singlePrecision; // by field, as the latest result reported
    std::vector<std::unique_ptr<Field>> m_fields;
    QHash<QByteArray, int> m_fieldIndex; // upper-cased column name -> field

    struct BytesHash {
        std::size_t operator()(const QByteArray &bytes) const { return qHash(bytes); }
    };

    State m_state = State::Closed;
    // Every text and every blob value of the rows, once; emptied when the rows go. A node
    // stays in place while its pool keeps it, so a row may hold its address.
    using BytesPool = std::unordered_map<QByteArray, QByteArray, BytesHash>;
    BytesPool m_textPool;
    BytesPool m_blobPool;
    QList<Row> m_rows;
    int m_current = 0;
    bool m_eof = true;
    Row m_readRow; // the current row as read, while editing
    // The latest store, prepared once and run for every row it fits; closed
    // with the dataset, before its connection.
    st_mysql_stmt *m_storeStmt = nullptr;
    QList<int> m_storeShape;         // the changed fields, -1, the compared ones
    std::unique_ptr<Store> m_behind; // the store running behind, until finished
};

} // namespace vak
