/*
 * Fills a menu with rows, fits the panel around it and turns a chosen row into a toolbar message.
 * The menu's selectionMade signal enters at OnSelectionMade, which either hides the panel and
 * reports the row or, with multiple shares on, first lets the menu toggle the row's check box.
 * SendMessageFromList reports the checked rows as a whole and is also called by the menu when a
 * box is clicked.
 */
#include "source/Toolbars/TWToolBarButtonDropDownItemList.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Widgets/TWHLayout.h"
#include "source/Toolbars/TWToolBarButtonDropDownItemListMenu.h"
#include "source/linux/TWScreenAppShareManager.h"

TWToolBarButtonDropDownItemList::TWToolBarButtonDropDownItemList(QWidget *parent) : TWToolBarButtonDropDown(parent) {
    menu = new TWToolBarButtonDropDownItemListMenu(this);
    menu->setObjectName("DropDownListWidget");
    menu->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(menu, &TWToolBarButtonDropDownItemListMenu::selectionMade, this,
            &TWToolBarButtonDropDownItemList::OnSelectionMade);
}

// Panel and menu each keep the pointer and test it for null on their own, so setting it here keeps
// the two in step.
void TWToolBarButtonDropDownItemList::SetController(TWController *controller) {
    controller_ = controller;
    menu->SetController(controller);
}

void TWToolBarButtonDropDownItemList::SetupContent() {
    // Clearing deletes the row items, so a listItem pointer from an earlier message is no longer
    // valid afterwards.
    menu->clear();
    menu->addItem(QString("Base Class Implementation"), QIcon());
}

void TWToolBarButtonDropDownItemList::Setup() {
    menu->move(5, 5);
    // The rows must exist before the measuring loop below, which sizes the panel from their text
    // and icons.
    SetupContent();
    menu->show();
    menu->adjustSize();
    const QFontMetrics metrics(menu->font());
    bool icons = false;
    int widest = 0;
    for (int row = 0; row < menu->count(); ++row) {
        QListWidgetItem *item = menu->item(row);
        icons = icons || !item->icon().isNull();
        widest = std::max(widest, metrics.boundingRect(item->text()).width());
    }
    // One row with an icon is enough to give the whole list the wider allowance: a widest text of
    // 100 makes the menu 140 wide, or 112 without icons.
    menu->resize((icons ? 40 : 12) + widest, menu->gridSize().height() * menu->count());
    resize(menu->contentsRect().width() + 10, menu->contentsRect().height() + 10);
}

void TWToolBarButtonDropDownItemList::resizeEvent(QResizeEvent *event) {
    TWToolBarButtonDropDown::resizeEvent(event);
    menu->move(5, 5);
    // The 30 is a margin of 5 above and below plus the 20 rows kept for the pointer.
    menu->resize(width() - 10, height() - 30);
    menu->scrollToBottom();
}

void TWToolBarButtonDropDownItemList::paintEvent(QPaintEvent *event) {
    TWToolBarButtonDropDown::paintEvent(event);
    QPainter painter(this);
    painter.save();
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);  // Qt 5.15 folds the high-quality hint into this one
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(255, 255, 255, 255)));
    painter.drawRect(QRect(0, 0, width(), height() - 20));
    painter.restore();
}

void TWToolBarButtonDropDownItemList::OnSelectionMade(QListWidgetItem *item) {
    TWToolBarButtonMessage message;
    message.type = TW_TOOLBAR_MESSAGE_LIST_SELECTION;
    message.value = menu->row(item);
    message.listItem = item;
    if (TWCustomizationManager::IsMultiShareOn()) {
        // Read before OnSelection, so the test further down does not touch the item after a
        // subclass has handled it.
        const int identifier = item->data(Qt::UserRole).toInt();
        OnSelection(item);
        const bool hasBox = menu->EnableSelection(message.value);
        SendMessageFromList();
        // A row without a box ends the choice and closes the panel; toggling a box does not close
        // it here, so more boxes can follow.
        if (!hasBox) {
            hide();
            if (identifier == -2) {
                // The share-option row carries the identifiers of the checked rows, with
                // fromSharedList false to tell this choice from a report of changed boxes.
                menu->GetCheckedIndexes(message.checkedRows);
                message.fromSharedList = false;
            }
            emit SendMessage(message);
        }
        return;
    }
    // Hiding comes first, so a shown panel emits DropDownInActive before the selection message.
    // OnSelection runs after the message here, but before it in the branch above.
    hide();
    emit SendMessage(message);
    OnSelection(item);
}

void TWToolBarButtonDropDownItemList::SendMessageFromList() {
    if (controller_ == nullptr) {
        TW_LOG(TW_LOG_WARNING, "application is null!!!");
        return;
    }
    // Without an active share manager a changed box sends no message from here; the checked rows
    // then leave with the share-option row.
    if (controller_->GetLastActiveShareManager() == nullptr) {
        TW_LOG(TW_LOG_WARNING, "last active share manager is null!!!");
        return;
    }
    TWToolBarButtonMessage message;
    message.type = TW_TOOLBAR_MESSAGE_LIST_SELECTION;
    menu->GetCheckedIndexes(message.checkedRows);
    TW_LOG(TW_LOG_DEBUG, QString("number of checked indexes in shared list is now=%1 ").arg(message.checkedRows.size()));
    message.fromSharedList = true;
    emit SendMessage(message);
}
