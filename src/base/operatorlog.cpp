#include "base/operatorlog.h"

namespace vak {

OperatorLog::OperatorLog(const Regional &regional, const QString &directory)
    : m_regional(regional), m_echo(directory) {}

QString OperatorLog::log(const QString &text) {
    const QString line = m_regional.timeOfDay() + " : " + text;
    m_echo.write(line);
    return line;
}

void OperatorLog::status(const QString &text) {
    m_echo.write("status: " + text);
}

void OperatorLog::diagnostic(const QString &text) {
    m_echo.write("diag: " + text);
}

QStringList OperatorLog::startFile() {
    QStringList texts;
    for (const QString &file : m_echo.file().removeExpired())
        texts << "Aviso: nao foi possivel remover o log antigo " + file;
    texts << "Log em arquivo: " + m_echo.file().pathFor(QDate::currentDate());
    return texts;
}

} // namespace vak
