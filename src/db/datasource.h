#pragma once

#include "db/dataset.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

namespace vak {

// What a grid shows of a dataset, copied at one moment: its column names and its rows as the
// operator reads them. A value: it crosses threads and is shared implicitly.
struct DatasetSnapshot {
    QStringList columns;
    int rows = 0;
    QList<QString> cells; // row after row

    // The rows `dataset` holds now (none when it is closed).
    static DatasetSnapshot of(const Dataset &dataset);
};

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
