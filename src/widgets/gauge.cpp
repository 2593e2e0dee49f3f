/*
 * Both setters keep progress between 0 and the maximum, so the painted bar never outgrows its
 * frame.
 */
#include "widgets/gauge.h"

#include <QPainter>

namespace vak {

Gauge::Gauge(QWidget *parent) : QWidget(parent) {}

int Gauge::percentDone() const {
    // 64 bits keep the product from overflowing; the division truncates, so 2 of 3 reads 66.
    return max_ > 0 ? static_cast<int>(qint64(progress_) * 100 / max_) : 0;
}

void Gauge::setMaxValue(int max) {
    max_ = qMax(0, max);
    // Lowering the maximum from 100 to 50 pulls a progress of 80 down to 50.
    progress_ = qMin(progress_, max_);
    update();
}

void Gauge::setProgress(int progress) {
    progress_ = qBound(0, progress, max_);
    update();
}

void Gauge::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRect area = rect().adjusted(0, 0, -1, -1);
    p.fillRect(area, Qt::white);
    const int filled = max_ > 0 ? static_cast<int>(qint64(area.width()) * progress_ / max_) : 0;
    p.fillRect(QRect(area.left(), area.top(), filled, area.height()), Qt::black);
    p.setPen(Qt::black);
    p.drawRect(area);
    // The percentage reads in the inverse colour where the bar covers it.
    const QString text = QStringLiteral("%1%").arg(percentDone());
    // XOR with white inverts: black turns white, white turns black.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(Qt::white);
    p.drawText(area, Qt::AlignCenter, text);
}

} // namespace vak
