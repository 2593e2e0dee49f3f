#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace vak {

// Lays out and paints a window at most once every `intervalMs`, however often its contents
// change: a request that comes sooner is held and delivered when the interval has passed, so the
// latest state is always what ends up on the screen. A screen shows some 60 pictures a second and
// a person reads far fewer; a transfer changes the status line several hundred times a second.
//
// Layout requests are held for every widget of the window (a status bar lays out its own
// labels), paint requests go to the window itself. Other windows are left alone.
class PaintThrottle : public QObject {
    Q_OBJECT
public:
    PaintThrottle(QWidget *window, int intervalMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void deliverHeld();

    QWidget *m_window;
    int m_intervalMs;
    QElapsedTimer m_sinceFrame;
    QTimer m_nextFrame;
    // Widgets whose layout request is held, in the order they asked.
    QList<QPointer<QWidget>> m_layoutHeld;
    bool m_paintHeld = false;
    bool m_delivering = false;
};

} // namespace vak
