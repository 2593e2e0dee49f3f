#pragma once

#include "base/errors.h"
#include "db/dbconnection.h"
#include "db/fieldvalue.h"
#include "db/rowstore.h"
#include "db/statement.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vak {

class Dataset;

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
    explicit RowChanged(const QString &message) : Error(message, Kind::RowChanged) {}
};

// A cursor over the rows one select returned, fetched whole at open. A
// changed row is stored with one UPDATE of the changed columns that only
// applies while the row still holds the values that were read.
//
// A single-precision (FLOAT) column reads as the shortest decimal that gives
// back the stored float: 0.045 stored reads as 0.045, never as the widened
// 0.0450000017881393.
//
// A row keeps every value as the server sent it (see RowStore): text in the
// connection's character set besides its Windows-1252 copy, a time of 30:00:00
// or -01:00:00, microseconds, a zero date. A store is conditioned on those, so a
// value the tool reads with a loss still compares equal to what the row holds.
//
// A store finds its row by the key column the caller names (setKeyColumn):
// without one the dataset reads but does not store.
class Dataset : private ConnectionUser {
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

    // The column that identifies a row of the table: a store's UPDATE selects
    // its row by the value this column was read with. Throws vak::Error when
    // the dataset has no such column.
    void setKeyColumn(const QByteArray &column);
    // The key column as declared; empty when none was named.
    QByteArray keyColumn() const;

    // Runs the select (opening a closed connection first); the current row
    // is the first. No effect when open already.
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
    // The current row's index, 0 for the first.
    int recNo() const { return m_current; }
    int recordCount() const { return m_store.rowCount(); }
    bool isEmpty() const { return recordCount() == 0; }
    // Makes a row current, as the moves do (an edited row stored first); a move to the current
    // row stores only.
    void moveTo(int row);

    // Throws vak::Error when the dataset has no such column.
    Field &fieldByName(const QByteArray &column);

    void edit();
    // Stores the row being edited; no effect when not editing. One UPDATE of
    // the changed columns for the row of the key column's value as read, applied only while the
    // changed columns and those of storeGuard still hold the values that were read (the
    // affected-row count decides, no lock is taken). When it does not apply, throws RowChanged and
    // the row stays in edit; other failures throw vak::Error.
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
    // Stores `ansi` in a text column of a row of this open (by its index, not editing) at once,
    // applied only while that column still holds what was read, whatever the row's other
    // columns hold now. When it did not apply, throws RowChanged; other failures throw
    // vak::Error. Either way the row reads as before; once applied it reads `ansi`.
    void storeWhileUnchanged(int row, const QByteArray &column, const QByteArray &ansi);
    // Drops the changes of the row being edited: the row is as it was read.
    void cancel();

    // Runs after an open that returned rows, after every first(), and after a
    // next() that started before the end of the data.
    std::function<void()> afterScroll;

    // What a grid shows: the listed columns of every row, as text, and a
    // call after every change of the rows (open, close, a store).
    const QList<FieldDef> &fieldDefs() const { return m_defs; }
    QByteArray textAt(int row, int column) const;
    // A column of a row, by its place in fieldDefs(), whichever row is current; valid while the
    // dataset keeps the row.
    FieldValue valueAt(int row, int column) const;
    // The place of a column in fieldDefs(); throws vak::Error when the dataset has no such column.
    int fieldIndex(const QByteArray &column) const;
    std::function<void()> afterChange;
    // After a store: only that row's values changed.
    std::function<void(int row)> afterRowStored;

    // Columns a store is conditioned on besides the changed ones.
    QList<QByteArray> storeGuard;

private:
    friend class Field;
    void connectionClosing() override { close(); }
    enum class State { Closed, Browsing, Editing };
    using Row = RowStore::Row;
    using RowCopy = RowStore::RowCopy;

    void requireOpen() const;
    void notifyChanged() const;
    void dropStoreStatement();
    void scrolled();
    std::optional<Row> currentRow() const;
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
    // Reads the listed columns of the rows the select returns into the store, its parameters
    // bound as set.
    void fetch();

    QString m_name;
    DbConnection &m_db;
    QByteArray m_table;
    PositionalSelect m_select;
    QHash<QString, std::optional<qint32>> m_params;
    QList<FieldDef> m_defs;
    QList<bool> m_singlePrecision; // by field, as the latest result reported
    std::vector<std::unique_ptr<Field>> m_fields;
    QHash<QByteArray, int> m_fieldIndex; // upper-cased column name -> field
    int m_keyField = -1;                 // none: the dataset does not store

    State m_state = State::Closed;
    RowStore m_store; // the rows; emptied when they go
    int m_current = 0;
    bool m_eof = true;
    RowCopy m_readRow; // the current row as read, while editing
    // The latest store, prepared once and run for every row it fits; closed
    // with the dataset, before its connection.
    st_mysql_stmt *m_storeStmt = nullptr;
    QList<int> m_storeShape;         // the changed fields, -1, the compared ones
    std::unique_ptr<Store> m_behind; // the store running behind, until finished
};

} // namespace vak
