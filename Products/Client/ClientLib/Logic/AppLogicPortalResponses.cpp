/*
 * Completions that turn a portal's answer record into a public out-event. Fields are read by byte
 * offset through Word and Flag, which answer 0 or false when the record is too short to hold them.
 * The service and all-participants completions accept any answer of the private SOAP event that
 * holds the 16-byte head, and report even unknown types. Lock and unlock share RaiseRoomLock,
 * which ignores the event code but insists on the exact length.
 */
#include "Products/Client/ClientLib/Logic/AppLogicPortalResponses.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"

namespace {

// Where an answer's fields sit: the head, then the type's result (a search
// keeps its result code further on, after its counts).
constexpr KelUint32 kAtError = 4;
constexpr KelUint32 kAtStatus = 8;
constexpr KelUint32 kAtValue = 16;
constexpr KelUint32 kAtSecondValue = 20;  // after the flag byte and its padding
constexpr KelUint32 kAtSearchResult = 28;
constexpr KelUint32 kSearchType = 12;
constexpr KelUint32 kDirectCallType = 18;
// A lock or unlock answer: head and result.
constexpr KelUint32 kRoomAnswerLength = 20;

// Copied with memcpy, as the answer is plain bytes with no promised alignment. A word that is not
// wholly inside the answer reads as 0: at 16 in an 18-byte answer, 20 exceeds 18.
KelUint32 Word(const void *answer, KelUint32 length, KelUint32 at) {
    KelUint32 value = 0;
    if (at + sizeof value <= length) {
        memcpy(&value, static_cast<const KelUint8 *>(answer) + at, sizeof value);
    }
    return value;
}

bool Flag(const void *answer, KelUint32 length) {
    return length > kAtValue && static_cast<const KelUint8 *>(answer)[kAtValue] != 0;
}

// An answer of any length but 20 (the 16-byte head and the result) is dropped without an
// out-event. action is 1 for a lock and 2 for an unlock.
void RaiseRoomLock(AppLogic_ *logic, const void *answer, KelUint32 length, KelUint32 action) {
    if (answer == nullptr || length != kRoomAnswerLength) {
        return;
    }
    const TalvoClientOutEventControlResult_ event{Word(answer, length, kAtStatus), action,
                                                  Word(answer, length, kAtValue)};
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_ROOM_LOCK_RESULT, &event, sizeof event);
}

}  // namespace

void AppLogicPortalServiceResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length) {
    if (event != TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP || answer == nullptr || length < kAtValue) {
        return;
    }
    auto *record = static_cast<KelUint8 *>(KelAllocatorAllocate(logic->allocator, sizeof(TalvoClientOutEventPortalService_)));
    if (record == nullptr) {
        return;
    }
    // Only a search fills the body of the record, so for other types everything after the head
    // goes out as zeros.
    memset(record, 0, sizeof(TalvoClientOutEventPortalService_));
    const KelUint32 type = Word(answer, length, 0);
    KelUint32 kind = 0, value = 0;
    if (type == kSearchType) {
        // Bounded by both sizes: a short answer leaves zeros behind it, a long one is cut at the
        // end of the record.
        memcpy(record, answer, length < sizeof(TalvoClientOutEventPortalService_) ? length
                                                                                : sizeof(TalvoClientOutEventPortalService_));
        kind = 1;
        value = Word(answer, length, kAtSearchResult);
    } else if (type == kDirectCallType) {
        value = Word(answer, length, kAtValue);
    } else {
        KEL_LOG_INFO(AppLogicCategory(), "Unknown Portal service response of type :  (%d)", static_cast<int>(type));
    }
    // Written after the copy on purpose: it replaces the search answer's own head of type, error,
    // status and request identifier. The values are taken from answer, not from record, so the
    // overwriting cannot disturb them. An unknown type goes out with kind 0 and value 0.
    const KelUint32 head[4] = {kind, value, Word(answer, length, kAtError), Word(answer, length, kAtStatus)};
    memcpy(record, head, sizeof head);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE, record, sizeof(TalvoClientOutEventPortalService_));
    KelAllocatorDeallocate(logic->allocator, record, sizeof(TalvoClientOutEventPortalService_));
}

void AppLogicConferenceControlAllParticipantsResponse(AppLogic_ *logic, KelUint32 event, const void *answer,
                                                      KelUint32 length) {
    if (event != TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP || answer == nullptr || length < kAtValue) {
        return;
    }
    // An answer of an unknown type keeps these values and is still reported, as action 0 with
    // 1001.
    KelUint32 action = 0, value = kAppControlAllUnknown;
    switch (Word(answer, length, 0)) {
    case 76:
        action = 1;
        value = Word(answer, length, kAtValue);
        break;
    case 77:
        // Requests 77 and 79 each serve two commands, told apart by the state byte at 16, which
        // pushes the result to 20. Type 77 with a nonzero byte is action 2, with 0 action 3.
        action = Flag(answer, length) ? 2 : 3;
        value = Word(answer, length, kAtSecondValue);
        break;
    case 78:
        action = 4;
        value = Word(answer, length, kAtValue);
        break;
    case 79:
        action = Flag(answer, length) ? 5 : 6;
        value = Word(answer, length, kAtSecondValue);
        break;
    case 80:
        action = 7;
        value = Word(answer, length, kAtValue);
        break;
    default:
        break;
    }
    const TalvoClientOutEventControlResult_ out{Word(answer, length, kAtStatus), action, value};
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT, &out, sizeof out);
}

void AppLogicLockRoomResponse(AppLogic_ *logic, KelUint32, const void *answer, KelUint32 length) {
    RaiseRoomLock(logic, answer, length, 1);
}

void AppLogicUnlockRoomResponse(AppLogic_ *logic, KelUint32, const void *answer, KelUint32 length) {
    RaiseRoomLock(logic, answer, length, 2);
}
