#pragma once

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
};

} // namespace vak
