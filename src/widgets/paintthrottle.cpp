#include "widgets/paintthrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <utility>

namespace vak {

PaintThrottle::PaintThrottle(QWidget *window, int intervalMs)
    : QObject(window), m_window(window), m_intervalMs(intervalMs) {
    m_nextFrame.setSingleShot(true);
    connect(&m_nextFrame, &QTimer::timeout, this, &PaintThrottle::deliverHeld);
    window->installEventFilter(this);
}

bool PaintThrottle::eventFilter(QObject *watched, QEvent *event) {
    const bool layout = event->type() == QEvent::LayoutRequest;
    if (watched != m_window || m_delivering || (!layout && event->type() != QEvent::UpdateRequest))
        return false;
    if (!m_sinceFrame.isValid() || m_sinceFrame.elapsed() >= m_intervalMs) {
        m_sinceFrame.restart();
        return false;
    }
    (layout ? m_layoutHeld : m_paintHeld) = true;
    if (!m_nextFrame.isActive())
        m_nextFrame.start(static_cast<int>(m_intervalMs - m_sinceFrame.elapsed()));
    return true;
}

void PaintThrottle::deliverHeld() {
    m_sinceFrame.restart();
    m_delivering = true;
    // The layout first, so the picture shows the widgets where they now belong.
    if (std::exchange(m_layoutHeld, false)) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(m_window, &request);
    }
    if (std::exchange(m_paintHeld, false)) {
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_window, &request);
    }
    m_delivering = false;
}

} // namespace vak
