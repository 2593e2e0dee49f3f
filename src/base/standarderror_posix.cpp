#include "base/standarderror.h"

#include <cerrno>
#include <unistd.h>

namespace vak {

void writeStandardError(QByteArrayView bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n =
            ::write(STDERR_FILENO, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
}

} // namespace vak
