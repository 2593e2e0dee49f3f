#include "base/localclock.h"

#include <QDateTime>
#include <limits>
#include <type_traits>

namespace vak::localClock {

namespace {

struct Now {
    QDate date;
    QTime time;
};
// Kept per thread below: nothing with a destructor may be (see scripts/check-layers).
static_assert(std::is_trivially_destructible_v<Now>);

Now now() {
    // The local date and time at the start of the current second of the system clock.
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local Now atSecond;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 msOfSecond = ((ms % 1000) + 1000) % 1000;
    if (const qint64 current = ms - msOfSecond; current != second) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(current);
        atSecond = {local.date(), local.time()};
        second = current;
    }
    // A second starts at a whole second of the day, so adding less than one never passes
    // midnight.
    return {atSecond.date, atSecond.time.addMSecs(static_cast<int>(msOfSecond))};
}

} // namespace

QDate currentDate() {
    return now().date;
}

QTime currentTime() {
    return now().time;
}

} // namespace vak::localClock
