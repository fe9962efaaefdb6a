// The portal SOAP request records (private in-event 201000) that start a
// conference from the desktop: joining a room by its entity, by extension or
// on another portal, inviting contacts, and a guest's join by room link.
// Every record begins with {type, request identifier} and is sent whole.
// Also the request for a room owner's directory entry.
#ifndef SOURCE_TWKCSOAPJOINRECORDS_H
#define SOURCE_TWKCSOAPJOINRECORDS_H

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kTWKCSoapJoinConference = 5;
constexpr uint32_t kTWKCSoapStartMyConference = 7;
constexpr uint32_t kTWKCSoapInviteToConference = 23;
constexpr uint32_t kTWKCSoapJoinIpcConference = 56;
constexpr uint32_t kTWKCSoapGuestLink = 57;
constexpr uint32_t kTWKCSoapGetContactOwner = 15;

// Type 15: the directory entry of a room's owner, by entity.
struct TWKCSoapGetContactOwner_ {
    uint32_t type;
    uint32_t requestId;
    char ownerEntityId[129];
    uint8_t padding[3];
};
static_assert(sizeof(TWKCSoapGetContactOwner_) == 140);

// Type 7: the user's own meeting room (private in-event 200200), with the
// reference number the portal files the meeting under (empty: none).
struct TWKCSoapStartMyConference_ {
    uint32_t type;
    uint32_t requestId;
    char referenceNumber[64];
};
static_assert(offsetof(TWKCSoapStartMyConference_, referenceNumber) == 8);
static_assert(sizeof(TWKCSoapStartMyConference_) == 72);

// Type 5: a room of this portal, by entity or (entity empty) by extension.
struct TWKCSoapJoinConference_ {
    uint32_t type;
    uint32_t requestId;
    char roomEntityId[129];
    char extension[64];
    char roomPin[17];
    char reserved[64];
    uint8_t muteCamera;
    uint8_t muteMicrophone;
    uint8_t muteSpeaker;
    uint8_t padding[3];
};
static_assert(offsetof(TWKCSoapJoinConference_, extension) == 137);
static_assert(offsetof(TWKCSoapJoinConference_, roomPin) == 201);
static_assert(offsetof(TWKCSoapJoinConference_, muteCamera) == 282);
static_assert(sizeof(TWKCSoapJoinConference_) == 288);

// Type 56: a room of another portal, "room@portal" split at the first "@".
struct TWKCSoapJoinIpcConference_ {
    uint32_t type;
    uint32_t requestId;
    char room[1024];
    char portal[1024];
    char roomPin[17];
    char reserved[64];
    uint8_t muteCamera;
    uint8_t muteMicrophone;
    uint8_t muteSpeaker;
};
static_assert(offsetof(TWKCSoapJoinIpcConference_, portal) == 1032);
static_assert(offsetof(TWKCSoapJoinIpcConference_, roomPin) == 2056);
static_assert(offsetof(TWKCSoapJoinIpcConference_, muteCamera) == 2137);
static_assert(sizeof(TWKCSoapJoinIpcConference_) == 2140);

// Type 23: one contact into a conference (kind 1 by entity, 3 by typed name).
struct TWKCSoapInvite_ {
    uint32_t type;
    uint32_t requestId;
    uint32_t inviteeKind;
    char conferenceId[129];
    char inviteeId[129];
    char inviteeName[129];
    uint8_t padding;
};
static_assert(offsetof(TWKCSoapInvite_, conferenceId) == 12);
static_assert(offsetof(TWKCSoapInvite_, inviteeId) == 141);
static_assert(offsetof(TWKCSoapInvite_, inviteeName) == 270);
static_assert(sizeof(TWKCSoapInvite_) == 400);

// Type 57: a guest signs in to the link's portal and joins its room.
struct TWKCSoapGuestLink_ {
    uint32_t type;
    uint32_t reserved0;
    uint32_t reserved1;
    char portalAddress[257];
    char roomKey[128];
    char guestName[128];
    char roomPin[81];
    uint8_t muteCamera;
    uint8_t muteMicrophone;
    uint8_t muteSpeaker;
    uint8_t padding[43];
};
static_assert(offsetof(TWKCSoapGuestLink_, portalAddress) == 12);
static_assert(offsetof(TWKCSoapGuestLink_, roomKey) == 269);
static_assert(offsetof(TWKCSoapGuestLink_, guestName) == 397);
static_assert(offsetof(TWKCSoapGuestLink_, roomPin) == 525);
static_assert(offsetof(TWKCSoapGuestLink_, muteCamera) == 606);
static_assert(sizeof(TWKCSoapGuestLink_) == 652);

// The answers to types 5 and 7 begin with the result header, then the
// portal's result (1000 success, 1004 wrong PIN, 1005 locked, 1021 room
// full) and the library's own code for a failure (4 locked, 6 wrong PIN,
// 7 and 10 room unavailable).
constexpr size_t kTWKCSoapJoinResultAt = 16;
constexpr size_t kTWKCSoapJoinSecondaryAt = 20;
// The answer to type 57 carries the guest link's error here.
constexpr size_t kTWKCSoapGuestLinkErrorAt = 2560;

#endif
