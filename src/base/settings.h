#pragma once

#include "base/dbsettings.h"

#include <QString>

class QSettings;

namespace vak {

// Everything the operator configures: where the timing system's database is and where the event's
// web site is. Each field's initial value is its setting's default.
struct ToolSettings {
    DbSettings database;
    QString siteUrl;              // base address, as "http://host[:port]"
    int readTimeoutSeconds = 60;  // longest wait for the site's reply without a byte arriving
    int postTimeoutSeconds = 120; // longest a whole post may take, however the reply trickles in
    int watchIntervalMs = 500;    // how often the database is asked for new records; 0: never
    int conexoesSite = 4;         // the most posts in flight at once, each on its connection
};

// Where one setting lives in the settings file and the environment variable that overrides it
// (see loadSettings()).
struct SettingKey {
    const char *group;
    const char *key;
    const char *variable;

    // True when the variable is set, even to an empty value: the file's value is then not used.
    bool overridden() const { return qEnvironmentVariableIsSet(variable); }
    bool operator==(const SettingKey &other) const {
        return qstrcmp(group, other.group) == 0 && qstrcmp(key, other.key) == 0;
    }
};

namespace settingKeys {
inline constexpr SettingKey dbHost{"database", "host", "VAK_DB_HOST"};
inline constexpr SettingKey dbPort{"database", "port", "VAK_DB_PORT"};
inline constexpr SettingKey dbName{"database", "database", "VAK_DB_NAME"};
inline constexpr SettingKey dbUser{"database", "user", "VAK_DB_USER"};
inline constexpr SettingKey dbPassword{"database", "password", "VAK_DB_PASSWORD"};
inline constexpr SettingKey dbTls{"database", "tls", "VAK_DB_TLS"};
inline constexpr SettingKey dbTlsCa{"database", "tls_ca", "VAK_DB_TLS_CA"};
inline constexpr SettingKey dbTlsFingerprint{"database", "tls_fingerprint",
                                             "VAK_DB_TLS_FINGERPRINT"};
inline constexpr SettingKey siteUrl{"site", "url", "VAK_SITE_URL"};
inline constexpr SettingKey readTimeout{"site", "read_timeout", "VAK_SITE_READ_TIMEOUT"};
inline constexpr SettingKey postTimeout{"site", "post_timeout", "VAK_SITE_POST_TIMEOUT"};
inline constexpr SettingKey watchInterval{"cycle", "watch_interval", "VAK_CYCLE_WATCH_INTERVAL"};
inline constexpr SettingKey conexoesSite{"site", "conexoes_site", "VAK_SITE_CONEXOES_SITE"};
} // namespace settingKeys

// The whole numbers a number setting accepts: `lowest` to `highest`, and 0 as well when
// `zeroTurnsOff` (0 then switches the feature off).
struct SettingRange {
    int lowest;
    int highest;
    const char *unit = nullptr; // Portuguese, plural ("segundos"); nullptr for a bare number
    bool zeroTurnsOff = false;
};

// One setting as the operator meets it. The loader, saveSettings(), `--help`, the settings
// dialog's labels and the manual page all come from settingTable, so a new setting is one row
// here and its field in ToolSettings, whose initial value is the default.
struct SettingDescription {
    SettingKey key;
    // The settings dialog's label, Portuguese, without the colon; nullptr when the dialog does not
    // show the setting.
    const char *label;
    const char *meaning; // a sentence for `--help` and the manual page, English
    // A text setting's field, or nullptr; the setting is then a number.
    QString &(*text)(ToolSettings &settings);
    // A number setting's field and the values it accepts.
    int &(*number)(ToolSettings &settings);
    SettingRange range;
    // False for a setting that only tunes the tool: set alone, it leaves the tool unconfigured, so
    // a first start still opens the settings dialog.
    bool configuresTheTool = true;
    // A text setting that takes only these words, ended by nullptr; nullptr when it takes any text.
    const char *const *choices = nullptr;
    // A text setting that the settings dialog takes only with one of these beginnings, ended by
    // nullptr; nullptr when any will do.
    const char *const *beginnings = nullptr;

