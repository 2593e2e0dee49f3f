#include "base/fileaccess.h"

#include <QFileInfo>

namespace vak {

bool readableByOthers(const QString &path) {
    return QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

QString ownerOnlyAdvice() {
    return QStringLiteral("use chmod 600");
}

} // namespace vak
