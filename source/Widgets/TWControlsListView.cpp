/*
 * Manages row widgets through RowAt, which gives null for an item without one, so the loops skip
 * such items. Placing a row connects its Hovering signal, and each such signal clears the hover
 * state of the other rows.
 */
#include "source/Widgets/TWControlsListView.h"

#include "source/Widgets/TWControlsListViewRowWidget.h"

TWControlsListView::TWControlsListView(QWidget *parent) : QListWidget(parent) {}

// The base function is not virtual: a call through a QListWidget pointer would place the row
// without this connection.
void TWControlsListView::setItemWidget(QListWidgetItem *item, TWControlsListViewRowWidget *row) {
    connect(row, &TWControlsListViewRowWidget::Hovering, this, &TWControlsListView::OnHovering);
    QListWidget::setItemWidget(item, row);
}

TWControlsListViewRowWidget *TWControlsListView::RowAt(int index) const {
    QListWidgetItem *entry = item(index);
    return entry != nullptr ? qobject_cast<TWControlsListViewRowWidget *>(itemWidget(entry)) : nullptr;
}

void TWControlsListView::ClearListView() {
    for (int i = 0; i < count(); ++i) {
        if (TWControlsListViewRowWidget *row = RowAt(i)) {
            // Marked before clear(), which destroys the row widgets; a background row ignores
            // hover changes once it is being removed.
            row->SetBeingRemoved(true);
        }
    }
    clear();
}

void TWControlsListView::OnHovering(TWControlsListViewRowWidget *hovered) {
    for (int i = 0; i < count(); ++i) {
        TWControlsListViewRowWidget *row = RowAt(i);
        if (row != nullptr && row != hovered) {
            row->SetHoverState(false);
        }
    }
}

void TWControlsListView::EnableContent(bool enabled) {
    // Reaches the rows that are in the list at the time of the call.
    contentEnabled = enabled;
    for (int i = 0; i < count(); ++i) {
        if (TWControlsListViewRowWidget *row = RowAt(i)) {
            row->SetContentEnabled(enabled);
        }
    }
}

bool TWControlsListView::viewportEvent(QEvent *event) { return QListWidget::viewportEvent(event); }
