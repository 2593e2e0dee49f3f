#include "net/namelookup.h"

#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>

namespace vak {

NameLookup lookUpName(const QString &host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *entries = nullptr;
    NameLookup found;
    found.code = getaddrinfo(host.toStdString().c_str(), nullptr, &hints, &entries);
    if (found.code == EAI_SYSTEM) {
        found.description = QString::fromStdString(std::generic_category().message(errno));
    } else if (found.code != 0) {
        found.description = QString::fromLocal8Bit(gai_strerror(found.code));
    } else {
        for (const addrinfo *entry = entries; entry; entry = entry->ai_next)
            found.addresses.append(QHostAddress(entry->ai_addr));
        freeaddrinfo(entries);
    }
    return found;
}

NameLookup nameWithoutAddresses() {
    // Worded only when needed: the resolver's text is looked up in the message catalogue, which
    // costs more than a connect on a nearby site.
    return {EAI_NONAME, QString::fromLocal8Bit(gai_strerror(EAI_NONAME)), {}};
}

} // namespace vak
