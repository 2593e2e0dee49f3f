#include "db/dataset.h"

#include "base/errors.h"
#include "db/dbconnection.h"

#include <mysql.h>
#include <utility>

namespace vak {

namespace {

QList<FieldType> typesOf(const QList<FieldDef> &fields) {
    QList<FieldType> types;
    for (const FieldDef &field : fields)
        types.append(field.type);
    return types;
}

} // namespace

Field::Field(Dataset &dataset, int index, FieldDef def)
    : m_dataset(dataset), m_index(index), m_def(std::move(def)) {}

QString Field::name() const {
    return m_dataset.name() + QString::fromLatin1(m_def.name);
}

FieldValue Field::value() const {
    const std::optional<Dataset::Row> row = m_dataset.currentRow();
    return row ? m_dataset.m_store.valueAt(*row, m_index) : FieldValue{};
}

bool Field::isNull() const {
    return std::holds_alternative<std::monostate>(value());
}

QByteArray Field::asText() const {
    return textOf(value());
}

qint32 Field::asInteger() const {
    return integerOf(value());
}

double Field::asFloat() const {
    return floatOf(value());
}

QDate Field::asDate() const {
    return dateOf(value());
}

QTime Field::asTime() const {
    return timeOf(value());
}

QDateTime Field::asDateTime() const {
    const FieldValue &v = value();
    // A zero date ("0000-00-00") reads as NULL does.
    if (const auto *dateTime = std::get_if<QDateTime>(&v); dateTime && dateTime->isValid())
        return *dateTime;
    if (const auto *date = std::get_if<QDate>(&v); date && date->isValid())
        return QDateTime(*date, QTime(0, 0), Qt::UTC);
    if (const auto *time = std::get_if<QTime>(&v); time && time->isValid())
        return QDateTime(nullDateOf(), *time, Qt::UTC);
    return QDateTime(nullDateOf(), QTime(0, 0), Qt::UTC);
}

void Field::setText(const QByteArray &ansi) {
    if (!m_dataset.isEditing())
        throw Error(QStringLiteral("%1: Dataset not in edit or insert mode").arg(m_dataset.name()));
    if (m_def.type != FieldType::Text)
        throw Error(QStringLiteral("%1: Field '%2' is not a text field")
                        .arg(m_dataset.name(), QString::fromLatin1(m_def.name)));
    const QByteArray stored =
        m_dataset.m_db.codePage().fromAnsi(m_def.size > 0 ? ansi.left(m_def.size) : ansi);
    RowStore &rows = m_dataset.m_store;
    rows.setWord(m_dataset.m_current, m_index,
                 rows.keep(stored, FieldType::Text, m_dataset.m_db.codePage()));
}

Dataset::Dataset(const QString &name, DbConnection &db, const QString &selectSql,
                 const QByteArray &table, QList<FieldDef> fields)
    : m_name(name), m_db(db), m_table(table), m_select(positionalSelect(selectSql)), m_defs(fields),
      m_store(typesOf(fields)) {
    for (const QString &param : m_select.params)
        m_params.insert(param, std::nullopt);
    for (int i = 0; i < fields.size(); ++i) {
        m_fields.push_back(std::make_unique<Field>(*this, i, fields[i]));
        if (const QByteArray key = fields[i].name.toUpper(); !m_fieldIndex.contains(key))
            m_fieldIndex.insert(key, i); // the first of two same names, as a search finds it
    }
    m_db.attach(this);
}

// The statement goes first, because finishing and closing it needs the connection this dataset is
// about to leave.
Dataset::~Dataset() {
    dropStoreStatement();
    m_db.detach(this);
}

void Dataset::dropStoreStatement() {
    m_db.finishBehind(); // the statement may still be running
    if (m_storeStmt)
        mysql_stmt_close(m_storeStmt);
    m_storeStmt = nullptr;
    m_storeShape.clear();
}

// Sets the value for the next fetch; rows already read stay as they are until the dataset is
// closed and opened again. The name is looked up in capitals.
void Dataset::setParam(const QString &name, qint32 value) {
    const auto param = m_params.find(name.toUpper());
    if (param == m_params.end())
        throw Error(QStringLiteral("%1: Parameter '%2' not found").arg(m_name, name));
    *param = value;
}

void Dataset::setKeyColumn(const QByteArray &column) {
    m_keyField = fieldByName(column).m_index;
}

QByteArray Dataset::keyColumn() const {
    return m_keyField < 0 ? QByteArray()
                          : m_fields[static_cast<std::size_t>(m_keyField)]->columnName();
}

void Dataset::open() {
    if (isOpen())
        return;
    m_db.open();
    try {
        fetch();
    } catch (...) {
        m_store.clear(); // a closed dataset has no rows
        throw;
    }
    m_state = State::Browsing;
    m_current = 0;
    m_eof = isEmpty();
    notifyChanged();
    if (!isEmpty())
        scrolled();
}

void Dataset::fetch() {
    Statement stmt(m_db.handle());
    stmt.prepare(m_select.sql);
    StatementParams params(static_cast<std::size_t>(m_select.params.size()));
    for (qsizetype i = 0; i < m_select.params.size(); ++i)
        params.bindInteger(static_cast<std::size_t>(i), m_params.value(m_select.params[i]));
    SelectResult result(stmt, params, m_name, m_defs);
    m_singlePrecision = result.singlePrecision();

    const CodePage &codePage = m_db.codePage();
    const SelectResult::KeepBytes keep = [this, &codePage](const QByteArray &stored,
                                                           FieldType type) {
        return m_store.keep(stored, type, codePage);
    };
    while (result.next()) {
        m_store.appendNullRow();
        const int row = m_store.rowCount() - 1;
        for (int f = 0; f < static_cast<int>(m_fields.size()); ++f)
            m_store.setWord(row, f, result.word(f, keep));
    }
}

void Dataset::close() {
    dropStoreStatement();
    m_behind.reset();
    m_state = State::Closed;
    m_readRow.clear();
    m_store.clear();
    m_current = 0;
    m_eof = true;
    notifyChanged();
}

void Dataset::notifyChanged() const {
    if (afterChange)
        afterChange();
}

QByteArray Dataset::textAt(int row, int column) const {
    return textOf(valueAt(row, column));
}

FieldValue Dataset::valueAt(int row, int column) const {
    if (row < 0 || row >= recordCount())
        throw Error(QStringLiteral("%1: Row %2 out of range").arg(m_name).arg(row));
    return m_store.valueAt(m_store.row(row), column);
}

void Dataset::requireOpen() const {
    if (!isOpen())
        throw Error(
            QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(m_name));
}

void Dataset::scrolled() {
    if (afterScroll)
        afterScroll();
}

std::optional<Dataset::Row> Dataset::currentRow() const {
    if (!isOpen() || isEmpty())
        return std::nullopt;
    return m_store.row(m_current);
}

void Dataset::first() {
    requireOpen();
    post();
    m_current = 0;
    m_eof = isEmpty();
    scrolled();
}

void Dataset::next() {
    requireOpen();
    post();
    if (m_eof)
        return;
    if (m_current + 1 < recordCount())
        ++m_current;
    else
        m_eof = true;
    scrolled();
}

void Dataset::moveTo(int row) {
    requireOpen();
    post();
    if (row == m_current && !m_eof)
        return;
    if (row < 0 || row >= recordCount())
        throw Error(QStringLiteral("%1: Row %2 out of range").arg(m_name).arg(row));
    m_current = row;
    m_eof = false;
    scrolled();
}

int Dataset::fieldIndex(const QByteArray &column) const {
    // Names are mostly asked for as declared, in capitals: no copy made then.
    auto found = m_fieldIndex.constFind(column);
    if (found == m_fieldIndex.constEnd())
        found = m_fieldIndex.constFind(column.toUpper());
    if (found != m_fieldIndex.constEnd())
        return *found;
    throw Error(
        QStringLiteral("%1: Field '%2' not found").arg(m_name, QString::fromLatin1(column)));
}

Field &Dataset::fieldByName(const QByteArray &column) {
    return *m_fields[static_cast<std::size_t>(fieldIndex(column))];
}

void Dataset::edit() {
    requireOpen();
    if (isEditing())
        return;
    if (isEmpty())
        throw Error(QStringLiteral("%1: Cannot edit an empty dataset").arg(m_name));
    m_readRow = m_store.copyOf(m_current);
    m_state = State::Editing;
}

// The question marks come in a fixed order: new values, the key, then the values as read. Whoever
// binds the parameters must follow it. `changed` must not be empty, or the SET clause would have
// no assignment.
QByteArray Dataset::modifySql(const QList<int> &changed, const QList<int> &conditions) const {
    const QByteArray charset = m_db.codePage().sqlName();
    QByteArrayList assignments;
    for (int f : changed)
        assignments.append("  " + m_fields[static_cast<std::size_t>(f)]->columnName() + " = ?");
    // One row comparison, not a condition per column: the server sets a WHERE's conditions up
    // again on every execution, and one costs it less than twenty.
    QByteArrayList asStored, asRead;
    for (int f : conditions) {
        const Field &field = *m_fields[static_cast<std::size_t>(f)];
        const QByteArray column = m_table + '.' + field.columnName();
        // Text byte for byte, case and trailing blanks included, as the server sends the
        // column in the connection's character set; other values as the values they are.
        if (field.type() == FieldType::Text) {
            asStored << "CAST(CONVERT(" + column + " USING " + charset + ") AS BINARY)";
            asRead << "CAST(? AS BINARY)";
        } else {
            asStored << column;
            asRead << "?";
        }
    }
    // `<=>` is the comparison that treats two NULLs as equal; with `=` a column read as NULL would
    // never match and the row could not be stored.
    const QByteArray unchanged =
        conditions.isEmpty() ? QByteArray()
                             : " AND (" + asStored.join(", ") + ") <=> (" + asRead.join(", ") + ')';
    return "UPDATE " + m_table + " SET\n" + assignments.join(",\n") + "\nWHERE\n  " + m_table +
           '.' + keyColumn() + " = ?" + unchanged;
}

// A store on its way: its parameters (the statement's binds point into them), the row it
// stores and that row as read, and what it came to.
struct Dataset::Store {
    explicit Store(std::size_t values) : params(values) {}
    StatementParams params;
    int row = 0;
    RowCopy readRow;
    int waitingFor = 0; // what the library waits for while the store runs (0: finished)
    int result = 0;     // the library's result once finished
    bool failed = false;
    QByteArray error; // the library's message when it failed
    my_ulonglong updated = 0;
};

std::unique_ptr<Dataset::Store> Dataset::prepareStore() {
    const Row row = m_store.row(m_current);
    QList<int> changed;
    for (int f = 0; f < static_cast<int>(m_fields.size()); ++f) {
        if (!m_store.sameValue(row, m_readRow, f))
            changed.append(f);
    }
    if (changed.isEmpty())
        return nullptr;
    QList<int> conditions = changed;
    for (const QByteArray &column : storeGuard) {
        const int f = fieldByName(column).m_index;
        // The key as read is compared already: it finds the row.
        if (f != m_keyField && !conditions.contains(f))
            conditions.append(f);
    }
    if (m_keyField < 0)
        throw Error(QStringLiteral("%1: no key column to store a row by").arg(m_name));

    // New values, the row's key as read, then the values as read.
    QList<std::pair<int, std::optional<ValueWord>>> values;
    for (int f : changed)
        values.append({f, m_store.wordAt(row, f)});
    values.append({m_keyField, m_store.wordAt(m_readRow, m_keyField)});
    for (int f : conditions)
        values.append({f, m_store.wordAt(m_readRow, f)});

    auto store = std::make_unique<Store>(static_cast<std::size_t>(values.size()));
    store->row = m_current;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const auto [f, value] = values[i];
        store->params.bindWord(static_cast<std::size_t>(i), value,
                               m_fields[static_cast<std::size_t>(f)]->type(),
                               m_singlePrecision.value(f, false));
    }

