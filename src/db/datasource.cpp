/*
 * Copies a dataset's rows into a snapshot of display text and serves it to a grid as a flat table
 * model. The model reads only its snapshot, so later dataset changes appear once show() gets a new
 * one.
 */
#include "db/datasource.h"

#include "db/codepage.h"

namespace vak {

DatasetSnapshot DatasetSnapshot::of(const Dataset &dataset) {
    DatasetSnapshot snapshot;
    const QList<FieldDef> &defs = dataset.fieldDefs();
    for (const FieldDef &def : defs)
        snapshot.columns << QString::fromLatin1(def.name);
    // A closed dataset still gives its column names, with zero rows.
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

DataSource::DataSource(QObject *parent) : QAbstractTableModel(parent) {}

void DataSource::show(const DatasetSnapshot &snapshot) {
    // Row and column counts may both change, so the swap sits inside a reset, which makes views
    // drop their old indexes.
    beginResetModel();
    m_snapshot = snapshot;
    endResetModel();
}

int DataSource::rowCount(const QModelIndex &parent) const {
    // A cell has no children.
    return parent.isValid() ? 0 : m_snapshot.rows;
}

int DataSource::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_snapshot.columns.size());
}

QVariant DataSource::data(const QModelIndex &index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    // Cells lie row after row: with 3 columns, row 2, column 1 is cell 2 * 3 + 1 = 7.
    return m_snapshot.cells.at(qsizetype(index.row()) * m_snapshot.columns.size() + index.column());
}

QVariant DataSource::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    return m_snapshot.columns.at(section);
}

} // namespace vak
