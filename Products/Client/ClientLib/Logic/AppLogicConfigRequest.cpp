// The synchronous requests that read or change only the stored
// configuration: portal history, the shareable-window white list and the
// web-proxy credentials.
#include <stdio.h>
#include <string.h>

#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Common/WpadClient/AppWpad.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"

namespace {

constexpr KelUint32 kConfigHistoryMax = 5;
constexpr KelUint32 kConfigWhiteListMax = 64;

}  // namespace

KelUint32 AppLogicGetPortalHistory_(void *data) {
    auto *history = static_cast<TalvoClientRequestPortalHistory_ *>(data);
    KelUint32 count = AppConfigurationGetNumOfPortalHistory(&appConfig);
    count = count < kConfigHistoryMax ? count : kConfigHistoryMax;
    for (KelUint32 i = 0; i < count; ++i) {
        snprintf(history->portalAddresses[i], sizeof history->portalAddresses[i], "%s",
                 AppConfigurationGetPortalHistoryAt(&appConfig, i));
    }
    history->count = count;
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicSetPortalHistory_(const void *data) {
    TalvoClientRequestPortalHistory_ history;
    memcpy(&history, data, sizeof history);
    const KelUint32 count = history.count < kConfigHistoryMax ? history.count : kConfigHistoryMax;
    AppConfigurationClearPortalHistory(&appConfig);
    for (KelUint32 i = 0; i < count; ++i) {
        history.portalAddresses[i][sizeof history.portalAddresses[i] - 1] = '\0';
        AppConfigurationAddPortalHistory(&appConfig, history.portalAddresses[i]);
    }
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicGetSharableWindowWhiteList_(void *data) {
    auto *list = static_cast<TalvoClientRequestSharableWindowWhiteList_ *>(data);
    memset(list, 0, sizeof *list);
    KelUint32 count = AppConfigurationGetNumOfSharableWindowWhiteList(&appConfig);
    count = count < kConfigWhiteListMax ? count : kConfigWhiteListMax;
    for (KelUint32 i = 0; i < count; ++i) {
        snprintf(list->entries[i], sizeof list->entries[i], "%s",
                 AppConfigurationGetSharableWindowWhiteListAt(&appConfig, i));
    }
    list->count = count;
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelBool IsInSharableWindowsWhiteList(const char *windowText) {
    if (windowText == nullptr) {
        return false;
    }
    const KelUint32 count = AppConfigurationGetNumOfSharableWindowWhiteList(&appConfig);
    for (KelUint32 i = 0; i < count; ++i) {
        const char *entry = AppConfigurationGetSharableWindowWhiteListAt(&appConfig, i);
        if (entry != nullptr && strstr(windowText, entry) != nullptr) {
            return true;
        }
    }
    return false;
}

KelUint32 AppLogicSetSharableWindowWhiteList_(const void *data) {
    const auto *list = static_cast<const TalvoClientRequestSharableWindowWhiteList_ *>(data);
    KelUint32 count = list->count;
    if (count > kConfigWhiteListMax) {
        KEL_LOG_INFO(AppLogicCategory(),
                     "Invalid number of windows in SetSharableWindowWhiteList = %d. Taking first %d entries",
                     static_cast<int>(count), static_cast<int>(kConfigWhiteListMax));
        count = kConfigWhiteListMax;
    }
    if (!AppConfigurationClearSharableWindowWhiteList(&appConfig)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Failed to clear sharable window white list. Aborting the request");
        return TALVO_CLIENT_REQUEST_RESULT_OK;
    }
    for (KelUint32 i = 0; i < count; ++i) {
        char entry[sizeof list->entries[i]];
        snprintf(entry, sizeof entry, "%s", list->entries[i]);  // the caller's text may lack its zero
        if (entry[0] == '\0') {
            KEL_LOG_WARNING(AppLogicCategory(),
                            "Failed to add entry (%d) to sharable window white list as it is empty",
                            static_cast<int>(i));
        } else if (!AppConfigurationAddSharableWindowWhiteList(&appConfig, entry)) {
            KEL_LOG_ERROR(AppLogicCategory(), "Failed to add entry (%d - %s) to sharable window white list.",
                          static_cast<int>(i), entry);
        }
    }
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicSetWebProxyCredentials_(const void *data) {
    TalvoClientRequestWebProxyCredentials_ credentials;
    memcpy(&credentials, data, sizeof credentials);
    credentials.userName[sizeof credentials.userName - 1] = '\0';
    credentials.password[sizeof credentials.password - 1] = '\0';
    if (credentials.save) {
        AppConfigurationSetWebProxyUsername(&appConfig, credentials.userName);
        AppConfigurationSetWebProxyPassword(&appConfig, credentials.password);
        const KelInt webProxy = KelLogGetCategoryByName("AppWebProxy");
        KEL_LOG_DEBUG(webProxy >= 0 ? webProxy : AppLogicCategory(), "Web Proxy UN set to %s", credentials.userName);
        AppWpadSetWebProxyUsernamePassword("", "");
    } else {
        AppWpadSetWebProxyUsernamePassword(credentials.userName, credentials.password);
    }
    memset(&credentials, 0, sizeof credentials);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

KelUint32 AppLogicGetWebProxySettingValid_(void *data) {
    AppConfiguration_ *config = &appConfig;
    const KelUint32 s = AppConfigurationGetProxySettings(config);
    const auto present = [](const char *text) { return text != nullptr && text[0] != '\0'; };
    const bool credentials =
        present(AppConfigurationGetWebProxyUsername(config)) && present(AppConfigurationGetWebProxyPassword(config));
    bool valid = false;
    if ((s & 0x8) != 0) {
        if ((s & 0x10) != 0) {  // the system's settings
            valid = ((s & 0x40) != 0 && credentials) ||
                    ((s & 0x80) != 0 && present(AppConfigurationGetWebProxyIeScriptUrl(config)) && credentials) ||
                    ((s & 0x100) != 0 && present(AppConfigurationGetWebProxyIeAddress(config)) &&
                     present(AppConfigurationGetWebProxyIePort(config)) && credentials);
        } else {  // manual settings
            valid = ((s & 0x200) != 0 && credentials) ||
                    ((s & 0x400) != 0 && present(AppConfigurationGetWebProxyScriptUrl(config)) && credentials) ||
                    ((s & 0x800) != 0 && present(AppConfigurationGetWebProxyAddress(config)) &&
                     present(AppConfigurationGetWebProxyPort(config)) && credentials);
        }
    }
    *static_cast<KelUint8 *>(data) = valid ? 1 : 0;
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

void LogicProcessUpdatePortalHistory(AppLogic_ *, const void *data, KelUint32 length) {
    const KelInt app = AppLogicCategory();
    if (data == nullptr || length < 257 + 128) {
        KEL_LOG_WARNING(app, "%s", "LogicProcessUpdatePortalHistory: Invalid paramaters");
        return;
    }
    TalvoClientRequestPortalHistory_ stored{};
    if (AppLogicGetPortalHistory_(&stored) != TALVO_CLIENT_REQUEST_RESULT_OK) {
        KEL_LOG_WARNING(app, "%s", "Failed to retrieve PortalHistory");
        return;
    }
    const auto *in = static_cast<const char *>(data);
    char portal[257];
    char user[128];
    KelStrLCpy(portal, in, sizeof portal);
    KelStrLCpy(user, in + 257, sizeof user);
    if (char *services = strstr(portal, "/services")) {
        *services = '\0';
    }
    TalvoClientRequestPortalHistory_ updated{};
    const std::string entry = std::string("portal=") + portal + "&un=" + user;
    KelStrLCpy(updated.portalAddresses[0], entry.c_str(), sizeof updated.portalAddresses[0]);
    if (stored.count > 0 && strcmp(stored.portalAddresses[0], updated.portalAddresses[0]) == 0) {
        return;
    }
    updated.count = 1;
    for (KelUint32 i = 0; i < stored.count && updated.count < kConfigHistoryMax; ++i) {
        if (strcmp(stored.portalAddresses[i], updated.portalAddresses[0]) != 0) {
            memcpy(updated.portalAddresses[updated.count++], stored.portalAddresses[i], sizeof stored.portalAddresses[i]);
        }
    }
    if (AppLogicSetPortalHistory_(&updated) != TALVO_CLIENT_REQUEST_RESULT_OK) {
        KEL_LOG_WARNING(app, "%s", "Failed to update PortalHistory");
    }
}
