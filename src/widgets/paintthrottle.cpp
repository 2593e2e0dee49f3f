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
    // Layout requests go to whichever widget owns the layout, so the filter watches them all;
    // it goes with the window.
    QCoreApplication::instance()->installEventFilter(this);
}

bool PaintThrottle::eventFilter(QObject *watched, QEvent *event) {
    const bool layout = event->type() == QEvent::LayoutRequest;
    if (m_delivering || (!layout && event->type() != QEvent::UpdateRequest) ||
        !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (layout ? widget->window() != m_window : widget != m_window)
        return false;
    if (!m_sinceFrame.isValid() || m_sinceFrame.elapsed() >= m_intervalMs) {
        m_sinceFrame.restart();
        return false;
    }
    if (!layout)
        m_paintHeld = true;
    else if (!m_layoutHeld.contains(widget))
        m_layoutHeld.append(widget);
    if (!m_nextFrame.isActive())
        m_nextFrame.start(static_cast<int>(m_intervalMs - m_sinceFrame.elapsed()));
    return true;
}

void PaintThrottle::deliverHeld() {
    m_sinceFrame.restart();
    m_delivering = true;
    // The layouts first, so the picture shows the widgets where they now belong.
    for (const QPointer<QWidget> &widget : std::exchange(m_layoutHeld, {})) {
        if (widget) {
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(widget, &request);
        }
    }
    if (std::exchange(m_paintHeld, false)) {
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_window, &request);
    }
    m_delivering = false;
}

} // namespace vak
