#pragma once

#include <QString>

namespace vak {

// Where the timing system's database is and how to log in.
struct DbSettings {
    // The port a MariaDB server listens on unless told otherwise.
    static constexpr int standardPort = 3306;
    // The port a connection goes to for the setting `port` (0: the standard one).
    static constexpr int portInUse(int port) { return port == 0 ? standardPort : port; }

    QString host = QStringLiteral("127.0.0.1");
    int port = 0; // 0 means the standard port
    QString database = QStringLiteral("vak");
    QString user = QStringLiteral("vak");
    QString password;
    // "off", or "required": the link is TLS and the server's certificate is verified, by the
    // authority in tlsCaFile or by the SHA-256 fingerprint in tlsFingerprint.
    QString tls = QStringLiteral("off");
    QString tlsCaFile; // a PEM file of the authority that signed the server's certificate
    QString
        tlsFingerprint; // the SHA-256 of the server's certificate, 64 hex digits, colons allowed

    bool operator==(const DbSettings &) const = default;
};

} // namespace vak
