#include "db/dataset.h"

#include "base/errors.h"
#include "db/dbconnection.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace vak {

namespace {

constexpr unsigned int kBinaryCharset = 63;
constexpr int kRowsPerSlice = 500;

const QDate &nullDate() {
    static const QDate date(1899, 12, 30);
    return date;
}

const char *typeName(FieldType type) {
    switch (type) {
    case FieldType::Integer:
        return "Integer";
    case FieldType::Text:
        return "String";
    case FieldType::Float:
        return "Float";
    case FieldType::Date:
        return "Date";
    case FieldType::Time:
        return "Time";
    case FieldType::DateTime:
        return "DateTime";
    case FieldType::Blob:
        return "Blob";
    }
    return "Unknown";
}

// What a result column is called, and as which FieldType the tool can hold
// it (none: it cannot).
struct ColumnKind {
    const char *name;
    std::optional<FieldType> type;
};

ColumnKind columnKind(const MYSQL_FIELD &column) {
    const bool isUnsigned = column.flags & UNSIGNED_FLAG;
    const bool binary = column.charsetnr == kBinaryCharset;
    switch (column.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
        return {isUnsigned ? "Word" : "SmallInt", FieldType::Integer};
    case MYSQL_TYPE_INT24:
        return {"Integer", FieldType::Integer};
    case MYSQL_TYPE_LONG:
        return isUnsigned ? ColumnKind{"LongWord", std::nullopt}
                          : ColumnKind{"Integer", FieldType::Integer};
    case MYSQL_TYPE_LONGLONG:
        return {"LargeInt", std::nullopt};
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return {"Float", FieldType::Float};
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return {"Date", FieldType::Date};
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
        return {"Time", FieldType::Time};
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
        return {"DateTime", FieldType::DateTime};
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
        if (binary)
            return {column.type == MYSQL_TYPE_STRING ? "Bytes" : "VarBytes", std::nullopt};
        return {"String", FieldType::Text};
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
        return {"String", FieldType::Text};
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
        return binary ? ColumnKind{"Blob", FieldType::Blob} : ColumnKind{"Memo", FieldType::Text};
    default:
        return {"Unknown", std::nullopt};
    }
}

// For each listed field, the index of its result column. Throws the message
// the operator sees when one is missing or of a kind the tool cannot hold.
QList<int> matchColumns(const QString &datasetName,
                        const std::vector<std::unique_ptr<Field>> &fields,
                        const MYSQL_FIELD *columns, unsigned int count) {
    QList<int> columnOfField;
    for (const auto &field : fields) {
        int found = -1;
        for (unsigned int c = 0; c < count && found < 0; ++c) {
            if (field->columnName().compare(QByteArray(columns[c].name, columns[c].name_length),
                                            Qt::CaseInsensitive) == 0)
                found = static_cast<int>(c);
        }
        const QString column = QString::fromLatin1(field->columnName());
        if (found < 0)
            throw Error(QStringLiteral("%1: Field '%2' not found").arg(datasetName, column));
        const ColumnKind kind = columnKind(columns[found]);
        if (kind.type != field->type())
            throw Error(QStringLiteral("%1: Type mismatch for field '%2', expecting: %3 actual: %4")
                            .arg(datasetName, column, QLatin1String(typeName(field->type())),
                                 QLatin1String(kind.name)));
        columnOfField.append(found);
    }
    return columnOfField;
}

// Where one result column lands while the rows are fetched.
struct ColumnBuffer {
    qint32 integer = 0;
    double real = 0;
    float single = 0;
    MYSQL_TIME time{};
    QByteArray bytes;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
};

// The shortest decimal that reads back as `value`, as a double: what the
// timing system stored in a FLOAT column, not its binary widening.
double shortestDecimal(float value) {
    char digits[32];
    const std::to_chars_result written = std::to_chars(std::begin(digits), std::end(digits), value);
    double result = value;
    std::from_chars(digits, written.ptr, result);
    return result;
}

// The most a text or blob column's buffer starts with; a longer value is read
// whole on its own, and the buffer grows to it.
constexpr unsigned long kLongestBuffered = 65536;

bool holdsBytes(FieldType type) {
    return type == FieldType::Text || type == FieldType::Blob;
}

void bindResult(MYSQL_BIND &bind, ColumnBuffer &buffer, FieldType type, unsigned long columnLength,
                bool singlePrecision) {
    bind.is_null = &buffer.isNull;
    bind.error = &buffer.error;
    bind.length = &buffer.length;
    switch (type) {
    case FieldType::Integer:
        bind.buffer_type = MYSQL_TYPE_LONG;
        bind.buffer = &buffer.integer;
        return;
    case FieldType::Float:
        if (singlePrecision) {
            bind.buffer_type = MYSQL_TYPE_FLOAT;
            bind.buffer = &buffer.single;
        } else {
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &buffer.real;
        }
        return;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
        bind.buffer_type = type == FieldType::Date   ? MYSQL_TYPE_DATE
                           : type == FieldType::Time ? MYSQL_TYPE_TIME
                                                     : MYSQL_TYPE_DATETIME;
        bind.buffer = &buffer.time;
        return;
    case FieldType::Text:
    case FieldType::Blob:
        // The column's declared length, so that its values mostly fit.
        buffer.bytes.resize(
            static_cast<qsizetype>(std::clamp<unsigned long>(columnLength, 1, kLongestBuffered)));
        bind.buffer_type = MYSQL_TYPE_BLOB;
        bind.buffer = buffer.bytes.data();
        bind.buffer_length = static_cast<unsigned long>(buffer.bytes.size());
        return;
    }
}

QTime toTime(const MYSQL_TIME &time) {
    return QTime(static_cast<int>(time.hour), static_cast<int>(time.minute),
                 static_cast<int>(time.second), static_cast<int>(time.second_part / 1000));
}

QDate toDate(const MYSQL_TIME &time) {
    return QDate(static_cast<int>(time.year), static_cast<int>(time.month),
                 static_cast<int>(time.day));
}

// A date, time or date-time in one word, every part as the server sent it: a
// time past 24 hours or below zero, microseconds, a zero date or day. A date or
// date-time takes its year (14 bits), month (4), day (5) and hour (5); a time
// its sign and hours (10 bits: up to 838); then the minute (6), second (6) and
// microsecond (20).
quint64 packedTime(const MYSQL_TIME &time, FieldType type) {
    const auto part = [](unsigned long value, int bits) {
        return quint64(value) & ((quint64(1) << bits) - 1);
    };
    // The library gives a time's whole hours in `hour`; a day is added should it not.
    const quint64 high =
        type == FieldType::Time
            ? part(time.neg, 1) << 10 | part(time.hour + time.day * 24, 10)
            : ((part(time.year, 14) << 4 | part(time.month, 4)) << 5 | part(time.day, 5)) << 5 |
                  part(time.hour, 5);
    return ((high << 6 | part(time.minute, 6)) << 6 | part(time.second, 6)) << 20 |
           part(time.second_part, 20);
}

MYSQL_TIME unpackedTime(quint64 word, FieldType type) {
    const auto take = [&word](int bits) {
        const auto value = static_cast<unsigned int>(word & ((quint64(1) << bits) - 1));
        word >>= bits;
        return value;
    };
    MYSQL_TIME time{};
    time.second_part = take(20);
    time.second = take(6);
    time.minute = take(6);
    if (type == FieldType::Time) {
        time.hour = take(10);
        time.neg = take(1) != 0;
        time.time_type = MYSQL_TIMESTAMP_TIME;
    } else {
        time.hour = take(5);
        time.day = take(5);
        time.month = take(4);
        time.year = take(14);
        time.time_type = type == FieldType::Date ? MYSQL_TIMESTAMP_DATE : MYSQL_TIMESTAMP_DATETIME;
    }
    return time;
}

// The word that holds a fetched value as the server sent it; none for NULL.
// `pooled` gives the dataset's copy of text and blob bytes.
template <typename Pool>
std::optional<quint64> readWord(const ColumnBuffer &buffer, FieldType type, bool singlePrecision,
                                Pool &&pooled) {
    if (buffer.isNull)
        return std::nullopt;
    switch (type) {
    case FieldType::Integer:
        return static_cast<quint64>(static_cast<qint64>(buffer.integer));
    case FieldType::Float:
        return std::bit_cast<quint64>(singlePrecision ? shortestDecimal(buffer.single)
                                                      : buffer.real);
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
        return packedTime(buffer.time, type);
    case FieldType::Text:
    case FieldType::Blob:
        return reinterpret_cast<quintptr>(
            &pooled(QByteArray(buffer.bytes.constData(), static_cast<qsizetype>(buffer.length))));
    }
    return std::nullopt;
}

// Holds a statement and frees it on every way out.
class Statement {
public:
    explicit Statement(MYSQL *mysql) : m_stmt(mysql_stmt_init(mysql)) {
        if (!m_stmt)
            throw sqlError(mysql_error(mysql));
    }
    ~Statement() {
        if (m_stmt)
            mysql_stmt_close(m_stmt);
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    MYSQL_STMT *get() const { return m_stmt; }
    // Hands the statement over; the caller closes it.
    MYSQL_STMT *release() { return std::exchange(m_stmt, nullptr); }
    // Throws the library's message when result is non-zero.
    void check(int result) const {
        if (result != 0)
            throw sqlError(mysql_stmt_error(m_stmt));
    }
    void prepare(const QByteArray &sql) const {
        check(mysql_stmt_prepare(m_stmt, sql.constData(), static_cast<unsigned long>(sql.size())));
    }

private:
    MYSQL_STMT *m_stmt;
};

// A value bound as a statement parameter; the bind points into it, so it
// must stay in place until the statement has run.
struct ParamValue {
    qint32 integer = 0;
    double real = 0;
    float single = 0;
    MYSQL_TIME time{};
    QByteArray bytes;
    unsigned long length = 0;
};

// Binds a select's parameter: an integer, or NULL.
void bindInteger(MYSQL_BIND &bind, ParamValue &storage, std::optional<qint32> value) {
    if (!value) {
        bind.buffer_type = MYSQL_TYPE_NULL;
        return;
    }
    storage.integer = *value;
    bind.buffer_type = MYSQL_TYPE_LONG;
    bind.buffer = &storage.integer;
}

// Binds a value of a row, as the server sent it (a row's word; none: NULL), as
// a store's parameter. A single-precision value is bound as the float it was
// read from, so it compares equal to the column.
void bindStored(MYSQL_BIND &bind, ParamValue &storage, std::optional<quint64> word, FieldType type,
                bool singlePrecision) {
    if (!word) {
        bind.buffer_type = MYSQL_TYPE_NULL;
        return;
    }
    switch (type) {
    case FieldType::Integer:
        storage.integer = static_cast<qint32>(*word);
        bind.buffer_type = MYSQL_TYPE_LONG;
        bind.buffer = &storage.integer;
        return;
    case FieldType::Float:
        storage.real = std::bit_cast<double>(*word);
        if (singlePrecision) {
            storage.single = static_cast<float>(storage.real);
            bind.buffer_type = MYSQL_TYPE_FLOAT;
            bind.buffer = &storage.single;
        } else {
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &storage.real;
        }
        return;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
        storage.time = unpackedTime(*word, type);
        if (type == FieldType::Time) {
            // A parameter's time carries its whole days apart from the hours.
            storage.time.day = storage.time.hour / 24;
            storage.time.hour %= 24;
        }
        bind.buffer_type = type == FieldType::Date   ? MYSQL_TYPE_DATE
                           : type == FieldType::Time ? MYSQL_TYPE_TIME
                                                     : MYSQL_TYPE_DATETIME;
        bind.buffer = &storage.time;
        return;
    case FieldType::Text:
    case FieldType::Blob: {
        storage.bytes =
            reinterpret_cast<const PooledBytes::Entry *>(static_cast<quintptr>(*word))->first;
        storage.length = static_cast<unsigned long>(storage.bytes.size());
        bind.buffer_type = type == FieldType::Blob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        bind.buffer = storage.bytes.data();
        bind.buffer_length = storage.length;
        bind.length = &storage.length;
        return;
    }
    }
}

// ---- A row as held: one word per value ----

// Where a field's NULL flag sits in a row: its word, and its bit in that word.
qsizetype flagWord(int field) {
    return field / 64;
}

quint64 flagBit(int field) {
    return quint64(1) << (field % 64);
}

// A value as the tool reads it, from the word that holds it as the server sent it.
FieldValue unpacked(quint64 word, FieldType type) {
    switch (type) {
    case FieldType::Integer:
        return static_cast<qint32>(static_cast<qint64>(word));
    case FieldType::Float:
        return std::bit_cast<double>(word);
    case FieldType::Date:
        return toDate(unpackedTime(word, type));
    case FieldType::Time:
        return toTime(unpackedTime(word, type));
    case FieldType::DateTime: {
        const MYSQL_TIME time = unpackedTime(word, type);
        return QDateTime(toDate(time), toTime(time), Qt::UTC);
    }
    case FieldType::Text:
    case FieldType::Blob:
        return PooledBytes(
            *reinterpret_cast<const PooledBytes::Entry *>(static_cast<quintptr>(word)));
    }
    return {};
}

bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

Field::Field(Dataset &dataset, int index, FieldDef def)
    : m_dataset(dataset), m_index(index), m_def(std::move(def)) {}

QString Field::name() const {
    return m_dataset.name() + QString::fromLatin1(m_def.name);
}

FieldValue Field::value() const {
    const Dataset::Row *row = m_dataset.currentRow();
    return row ? m_dataset.valueAt(*row, m_index) : FieldValue{};
}

bool Field::isNull() const {
    return std::holds_alternative<std::monostate>(value());
}

QByteArray Field::asText() const {
    return textOf(value());
}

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

qint32 Field::asInteger() const {
    const FieldValue &v = value();
    if (const auto *integer = std::get_if<qint32>(&v))
        return *integer;
    if (const auto *real = std::get_if<double>(&v))
        return static_cast<qint32>(std::llround(*real));
    if (const auto *text = std::get_if<PooledBytes>(&v))
        return text->bytes().trimmed().toInt();
    return 0;
}

double Field::asFloat() const {
    const FieldValue &v = value();
    if (const auto *real = std::get_if<double>(&v))
        return *real;
    if (const auto *integer = std::get_if<qint32>(&v))
        return *integer;
    if (const auto *text = std::get_if<PooledBytes>(&v))
        return text->bytes().trimmed().toDouble();
    return 0;
}

// The date and the time are taken apart without building a QDateTime.
QDate Field::asDate() const {
    const FieldValue &v = value();
    if (const auto *dateTime = std::get_if<QDateTime>(&v); dateTime && dateTime->isValid())
        return dateTime->date();
    if (const auto *date = std::get_if<QDate>(&v); date && date->isValid())
        return *date;
    return nullDate();
}

QTime Field::asTime() const {
    const FieldValue &v = value();
    if (const auto *dateTime = std::get_if<QDateTime>(&v); dateTime && dateTime->isValid())
        return dateTime->time();
    if (const auto *time = std::get_if<QTime>(&v); time && time->isValid())
        return *time;
    return QTime(0, 0);
}

QDateTime Field::asDateTime() const {
    const FieldValue &v = value();
    // A zero date ("0000-00-00") reads as NULL does.
    if (const auto *dateTime = std::get_if<QDateTime>(&v); dateTime && dateTime->isValid())
        return *dateTime;
    if (const auto *date = std::get_if<QDate>(&v); date && date->isValid())
        return QDateTime(*date, QTime(0, 0), Qt::UTC);
    if (const auto *time = std::get_if<QTime>(&v); time && time->isValid())
        return QDateTime(nullDate(), *time, Qt::UTC);
    return QDateTime(nullDate(), QTime(0, 0), Qt::UTC);
}

void Field::setText(const QByteArray &ansi) {
    if (!m_dataset.isEditing())
        throw Error(QStringLiteral("%1: Dataset not in edit or insert mode").arg(m_dataset.name()));
    if (m_def.type != FieldType::Text)
        throw Error(QStringLiteral("%1: Field '%2' is not a text field")
                        .arg(m_dataset.name(), QString::fromLatin1(m_def.name)));
    const QByteArray stored =
        m_dataset.m_db.codePage().fromAnsi(m_def.size > 0 ? ansi.left(m_def.size) : ansi);
    m_dataset.setWord(m_dataset.m_rows[m_dataset.m_current], m_index,
                      reinterpret_cast<quintptr>(&m_dataset.pooled(stored, FieldType::Text)));
}

Dataset::Dataset(const QString &name, DbConnection &db, const QString &selectSql,
                 const QByteArray &table, QList<FieldDef> fields)
    : m_name(name), m_db(db), m_table(table), m_defs(fields) {
    // Each ":name" outside quotes becomes a "?" bound at open.
    const QByteArray sql = selectSql.toUtf8();
    char quote = 0;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            m_sql += c;
            if (c == '\\' && i + 1 < sql.size())
                m_sql += sql[++i];
            else if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
            m_sql += c;
        } else if (c == ':' && i + 1 < sql.size() && isIdentifierChar(sql[i + 1])) {
            qsizetype end = i + 1;
            while (end < sql.size() && isIdentifierChar(sql[end]))
                ++end;
            const QString param = QString::fromUtf8(sql.mid(i + 1, end - i - 1)).toUpper();
            m_paramOrder.append(param);
            m_params.insert(param, std::nullopt);
            m_sql += '?';
            i = end - 1;
        } else {
            m_sql += c;
        }
    }
    for (int i = 0; i < fields.size(); ++i) {
        m_fields.push_back(std::make_unique<Field>(*this, i, fields[i]));
        if (const QByteArray key = fields[i].name.toUpper(); !m_fieldIndex.contains(key))
            m_fieldIndex.insert(key, i); // the first of two same names, as a search finds it
    }
    m_db.attach(this);
}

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

