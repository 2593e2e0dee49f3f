#pragma once

#include <QColor>
#include <QWidget>

namespace vak {

// The status light: a circle with a black outline, centred in its box, whose
// fill shows whether the web site answered the latest check.
class StatusLight : public QWidget {
    Q_OBJECT
public:
    explicit StatusLight(QWidget *parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor color_ = Qt::white;
};

} // namespace vak
