#pragma once

#include <QByteArray>
#include <QString>

namespace vak {

// The bytes a C library that opens files by the system's narrow calls (fopen, CreateFileA) must
// be given to open the existing file `path`, and in which its messages then quote it. On Linux
// the file name's own bytes, UTF-8. On Windows the path in the system's ANSI code page (which
// QString::fromLocal8Bit reads back) when every letter of it is in that code page ("João",
// "Conceição" in Windows-1252), else its short 8.3 form, which has none outside it ("Nguyễn").
// Empty when neither will do: a letter outside the code page in a folder that Windows keeps no
// short name for.
QByteArray libraryFileName(const QString &path);

} // namespace vak
