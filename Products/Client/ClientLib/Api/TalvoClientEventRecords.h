// Records of the in-events (sent by the user interface) and of the
// out-events (raised through the out-event callback).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTEVENTRECORDS_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTEVENTRECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "Products/Client/ClientLib/Api/TalvoClientLayout.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"

// ---------------------------------------------------------------------------
// In-events

// In-event 100, also the helper server's sign-in.
struct TalvoClientInEventSignIn_ {
    char serverAddress[192];
    char serverPort[8];
    char userName[190];
    char password[257];
    char portalAddress[128];
    char portalVersion[256];
    char managerId[64];
    char locationTag[40];
    char externalAddress[49];
    uint32_t proxyType;
    char proxyAddresses[8][128];
    char proxyPorts[8][8];
    char reverseProxyAddresses[8][128];
    char reverseProxyPorts[8][8];
    char passphrase[1024];
    char externalAccessToken[1024];
    uint32_t numProxies;
    uint32_t emcpSecured;
    bool guestLogin;
    bool showDialpad;
    bool showStartMeeting;
    uint8_t padding[5];
    uint32_t clientType;
    char cookie[512];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventSignIn_, 5944);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, userName, 200);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, password, 390);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, portalAddress, 647);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, portalVersion, 775);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, managerId, 1031);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, locationTag, 1095);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, externalAddress, 1135);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, proxyType, 1184);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, proxyAddresses, 1188);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, proxyPorts, 2212);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, reverseProxyAddresses, 2276);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, reverseProxyPorts, 3300);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, passphrase, 3364);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, externalAccessToken, 4388);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, numProxies, 5412);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, emcpSecured, 5416);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, guestLogin, 5420);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, clientType, 5428);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSignIn_, cookie, 5432);

struct TalvoClientInEventPreview_ {
    uint32_t mode;
    uint32_t reserved;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventPreview_, 8);

struct TalvoClientInEventMute_ {
    bool mute;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventMute_, 1);

// In-event 600.
struct TalvoClientInEventShare_ {
    uint32_t kind;    // 1 window, 2 screen
    uint32_t window;  // window identifier, or 1
    char screenId[128];
    uint8_t reserved[16];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventShare_, 152);

struct TalvoClientInEventParticipantsLimit_ {
    uint32_t limit;
};

// The sound: a WAVE file image owned by the user interface until private
// out-event 201100 hands the same record back. Holds a pointer.
struct TalvoClientInEventPlaySound_ {
    const void *sound;
};

// In-event 1400 (the camera-control record and 4 further bytes).
struct TalvoClientInEventControlCamera_ {
    char uri[257];
    uint8_t padding[3];
    uint32_t command;  // 0 pan right ... 8 VISCA response pass-through
    char data1[128];
    char data2[128];
    uint8_t reserved[4];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventControlCamera_, 524);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventControlCamera_, command, 260);

struct TalvoClientInEventSetParticipantVideoMode_ {
    uint32_t action;  // 0 set video mode, 100 pin
    char uri[257];
    uint8_t padding[3];
    uint32_t videoMode;  // 1 normal, 2 pinned
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventSetParticipantVideoMode_, 268);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventSetParticipantVideoMode_, videoMode, 264);

// In-event 1600.
struct TalvoClientInEventLogin_ {
    char portalAddress[257];
    char userName[128];
    char password[257];
    uint8_t padding[2];
    uint32_t option;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventLogin_, 648);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventLogin_, password, 385);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventLogin_, option, 644);

// In-event 1606; in-event 1604 carries its first 604 bytes.
struct TalvoClientInEventRoomLinkEx_ {
    char portalUri[257];
    char roomKey[128];
    char displayName[128];
    char pin[17];
    uint8_t padding0[2];
    uint32_t value;
    char text64[64];
    bool cameraPrivacy;
    bool microphoneMute;
    bool speakerMute;
    char text40[40];
    uint8_t padding1;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventRoomLinkEx_, 644);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventRoomLinkEx_, value, 532);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventRoomLinkEx_, cameraPrivacy, 600);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventRoomLinkEx_, text40, 603);

