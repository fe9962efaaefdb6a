/*
 * Follows whether the portal can be reached and tells the user interface so, together with whether
 * its version takes tokens. After a bind, AppLogicReportPortalAfterBind reports the portal
 * reachable or first requests a token, whose answer makes the report.
 * AppLogicOnPortalCommunicationStatus then has the features, the prefix and the account fetched
 * where they are missing. The status is held back until account data is stored:
 * AppLogicOnSelfAccountData sends it then, relying on the portalReachable flag set earlier.
 */
#include "Products/Client/ClientLib/Logic/AppLogicPortalStatus.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"

namespace {

// The portal data cache's request and list: start the user's contacts.
constexpr KelUint32 kCacheStart = 1;
constexpr KelUint32 kCacheMyContacts = 3;
// A token's validity the portal chooses.
constexpr KelUint32 kTokenValidityDefault = 0;

// Portals before these versions take no tokens.
bool TokenSupported(const char *version) {
    // Each text is looked for anywhere in the version. "2.2.1" is turned down and "3.0.1" passes;
    // an empty version matches nothing and so counts as taking tokens.
    for (const char *old : {"2.1.", "2.0.", "2.2.", "2.3"}) {
        if (strstr(version, old) != nullptr) {
            return false;
        }
    }
    return true;
}

// Portals whose other sessions are left alone when a token is made.
bool OlderThanSessionLogout(const char *version) {
    // Wider than TokenSupported: a "3.0.1" portal takes tokens but still counts as older here.
    return strstr(version, "3.0.") != nullptr || !TokenSupported(version);
}

// The second field says that the portal's version takes tokens, not that one is held. The version
// is copied to a local buffer before it is examined.
TalvoClientPrivateOutEventPortalCommunicationStatus_ ReachableStatus() {
    char version[257];
    KelStrLCpy(version, AppConfigurationGetPortalVersion(&appConfig), sizeof version);
    return {true, TokenSupported(version)};
}

void SendStatus(AppLogic_ *logic, const TalvoClientPrivateOutEventPortalCommunicationStatus_ &status) {
    KEL_LOG_INFO(AppLogicCategory(), "Sending portal communication status (%d) with token = %d", status.signedIn ? 1 : 0,
                 status.tokenUsed ? 1 : 0);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, &status, sizeof status);
}

// Type in the first word, then three words left 0, then the endpoint from byte 16, 272 bytes in
// all.
void SendEndpointDetails(AppLogic_ *logic) {
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Initiating request to set endpoint details");
    // {type, reserved, reserved, request identifier, endpoint[256]}
    KelUint8 record[16 + 256] = {};
    const KelUint32 type = 72;
    memcpy(record, &type, sizeof type);
    KelStrLCpy(reinterpret_cast<char *>(record + 16), logic->endpointId, 256);
    TalvoClientSoapInterfaceMakeSoapRequest(logic, record, sizeof record, AppLogicGetPortalAddress(logic),
                                            AppLogicGetUserID(logic), AppLogicGetPortalAccessKey(logic),
                                            AppLogicSetEndPointFeaturesResponse);
}

void FetchPrefixUnlessScheduledRoomsOff(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    // Only 1, listed and disabled, stops the fetch. With 2, not known, the prefix is still
    // retrieved.
    if (LogicIsScheduledRoomEnabled(logic) == 1) {
        KEL_LOG_DEBUG(app, "%s", "Scheduled room is disabled - so not retrieving portal prefix");
        return;
    }
    char prefix[17];
    AppLogicGetPortalPrefix(prefix, sizeof prefix);
    // A prefix already held is kept, so repeated reachability reports do not request it again.
    if (prefix[0] != '\0') {
        KEL_LOG_DEBUG(app, "Portal Prefix %s is valid", prefix);
        return;
    }
    KEL_LOG_DEBUG(app, "%s", "Portal Prefix is invalid - retrieve it");
    AppLogicInitiateGetPortalPrefix(logic);
}

