#pragma once

#include "base/settings.h"

#include <QString>

namespace vak {

// What start-up needs to know about the settings file, read without failing.
struct SettingsFileState {
    QString path;                 // settingsFilePath()
    bool exists = false;          // a file is there
    bool anyVariableSet = false;  // a variable that sets a value (VAK_CONFIG only names the file)
    bool passwordExposed = false; // it loads, holds a password, and readableByOthers()
};
SettingsFileState settingsFileState();

// Writes `settings` to settingsFilePath(), replacing the file at once (never half written), in
// the INI format loadSettings() reads, readable and writable by its owner only: mode 600 on
// POSIX; on Windows the file takes its folder's access list, which in the user's profile, where
// settingsFilePath() is, lets in only the user, SYSTEM and the Administrators. A key that an
// environment variable overrides keeps the value the file held. Makes the file's folder when
// needed. A symbolic link there is refused: what it points to is left as it is. Throws vak::Error
// with the operator's message, which never holds the password.
void saveSettings(const ToolSettings &settings);

} // namespace vak