// In-event 1605.
struct TalvoClientInEventClientVersionOnServer_ {
    char portalAddress[257];
    uint8_t padding0[3];
    uint32_t value;
    bool flag;
    uint8_t padding1[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventClientVersionOnServer_, 268);

// In-event 3240: the user's own room (type 1) or the current one (2) locked
// (setting 1) or unlocked (2); its first 29 bytes are read.
struct TalvoClientInEventRoomSettings_ {
    uint32_t value;
    uint32_t roomType;
    uint32_t setting;
    char moderatorPin[17];
};
TALVO_CLIENT_CHECK_AT(TalvoClientInEventRoomSettings_, moderatorPin, 12);

// In-event 3260: a moderator's command (1 to 7) on all participants; its
// first 154 bytes are read.
struct TalvoClientInEventControlAllParticipants_ {
    uint32_t conference;
    uint32_t command;
    char moderatorPin[17];
    char conferenceId[129];
};
TALVO_CLIENT_CHECK_AT(TalvoClientInEventControlAllParticipants_, conferenceId, 25);

struct TalvoClientInEventGroupChat_ {
    char text[1025];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventGroupChat_, 1025);

struct TalvoClientInEventPrivateChat_ {
    char uri[257];
    char text[1025];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventPrivateChat_, 1282);

// In-event 4000, direct call (service type 0).
struct TalvoClientInEventPortalServiceCall_ {
    uint32_t serviceType;
    uint32_t reserved;
    uint32_t targetKind;  // 1 entity identifier, 3 name
    char entityId[129];
    char name[129];
    bool muteCamera;
    bool muteMicrophone;
    bool muteSpeaker;
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventPortalServiceCall_, 276);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventPortalServiceCall_, name, 141);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventPortalServiceCall_, muteCamera, 270);

// In-event 4000, search (service type 1).
struct TalvoClientInEventPortalServiceSearch_ {
    uint32_t serviceType;
    uint32_t reserved0;
    uint32_t startIndex;
    uint32_t maxResults;  // at most 32
    uint32_t flag;
    uint32_t reserved1;
    char searchText[128];
    uint8_t reserved2[124];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientInEventPortalServiceSearch_, 276);
TALVO_CLIENT_CHECK_AT(TalvoClientInEventPortalServiceSearch_, searchText, 24);

// Private in-event 200100.
struct TalvoClientPrivateInEventLayout_ {
    uint32_t displayPreferred;
    uint32_t participantLimit;
    uint32_t values[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateInEventLayout_, 20);

// Private in-event 200500: a room system's call window full screen on the
// monitors given (indexes of the display's monitors; count 0: on every
// one). No data turns full screen off.
struct TalvoClientPrivateInEventSetMonitors_ {
    uint32_t count;  // at most 16 are taken
    uint32_t monitors[16];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateInEventSetMonitors_, 68);

// Private in-events 200700 and 200701.
struct TalvoClientPrivateInEventConfiguration_ {
    uint32_t unused;
    TalvoClientRequestConfiguration_ configuration;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateInEventConfiguration_, 22820);

// Private in-event 200600: the call window's background picture. The pixels
// are the caller's buffer, allocated with malloc and handed over with the
// event: the library frees it once the picture is applied, or refused.
// The record carries a real pointer, so its size is the struct's own (16
// bytes where pointers take 4, 24 on x86-64); the three numbers before the
// pointer keep their places on every pointer size.
struct TalvoClientPrivateInEventSetBackground_ {
    uint32_t format;  // FourCC: "24BG" 24-bit B G R pixels, anything else 32-bit ARGB
    uint32_t width;
    uint32_t height;
    void *pixels;  // width x height pixels, rows packed
};
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateInEventSetBackground_, format, 0);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateInEventSetBackground_, width, 4);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateInEventSetBackground_, height, 8);

// ---------------------------------------------------------------------------
// Out-events

// Out-event 100.
struct TalvoClientOutEventUserMessage_ {
    uint32_t messageType;  // TalvoClientUserMessageType_
    uint32_t code;
    uint32_t reserved[2];
    char text[257];
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventUserMessage_, 276);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventUserMessage_, text, 16);

// Out-event 300.
struct TalvoClientOutEventSignIn_ {
    uint32_t reserved;  // 1
    bool guestLogin;
    bool showDialpad;
    bool showStartMeeting;
    uint8_t padding0;
    uint32_t signInKind;
    bool emcpSecured;
    uint8_t padding1[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventSignIn_, 16);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventSignIn_, signInKind, 8);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventSignIn_, emcpSecured, 12);

// Out-event 602.
struct TalvoClientOutEventDeviceSelectionChanged_ {
    uint32_t deviceType;
    uint32_t replacementFound;
    char previousName[128];
    char selectedName[128];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventDeviceSelectionChanged_, 264);