void FetchPortalFeatures(AppLogic_ *logic) {
    // Type 54 and a request identifier of 0 are the whole record; the session is identified by the
    // user and access key passed beside it.
    const KelUint32 record[2] = {54, 0};
    TalvoClientSoapInterfaceMakeSoapRequest(logic, record, sizeof record, AppLogicGetPortalAddress(logic), AppLogicGetUserID(logic),
                                            AppLogicGetPortalAccessKey(logic), AppLogicGetPortalFeaturesResponse);
}

void FetchMyAccount(AppLogic_ *logic) {
    const KelUint32 record[2] = {20, 0};
    TalvoClientSoapInterfaceMakeSoapRequest(logic, record, sizeof record, AppLogicGetPortalAddress(logic), AppLogicGetUserID(logic),
                                            AppLogicGetPortalAccessKey(logic), AppLogicSetMyAccountData);
}

// The status once the account record is known.
void SendStatusAfterAccountData(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    const TalvoClientPrivateOutEventPortalCommunicationStatus_ status = ReachableStatus();
    // With login type 4 the status waits for the token. ReachableStatus judges by version alone
    // and could announce token use while the stored token is still empty.
    if (logic->loginType.load() == TALVO_CLIENT_PRIVATE_LOGIN_TYPE_4 && AppConfigurationGetAuthToken(&appConfig)[0] == '\0') {
        KEL_LOG_INFO(app, "%s", "Delaying sending portal communication status as we are in Cac mode and have not received token");
        return;
    }
    // 0 is the inactive endpoint status the log names; nothing is sent in that state.
    if (logic->managerStatus.load() == 0) {
        KEL_LOG_INFO(app,
                     "No Sending portal communication status (%d) with token = %d as endpointStatus = "
                     "TALVO_CLIENT_ENDPOINT_STATUS_INACTIVE",
                     1, status.tokenUsed ? 1 : 0);
        return;
    }
    SendStatus(logic, status);
}

}  // namespace

void AppLogicReportPortalAfterBind(AppLogic_ *logic) {
    if (logic == nullptr || logic->guestMode) {
        return;
    }
    // Without a stored token the report is left to the token's completion, so it is not made here
    // as well.
    if (AppConfigurationGetAuthToken(&appConfig)[0] == '\0') {
        AppLogicInitiateGenerateAuthenticationTokenRequest(logic);
        return;
    }
    const KelUint8 reachable = 1;
    if (!AppLogicSendEventPortalCommunicationStatus(&reachable, sizeof reachable, logic)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to send portal communication status after user bond");
    }
}

void AppLogicInitiateGenerateAuthenticationTokenRequest(AppLogic_ *logic) {
    if (logic == nullptr) {
        return;
    }
    // {type, request identifier, validity time, endpoint[129]}
    KelUint8 record[12 + 129] = {};
    const KelUint32 head[3] = {53, 0, kTokenValidityDefault};
    memcpy(record, head, sizeof head);
    KelStrLCpy(reinterpret_cast<char *>(record + 12), logic->endpointId, 129);
    TalvoClientSoapInterfaceMakeSoapRequest(logic, record, sizeof record, AppLogicGetPortalAddress(logic), AppLogicGetUserID(logic),
                                            AppLogicGetPortalAccessKey(logic), AppLogicGenerateAuthenticationTokenResponse);
}

