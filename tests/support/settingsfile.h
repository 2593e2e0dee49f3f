#pragma once

#include "base/dbsettings.h"

#include <QString>

namespace vak {

// Writes the tool's settings file at `path`: the database login (with its TLS settings, when
// set), the site's address and read time-out, then the `extra` lines as they stand. Throws
// vak::Error when the file cannot be written.
void writeSettingsFile(const QString &path, const DbSettings &database, const QString &siteUrl,
                       int readTimeoutSeconds, const QString &extra = {});

} // namespace vak