// Out-events 800, 900 and 1000.
struct TalvoClientOutEventCalling_ {
    uint32_t steps;
    char name[382];
    uint8_t padding[2];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventCalling_, 388);

// Out-event 1300.
struct TalvoClientOutEventIncomingCall_ {
    char caller[382];
    bool directCall;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventIncomingCall_, 383);

// Out-events 1210 and 1211.
struct TalvoClientOutEventRemoteSource_ {
    uint32_t sourceKind;
    char participantId[257];
    char participantName[128];
    char sourceName[128];
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventRemoteSource_, 520);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventRemoteSource_, participantName, 261);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventRemoteSource_, sourceName, 389);

// Out-events 1500 to 1504.
struct TalvoClientOutEventMute_ {
    bool muted;
    uint8_t padding[3];
    uint32_t reserved;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventMute_, 8);

// Out-events 2002 to 2004.
struct TalvoClientOutEventPointer_ {
    uint32_t values[8];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventPointer_, 32);

// Out-event 2006.
struct TalvoClientOutEventWindowAction_ {
    uint32_t values[3];
    uint32_t kind;  // 0 to 3
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventWindowAction_, 16);

// Out-event 2101.
struct TalvoClientOutEventControlCamera_ {
    char uri[257];
    uint8_t padding[3];
    uint32_t command;
    char data1[128];
    char data2[128];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventControlCamera_, 520);

// Out-event 2102.
struct TalvoClientOutEventSetParticipantVideoModeDone_ {
    char uri[257];
    uint8_t padding0[3];
    uint32_t videoMode;
    bool success;
    uint8_t padding1[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventSetParticipantVideoModeDone_, 268);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventSetParticipantVideoModeDone_, success, 264);

// Out-event 2103.
struct TalvoClientOutEventConferenceInfoUpdate_ {
    uint32_t kind;  // 0 webcasting, 1 recording
    bool on;
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventConferenceInfoUpdate_, 8);

// Out-event 2104.
struct TalvoClientOutEventFeccStatusUpdate_ {
    uint32_t reason;  // 0 left the controllable list, 1 privacy changed
    char uri[257];
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventFeccStatusUpdate_, 264);

// Out-event 2200.
struct TalvoClientOutEventMediaControl_ {
    uint32_t command;    // 0 server mute, 1 server unmute, 2 privacy or silence
    uint32_t mediaType;  // 0 video, 1 further kind, 2 audio, 3 other
    uint32_t sourceType;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventMediaControl_, 12);

// Out-event 2300.
struct TalvoClientOutEventLogIn_ {
    int32_t error;
    char address[257];
    char userName[128];
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventLogIn_, 392);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventLogIn_, userName, 261);

// Out-event 2302.
struct TalvoClientOutEventLinked_ {
    uint32_t value;  // 0, an error, 2002 or 2003
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventLinked_, 4);

// Out-event 2304.
struct TalvoClientOutEventSignedOut_ {
    uint32_t cause;
    uint32_t error;
    bool guestRoomLink;
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventSignedOut_, 12);

// Out-event 2305.
struct TalvoClientOutEventRoomLink_ {
    uint32_t error;
    uint32_t state;  // TalvoClientRoomLinkState_
    char text[257];
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventRoomLink_, 268);

// Out-event 2306.
struct TalvoClientOutEventClientVersionOnServer_ {
    int32_t result;
    char version[32];
    char downloadAddress[260];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventClientVersionOnServer_, 296);

// Out-events 2600 and 2601.
struct TalvoClientOutEventChat_ {
    char senderUri[257];
    char senderName[128];
    char text[1025];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventChat_, 1410);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventChat_, text, 385);

// Out-event 2802.
struct TalvoClientOutEventLectureModePresenter_ {
    char presenter[257];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventLectureModePresenter_, 257);

// Out-event 2830.
struct TalvoClientOutEventPrecallTestStatus_ {
    uint32_t deviceType;
    uint32_t status;
    uint32_t reason;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventPrecallTestStatus_, 12);

// Out-events 2820 (room setting: value, setting, result) and 2855
// (control of all participants: conference, command, result).
struct TalvoClientOutEventControlResult_ {
    uint32_t value;
    uint32_t setting;
    uint32_t result;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventControlResult_, 12);

