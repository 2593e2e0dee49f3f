#include "base/libraryfilename.h"

#include <QDir>

#include <string>
#include <windows.h>

namespace vak {

namespace {

// `path` in the ANSI code page, or empty when a letter of it is not in that code page.
QByteArray inAnsiCodePage(const std::wstring &path) {
    // A code page of UTF-8 (Windows' "Beta: UTF-8" option) has every letter, and takes no
    // question about lost ones.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lost = FALSE;
    BOOL *lostOrNot = utf8 ? nullptr : &lost;
    const int length = static_cast<int>(path.size());
    const int size =
        WideCharToMultiByte(CP_ACP, flags, path.data(), length, nullptr, 0, nullptr, lostOrNot);
    if (size <= 0 || lost)
        return {};
    QByteArray bytes(size, Qt::Uninitialized);
    if (WideCharToMultiByte(CP_ACP, flags, path.data(), length, bytes.data(), size, nullptr,
                            lostOrNot) != size ||
        lost)
        return {};
    return bytes;
}

} // namespace

QByteArray libraryFileName(const QString &path) {
    const std::wstring full = QDir::toNativeSeparators(path).toStdWString();
    if (const QByteArray bytes = inAnsiCodePage(full); !bytes.isEmpty())
        return bytes;
    const DWORD size = GetShortPathNameW(full.c_str(), nullptr, 0);
    if (size == 0)
        return {};
    std::wstring shortPath(size, L'\0');
    const DWORD length = GetShortPathNameW(full.c_str(), shortPath.data(), size);
    if (length == 0 || length >= size)
        return {};
    shortPath.resize(length);
    return inAnsiCodePage(shortPath);
}

} // namespace vak
