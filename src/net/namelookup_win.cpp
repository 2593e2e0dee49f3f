#include "net/namelookup.h"

#include "base/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace vak {

// The resolver's codes are Winsock's error numbers (EAI_NONAME is WSAHOST_NOT_FOUND), so their
// text is the system's, in its language; gai_strerror() would give it in the ANSI code page.
NameLookup lookUpName(const QString &host) {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW *entries = nullptr;
    NameLookup found;
    found.code =
        GetAddrInfoW(reinterpret_cast<const wchar_t *>(host.utf16()), nullptr, &hints, &entries);
    if (found.code != 0) {
        found.description = socketErrorText(found.code);
    } else {
        for (const ADDRINFOW *entry = entries; entry; entry = entry->ai_next)
            found.addresses.append(QHostAddress(entry->ai_addr));
        FreeAddrInfoW(entries);
    }
    return found;
}

NameLookup nameWithoutAddresses() {
    return {EAI_NONAME, socketErrorText(EAI_NONAME), {}};
}

} // namespace vak
