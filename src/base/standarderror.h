#pragma once

#include <QByteArrayView>

namespace vak {

// Writes `bytes` to the process's standard error as they are, unbuffered, as far as it takes
// them: one that is closed, full or absent (a Windows program started without a console) gets
// the rest nowhere.
void writeStandardError(QByteArrayView bytes);

} // namespace vak
