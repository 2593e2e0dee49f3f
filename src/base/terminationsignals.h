#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace vak {

// SIGTERM and SIGINT (a service stop, Ctrl-C) as a Qt signal delivered by the event loop, so the
// program ends the way a close of its window does: the work in progress stops at once, no
// record is marked without its confirmation. One instance per program.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();

private:
    void deliver();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace vak
