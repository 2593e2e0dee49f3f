#pragma once

#include <QObject>

#include <memory>

namespace vak {

// A request from outside to end the program, as a Qt signal delivered by the event loop, so the
// program ends the way a close of its window does: the work in progress stops at once, no
// record is marked without its confirmation. One instance per program.
//
// On POSIX the requests are SIGTERM and SIGINT (a service stop, Ctrl-C). On Windows they are
// the console's Ctrl-C, Ctrl-Break and the close of the console window (when the program has a
// console), and the end of the user's session, logging off or shutting down (WM_QUERYENDSESSION
// to the windows; WM_ENDSESSION is answered once the program's windows have closed, its work
// ended, since Windows may end the process right after, or after 12 s at the latest). Needs the
// application object.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();

private:
    // What the system's side of the requests holds.
    struct Source;
    std::unique_ptr<Source> m_source;
};

} // namespace vak
