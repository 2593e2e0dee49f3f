#pragma once

#include <QDate>
#include <QTime>

namespace vak {

// The local date and time of day, as QDate::currentDate() and QTime::currentTime() give them.
//
// Qt asks the C library for the time zone on every such call, and the C library then checks the
// zone file (a file-system call) each time; the operator log and the status line read the time
// several times per record. Here the zone is asked once per second of the system clock: within
// one second the local time moves only by its milliseconds, and a change of the zone or of
// daylight saving time is seen from the next second on. Each thread keeps its own second.
namespace localClock {

QDate currentDate();
QTime currentTime();

} // namespace localClock

} // namespace vak
