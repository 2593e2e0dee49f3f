#pragma once

#include <QString>

namespace vak {

// Whether users other than the file's owner may read the file at `path`.
//
// On POSIX: its mode lets its group or others read it. On Windows, where the mode is not how
// access is given: its access list has an entry that lets an account read it other than the
// user running the tool, SYSTEM and the Administrators group (those read every file in the
// user's profile: a file there, as the tool writes it, is not readable by others). False when
// the file, or its access list, cannot be read.
bool readableByOthers(const QString &path);

// What the operator does about such a file, for the warning: "use chmod 600" on POSIX.
QString ownerOnlyAdvice();

// Whether `path` itself is a symbolic link, whatever it points to (nothing included). On Windows
// also a junction or another reparse point the system follows by name. A write that replaced the
// file there would replace another file, the link's target.
bool isSymbolicLink(const QString &path);

} // namespace vak
