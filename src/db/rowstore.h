#pragma once

#include "db/codepage.h"
#include "db/fieldvalue.h"
#include "db/statement.h"

#include <QHash>
#include <QList>
#include <optional>
#include <span>
#include <unordered_map>

namespace vak {

// How a dataset holds its rows: every row in one block of words, every value as
// the server sent it (see ValueWord), and the bytes of every text and blob value
// once however many rows hold them. Eight bytes a value and no allocation of its
// own per row keep 10,000 rows of 32 columns at about 2.5 MiB.
//
// A row is its NULL flags, one bit per field, in the first words, then one
// word per field. A row's text and blob words stay valid until clear().
class RowStore {
public:
    // A row's words: in the block (valid until the next appendNullRow() or clear()), or a
    // copy of its own.
    using Row = std::span<const quint64>;
    using RowCopy = QList<quint64>;

    // The fields' types, by position.
    explicit RowStore(QList<FieldType> types);

    int rowCount() const { return static_cast<int>(m_words.size() / rowWords()); }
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

    struct BytesHash {
        std::size_t operator()(const QByteArray &bytes) const { return qHash(bytes); }
    };
    // A node stays in place while its pool keeps it, so a row may hold its address.
    using BytesPool = std::unordered_map<QByteArray, QByteArray, BytesHash>;

    QList<FieldType> m_types;
    // The rows one after another. A QList, not a vector: it grows in place (realloc), so
    // the block is not held twice while it grows.
    QList<quint64> m_words;
    RowCopy m_nullRow;
    BytesPool m_textPool;
    BytesPool m_blobPool;
};

} // namespace vak