void AppLogicGenerateAuthenticationTokenResponse(AppLogic_ *logic, KelUint32, const void *answer, KelUint32 length) {
    // The token answer: head (16), result, token[257], padding.
    constexpr KelUint32 kTokenAnswerLength = 280;
    // 16 + 4 + 257 is 277, padded to 280. Any other length is dropped without a report.
    if (logic == nullptr || answer == nullptr || length != kTokenAnswerLength) {
        return;
    }
    KelUint32 result = 0;
    memcpy(&result, static_cast<const KelUint8 *>(answer) + 16, sizeof result);
    // The result of the token request doubles as the reachability report: any result but OK is
    // reported as 0.
    const KelUint8 reachable = result == APP_KCSOAP_RESULT_OK ? 1 : 0;
    if (!AppLogicSendEventPortalCommunicationStatus(&reachable, sizeof reachable, logic)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to send generate auth token response!");
    }
    // One byte more than the field, because the guest branch copies the field raw and adds the
    // terminator itself. A guest's version comes from the last sign-in, a user's from the
    // configuration.
    char version[sizeof logic->lastSignIn.portalVersion + 1];
    if (logic->guestMode) {
        memcpy(version, logic->lastSignIn.portalVersion, sizeof logic->lastSignIn.portalVersion);
        version[sizeof logic->lastSignIn.portalVersion] = '\0';
    } else {
        KelStrLCpy(version, AppConfigurationGetPortalVersion(&appConfig), sizeof version);
    }
    if (OlderThanSessionLogout(version)) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "Older portal version and therefore not attempting to invalidate other tokens");
        return;
    }
    // Request 73 has no completion, so whether the other tokens were invalidated is not followed
    // up.
    const KelUint32 record[2] = {73, 0};
    TalvoClientSoapInterfaceMakeSoapRequest(logic, record, sizeof record, AppLogicGetPortalAddress(logic), AppLogicGetUserID(logic),
                                            AppLogicGetPortalAccessKey(logic), nullptr);
}

void AppLogicGetPortalFeaturesResponse(AppLogic_ *logic, KelUint32, const void *answer, KelUint32 length) {
    // The 16-byte head, the 4-byte result and the 132-byte feature list.
    constexpr KelUint32 kFeaturesAnswerLength = 152;
    if (logic == nullptr || answer == nullptr || length != kFeaturesAnswerLength) {
        return;
    }
    KelUint32 result = 0;
    memcpy(&result, static_cast<const KelUint8 *>(answer) + 16, sizeof result);
    if (result != APP_KCSOAP_RESULT_OK) {
        return;
    }
    // Read once, so the prefix step and the choice of list below agree on the kind of session. The
    // answer's own list is not read here: both steps ask the stored lists, which must therefore be
    // up to date before this runs.
    const bool guest = logic->guestMode.load();
    if (!guest) {
        // Skipped for guests, since the scheduled-room question is answered from the user's list.
        FetchPrefixUnlessScheduledRoomsOff(logic);
    }
    if (AppLogicGetEndpointDetailsSupportStatus(logic, guest ? TALVO_CLIENT_PORTAL_FEATURES_GUEST
                                                             : TALVO_CLIENT_PORTAL_FEATURES_USER)) {
        SendEndpointDetails(logic);
    }
}

// Nothing depends on the outcome of sending the endpoint details, so the answer is ignored.
void AppLogicSetEndPointFeaturesResponse(AppLogic_ *, KelUint32, const void *, KelUint32) {}

void AppLogicSetMyAccountData(AppLogic_ *logic, KelUint32, const void *answer, KelUint32 length) {
    // The common 16-byte head and the result; the account record follows directly and must fill
    // the rest of the answer exactly.
    constexpr KelUint32 kHead = 20;
    if (logic == nullptr || answer == nullptr || length != kHead + sizeof(TalvoClientAccountData_)) {
        return;
    }
    KelUint32 result = 0;
    memcpy(&result, static_cast<const KelUint8 *>(answer) + 16, sizeof result);
    if (result != APP_KCSOAP_RESULT_OK) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "SOAP request to self account data is failed");
        return;
    }
    // The record is passed on as an event instead of being stored here; AppLogicOnSelfAccountData
    // does the storing.
    if (!AppLogicSendEventSelfAccountDataTalvoClientThread(static_cast<const KelUint8 *>(answer) + kHead,
                                                           sizeof(TalvoClientAccountData_), logic)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to send self account data!");
    }
}

