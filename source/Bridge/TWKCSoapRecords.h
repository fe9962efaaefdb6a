// The portal SOAP records the bridge exchanges with the client library: the
// request record of private in-event 201000 and the results of private
// out-event 200900 that the sign-in reads. Every result begins with the same
// header; the request identifier travels as the cookie and is never an
// object's address.
#ifndef SOURCE_TWKCSOAPRECORDS_H
#define SOURCE_TWKCSOAPRECORDS_H

#include <stddef.h>
#include <stdint.h>

enum TWKCSoapType_ : uint32_t {
    TW_KCSOAP_DROP_PARTICIPANT = 33,
    TW_KCSOAP_MUTE_PARTICIPANT_AUDIO = 35,
    TW_KCSOAP_UNMUTE_PARTICIPANT_AUDIO = 36,
    TW_KCSOAP_START_PARTICIPANT_VIDEO = 37,
    TW_KCSOAP_STOP_PARTICIPANT_VIDEO = 38,
    TW_KCSOAP_UPDATE_PASSWORD = 42,
    TW_KCSOAP_GENERATE_AUTHTOKEN = 53,
    TW_KCSOAP_GET_PORTAL_FEATURES = 54,
    TW_KCSOAP_JOIN_WITH_ROOMKEY = 58,
    TW_KCSOAP_GET_ENTITY_BY_ROOMKEY = 59,
    TW_KCSOAP_CLIENT_VERSION = 1,
    TW_KCSOAP_FILE_DOWNLOAD = 2,
    TW_KCSOAP_LOCK_ROOM = 30,
    TW_KCSOAP_UNLOCK_ROOM = 32,
    TW_KCSOAP_GET_CONFERENCE_ID = 52,
    TW_KCSOAP_GET_PORTAL_FEATURES_ANONYMOUS = 55,
    TW_KCSOAP_LOGIN_AND_WELCOME_BANNER = 61,
    TW_KCSOAP_GET_PORTAL_PREFIX = 70,
    TW_KCSOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN = 75,
    TW_KCSOAP_GET_LOGIN_TYPE = 81,
};

// Private in-event 201000: {type, request identifier} and the type's fields.
struct TWKCSoapRequest_ {
    uint32_t type;
    uint32_t requestId;
};
static_assert(sizeof(TWKCSoapRequest_) == 8);

// The header of every result of private out-event 200900.
struct TWKCSoapResultHeader_ {
    uint32_t type;
    uint32_t error;  // 0: the portal operation succeeded
    uint32_t status;
    uint32_t cookie;  // the request identifier sent with the request
};
static_assert(sizeof(TWKCSoapResultHeader_) == 16);

// Type 54 (and 55): the portal's optional features.
struct TWKCSoapPortalFeature_ {
    uint32_t feature;  // a library feature identifier
    uint8_t enabled;   // 1: on
    uint8_t padding[3];
};
static_assert(sizeof(TWKCSoapPortalFeature_) == 8);

constexpr uint32_t kTWKCSoapMaxPortalFeatures = 32;

struct TWKCSoapPortalFeatures_ {
    TWKCSoapResultHeader_ header;
    uint32_t reserved;
    uint32_t count;
    TWKCSoapPortalFeature_ entries[kTWKCSoapMaxPortalFeatures];
};
static_assert(offsetof(TWKCSoapPortalFeatures_, count) == 20);
static_assert(offsetof(TWKCSoapPortalFeatures_, entries) == 24);

// Type 61: the login and welcome banners; result 1001 means none.
struct TWKCSoapLoginBanner_ {
    TWKCSoapResultHeader_ header;
    char loginBanner[2082];
    char welcomeBanner[2082];
    uint32_t result;
};
static_assert(offsetof(TWKCSoapLoginBanner_, result) == 4180);
static_assert(sizeof(TWKCSoapLoginBanner_) == 4184);

// Types 55 and 81 as sent: the portal address.
struct TWKCSoapPortalRequest_ {
    uint32_t type;
    uint32_t requestId;
    char portalAddress[257];
    uint8_t padding[3];
};
static_assert(sizeof(TWKCSoapPortalRequest_) == 268);

