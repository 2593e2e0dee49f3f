#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

namespace vak {

// Lays out and paints a window at most once every `intervalMs`, however often its contents
// change: a request that comes sooner is held and delivered when the interval has passed, so the
// latest state is always what ends up on the screen. A screen shows some 60 pictures a second and
// a person reads far fewer; a transfer changes the status line several hundred times a second.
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
    bool m_layoutHeld = false;
    bool m_paintHeld = false;
    bool m_delivering = false;
};

} // namespace vak
