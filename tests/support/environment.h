#pragma once

#include <QByteArray>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vak {

// The variables the tool takes its settings from, over the settings file.
inline constexpr std::array<const char *, 14> settingVariables{
    "VAK_CONFIG",
    "VAK_DB_HOST",
    "VAK_DB_PORT",
    "VAK_DB_NAME",
    "VAK_DB_USER",
    "VAK_DB_PASSWORD",
    "VAK_DB_TLS",
    "VAK_DB_TLS_CA",
    "VAK_DB_TLS_FINGERPRINT",
    "VAK_SITE_URL",
    "VAK_SITE_READ_TIMEOUT",
    "VAK_SITE_POST_TIMEOUT",
    "VAK_SITE_CONEXOES_SITE",
    "VAK_CYCLE_WATCH_INTERVAL",
};

// The variables the tool takes its regional settings from.
inline constexpr std::array<const char *, 4> localeVariables{"LC_ALL", "LC_NUMERIC", "LC_TIME",
                                                             "LANG"};

// Environment variables set or unset for as long as the guard lives; on
// leaving, each takes back the value it had before the guard first touched
// it, so that a failed assertion cannot leave them to the next test.
class EnvironmentGuard {
public:
    // A variable and its value; a null value unsets it.
    using Assignments = std::vector<std::pair<const char *, const char *>>;

    // Unsets every variable of `cleared`, then makes the `assigned` ones so.
    explicit EnvironmentGuard(std::span<const char *const> cleared = {},
                              const Assignments &assigned = {});
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

    void set(const char *name, const QByteArray &value);
    void unset(const char *name);
    void unset(std::span<const char *const> names);

private:
    void remember(const char *name);

    // Each touched variable with its value from before, in the order touched.
    std::vector<std::pair<std::string, std::optional<QByteArray>>> m_saved;
};

} // namespace vak
