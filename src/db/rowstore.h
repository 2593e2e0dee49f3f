#pragma once

#include "db/codepage.h"
#include "db/fieldvalue.h"
#include "db/statement.h"

#include <QHash>
#include <QList>
#include <optional>
#include <unordered_map>

namespace vak {

// How a dataset holds its rows: each row packed in words, every value as the
// server sent it (see ValueWord), and the bytes of every text and blob value
// once however many rows hold them. Eight bytes a value keep 10,000 rows of
// 32 columns under 3 MiB.
//
// A row is its NULL flags, one bit per field, in the first words, then one
// word per field. A row's text and blob words stay valid until clear().
class RowStore {
public:
    using Row = QList<quint64>;

    // The fields' types, by position.
    explicit RowStore(QList<FieldType> types);

    // A row whose fields are all NULL.
    Row nullRow() const;
    // The word that holds a field's value (none: NULL), and its change.
    std::optional<ValueWord> wordAt(const Row &row, int field) const;
    void setWord(Row &row, int field, std::optional<ValueWord> word) const;
    // The value as the tool reads it.
    FieldValue valueAt(const Row &row, int field) const;
    // Whether two rows hold the same value, as the server sent it, in a field.
    bool sameValue(const Row &a, const Row &b, int field) const;

    // The word of a text or blob value as the server sent it, its bytes kept
    // when new: a text is kept besides as the tool reads it (Windows-1252, by
    // codePage), a blob as it is.
    ValueWord keep(const QByteArray &stored, FieldType type, const CodePage &codePage);
    // Drops every kept byte: no row's text or blob word is valid after this.
    void clear();

private:
    qsizetype flagWords() const { return static_cast<qsizetype>((m_types.size() + 63) / 64); }

    struct BytesHash {
        std::size_t operator()(const QByteArray &bytes) const { return qHash(bytes); }
    };
    // A node stays in place while its pool keeps it, so a row may hold its address.
    using BytesPool = std::unordered_map<QByteArray, QByteArray, BytesHash>;

    QList<FieldType> m_types;
    BytesPool m_textPool;
    BytesPool m_blobPool;
};

} // namespace vak
