#include "base/programexit.h"

#include <cstdio>
#include <windows.h>

namespace vak {

int endProgram(int status) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status; // not reached
}

} // namespace vak