// Search results (private out-event 200900) and out-event 3000.
struct TalvoClientOutEventPortalServiceSearch_ {
    uint32_t requestType;
    uint32_t header[3];
    uint32_t totalMatches;
    uint32_t startIndex;
    uint32_t count;  // at most 32
    uint32_t resultCode;  // 1000 success
    TalvoClientAccountData_ entries[32];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventPortalServiceSearch_, 37280);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventPortalServiceSearch_, count, 24);
TALVO_CLIENT_CHECK_AT(TalvoClientOutEventPortalServiceSearch_, entries, 32);

// Out-event 3000: a search answer (serviceType 1, result the result code)
// or a direct-call answer (serviceType 0, result, two header words).
struct TalvoClientOutEventPortalService_ {
    uint32_t serviceType;
    uint32_t result;
    uint32_t header[2];
    uint32_t totalMatches;
    uint32_t startIndex;
    uint32_t count;
    uint32_t resultCode;
    TalvoClientAccountData_ entries[32];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientOutEventPortalService_, 37280);

// Private out-event 201600: one console line.
struct TalvoClientPrivateOutEventLogLine_ {
    char text[2048];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventLogLine_, 2048);

// Private out-event 201700.
struct TalvoClientPrivateOutEventGuestConferenceBeginPrompt_ {
    bool flag;
    char portal[257];
    char roomKey[128];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventGuestConferenceBeginPrompt_, 386);

// Private out-event 201701: a browser sign-in that would change where or as
// whom the client signs in, or weaken how it connects, waits for the user's
// answer, private in-event 201701; `changes` says what it would change.
enum TalvoClientBrowserSignInChange_ : uint32_t {
    TALVO_CLIENT_BROWSER_SIGN_IN_NOTHING_CONFIGURED = 1u << 0,  // no portal or manager yet
    TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_PORTAL = 1u << 1,        // scheme, host, port or path
    TALVO_CLIENT_BROWSER_SIGN_IN_WEAKER_SCHEME = 1u << 2,       // https to http
    TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_MANAGER = 1u << 3,       // host or port
    TALVO_CLIENT_BROWSER_SIGN_IN_TLS_OFF = 1u << 4,             // the manager without TLS
    TALVO_CLIENT_BROWSER_SIGN_IN_PROXIES = 1u << 5,             // proxies changed, added or removed
    TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_USER = 1u << 6,          // not the configured user
};
struct TalvoClientPrivateOutEventBrowserSignInPrompt_ {
    char portalAddress[128];     // what the browser names
    char managerAddress[192];
    char userName[190];
    char configuredPortal[257];  // what is configured ("" when nothing)
    char configuredManager[257];
    uint32_t changes;            // TalvoClientBrowserSignInChange_ bits
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventBrowserSignInPrompt_, 1028);

// Private in-event 201701.
struct TalvoClientPrivateInEventBrowserSignInConfirm_ {
    uint32_t accept;  // 1 signs in with the waiting request, 0 drops it
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateInEventBrowserSignInConfirm_, 4);

// Private out-event 201900.
struct TalvoClientPrivateOutEventPortalCommunicationStatus_ {
    bool signedIn;
    bool tokenUsed;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventPortalCommunicationStatus_, 2);

// Private out-event 202001.
struct TalvoClientPrivateOutEventLoginStarted_ {
    uint32_t kind;  // 0 external, 1 automatic
    char portalAddress[257];
    char userName[128];
    bool guest;
    uint8_t padding[2];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventLoginStarted_, 392);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateOutEventLoginStarted_, guest, 389);

// Private out-event 202100.
struct TalvoClientPrivateOutEventKioskDeviceStateChanged_ {
    uint32_t deviceType;
    uint32_t change;  // TalvoClientDeviceStateChangeType
    char name[128];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventKioskDeviceStateChanged_, 136);

// Private out-event 270002, one batch of at most 128 windows.
struct TalvoClientPrivateOutEventWindowsExt_ {
    uint32_t echo;
    uint32_t numBatches;
    uint32_t batchIndex;
    uint32_t totalWindows;
    uint32_t windowsInBatch;
    int32_t sharingStates[128];
    int32_t layers[128];
    uint8_t unused[33408];
    int32_t windowIds[128];
    char windowNames[128][257];
    char applicationNames[128][257];
    TalvoClientBounds_ windowBounds[128];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateOutEventWindowsExt_, 102804);

#endif
