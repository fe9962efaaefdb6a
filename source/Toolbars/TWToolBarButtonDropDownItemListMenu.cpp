/*
 * Turns mouse clicks and check box changes into row choices for the drop-down that owns the list.
 * A left press and release on one row goes through SelectItem to selectionMade; the owner may
 * answer with EnableSelection, which toggles the row's box. That call and a direct click on a box,
 * routed by the signal mapper, meet in clickedButton. There anyChecked is recomputed, which
 * decides whether the share-option row may be chosen, and the owner is told to send the checked
 * rows.
 */
#include "source/Toolbars/TWToolBarButtonDropDownItemListMenu.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QSignalMapper>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Widgets/TWHLayout.h"
#include "source/Toolbars/TWToolBarButtonDropDownItemList.h"
#include "source/Toolbars/TWToolBarButtonDropDownItemListMenuDelegate.h"
#include "source/linux/TWScreenAppShareManager.h"

namespace {
const QColor kItemListReady(173, 221, 80, 255);
const QColor kItemListNotReady(128, 128, 80, 128);
}  // namespace

TWToolBarButtonDropDownItemListMenu::TWToolBarButtonDropDownItemListMenu(QWidget *parent) : QListWidget(parent) {
    checkBoxMapper = QSharedPointer<QSignalMapper>::create();
    // A click on any mapped box arrives in clickedButton with the index that addItem registered
    // for it.
    connect(checkBoxMapper.data(), &QSignalMapper::mappedInt, this, &TWToolBarButtonDropDownItemListMenu::clickedButton);
    setGridSize(QSize(25, 25));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    setFrameStyle(0);
    setFocus(Qt::OtherFocusReason);
    setMouseTracking(true);
    setItemDelegate(new TWToolBarButtonDropDownItemListMenuDelegate(this));
    owner = parent;
}

void TWToolBarButtonDropDownItemListMenu::addItem(const QString &text, QIcon icon) {
    auto *item = new QListWidgetItem(text);
    if (!icon.isNull()) {
        item->setData(Qt::DecorationRole, icon);
    }
    addItem(item, nullptr, 0, true);
}

void TWToolBarButtonDropDownItemListMenu::addItem(QListWidgetItem *item, QCheckBox *checkBox, int index, bool visible) {
    // Leaving out the selectable flag keeps Qt from selecting the row itself.
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(Qt::SizeHintRole, QSize(25, 25));
    if (checkBox != nullptr) {
        checkBox->setVisible(visible);
        // The index has to be the row's position in the list, because clickedButton looks the item
        // up with it.
        checkBoxMapper->setMapping(checkBox, index);
        connect(checkBox, &QCheckBox::clicked, checkBoxMapper.data(), qOverload<>(&QSignalMapper::map));
    }
    QListWidget::addItem(item);
}

void TWToolBarButtonDropDownItemListMenu::GetCheckedIndexes(QVector<int> &indexes) const {
    indexes.clear();
    for (int row = 0; row < count(); ++row) {
        QCheckBox *box = TWHLayout::FindRowCheckBox(this, item(row));
        if (box != nullptr && box->isChecked()) {
            // Identifiers are collected, not positions: checked boxes on rows 0 and 2 with
            // identifiers 7 and 9 give 7, 9.
            indexes.append(item(row)->data(Qt::UserRole).toInt());
        }
    }
}

void TWToolBarButtonDropDownItemListMenu::MakeShareOptionVisible() {
    // The share-option row is looked for only in last place; if it stands elsewhere or the list is
    // empty, nothing happens.
    QListWidgetItem *last = count() > 0 ? item(count() - 1) : nullptr;
    if (last != nullptr && last->data(Qt::UserRole).toInt() == -2) {
        last->setBackground(kItemListReady);
        last->setToolTip(QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_MULTIPLE_SHARES_TOOLTIP"));
    }
}

void TWToolBarButtonDropDownItemListMenu::MakeShareOptionDisabled() {
    QListWidgetItem *last = count() > 0 ? item(count() - 1) : nullptr;
    if (last != nullptr && last->data(Qt::UserRole).toInt() == -2) {
        last->setBackground(kItemListNotReady);
    }
}

void TWToolBarButtonDropDownItemListMenu::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QListWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The left press is not passed to QListWidget, so only this pointer remembers where the click
    // began; it is null over empty space.
    pressedItem = itemAt(event->pos());
}

void TWToolBarButtonDropDownItemListMenu::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        QListWidgetItem *row = itemAt(event->pos());
        // The null test matters because a press and a release that both miss the rows would
        // otherwise compare equal.
        if (row != nullptr && row == pressedItem) {
            selectedItem = row;
            SelectItem(row);
        }
    }
    QListWidget::mouseReleaseEvent(event);
}

void TWToolBarButtonDropDownItemListMenu::SelectItem(QListWidgetItem *row) {
    if (row == nullptr) {
        return;
    }
    // This also wipes the ready colour that MakeShareOptionVisible gave the share-option row.
    for (int i = 0; i < count(); ++i) {
        item(i)->setData(Qt::BackgroundRole, QVariant());
    }
    // The flag dates from the last clickedButton call, so code that changes a box by other means
    // must call that too.
    if (!anyChecked && row->data(Qt::UserRole).toInt() == -2) {
        row->setBackground(kItemListNotReady);
        return;
    }
    emit selectionMade(row);
}

bool TWToolBarButtonDropDownItemListMenu::EnableSelection(int row) {
    QCheckBox *box = TWHLayout::FindRowCheckBox(this, item(row));
    if (box == nullptr) {
        return false;
    }
    // setChecked does not emit clicked, so the mapper stays silent and clickedButton has to be
    // called directly.
    box->setChecked(box->checkState() == Qt::Unchecked);
    clickedButton(row);
    return true;
}

void TWToolBarButtonDropDownItemListMenu::clickedButton(int index) {
    TW_LOG(TW_LOG_DEBUG, "share checkbox clicked ");
    anyChecked = false;
    for (int row = 0; row < count() && !anyChecked; ++row) {
        QCheckBox *box = TWHLayout::FindRowCheckBox(this, item(row));
        anyChecked = box != nullptr && box->isChecked();
    }
    TW_LOG(TW_LOG_DEBUG, QString("isAnyChecked boolean value is=%1 ").arg(anyChecked ? 1 : 0));
    // Without a controller the flag above is still refreshed, but colours stay as they are and no
    // message goes out.
    if (controller_ == nullptr) {
        return;
    }
    const QSharedPointer<TWScreenAppShareManager> active = controller_->GetLastActiveShareManager();
    auto *list = qobject_cast<TWToolBarButtonDropDownItemList *>(owner);
    if (!anyChecked) {
        MakeShareOptionDisabled();
        // Clearing the last box during an active share greys the share-option row, hides the panel
        // and then still sends a message, with an empty list of checked rows.
        if (list != nullptr && active != nullptr) {
            list->HideList();
        }
    } else if (active == nullptr) {
        // The ready colour is set only while no share manager is active; otherwise the checked
        // rows are reported directly below.
        MakeShareOptionVisible();
    }
    if (TWHLayout::FindRowCheckBox(this, item(index)) != nullptr && list != nullptr) {
        list->SendMessageFromList();
    }
}
