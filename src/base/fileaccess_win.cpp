#include "base/fileaccess.h"

#include <QDir>

#include <aclapi.h>
#include <memory>
#include <windows.h>

namespace vak {

namespace {

// The SID of the user this process runs as, in `buffer`; nullptr when it cannot be read.
PSID currentUser(std::unique_ptr<char[]> &buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer = std::make_unique<char[]>(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER *>(buffer.get())->User.Sid : nullptr;
}

} // namespace

bool readableByOthers(const QString &path) {
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::unique_ptr<char[]> userBuffer;
    const PSID user = currentUser(userBuffer);
    // No access list at all lets everybody in.
    bool others = access == nullptr;
    for (DWORD i = 0; !others && access && i < access->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(access, i, &entry))
            continue;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (allowed->Header.AceFlags & INHERIT_ONLY_ACE) ||
            !(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)))
            continue;
        const PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        others = !(user && EqualSid(sid, user)) && !IsWellKnownSid(sid, WinLocalSystemSid) &&
                 !IsWellKnownSid(sid, WinBuiltinAdministratorsSid) &&
                 !IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
    }
    LocalFree(descriptor);
    return others;
}

bool isSymbolicLink(const QString &path) {
    // The reparse point's tag comes with the directory entry, not with the file's attributes.
    WIN32_FIND_DATAW entry{};
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE found = FindFirstFileW(name.c_str(), &entry);
    if (found == INVALID_HANDLE_VALUE)
        return false;
    FindClose(found);
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           IsReparseTagNameSurrogate(entry.dwReserved0);
}

QString ownerOnlyAdvice() {
    return QStringLiteral("deixe-o na pasta do usuario (%APPDATA%\\vak) ou tire o acesso dos "
                          "outros usuarios em Propriedades > Seguranca");
}

} // namespace vak
