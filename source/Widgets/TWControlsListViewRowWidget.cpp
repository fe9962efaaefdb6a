/*
 * Keeps a row's hover flag and passes it to hooks that a subclass can override. Enter and leave
 * events and SetHoverState follow the same path: store the flag, emit Hovering for a hover but not
 * for its end, then call HandleHover, which repaints by default.
 */
#include "source/Widgets/TWControlsListViewRowWidget.h"

#include <QResizeEvent>

bool TWControlsListViewRowWidget::enterLeaveEventsFreeze = false;

TWControlsListViewRowWidget::TWControlsListViewRowWidget(QWidget *parent) : TWWidget(parent) {}

void TWControlsListViewRowWidget::SetHoverState(bool hover) {
    hoverState = hover;
    if (hover) {
        emit Hovering(this);
    }
    HandleHover(hover);
}

void TWControlsListViewRowWidget::SetContentEnabled(bool enabled) {
    contentEnabled = enabled;
    ContentEnabled(enabled);
}

void TWControlsListViewRowWidget::HandleHover(bool) { repaint(); }

void TWControlsListViewRowWidget::RefreshControl() { repaint(); }

void TWControlsListViewRowWidget::enterEvent(QEvent *) {
    if (enterLeaveEventsFreeze || beingRemoved) {
        return;
    }
    hoverState = true;
    emit Hovering(this);
    HandleHover(true);
}

void TWControlsListViewRowWidget::leaveEvent(QEvent *) {
    // A leave ignored here keeps hoverState as it was, so GetHoverState can stay true after the
    // pointer has gone.
    if (enterLeaveEventsFreeze || beingRemoved) {
        return;
    }
    hoverState = false;
    HandleHover(false);
}

void TWControlsListViewRowWidget::resizeEvent(QResizeEvent *event) {
    TWWidget::resizeEvent(event);
    OnWidgetResized(size());
}
