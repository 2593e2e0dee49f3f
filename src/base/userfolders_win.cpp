#include "base/userfolders.h"

#include <QDir>

#include <shlobj.h>
#include <windows.h>

namespace vak {

namespace {

// The user's known folder `id` as Windows has it now (not as the environment said when the
// program started), with forward slashes; empty when Windows has none.
QString knownFolder(const KNOWNFOLDERID &id) {
    wchar_t *path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder;
}

} // namespace

// Qt's GenericConfigLocation is the local application data folder on Windows, and its
// AppDataLocation adds the application's name: the folders are asked of Windows itself.
QString settingsFolder() {
    return knownFolder(FOLDERID_RoamingAppData) + QStringLiteral("/vak");
}

QString logFolder() {
    return knownFolder(FOLDERID_LocalAppData) + QStringLiteral("/vak/log");
}

} // namespace vak
