// The request object of TW_REQUEST_TYPE_INVITE_CONTENT: asks the portal for
// the text of a room invitation (first looking the room up, creating its link
// or a scheduled room where the mode says so) and carries it back to the
// window that asked.
#ifndef SOURCE_TWREQUESTRESPONSEINVITECONTENT_H
#define SOURCE_TWREQUESTRESPONSEINVITECONTENT_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

// The window the answer goes back to.
enum TWRequestResponseInviteContentCaller_ : int32_t {
    TW_INVITE_CONTENT_CALLER_NONE = 0,
    TW_INVITE_CONTENT_CALLER_FAVORITES_EMAIL = 1,
    TW_INVITE_CONTENT_CALLER_ROOM_DETAILS = 2,
    TW_INVITE_CONTENT_CALLER_CALL_WINDOW = 3,
    TW_INVITE_CONTENT_CALLER_FAVORITES_SCHEDULE = 4,
};

class TWRequestResponseInviteContent : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseInviteContent(int32_t caller = TW_INVITE_CONTENT_CALLER_NONE);
    // A new request (its own identifier and time) with the same room, content,
    // mode, result, caller and link.
    TWRequestResponseInviteContent(const TWRequestResponseInviteContent &other);
    ~TWRequestResponseInviteContent() override;

    // The room whose invitation is wanted (mode 3: the signed-in user).
    QString roomId;
    // In the answer: the mail body and subject.
    QString content;
    QString subject;
    // 0 read the invitation; 1 look the room up first; 2 create its link
    // first; 3 create a scheduled room.
    int32_t mode = 0;
    // In the answer: 1 the room has no link, 2 the invitation is there.
    int32_t result = 0;
    // A TWRequestResponseInviteContentCaller_.
    int32_t caller;
    // In the answer: the room's link.
    QString link;
    // Mode 3: the scheduled room gets a PIN.
    bool withPin = false;
};

#endif