void Dataset::setParam(const QString &name, qint32 value) {
    const auto param = m_params.find(name.toUpper());
    if (param == m_params.end())
        throw Error(QStringLiteral("%1: Parameter '%2' not found").arg(m_name, name));
    *param = value;
}

void Dataset::open() {
    if (isOpen())
        return;
    m_db.open();
    std::vector<std::optional<qint32>> params;
    for (const QString &name : m_paramOrder)
        params.push_back(m_params.value(name));
    // What a failed open left: a closed dataset has no rows.
    m_textPool.clear();
    m_blobPool.clear();
    QList<Row> rows = fetch(m_sql, params);

    m_rows = std::move(rows);
    m_state = State::Browsing;
    m_current = 0;
    m_eof = m_rows.isEmpty();
    notifyChanged();
    if (!m_rows.isEmpty())
        scrolled();
}

QList<Dataset::Row> Dataset::fetch(const QByteArray &sql,
                                   const std::vector<std::optional<qint32>> &values) {
    Statement stmt(m_db.handle());
    stmt.prepare(sql);

    std::vector<MYSQL_BIND> params(values.size());
    std::vector<ParamValue> paramValues(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        std::memset(&params[i], 0, sizeof(MYSQL_BIND));
        bindInteger(params[i], paramValues[i], values[i]);
    }
    if (!params.empty())
        stmt.check(mysql_stmt_bind_param(stmt.get(), params.data()));
    stmt.check(mysql_stmt_execute(stmt.get()));

    // The rows are read as the server sends them, not stored by the library
    // first: a result of 10,000 rows is not held twice.
    MYSQL_RES *metadata = mysql_stmt_result_metadata(stmt.get());
    if (!metadata)
        throw sqlError(mysql_stmt_error(stmt.get()));
    const auto freeMetadata = qScopeGuard([metadata] { mysql_free_result(metadata); });
    const unsigned int columnCount = mysql_num_fields(metadata);
    const MYSQL_FIELD *columns = mysql_fetch_fields(metadata);
    const QList<int> columnOfField = matchColumns(m_name, m_fields, columns, columnCount);
    m_singlePrecision.clear();
    for (int c : columnOfField)
        m_singlePrecision.append(columns[c].type == MYSQL_TYPE_FLOAT);

    // Columns the dataset does not list are bound to nothing; the library
    // reports them as cut short, so only the listed columns' flags count.
    std::vector<MYSQL_BIND> results(columnCount);
    std::vector<ColumnBuffer> buffers(columnCount);
    for (std::size_t c = 0; c < columnCount; ++c) {
        std::memset(&results[c], 0, sizeof(MYSQL_BIND));
        results[c].buffer_type = MYSQL_TYPE_NULL;
        results[c].error = &buffers[c].error;
    }
    for (std::size_t f = 0; f < m_fields.size(); ++f) {
        const auto c = static_cast<std::size_t>(columnOfField[static_cast<qsizetype>(f)]);
        bindResult(results[c], buffers[c], m_fields[f]->type(), columns[c].length,
                   m_singlePrecision[static_cast<qsizetype>(f)]);
    }
    stmt.check(mysql_stmt_bind_result(stmt.get(), results.data()));

    QList<Row> rows;
    for (;;) {
        // A long result is read in slices, with the window's events between
        // them, so the window does not freeze while thousands of rows load.
        if (!rows.isEmpty() && rows.size() % kRowsPerSlice == 0)
            QCoreApplication::processEvents();
        const int status = mysql_stmt_fetch(stmt.get());
        if (status == MYSQL_NO_DATA)
            break;
        if (status != MYSQL_DATA_TRUNCATED)
            stmt.check(status);
        Row row = nullRow();
        bool grown = false;
        for (std::size_t f = 0; f < m_fields.size(); ++f) {
            const auto c = static_cast<std::size_t>(columnOfField[static_cast<qsizetype>(f)]);
            ColumnBuffer &buffer = buffers[c];
            if (buffer.error && holdsBytes(m_fields[f]->type()) && buffer.length > 0) {
                // Longer than its buffer: the buffer grows and the value is read again.
                buffer.bytes.resize(static_cast<qsizetype>(buffer.length));
                results[c].buffer = buffer.bytes.data();
                results[c].buffer_length = buffer.length;
                stmt.check(mysql_stmt_fetch_column(stmt.get(), &results[c],
                                                   static_cast<unsigned int>(c), 0));
                grown = true;
            }
            if (buffer.error)
                throw Error(QStringLiteral("%1: the value of '%2' could not be read whole")
                                .arg(m_name, QString::fromLatin1(m_fields[f]->columnName())));
            const FieldType type = m_fields[f]->type();
            setWord(row, static_cast<int>(f),
                    readWord(buffers[c], type, m_singlePrecision[static_cast<qsizetype>(f)],
                             [this, type](const QByteArray &bytes) -> const PooledBytes::Entry & {
                                 return pooled(bytes, type);
                             }));
        }
        rows.append(std::move(row));
        if (grown)
            stmt.check(mysql_stmt_bind_result(stmt.get(), results.data()));
    }

    return rows;
}

