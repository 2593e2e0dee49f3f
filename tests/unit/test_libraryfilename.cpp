#include "base/libraryfilename.h"
#include "printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// What a C library reads of the file it is given by those bytes, through the C runtime's own
// narrow open, as Connector/C opens the authority file of [database] tls_ca.
QByteArray readByNarrowName(const QByteArray &name) {
    const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(name.constData(), "rb"),
                                                      &std::fclose);
    if (!file)
        return {};
    char bytes[64];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file.get());
    return QByteArray(bytes, static_cast<qsizetype>(got));
}

bool ascii(const QByteArray &bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c > 0 && c < 0x7f; });
}

// A file in a user's profile of any name reaches the library, and the library's message, which
// quotes the name it was given, reads back as the path the operator wrote, or as its short
// form on Windows, where a letter lies outside the system's code page.
TEST(LibraryFileName, AFileInAProfileOfAnyNameOpensByTheNameTheLibraryGets) {
    for (const char *user : {"Jo\u00e3o", "Concei\u00e7\u00e3o", "Nguy\u1ec5n"}) {
        SCOPED_TRACE(user);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString folder =
            root.filePath(QString::fromUtf8(user) + QStringLiteral("/AppData/Roaming/vak"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/db-ca.crt");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN CERTIFICATE-----\n");
        file.close();

        const QByteArray name = vak::libraryFileName(path);
        ASSERT_FALSE(name.isEmpty());
        EXPECT_EQ(readByNarrowName(name), "-----BEGIN CERTIFICATE-----\n");
        const QString readBack = QString::fromLocal8Bit(name);
        if (readBack != QDir::toNativeSeparators(path)) {
            EXPECT_TRUE(ascii(name)) << "neither the path nor its short form: " << name.data();
        }
    }
}

} // namespace
