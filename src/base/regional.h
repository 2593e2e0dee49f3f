#pragma once

#include "base/localclock.h"

#include <QChar>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>
#include <chrono>

namespace vak {

// The operator's regional settings: how numbers, dates and times are written in the logs, on the
// status line and in the values sent to the web site. Everything that writes one of these goes
// through here, so the log and the uploads always agree.
//
// Qt carries the locale data itself, so a machine without generated system locales still writes
// "9,5" and "30/12/1899" under pt_BR.
class Regional {
public:
    // The user's regional settings.
    //
    // On Linux, the locale of the environment as the C library would choose it: LC_ALL wins over
    // everything; otherwise LC_NUMERIC gives the decimal separator and LC_TIME the date and time
    // formats; LANG fills in what those leave unset. "pt_BR.UTF-8" and "pt_BR@variant" both mean
    // pt_BR. Where no locale is named ("C", "POSIX", nothing set, or a name Qt does not know) the
    // tool writes as under pt_BR: the web sites it feeds are Brazilian and read decimal commas and
    // day/month/year dates, and a timing desk set up in a hurry, or a service started without
    // LANG, must still send what they expect.
    //
    // On Windows, the regional settings of the user's Windows (QLocale::system()): the decimal
    // symbol, the short date and the long time as set in the control panel, changes included.
    static Regional fromEnvironment();

    // Locale names as in LANG ("pt_BR", "en_US.UTF-8"); unknown ones fall back as above.
    explicit Regional(const QString &numericLocale, const QString &timeLocale);

    QChar decimalSeparator() const;
    QString shortDateFormat() const;
    // The locale's long time format without its time-zone part: pt_BR "HH:mm:ss",
    // en_US "h:mm:ss AP".
    QString longTimeFormat() const;

    // The time of day as the operator log and the status line show it.
    QString timeOfDay(const QTime &t = localClock::currentTime()) const;
    // The time of day `fromNow` from now, as timeOfDay() shows it.
    QString timeOfDayIn(std::chrono::steady_clock::duration fromNow) const;
    // An elapsed time as hours, minutes and seconds laid out as the long time format lays them
    // out, without the AM/PM marker: one second is "00:00:01" under pt_BR, "0:00:01" under en_US.
    QString duration(qint64 ms) const;

    // The conversions of values sent to the web site.
    QString integer(qint32 value) const;
    // Rounded to 15 significant digits, a half away from zero; plain notation from 0.0001 up to
    // below 1E15, exponent notation ("2E-5", "1,23456789012346E17") outside.
    QString generalNumber(double value) const;
    // Rounded to a whole number, a half away from zero: 2.5 -> "3", -2.5 -> "-3".
    QString wholeNumber(double value) const;
    // An invalid date is the timing system's empty date, 30 December 1899, and an invalid time
    // is midnight: that is what a NULL column stands for.
    QString date(const QDate &value) const;
    QString time(const QTime &value) const;

private:
    Regional(const QLocale &numeric, const QLocale &time);

    QLocale m_numeric;
    QLocale m_time;
};

} // namespace vak
