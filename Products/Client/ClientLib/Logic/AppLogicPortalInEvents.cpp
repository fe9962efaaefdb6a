/*
 * Turns four user-interface in-events into portal requests. AppLogicOnPortalInEvent picks the
 * event's name and least length, refuses shorter data, and only then reads the data and passes it
 * to one of the Send functions. Each of those lays out a fixed byte record and hands it to
 * TalvoClientSoapInterfaceMakeSoapRequest. The room and all-participants requests name a
 * completion from AppLogicPortalResponses, which raises the result out-event; the other two pass
 * none, so their answers are not followed here. When a room or all-participants request is refused
 * for its contents, the same out-event is sent at once, without a request.
 */
#include "Products/Client/ClientLib/Logic/AppLogicPortalInEvents.h"

#include <stddef.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalResponses.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"

namespace {

// The least data each in-event's handler reads.
constexpr KelUint32 kVersionOnServerLength = sizeof(TalvoClientInEventClientVersionOnServer_);
constexpr KelUint32 kClearRaiseHandLength = 1;
// Counted to the end of the 17-byte PIN rather than with sizeof, so a sender need not supply
// whatever follows the PIN in the structure. The next constant does the same with its 129-byte
// conference identifier.
constexpr KelUint32 kRoomSettingsLength = offsetof(TalvoClientInEventRoomSettings_, moderatorPin) + 17;
constexpr KelUint32 kControlAllLength = offsetof(TalvoClientInEventControlAllParticipants_, conferenceId) + 129;

// The portal records, as the request types read them.
struct PortalVersionRecord {
    KelUint32 type;  // 60
    KelUint32 requestId;
    char portalAddress[257];
    KelUint8 padding[3];
    KelInt32 clientType;
    KelUint8 flag;
    KelUint8 padding2[3];
};
// The address starts at 8 and ends at 265; three bytes of padding bring clientType to 268 and flag
// to 272. A changed field size fails the build instead of shifting what the request reads.
static_assert(offsetof(PortalVersionRecord, clientType) == 268 && offsetof(PortalVersionRecord, flag) == 272);

struct PortalRaiseHandRecord {
    KelUint32 type;  // 71
    KelUint32 requestId;
    KelUint8 raise;
    KelUint8 padding[3];
};

struct PortalRoomLockRecord {
    KelUint32 type;  // 29 to 32
    KelUint32 requestId;
    char roomId[129];  // 30, 32; the current room (29, 31) names none
    char moderatorPin[17];
};
// 8 + 129 puts the PIN at 137. It ends at 154, and the 4-byte alignment of the leading words
// rounds the size up to 156.
static_assert(offsetof(PortalRoomLockRecord, moderatorPin) == 137 && sizeof(PortalRoomLockRecord) == 156);

// Requests 76 to 80: type, request identifier; 76, 78, 80: PIN at 8,
// conference at 25; 77, 79: state at 8, PIN at 9, conference at 26.
constexpr KelSizeT kPortalAllRecordSize = 8 + 1 + 17 + 129;

// Copies text out of a fixed field that may fill its whole array without a terminator: strnlen
// stops at fromSize, and the result is cut to size - 1 characters and terminated. A 20-character
// text copied into 17 bytes keeps 16. size must be at least 1, because size - 1 would wrap at 0.
void CopyBounded(char *to, KelSizeT size, const char *from, KelSizeT fromSize) {
    const KelSizeT n = strnlen(from, fromSize);
    const KelSizeT copied = n < size - 1 ? n : size - 1;
    memcpy(to, from, copied);
    to[copied] = '\0';
}

// Unlike the other requests, this one goes to the address the event names, not to
// AppLogicGetPortalAddress, and the same completed address is both stored in the record and used
// as the target.
void SendVersionOnServer(AppLogic_ *logic, const TalvoClientInEventClientVersionOnServer_ &in) {
    PortalVersionRecord record{};
    record.type = 60;
    char given[257];
    // AppLogicVersionServiceAddress works on terminated strings, so the event's field is first
    // copied to a buffer that is sure to end in a zero byte.
    CopyBounded(given, sizeof given, in.portalAddress, sizeof in.portalAddress);
    AppLogicVersionServiceAddress(given, record.portalAddress);
    record.clientType = static_cast<KelInt32>(in.value);
    record.flag = in.flag;
    TalvoClientSoapInterfaceMakeSoapRequest(logic, &record, sizeof record, record.portalAddress,
                                            AppLogicGetUserID(logic), nullptr, nullptr);
}

// The event's byte is forwarded as it came; no value is refused or normalised here.
void SendClearRaiseHand(AppLogic_ *logic, KelUint8 raise) {
    PortalRaiseHandRecord record{};
    record.type = 71;
    record.raise = raise;
    TalvoClientSoapInterfaceMakeSoapRequest(logic, &record, sizeof record, AppLogicGetPortalAddress(logic),
                                            AppLogicGetUserID(logic), nullptr, nullptr);
}

void RefuseRoomSetting(AppLogic_ *logic, const TalvoClientInEventRoomSettings_ &in) {
    const TalvoClientOutEventControlResult_ out{in.value, in.setting, 1025};
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_ROOM_LOCK_RESULT, &out, sizeof out);
}

