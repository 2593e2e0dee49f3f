#include "db/codepage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Arbitrary bytes as the tool takes them from outside: a discovery answer
// (every byte one character of the code page) and text from a UTF-8 or a
// latin1 database connection.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // A discovery answer: one character per byte, and back to the same bytes.
    const QString answer = vak::CodePage::ansiToUnicode(bytes);
    if (answer.size() != bytes.size())
        std::abort();
    if (vak::CodePage::unicodeToAnsi(answer) != bytes)
        std::abort();

    // Text from a UTF-8 connection, valid or not: what the tool holds goes
    // back to the database and comes again unchanged.
    const vak::CodePage utf8("utf8mb4");
    const QByteArray ansi = utf8.toAnsi(bytes);
    if (utf8.toAnsi(utf8.fromAnsi(ansi)) != ansi)
        std::abort();
    // What goes to the database is valid UTF-8.
    const QByteArray stored = utf8.fromAnsi(ansi);
    if (QString::fromUtf8(stored).toUtf8() != stored)
        std::abort();

    // A latin1 connection carries the bytes as they are.
    const vak::CodePage latin1("latin1");
    if (latin1.toAnsi(bytes) != bytes || latin1.fromAnsi(bytes) != bytes)
        std::abort();
    return 0;
}
