/*
 * Draws each row from the item held by the parent list, not from the model index's data.
 * Background and pen are settled first, then the icon, and last the text, whose trailing marks are
 * removed before its alignment is chosen. The painter's state is saved on entry and has to be
 * restored on each way out, so that one row's pen does not reach the next.
 */
#include "source/Toolbars/TWToolBarButtonDropDownItemListMenuDelegate.h"

#include <QAbstractItemDelegate>
#include <QPainter>

#include "source/Toolbars/TWToolBarButtonDropDownItemListMenu.h"

void TWToolBarButtonDropDownItemListMenuDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                                        const QModelIndex &index) const {
    painter->save();
    // The delegate must be created with the menu as its parent; with another parent nothing is
    // painted.
    auto *list = qobject_cast<TWToolBarButtonDropDownItemListMenu *>(parent());
    QListWidgetItem *row = list != nullptr ? list->item(index.row()) : nullptr;
    if (row == nullptr) {
        painter->restore();
        return;
    }
    const QRect r = option.rect;
    QString text = row->text();
    const QVariant background = row->data(Qt::BackgroundRole);
    // An unset background converts to a brush without a style, so the reset in SelectItem counts
    // as no highlight.
    const bool highlighted = background.value<QBrush>().style() != Qt::NoBrush;
    // A highlighted row keeps its colour under the pointer.
    if ((option.state & QStyle::State_MouseOver) && !highlighted) {
        painter->fillRect(r, QColor(127, 127, 127, 200));
        painter->setPen(QColor(250, 250, 250, 255));
    } else {
        if (highlighted) {
            painter->fillRect(r, background.value<QBrush>());
        }
        painter->setPen(QColor(101, 104, 83, 255));
    }
    const QIcon icon = row->icon();
    if (!icon.isNull()) {
        const QPixmap pixmap = icon.pixmap(iconSize, QIcon::Normal, QIcon::Off);
        // In a row 25 high with its top at 50 the icon lands at y 54.
        painter->drawPixmap(r.left() + 7, int(r.top() + r.height() * 0.5 - 16 * 0.5), pixmap);
    }
    const bool lineBelow = text.endsWith("---");
    const bool lineAbove = text.endsWith("===");
    if (lineBelow || lineAbove) {
        // Cutting first lets marks combine: "-4----" becomes "-4-", centred with a line below, and
        // a bare "---" leaves only the line.
        text.chop(3);
    }
    const int w = painter->fontMetrics().horizontalAdvance(text);
    if (text.startsWith('-') && text.endsWith('-')) {
        // A text 20 wide in a row 200 wide starts at x 90.
        painter->drawText(QRect(int(r.width() * 0.5 - w * 0.5), r.top() + 5, w, r.bottom() - (r.top() + 5) + 1),
                          Qt::TextSingleLine, text);
    } else {
        const int indent = list->rowsHaveIcons ? 30 : 0;
        painter->drawText(QRect(QPoint(r.left() + 5 + indent, r.top() + 5), QPoint(r.right() + indent, r.bottom())),
                          Qt::TextSingleLine, text);
    }
    if (lineBelow || lineAbove) {
        painter->setPen(QColor(127, 127, 127, 200));
        // A row with its top at 50 gets its lower line at y 74, the last of its 25 pixel rows.
        const int y = lineBelow ? r.top() + 24 : r.top();
        painter->drawLine(r.left(), y, r.left() + r.right(), y);
    }
    painter->restore();
}

bool TWToolBarButtonDropDownItemListMenuDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                                              const QStyleOptionViewItem &option,
                                                              const QModelIndex &index) {
    // Going past QStyledItemDelegate skips its toggling of checkable items; the abstract base
    // returns false, which leaves the event to the view.
    return QAbstractItemDelegate::editorEvent(event, model, option, index);
}
