// Room publishing: the webcast URL and PIN, the moderator PIN and URL, the
// room URL, a scheduled room with its invitation, and the room's access
// options. Each operation returns the codes of AppKcsoapClient.h and writes
// resultCode 1000 on success, 1001 on every failure. The portal session aims
// the client at "TalvoPortalUserService" for the two room-URL operations and
// at "v1_1/TalvoPortalUserService" for the others.
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPPUBLISHING_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPPUBLISHING_H

#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

// The six room-id-only operations share one layout.
struct RequestPublishRoom_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char roomId[129];
    KelInt32 resultCode;
};
using RequestCreateWebcastUrl_ = RequestPublishRoom_;
using RequestRemoveWebcastUrl_ = RequestPublishRoom_;
using RequestRemoveWebcastPin_ = RequestPublishRoom_;
using RequestRemoveModeratorPin_ = RequestPublishRoom_;
using RequestCreateRoomUrl_ = RequestPublishRoom_;
using RequestRemoveRoomUrl_ = RequestPublishRoom_;

// The two PIN-setting operations.
struct RequestPublishPin_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char roomId[129];
    char pin[17];
    KelInt32 resultCode;
};
using RequestCreateWebcastPin_ = RequestPublishPin_;
using RequestCreateModeratorPin_ = RequestPublishPin_;

struct RequestGetWebcastUrl_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char roomId[129];
    KelInt32 resultCode;
    KelString webcastUrl;  // constructed on success (client allocator); the record's owner destroys it
    KelUint8 hasWebcastPin;
};

struct RequestGetModeratorUrl_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char roomId[129];
    KelInt32 resultCode;
    char moderatorUrl[257];
    KelUint8 hasModeratorPin;
};

struct RequestCreateScheduledRoom_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelUint8 setPin;  // 1: the new room gets a PIN
    KelInt32 resultCode;
    char extension[17];
    char pin[5];
    char inviteContent[1500];
    char inviteSubject[1500];
    char roomUrl[257];
};

struct RequestGetInviteContent_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char roomId[129];  // may be empty
    KelInt32 resultCode;
    char content[1500];
    char subject[1500];
};

// Access-option codes.
enum AppKcsoapAccessOption_ : KelInt32 {
    APP_KCSOAP_ACCESS_ROOM_URL = 1,
    APP_KCSOAP_ACCESS_EXTENSION = 2,
    APP_KCSOAP_ACCESS_PIN = 3,
    APP_KCSOAP_ACCESS_DIAL_IN_NUMBER = 4,
    APP_KCSOAP_ACCESS_OTHER = 5,
};

struct AppKcsoapRoomAccessOption_ {
    KelInt32 option;
    char value[128];
};

struct RequestGetRoomAccessOptions_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char roomId[129];  // may be empty
    KelInt32 resultCode;
    KelInt32 optionCount;
    AppKcsoapRoomAccessOption_ options[4];
};

// The access-option code of the schema's name index (0 "dial-in-Number",
// 1 "PIN", 2 "roomURL", 3 "extension"); 5 above 3.
KelInt32 AppKcsoapAccessOptionCode(KelUint index);

KelInt32 AppKcsoapCreateWebcastUrlRequest(AppKcsoap_ *client, RequestCreateWebcastUrl_ *request);
KelInt32 AppKcsoapRemoveWebcastUrlRequest(AppKcsoap_ *client, RequestRemoveWebcastUrl_ *request);
KelInt32 AppKcsoapGetWebcastUrlRequest(AppKcsoap_ *client, RequestGetWebcastUrl_ *request);
KelInt32 AppKcsoapCreateWebcastPinRequest(AppKcsoap_ *client, RequestCreateWebcastPin_ *request);
KelInt32 AppKcsoapRemoveWebcastPinRequest(AppKcsoap_ *client, RequestRemoveWebcastPin_ *request);
KelInt32 AppKcsoapCreateModeratorPinRequest(AppKcsoap_ *client, RequestCreateModeratorPin_ *request);
KelInt32 AppKcsoapRemoveModeratorPinRequest(AppKcsoap_ *client, RequestRemoveModeratorPin_ *request);
KelInt32 AppKcsoapGetModeratorURLRequest(AppKcsoap_ *client, RequestGetModeratorUrl_ *request);
KelInt32 AppKcsoapCreateRoomUrlRequest(AppKcsoap_ *client, RequestCreateRoomUrl_ *request);
KelInt32 AppKcsoapRemoveRoomUrlRequest(AppKcsoap_ *client, RequestRemoveRoomUrl_ *request);
KelInt32 AppKcsoapCreateScheduledRoomRequest(AppKcsoap_ *client, RequestCreateScheduledRoom_ *request);
KelInt32 AppKcsoapGetInviteContentRequest(AppKcsoap_ *client, RequestGetInviteContent_ *request);
KelInt32 AppKcsoapGetRoomAccessOptionsRequest(AppKcsoap_ *client, RequestGetRoomAccessOptions_ *request);

#endif
