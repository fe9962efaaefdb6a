// The horizontal layout of a list row that carries a check box: code that
// walks a list's rows finds the row's box through its widget's layout. The
// box belongs to the row widget, not to the layout.
#ifndef SOURCE_TWHLAYOUT_H
#define SOURCE_TWHLAYOUT_H

#include <QHBoxLayout>

class QCheckBox;
class QListWidget;
class QListWidgetItem;

class TWHLayout : public QHBoxLayout {
  public:
    explicit TWHLayout(QWidget *rowWidget) : QHBoxLayout(rowWidget) {}

    // The check box of a list row: the item's row widget, its layout taken as
    // a TWHLayout, and its box; null when any step yields nothing.
    static QCheckBox *FindRowCheckBox(const QListWidget *list, QListWidgetItem *item);

    QCheckBox *checkBox = nullptr;
};

#endif