    // The statement depends only on which columns are set and compared.
    QList<int> shape = changed;
    shape.append(-1);
    shape.append(conditions);
    if (!m_storeStmt || shape != m_storeShape) {
        dropStoreStatement();
        Statement stmt(m_db.handle());
        stmt.prepare(modifySql(changed, conditions));
        m_storeStmt = stmt.release();
        m_storeShape = shape;
    }
    return store;
}

void Dataset::startStore(Store &store) {
    if (mysql_stmt_bind_param(m_storeStmt, store.params.binds()) != 0) {
        store.failed = true;
        store.error = mysql_stmt_error(m_storeStmt);
        return;
    }
    if (m_db.runsBehind())
        store.waitingFor = mysql_stmt_execute_start(&store.result, m_storeStmt);
    else
        store.result = mysql_stmt_execute(m_storeStmt); // finishStore() has nothing to wait for
}

// Runs the started statement to its end and records the outcome without judging it. It may run as
// the connection's callback, away from the caller that made the edit, so the error waits for
// checkStore.
void Dataset::finishStore(Store &store) {
    if (store.failed)
        return;
    m_db.complete(store.waitingFor, [this, &store](int happened) {
        return mysql_stmt_execute_cont(&store.result, m_storeStmt, happened);
    });
    store.waitingFor = 0;
    if (store.result != 0) {
        store.failed = true;
        store.error = mysql_stmt_error(m_storeStmt);
        return;
    }
    store.updated = mysql_stmt_affected_rows(m_storeStmt);
}

