#include "platform/application.h"
#include <gtest/gtest.h>

// Every test runs with a Qt application object, as the tool does, so that
// sockets, timers and widgets behave as they do in the program.
int main(int argc, char **argv) {
    // No display is needed: widgets render offscreen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    vak::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
