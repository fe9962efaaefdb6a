#include <cstring>

#include "Kel/Utils/KelStdCLib.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

namespace {

struct StatusText {
    const char *text;
    KelInt32 value;
};

constexpr StatusText kMemberStatuses[] = {{"Online", 1},        {"Offline", 2},     {"Busy", 3},
                                          {"BusyInOwnRoom", 4}, {"Ringing", 5},     {"RingAccepted", 6},
                                          {"RingRejected", 7},  {"RingNoAnswer", 8}, {"Alerting", 9},
                                          {"AlertCancelled", 10}};
constexpr StatusText kMemberModes[] = {{"Available", 1}, {"Away", 2}, {"DoNotDisturb", 3}};
constexpr StatusText kRoomStatuses[] = {{"Empty", 1}, {"Full", 2}, {"Occupied", 3}};
constexpr StatusText kEntityTypes[] = {{"Member", 1}, {"Room", 2}};

template <KelSizeT N>
KelInt32 Lookup(const StatusText (&table)[N], const char *text, KelInt32 otherwise) {
    for (const StatusText &row : table) {
        if (std::strcmp(row.text, text) == 0) {
            return row.value;
        }
    }
    return otherwise;
}

template <KelSizeT N>
void CopyWhenPresent(char (&field)[N], const char *text) {
    if (text != nullptr) {
        KelStrLCpy(field, text, N);
    }
}

// 0 only for an element present and false.
KelUint8 TrueUnlessFalse(const KelBool *flag) { return flag != nullptr && !*flag ? 0 : 1; }
KelUint8 TrueOnlyWhenTrue(const KelBool *flag) { return flag != nullptr && *flag ? 1 : 0; }

}  // namespace

KelInt32 getEntityType(const char *text) { return Lookup(kEntityTypes, text, 3); }
KelInt32 getMemberStatus(const char *text) { return Lookup(kMemberStatuses, text, 2); }
KelInt32 getMemberMode(const char *text) { return Lookup(kMemberModes, text, 1); }
KelInt32 getRoomStatus(const char *text) { return Lookup(kRoomStatuses, text, 1); }

void readSingleKcsoapEntityParam(const KcsoapEntityParam *entity, AppKcsoapAccountData_ *out) {
    if (entity == nullptr) {
        return;
    }
    CopyWhenPresent(out->entityId, KcsoapEntityParamGetEntityID(entity));
    CopyWhenPresent(out->participantId, KcsoapEntityParamGetParticipantID(entity));
    if (const char *type = KcsoapEntityParamGetEntityType(entity); type != nullptr) {
        out->entityType = getEntityType(type);
    }
    CopyWhenPresent(out->ownerId, KcsoapEntityParamGetOwnerID(entity));
    CopyWhenPresent(out->displayName, KcsoapEntityParamGetDisplayName(entity));
    CopyWhenPresent(out->extension, KcsoapEntityParamGetExtension(entity));
    CopyWhenPresent(out->emailAddress, KcsoapEntityParamGetEmailAddress(entity));
    CopyWhenPresent(out->tenant, KcsoapEntityParamGetTenant(entity));
    CopyWhenPresent(out->language, KcsoapEntityParamGetLanguage(entity));
    if (const char *status = KcsoapEntityParamGetMemberStatus(entity); status != nullptr) {
        out->memberStatus = getMemberStatus(status);
    }
    if (const char *mode = KcsoapEntityParamGetMemberMode(entity); mode != nullptr) {
        out->memberMode = getMemberMode(mode);
    }
    out->canCallDirect = TrueUnlessFalse(KcsoapEntityParamGetCanCallDirect(entity));
    out->canJoinMeeting = TrueUnlessFalse(KcsoapEntityParamGetCanJoinMeeting(entity));
    if (const char *status = KcsoapEntityParamGetRoomStatus(entity); status != nullptr) {
        out->roomStatus = getRoomStatus(status);
    }
    if (const KcsoapRoomModeParam *room = KcsoapEntityParamGetRoomMode(entity); room != nullptr) {
        CopyWhenPresent(out->roomUrl, KcsoapRoomModeParamGetRoomURL(room));
        out->isLocked = TrueOnlyWhenTrue(KcsoapRoomModeParamGetIsLocked(room));
        const KelBool *hasPin = KcsoapRoomModeParamGetHasPIN(room);
        out->hasPin = TrueOnlyWhenTrue(hasPin != nullptr ? hasPin : KcsoapRoomModeParamGetHasPin(room));
        CopyWhenPresent(out->roomPin, KcsoapRoomModeParamGetRoomPIN(room));
        out->hasModeratorPin = TrueOnlyWhenTrue(KcsoapRoomModeParamGetHasModeratorPIN(room));
        CopyWhenPresent(out->moderatorPin, KcsoapRoomModeParamGetModeratorPIN(room));
    }
    out->canControl = TrueUnlessFalse(KcsoapEntityParamGetCanControl(entity));
    out->sessionFlag = 0;
    out->audio = TrueUnlessFalse(KcsoapEntityParamGetAudio(entity));
    out->video = TrueUnlessFalse(KcsoapEntityParamGetVideo(entity));
    out->appshare = TrueUnlessFalse(KcsoapEntityParamGetAppshare(entity));
}

KelInt32 readMultipleKcsoapEntityParam(const KelVector<KcsoapEntityParam> *entities, AppKcsoapAccountData_ *out) {
    KelInt32 count = 0;
    for (const KcsoapEntityParam *e = entities->begin; e != nullptr && e != entities->end && count < kAppKcsoapMaxEntities;
         ++e) {
        readSingleKcsoapEntityParam(e, &out[count++]);
    }
    return count;
}
