#include <gtest/gtest.h>

#ifdef QT_WIDGETS_LIB
#include "widgets/application.h"
using TestApplication = vak::Application;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// Every test runs with a Qt application object, as the tool does, so that
// sockets, timers and (where the tests link them) widgets behave as they do in
// the program.
int main(int argc, char **argv) {
    // No display is needed: widgets render offscreen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
