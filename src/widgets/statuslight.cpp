/*
 * Paints a circle filled with the stored colour; setColor() stores a new one and schedules the
 * repaint.
 */
#include "widgets/statuslight.h"

#include <QPainter>

namespace vak {

StatusLight::StatusLight(QWidget *parent) : QWidget(parent) {}

void StatusLight::setColor(const QColor &color) {
    color_ = color;
    update();
}

void StatusLight::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves a pixel for the outline: a 20 by 30 box gives 19.
    const int diameter = qMin(width(), height()) - 1;
    const QRect circle((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter);
    p.setPen(Qt::black);
    p.setBrush(color_);
    p.drawEllipse(circle);
}

} // namespace vak
