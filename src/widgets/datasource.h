#pragma once

#include "base/datasetsnapshot.h"

#include <QAbstractTableModel>

namespace vak {

// The rows of a dataset as a table model for a grid, as the latest snapshot shows them.
class DataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSource(QObject *parent = nullptr);

    // Shows `snapshot` in place of what was shown.
    void show(const DatasetSnapshot &snapshot);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    DatasetSnapshot m_snapshot;
};

} // namespace vak
