/*
 * Runs a row's hover cycle. Entering shows the highlight at once and starts a single-shot timer;
 * when that fires, the row grows and the highlight fades in again from 0. Leaving cancels a
 * pending timer, restores the height and takes the highlight away. The fades write highlightAlpha
 * through the alpha property, and paintEvent reads it.
 */
#include "source/Widgets/TWControlsListViewBackgroundRowWidget.h"

#include <QLinearGradient>
#include <QListWidgetItem>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

TWControlsListTiming &TWControlsListTimingGet() {
    static TWControlsListTiming timing;
    return timing;
}

TWControlsListViewBackgroundRowWidget::TWControlsListViewBackgroundRowWidget(QWidget *parent)
    : TWControlsListViewRowWidget(parent) {
    baseStops = {{0.0, QColor(230, 230, 230)}, {1.0, QColor(240, 240, 240)}};
    highlightStops = {{0.0, QColor(200, 200, 200)}, {1.0, QColor(210, 210, 210)}};
    RefreshControl();
}

TWControlsListViewBackgroundRowWidget::~TWControlsListViewBackgroundRowWidget() {
    QMutexLocker lock(&expansionLock);
    // The timer is created without a parent, so the row must delete it itself.
    if (expansionTimer != nullptr) {
        expansionTimer->stop();
        delete expansionTimer;
        expansionTimer = nullptr;
    }
}

void TWControlsListViewBackgroundRowWidget::setAlpha(int value) {
    highlightAlpha = value;
    RefreshControl();
}

// repaint() draws at once instead of queueing as update() does, so each fade step is painted as it
// is set.
void TWControlsListViewBackgroundRowWidget::RefreshControl() { repaint(); }

// The animation finds setAlpha by name, so the string must match the Q_PROPERTY. It deletes itself
// when it stops, and the QPointer then becomes null.
void TWControlsListViewBackgroundRowWidget::Fade(int from, int to, int durationMs) {
    // A child of the row: a fade still running goes with its row.
    alphaAnimation = new QPropertyAnimation(this, "alpha", this);
    alphaAnimation->setStartValue(from);
    alphaAnimation->setEndValue(to);
    alphaAnimation->setDuration(durationMs);
    alphaAnimation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TWControlsListViewBackgroundRowWidget::HandleHover(bool hover) {
    // Applies to leaving as well as entering, so a row being removed starts neither a timer nor a
    // fade.
    if (beingRemoved || !GetCanExpand()) {
        return;
    }
    if (hover) {
        // One pending expansion per row: a hover that starts again replaces it.
        delete expansionTimer;
        expansionTimer = new QTimer();
        expansionTimer->setInterval(TWControlsListTimingGet().expansionMs);
        expansionTimer->setSingleShot(true);
        connect(expansionTimer, &QTimer::timeout, this, &TWControlsListViewBackgroundRowWidget::OnRowExpansionTimer);
        highlightAlpha = 255;
        RefreshControl();
        expansionTimer->start();
        // Lets the leaving branch tell whether the timer has fired since this entry.
        expanded = false;
        return;
    }
    if (expansionTimer != nullptr) {
        expansionTimer->stop();
        delete expansionTimer;
        expansionTimer = nullptr;
    }
    if (listItem != nullptr) {
        listItem->setSizeHint(QSize(20, GetStandardHeight()));
    }
    // Leaving after 100 ms finds expanded false, and a duration of 0 clears the highlight at once;
    // after an expansion it fades over fadeMs.
    Fade(255, 0, expanded ? TWControlsListTimingGet().fadeMs : 0);
}

void TWControlsListViewBackgroundRowWidget::OnRowExpansionTimer() {
    QMutexLocker lock(&expansionLock);
    if (listItem != nullptr) {
        // The list takes the row's height from the item's size hint, so this is what makes the row
        // grow.
        listItem->setSizeHint(QSize(20, GetExpandedHeight()));
    }
    if (expansionTimer != nullptr) {
        expansionTimer->deleteLater();  // it is the sender of this call
        // Cleared at once, so IsExpansionPending turns false and a later HandleHover does not
        // delete the timer a second time.
        expansionTimer = nullptr;
    }
    expanded = true;
    Fade(0, 255, TWControlsListTimingGet().fadeMs);
}

void TWControlsListViewBackgroundRowWidget::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.save();
    if (paintStyle == 1) {
        // The gradients span the whole row, not the exposed part, so a partial repaint matches
        // what is already drawn.
        const QRect whole = rect();
        QLinearGradient base(whole.topLeft(), whole.bottomRight());
        base.setStops(baseStops);
        painter.setOpacity(1.0);
        painter.fillRect(whole, base);
        QLinearGradient highlight(whole.topLeft(), whole.bottomRight());
        highlight.setStops(highlightStops);
        // At 255 the highlight covers the base fully; at 0 only the base shows.
        painter.setOpacity(highlightAlpha / 255.0);
        painter.fillRect(whole, highlight);
    } else if (paintStyle == 2) {
        painter.fillRect(event->rect(), QBrush(baseColor, Qt::SolidPattern));
        // Overwrites the colour's own alpha at each paint, so an alpha set by a subclass has no
        // effect.
        highlightColor.setAlpha(highlightAlpha);
        painter.fillRect(event->rect(), highlightColor);
    }
    painter.restore();
}
