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

// What a message asks of the call window; the fields each kind uses are in
// its comment (a new message has every field zero, empty or null).
enum TWToolBarButtonMessageType_ : int {
    TW_TOOLBAR_MESSAGE_OPEN_CONFIGURATION = 0,        // a slider panel's cog: none
    TW_TOOLBAR_MESSAGE_SPEAKER_LEVEL = 1,             // the speaker slider: value
    TW_TOOLBAR_MESSAGE_SPEAKER_MUTE = 2,              // value (no panel sends it)
    TW_TOOLBAR_MESSAGE_MICROPHONE_LEVEL = 3,          // the microphone slider: value (0 also mutes)
    TW_TOOLBAR_MESSAGE_MICROPHONE_MUTE = 4,           // value (no panel sends it)
    TW_TOOLBAR_MESSAGE_QUERY_MICROPHONE_GAIN = 5,     // the microphone panel: none
    TW_TOOLBAR_MESSAGE_MICROPHONE_TICK = 6,           // the microphone panel's timer: none
    TW_TOOLBAR_MESSAGE_QUERY_SPEAKER_GAIN = 7,        // the speaker panel: none
    TW_TOOLBAR_MESSAGE_SPEAKER_TICK = 8,              // the speaker panel's timer: none
    TW_TOOLBAR_MESSAGE_LIST_SELECTION = 9,            // item lists: value, listItem, checkedRows, fromSharedList
};

class TWToolBarButtonMessage {
  public:
    unsigned buttonId = 0;
    TWToolBarButtonMessageType_ messageType = TW_TOOLBAR_MESSAGE_OPEN_CONFIGURATION;
    int value = 0;
    QVector<int> checkedRows;
    QListWidgetItem *listItem = nullptr;
    bool fromSharedList = false;
};

Q_DECLARE_METATYPE(TWToolBarButtonMessage)

#endif
