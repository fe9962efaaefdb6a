#include "Products/Client/ClientLib/Logic/AppLogicSessionRequest.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelUri.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicAppObjects.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppWebProxySettings.h"

namespace {

// A guest-session text of the sign-in record: its array may be full
// without a terminator, so it is copied out bounded by the array.
template <KelSizeT N>
void CopyGuestText(char *out, KelSizeT size, const char (&field)[N]) {
    char text[N + 1];
    memcpy(text, field, N);
    text[N] = '\0';
    KelStrLCpy(out, text, size);
}

bool Joined(const AppLogic_ *logic) { return logic->state.load() == APP_STATE_JOINED; }

// The framework's two media route flags while a conference participant
// exists (under the framework mutex): false when there is none.
bool MediaRoutes(AppLogic_ *logic, bool *viaProxy, bool *viaWebProxy) {
    std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
    AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
    if (block == nullptr || block->participant == nullptr) {
        return false;
    }
    *viaProxy = block->transports.viaProxy;
    *viaWebProxy = block->transports.viaWebProxy;
    return true;
}

// The user a bound session shows: the manager's name for the bound user,
// else the session's user.
void BoundUserName(AppLogic_ *logic, char *out, KelSizeT size) {
    char name[sizeof logic->currentDisplayName + 1];
    {
        std::lock_guard<std::mutex> lock(logic->displayNameMutex);
        memcpy(name, logic->currentDisplayName, sizeof logic->currentDisplayName);
    }
    name[sizeof logic->currentDisplayName] = '\0';
    KelStrLCpy(out, name[0] != '\0' ? name : AppLogicGetUserID(logic), size);
}

}  // namespace

// ---- public requests ----

