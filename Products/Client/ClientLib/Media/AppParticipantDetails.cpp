#include "Products/Client/ClientLib/Media/AppParticipantDetails.h"

#include <stddef.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicParticipantQueries.h"

// The public record carries the details shifted by its index word and
// without the private record's last padding bytes.
static_assert(offsetof(TalvoClientRequestParticipantDetailsAt_, uri) == 4, "details after the index");
static_assert(offsetof(TalvoClientRequestParticipantDetailsAt_, kind) == 648, "guest kind at 648");
static_assert(offsetof(TalvoClientRequestParticipantDetailsAt_, role) == 652, "role at 652");
static_assert(sizeof(TalvoClientRequestParticipantDetailsAt_) == 660, "the user interface's record");
static_assert(offsetof(TalvoClientRequestParticipantDetails_, flags) + 4 ==
                  offsetof(TalvoClientRequestParticipantDetailsAt_, flags),
              "the private record up to its flags lies after the index");

KelBool GetParticipantDetailsAt(AppLogic_ *logic, AppFecc_ *fecc, TalvoClientRequestParticipantDetails_ *details,
                                KelUint32 index, KelAllocator *allocator, bool keepKinds) {
    KelRemoteParticipant participant;
    if (details == nullptr || !GetParticipantAt(logic, index, &participant, allocator)) {
        return false;
    }
    AppLogicParticipantCopyIdentity(&participant, details->uri, sizeof details->uri, details->name,
                                    sizeof details->name, allocator);
    KelRemoteParticipantDestruct(&participant);
    if (fecc != nullptr) {
        AppFeccFillParticipantsDetailsFromUri(fecc, details->uri, details, keepKinds);
    }
    return true;
}

KelUint32 AppOnGuiGetParticipantDetailsAt(AppLogic_ *logic, AppFecc_ *fecc, void *record, KelUint32 length) {
    TalvoClientRequestParticipantDetailsAt_ at;
    if (record == nullptr || length < sizeof at) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s of %u bytes is refused: its record needs %u",
                        "TALVO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT", length, static_cast<unsigned>(sizeof at));
        return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
    }
    memcpy(&at, record, sizeof at);
    TalvoClientRequestParticipantDetails_ details;
    memcpy(&details, reinterpret_cast<const char *>(&at) + offsetof(TalvoClientRequestParticipantDetailsAt_, uri),
           sizeof at - offsetof(TalvoClientRequestParticipantDetailsAt_, uri));
    memset(reinterpret_cast<char *>(&details) + (sizeof at - 4), 0, sizeof details - (sizeof at - 4));
    if (GetParticipantDetailsAt(logic, fecc, &details, at.index, logic->allocator, true)) {
        memcpy(static_cast<char *>(record) + offsetof(TalvoClientRequestParticipantDetailsAt_, uri), &details,
               sizeof at - offsetof(TalvoClientRequestParticipantDetailsAt_, uri));
    }
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppOnPrivateGetParticipantDetailsAt(AppLogic_ *logic, AppFecc_ *fecc,
                                              const TalvoClientRequestPrivate_ *request) {
    if (request->data == nullptr || request->dataSize < sizeof(TalvoClientRequestParticipantDetails_)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s of %u bytes is refused: its record needs %u",
                        "TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT", request->dataSize,
                        static_cast<unsigned>(sizeof(TalvoClientRequestParticipantDetails_)));
        return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
    }
    GetParticipantDetailsAt(logic, fecc, static_cast<TalvoClientRequestParticipantDetails_ *>(request->data),
                            request->value, logic->allocator, false);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}
