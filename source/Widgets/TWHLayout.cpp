/*
 * Finds a list row's check box through its widget's layout; the dynamic_cast turns a layout of
 * another class into null.
 */
#include "source/Widgets/TWHLayout.h"

#include <QListWidget>

QCheckBox *TWHLayout::FindRowCheckBox(const QListWidget *list, QListWidgetItem *item) {
    if (list == nullptr || item == nullptr) {
        return nullptr;
    }
    const QWidget *row = list->itemWidget(item);
    const auto *layout = row != nullptr ? dynamic_cast<TWHLayout *>(row->layout()) : nullptr;
    return layout != nullptr ? layout->checkBox : nullptr;
}
