#pragma once

#include <QString>

namespace vak {

// Where the timing system's database is and how to log in.
struct DbSettings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 0; // 0 means the standard port 3306
    QString database = QStringLiteral("vak");
    QString user = QStringLiteral("vak");
    QString password;

    bool operator==(const DbSettings &) const = default;
};

} // namespace vak
