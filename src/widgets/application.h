#pragma once

#include <QApplication>
#include <QTranslator>

namespace vak {

// The application object; its event delivery runs through dispatch(), so an
// error that escapes any handler still reaches the error handler.
class Application : public QApplication {
    Q_OBJECT
public:
    // Loads Qt's own translations for the locale the tool runs under (loadQtTranslations).
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Qt's own texts (standard buttons, the text boxes' context menus, Qt's dialogs) in the
    // language of the default locale, QLocale(): the environment's LC_ALL, LC_MESSAGES or LANG
    // unless a default was set. They come from the translations installed with Qt (Debian's
    // qt6-translations-l10n); the ones loaded before are replaced. Where none is installed for
    // that language, as under "C", Qt's texts stay English. The tool's own texts are Portuguese
    // whatever the locale. True when a translation was loaded.
    bool loadQtTranslations();

private:
    QTranslator m_qtTranslator;
};

} // namespace vak
