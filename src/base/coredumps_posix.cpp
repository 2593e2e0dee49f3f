#include "base/coredumps.h"

#include <sys/resource.h>

namespace vak {

bool disableCoreDumps() {
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

} // namespace vak
