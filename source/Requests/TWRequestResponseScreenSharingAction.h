// The request object of TW_REQUEST_TYPE_SCREEN_SHARING_ACTION: every share
// action between the call window and the bridge. To the bridge: view a
// received share (3), the next one (4) or none (5), start sharing a window or
// screen (6), stop sharing (7), list what can be shared (9). From the bridge:
// a share was added (0 shown, 1 not shown because newer ones wait), removed
// (2), the viewed share changed (8), and the answer to a list request (9),
// which carries the shareable windows and screens and the request's origin.
#ifndef SOURCE_TWREQUESTRESPONSESCREENSHARINGACTION_H
#define SOURCE_TWREQUESTRESPONSESCREENSHARINGACTION_H

#include <stdint.h>

#include <QString>
#include <QVector>

#include "source/Sharing/SharedWindow.h"
#include "source/Requests/TWRequestResponse.h"
#include "source/Sharing/TWSharedScreen.h"

enum TWRequestResponseScreenSharingActionType_ {
    TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED = 0,
    TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED_NOT_SHOWN = 1,
    TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED = 2,
    TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE = 3,
    TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT = 4,
    TW_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING = 5,
    TW_REQUEST_RESPONSE_SSA_START_SHARING = 6,
    TW_REQUEST_RESPONSE_SSA_STOP_SHARING = 7,
    TW_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE = 8,
    TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS = 9,
};

// Who asked for a share list: the call window's toolbar (the only one offered
// windows as well as screens), the share toolbar, the first list after
// sharing began.
enum TWRequestResponseScreenSharingActionOrigin_ {
    TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR = 0,
    TW_SSA_ORIGIN_SHARE_TOOLBAR = 1,
    TW_SSA_ORIGIN_FIRST_TIME_LIST = 2,
};

class TWRequestResponseScreenSharingAction : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseScreenSharingAction();
    // A copy with an identifier of its own (through Init: ownShare is not carried).
    TWRequestResponseScreenSharingAction(const TWRequestResponseScreenSharingAction &other);
    ~TWRequestResponseScreenSharingAction() override;

    // Appends the other's windows and screens to these lists and takes its
    // action, share, window and flags (all but ownShare) and origin.
    void Init(const TWRequestResponseScreenSharingAction &other);
    void Debug() const;

    QVector<SharedWindow> applications;
    QVector<TWSharedScreen> screens;
    int action = 0;
    QString shareUri;
    QString shareName;
    uint32_t windowId = 0;
    bool ownShare = false;
    bool singleScreenShare = false;
    bool screenShare = false;
    TWRequestResponseScreenSharingActionOrigin_ origin = TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR;
};

#endif