const PooledBytes::Entry &Dataset::pooled(const QByteArray &stored, FieldType type) {
    BytesPool &pool = type == FieldType::Text ? m_textPool : m_blobPool;
    auto found = pool.find(stored);
    if (found == pool.end()) {
        QByteArray read = type == FieldType::Text ? m_db.codePage().toAnsi(stored) : stored;
        if (read == stored)
            read = stored; // the same bytes, held once
        found = pool.emplace(stored, std::move(read)).first;
    }
    return *found;
}

Dataset::Row Dataset::nullRow() const {
    Row row(flagWords() + static_cast<qsizetype>(m_fields.size()), 0);
    for (int f = 0; f < static_cast<int>(m_fields.size()); ++f)
        row[flagWord(f)] |= flagBit(f);
    return row;
}

std::optional<quint64> Dataset::wordAt(const Row &row, int field) const {
    if (row.at(flagWord(field)) & flagBit(field))
        return std::nullopt;
    return row.at(flagWords() + field);
}

FieldValue Dataset::valueAt(const Row &row, int field) const {
    const std::optional<quint64> word = wordAt(row, field);
    if (!word)
        return {};
    return unpacked(*word, m_fields[static_cast<std::size_t>(field)]->type());
}

void Dataset::setWord(Row &row, int field, std::optional<quint64> word) const {
    if (word)
        row[flagWord(field)] &= ~flagBit(field);
    else
        row[flagWord(field)] |= flagBit(field);
    row[flagWords() + field] = word.value_or(0);
}

