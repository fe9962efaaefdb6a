// The portal's directory, contacts and rooms: searching entities (all, the
// user's contacts, by entity id), the user's own account, adding and removing
// contacts, a direct call, inviting to and dropping from a conference, the
// conference's participants, and creating, deleting, locking and protecting
// rooms. Each operation returns the codes of AppKcsoapClient.h and writes
// resultCode 1000 on success, 1001 on every failure.
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPDIRECTORY_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPDIRECTORY_H

#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

// Paging: start and limit go out as the portal session gives them; total and
// count come back (count at most kAppKcsoapMaxEntities records).
struct RequestSearch_ {  // also SearchMyContacts
    AppKcsoapRequestHead_ head;
    KelInt32 start;
    KelInt32 limit;
    KelInt32 sortBy;  // 0 name, other extension
    KelInt32 dir;     // 0 ascending, other descending
    char query[128];
    KelInt32 resultCode;
    KelInt32 total;
    KelInt32 count;
    AppKcsoapAccountData_ entities[kAppKcsoapMaxEntities];
};

struct RequestDirectCall_ {
    AppKcsoapRequestHead_ head;
    KelInt32 entityType;  // 3: legacy endpoint
    char entityId[129];
    KelInt32 sessionCallState;  // the portal session's
    char inviteAddress[129];
    KelInt32 resultCode;
};

struct RequestMyAccount_ {
    AppKcsoapRequestHead_ head;
    KelInt32 resultCode;
    AppKcsoapAccountData_ account;
};

struct RequestContact_ {  // AddToMyContacts, RemoveFromMyContacts
    AppKcsoapRequestHead_ head;
    char entityId[129];
    KelInt32 resultCode;
};

struct RequestSearchByEntityId_ {
    AppKcsoapRequestHead_ head;
    char entityId[129];
    KelUint8 fullFilter;  // 1: sortBy, dir and query are sent too
    KelInt32 start;
    KelInt32 limit;
    KelInt32 sortBy;
    KelInt32 dir;
    char query[128];
    KelInt32 resultCode;
    KelInt32 total;
    KelInt32 count;
    AppKcsoapAccountData_ entities[kAppKcsoapMaxEntities];
};

struct RequestGetEntityByEntityId_ {
    AppKcsoapRequestHead_ head;
    char entityId[129];
    KelInt32 resultCode;
    KelInt32 total;
    KelInt32 count;
    AppKcsoapAccountData_ entities[kAppKcsoapMaxEntities];
};

struct RequestInviteToConference_ {
    AppKcsoapRequestHead_ head;
    KelInt32 entityType;  // 3: legacy endpoint, invited by address
    char conferenceId[129];
    char entityId[129];
    char inviteAddress[129];
    KelInt32 resultCode;
};

struct RequestDropParticipant_ {
    AppKcsoapRequestHead_ head;
    char conferenceId[129];
    char participantId[129];
    KelInt32 resultCode;
};

struct RequestGetParticipants_ {
    AppKcsoapRequestHead_ head;
    char conferenceId[129];
    KelInt32 start;
    KelInt32 limit;
    KelInt32 sessionSortBy;  // the portal session's
    KelInt32 dir;
    KelInt32 sessionQuery;  // the portal session's
    KelInt32 resultCode;
    KelInt32 total;
    KelInt32 count;
    KelInt32 recorderId;  // 0 when the answer has none
    KelInt32 sessionState[2];  // the portal session's
    AppKcsoapAccountData_ entities[kAppKcsoapMaxEntities];
};

struct RequestCreateRoom_ {
    AppKcsoapRequestHead_ head;
    char name[128];
    char extension[64];
    KelInt32 resultCode;
    AppKcsoapAccountData_ room;
};

struct RequestRoom_ {  // DeleteRoom, RemoveRoomPin
    AppKcsoapRequestHead_ head;
    char roomId[129];
    KelInt32 resultCode;
};

struct RequestRoomPin_ {  // CreateRoomPin, LockRoom, UnlockRoom
    AppKcsoapRequestHead_ head;
    char roomId[129];
    char pin[17];  // the PIN to set, or the moderator PIN
    KelInt32 resultCode;
};

KelInt32 AppKcsoapSearchRequest(AppKcsoap_ *client, RequestSearch_ *request);
KelInt32 AppKcsoapSearchMyContactsRequest(AppKcsoap_ *client, RequestSearch_ *request);
KelInt32 AppKcsoapSearchByEntityIdRequest(AppKcsoap_ *client, RequestSearchByEntityId_ *request);
KelInt32 AppKcsoapGetEntityByEntityIdRequest(AppKcsoap_ *client, RequestGetEntityByEntityId_ *request);
KelInt32 AppKcsoapMyAccountRequest(AppKcsoap_ *client, RequestMyAccount_ *request);
KelInt32 AppKcsoapAddToMyContactsRequest(AppKcsoap_ *client, RequestContact_ *request);
KelInt32 AppKcsoapRemoveFromMyContactsRequest(AppKcsoap_ *client, RequestContact_ *request);
KelInt32 AppKcsoapDirectCallRequest(AppKcsoap_ *client, RequestDirectCall_ *request);
KelInt32 AppKcsoapInviteToConferenceRequest(AppKcsoap_ *client, RequestInviteToConference_ *request);
KelInt32 AppKcsoapDropParticipantRequest(AppKcsoap_ *client, RequestDropParticipant_ *request);
KelInt32 AppKcsoapGetParticipantsRequest(AppKcsoap_ *client, RequestGetParticipants_ *request);
KelInt32 AppKcsoapCreateRoomRequest(AppKcsoap_ *client, RequestCreateRoom_ *request);
KelInt32 AppKcsoapDeleteRoomRequest(AppKcsoap_ *client, RequestRoom_ *request);
KelInt32 AppKcsoapCreateRoomPinRequest(AppKcsoap_ *client, RequestRoomPin_ *request);
KelInt32 AppKcsoapRemoveRoomPinRequest(AppKcsoap_ *client, RequestRoom_ *request);
KelInt32 AppKcsoapLockRoomRequest(AppKcsoap_ *client, RequestRoomPin_ *request);
KelInt32 AppKcsoapUnlockRoomRequest(AppKcsoap_ *client, RequestRoomPin_ *request);

#endif