// Checks the room type, then what that type needs, then the setting. Every refusal raises its
// out-event and returns before a request is made, so a refused event never reaches the portal.
void SendRoomSetting(AppLogic_ *logic, const TalvoClientInEventRoomSettings_ &in) {
    const KelInt app = AppLogicCategory();
    PortalRoomLockRecord record{};
    record.requestId = in.value;
    CopyBounded(record.moderatorPin, sizeof record.moderatorPin, in.moderatorPin, sizeof in.moderatorPin);
    if (in.roomType == 1) {
        AppLogicGetUserEntityId(logic, record.roomId, sizeof record.roomId);
        // The own room is addressed by the user's entity ID, so an empty one leaves nothing to
        // name in the request.
        if (record.roomId[0] == '\0') {
            KEL_LOG_WARNING(app, "%s",
                            "Ignoring the request to change default room setting because the entity ID is unknown");
            RefuseRoomSetting(logic, in);
            return;
        }
    } else if (in.roomType == 2) {
        // Loaded once, so the warning shows the very state that was judged even if it changes
        // meanwhile.
        const KelUint32 state = logic->state.load();
        if (state != APP_STATE_JOINED) {
            KEL_LOG_WARNING(app, "Ignoring the request to change currect active room setting received in state = %d",
                            static_cast<int>(state));
            RefuseRoomSetting(logic, in);
            return;
        }
    } else {
        KEL_LOG_WARNING(app, "Unsupported room type identification = %d", static_cast<int>(in.roomType));
        RefuseRoomSetting(logic, in);
        return;
    }
    if (in.setting != 1 && in.setting != 2) {
        KEL_LOG_WARNING(app, "Unsupported room setting identification = %d", static_cast<int>(in.setting));
        RefuseRoomSetting(logic, in);
        return;
    }
    // Only 1 and 2 are left at this point. Room type 2 with setting 2, for instance, gives request
    // 31 and the unlock completion, which reports action 2, the same number as the setting.
    const bool lock = in.setting == 1;
    // Own room: 30 lock, 32 unlock; the current one: 29, 31.
    record.type = in.roomType == 1 ? (lock ? 30 : 32) : (lock ? 29 : 31);
    TalvoClientSoapInterfaceMakeSoapRequest(logic, &record, sizeof record, AppLogicGetPortalAddress(logic),
                                            AppLogicGetUserID(logic), nullptr,
                                            lock ? AppLogicLockRoomResponse : AppLogicUnlockRoomResponse);
}

struct ControlAllCommand {
    const char *line;
    KelUint32 type;
    int flag;  // -1: the type has none
};
// Indexed by command - 1, so the order of the rows is part of the event's contract. Command 5
// takes the fifth row: type 79 with flag 1. AppLogicConferenceControlAllParticipantsResponse maps
// type and flag back to the same number, so the two must change together.
constexpr ControlAllCommand kControlAllCommands[7] = {
    {"Request received from application to drop all participants from conference", 76, -1},
    {"Request received from application to server mute all participants of conference", 77, 1},
    {"Request received from application to server unmute all participants of conference", 77, 0},
    {"Request received from application to client mute (silence) all participants of conference", 78, -1},
    {"Request received from application to trun on server privacy for all participants of conference", 79, 1},
    {"Request received from application to trun off server privacy for all participants of conference", 79, 0},
    {"Request received from application to turn on user controllable privacy for all participants of conference", 80,
     -1},
};

