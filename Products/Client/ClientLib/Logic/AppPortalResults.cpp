/*
 * Replaces portal values outside the sets the application knows with fixed ones, and cuts texts to
 * the size of their target. The error former takes the portal result either raw or already
 * normalised, together with the two statuses of the exchange. The list mappers send each entity
 * through the single-account mapper, so the field rules stand in one place. Nothing is kept
 * between calls.
 */
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

namespace {

template <KelSizeT N, KelSizeT M>
void CopyCut(char (&target)[N], const char (&source)[M]) {
    // The portal's array may be full with no terminator, and a string copy would then read on past
    // it; the extra byte ends the text after M characters at the latest.
    char bounded[M + 1];
    memcpy(bounded, source, M);
    bounded[M] = '\0';
    KelStrLCpy(target, bounded, N);
}

bool InRange(KelInt32 value, KelInt32 low, KelInt32 high) { return value >= low && value <= high; }

}  // namespace

KelUint32 TalvoClientPrivateMapResultCode(KelUint32 result) {
    // 1020 and 1025 fall into the gaps, so they are logged and become 1001, as does 0.
    if (result == 500 || (result >= 1000 && result <= 1019) || (result >= 1021 && result <= 1024) ||
        result == 1026) {
        return result;
    }
    KEL_LOG_ERROR(AppLogicCategory(), "SOAP response has unexpected result = %d", static_cast<int>(result));
    return 1001;
}

KelUint32 FormTalvoClientError(KelInt32 pluginError, KelInt32 httpStatus, KelUint32 portalResult) {
    // Comes before the status tests because callers preset the HTTP status to 200: plug-in error
    // 28 with status 200 has to give 28, not 0.
    if (InRange(pluginError, 1, 99)) {
        return static_cast<KelUint32>(pluginError);
    }
    // Neither value is an HTTP status here: 2005 passes as it is, while 0 and 0 give 65535.
    if (!InRange(pluginError, 100, 599) && !InRange(httpStatus, 100, 599)) {
        return InRange(pluginError, 2000, 2999) ? static_cast<KelUint32>(pluginError) : 65535;
    }
    if (pluginError == 200 || httpStatus == 200) {
        return 0;
    }
    if (pluginError == 301 || httpStatus == 301) {
        return 302;
    }
    if (pluginError == 500 || httpStatus == 500) {
        // 1000 is the success code and would hide the failed exchange, so it becomes 500; 1005
        // stays 1005.
        return portalResult == 1000 ? 500 : portalResult;
    }
    return static_cast<KelUint32>(httpStatus);
}

void TalvoClientPrivateMapSingleAccountData(const AppKcsoapAccountData_ *entity, TalvoClientAccountData_ *account) {
    memset(account, 0, sizeof *account);
    CopyCut(account->entityID, entity->entityId);
    CopyCut(account->participantID, entity->participantId);
    // Any value but 1 and 2, 0 included, becomes 3, so the application meets 1 to 3 only.
    account->EntityType = entity->entityType == 1 || entity->entityType == 2 ? entity->entityType : 3;
    CopyCut(account->ownerID, entity->ownerId);
    CopyCut(account->displayName, entity->displayName);
    CopyCut(account->extension, entity->extension);
    CopyCut(account->emailAddress, entity->emailAddress);
    CopyCut(account->tenant, entity->tenant);
    CopyCut(account->Language, entity->language);
    account->MemberStatus = InRange(entity->memberStatus, 1, 10) ? entity->memberStatus : 2;
    account->MemberMode = entity->memberMode == 1 || entity->memberMode == 2 ? entity->memberMode : 3;
    account->canCallDirect = entity->canCallDirect != 0;
    account->canJoinMeeting = entity->canJoinMeeting != 0;
    account->RoomStatus = entity->roomStatus == 1 || entity->roomStatus == 2 ? entity->roomStatus : 3;
    CopyCut(account->roomURL, entity->roomUrl);
    account->isLocked = entity->isLocked != 0;
    account->hasPIN = entity->hasPin != 0;
    CopyCut(account->roomPIN, entity->roomPin);
    account->hasModeratorPIN = entity->hasModeratorPin != 0;
    CopyCut(account->moderatorPIN, entity->moderatorPin);
    account->canControl = entity->canControl != 0;
    account->isInMyContacts = entity->sessionFlag != 0;
    account->audio = entity->audio != 0;
    account->video = entity->video != 0;
    account->appshare = entity->appshare != 0;
}

void TalvoClientPrivateMapMultipleAccountData(KelUint32 count, const AppKcsoapAccountData_ *entities,
                                              TalvoClientAccountData_ *accounts) {
    // A larger count is cut to the bound; targets past the count are left untouched.
    for (KelUint32 i = 0; i < count && i < static_cast<KelUint32>(kAppKcsoapMaxEntities); ++i) {
        TalvoClientPrivateMapSingleAccountData(&entities[i], &accounts[i]);
    }
}

void TalvoClientPrivateMapMultipleParticipantData(KelUint32 count, const AppKcsoapAccountData_ *entities,
                                                  TalvoClientPrivateSoapConferenceParticipantData_ *participants) {
    for (KelUint32 i = 0; i < count && i < static_cast<KelUint32>(kAppKcsoapMaxEntities); ++i) {
        TalvoClientPrivateSoapConferenceParticipantData_ *p = &participants[i];
        TalvoClientPrivateMapSingleAccountData(&entities[i], &p->account);
        memset(p->address, 0, sizeof p->address);
        // Searches the mapped copy because strstr needs the terminator that CopyCut has put there.
        p->isGuest = strstr(p->account.extension, "Guest") != nullptr ? 1 : 0;
    }
}
