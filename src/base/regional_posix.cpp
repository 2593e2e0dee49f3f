#include "base/regional.h"

namespace vak {

namespace {

// The C library's order: a set, non-empty LC_ALL overrides the category, which overrides LANG.
QString localeOf(const char *category) {
    for (const char *variable : {"LC_ALL", category, "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

} // namespace

Regional Regional::fromEnvironment() {
    return Regional(localeOf("LC_NUMERIC"), localeOf("LC_TIME"));
}

} // namespace vak
