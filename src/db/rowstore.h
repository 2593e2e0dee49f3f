#pragma once

#include "db/codepage.h"
#include "db/fieldvalue.h"
#include "db/statement.h"

#include <QHash>
#include <QList>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace vak {

// How a dataset holds its rows: packed in words, every value as the server sent
// it (see ValueWord), and the bytes of every text and blob value once however
// many rows hold them. Eight bytes a value, and the rows in blocks of 16 KiB
// rather than an allocation each, keep 10,000 rows of 32 columns at about 2.5 MiB.
//
// A row is its NULL flags, one bit per field, in the first words, then one
// word per field. A row's text and blob words stay valid until clear().
class RowStore {
public:
    // A row's words: in its block (valid until clear()), or a copy of its own.
    using Row = std::span<const quint64>;
    using RowCopy = QList<quint64>;

    // The fields' types, by position.
    explicit RowStore(QList<FieldType> types);

    int rowCount() const { return m_rowCount; }
    // Appends a row whose fields are all NULL, as the last.
    void appendNullRow();
    Row row(int index) const;
    RowCopy copyOf(int index) const;
    // Puts a row's copy back in its place.
    void restore(int index, const RowCopy &copy);

    // The word that holds a field's value (none: NULL), and its change.
    std::optional<ValueWord> wordAt(Row row, int field) const;
    void setWord(int row, int field, std::optional<ValueWord> word);
    // The value as the tool reads it.
    FieldValue valueAt(Row row, int field) const;
    // Whether two rows hold the same value, as the server sent it, in a field.
    bool sameValue(Row a, Row b, int field) const;

    // The word of a text or blob value as the server sent it, its bytes kept
    // when new: a text is kept besides as the tool reads it (Windows-1252, by
    // codePage), a blob as it is.
    ValueWord keep(const QByteArray &stored, FieldType type, const CodePage &codePage);
    // Drops every row and every kept byte.
    void clear();

private:
    qsizetype flagWords() const { return static_cast<qsizetype>((m_types.size() + 63) / 64); }
    qsizetype rowWords() const { return flagWords() + m_types.size(); }
    quint64 *wordsOf(int row) const;

    struct BytesHash {
        std::size_t operator()(const QByteArray &bytes) const { return qHash(bytes); }
    };
    // A node stays in place while its pool keeps it, so a row may hold its address.
    using BytesPool = std::unordered_map<QByteArray, QByteArray, BytesHash>;

    QList<FieldType> m_types;
    // The rows one after another, m_rowsPerBlock to a block. Blocks of a fixed size are never
    // moved nor grown: a long result is not held twice while it loads, and the blocks a close
    // frees serve the next open of the same size.
    std::vector<std::unique_ptr<quint64[]>> m_blocks;
    int m_rowsPerBlock;
    int m_rowCount = 0;
    RowCopy m_nullRow;
    BytesPool m_textPool;
    BytesPool m_blobPool;
};

} // namespace vak
