#include "widgets/application.h"

#include "base/dispatch.h"

namespace vak {

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event) {
    bool handled = false;
    dispatch([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace vak
