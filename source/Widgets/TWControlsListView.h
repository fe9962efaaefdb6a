// A list whose rows are full widgets (TWControlsListViewRowWidget): it keeps
// at most one row hovered, marks rows being removed while it is cleared,
// and enables or disables every row's content at once. The style sheet
// draws it by its class name ("FavoritesListWidget" and "PopoverListView"
// are its flat forms).
#ifndef SOURCE_TWCONTROLSLISTVIEW_H
#define SOURCE_TWCONTROLSLISTVIEW_H

#include <QListWidget>

class TWControlsListViewRowWidget;

class TWControlsListView : public QListWidget {
    Q_OBJECT

  public:
    explicit TWControlsListView(QWidget *parent = nullptr);

    // Places the row in the item and lets the view follow its hovering.
    void setItemWidget(QListWidgetItem *item, TWControlsListViewRowWidget *row);
    void ClearListView();
    void EnableContent(bool enabled);
    bool IsContentEnabled() const { return contentEnabled; }
    TWControlsListViewRowWidget *RowAt(int index) const;

  public slots:
    void OnHovering(TWControlsListViewRowWidget *row);

  protected:
    bool viewportEvent(QEvent *event) override;

  private:
    bool contentEnabled = true;
};

#endif
