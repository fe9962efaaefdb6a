// The toggle-share button's drop-down: the shares the conference receives,
// by the names the call window keys them with (the viewed one highlighted),
// then "Stop Viewing Share"; without shares, a single row saying so. Both
// the map and the viewed name belong to the call window; the rows are
// rebuilt at every showing while the received-shares semaphore is held.
#ifndef SOURCE_TWCALLWINDOWTOOLBARTOGGLESHAREDROPDOWN_H
#define SOURCE_TWCALLWINDOWTOOLBARTOGGLESHAREDROPDOWN_H

#include <QString>

#include <map>

#include "source/Toolbars/TWToolBarButtonDropDownItemList.h"

class TWCallWindowToolbarToggleShareDropDown : public TWToolBarButtonDropDownItemList {
    Q_OBJECT

  public:
    TWCallWindowToolbarToggleShareDropDown(QWidget *parent, std::map<QString, QString> &shareMap,
                                           QString &viewedShareName);

    void SetupContent() override;

  private:
    std::map<QString, QString> &shareMap;
    QString &viewedShareName;
};

#endif
