/*
 * Turns a room link from the GUI into a portal request, made either as the signed-in user or as a
 * guest. OnGuiRoomLinkEx checks the link, uses AppRoomLinkNamesPortal to see whether it belongs to
 * the configured portal, fills the matching record and hands it to RoomLinkStartRequest. A link
 * that cannot be used is answered with a room-link out event carrying an error. The logic's mute
 * flags change only after a request was handed over.
 */
#include "Products/Client/ClientLib/Logic/AppLogicRoomLink.h"

#include <ctype.h>
#include <string.h>

#include <atomic>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"

namespace {

// Null selects the normal SOAP request function. Atomic, so it can be replaced while another
// thread starts a request.
std::atomic<AppRoomLinkRequestStart> roomLinkRequestStart{nullptr};

void RoomLinkStartRequest(AppLogic_ *logic, const void *request, KelUint32 length, const char *portalAddress,
                  const char *userName, const char *password) {
    // Loaded once, so the null test and the call see the same function even if it is replaced in
    // between.
    AppRoomLinkRequestStart start = roomLinkRequestStart.load();
    if (start == nullptr) {
        start = TalvoClientSoapInterfaceMakeSoapRequest;
    }
    start(logic, request, length, portalAddress, userName, password, nullptr);
}

void RoomLinkRefuse(AppLogic_ *logic, KelUint32 error) {
    TalvoClientOutEventRoomLink_ event{};
    event.error = error;
    event.state = 0;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_ROOM_LINK, &event, sizeof event);
}

// text cut to its field, always terminated.
template <KelSizeT N>
void RoomLinkCopy(char (&to)[N], const char *from, KelSizeT fromSize) {
    // The source need not be terminated, as reading stops at fromSize. From 4 bytes into 8 up to 4
    // characters are copied; from 8 into 8 at most 7, leaving room for the terminator.
    const KelSizeT n = strnlen(from, fromSize < N ? fromSize : N - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

// Works in place. The cast to unsigned char matters because tolower is undefined for negative char
// values.
void RoomLinkLower(char *text) {
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
    }
}

}  // namespace

// Compares host text only, ignoring case: a configured "a//Host/b" is reduced to "host" and looked
// for within the link. A port stays part of the host, and without "//" the text is taken from its
// start.
KelBool AppRoomLinkNamesPortal(const char *linkUri, const char *configuredPortal) {
    if (linkUri == nullptr || configuredPortal == nullptr) {
        return false;
    }
    const char *start = strstr(configuredPortal, "//");
    start = start != nullptr ? start + 2 : configuredPortal;
    char host[257];
    KelSizeT n = strcspn(start, "/");
    // Keeps one byte for the terminator, so a host over 256 characters is cut.
    n = n < sizeof host - 1 ? n : sizeof host - 1;
    memcpy(host, start, n);
    host[n] = '\0';
    // No host names no portal (every link would contain the empty text).
    if (host[0] == '\0') {
        return false;
    }
    RoomLinkLower(host);
    char link[sizeof(TalvoClientInEventRoomLinkEx_::portalUri)];
    KelStrLCpy(link, linkUri, sizeof link);
    RoomLinkLower(link);
    return strstr(link, host) != nullptr;
}

