#pragma once

#include "db/dataset.h"

#include <QAbstractTableModel>

namespace vak {

// The rows a dataset holds, as a table model for a grid. It follows the
// dataset: every open, close or store refreshes it.
class DataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSource(Dataset &dataset, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    Dataset &m_dataset;
};

} // namespace vak
