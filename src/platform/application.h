#pragma once

#include <QApplication>
#include <QString>
#include <functional>

namespace vak {

using ErrorHandler = std::function<void(const QString &message)>;

// Makes `handler` the application-wide error handler.
void setErrorHandler(ErrorHandler handler);

// Runs one event handler: an error it lets escape goes to the application-wide
// error handler, a silent abort ends it quietly. Nothing escapes into the
// event loop.
void dispatch(const std::function<void()> &handler);

// The application object; its event delivery runs through dispatch(), so an
// error that escapes any handler still reaches the error handler.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace vak
