#include "environment.h"
#include "printers.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// The value of a variable, or "<unset>".
QByteArray valueOf(const char *name) {
    return qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray("<unset>");
}

// What a variable set to "" reads as: Windows keeps no empty variable, setting one to "" removes
// it.
#ifdef Q_OS_WIN
const QByteArray setEmpty = "<unset>";
#else
const QByteArray setEmpty = "";
#endif

// Every variable takes back the value it had before the guard, whatever the
// guard did to it and however often.
TEST(EnvironmentGuard, RestoresWhatEachVariableWasBefore) {
    qputenv("VAK_TEST_WAS_SET", "antes");
    qputenv("VAK_TEST_WAS_EMPTY", "");
    qunsetenv("VAK_TEST_WAS_UNSET");
    {
        const std::array<const char *, 1> cleared{"VAK_TEST_WAS_SET"};
        vak::EnvironmentGuard guard(
            cleared, {{"VAK_TEST_WAS_UNSET", "novo"}, {"VAK_TEST_WAS_EMPTY", nullptr}});
        EXPECT_EQ(valueOf("VAK_TEST_WAS_SET"), "<unset>");
        EXPECT_EQ(valueOf("VAK_TEST_WAS_UNSET"), "novo");
        EXPECT_EQ(valueOf("VAK_TEST_WAS_EMPTY"), "<unset>");

        guard.set("VAK_TEST_WAS_SET", "depois");
        guard.set("VAK_TEST_WAS_UNSET", "");
        guard.set("VAK_TEST_WAS_EMPTY", "outro");
        EXPECT_EQ(valueOf("VAK_TEST_WAS_SET"), "depois");
        EXPECT_EQ(valueOf("VAK_TEST_WAS_UNSET"), setEmpty);
        EXPECT_EQ(valueOf("VAK_TEST_WAS_EMPTY"), "outro");
    }
    EXPECT_EQ(valueOf("VAK_TEST_WAS_SET"), "antes");
    EXPECT_EQ(valueOf("VAK_TEST_WAS_EMPTY"), setEmpty);
    EXPECT_EQ(valueOf("VAK_TEST_WAS_UNSET"), "<unset>");
    qunsetenv("VAK_TEST_WAS_SET");
    qunsetenv("VAK_TEST_WAS_EMPTY");
}

// A guard inside another puts back the outer guard's values.
TEST(EnvironmentGuard, NestedGuardRestoresTheOuterOne) {
    vak::EnvironmentGuard outer;
    outer.set("VAK_TEST_NESTED", "fora");
    {
        vak::EnvironmentGuard inner;
        inner.unset("VAK_TEST_NESTED");
        EXPECT_EQ(valueOf("VAK_TEST_NESTED"), "<unset>");
    }
    EXPECT_EQ(valueOf("VAK_TEST_NESTED"), "fora");
}

} // namespace
