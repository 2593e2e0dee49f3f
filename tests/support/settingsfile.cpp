#include "settingsfile.h"

#include "base/errors.h"

#include <QFile>
#include <QTextStream>

namespace vak {

void writeSettingsFile(const QString &path, const DbSettings &database, const QString &siteUrl,
                       int readTimeoutSeconds, const QString &extra) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("cannot write ") + path);
    QTextStream out(&file);
    out << "[database]\nhost=" << database.host << "\nport=" << database.port
        << "\ndatabase=" << database.database << "\nuser=" << database.user
        << "\npassword=" << database.password << '\n';
    if (!database.tls.isEmpty())
        out << "tls=" << database.tls << '\n';
    if (!database.tlsCaFile.isEmpty())
        out << "tls_ca=" << database.tlsCaFile << '\n';
    if (!database.tlsFingerprint.isEmpty())
        out << "tls_fingerprint=" << database.tlsFingerprint << '\n';
    out << "[site]\nurl=" << siteUrl << "\nread_timeout=" << readTimeoutSeconds << '\n' << extra;
    // As an operator keeps a file that holds a password: the owner's alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace vak
