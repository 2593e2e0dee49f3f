#pragma once

#include <QWidget>

namespace vak {

// A horizontal progress bar, black on white, with the percentage done written
// in its middle. Unlike QProgressBar it has no "busy" look for an empty range:
// a maximum of 0 simply reads 0 %.
class Gauge : public QWidget {
    Q_OBJECT
public:
    explicit Gauge(QWidget *parent = nullptr);

    int maxValue() const { return max_; }
    int progress() const { return progress_; }
    int percentDone() const;

    void setMaxValue(int max);
    void setProgress(int progress); // never shown above the maximum
    void addProgress(int delta) { setProgress(progress_ + delta); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int max_ = 100;
    int progress_ = 0;
};

} // namespace vak
