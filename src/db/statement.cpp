/*
 * Runs prepared statements through the MySQL client library and carries values between its buffers
 * and the 64-bit words that rows are made of. positionalSelect() turns named parameters into
 * question marks, StatementParams holds the values to send, and SelectResult executes, matches the
 * result's columns to the listed fields and fetches row by row. Both directions share the word
 * layouts: what word() encodes, valueOf() and bindWord() decode. The library keeps raw pointers
 * into the parameter and column buffers, so these must stay in place from binding until the calls
 * that use them.
 */
#include "db/statement.h"

#include "base/errors.h"
#include "db/dbconnection.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>
#include <mysql.h>
#include <utility>

namespace vak {

namespace {

// The character set number the library reports for raw bytes. BLOB and TEXT columns share their
// type codes, so this is what tells them apart.
constexpr unsigned int kBinaryCharset = 63;

// The most a text or blob column's buffer starts with; a longer value is read
// whole on its own, and the buffer grows to it.
constexpr unsigned long kLongestBuffered = 65536;
// A DECIMAL's text: 65 digits, a sign and a point.
constexpr unsigned long kLongestDecimal = 67;

// The expected type's name in a mismatch message, in the same words columnKind() uses for the
// actual one.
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

// A kind without a FieldType is one the tool refuses to read. An unsigned INT reaches 4294967295
// and a BIGINT goes further, both past what a qint32 holds, while the smaller integers fit whether
// signed or not.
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
QList<int> matchColumns(const QString &datasetName, const QList<FieldDef> &fields,
                        const MYSQL_FIELD *columns, unsigned int count) {
    QList<int> columnOfField;
    for (const FieldDef &field : fields) {
        int found = -1;
        // Stops at the first match, so of two result columns with the same name the earlier one is
        // read.
        for (unsigned int c = 0; c < count && found < 0; ++c) {
            if (field.name.compare(QByteArray(columns[c].name, columns[c].name_length),
                                   Qt::CaseInsensitive) == 0)
                found = static_cast<int>(c);
        }
        const QString column = QString::fromLatin1(field.name);
        if (found < 0)
            throw Error(QStringLiteral("%1: Field '%2' not found").arg(datasetName, column));
        const ColumnKind kind = columnKind(columns[found]);
        // A kind with no type equals no field type, so this also refuses the columns the tool
        // cannot hold, such as LargeInt.
        if (kind.type != field.type)
            throw Error(QStringLiteral("%1: Type mismatch for field '%2', expecting: %3 actual: %4")
                            .arg(datasetName, column, QLatin1String(typeName(field.type)),
                                 QLatin1String(kind.name)));
        // Appended once per field, in step with `fields`, so the field's position is the index
        // into this list.
        columnOfField.append(found);
    }
    return columnOfField;
}

// Anything but a date or a time falls to date-time, so callers pass only the three calendar types.
enum_field_types timeBufferType(FieldType type) {
    return type == FieldType::Date   ? MYSQL_TYPE_DATE
           : type == FieldType::Time ? MYSQL_TYPE_TIME
                                     : MYSQL_TYPE_DATETIME;
}

QTime toTime(const MYSQL_TIME &time) {
    // second_part counts microseconds and QTime holds milliseconds, so 123456 becomes 123. An hour
    // of 24 or more makes the QTime invalid.
    return QTime(static_cast<int>(time.hour), static_cast<int>(time.minute),
                 static_cast<int>(time.second), static_cast<int>(time.second_part / 1000));
}

QDate toDate(const MYSQL_TIME &time) {
    return QDate(static_cast<int>(time.year), static_cast<int>(time.month),
                 static_cast<int>(time.day));
}

bool isIdentifierChar(char c) {
    // The cast matters: isalnum is undefined for a negative value, which a byte above 127 becomes
    // where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

ValueWord bytesWord(const PooledBytes::Entry &entry) {
    return reinterpret_cast<quintptr>(&entry);
}

// Only for a word bytesWord() made, while its entry still exists: nothing in a word tells an
// address from a number.
const PooledBytes::Entry &entryOf(ValueWord word) {
    return *reinterpret_cast<const PooledBytes::Entry *>(static_cast<quintptr>(word));
}

FieldValue valueOf(ValueWord word, FieldType type) {
    switch (type) {
    case FieldType::Integer:
        // Undoes the sign extension of word(): -1 is kept as 64 set bits and narrows back to -1.
        return static_cast<qint32>(static_cast<qint64>(word));
    case FieldType::Float:
        return std::bit_cast<double>(word);
    case FieldType::Date:
        return toDate(timeOf(word, type));
    case FieldType::Time:
        return toTime(timeOf(word, type));
    case FieldType::DateTime: {
        const MYSQL_TIME time = timeOf(word, type);
        // UTC keeps the clock reading as it came; in local time a reading that falls in a daylight
        // saving gap would not exist.
        return QDateTime(toDate(time), toTime(time), Qt::UTC);
    }
    case FieldType::Text:
    case FieldType::Blob:
        return PooledBytes(entryOf(word));
    }
    return {};
}

// A date or date-time takes its year (14 bits), month (4), day (5) and hour (5); a time its
// sign and hours (10 bits: up to 838); then the minute (6), second (6) and microsecond (20).
ValueWord timeWord(const MYSQL_TIME &time, FieldType type) {
    // Masks a value to its bits, so that one out of range cannot spill into its neighbour. Ten
    // bits hold up to 1023, enough for 838 hours, and a date-time takes 60 of the word's 64 bits.
    const auto part = [](unsigned long value, int bits) {
        return quint64(value) & ((quint64(1) << bits) - 1);
    };
    // The library gives a time's whole hours in `hour`; a day is added should it not.
    const quint64 high =
        type == FieldType::Time
            ? part(time.neg, 1) << 10 | part(time.hour + time.day * 24, 10)
            : ((part(time.year, 14) << 4 | part(time.month, 4)) << 5 | part(time.day, 5)) << 5 |
                  part(time.hour, 5);
    // For the time 10:30:00, hour and minute make 10 * 64 + 30 = 670, the second makes it 670 * 64
    // + 0 = 42880, and the microseconds fill the 20 bits below.
    return ((high << 6 | part(time.minute, 6)) << 6 | part(time.second, 6)) << 20 |
           part(time.second_part, 20);
}

// Reads the parts back from the low end, in the reverse of the order timeWord() packed them. Each
// take() shifts the local copy of `word`, so the calls cannot change places.
MYSQL_TIME timeOf(ValueWord word, FieldType type) {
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
        // May be above 23, as in 838:59:59; the day stays 0 and bindWord() splits the days off
        // when it sends the value.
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

// Gives the double a person would expect from a FLOAT. Widening 0.1f directly yields
// 0.10000000149011612; writing its shortest digits, 0.1, and reading those as a double yields 0.1.
double shortestDecimal(float value) {
    char digits[32];
    const std::to_chars_result written = std::to_chars(std::begin(digits), std::end(digits), value);
    // from_chars leaves the result alone when it fails, so the plain widening is the fallback.
    double result = value;
    std::from_chars(digits, written.ptr, result);
    return result;
}

// ---- Statement ----

Statement::Statement(MYSQL *mysql) : m_stmt(mysql_stmt_init(mysql)) {
    if (!m_stmt)
        throw sqlError(mysql_error(mysql));
}

// The handle is null after release(), and the new owner closes it.
Statement::~Statement() {
    if (m_stmt)
        mysql_stmt_close(m_stmt);
}

// Hands the statement to the caller, who must close it. This object is then empty and its other
// calls must not be used.
MYSQL_STMT *Statement::release() {
    return std::exchange(m_stmt, nullptr);
}

// For the result of a mysql_stmt_ call, where 0 means success. Goes right after that call, since a
// later one on the same statement may replace the message.
void Statement::check(int result) const {
    if (result != 0)
        throw sqlError(mysql_stmt_error(m_stmt));
}

void Statement::prepare(const QByteArray &sql) const {
    check(mysql_stmt_prepare(m_stmt, sql.constData(), static_cast<unsigned long>(sql.size())));
}

// Replaces each :name outside quotes with a question mark and lists the names in upper case, one
// entry per occurrence and in order, as the server wants one value per mark. For example, a = :id
// or b = :Id becomes a = ? or b = ? with the names ID and ID.
PositionalSelect positionalSelect(const QString &select) {
    PositionalSelect result;
    const QByteArray sql = select.toUtf8();
    // The quote character that opened the text being copied, or 0 outside quotes.
    char quote = 0;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            result.sql += c;
            // A backslash takes the next byte along, so an escaped quote does not end the text. A
            // doubled quote needs no case of its own: it closes the text and opens it again at
            // once.
            if (c == '\\' && i + 1 < sql.size())
                result.sql += sql[++i];
            else if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
            result.sql += c;
        } else if (c == ':' && i + 1 < sql.size() && isIdentifierChar(sql[i + 1])) {
            qsizetype end = i + 1;
            while (end < sql.size() && isIdentifierChar(sql[end]))
                ++end;
            result.params.append(QString::fromUtf8(sql.mid(i + 1, end - i - 1)).toUpper());
            result.sql += '?';
            // Leaves i on the name's last byte; the loop's ++i then moves past it.
            i = end - 1;
        } else {
            // A colon with no identifier character after it, as in :=, also lands here and stays.
            result.sql += c;
        }
    }
    return result;
}

// ---- Parameters ----

// A parameter's value; its bind points into it.
struct StatementParams::Value {
    qint32 integer = 0;
    double real = 0;
    float single = 0;
    MYSQL_TIME time{};
    QByteArray bytes;
    unsigned long length = 0;
};

// All values are made here at their final count, and the bind methods only index into them, so the
// addresses put into the binds stay good.
StatementParams::StatementParams(std::size_t count) : m_binds(count), m_values(count) {
    for (MYSQL_BIND &bind : m_binds)
        std::memset(&bind, 0, sizeof(MYSQL_BIND));
}

// Defined here because destroying the values needs Value complete, which it is only after its
// definition above.
StatementParams::~StatementParams() = default;

MYSQL_BIND *StatementParams::binds() {
    return m_binds.data();
}

void StatementParams::bindInteger(std::size_t at, std::optional<qint32> value) {
    MYSQL_BIND &bind = m_binds[at];
    if (!value) {
        bind.buffer_type = MYSQL_TYPE_NULL;
        return;
    }
    Value &storage = m_values[at];
    // The bind points at this copy, as the argument is gone by the time the statement runs.
    storage.integer = *value;
    bind.buffer_type = MYSQL_TYPE_LONG;
    bind.buffer = &storage.integer;
}

void StatementParams::bindWord(std::size_t at, std::optional<ValueWord> word, FieldType type,
                               bool singlePrecision) {
    MYSQL_BIND &bind = m_binds[at];
    Value &storage = m_values[at];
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
            // A FLOAT column holds 0.1 as about 0.10000000149, which the double 0.1 does not
            // equal. Narrowed to a float, the value matches the column again.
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
        storage.time = timeOf(*word, type);
        if (type == FieldType::Time) {
            // A parameter's time carries its whole days apart from the hours.
            storage.time.day = storage.time.hour / 24;
            // 838 hours become 34 days and 22 hours.
            storage.time.hour %= 24;
        }
        bind.buffer_type = timeBufferType(type);
        bind.buffer = &storage.time;
        return;
    case FieldType::Text:
    case FieldType::Blob:
        // The bytes as the server sent them, not the converted ones, so that a comparison on the
        // server meets its own value.
        storage.bytes = entryOf(*word).first;
        storage.length = static_cast<unsigned long>(storage.bytes.size());
        // The server takes a string in the connection's character set and a blob as raw bytes.
        bind.buffer_type = type == FieldType::Blob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        // The QByteArray shares its data with the pool's entry until data() detaches it, so the
        // bind points at bytes this parameter owns.
        bind.buffer = storage.bytes.data();
        bind.buffer_length = storage.length;
        bind.length = &storage.length;
        return;
    }
}

// ---- Results ----

// Where one result column lands while the rows are fetched.
struct SelectResult::Column {
    // Only the member that bindTo() or bindToText() chose is filled; word() must read that same
    // one.
    qint32 integer = 0;
    double real = 0;
    float single = 0;
    MYSQL_TIME time{};
    QByteArray bytes;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;

