// The share button's drop-down: what the user may share (the applications'
// windows, but never the call window's own, unless on the share toolbar
// shown while sharing; then the screens), with the running share
// highlighted, then "Stop Sharing" while something is shared (or, on the
// share toolbar, "Exit Screen Share Mode"), and, with several shares at once
// on, check boxes and "Start Sharing". The rows come from the share list the
// library reported while the call window presents it, else from the desktop
// itself; every showing rebuilds them and hands the list to the controller.
// A row's identifier is the window's or screen's identifier, 0 for the
// stop and exit rows, -2 for "Start Sharing".
#ifndef SOURCE_TWCALLWINDOWTOOLBARSHAREDROPDOWN_H
#define SOURCE_TWCALLWINDOWTOOLBARSHAREDROPDOWN_H

#include <QPointer>
#include <QString>

#include "source/Toolbars/TWToolBarButtonDropDownItemList.h"

class TWRequestResponseScreenSharingAction;

class TWCallWindowToolbarShareDropDown : public TWToolBarButtonDropDownItemList {
    Q_OBJECT

  public:
    // currentShareId and callWindow belong to the call window.
    TWCallWindowToolbarShareDropDown(QWidget *parent, QString &currentShareId, const QWidget *callWindow,
                                     bool screenShareMode);

    // The library's share list to build the next rows from (null: none); it
    // is tracked, not kept alive.
    void SetShareListFromBackend(TWRequestResponseScreenSharingAction *list);
    void SetupContent() override;

  private:
    QString &currentShareId;
    const QWidget *callWindow;
    bool screenShareMode;
    QPointer<TWRequestResponseScreenSharingAction> backendShareList;
};

#endif
