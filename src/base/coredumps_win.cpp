#include "base/coredumps.h"

namespace vak {

// Windows writes no core file of a process that crashes: a crash dump is made only when a
// debugger or Windows Error Reporting's LocalDumps setting asks for one, which the
// administrator of the computer decides. There is nothing for the process to turn off.
bool disableCoreDumps() {
    return true;
}

} // namespace vak
