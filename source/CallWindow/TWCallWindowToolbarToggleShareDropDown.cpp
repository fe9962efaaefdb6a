/*
 * Lists the keys of the call window's share map, or a single notice when the map is empty. Map and
 * viewed name are held by reference and read afresh on each SetupContent call, between acquiring
 * and releasing a system-wide semaphore.
 */
#include "source/CallWindow/TWCallWindowToolbarToggleShareDropDown.h"

#include <QCoreApplication>
#include <QSystemSemaphore>

#include "source/Toolbars/TWToolBarButtonDropDownItemListMenu.h"

namespace {
const char *const kToggleShareSemaphore = "GbmecWpxwsuwDjgztsjfdSlxImggQoEwxoeFzqeay";
const QColor kToggleShareCurrent(173, 221, 80, 255);
}  // namespace

// Both references must outlive this object, as nothing is copied.
TWCallWindowToolbarToggleShareDropDown::TWCallWindowToolbarToggleShareDropDown(QWidget *parent,
                                                                               std::map<QString, QString> &shareMap,
                                                                               QString &viewedShareName)
    : TWToolBarButtonDropDownItemList(parent), shareMap(shareMap), viewedShareName(viewedShareName) {}

void TWCallWindowToolbarToggleShareDropDown::SetupContent() {
    menu->clear();
    // A count of 1 admits one holder at a time; acquire blocks until then, and the release at the
    // end covers both branches.
    QSystemSemaphore semaphore(kToggleShareSemaphore, 1, QSystemSemaphore::Open);
    semaphore.acquire();
    if (!shareMap.empty()) {
        // The map yields its shares sorted by key; only the key is used here, for the text and the
        // highlight.
        for (const auto &share : shareMap) {
            auto *row = new QListWidgetItem(share.first);
            row->setData(Qt::DecorationRole, QIcon(":/images/contact_sharing.png"));
            if (viewedShareName == share.first) {
                row->setBackground(kToggleShareCurrent);
            }
            menu->addItem(row, nullptr, 0, true);
        }
        menu->rowsHaveIcons = true;
        auto *none = new QListWidgetItem(QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_CALL_MENU_SEE_NO_SHARES") +
                                         "===");
        // This fixed text stands for viewing nothing and matches only in exactly this spelling.
        if (viewedShareName == "NO-VIEWED-SHARE") {
            none->setBackground(kToggleShareCurrent);
        }
        menu->addItem(none, nullptr, 0, true);
    } else {
        menu->addItem(QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_CALL_MENU_NO_SHARES_AVAILABLE"), QIcon());
        menu->rowsHaveIcons = false;
    }
    semaphore.release(1);
}
