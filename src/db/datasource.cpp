#include "db/datasource.h"

#include "db/codepage.h"

namespace vak {

DataSource::DataSource(Dataset &dataset, QObject *parent)
    : QAbstractTableModel(parent), m_dataset(dataset) {
    m_dataset.afterChange = [this] {
        beginResetModel();
        endResetModel();
    };
    m_dataset.afterRowStored = [this](int row) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    };
}

int DataSource::rowCount(const QModelIndex &parent) const {
    return parent.isValid() || !m_dataset.isOpen() ? 0 : m_dataset.recordCount();
}

int DataSource::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_dataset.fieldDefs().size());
}

QVariant DataSource::data(const QModelIndex &index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    if (m_dataset.fieldDefs().at(index.column()).type == FieldType::Blob)
        return QStringLiteral("(BLOB)");
    return CodePage::ansiToUnicode(m_dataset.textAt(index.row(), index.column()));
}

QVariant DataSource::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    return QString::fromLatin1(m_dataset.fieldDefs().at(section).name);
}

} // namespace vak
