/*
 * A small widget that paints an image, can blink it, shows a delayed tool tip and reports clicks.
 * Blinking runs on a timer created on demand and deleted on stopping or hiding, so a non-null
 * blinkTimer means blinking is under way. Each tick flips blinkHidden and repaints at once.
 */
#include "source/CallWindow/TWCallWindowWidget.h"

#include <QBitmap>
#include <QCursor>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include "source/Application/TWApplication.h"
#include "source/Toolbars/TWToolbarTiming.h"

TWCallWindowWidget::TWCallWindowWidget(const QString &imagePath, const QString &tip, QWidget *parent, int interval,
                                       bool onShow)
    : QWidget(parent), blinkOnShow(onShow), toolTip(tip), blinkInterval(interval) {
    image = new QImage(imagePath);
    // A floating indicator is a tool window of its owner's: the window manager
    // keeps it above the call window once it is made transient for it, also
    // when that window is full screen (where a stay-on-top window would go
    // below it).
    setWindowFlags(parent == nullptr ? Qt::Tool | Qt::FramelessWindowHint : windowFlags() | Qt::FramelessWindowHint);
    // Appearing must not take the keyboard focus from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    toolTipTimer = new QTimer(this);
    toolTipTimer->setSingleShot(true);
    toolTipTimer->setInterval(TWToolbarTimingGet().toolTipDelayMs);
    connect(toolTipTimer, &QTimer::timeout, this, &TWCallWindowWidget::OnToolTipTimerTick);
    UpdateShape();
}

TWCallWindowWidget::~TWCallWindowWidget() {
    // Deleting a child timer by hand also removes it from this widget's children, so it is not
    // deleted twice.
    delete blinkTimer;
    delete image;
    toolTipTimer->stop();
}

void TWCallWindowWidget::UpdateShape() {
    // Only a top-level widget is cut to the image's outline; the mask also keeps clicks outside it
    // from arriving.
    if (parentWidget() == nullptr && !image->isNull() && image->hasAlphaChannel()) {
        setMask(QBitmap::fromImage(image->createAlphaMask()));
    }
}

// A second start is ignored, so the running count and phase carry on.
void TWCallWindowWidget::StartBlinkTimer() {
    if (blinkTimer != nullptr) {
        return;
    }
    blinkTimer = new QTimer(this);
    blinkTimer->setInterval(blinkInterval);
    connect(blinkTimer, &QTimer::timeout, this, &TWCallWindowWidget::OnTimerTick);
    blinkTimer->start();
    blinkCount = 0;
}

// The limit is set before the timer starts; during a running blink it changes only the limit, not
// the count.
void TWCallWindowWidget::Blink(int steps) {
    TW_LOG(TW_LOG_DEBUG, QString("blink called. number of times: %1").arg(steps));
    blinkLimit = steps;
    StartBlinkTimer();
}

void TWCallWindowWidget::ReplaceImage(const QString &imagePath) {
    delete image;
    image = new QImage(imagePath);
    UpdateShape();
}

void TWCallWindowWidget::OnTimerTick() {
    TW_LOG(TW_LOG_DEBUG, "Timer tick");
    blinkHidden = !blinkHidden;
    ++blinkCount;
    repaint();
    TW_LOG(TW_LOG_DEBUG, QString("blinkCounter %1").arg(blinkCount));
    // With a limit of 4 the fifth tick stops the blinking, and the image is made visible again. A
    // limit of 0 blinks until the widget is hidden.
    if (blinkLimit != 0 && blinkCount > blinkLimit) {
        TW_LOG(TW_LOG_DEBUG, "Stopping timer");
        delete blinkTimer;
        blinkTimer = nullptr;
        blinkHidden = false;
        repaint();
    }
}

void TWCallWindowWidget::OnToolTipTimerTick() {
    // A tip already on screen, even another widget's, is left alone.
    if (!QToolTip::isVisible()) {
        QToolTip::showText(QCursor::pos(), toolTip, this);
    }
}

void TWCallWindowWidget::enterEvent(QEvent *) { toolTipTimer->start(); }

void TWCallWindowWidget::leaveEvent(QEvent *) { toolTipTimer->stop(); }

void TWCallWindowWidget::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (blinkOnShow) {
        StartBlinkTimer();
    }
}

// Without the timer, a later show with blinkOnShow set can start blinking anew.
void TWCallWindowWidget::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    delete blinkTimer;
    blinkTimer = nullptr;
}

void TWCallWindowWidget::paintEvent(QPaintEvent *) {
    const bool drawn = IsImageDrawn();
    TW_LOG(TW_LOG_DEBUG, QString("paint: %1").arg(drawn ? 1 : 0));
    QPainter painter(this);
    // Source mode overwrites old pixels with transparency; blending transparent over them would
    // leave the previous image standing. The image itself is then blended normally.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    if (drawn) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QPoint(0, 0), *image);
    }
}

// The event is not examined, so every mouse button counts as a click, on press rather than
// release.
void TWCallWindowWidget::mousePressEvent(QMouseEvent *) { emit Clicked(); }