    // True when `word` is one of the choices.
    bool accepts(const QString &word) const;
    // True when `text` has one of the beginnings, or there are none.
    bool beginsRight(const QString &text) const;
    // The beginnings as the operator reads them: "http:// ou https://".
    QString beginningsListed() const;
    // The field's text: a number as written in the file.
    QString valueIn(ToolSettings settings) const;
    // The default, as the file would hold it; empty when there is none.
    QString defaultValue() const { return valueIn(ToolSettings{}); }
    // What a value must be, as the error message says it: "um numero inteiro de 1 a 86400
    // segundos", "off ou required". Empty for a text setting that takes any text.
    QString expected() const;
    // The same in English: "1 to 86400", "0, or 200 to 60000", "off or required"; empty for a
    // text setting that takes any text.
    QString acceptedValues() const;
    // For `--help` and the manual page: the meaning, the values accepted and the default.
    QString summary() const;
};

inline constexpr const char *dbTlsChoices[] = {"off", "required", nullptr};
inline constexpr const char *siteUrlBeginnings[] = {"http://", "https://", nullptr};

inline constexpr SettingDescription settingTable[] = {
    {settingKeys::dbHost,
     "Servidor do banco",
     "Host name or address of the timing system's MariaDB server.",
     [](ToolSettings &s) -> QString & { return s.database.host; },
     nullptr,
     {}},
    {settingKeys::dbPort,
     "Porta",
     "TCP port of the database server; 0 means the standard port, 3306.",
     nullptr,
     [](ToolSettings &s) -> int & { return s.database.port; },
     {0, 65535}},
    {settingKeys::dbName,
     "Banco",
     "Name of the timing system's database.",
     [](ToolSettings &s) -> QString & { return s.database.database; },
     nullptr,
     {}},
    {settingKeys::dbUser,
     "Usuario",
     "Database user; it needs SELECT and UPDATE on the timing system's tables, nothing more.",
     [](ToolSettings &s) -> QString & { return s.database.user; },
     nullptr,
     {}},
    {settingKeys::dbPassword,
     "Senha",
     "Password of the database user. It is never written to any log.",
     [](ToolSettings &s) -> QString & { return s.database.password; },
     nullptr,
     {}},
    {settingKeys::dbTls,
     "TLS",
     "Whether the link to the database is TLS: off, or required, which verifies the server's "
     "certificate by tls_ca or tls_fingerprint and refuses to log in otherwise. Over TLS the "
     "server may also ask for caching_sha2_password or sha256_password.",
     [](ToolSettings &s) -> QString & { return s.database.tls; },
     nullptr,
     {},
     true,
     dbTlsChoices},
    {settingKeys::dbTlsCa,
     "Autoridade do TLS (arquivo)",
     "PEM file of the certificate authority that signed the database server's certificate; the "
     "certificate must also name the host.",
     [](ToolSettings &s) -> QString & { return s.database.tlsCaFile; },
     nullptr,
     {}},
    {settingKeys::dbTlsFingerprint,
     "Impressao digital do TLS",
     "SHA-256 fingerprint of the database server's own certificate, 64 hex digits, colons "
     "allowed: the server is trusted when its certificate is that one (for a self-signed one).",
     [](ToolSettings &s) -> QString & { return s.database.tlsFingerprint; },
     nullptr,
     {}},
    {settingKeys::siteUrl,
     "Endereco do site",
     "Base address of the event's web site, as http://host[:port] or https://host[:port], "
     "without a trailing slash.",
     [](ToolSettings &s) -> QString & { return s.siteUrl; },
     nullptr,
     {},
     true,
     nullptr,
     siteUrlBeginnings},
    // Up to a day: the waits are kept in milliseconds.
    {settingKeys::readTimeout,
     "Tempo de leitura",
     "Seconds the tool waits for the next byte of the site's reply before the post fails.",
     nullptr,
     [](ToolSettings &s) -> int & { return s.readTimeoutSeconds; },
     {1, 86400, "segundos"}},
    {settingKeys::postTimeout,
     nullptr,
     "Seconds one whole post may take, however slowly the site's reply arrives.",
     nullptr,
     [](ToolSettings &s) -> int & { return s.postTimeoutSeconds; },
     {1, 86400, "segundos"}},
    // Under 200 ms the looks would cost the server more than they save anyone.
    {settingKeys::watchInterval,
     nullptr,
     "Milliseconds between two looks at the database for a new record to send; a new one starts "
     "a transfer cycle at once. 0 turns the watch off (the 30 s timer still runs).",
     nullptr,
     [](ToolSettings &s) -> int & { return s.watchIntervalMs; },
     {200, 60000, "milissegundos", true},
     false},
    // More than a few connections from one address is what hosts limit, and gains nothing more
    // over a long round trip than the site's own pace allows.
    {settingKeys::conexoesSite,
     nullptr,
     "How many posts may be in flight to the site at once, each on a kept-open connection of "
     "its own; 1 sends one after another. A site that takes fewer is given fewer.",
     nullptr,
     [](ToolSettings &s) -> int & { return s.conexoesSite; },
     {1, 8, "conexoes"},
     false},
};

// The row of `key`; every SettingKey of settingKeys has one.
const SettingDescription &describe(const SettingKey &key);

// $VAK_CONFIG when set (not empty), else transfere.ini in settingsFolder(): on Linux
// ~/.config/vak/transfere.ini, on Windows %APPDATA%\vak\transfere.ini.
QString settingsFilePath();

// Whether Qt found the INI file `file` reads malformed. Qt parses a file once for every QSettings
// of the process while the file stays unchanged, and only the one that parsed it reports the
// error: the others read the keys it made out. The verdict is kept per file as it stands, so
// every reader of it says the same. Safe from any thread.
bool settingsFileMalformed(const QSettings &file);

// Reads the INI file, then lets the environment override it, key by key (settingTable names
// each key, its variable, its default and the values it accepts). A variable that is set wins
// even when empty (an empty password is a password). A missing file gives the defaults. The file
// is read as settingsFileFormat() says: each value as it was written, backslashes and all, its
// double quotes optional.
//
// An unreadable file or a malformed value throws vak::Error naming the key and where it came
// from; no message ever holds the password.
ToolSettings loadSettings();

} // namespace vak
