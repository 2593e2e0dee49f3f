/*
 * Serves a grid from one stored snapshot: show() replaces it whole, and the views then ask again
 * for counts, cells and headers.
 */
#include "widgets/datasource.h"

namespace vak {

DataSource::DataSource(QObject *parent) : QAbstractTableModel(parent) {}

void DataSource::show(const DatasetSnapshot &snapshot) {
    // The reset makes attached views drop their old indexes, since rows and columns may both
    // change.
    beginResetModel();
    m_snapshot = snapshot;
    endResetModel();
}

int DataSource::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : m_snapshot.rows;
}

int DataSource::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_snapshot.columns.size());
}

QVariant DataSource::data(const QModelIndex &index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    // Cells lie row after row: with 4 columns, row 2, column 1 is cell 9.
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
