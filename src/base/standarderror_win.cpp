#include "base/standarderror.h"

#include <algorithm>
#include <windows.h>

namespace vak {

// The bytes go as they are, without the C runtime's text mode: the lines stay UTF-8 ending in
// "\n", the same as on Linux, whatever the console's code page.
void writeStandardError(QByteArrayView bytes) {
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE)
        return;
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (!WriteFile(standardError, bytes.data() + done, size, &written, nullptr) || written == 0)
            break;
        done += written;
    }
}

} // namespace vak
