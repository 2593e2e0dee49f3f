#include "base/programexit.h"

namespace vak {

int endProgram(int status) {
    return status;
}

} // namespace vak
