/*
 * Refills the share menu on each SetupContent call, holding a system-wide semaphore meanwhile. A
 * local share manager turns the stored backend list into applications and screens, and the
 * controller gets a copy before the rows are made. The controller's active manager decides which
 * check boxes start ticked, while currentShareId, read by reference, decides the highlight. Both
 * then settle which closing row is added, so the application loop must run before that choice.
 */
#include "source/CallWindow/TWCallWindowToolbarShareDropDown.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSpacerItem>
#include <QSystemSemaphore>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Widgets/TWHLayout.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"
#include "source/Toolbars/TWToolBarButtonDropDownItemListMenu.h"
#include "source/linux/TWMacCocoaServices.h"
#include "source/linux/TWScreenAppShareManager.h"

namespace {

// A key names one semaphore for the whole system; the toggle-share drop-down opens the same key,
// so both menus wait on one semaphore.
const char *const kShareDropDownSemaphore = "GbmecWpxwsuwDjgztsjfdSlxImggQoEwxoeFzqeay";
const QColor kShareDropDownCurrent(173, 221, 80, 255);

// A key without a translation comes back unchanged as the text.
QString ShareDropDownText(const char *key) { return QCoreApplication::translate("QTTW", key); }

// The row belongs to no list until the caller adds it to the menu. A null icon leaves the
// decoration role unset.
QListWidgetItem *ShareDropDownRow(const QString &text, const char *icon, int identifier) {
    auto *row = new QListWidgetItem(text);
    if (icon != nullptr) {
        row->setData(Qt::DecorationRole, QIcon(QString::fromLatin1(icon)));
    }
    row->setData(Qt::UserRole, identifier);
    return row;
}

}  // namespace

// The share identifier is kept as a reference, so SetupContent sees the owner's latest value
// without a setter; it and the call window must outlive this object.
TWCallWindowToolbarShareDropDown::TWCallWindowToolbarShareDropDown(QWidget *parent, QString &currentShareId,
                                                                   const QWidget *callWindow, bool screenShareMode)
    : TWToolBarButtonDropDownItemList(parent),
      currentShareId(currentShareId),
      callWindow(callWindow),
      screenShareMode(screenShareMode) {}

// Only stores the pointer; rows already in the menu stay as they are until the next SetupContent.
void TWCallWindowToolbarShareDropDown::SetShareListFromBackend(TWRequestResponseScreenSharingAction *list) {
    backendShareList = list;
}

