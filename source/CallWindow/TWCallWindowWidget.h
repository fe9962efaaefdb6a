// One of the call window's status indicators (secure connection, recording,
// webcasting, alarm): a small image that can blink a number of steps (0:
// until hidden) and ends visible, shows its tip after the pointer rests on
// it and reports presses. Without a parent it is a borderless floating tool
// window that its owner makes transient for the call window (so it stays
// above it, full screen too), shaped to its image so that without a
// compositing manager nothing around the image shows. UI thread.
#ifndef SOURCE_TWCALLWINDOWWIDGET_H
#define SOURCE_TWCALLWINDOWWIDGET_H

#include <QImage>
#include <QString>
#include <QWidget>

class QTimer;

class TWCallWindowWidget : public QWidget {
    Q_OBJECT

  public:
    TWCallWindowWidget(const QString &imagePath, const QString &toolTip, QWidget *parent, int blinkInterval,
                       bool blinkOnShow);
    ~TWCallWindowWidget() override;

    void StartBlinkTimer();
    // Blinks that many steps (0: until hidden); a running blink keeps its count.
    void Blink(int steps);
    // The new picture shows from the next paint on.
    void ReplaceImage(const QString &imagePath);
    bool IsBlinking() const { return blinkTimer != nullptr; }
    bool IsImageDrawn() const { return blinkTimer == nullptr || !blinkHidden; }
    int GetBlinkCount() const { return blinkCount; }
    const QImage &GetImage() const { return *image; }
    QSize sizeHint() const override { return image->size(); }

  signals:
    void Clicked();

  public slots:
    void OnTimerTick();
    void OnToolTipTimerTick();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

  private:
    void UpdateShape();

    QImage *image = nullptr;
    QTimer *blinkTimer = nullptr;
    QTimer *toolTipTimer = nullptr;
    bool blinkHidden = false;
    bool blinkOnShow;
    QString toolTip;
    int blinkLimit = 0;
    int blinkCount = 0;
    int blinkInterval;
};

#endif
