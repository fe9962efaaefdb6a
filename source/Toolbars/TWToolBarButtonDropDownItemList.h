// A toolbar drop-down that offers a list of rows (TWToolBarButtonDropDownItemListMenu):
// Setup fills the rows (SetupContent, which subclasses replace) and sizes the
// panel to them; a chosen row leaves as a list-selection message with its
// index and row (with several shares at once on, a check box row only
// toggles its box, and the share-option row sends the checked rows).
#ifndef SOURCE_TWTOOLBARBUTTONDROPDOWNITEMLIST_H
#define SOURCE_TWTOOLBARBUTTONDROPDOWNITEMLIST_H

#include "source/Toolbars/TWToolBarButtonDropDown.h"

class QListWidgetItem;
class TWController;
class TWToolBarButtonDropDownItemListMenu;

class TWToolBarButtonDropDownItemList : public TWToolBarButtonDropDown {
    Q_OBJECT

  public:
    explicit TWToolBarButtonDropDownItemList(QWidget *parent);

    void Setup() override;
    virtual void SetupContent();
    virtual void OnSelection(QListWidgetItem *) {}
    // A message with the checked rows (the share list's check boxes).
    void SendMessageFromList();
    void HideList() { hide(); }
    // The controller whose share lists the list follows (null: none).
    virtual void SetController(TWController *controller);
    TWController *GetListController() const { return controller_; }

    TWToolBarButtonDropDownItemListMenu *menu = nullptr;

  public slots:
    void OnSelectionMade(QListWidgetItem *item);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    TWController *controller_ = nullptr;
};

#endif