bool Dataset::sameValue(const Row &a, const Row &b, int field) const {
    return (a.at(flagWord(field)) & flagBit(field)) == (b.at(flagWord(field)) & flagBit(field)) &&
           a.at(flagWords() + field) == b.at(flagWords() + field);
}

void Dataset::close() {
    dropStoreStatement();
    m_behind.reset();
    m_state = State::Closed;
    m_rows.clear();
    m_readRow.clear();
    m_textPool.clear();
    m_blobPool.clear();
    m_current = 0;
    m_eof = true;
    notifyChanged();
}

void Dataset::notifyChanged() const {
    if (afterChange)
        afterChange();
}

QByteArray Dataset::textAt(int row, int column) const {
    return textOf(valueAt(m_rows.at(row), column));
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

const Dataset::Row *Dataset::currentRow() const {
    return isOpen() && !m_rows.isEmpty() ? &m_rows[m_current] : nullptr;
}

void Dataset::first() {
    requireOpen();
    post();
    m_current = 0;
    m_eof = m_rows.isEmpty();
    scrolled();
}

void Dataset::next() {
    requireOpen();
    post();
    if (m_eof)
        return;
    if (m_current + 1 < m_rows.size())
        ++m_current;
    else
        m_eof = true;
    scrolled();
}

Field &Dataset::fieldByName(const QByteArray &column) {
    // Names are mostly asked for as declared, in capitals: no copy made then.
    auto found = m_fieldIndex.constFind(column);
    if (found == m_fieldIndex.constEnd())
        found = m_fieldIndex.constFind(column.toUpper());
    if (found != m_fieldIndex.constEnd())
        return *m_fields[static_cast<std::size_t>(*found)];
    throw Error(
        QStringLiteral("%1: Field '%2' not found").arg(m_name, QString::fromLatin1(column)));
}

void Dataset::edit() {
    requireOpen();
    if (isEditing())
        return;
    if (m_rows.isEmpty())
        throw Error(QStringLiteral("%1: Cannot edit an empty dataset").arg(m_name));
    m_readRow = m_rows[m_current];
    m_state = State::Editing;
}

QByteArray Dataset::modifySql(const QList<int> &changed, const QList<int> &conditions) const {
    const QByteArray charset = m_db.codePage().sqlName();
    QByteArrayList assignments;
    for (int f : changed)
        assignments.append("  " + m_fields[static_cast<std::size_t>(f)]->columnName() + " = ?");
    QByteArray unchanged;
    for (int f : conditions) {
        const Field &field = *m_fields[static_cast<std::size_t>(f)];
        const QByteArray column = m_table + '.' + field.columnName();
        // Text byte for byte, case and trailing blanks included, as the server sends the
        // column in the connection's character set; other values as the values they are.
        if (field.type() == FieldType::Text)
            unchanged += " AND CAST(CONVERT(" + column + " USING " + charset +
                         ") AS BINARY) <=> CAST(? AS BINARY)";
        else
            unchanged += " AND " + column + " <=> ?";
    }
    return "UPDATE " + m_table + " SET\n" + assignments.join(",\n") + "\nWHERE\n  " + m_table +
           ".CODIGO = ?" + unchanged;
}

// A store on its way: its parameters (the statement's binds point into them), the row it
// stores and that row as read, and what it came to.
struct Dataset::Store {
    std::vector<MYSQL_BIND> binds;
    std::vector<ParamValue> values;
    int row = 0;
    Row readRow;
    int waitingFor = 0; // what the library waits for while the store runs (0: finished)
    int result = 0;     // the library's result once finished
    bool failed = false;
    QByteArray error; // the library's message when it failed
    my_ulonglong updated = 0;
};

std::unique_ptr<Dataset::Store> Dataset::prepareStore() {
    const Row &row = m_rows[m_current];
    QList<int> changed;
    for (int f = 0; f < static_cast<int>(m_fields.size()); ++f) {
        if (!sameValue(row, m_readRow, f))
            changed.append(f);
    }
    if (changed.isEmpty())
        return nullptr;
    QList<int> conditions = changed;
    for (const QByteArray &column : storeGuard) {
        const int f = fieldByName(column).m_index;
        if (!conditions.contains(f))
            conditions.append(f);
    }
    const int codeIndex = fieldByName("CODIGO").m_index;

    // New values, the row's code as read, then the values as read.
    QList<std::pair<int, std::optional<quint64>>> values;
    for (int f : changed)
        values.append({f, wordAt(row, f)});
    values.append({codeIndex, wordAt(m_readRow, codeIndex)});
    for (int f : conditions)
        values.append({f, wordAt(m_readRow, f)});

    auto store = std::make_unique<Store>();
    store->row = m_current;
    store->binds.resize(static_cast<std::size_t>(values.size()));
    store->values.resize(store->binds.size());
    for (std::size_t i = 0; i < store->binds.size(); ++i) {
        const auto [f, value] = values[static_cast<qsizetype>(i)];
        std::memset(&store->binds[i], 0, sizeof(MYSQL_BIND));
        bindStored(store->binds[i], store->values[i], value,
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
    if (mysql_stmt_bind_param(m_storeStmt, store.binds.data()) != 0) {
        store.failed = true;
        store.error = mysql_stmt_error(m_storeStmt);
        return;
    }
    store.waitingFor = mysql_stmt_execute_start(&store.result, m_storeStmt);
}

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
    finishPost();
    if (const std::unique_ptr<Store> store = prepareStore()) {
        startStore(*store);
        finishStore(*store);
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

void Dataset::postBehind() {
    if (!isEditing())
        return;
    finishPost();
    std::unique_ptr<Store> store = prepareStore();
    if (!store) {
        editStored(); // nothing changed: nothing to send
        return;
    }
    store->readRow = std::exchange(m_readRow, {});
    m_state = State::Browsing;
    startStore(*store);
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
        m_rows[store->row] = store->readRow;
        throw;
    }
    if (afterRowStored)
        afterRowStored(store->row);
}

void Dataset::cancel() {
    if (!isEditing())
        return;
    m_rows[m_current] = m_readRow;
    m_readRow.clear();
    m_state = State::Browsing;
}

} // namespace vak
