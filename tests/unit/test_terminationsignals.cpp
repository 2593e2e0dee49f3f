#include "base/terminationsignals.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

// The requests to end the program that the system can send a process without a window.
struct Request {
    const char *name;
    std::function<void()> send;
};

#ifdef Q_OS_WIN
// The end of the session reaches every thread that takes window messages; the program's window
// gets it the same way through Qt's event dispatcher.
const Request requests[] = {
    {"WM_QUERYENDSESSION",
     [] { PostThreadMessageW(GetCurrentThreadId(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF); }},
};
#else
const Request requests[] = {
    {"SIGTERM", [] { std::raise(SIGTERM); }},
    {"SIGINT", [] { std::raise(SIGINT); }},
};
#endif

// Each request comes as the Qt signal, once, delivered by the event loop rather than from
// inside the system's handler, so that what it starts (the window's close) runs as any event.
TEST(TerminationSignals, ARequestComesAsTheSignalFromTheEventLoop) {
    for (const Request &request : requests) {
        SCOPED_TRACE(request.name);
        vak::TerminationSignals termination;
        QSignalSpy requested(&termination, &vak::TerminationSignals::terminationRequested);
        request.send();
        EXPECT_EQ(requested.count(), 0);
        EXPECT_TRUE(requested.wait(2000));
        EXPECT_EQ(requested.count(), 1);
    }
}

} // namespace
