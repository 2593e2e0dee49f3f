#pragma once

#include "base/dbsettings.h"

#include <QString>

namespace vak {

// Everything the operator configures: where the timing system's database is and where the event's
// web site is.
struct ToolSettings {
    DbSettings database;
    QString siteUrl;              // base address, as "http://host[:port]"
    int readTimeoutSeconds = 60;  // longest wait for the site's reply without a byte arriving
    int postTimeoutSeconds = 120; // longest a whole post may take, however the reply trickles in
    int watchIntervalMs = 1000;   // how often the database is asked for new records; 0: never
};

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
inline constexpr SettingKey postTimeout{"site", "post_timeout", "VAK_SITE_POST_TIMEOUT"};
// Not among `all`, which tells whether the tool was configured at all: alone it configures nothing.
inline constexpr SettingKey watchInterval{"cycle", "watch_interval", "VAK_CYCLE_WATCH_INTERVAL"};
inline constexpr SettingKey all[] = {dbHost,     dbPort,  dbName,      dbUser,
                                     dbPassword, siteUrl, readTimeout, postTimeout};
} // namespace settingKeys

// $VAK_CONFIG when set, else vak/transfere.ini in the user's configuration directory.
QString settingsFilePath();

// Reads the INI file, then lets the environment override it, key by key:
//   [database] host      VAK_DB_HOST      default 127.0.0.1
//              port      VAK_DB_PORT      default 0 (the standard port 3306)
//              database  VAK_DB_NAME      default vak
//              user      VAK_DB_USER      default vak
//              password  VAK_DB_PASSWORD  no default
//   [site]     url       VAK_SITE_URL     no default
//              read_timeout  VAK_SITE_READ_TIMEOUT  seconds, default 60
//              post_timeout  VAK_SITE_POST_TIMEOUT  seconds, default 120
//   [cycle]    watch_interval  VAK_CYCLE_WATCH_INTERVAL  milliseconds from 200 to 60000,
//                                                        default 1000, 0 turns the watch off
// A variable that is set wins even when empty (an empty password is a password). A missing file
// gives the defaults. The file follows Qt's INI rules: a value holding a comma, a semicolon, a
// double quote or a backslash is written in double quotes, with \" and \\ inside.
//
// An unreadable file or a malformed value throws vak::Error naming the key and where it came
// from; no message ever holds the password.
ToolSettings loadSettings();

} // namespace vak