void Dataset::checkStore(const Store &store) {
    if (store.failed) {
        // A statement that failed may be what a lost connection left.
        dropStoreStatement();
        throw sqlError(store.error.constData());
    }
    // The key alone should find one row, so a count of 0 means the row is gone or a compared value
    // differs. That case has its own type, RowChanged, so a caller can tell it from a real
    // failure.
    if (store.updated != 1) {
        const QString message =
            QStringLiteral("%1 record(s) updated. Only one record should have been updated.")
                .arg(store.updated);
        if (store.updated == 0)
            throw RowChanged(message);
        throw Error(message);
    }
}

void Dataset::post() {
    if (!isEditing())
        return;
    // An earlier store left running is settled first. Its failure is thrown here, before this edit
    // is sent, and the edit stays open.
    finishPost();
    if (const std::unique_ptr<Store> store = prepareStore()) {
        startStore(*store);
        finishStore(*store);
        // When this throws, the dataset is still editing and m_readRow still holds the old values,
        // so cancel() can restore the row.
        checkStore(*store);
    }
    editStored();
}

void Dataset::editStored() {
    m_readRow.clear();
    m_state = State::Browsing;
    if (afterRowStored)
        afterRowStored(m_current);
}

// Returns before the server has answered. The row in memory already shows the new values, and a
// refusal comes to light only when the outcome is collected by finishPost().
void Dataset::postBehind() {
    if (!isEditing())
        return;
    finishPost();
    std::unique_ptr<Store> store = prepareStore();
    if (!store) {
        editStored(); // nothing changed: nothing to send
        return;
    }
    // The row as read moves into the store, which frees m_readRow for the next edit and keeps what
    // is needed to undo this one.
    store->readRow = std::exchange(m_readRow, {});
    m_state = State::Browsing;
    startStore(*store);
    // The callback holds a plain pointer. Moving the unique_ptr into m_behind leaves the object
    // where it is, so the pointer stays good until finishPost() or close() releases it, both after
    // the statement has finished.
    m_db.runningBehind([this, running = store.get()] { finishStore(*running); });
    m_behind = std::move(store);
}

