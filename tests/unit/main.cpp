#include "platform/application.h"
#include <gtest/gtest.h>

// Every test runs with a Qt application object, as the tool does, so that
// sockets, timers and widgets behave as they do in the program.
int main(int argc, char **argv) {
    vak::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
