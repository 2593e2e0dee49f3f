#include "base/regional.h"
#include "environment.h"
#include "printers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QThread>

#include <array>
#include <cmath>
#include <limits>

namespace {

using vak::Regional;

// Shared by the tests below, which only read them. The first argument is the locale for numbers,
// the second the one for dates and times.
const Regional ptBR(QStringLiteral("pt_BR"), QStringLiteral("pt_BR"));
const Regional enUS(QStringLiteral("en_US"), QStringLiteral("en_US"));

// One locale name, given for both numbers and times, and the formats it must lead to.
struct FormatCase {
    const char *locale;
    char16_t separator;
    const char16_t *shortDate;
    const char16_t *longTime;
};

TEST(Regional, FormatsOfEachLocale) {
    // An encoding or modifier after the name, such as .UTF-8 or @euro, does not stop the locale
    // from being found. The long time format must come out without the time-zone part that the
    // locale data carries.
    const FormatCase cases[] = {
        {"pt_BR", u',', u"dd/MM/yyyy", u"HH:mm:ss"},
        {"en_US", u'.', u"M/d/yy", u"h:mm:ss AP"},
        {"pt_BR.UTF-8", u',', u"dd/MM/yyyy", u"HH:mm:ss"},
        {"de_DE@euro", u',', u"dd.MM.yy", u"HH:mm:ss"},
        // Without a named locale the tool writes as under pt_BR.
        {"C", u',', u"dd/MM/yyyy", u"HH:mm:ss"},
        {"C.UTF-8", u',', u"dd/MM/yyyy", u"HH:mm:ss"},
        {"POSIX", u',', u"dd/MM/yyyy", u"HH:mm:ss"},
        {"", u',', u"dd/MM/yyyy", u"HH:mm:ss"},
        {"xx_YY", u',', u"dd/MM/yyyy", u"HH:mm:ss"},
        // The time-zone part in the ways the locale data writes it.
        {"ca_ES", u',', u"d/M/yy", u"H:mm:ss"},
        {"be_BY", u',', u"d.MM.yy", u"HH:mm:ss"},
        {"my_MM", u'.', u"dd-MM-yy", u"HH:mm:ss"},
        {"yue_HK", u'.', u"yyyy/M/d", u"APh:mm:ss"},
        {"sq_AL", u',', u"d.M.yy", u"h:mm:ss AP"},
        {"fr_CA", u',', u"yyyy-MM-dd", u"HH 'h' mm 'min' ss 's'"},
    };
    for (const auto &c : cases) {
        // Names the row in the failure message, since all rows share the same checks.
        SCOPED_TRACE(c.locale);
        const Regional regional(QString::fromLatin1(c.locale), QString::fromLatin1(c.locale));
        EXPECT_EQ(regional.decimalSeparator(), QChar(c.separator));
        EXPECT_EQ(regional.shortDateFormat(), QString::fromUtf16(c.shortDate));
        EXPECT_EQ(regional.longTimeFormat(), QString::fromUtf16(c.longTime));
    }
}

TEST(Regional, NumbersAndTimesTakeTheirOwnLocale) {
    // The two locales differ in separator and in date order, so swapped arguments would give "9,5"
    // and "3/9/24".
    const Regional mixed(QStringLiteral("en_US"), QStringLiteral("pt_BR"));
    EXPECT_EQ(mixed.generalNumber(9.5), u"9.5");
    EXPECT_EQ(mixed.date(QDate(2024, 3, 9)), u"09/03/2024");
    EXPECT_EQ(mixed.timeOfDay(QTime(14, 5, 9)), u"14:05:09");
}

// The two texts differ at most in the decimal separator; digits, sign and exponent are the same in
// both locales.
struct GeneralCase {
    double value;
    const char16_t *ptBR;
    const char16_t *enUS;
};

TEST(Regional, GeneralNumber) {
    // Plain notation covers zero and magnitudes from 0.0001 to below 1E15; outside that the
    // exponent is written without a plus sign or leading zeros. The value is rounded to fifteen
    // digits before the notation is chosen, so 999999999999999.9 becomes 1E15 and not sixteen
    // plain digits. In 123456789012344.5 the half goes away from zero to end in 345, where
    // rounding to even would end in 344. Negative zero loses its sign.
    const GeneralCase cases[] = {
        {9.5, u"9,5", u"9.5"},
        {0.045, u"0,045", u"0.045"},
        {0.00002, u"2E-5", u"2E-5"},
        {1e15, u"1E15", u"1E15"},
        {123456789012345678.0, u"1,23456789012346E17", u"1.23456789012346E17"},
        {-2.5, u"-2,5", u"-2.5"},
        {-0.00002, u"-2E-5", u"-2E-5"},
        {-123456789012345678.0, u"-1,23456789012346E17", u"-1.23456789012346E17"},
        {0.0, u"0", u"0"},
        {-0.0, u"0", u"0"},
        {187.6, u"187,6", u"187.6"},
        {100.0, u"100", u"100"},
        {12345678.0, u"12345678", u"12345678"},
        // The bounds of plain notation.
        {0.0001, u"0,0001", u"0.0001"},
        {0.00012345, u"0,00012345", u"0.00012345"},
        {0.000099999, u"9,9999E-5", u"9.9999E-5"},
        {999999999999999.0, u"999999999999999", u"999999999999999"},
        {2e15, u"2E15", u"2E15"},
        {1.5e300, u"1,5E300", u"1.5E300"},
        {2.5e-300, u"2,5E-300", u"2.5E-300"},
        // Fifteen significant digits, a half away from zero.
        {0.1 + 0.2, u"0,3", u"0.3"},
        {1.0 / 3.0, u"0,333333333333333", u"0.333333333333333"},
        {2.0 / 3.0, u"0,666666666666667", u"0.666666666666667"},
        {123456789012344.5, u"123456789012345", u"123456789012345"},
        {-123456789012344.5, u"-123456789012345", u"-123456789012345"},
        {123456789012344.4, u"123456789012344", u"123456789012344"},
        {12345678901234.56, u"12345678901234,6", u"12345678901234.6"},
        // Rounding that carries into a new digit, and out of plain notation.
        {9.9999999999999999e-5, u"0,0001", u"0.0001"},
        {999999999999999.9, u"1E15", u"1E15"},
        {0.99999999999999999, u"1", u"1"},
        {std::numeric_limits<double>::infinity(), u"INF", u"INF"},
        {-std::numeric_limits<double>::infinity(), u"-INF", u"-INF"},
        {std::nan(""), u"NAN", u"NAN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value);
        EXPECT_EQ(ptBR.generalNumber(c.value), QString::fromUtf16(c.ptBR));
        EXPECT_EQ(enUS.generalNumber(c.value), QString::fromUtf16(c.enUS));
    }
}

TEST(Regional, WholeNumber) {
    // Halves go away from zero, no thousands separator is written, and -0.4 gives 0 without a
    // minus sign. 0.49999999999999994 is the largest double below one half: adding 0.5 and cutting
    // the fraction would wrongly give 1, because the sum itself rounds up to 1.
    const std::pair<double, const char16_t *> cases[] = {
        {187.6, u"188"},
        {2.5, u"3"},
        {-2.5, u"-3"},
        {0.5, u"1"},
        {-0.4, u"0"},
        {0.49999999999999994, u"0"},
        {0.0, u"0"},
        {1234567.0, u"1234567"},
        {1e15, u"1000000000000000"},
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(testing::Message() << value);
        EXPECT_EQ(ptBR.wholeNumber(value), QString::fromUtf16(expected));
        EXPECT_EQ(enUS.wholeNumber(value), QString::fromUtf16(expected));
    }
}

TEST(Regional, Integer) {
    // The lowest qint32 has no positive counterpart in that type, so code that negates the value
    // before writing its digits would overflow on the last row.
    const std::pair<qint32, const char16_t *> cases[] = {
        {0, u"0"},
        {7, u"7"},
        {-42, u"-42"},
        {1234567, u"1234567"},
        {std::numeric_limits<qint32>::max(), u"2147483647"},
        {std::numeric_limits<qint32>::min(), u"-2147483648"},
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(ptBR.integer(value), QString::fromUtf16(expected));
        EXPECT_EQ(enUS.integer(value), QString::fromUtf16(expected));
    }
}

TEST(Regional, Date) {
    // An invalid date is written as 30 December 1899, the same text as the row above it. The short
    // en_US year keeps only two digits, so 1899 shows as 99.
    const struct {
        QDate value;
        const char16_t *ptBR;
        const char16_t *enUS;
    } cases[] = {
        {QDate(2024, 3, 9), u"09/03/2024", u"3/9/24"},
        {QDate(2023, 12, 31), u"31/12/2023", u"12/31/23"},
        {QDate(1899, 12, 30), u"30/12/1899", u"12/30/99"},
        {QDate(), u"30/12/1899", u"12/30/99"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(ptBR.date(c.value), QString::fromUtf16(c.ptBR));
        EXPECT_EQ(enUS.date(c.value), QString::fromUtf16(c.enUS));
    }
}

TEST(Regional, TimeAndTimeOfDay) {
    // Milliseconds are cut and not rounded: 9:30:00.999 stays at second 00. An invalid time is
    // written as midnight, which the twelve-hour clock of en_US shows as 12 and not 0.
    const struct {
        QTime value;
        const char16_t *ptBR;
        const char16_t *enUS;
    } cases[] = {
        {QTime(14, 5, 9), u"14:05:09", u"2:05:09 PM"},
        {QTime(0, 0), u"00:00:00", u"12:00:00 AM"},
        {QTime(9, 30, 0, 999), u"09:30:00", u"9:30:00 AM"},
        {QTime(23, 59, 59), u"23:59:59", u"11:59:59 PM"},
        {QTime(), u"00:00:00", u"12:00:00 AM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(ptBR.time(c.value), QString::fromUtf16(c.ptBR));
        EXPECT_EQ(enUS.time(c.value), QString::fromUtf16(c.enUS));
        // With a time given, timeOfDay must write the same text as time.
        EXPECT_EQ(ptBR.timeOfDay(c.value), QString::fromUtf16(c.ptBR));
        EXPECT_EQ(enUS.timeOfDay(c.value), QString::fromUtf16(c.enUS));
    }
}

TEST(Regional, TimeOfDayDefaultsToNow) {
    // Read the clock on both sides, so that a change of second in between cannot fail the test.
    const QString before = ptBR.time(QTime::currentTime());
    // Without an argument the current time is used.
    const QString now = ptBR.timeOfDay();
    const QString after = ptBR.time(QTime::currentTime());
    EXPECT_TRUE(now == before || now == after) << now.toStdString();
}

TEST(Regional, Duration) {
    const Regional koKR(QStringLiteral("ko_KR"), QStringLiteral("ko_KR"));
    const struct {
        qint64 ms;
        const char16_t *ptBR;
        const char16_t *enUS;
        const char16_t *koKR;
    } cases[] = {
        {1000, u"00:00:01", u"0:00:01", u"0시 0분 1초"},
        {0, u"00:00:00", u"0:00:00", u"0시 0분 0초"},
        {999, u"00:00:00", u"0:00:00", u"0시 0분 0초"},
        {3723000, u"01:02:03", u"1:02:03", u"1시 2분 3초"},
        {13 * 3600000 + 59, u"13:00:00", u"13:00:00", u"13시 0분 0초"},
        {-1500, u"00:00:00", u"0:00:00", u"0시 0분 0초"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(ptBR.duration(c.ms), QString::fromUtf16(c.ptBR));
        EXPECT_EQ(enUS.duration(c.ms), QString::fromUtf16(c.enUS));
        EXPECT_EQ(koKR.duration(c.ms), QString::fromUtf16(c.koKR));
    }
}

#ifdef Q_OS_WIN
TEST(Regional, FromTheUsersWindowsSettings) {
    // Windows' regional settings, whatever the environment names.
    vak::EnvironmentGuard environment(vak::localeVariables, {{"LC_ALL", "de_DE.UTF-8"}});
    const Regional regional = Regional::fromEnvironment();
    const QLocale system = QLocale::system();
    EXPECT_EQ(regional.decimalSeparator(), system.decimalPoint().front());
    EXPECT_EQ(regional.shortDateFormat(), system.dateFormat(QLocale::ShortFormat));
    EXPECT_NE(regional.shortDateFormat(), u"dd.MM.yy");
}
#else
TEST(Regional, FromEnvironment) {
    const struct {
        std::array<const char *, 4> environment; // LC_ALL, LC_NUMERIC, LC_TIME, LANG
        char16_t separator;
        const char16_t *shortDate;
    } cases[] = {
        {{nullptr, nullptr, nullptr, "en_US.UTF-8"}, u'.', u"M/d/yy"},
        {{nullptr, nullptr, nullptr, "pt_BR.UTF-8"}, u',', u"dd/MM/yyyy"},
        {{"en_US.UTF-8", "pt_BR", "pt_BR", "pt_BR"}, u'.', u"M/d/yy"},
        {{nullptr, "pt_BR.UTF-8", nullptr, "en_US"}, u',', u"M/d/yy"},
        {{nullptr, nullptr, "pt_BR.UTF-8", "en_US"}, u'.', u"dd/MM/yyyy"},
        {{nullptr, "en_US", "de_DE@euro", nullptr}, u'.', u"dd.MM.yy"},
        // An empty variable counts as unset.
        {{"", "", "", "en_US"}, u'.', u"M/d/yy"},
        {{nullptr, nullptr, nullptr, nullptr}, u',', u"dd/MM/yyyy"},
        {{"C", nullptr, nullptr, "en_US"}, u',', u"dd/MM/yyyy"},
        {{nullptr, nullptr, nullptr, "C.UTF-8"}, u',', u"dd/MM/yyyy"},
        {{nullptr, nullptr, nullptr, "POSIX"}, u',', u"dd/MM/yyyy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.environment[0] ? c.environment[0] : "-") << ' '
                                        << (c.environment[1] ? c.environment[1] : "-") << ' '
                                        << (c.environment[2] ? c.environment[2] : "-") << ' '
                                        << (c.environment[3] ? c.environment[3] : "-"));
        vak::EnvironmentGuard environment(vak::localeVariables);
        for (std::size_t i = 0; i < vak::localeVariables.size(); ++i) {
            if (c.environment[i])
                environment.set(vak::localeVariables[i], c.environment[i]);
        }
        const Regional regional = Regional::fromEnvironment();
        EXPECT_EQ(regional.decimalSeparator(), QChar(c.separator));
        EXPECT_EQ(regional.shortDateFormat(), QString::fromUtf16(c.shortDate));
    }
}
#endif

// ---- The local clock ----

void waitForTheNextSecond() {
    // Polls every 5 ms until the count of whole seconds changes, so it takes up to about a second
    // and returns near the start of the new one.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    while (QDateTime::currentMSecsSinceEpoch() / 1000 == second)
        QThread::msleep(5);
}

// The clock reads a time between Qt's own readings just before and just after it.
void expectClockBetweenQtReadings() {
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime clock(vak::localClock::currentDate(), vak::localClock::currentTime());
    const QDateTime after = QDateTime::currentDateTime();
    // Equal readings are allowed, because the clock may not have moved on between two calls.
    EXPECT_LE(before, clock);
    EXPECT_LE(clock, after);
}

TEST(LocalClock, ReadsWhatQtReadsAndFollowsAZoneChangeFromTheNextSecond) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows changes its zone in its settings, not by TZ, which wine's C runtime "
                    "does not follow";
#endif
    vak::EnvironmentGuard environment({}, {{"TZ", "UTC0"}});
    waitForTheNextSecond();
    expectClockBetweenQtReadings();
    // Nine hours ahead: the hour read at once may still be the old zone's, the next second's not.
    environment.set("TZ", "XXX-9");
    waitForTheNextSecond();
    expectClockBetweenQtReadings();
    const QTime inZone = vak::localClock::currentTime();
    EXPECT_EQ(inZone.hour(), QDateTime::currentDateTimeUtc().addSecs(9 * 3600).time().hour());
}

} // namespace