KelUint32 AppLogicOnGuiGetPid(AppLogic_ *logic, void *data, KelUint32) {
    auto *text = static_cast<char *>(data);
    memset(text, 0, 129);
    AppLogicCopyCallText(logic, logic->participantId, sizeof logic->participantId, text, 129);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicOnGuiGetConnectivityInfo(AppLogic_ *logic, void *data, KelUint32) {
    TalvoClientRequestConnectivityInfo_ info;
    memset(&info, 0, sizeof info);
    const TalvoClientInEventSignIn_ &guest = logic->lastSignIn;
    if (logic->guestMode.load()) {
        CopyGuestText(info.managerAddress, sizeof info.managerAddress, guest.serverAddress);
        CopyGuestText(info.managerPort, sizeof info.managerPort, guest.serverPort);
        info.managerSecured = guest.emcpSecured != 0;
        CopyGuestText(info.managerId, sizeof info.managerId, guest.managerId);
        CopyGuestText(info.userName, sizeof info.userName, guest.userName);
        CopyGuestText(info.portalAddress, sizeof info.portalAddress, guest.portalAddress);
        CopyGuestText(info.portalVersion, sizeof info.portalVersion, guest.portalVersion);
        CopyGuestText(info.locationTag, sizeof info.locationTag, guest.locationTag);
        CopyGuestText(info.externalAddress, sizeof info.externalAddress, guest.externalAddress);
    } else {
        KelStrLCpy(info.managerAddress, AppConfigurationGetServerAddress(&appConfig), sizeof info.managerAddress);
        KelStrLCpy(info.managerPort, AppConfigurationGetServerPort(&appConfig), sizeof info.managerPort);
        info.managerSecured = AppConfigurationGetEmcpSecured(&appConfig) != 0;
        KelStrLCpy(info.managerId, AppConfigurationGetTalvoManagerId(&appConfig), sizeof info.managerId);
        KelStrLCpy(info.userName, AppConfigurationGetUserID(&appConfig), sizeof info.userName);
        KelStrLCpy(info.portalAddress, AppConfigurationGetPortalAddress(&appConfig), sizeof info.portalAddress);
        KelStrLCpy(info.portalVersion, AppConfigurationGetPortalVersion(&appConfig), sizeof info.portalVersion);
        KelStrLCpy(info.locationTag, AppConfigurationGetEndPointLocationTag(&appConfig), sizeof info.locationTag);
        KelStrLCpy(info.externalAddress, AppConfigurationGetClientExternalIPAddress(&appConfig),
                   sizeof info.externalAddress);
    }
    KelUint32 type = TALVO_CLIENT_PROXY_TYPE_NONE;
    GetCurrentTalvoManagerProxyAddress(logic, info.proxyServerAddress, info.proxyServerPort, info.reverseProxyAddress,
                                       info.reverseProxyPort, &type);
    info.proxyType = type;
    info.guestSession = logic->guestMode.load();
    memcpy(data, &info, sizeof info);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicOnGuiGetSecureConnection(AppLogic_ *logic, void *data, KelUint32) {
    TalvoClientRequestSecureConnection_ record;
    memset(&record, 0, sizeof record);
    bool secured;
    {
        std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
        AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
        if (block != nullptr && block->participant != nullptr) {
            secured = block->secured;
        } else if (logic->guestMode.load()) {
            secured = logic->lastSignIn.emcpSecured != 0;
        } else {
            secured = AppConfigurationGetEmcpSecured(&appConfig) != 0;
        }
    }
    record.managerSecured = secured ? 1 : 0;
    KelStrLCpy(record.verifyCertPortalAccounts, AppConfigurationGetVerifyCertPortalAcct(&appConfig),
               sizeof record.verifyCertPortalAccounts);
    memcpy(data, &record, sizeof record);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicOnGuiGetCurrentUser(AppLogic_ *logic, void *data, KelUint32) {
    TalvoClientRequestCurrentUser_ user;
    memset(&user, 0, sizeof user);
    KelStrLCpy(user.userName, AppLogicGetUserID(logic), sizeof user.userName);
    if (logic->managerStatus.load() == APP_MANAGER_STATUS_ACTIVE) {
        std::lock_guard<std::mutex> lock(logic->displayNameMutex);
        memcpy(user.registeredName, logic->currentDisplayName, sizeof user.registeredName - 1);
    }
    TalvoClientAccountData_ account;
    if (AppLogicGetSelfAccountData(logic, &account)) {
        memcpy(user.entityID, account.entityID, sizeof user.entityID);
        memcpy(user.extension, account.extension, sizeof user.extension);
        memcpy(user.emailAddress, account.emailAddress, sizeof user.emailAddress);
        memcpy(user.roomURL, account.roomURL, sizeof user.roomURL);
        user.hasPIN = account.hasPIN;
        memcpy(user.roomPIN, account.roomPIN, sizeof user.roomPIN);
        user.hasModeratorPIN = account.hasModeratorPIN;
        memcpy(user.moderatorPIN, account.moderatorPIN, sizeof user.moderatorPIN);
        explicit_bzero(&account, sizeof account);
    }
    memcpy(data, &user, sizeof user);
    explicit_bzero(&user, sizeof user);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicOnGuiGetSessionDisplayInfo(AppLogic_ *logic, void *data, KelUint32) {
    TalvoClientRequestSessionDisplayInfo_ info;
    memcpy(&info, data, sizeof info);
    info.sessionKind = logic->sessionKind.load();
    memset(info.displayInfo, 0, sizeof info.displayInfo);
    const bool joined = Joined(logic);
    if (joined) {
        AppLogicCopyCallText(logic, logic->sessionDisplayInfo, sizeof logic->sessionDisplayInfo, info.displayInfo,
                             sizeof info.displayInfo);
    }
    memcpy(data, &info, sizeof info);
    return joined ? TALVO_CLIENT_REQUEST_RESULT_OK : TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
}

KelUint32 AppLogicOnGuiGetParticipantsLimit(AppLogic_ *logic, void *data, KelUint32) {
    const TalvoClientRequestParticipantsLimit_ limits{logic->participantsLimitReported.load(),
                                                      logic->participantsLimitMaximum.load(),
                                                      GetNumberOfTiles(logic)};
    memcpy(data, &limits, sizeof limits);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicOnGuiGetInvitingUser(AppLogic_ *logic, void *data, KelUint32 length) {
    if (data == nullptr || length < 64) {
        return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
    }
    if (logic->state.load() != APP_STATE_ANSWERING) {
        return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    AppLogicCopyCallText(logic, logic->callerName, sizeof logic->callerName, static_cast<char *>(data), length);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicOnGuiGetSessionRouter(AppLogic_ *logic, void *data, KelUint32) {
    auto *text = static_cast<char *>(data);
    text[0] = '\0';
    if (!Joined(logic)) {
        return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    char address[sizeof logic->routerAddress + 1];
    AppLogicCopyCallText(logic, logic->routerAddress, sizeof logic->routerAddress, address, sizeof address);
    KelUri uri;
    if (KelUriConstructCStr(&uri, address, logic->allocator) == nullptr) {
        return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    KelStrLCpy(text, KelUriGetHost(&uri), 128);
    KelUriDestruct(&uri);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicOnGuiGetCommunicationStatus(AppLogic_ *logic, void *data, KelUint32) {
    TalvoClientRequestCommunicationStatus_ status{};
    const KelUint32 manager = logic->managerStatus.load();
    if (manager == APP_MANAGER_STATUS_REGISTERED || manager == APP_MANAGER_STATUS_ACTIVE) {
        status.managerRegistered = true;
        const KelUint32 path = logic->connectionPathType.load();
        status.managerViaProxyServer = path == 2 || path == 4;
        status.managerViaWebProxy = path == 3 || path == 4;
    }
    bool viaProxy = false, viaWebProxy = false;
    if (MediaRoutes(logic, &viaProxy, &viaWebProxy) && Joined(logic)) {
        status.inConference = true;
        status.mediaViaProxyServer = viaProxy;
        status.mediaViaWebProxy = viaWebProxy;
    }
    memcpy(data, &status, sizeof status);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicOnGuiSetLabel(AppLogic_ *logic, void *data, KelUint32) {
    TalvoClientRequestSetLabel_ label;
    memcpy(&label, data, sizeof label);
    label.text[sizeof label.text - 1] = '\0';
    if (label.labelId != 0) {
        KEL_LOG_DEBUG(AppLogicCategory(), "TalvoClientRequestSetLabel - Unknown labelID %d",
                      static_cast<int>(label.labelId));
        return TALVO_CLIENT_REQUEST_RESULT_OK;
    }
    {
        std::lock_guard<std::mutex> lock(logic->callTextMutex);
        logic->overlayLabelSet = true;
        KelStrLCpy(logic->overlayLabel, label.text, sizeof logic->overlayLabel);
    }
    std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
    AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
    if (block == nullptr) {
        return TALVO_CLIENT_REQUEST_RESULT_OK;
    }
    AppLogicSetOverlayLabelInfo(logic, label.text);
    if (Joined(logic) && AppConfigurationGetShowConfParticipantName(&appConfig)) {
        KelAppRendererEnableLabels(&block->renderer, false);
        KelAppRendererEnableLabels(&block->renderer, true);
        KEL_LOG_INFO(AppLogicCategory(), "%s", "Participant Display name is tuned on");
    }
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicOnGuiSetRenderingMode(AppLogic_ *logic, void *data, KelUint32) {
    KelUint32 mode;
    memcpy(&mode, data, sizeof mode);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "will set rendering mode in logic object");
    logic->renderingMode = mode;
    if (logic->appObjectsReady.load() && mode > 1) {
        KEL_LOG_WARNING(AppLogicCategory(), "Rendering mode %u!", mode);
    }
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

// ---- private requests ----

void AppLogicPrivateGetCurrentUser(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    auto *text = static_cast<char *>(r->data);
    if (logic->managerStatus.load() == APP_MANAGER_STATUS_ACTIVE) {
        BoundUserName(logic, text, r->dataSize);
    } else {
        text[0] = '\0';
    }
}

void AppLogicPrivateGetInvitingUser(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    auto *text = static_cast<char *>(r->data);
    if (logic->state.load() == APP_STATE_ANSWERING) {
        AppLogicCopyCallText(logic, logic->callerName, sizeof logic->callerName, text, r->dataSize);
    } else {
        KelStrLCpy(text, "<None>", r->dataSize);
    }
}

void AppLogicPrivateGetMediaServerIp(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    AppLogicCopyCallText(logic, logic->routerAddress, sizeof logic->routerAddress, static_cast<char *>(r->data),
                         r->dataSize);
}

void AppLogicPrivateGetOnCallFlag(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    *static_cast<KelUint8 *>(r->data) = logic->pointToPoint ? 1 : 0;
}

void AppLogicPrivateGetUsingProxy(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    bool viaProxy = false, viaWebProxy = false;
    if (!MediaRoutes(logic, &viaProxy, &viaWebProxy)) {
        const KelUint32 path = logic->connectionPathType.load();
        viaProxy = path == 2 || path == 4;
    }
    *static_cast<KelUint8 *>(r->data) = viaProxy ? 1 : 0;
}

void AppLogicPrivateGetWebProxyState(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    bool viaProxy = false, viaWebProxy = false;
    if (!MediaRoutes(logic, &viaProxy, &viaWebProxy)) {
        const KelUint32 path = logic->connectionPathType.load();
        viaWebProxy = path == 3 || path == 4;
    }
    *static_cast<KelUint8 *>(r->data) = viaWebProxy ? 1 : 0;
}

void AppLogicPrivateGetPortalServerAddress(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    KelStrLCpy(static_cast<char *>(r->data), AppLogicGetPortalAddress(logic), 128);
}

// Only a whole identifier record is taken; another size changes nothing.
void AppLogicPrivateSetPid(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    if (r->dataSize != 129) {
        return;
    }
    char text[130];
    memcpy(text, r->data, 129);
    text[129] = '\0';
    AppLogicSetCallText(logic, logic->participantId, text, sizeof logic->participantId);
}

void AppLogicPrivateSetLoginType(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    KelUint32 type;
    memcpy(&type, r->data, sizeof type);
    logic->loginType = type;
}

void AppLogicPrivateSetAuthenticationCertificate(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    const auto *bytes = static_cast<const char *>(r->data);
    char certificate[513];
    memcpy(certificate, bytes, 512);
    certificate[512] = '\0';
    KelInt32 number;
    memcpy(&number, bytes + 512, sizeof number);
    std::lock_guard<std::mutex> lock(logic->callTextMutex);
    if (snprintf(logic->cacCertificate, sizeof logic->cacCertificate, "%s;%d", certificate, static_cast<int>(number)) <
        0) {
        logic->cacCertificate[0] = '\0';
    }
}

void AppLogicGetCacCertificate(AppLogic_ *logic, char *out, KelSizeT size) {
    AppLogicCopyCallText(logic, logic->cacCertificate, sizeof logic->cacCertificate, out, size);
}
