/*
 * Checks the conversions between Windows-1252 bytes, QString and the bytes of a database
 * connection. The static pair ansiToUnicode and unicodeToAnsi is tested first on its own; a
 * CodePage object, built from a character set name, is then tested in both directions with toAnsi
 * and fromAnsi. The last tests cover malformed UTF-8, which is replaced, and character set names
 * that the constructor refuses with vak::Error.
 */
#include "base/errors.h"
#include "db/codepage.h"

#include <gtest/gtest.h>

using vak::CodePage;

TEST(CodePage, EveryAnsiByteSurvivesTheRoundTripThroughUnicode) {
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    // All 256 values take part, including NUL and the five bytes that Windows-1252 leaves
    // undefined, so no two bytes may share a character.
    EXPECT_EQ(CodePage::unicodeToAnsi(CodePage::ansiToUnicode(all)), all);
    EXPECT_EQ(CodePage("utf8mb4").toAnsi(CodePage("utf8mb4").fromAnsi(all)), all);
}

TEST(CodePage, MapsTheWindowsRangeBetween80And9F) {
    EXPECT_EQ(CodePage::ansiToUnicode("\x80\x85\x8A\x93\x99\x9F"), QString::fromUtf8("€…Š“™Ÿ"));
    // Undefined in Windows-1252: kept as the C1 control of the same value.
    EXPECT_EQ(CodePage::ansiToUnicode("\x81\x8D\x8F\x90\x9D"),
              QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D"));
}

TEST(CodePage, UnicodeBecomesTheClosestAnsiCharacter) {
    const struct {
        const char *utf8;
        QByteArray ansi;
    } cases[] = {
        {"ção", "\xE7\xE3o"},
        {"Atenção: 1º lugar", "Aten\xE7\xE3o: 1\xBA lugar"},
        {"€ “ok” – …", "\x80 \x93ok\x94 \x96 \x85"},
        {"ő Ș ṩ", "o S s"},    // accents Windows-1252 lacks are dropped
        {"e\xCC\x81", "\xE9"}, // a letter with a combining accent becomes é
        {"Ł中😀ﬁ", "????"},     // nothing close: one '?' per character
        {"\xC2\x80", "?"},     // the C1 control 80 is not the euro byte
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CodePage::unicodeToAnsi(QString::fromUtf8(c.utf8)), c.ansi) << c.utf8;
}

TEST(CodePage, ConvertsFromAndToTheConnectionCharacterSet) {
    // Each row is checked in both directions, so it can only hold text that converts back to
    // exactly the same bytes.
    const struct {
        QByteArray charset;
        QByteArray connectionText;
        QByteArray ansi;
    } cases[] = {
        {"utf8mb4", "\xC3\xA7\xC3\xA3o", "\xE7\xE3o"},
        {"utf8mb3", "\xE2\x82\xAC", "\x80"},
        {"utf8", "S", "S"},
        {"latin1", "\xE7\xE3o\x80", "\xE7\xE3o\x80"}, // MariaDB's latin1 is Windows-1252
        {"cp1252", "\x81\xFF", "\x81\xFF"},
    };
    for (const auto &c : cases) {
        const CodePage codePage(c.charset);
        EXPECT_EQ(codePage.toAnsi(c.connectionText), c.ansi) << c.charset.constData();
        EXPECT_EQ(codePage.fromAnsi(c.ansi), c.connectionText) << c.charset.constData();
    }
}

TEST(CodePage, InvalidUtf8BecomesQuestionMarks) {
    const CodePage codePage("utf8mb4");
    // C3 opens a two-byte sequence that '(' cannot continue: only C3 is replaced and '(' is kept.
    EXPECT_EQ(codePage.toAnsi("a\xC3(b"), "a?(b");
    EXPECT_EQ(codePage.toAnsi("\xFF\xFE"), "??");
}

TEST(CodePage, RefusesOtherCharacterSets) {
    for (const char *charset : {"ucs2", "utf16", "koi8r", ""}) {
        try {
            CodePage codePage{QByteArray(charset)};
            // Reached only when the constructor did not throw; the loop still goes on to the next
            // name.
            ADD_FAILURE() << "accepted " << charset;
        } catch (const vak::Error &error) {
            EXPECT_TRUE(error.message().contains(QLatin1String(charset))) << error.what();
            EXPECT_TRUE(
                error.message().startsWith(QLatin1String("Unsupported connection character set")));
        }
    }
}
