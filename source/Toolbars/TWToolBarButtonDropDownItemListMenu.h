// The list inside an item-list drop-down: rows of 25 pixels, chosen by a left
// press and release on the same row (never selected in the list's own
// sense), some with a check box (the share list when several applications may
// be shared at once). Choosing a row clears every highlight; the share-option
// row (identifier -2) cannot be chosen while nothing is checked and turns grey.
// The row's identifier is its Qt::UserRole.
#ifndef SOURCE_TWTOOLBARBUTTONDROPDOWNITEMLISTMENU_H
#define SOURCE_TWTOOLBARBUTTONDROPDOWNITEMLISTMENU_H

#include <QIcon>
#include <QListWidget>
#include <QSharedPointer>
#include <QVector>

class QCheckBox;
class QSignalMapper;
class TWController;

class TWToolBarButtonDropDownItemListMenu : public QListWidget {
    Q_OBJECT

  public:
    explicit TWToolBarButtonDropDownItemListMenu(QWidget *parent);

    // A row with the text and (when not null) the icon, appended.
    void addItem(const QString &text, QIcon icon);
    // Appends the row; a check box is shown or hidden as told and reports
    // its clicks with the index.
    void addItem(QListWidgetItem *item, QCheckBox *checkBox, int index, bool visible);
    // The identifiers of the rows whose box is checked, in row order.
    void GetCheckedIndexes(QVector<int> &indexes) const;
    void MakeShareOptionVisible();
    void MakeShareOptionDisabled();
    void SelectItem(QListWidgetItem *item);
    // Toggles the row's box (false when it has none) and handles it as a click.
    bool EnableSelection(int row);
    // The controller whose share lists the check boxes follow (null: none).
    void SetController(TWController *controller) { controller_ = controller; }

    QSharedPointer<QSignalMapper> checkBoxMapper;
    QListWidgetItem *selectedItem = nullptr;
    QListWidgetItem *pressedItem = nullptr;
    bool rowsHaveIcons = false;
    QWidget *owner = nullptr;
    bool anyChecked = false;

  signals:
    void selectionMade(QListWidgetItem *item);

  public slots:
    void clickedButton(int index);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    TWController *controller_ = nullptr;
};

#endif
