#pragma once

#include <QSettings>

namespace vak {

// The settings file's text, the same on every system: "[group]" lines, "key=value" lines, and
// comment lines that begin with ";" or "#", in UTF-8 (a byte-order mark allowed). A value is
// the text after "=", without the spaces around it, or, when it begins with a double quote,
// the text between that quote and the line's last one. A backslash is a letter like any other,
// so a Windows path reads back as it was written, quoted or not ("C:\temp\novo",
// "\\servidor\pasta"); nothing else is special either. Group and key names ignore case, as Qt's
// INI files do on Windows: they are read in lower case.
// A line of another shape, an unclosed quote or text that is not UTF-8 makes the file malformed
// (QSettings::FormatError). Saving quotes a value only when it must: spaces at either end, or a
// double quote first. A value holding a line break cannot be written: saving fails.
// Safe from any thread.
QSettings::Format settingsFileFormat();

// Whether `value` can be written to the settings file: it holds no line break.
bool fitsTheSettingsFile(const QString &value);

} // namespace vak
