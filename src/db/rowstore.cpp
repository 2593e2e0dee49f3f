#include "db/rowstore.h"

#include <algorithm>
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

constexpr qsizetype kBlockBytes = 16 * 1024;

} // namespace

RowStore::RowStore(QList<FieldType> types)
    : m_types(std::move(types)), m_rowsPerBlock(static_cast<int>(std::max<qsizetype>(
                                     1, kBlockBytes / (rowWords() * qsizetype(sizeof(quint64)))))) {
    m_nullRow = RowCopy(rowWords(), 0);
    for (int f = 0; f < static_cast<int>(m_types.size()); ++f)
        m_nullRow[flagWord(f)] |= flagBit(f);
}

quint64 *RowStore::wordsOf(int row) const {
    return m_blocks[static_cast<std::size_t>(row / m_rowsPerBlock)].get() +
           (row % m_rowsPerBlock) * rowWords();
}

void RowStore::appendNullRow() {
    if (m_rowCount == static_cast<int>(m_blocks.size()) * m_rowsPerBlock)
        m_blocks.push_back(std::make_unique_for_overwrite<quint64[]>(
            static_cast<std::size_t>(m_rowsPerBlock * rowWords())));
    std::copy(m_nullRow.cbegin(), m_nullRow.cend(), wordsOf(m_rowCount++));
}

RowStore::Row RowStore::row(int index) const {
    return Row(wordsOf(index), static_cast<std::size_t>(rowWords()));
}

RowStore::RowCopy RowStore::copyOf(int index) const {
    const quint64 *words = wordsOf(index);
    return RowCopy(words, words + rowWords());
}

void RowStore::restore(int index, const RowCopy &copy) {
    std::copy(copy.cbegin(), copy.cend(), wordsOf(index));
}

std::optional<ValueWord> RowStore::wordAt(Row row, int field) const {
    if (row[static_cast<std::size_t>(flagWord(field))] & flagBit(field))
        return std::nullopt;
    return row[static_cast<std::size_t>(flagWords() + field)];
}

void RowStore::setWord(int row, int field, std::optional<ValueWord> word) {
    quint64 *words = wordsOf(row);
    if (word)
        words[flagWord(field)] &= ~flagBit(field);
    else
        words[flagWord(field)] |= flagBit(field);
    words[flagWords() + field] = word.value_or(0);
}

FieldValue RowStore::valueAt(Row row, int field) const {
    const std::optional<ValueWord> word = wordAt(row, field);
    if (!word)
        return {};
    return valueOf(*word, m_types.at(field));
}

bool RowStore::sameValue(Row a, Row b, int field) const {
    const auto flag = static_cast<std::size_t>(flagWord(field));
    const auto value = static_cast<std::size_t>(flagWords() + field);
    return (a[flag] & flagBit(field)) == (b[flag] & flagBit(field)) && a[value] == b[value];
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
    m_blocks.clear();
    m_rowCount = 0;
    m_textPool.clear();
    m_blobPool.clear();
}

} // namespace vak