    // Binds the column to land here as the field's type holds it.
    void bindTo(MYSQL_BIND &bind, FieldType type, unsigned long columnLength, bool singlePrecision);
    // Binds the column to land here as the text the server sends, at most `size` bytes.
    void bindToText(MYSQL_BIND &bind, unsigned long size);
};

// For DECIMAL columns, whose digits arrive as text for word() to read as a double.
void SelectResult::Column::bindToText(MYSQL_BIND &bind, unsigned long size) {
    bind.is_null = &isNull;
    bind.error = &error;
    bind.length = &length;
    bytes.resize(static_cast<qsizetype>(size));
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = bytes.data();
    bind.buffer_length = size;
}

// A text or blob buffer starts at the declared length held between 1 and 65536: 0 gives 1, 160
// gives 160, and a LONGTEXT gives 65536. next() enlarges it for a longer value.
void SelectResult::Column::bindTo(MYSQL_BIND &bind, FieldType type, unsigned long columnLength,
                                  bool singlePrecision) {
    bind.is_null = &isNull;
    bind.error = &error;
    bind.length = &length;
    switch (type) {
    case FieldType::Integer:
        bind.buffer_type = MYSQL_TYPE_LONG;
        bind.buffer = &integer;
        return;
    case FieldType::Float:
        if (singlePrecision) {
            // Fetched as a float, so that word() can still find its shortest decimal; widened by
            // the library, those digits would be lost.
            bind.buffer_type = MYSQL_TYPE_FLOAT;
            bind.buffer = &single;
        } else {
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &real;
        }
        return;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
        bind.buffer_type = timeBufferType(type);
        bind.buffer = &time;
        return;
    case FieldType::Text:
    case FieldType::Blob:
        // The column's declared length, so that its values mostly fit.
        bytes.resize(
            static_cast<qsizetype>(std::clamp<unsigned long>(columnLength, 1, kLongestBuffered)));
        bind.buffer_type = MYSQL_TYPE_BLOB;
        bind.buffer = bytes.data();
        bind.buffer_length = static_cast<unsigned long>(bytes.size());
        return;
    }
}

// Expects `stmt` to be prepared, with every parameter bound in `params`. next() goes on using the
// statement, so it must remain until the last row is read.
SelectResult::SelectResult(Statement &stmt, StatementParams &params, const QString &name,
                           const QList<FieldDef> &fields)
    : m_stmt(stmt), m_name(name), m_fields(fields) {
    if (!params.isEmpty())
        stmt.check(mysql_stmt_bind_param(stmt.get(), params.binds()));
    stmt.check(mysql_stmt_execute(stmt.get()));

    m_metadata = mysql_stmt_result_metadata(stmt.get());
    if (!m_metadata)
        throw sqlError(mysql_stmt_error(stmt.get()));
    // From here the destructor does not run should the constructor throw.
    try {
        const unsigned int columnCount = mysql_num_fields(m_metadata);
        const MYSQL_FIELD *columns = mysql_fetch_fields(m_metadata);
        m_columnOfField = matchColumns(m_name, m_fields, columns, columnCount);
        for (int c : m_columnOfField) {
            // Remembered per field, in step with m_fields, for word() to know which buffer was
            // filled.
            m_singlePrecision.append(columns[c].type == MYSQL_TYPE_FLOAT);
            m_decimalText.append(columns[c].type == MYSQL_TYPE_DECIMAL ||
                                 columns[c].type == MYSQL_TYPE_NEWDECIMAL);
        }

        // Columns the dataset does not list are bound to nothing; the library
        // reports them as cut short, so only the listed columns' flags count.
        m_binds.resize(columnCount);
        // Sized before any address is taken: a later resize could move the flags and buffers the
        // binds point at.
        m_columns.resize(columnCount);
        for (std::size_t c = 0; c < columnCount; ++c) {
            std::memset(&m_binds[c], 0, sizeof(MYSQL_BIND));
            m_binds[c].buffer_type = MYSQL_TYPE_NULL;
            m_binds[c].error = &m_columns[c].error;
        }
        for (qsizetype f = 0; f < m_fields.size(); ++f) {
            const auto c = static_cast<std::size_t>(m_columnOfField[f]);
            if (m_decimalText[f])
                m_columns[c].bindToText(m_binds[c], kLongestDecimal);
            else
                m_columns[c].bindTo(m_binds[c], m_fields[f].type, columns[c].length,
                                    m_singlePrecision[f]);
        }
        // Comes last because the library copies the binds here; a later change to m_binds counts
        // only once they are bound again, as in next().
        stmt.check(mysql_stmt_bind_result(stmt.get(), m_binds.data()));
    } catch (...) {
        mysql_free_result(m_metadata);
        throw;
    }
}

SelectResult::~SelectResult() {
    mysql_free_result(m_metadata);
}

// Moves to the next row, or returns false after the last. Each call overwrites the column buffers,
// so the values wanted from a row must be taken with word() before the next call.
bool SelectResult::next() {
    const int status = mysql_stmt_fetch(m_stmt.get());
    if (status == MYSQL_NO_DATA)
        return false;
    // Truncation is not a failure yet: unlisted columns cause it too, and the loop below decides
    // by each listed column's own flag.
    if (status != MYSQL_DATA_TRUNCATED)
        m_stmt.check(status);
    bool grown = false;
    for (qsizetype f = 0; f < m_fields.size(); ++f) {
        const auto c = static_cast<std::size_t>(m_columnOfField[f]);
        Column &column = m_columns[c];
        // `length` is the value's full size even when the buffer took less: 100000 for a value of
        // 100000 bytes cut at 65536.
        if (column.error && holdsBytes(m_fields[f].type) && column.length > 0) {
            // Longer than its buffer: the buffer grows and the value is read again.
            column.bytes.resize(static_cast<qsizetype>(column.length));
            m_binds[c].buffer = column.bytes.data();
            m_binds[c].buffer_length = column.length;
            // Reads the same column of the current row again from offset 0. This sets the error
            // flag anew, so the check below judges the second attempt.
            m_stmt.check(mysql_stmt_fetch_column(m_stmt.get(), &m_binds[c],
                                                 static_cast<unsigned int>(c), 0));
            grown = true;
        }
        // A number or time that did not fit its buffer gets no second read and fails here at once.
        if (column.error)
            throw Error(QStringLiteral("%1: the value of '%2' could not be read whole")
                            .arg(m_name, QString::fromLatin1(m_fields[f].name)));
    }
    // The library still has the old address and size, and the next fetch would write into memory
    // the resize may have freed. The larger buffer then serves the following rows too.
    if (grown)
        m_stmt.check(mysql_stmt_bind_result(m_stmt.get(), m_binds.data()));
    return true;
}

// Encodes a field of the row that next() last fetched. Text and blob bytes go to `keep`, which
// returns the word standing for them; the other types are packed into the word itself.
std::optional<ValueWord> SelectResult::word(int field, const KeepBytes &keep) const {
    const Column &column = m_columns[static_cast<std::size_t>(m_columnOfField[field])];
    if (column.isNull)
        return std::nullopt;
    const FieldType type = m_fields[field].type;
    switch (type) {
    case FieldType::Integer:
        return static_cast<quint64>(static_cast<qint64>(column.integer));
    case FieldType::Float:
        if (m_decimalText[field]) // read as C notation whatever the C library's locale
            return std::bit_cast<quint64>(
                QByteArray(column.bytes.constData(), static_cast<qsizetype>(column.length))
                    .toDouble());
        // Stored as the double's bit pattern, which valueOf() turns back without loss.
        return std::bit_cast<quint64>(m_singlePrecision[field] ? shortestDecimal(column.single)
                                                               : column.real);
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
        return timeWord(column.time, type);
    case FieldType::Text:
    case FieldType::Blob:
        // Only the first `length` bytes belong to this row: after a longer value, the buffer still
        // holds its remains.
        return keep(QByteArray(column.bytes.constData(), static_cast<qsizetype>(column.length)),
                    type);
    }
    return std::nullopt;
}

} // namespace vak
