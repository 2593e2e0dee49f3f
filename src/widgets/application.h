#pragma once

#include <QApplication>

namespace vak {

// The application object; its event delivery runs through dispatch(), so an
// error that escapes any handler still reaches the error handler.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace vak
