#include "base/fileaccess.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace vak {

bool readableByOthers(const QString &path) {
    return QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

QString ownerOnlyAdvice() {
    return QStringLiteral("use chmod 600");
}

bool isSymbolicLink(const QString &path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

} // namespace vak