void AppLogicOnPortalCommunicationStatus(AppLogic_ *logic, const void *data, KelUint32 length) {
    const KelInt app = AppLogicCategory();
    // A report during a guest session, or with no current manager address, is dropped and leaves
    // portalReachable as it was.
    if (logic == nullptr || data == nullptr || length < 1 || logic->guestMode ||
        AppLogicCurrentManagerAddress(logic)[0] == '\0') {
        return;
    }
    if (static_cast<const KelUint8 *>(data)[0] != 1) {
        // Cleared before the status is sent, so account data that arrives later does not announce
        // the portal as reachable.
        logic->portalReachable = false;
        SendStatus(logic, {false, false});
        return;
    }
    // Must be set before the account is requested: AppLogicOnSelfAccountData checks it to decide
    // whether to send the status delayed below.
    logic->portalReachable = true;
    // With the user's list at hand, the endpoint details and prefix are dealt with right away.
    // Otherwise the list is fetched and AppLogicGetPortalFeaturesResponse takes the same two
    // steps.
    if (AppLogicUserPortalFeaturesKnown()) {
        if (AppLogicGetEndpointDetailsSupportStatus(logic, TALVO_CLIENT_PORTAL_FEATURES_USER)) {
            SendEndpointDetails(logic);
        }
        FetchPrefixUnlessScheduledRoomsOff(logic);
    } else {
        KEL_LOG_DEBUG(app, "%s", "Retrieving portal features");
        FetchPortalFeatures(logic);
    }
    const TalvoClientPrivateOutEventPortalCommunicationStatus_ status = ReachableStatus();
    TalvoClientAccountData_ account;
    if (!AppLogicGetSelfAccountData(logic, &account)) {
        KEL_LOG_INFO(app, "%s", "Initiating request for my account");
        FetchMyAccount(logic);
        KEL_LOG_INFO(app, "Sending portal communication status (%d) with token = %d is delayed until enity id is retrieved",
                     1, status.tokenUsed ? 1 : 0);
        return;
    }
    // Only the presence of the account mattered. explicit_bzero wipes the copy from the stack,
    // where a plain memset of a local no longer used could be optimised away.
    explicit_bzero(&account, sizeof account);
    KEL_LOG_INFO(app, "%s", "Starting cache for my contacts");
    PortalDataCacheSendRequest(logic, kCacheStart, kCacheMyContacts);
    SendStatus(logic, status);
}

void AppLogicOnSelfAccountData(AppLogic_ *logic, const void *data, KelUint32 length) {
    if (logic == nullptr || data == nullptr) {
        return;
    }
    TalvoClientAccountData_ before;
    // Has to be asked before the store below, as afterwards a first record could not be told from
    // a refresh.
    const bool savedBefore = AppLogicGetSelfAccountData(logic, &before);
    explicit_bzero(&before, sizeof before);
    AppLogicStoreSelfAccountData(logic, data, length);
    TalvoClientAccountData_ now;
    // If nothing can be read back, no account is held, and neither the cache nor the status step
    // runs.
    if (!AppLogicGetSelfAccountData(logic, &now)) {
        return;  // refused
    }
    explicit_bzero(&now, sizeof now);
    const KelInt app = AppLogicCategory();
    // The contacts cache starts here only for the first record of a session in sign-in state 1; a
    // refresh does not start it again.
    if (logic->signInState.load() == 1 && !savedBefore) {
        KEL_LOG_INFO(app, "%s", "Starting to cache my contacts");
        PortalDataCacheSendRequest(logic, kCacheStart, kCacheMyContacts);
    }
    KEL_LOG_INFO(app, "%s", "Saved my account data");
    // While the portal is not known to be reachable the status stays unsent; a later report finds
    // the account stored and sends it itself.
    if (logic->portalReachable.load()) {
        SendStatusAfterAccountData(logic);
    }
}
