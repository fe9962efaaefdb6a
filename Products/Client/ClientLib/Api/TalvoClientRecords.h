// The byte layouts that travel with the client library's codes. Records are
// plain: 32-bit little-endian integers, 8-bit booleans, zero-terminated texts
// in fixed arrays (a text is cut to the array's size minus one), and only the
// padding that is named. A record handed to a request belongs to the caller
// and is filled in place; out-event data belongs to the library and is valid
// only while the callback runs.
//
// Sizes and offsets are checked below. A record that holds a pointer has the
// size the compiler gives it (24 bytes for the private-request tunnel on
// x86-64); the library checks such lengths against sizeof, never a literal.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTRECORDS_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTRECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "Products/Client/ClientLib/Api/TalvoClientLayout.h"

// ---------------------------------------------------------------------------
// Shared pieces

// left, top, right, bottom.
struct TalvoClientRectangle_ {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRectangle_, 16);

// x, y, width, height (the resize in-event, the private layout rectangle,
// window and desktop bounds).
struct TalvoClientBounds_ {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientBounds_, 16);

// One portal entity (a user or a room).
struct TalvoClientAccountData_ {
    char entityID[129];
    char participantID[129];
    uint8_t padding0[2];
    uint32_t EntityType;  // 1 member, 2 room, 3 other
    char ownerID[129];
    char displayName[128];  // UTF-8
    char extension[64];
    char emailAddress[128];
    char tenant[128];
    char Language[6];
    uint8_t padding1;
    uint32_t MemberStatus;  // 1 Online ... 10 AlertCancelled
    uint32_t MemberMode;    // 1 Available, 2 Away, 3 DoNotDisturb
    bool canCallDirect;
    bool canJoinMeeting;
    uint8_t padding2[2];
    uint32_t RoomStatus;  // 1 Empty, 2 Full, 3 Occupied
    char roomURL[257];
    bool isLocked;
    bool hasPIN;
    char roomPIN[17];
    bool hasModeratorPIN;
    char moderatorPIN[17];
    bool canControl;
    bool isInMyContacts;
    bool audio;
    bool video;
    bool appshare;
    uint8_t padding3;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientAccountData_, 1164);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, participantID, 129);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, EntityType, 260);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, ownerID, 264);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, displayName, 393);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, extension, 521);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, emailAddress, 585);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, tenant, 713);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, Language, 841);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, MemberStatus, 848);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, MemberMode, 852);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, canCallDirect, 856);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, canJoinMeeting, 857);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, RoomStatus, 860);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, roomURL, 864);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, isLocked, 1121);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, hasPIN, 1122);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, roomPIN, 1123);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, hasModeratorPIN, 1140);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, moderatorPIN, 1141);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, canControl, 1158);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, isInMyContacts, 1159);
TALVO_CLIENT_CHECK_AT(TalvoClientAccountData_, appshare, 1162);

// One remote participant's receive statistics.
struct TalvoClientParticipantStatistics_ {
    char uri[257];
    char name[128];
    uint8_t padding[3];
    TalvoClientRectangle_ videoResolution;
    uint32_t videoKbpsReceived;
    uint32_t audioKbpsReceived;
    uint32_t firsSent;
    uint32_t nacksSent;
    uint32_t receivedFrameRate;
    uint32_t decodedFrameRate;
    uint32_t displayedFrameRate;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientParticipantStatistics_, 432);
TALVO_CLIENT_CHECK_AT(TalvoClientParticipantStatistics_, name, 257);
TALVO_CLIENT_CHECK_AT(TalvoClientParticipantStatistics_, videoResolution, 388);
TALVO_CLIENT_CHECK_AT(TalvoClientParticipantStatistics_, videoKbpsReceived, 404);
TALVO_CLIENT_CHECK_AT(TalvoClientParticipantStatistics_, displayedFrameRate, 428);

// ---------------------------------------------------------------------------
// Parameters of the entry points

struct TalvoClientLogParameters {
    const char *levelsAndCategories;  // null or empty: the default filter
    uint32_t fileSizeLimit;           // bytes; 0: 50,000,000
    const char *folder;               // null or empty: "./"
    const char *filePrefix;           // null or empty: "TalvoDesktop_"
};

struct TalvoClientAppParameters {
    const char *programFolder;
    const char *configurationKeyPath;
    const char *productName;
    const char *buildTag;
    const char *documentsFolder;
    const char *vendorFolder;
    const char *certificateFolder;
    const char *installedAppFolder;
    int32_t helperPort;             // 0: no helper server
    const char *const *arguments;  // null-terminated, or null
};

// The video rectangle of TalvoClientStart.
struct TalvoClientVideoRectangle {
    int32_t left;
    int32_t top;
    uint32_t width;
    uint32_t height;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientVideoRectangle, 16);

// Optional language string tables for the string store.
struct TalvoClientAppStringsInfo_ {
    const char *const *defaultTable;  // string number to text
    uint32_t numStrings;              // language files hold numStrings - 1 lines
    const char *const *fileNames;     // one per language
    uint32_t numLanguages;
    const char *folder;               // prefix of every file name; null: none
    uint32_t loadedLanguages;         // written: bit i when language i was read
};

// Six switches read at start; set them before TalvoClientStart.
struct TalvoClientFeatureControl_ {
    bool disableEndpointFeatures;
    bool disableAudioCapture;
    bool disableAudioPlayback;
    bool disableVideoCapture;
    bool disableAutoLogin;
    bool disablePortalInterface;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientFeatureControl_, 6);

// Start-up and later device-selection preference, each clamped to 0 or 1.
struct TalvoClientPrivateDeviceSelectionPreference_ {
    int32_t startup;
    int32_t later;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateDeviceSelectionPreference_, 8);

// ---------------------------------------------------------------------------
// The private-request tunnel (request 199999)

struct TalvoClientRequestPrivate_ {
    uint32_t requestType;  // a TalvoClientPrivateRequest_
    void *data;            // the private request's buffer; may be null
    uint32_t dataSize;
    uint32_t value;  // an integer argument: an index, a mode
};
static_assert(offsetof(TalvoClientRequestPrivate_, data) % alignof(void *) == 0, "tunnel pointer aligned");
static_assert(sizeof(void *) != 8 || sizeof(TalvoClientRequestPrivate_) == 24, "tunnel record on 64-bit");

#endif
