/*
 * Packs a row's values into 64-bit words behind its NULL flags, and pools text and blob bytes so
 * that a row holds only their address. A value goes in through keep(), for bytes, and setWord();
 * it comes out raw through wordAt() or decoded through valueAt(). Callers own the rows while the
 * store owns the field types and the pools, so a row is read with the store that made it.
 */
#include "db/rowstore.h"

#include <utility>

namespace vak {

namespace {

// Where a field's NULL flag sits in a row: its word, and its bit in that word.
qsizetype flagWord(int field) {
    return field / 64;
}

quint64 flagBit(int field) {
    // Shifted as a quint64, since bits go up to 63: field 70 has bit 6 of word 1.
    return quint64(1) << (field % 64);
}

} // namespace

RowStore::RowStore(QList<FieldType> types) : m_types(std::move(types)) {}

RowStore::Row RowStore::nullRow() const {
    Row row(flagWords() + m_types.size(), 0);
    for (int f = 0; f < static_cast<int>(m_types.size()); ++f)
        row[flagWord(f)] |= flagBit(f);
    return row;
}

std::optional<ValueWord> RowStore::wordAt(const Row &row, int field) const {
    if (row.at(flagWord(field)) & flagBit(field))
        return std::nullopt;
    return row.at(flagWords() + field);
}

void RowStore::setWord(Row &row, int field, std::optional<ValueWord> word) const {
    if (word)
        row[flagWord(field)] &= ~flagBit(field);
    else
        row[flagWord(field)] |= flagBit(field);
    // NULL stores 0, so that sameValue() finds two NULL fields equal.
    row[flagWords() + field] = word.value_or(0);
}

FieldValue RowStore::valueAt(const Row &row, int field) const {
    const std::optional<ValueWord> word = wordAt(row, field);
    if (!word)
        return {};
    return valueOf(*word, m_types.at(field));
}

bool RowStore::sameValue(const Row &a, const Row &b, int field) const {
    return (a.at(flagWord(field)) & flagBit(field)) == (b.at(flagWord(field)) & flagBit(field)) &&
           a.at(flagWords() + field) == b.at(flagWords() + field);
}

ValueWord RowStore::keep(const QByteArray &stored, FieldType type, const CodePage &codePage) {
    BytesPool &pool = type == FieldType::Text ? m_textPool : m_blobPool;
    auto found = pool.find(stored);
    if (found == pool.end()) {
        QByteArray read = type == FieldType::Text ? codePage.toAnsi(stored) : stored;
        if (read == stored)
            read = stored; // the same bytes, held once
        found = pool.emplace(stored, std::move(read)).first;
    }
    return bytesWord(*found);
}

void RowStore::clear() {
    m_textPool.clear();
    m_blobPool.clear();
}

} // namespace vak
