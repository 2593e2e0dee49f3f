#include "base/terminationsignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <mutex>
#include <windows.h>

namespace vak {

namespace {

// How long the end of the session waits for the program's windows to close, its work ended:
// Windows may end the process as soon as WM_ENDSESSION has been answered, so it is answered only
// then, however long that takes up to the longest the tool's end can take (a database login by
// the library's blocking TLS, which ends by its 10 s connect time-out; the window says so). Past
// 5 s Windows shows its "this app is preventing shutdown" screen, where the user may go on.
constexpr int sessionEndWaitMs = 12000;
// The console's close: Windows ends the process 5 s after it has told the handler.
constexpr int consoleCloseWaitMs = 5000;

// The instance the console's handler, on a thread of the system's, asks to end the program.
std::mutex instanceMutex;
TerminationSignals *instance = nullptr; // under instanceMutex

// Set once no instance is left: the program has closed what it had open.
HANDLE instanceGone() {
    static const HANDLE gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return gone;
}

// Delivered by the event loop of the instance's thread, as a signal would be.
void requestTermination() {
    const std::lock_guard lock(instanceMutex);
    if (instance)
        QMetaObject::invokeMethod(instance, &TerminationSignals::terminationRequested,
                                  Qt::QueuedConnection);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        requestTermination();
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The process ends as soon as this returns: the program closes first, within the time
        // Windows gives the handler.
        requestTermination();
        WaitForSingleObject(instanceGone(), consoleCloseWaitMs);
        return TRUE;
    default:
        return FALSE; // log-off and shutdown come to the windows as WM_QUERYENDSESSION
    }
}

// The windows' end-of-session messages. Qt answers WM_QUERYENDSESSION "yes" (after its
// commitDataRequest) and, at WM_ENDSESSION, asks the application to quit; the program's window
// refuses that until its work has stopped, and Windows may end the process once the message has
// been answered. So the request comes at the first message, and WM_ENDSESSION is answered only
// when the windows have closed, or after sessionEndWaitMs.
class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            requestOnce();
        } else if (msg->message == WM_ENDSESSION && msg->wParam && !m_waited) {
            // One message per window arrives; the first one waits.
            m_waited = true;
            requestOnce();
            QEventLoop closing; // the application's quit ends it too
            QTimer::singleShot(sessionEndWaitMs, &closing, &QEventLoop::quit);
            closing.exec();
        }
        return false; // Qt goes on with its own handling
    }

private:
    void requestOnce() {
        if (!std::exchange(m_requested, true))
            requestTermination();
    }

    bool m_requested = false;
    bool m_waited = false;
};

} // namespace

struct TerminationSignals::Source {
    SessionEndFilter filter;
};

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent), m_source(std::make_unique<Source>()) {
    {
        const std::lock_guard lock(instanceMutex);
        instance = this;
    }
    ResetEvent(instanceGone());
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installNativeEventFilter(&m_source->filter);
}

TerminationSignals::~TerminationSignals() {
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(&m_source->filter);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    {
        const std::lock_guard lock(instanceMutex);
        instance = nullptr;
    }
    SetEvent(instanceGone());
}

} // namespace vak
