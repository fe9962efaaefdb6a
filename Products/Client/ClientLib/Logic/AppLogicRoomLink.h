// A room link opened by the user (in-events 1604 and 1606): the room is
// entered as the signed-in user when the link names the portal this
// endpoint is signed in to (whatever the scheme), else as a guest under the
// link's display name on the link's portal; the link's camera, microphone
// and speaker choices become the call's. Refusals reach the user interface
// as room-link out-event 2305 {error, state 0}: 2007 while a sign-in runs,
// 2006 without a portal or room key, 1008 as a guest without a name.
//
// Thread: the event thread.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICROOMLINK_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICROOMLINK_H

#include <stddef.h>

#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"

inline constexpr KelUint32 kAppRoomLinkErrorSignInRunning = 2007;
inline constexpr KelUint32 kAppRoomLinkErrorNoRoom = 2006;
inline constexpr KelUint32 kAppRoomLinkErrorNoName = 1008;
// The portal request types a room link starts.
inline constexpr KelUint32 kAppSoapGuestLink = 57;
inline constexpr KelUint32 kAppSoapJoinWithRoomKey = 58;

// The portal request records a room link starts (the caller's records of
// types 57 and 58).
struct AppRoomLinkGuestRequest_ {
    KelUint32 requestType;  // 57
    KelUint32 requestId;
    KelInt32 clientType;
    char portalAddress[257];
    char roomKey[128];
    char guestName[128];
    char pin[17];
    char referenceNumber[64];
    KelUint8 media[3];  // camera privacy, microphone mute, speaker mute
    char locationTag[40];
    KelUint8 padding[3];
};
static_assert(sizeof(AppRoomLinkGuestRequest_) == 652);
static_assert(offsetof(AppRoomLinkGuestRequest_, guestName) == 397);
static_assert(offsetof(AppRoomLinkGuestRequest_, media) == 606);
static_assert(offsetof(AppRoomLinkGuestRequest_, locationTag) == 609);

struct AppRoomLinkUserRequest_ {
    KelUint32 requestType;  // 58
    KelUint32 requestId;
    KelInt32 clientType;
    char portalAddress[257];
    char roomKey[128];
    char pin[17];
    char referenceNumber[64];
    KelUint8 media[3];
    KelUint8 padding[3];
};
static_assert(sizeof(AppRoomLinkUserRequest_) == 484);
static_assert(offsetof(AppRoomLinkUserRequest_, pin) == 397);
static_assert(offsetof(AppRoomLinkUserRequest_, media) == 478);

// Whether a link's portal URI names the portal host of configuredPortal
// (scheme and path dropped, letter case aside).
KelBool AppRoomLinkNamesPortal(const char *linkUri, const char *configuredPortal);

// In-event 1606 (1604 carries the first 604 bytes of the record).
void OnGuiRoomLinkEx(AppLogic_ *logic, const TalvoClientInEventRoomLinkEx_ *link);

// Tests: replaces the start of the portal request (null: the real one).
using AppRoomLinkRequestStart = void (*)(AppLogic_ *logic, const void *request, KelUint32 length,
                                         const char *portalAddress, const char *userName, const char *password,
                                         TalvoClientSoapCompletion completion);
void AppRoomLinkSetRequestStart_(AppRoomLinkRequestStart start);

#endif
