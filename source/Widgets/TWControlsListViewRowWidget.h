// The base of every row of a controls list: the row knows its list item,
// whether the pointer is over it (reported with Hovering, so the list keeps
// one row hovered) and its standard and expanded heights. While the list is
// being cleared, or while enter and leave are frozen for every list (a
// camera-control panel is open), enter and leave change nothing; a hover
// state set by code still does.
#ifndef SOURCE_TWCONTROLSLISTVIEWROWWIDGET_H
#define SOURCE_TWCONTROLSLISTVIEWROWWIDGET_H

#include <QSize>

#include "source/Widgets/TWWidget.h"

class QListWidgetItem;

class TWControlsListViewRowWidget : public TWWidget {
    Q_OBJECT

  public:
    explicit TWControlsListViewRowWidget(QWidget *parent = nullptr);

    bool GetHoverState() const { return hoverState; }
    void SetHoverState(bool hover);
    void SetContentEnabled(bool enabled);
    bool GetContentEnabled() const { return contentEnabled; }
    void SetListItem(QListWidgetItem *item) { listItem = item; }
    QListWidgetItem *GetListItem() const { return listItem; }
    void SetCanExpand(bool can) { canExpand = can; }
    bool GetCanExpand() const { return canExpand; }
    void SetStandardHeight(int height) { standardHeight = height; }
    int GetStandardHeight() const { return standardHeight; }
    void SetExpandedHeight(int height) { expandedHeight = height; }
    int GetExpandedHeight() const { return expandedHeight; }
    void SetBeingRemoved(bool removed) { beingRemoved = removed; }
    bool IsBeingRemoved() const { return beingRemoved; }
    QSize sizeHint() const override { return QSize(100, 30); }

    bool selected = false;
    // Enter and leave are ignored by every row of every list while set.
    static bool enterLeaveEventsFreeze;

  signals:
    void Hovering(TWControlsListViewRowWidget *row);

  protected:
    virtual void HandleHover(bool hover);
    virtual void OnWidgetResized(const QSize &) {}
    virtual void RefreshControl();
    virtual void ContentEnabled(bool enabled) = 0;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    bool hoverState = false;
    bool beingRemoved = false;
    int expandedHeight = 60;
    int standardHeight = 30;
    bool canExpand = true;
    QListWidgetItem *listItem = nullptr;
    bool contentEnabled = true;
};

#endif
