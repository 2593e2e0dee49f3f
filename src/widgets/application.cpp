#include "widgets/application.h"

#include "base/dispatch.h"

#include <QLibraryInfo>
#include <QLocale>

namespace vak {

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {
    loadQtTranslations();
}

bool Application::notify(QObject *receiver, QEvent *event) {
    bool handled = false;
    dispatch([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

bool Application::loadQtTranslations() {
    removeTranslator(&m_qtTranslator);
    // "qtbase" holds the texts of Qt's widgets; load() tries the locale's languages in turn
    // (pt_BR, then pt) and leaves the translator empty when none is installed.
    if (!m_qtTranslator.load(QLocale(), "qtbase", "_",
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    installTranslator(&m_qtTranslator);
    return true;
}

} // namespace vak