void Dataset::finishPost() {
    if (!m_behind)
        return;
    m_db.finishBehind();
    const std::unique_ptr<Store> store = std::move(m_behind);
    try {
        checkStore(*store);
    } catch (const Error &) {
        m_store.restore(store->row, store->readRow);
        throw;
    }
    if (afterRowStored)
        afterRowStored(store->row);
}

void Dataset::storeWhileUnchanged(int row, const QByteArray &column, const QByteArray &ansi) {
    requireOpen();
    Field &field = fieldByName(column);
    if (field.type() != FieldType::Text)
        throw Error(QStringLiteral("%1: Field '%2' is not a text field")
                        .arg(m_name, QString::fromLatin1(column)));
    if (m_keyField < 0)
        throw Error(QStringLiteral("%1: no key column to store a row by").arg(m_name));
    const int f = field.m_index;
    const Row read = m_store.row(row);
    if (textOf(m_store.valueAt(read, f)) == ansi)
        return; // the server would count no row changed
    const CodePage &codePage = m_db.codePage();
    const ValueWord stored =
        m_store.keep(codePage.fromAnsi(field.size() > 0 ? ansi.left(field.size()) : ansi),
                     FieldType::Text, codePage);
    Store store(3);
    store.params.bindWord(0, stored, FieldType::Text, false);
    store.params.bindWord(1, m_store.wordAt(read, m_keyField),
                          m_fields[static_cast<std::size_t>(m_keyField)]->type(),
                          m_singlePrecision.value(m_keyField, false));
    store.params.bindWord(2, m_store.wordAt(read, f), FieldType::Text, false);
    Statement stmt(m_db.handle());
    stmt.prepare(modifySql({f}, {f}));
    stmt.check(mysql_stmt_bind_param(stmt.get(), store.params.binds()));
    stmt.check(mysql_stmt_execute(stmt.get()));
    store.updated = mysql_stmt_affected_rows(stmt.get());
    checkStore(store);
    m_store.setWord(row, f, stored);
    if (afterRowStored)
        afterRowStored(row);
}

void Dataset::cancel() {
    if (!isEditing())
        return;
    m_store.restore(m_current, m_readRow);
    m_readRow.clear();
    m_state = State::Browsing;
}

} // namespace vak
