#include "base/libraryfilename.h"

#include <QFile>

namespace vak {

QByteArray libraryFileName(const QString &path) {
    return QFile::encodeName(path);
}

} // namespace vak
