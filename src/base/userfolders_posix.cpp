#include "base/userfolders.h"

#include <QDir>
#include <QStandardPaths>

namespace vak {

QString settingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vak");
}

QString logFolder() {
    // Qt 6.4 has no state location of its own; this is where the XDG rules put it.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state)) // the XDG rules ignore a relative one
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vak/log");
}

} // namespace vak
