#include "base/regional.h"

namespace vak {

// Qt's system locale on Windows reads the user's regional settings as Windows keeps them, the
// user's own changes included: the decimal symbol, the short date and the long time.
Regional Regional::fromEnvironment() {
    const QLocale system = QLocale::system();
    return Regional(system, system);
}

} // namespace vak