void SendControlAll(AppLogic_ *logic, const TalvoClientInEventControlAllParticipants_ &in) {
    const KelInt app = AppLogicCategory();
    // Has to come before the table lookup: 0 or 8 would index outside the seven rows.
    if (in.command < 1 || in.command > 7) {
        KEL_LOG_WARNING(app, "Ignoring unknown control command (%d) is in control meeting request.",
                        static_cast<int>(in.command));
        const TalvoClientOutEventControlResult_ out{in.conference, in.command, kAppControlAllUnknown};
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT, &out, sizeof out);
        return;
    }
    const ControlAllCommand &c = kControlAllCommands[in.command - 1];
    KEL_LOG_INFO(app, "%s", c.line);
    KelUint8 record[kPortalAllRecordSize] = {};
    memcpy(record, &c.type, sizeof c.type);
    memcpy(record + 4, &in.conference, sizeof in.conference);
    // A state byte moves all that follows by one. Command 1 (type 76) has its PIN at 8 and
    // conference at 25; command 2 (type 77) has state 1 at 8, the PIN at 9 and the conference at
    // 26.
    KelSizeT pin = 8;
    if (c.flag >= 0) {
        record[8] = static_cast<KelUint8>(c.flag);
        pin = 9;
    }
    CopyBounded(reinterpret_cast<char *>(record + pin), 17, in.moderatorPin, sizeof in.moderatorPin);
    CopyBounded(reinterpret_cast<char *>(record + pin + 17), 129, in.conferenceId, sizeof in.conferenceId);
    // Only the used part is sent: 154 bytes without a state byte, 155 with one. The buffer has the
    // larger size.
    TalvoClientSoapInterfaceMakeSoapRequest(logic, record, static_cast<KelUint32>(pin + 17 + 129),
                                            AppLogicGetPortalAddress(logic), AppLogicGetUserID(logic), nullptr,
                                            AppLogicConferenceControlAllParticipantsResponse);
}

}  // namespace

// The slash is added before the search, so an address ending in "services" is completed rather
// than given a second "services/": "host/services" becomes "host/services/", and "host" becomes
// the same. An empty address gives "/services/".
void AppLogicVersionServiceAddress(const char *address, char out[257]) {
    KelStrLCpy(out, address, 257);
    const KelSizeT length = strlen(out);
    if (length == 0 || out[length - 1] != '/') {
        KelStrLCat(out, "/", 257);
    }
    if (strstr(out, "services/") == nullptr) {
        KelStrLCat(out, "services/", 257);
    }
}

// The first switch only selects the name and the least length, so one check guards every read of
// data below. True means the event was taken, including when it was refused; false leaves the code
// to the caller. Longer data is accepted and its excess ignored.
KelBool AppLogicOnPortalInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length) {
    KelUint32 least = 0;
    const char *name = nullptr;
    switch (code) {
    case TALVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER:
        least = kVersionOnServerLength;
        name = "TALVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER";
        break;
    case TALVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND:
        least = kClearRaiseHandLength;
        name = "TALVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND";
        break;
    case TALVO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS:
        least = kRoomSettingsLength;
        name = "TALVO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS";
        break;
    case TALVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS:
        least = kControlAllLength;
        name = "TALVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS";
        break;
    default:
        return false;
    }
    KEL_LOG_INFO(AppLogicCategory(), "Received %s", name);
    if (data == nullptr || length < least) {
        KEL_LOG_WARNING(AppLogicCategory(), "In-event %u with %u bytes of data is refused: it needs %u",
                        static_cast<unsigned>(code), static_cast<unsigned>(length), static_cast<unsigned>(least));
        return true;
    }
    switch (code) {
    case TALVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER: {
        TalvoClientInEventClientVersionOnServer_ in;
        memcpy(&in, data, sizeof in);
        SendVersionOnServer(logic, in);
        break;
    }
    case TALVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND:
        SendClearRaiseHand(logic, *static_cast<const KelUint8 *>(data));
        break;
    case TALVO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS: {
        // Zeroed because just the first least bytes are copied; anything after the PIN stays 0
        // instead of undefined.
        TalvoClientInEventRoomSettings_ in{};
        memcpy(&in, data, least);
        SendRoomSetting(logic, in);
        break;
    }
    // Only the all-participants event can arrive here, since the first switch has already returned
    // for codes it does not know.
    default: {
        TalvoClientInEventControlAllParticipants_ in{};
        memcpy(&in, data, least);
        SendControlAll(logic, in);
        break;
    }
    }
    return true;
}