// Types 33 and 35 to 38 as sent: one participant of the current conference.
struct TWKCSoapParticipantRequest_ {
    uint32_t type;
    uint32_t requestId;
    char conferenceId[129];
    char participantId[129];
    uint8_t padding[2];
};
static_assert(offsetof(TWKCSoapParticipantRequest_, participantId) == 137);
static_assert(sizeof(TWKCSoapParticipantRequest_) == 268);

// Type 42 as sent: the user's new portal password.
struct TWKCSoapUpdatePassword_ {
    uint32_t type;
    uint32_t requestId;
    char password[257];
    uint8_t padding[3];
};
static_assert(offsetof(TWKCSoapUpdatePassword_, password) == 8);
static_assert(sizeof(TWKCSoapUpdatePassword_) == 268);

// Type 81: the portal's sign-in type.
struct TWKCSoapLoginType_ {
    TWKCSoapResultHeader_ header;
    uint32_t reserved;
    char loginUrl[260];
    uint32_t loginType;
};
static_assert(offsetof(TWKCSoapLoginType_, header.error) == 4);
static_assert(offsetof(TWKCSoapLoginType_, loginUrl) == 20);
static_assert(offsetof(TWKCSoapLoginType_, loginType) == 280);

// Types 70 and 75: one result text.
struct TWKCSoapText_ {
    TWKCSoapResultHeader_ header;
    uint32_t reserved;
    char text[1024];
};
static_assert(offsetof(TWKCSoapText_, text) == 20);

// Type 58 as sent: a signed-in user enters a room by its key.
struct TWKCSoapJoinWithRoomKey_ {
    uint32_t type;
    uint32_t requestId;
    uint32_t reserved;
    char portalAddress[257];  // at most 256 bytes
    char roomKey[128];        // at most 127 bytes
    char roomPin[81];         // at most 16 bytes
    uint8_t muteCamera;
    uint8_t muteMicrophone;
    uint8_t muteSpeaker;
    uint8_t padding[3];
};
static_assert(offsetof(TWKCSoapJoinWithRoomKey_, roomKey) == 269);
static_assert(offsetof(TWKCSoapJoinWithRoomKey_, roomPin) == 397);
static_assert(offsetof(TWKCSoapJoinWithRoomKey_, muteCamera) == 478);
static_assert(sizeof(TWKCSoapJoinWithRoomKey_) == 484);

// Type 58's result: the portal's result (1000 success) and its secondary code.
struct TWKCSoapJoinWithRoomKeyResult_ {
    TWKCSoapResultHeader_ header;
    uint32_t result;
    uint32_t secondary;
};
static_assert(sizeof(TWKCSoapJoinWithRoomKeyResult_) == 24);

// Type 59 as sent: the room behind a room key.
struct TWKCSoapEntityByRoomKey_ {
    uint32_t type;
    uint32_t requestId;
    char roomKey[128];  // at most 127 bytes
};
static_assert(sizeof(TWKCSoapEntityByRoomKey_) == 136);

// Type 59's result: the room's account (its entity identifier first, its
// owner's at offset 284 of the record).
struct TWKCSoapEntityByRoomKeyResult_ {
    TWKCSoapResultHeader_ header;
    uint32_t result;
    char entityId[129];
    char participantId[129];
    uint8_t padding[2];
    uint32_t entityType;
    char ownerId[129];
};
static_assert(offsetof(TWKCSoapEntityByRoomKeyResult_, entityId) == 20);
static_assert(offsetof(TWKCSoapEntityByRoomKeyResult_, ownerId) == 284);

// Types 30 and 32 as sent: lock and unlock a room (the room at 8, at most
// 128 bytes; the PIN field of the library's room record stays empty).
struct TWKCSoapRoomLock_ {
    uint32_t type;
    uint32_t requestId;
    char roomId[129];
    char pin[17];
    uint8_t padding[2];
};
static_assert(offsetof(TWKCSoapRoomLock_, roomId) == 8);
static_assert(sizeof(TWKCSoapRoomLock_) == 156);

// Type 52's result: the current conference's identifier.
struct TWKCSoapConferenceIdResult_ {
    TWKCSoapResultHeader_ header;
    uint32_t result;
    char conferenceId[129];
    uint8_t padding[3];
};
static_assert(offsetof(TWKCSoapConferenceIdResult_, conferenceId) == 20);
static_assert(sizeof(TWKCSoapConferenceIdResult_) == 152);

#endif