void TWCallWindowToolbarShareDropDown::SetupContent() {
    menu->clear();
    // Painting is held back so that no half-filled list shows; each way out of this method must
    // switch updates on again and release the semaphore.
    setUpdatesEnabled(false);
    menu->setUpdatesEnabled(false);
    // The count of 1 lets one holder in at a time. In Open mode it applies only if the semaphore
    // does not exist yet, and acquire blocks until it is free.
    QSystemSemaphore semaphore(kShareDropDownSemaphore, 1, QSystemSemaphore::Open);
    semaphore.acquire();
    QWidget *window = const_cast<QWidget *>(callWindow);
    if (TWMacCocoaServices::isOSXFullScreenSupported() && window != nullptr && TWMacCocoaServices::isFullScreen(window)) {
        // In full screen this hint is the sole row, and the method leaves before building a list,
        // so the controller keeps the manager it had.
        menu->addItem(ShareDropDownRow(ShareDropDownText("APP_STRINGS_ZOV_EXIT_FULL_SCREEN_TO_SHARE_APPS"), nullptr, 0),
                      nullptr, 0, true);
        semaphore.release(1);
        menu->setUpdatesEnabled(true);
        setUpdatesEnabled(true);
        return;
    }
    TWScreenAppShareManager manager;
    // The tracked pointer reads as null once the list object has been destroyed, so a stale list
    // is never passed on.
    manager.BuildScreenAppInfoFromBackend(backendShareList.data());
    menu->rowsHaveIcons = true;
    const bool multiShare = TWCustomizationManager::IsMultiShareOn();
    TWController *controller = GetListController();
    if (controller != nullptr) {
        // The controller needs its own heap copy because the local manager is gone when this
        // method returns.
        controller->SetLastShareManager(QSharedPointer<TWScreenAppShareManager>::create(manager));
    }
    menu->setMinimumWidth(500);
    bool anyChecked = false;
    if (!screenShareMode) {
        const QSharedPointer<TWScreenAppShareManager> active =
            controller != nullptr ? controller->GetLastActiveShareManager() : QSharedPointer<TWScreenAppShareManager>();
        // Used to leave the call window out of the list; without a call window it is 0.
        const uint32_t ownWindow = callWindow != nullptr ? static_cast<uint32_t>(callWindow->winId()) : 0;
        for (int i = 0; i < manager.GetAppCount(); ++i) {
            const TWSharedApp *app = manager.GetApp(i);
            if (app->windowId == ownWindow) {
                continue;
            }
            auto *row = new QListWidgetItem();
            row->setData(Qt::UserRole, static_cast<int>(app->windowId));
            TW_LOG(TW_LOG_DEBUG, "app current: " + currentShareId + "     windowID: " + QString::number(app->windowId));
            // Identifiers are compared as decimal text: window 4711 is highlighted when
            // currentShareId is "4711".
            if (currentShareId == QString::number(app->windowId)) {
                row->setBackground(kShareDropDownCurrent);
            }
            auto *rowWidget = new QWidget();
            auto *layout = new TWHLayout(rowWidget);
            QCheckBox *box = nullptr;
            if (multiShare) {
                box = new QCheckBox(rowWidget);
                box->setMaximumSize(16, 16);
                // A box starts ticked if the active manager finds this window; with no active
                // manager all boxes start clear.
                const bool checked = active != nullptr && active->FindIndex(static_cast<int>(app->windowId), true) >= 0;
                box->setChecked(checked);
                anyChecked = anyChecked || checked;
                layout->addWidget(box, 0, Qt::AlignTop);
                layout->checkBox = box;
            }
            layout->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Minimum));
            auto *label = new QLabel(app->name, rowWidget);
            // Window titles come from other programs; plain text shows a title such as "<b>x</b>"
            // literally instead of formatting it.
            label->setTextFormat(Qt::PlainText);
            QFont font("Avenir LT Com");
            font.setPixelSize(10);
            font.setWeight(0);
            font.setStyleStrategy(QFont::PreferAntialias);
            label->setFont(font);
            layout->addWidget(label, 0, Qt::AlignTop);
            layout->setSizeConstraint(QLayout::SetFixedSize);
            if (active == nullptr) {
                row->setToolTip(ShareDropDownText("APP_STRINGS_ZOV_MULTIPLE_SHARES_TOOLTIP"));
            }
            // The index is the position in the manager's list, not the menu row: if entry 1 of
            // three is the call window, the rows carry 0 and 2. The row is added before its widget
            // is set, since the widget is attached to an item already in the list.
            menu->addItem(row, box, i, multiShare);
            menu->setItemWidget(row, rowWidget);
        }
    }
    for (int i = 0; i < manager.GetScreenCount(); ++i) {
        const TWSharedScreen *screen = manager.GetScreen(i);
        QString text = QString("%1 (%2x%3)").arg(screen->name).arg(screen->resolutionWidth).arg(screen->resolutionHeight);
        // The first screen follows the application rows and alone gets the suffix, as in "Main
        // (1920x1080)==="; in screen share mode there are no application rows and no suffix.
        if (i == 0 && !screenShareMode) {
            text += "===";
        }
        QListWidgetItem *row = ShareDropDownRow(text, ":/images/share_screen.png", static_cast<int>(screen->id));
        if (currentShareId == QString::number(screen->id)) {
            row->setBackground(kShareDropDownCurrent);
        }
        menu->addItem(row, nullptr, 0, true);
    }
    // A ticked box counts as sharing even when currentShareId is empty. In screen share mode no
    // boxes are made, so currentShareId alone decides between the stop and exit rows.
    if (!currentShareId.isEmpty() || anyChecked) {
        menu->addItem(ShareDropDownRow(ShareDropDownText("APP_STRINGS_MWBT_STOP_SHARING") + "===",
                                       ":/images/share_stop.png", 0),
                      nullptr, 0, true);
    } else if (screenShareMode) {
        menu->addItem(ShareDropDownRow(ShareDropDownText("APP_STRINGS_ZOV_EXIT_SHARE_SCREEN_MODE") + "===",
                                       ":/images/share_exit.png", 0),
                      nullptr, 0, true);
    }
    // Excludes the conditions of both rows above, so at most one of the stop, exit and start rows
    // appears.
    if (multiShare && !anyChecked && !screenShareMode && currentShareId.isEmpty()) {
        QListWidgetItem *row =
            ShareDropDownRow(ShareDropDownText("APP_STRINGS_ZOV_CALL_TB_TIP_SHARE") + "===", ":/images/share_start.png", -2);
        row->setData(Qt::TextAlignmentRole, int(Qt::AlignHCenter));
        row->setBackground(QColor(128, 128, 80, 128));
        row->setToolTip(ShareDropDownText("APP_STRINGS_ZOV_MULTIPLE_SHARES_TOOLTIP"));
        menu->addItem(row, nullptr, 0, true);
    }
    semaphore.release(1);
    menu->setUpdatesEnabled(true);
    setUpdatesEnabled(true);
}
