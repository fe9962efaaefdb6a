// Paints the rows of a toolbar drop-down's list: the highlight colour or,
// under the pointer, grey; the icon at the left; a text ending in "---" with
// a line under its row and one ending in "===" with a line above it (the
// marks themselves not drawn); a text between hyphens ("-4-") centred; plain
// text indented past the icons when the list's rows carry icons.
#ifndef SOURCE_TWTOOLBARBUTTONDROPDOWNITEMLISTMENUDELEGATE_H
#define SOURCE_TWTOOLBARBUTTONDROPDOWNITEMLISTMENUDELEGATE_H

#include <QSize>
#include <QStyledItemDelegate>

class TWToolBarButtonDropDownItemListMenuDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    explicit TWToolBarButtonDropDownItemListMenuDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return QSize(100, 25); }
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    QSize iconSize = QSize(16, 16);
};

#endif