void OnGuiRoomLinkEx(AppLogic_ *logic, const TalvoClientInEventRoomLinkEx_ *link) {
    const KelInt app = AppLogicCategory();
    const KelInt32 loginState = logic->signInState.load();
    // The value 1 means no sign-in is running; with anything else the link is refused, not kept
    // for later.
    if (loginState != 1) {
        KEL_LOG_WARNING(app, "Attempted to join Conf via Room Link when loginState = %i", static_cast<int>(loginState));
        RoomLinkRefuse(logic, kAppRoomLinkErrorSignInRunning);
        return;
    }
    char portalUri[sizeof link->portalUri];
    char roomKey[sizeof link->roomKey];
    char displayName[sizeof link->displayName];
    // Terminated copies, because the text functions used below need an end that the record's
    // fields may lack.
    RoomLinkCopy(portalUri, link->portalUri, sizeof link->portalUri);
    RoomLinkCopy(roomKey, link->roomKey, sizeof link->roomKey);
    RoomLinkCopy(displayName, link->displayName, sizeof link->displayName);
    if (portalUri[0] == '\0' || roomKey[0] == '\0') {
        KEL_LOG_INFO(app, "%s", "Attempted to join Conf via Room Link with zero length portalUri or roomKey");
        RoomLinkRefuse(logic, kAppRoomLinkErrorNoRoom);
        return;
    }
    // Any nonzero switch becomes 1. The order camera, microphone, speaker is relied on again when
    // the flags are stored at the end.
    const KelUint8 media[3] = {static_cast<KelUint8>(link->cameraPrivacy ? 1 : 0),
                               static_cast<KelUint8>(link->microphoneMute ? 1 : 0),
                               static_cast<KelUint8>(link->speakerMute ? 1 : 0)};
    const bool guestLogin = logic->guestMode.load();
    // In guest mode the portal and user name come from the last sign-in, otherwise from the
    // configuration.
    const char *configuredPortal = guestLogin ? logic->lastSignIn.portalAddress : AppConfigurationGetPortalAddress(&appConfig);
    const char *kind = nullptr;
    // Both conditions are needed: a signed-in user whose link names another portal takes the guest
    // branch, and then needs a display name too.
    if (logic->managerStatus.load() == APP_MANAGER_STATUS_ACTIVE && AppRoomLinkNamesPortal(portalUri, configuredPortal)) {
        AppRoomLinkUserRequest_ request{};
        request.requestType = kAppSoapJoinWithRoomKey;
        request.clientType = static_cast<KelInt32>(link->value);
        KelStrLCpy(request.portalAddress, portalUri, sizeof request.portalAddress);
        KelStrLCpy(request.roomKey, roomKey, sizeof request.roomKey);
        RoomLinkCopy(request.pin, link->pin, sizeof link->pin);
        RoomLinkCopy(request.referenceNumber, link->text64, sizeof link->text64);
        memcpy(request.media, media, sizeof media);
        // The request goes to the configured portal, while the link's own address travels inside
        // the record.
        RoomLinkStartRequest(logic, &request, sizeof request, configuredPortal,
                     guestLogin ? logic->lastSignIn.userName : AppConfigurationGetUserID(&appConfig), nullptr);
        kind = "signed-in user";
    } else if (displayName[0] != '\0') {
        AppRoomLinkGuestRequest_ request{};
        request.requestType = kAppSoapGuestLink;
        request.clientType = static_cast<KelInt32>(link->value);
        KelStrLCpy(request.portalAddress, portalUri, sizeof request.portalAddress);
        KelStrLCpy(request.roomKey, roomKey, sizeof request.roomKey);
        KelStrLCpy(request.guestName, displayName, sizeof request.guestName);
        RoomLinkCopy(request.pin, link->pin, sizeof link->pin);
        RoomLinkCopy(request.referenceNumber, link->text64, sizeof link->text64);
        RoomLinkCopy(request.locationTag, link->text40, sizeof link->text40);
        memcpy(request.media, media, sizeof media);
        // The link's own portal, without the signed-in user's credentials.
        RoomLinkStartRequest(logic, &request, sizeof request, portalUri, "", "");
        kind = "guest user";
    } else {
        KEL_LOG_WARNING(app, "%s", "Attempted to join Conf via Room Link with zero length displaytName");
        RoomLinkRefuse(logic, kAppRoomLinkErrorNoName);
        return;
    }
    // The refusals above return before this point, so a rejected link leaves the current mute
    // settings as they were.
    logic->videoMuted = media[0] != 0;
    logic->micMuted = media[1] != 0;
    logic->speakerMuted = media[2] != 0;
    KEL_LOG_INFO(app, "Request to join to conference using room link with %s local mic %s and local speaker %s. Joining as %s",
                 media[0] != 0 ? "Privacy On" : "Privacy Off", media[1] != 0 ? "muted" : "unmuted",
                 media[2] != 0 ? "muted" : "unmuted", kind);
}

// Passing null brings back the normal SOAP request function.
void AppRoomLinkSetRequestStart_(AppRoomLinkRequestStart start) { roomLinkRequestStart = start; }
