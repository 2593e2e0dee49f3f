#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace vak {

// What a name lookup found: the resolver's code and its text when it failed, the addresses when
// it did not.
struct NameLookup {
    int code = 0;
    QString description;
    QList<QHostAddress> addresses;
};

// Asks the system's resolver for the addresses of `host` that take TCP connections. Blocks until
// the resolver answers, however long that takes.
NameLookup lookUpName(const QString &host);

// The resolver's failure for a name without addresses (EAI_NONAME), when none of those known
// takes a connection and there is no failure of a connect to say instead.
NameLookup nameWithoutAddresses();

} // namespace vak
