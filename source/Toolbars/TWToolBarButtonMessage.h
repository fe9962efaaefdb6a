// What a toolbar drop-down reports to the call window when the user acts in
// it: the kind of message, the hosting button's identifier (stamped by the
// host), the value (for a list: the chosen row's index), and for lists the
// identifiers of the checked rows, the chosen row and whether the message
// comes from a check box rather than a chosen row. A plain value.
#ifndef SOURCE_TWTOOLBARBUTTONMESSAGE_H
#define SOURCE_TWTOOLBARBUTTONMESSAGE_H

#include <QMetaType>
#include <QVector>

class QListWidgetItem;

enum TWToolBarButtonMessageType_ : int {
    TW_TOOLBAR_MESSAGE_NONE = 0,
    TW_TOOLBAR_MESSAGE_LIST_SELECTION = 9,
};

class TWToolBarButtonMessage {
  public:
    TWToolBarButtonMessageType_ type = TW_TOOLBAR_MESSAGE_NONE;
    unsigned buttonId = 0;
    int value = 0;
    QVector<int> checkedRows;
    QListWidgetItem *listItem = nullptr;
    bool fromSharedList = false;
};

Q_DECLARE_METATYPE(TWToolBarButtonMessage)

#endif
