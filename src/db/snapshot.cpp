/*
 * Copies a dataset's column names and, when it is open, its cells row after row into one flat list
 * of Unicode strings, so that a cell sits at row * columns + column; a blob shows only a fixed
 * mark.
 */
#include "db/snapshot.h"

#include "db/codepage.h"

namespace vak {

DatasetSnapshot snapshotOf(const Dataset &dataset) {
    DatasetSnapshot snapshot;
    const QList<FieldDef> &defs = dataset.fieldDefs();
    for (const FieldDef &def : defs)
        snapshot.columns << QString::fromLatin1(def.name);
    if (!dataset.isOpen())
        return snapshot;
    snapshot.rows = dataset.recordCount();
    snapshot.cells.reserve(qsizetype(snapshot.rows) * defs.size());
    for (int row = 0; row < snapshot.rows; ++row) {
        for (int column = 0; column < defs.size(); ++column) {
            snapshot.cells << (defs.at(column).type == FieldType::Blob
                                   ? QStringLiteral("(BLOB)")
                                   : CodePage::ansiToUnicode(dataset.textAt(row, column)));
        }
    }
    return snapshot;
}

} // namespace vak
