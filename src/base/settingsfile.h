#pragma once

#include "base/settings.h"

#include <QString>

namespace vak {

// Where one setting lives in the settings file and the environment variable that overrides it
// (see loadSettings()).
struct SettingKey {
    const char *group;
    const char *key;
    const char *variable;

    // True when the variable is set, even to an empty value: the file's value is then not used.
    bool overridden() const { return qEnvironmentVariableIsSet(variable); }
};

namespace settingKeys {
inline constexpr SettingKey dbHost{"database", "host", "VAK_DB_HOST"};
inline constexpr SettingKey dbPort{"database", "port", "VAK_DB_PORT"};
inline constexpr SettingKey dbName{"database", "database", "VAK_DB_NAME"};
inline constexpr SettingKey dbUser{"database", "user", "VAK_DB_USER"};
inline constexpr SettingKey dbPassword{"database", "password", "VAK_DB_PASSWORD"};
inline constexpr SettingKey siteUrl{"site", "url", "VAK_SITE_URL"};
inline constexpr SettingKey readTimeout{"site", "read_timeout", "VAK_SITE_READ_TIMEOUT"};
inline constexpr SettingKey all[] = {dbHost,     dbPort,  dbName,     dbUser,
                                     dbPassword, siteUrl, readTimeout};
} // namespace settingKeys

// What start-up needs to know about the settings file, read without failing.
struct SettingsFileState {
    QString path;                 // settingsFilePath()
    bool exists = false;          // a file is there
    bool anyVariableSet = false;  // some VAK_ setting variable is set
    bool passwordExposed = false; // it holds a password and its group or others may read it
};
SettingsFileState settingsFileState();

// Writes `settings` to settingsFilePath(), replacing the file at once (never half written), in
// the INI format loadSettings() reads, readable and writable by its owner only. A key that an
// environment variable overrides keeps the value the file held. Makes the file's folder when
// needed. Throws vak::Error with the operator's message, which never holds the password.
void saveSettings(const ToolSettings &settings);

} // namespace vak
