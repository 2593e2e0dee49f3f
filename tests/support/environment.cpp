/*
 * Changes environment variables through Qt and undoes the changes on destruction. Both set() and
 * unset() call remember() first, which records a variable only at its first touch, so that later
 * changes through the guard do not overwrite the original value.
 */
#include "environment.h"

#include <QtGlobal>

#include <algorithm>
#include <ranges>

namespace vak {

EnvironmentGuard::EnvironmentGuard(std::span<const char *const> cleared,
                                   const Assignments &assigned) {
    unset(cleared);
    for (const auto &[name, value] : assigned) {
        if (value)
            set(name, value);
        else
            unset(name);
    }
}

EnvironmentGuard::~EnvironmentGuard() {
    for (const auto &[name, value] : std::views::reverse(m_saved)) {
        if (value)
            qputenv(name.c_str(), *value);
        else
            qunsetenv(name.c_str());
    }
}

void EnvironmentGuard::set(const char *name, const QByteArray &value) {
    remember(name);
    qputenv(name, value);
}

void EnvironmentGuard::unset(const char *name) {
    remember(name);
    qunsetenv(name);
}

void EnvironmentGuard::unset(std::span<const char *const> names) {
    for (const char *name : names)
        unset(name);
}

void EnvironmentGuard::remember(const char *name) {
    const bool known =
        std::ranges::any_of(m_saved, [name](const auto &saved) { return saved.first == name; });
    if (known)
        return;
    // Stays empty for a variable that was not set, which is not the same as one set to an empty
    // text: the destructor unsets the first and assigns the second.
    std::optional<QByteArray> before;
    if (qEnvironmentVariableIsSet(name))
        before = qgetenv(name);
    m_saved.emplace_back(name, before);
}

} // namespace vak
