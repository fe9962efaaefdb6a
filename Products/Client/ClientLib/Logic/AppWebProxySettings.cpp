/*
 * Translates stored proxy settings into a web-proxy query or a route to the conference manager,
 * and also maps language texts to numbers and stores two camera control switches. The web-proxy
 * path reads one bit mask, takes either the local or the system group of settings, and passes the
 * resulting methods to AppWpadConstruct. The manager route comes from the last sign-in for guests
 * and from the configuration for everyone else. Nothing is cached here, so each call sees the
 * settings as they are then.
 */
#include "Products/Client/ClientLib/Logic/AppWebProxySettings.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Common/WpadClient/AppWpad.h"

namespace {

KelInt WebProxyLog(void) { return KelLogGetCategoryByName("AppWebProxy"); }

// "host:port" or "host" (port "443").
void SplitHostPort(const char *text, KelSizeT schemeLength, char *address, KelSizeT addressSize, char *port,
                   KelSizeT portSize) {
    // The length test keeps the search from starting beyond the end of a text shorter than the
    // scheme. An empty text gives an empty address and port "443".
    const char *colon = strlen(text) > schemeLength ? strchr(text + schemeLength, ':') : nullptr;
    if (colon == nullptr) {
        KelStrLCpy(address, text, addressSize);
        KelStrLCpy(port, "443", portSize);
        return;
    }
    const KelSizeT length = static_cast<KelSizeT>(colon - text);
    // The extra 1 leaves room for the terminator. In "proxy:3128" the colon is at 5, so a size of
    // 6 copies "proxy"; a host too long for the buffer is cut to addressSize.
    KelStrLCpy(address, text, length + 1 < addressSize ? length + 1 : addressSize);
    KelStrLCpy(port, colon + 1, portSize);
}

// Index = the language number of "Current Language".
constexpr char kLanguageCodeTable[18][6] = {"en", "fr", "ja",    "zh_cn", "es", "it", "de", "ko", "pt",
                                            "pl", "fi", "zh_tw", "th",    "ru", "tr", "no", "sv", "nl"};

KelSizeT SchemeLength(const char *text) {
    if (strstr(text, "https") != nullptr || strstr(text, "HTTPS") != nullptr) {
        return 8;
    }
    if (strstr(text, "http") != nullptr || strstr(text, "HTTP") != nullptr) {
        return 7;
    }
    return 0;
}

}  // namespace

KelBool AppLogicCollectWebProxyConfiguration(AppWpadData_ *query, AppWpadWebProxyInfo_ *info,
                                             const char *destination) {
    if (query == nullptr || info == nullptr || destination == nullptr || destination[0] == '\0') {
        return false;
    }
    const KelInt log = WebProxyLog();
    const KelUint32 settings = AppConfigurationGetProxySettings(&appConfig);
    // Both records start out empty, so host and port stay "" unless a manual setting fills them
    // below.
    memset(query, 0, sizeof *query);
    memset(info, 0, sizeof *info);
    KelUint32 method = 0;
    const char *script = nullptr;
    // This bit picks the group, and the other group's bits are then ignored. 0x820 (0x20 and
    // 0x800) copies the local address and port and gives the configured method alone. 0x800
    // without 0x20 matches nothing in the system branch, so method stays 0 and the result is
    // false.
    if ((settings & kAppProxyUseLocalSettings) != 0) {
        KEL_LOG_DEBUG(log, "%s", "Webproxy configuration is to follow manually configured setting");
        if ((settings & kAppProxyLocalAutoDiscovery) != 0) {
            method |= kAppWpadMethodSystem;
        }
        // Methods add up: a script and a manual proxy may both be on, and the query then carries
        // both bits.
        if ((settings & kAppProxyLocalScript) != 0) {
            script = AppConfigurationGetWebProxyScriptUrl(&appConfig);
            method |= kAppWpadMethodScriptUrl;
        }
        if ((settings & kAppProxyLocalManual) != 0) {
            KelStrLCpy(info->host, AppConfigurationGetWebProxyAddress(&appConfig), sizeof info->host);
            KelStrLCpy(info->port, AppConfigurationGetWebProxyPort(&appConfig), sizeof info->port);
            method |= kAppWpadMethodConfigured;
        }
    } else {
        KEL_LOG_DEBUG(log, "%s", "Webproxy configuration is to follow OS or IE setting");
        if ((settings & kAppProxyOsAutoDiscovery) != 0) {
            method |= kAppWpadMethodSystem;
        }
        if ((settings & kAppProxyOsScript) != 0) {
            script = AppConfigurationGetWebProxyIeScriptUrl(&appConfig);
            method |= kAppWpadMethodScriptUrl;
        }
        if ((settings & kAppProxyOsManual) != 0) {
            KelStrLCpy(info->host, AppConfigurationGetWebProxyIeAddress(&appConfig), sizeof info->host);
            KelStrLCpy(info->port, AppConfigurationGetWebProxyIePort(&appConfig), sizeof info->port);
            method |= kAppWpadMethodConfigured;
        }
    }
    // The configured user name and password are used only when this call supplies none.
    if (!AppWpadGetWebProxyUsernamePassword(info)) {
        KelStrLCpy(info->userName, AppConfigurationGetWebProxyUsername(&appConfig), sizeof info->userName);
        KelStrLCpy(info->password, AppConfigurationGetWebProxyPassword(&appConfig), sizeof info->password);
    }
    AppWpadConstruct(query, destination, script, method);
    // The password is a secret: the line shows that one is set, never what it is.
    KEL_LOG_DEBUG(log,
                  "Webproxy configuration for destination %s are: UN = %s PW = %s, Script URL = %s and discovery "
                  "method = %d, Proxy Setting = %d, WebProxy URL = %s and Port = %s",
                  destination, info->userName, info->password[0] != '\0' ? kelRedactMask : "",
                  script != nullptr ? script : "", static_cast<int>(method), static_cast<int>(settings), info->host,
                  info->port);
    // With no method on, the result is false, yet the records have been written and may hold the
    // user name and password. A caller that goes direct must clear info itself, as
    // UserRequestWebProxy does.
    return method != 0;
}

void GetCurrentTalvoManagerProxyAddress(AppLogic_ *logic, char proxyAddress[128], char proxyPort[8],
                                        char reverseProxyAddress[128], char reverseProxyPort[8], KelUint32 *type) {
    // Clearing everything first means that each early return below leaves a complete answer: four
    // empty texts and type none, unless a branch has set more.
    proxyAddress[0] = proxyPort[0] = reverseProxyAddress[0] = reverseProxyPort[0] = '\0';
    *type = TALVO_CLIENT_PROXY_TYPE_NONE;
    if (logic->guestMode) {
        const TalvoClientInEventSignIn_ &s = logic->lastSignIn;
        // A count above 7 rejects the whole sign-in record, and the guest gets no proxy at all.
        if (s.numProxies > 7) {
            return;
        }
        *type = s.proxyType;
        // Only the first entry of the matching list is used. Any other type is passed on in *type
        // with all four texts empty.
        if (s.proxyType == TALVO_CLIENT_PROXY_TYPE_REVERSE_PROXY) {
            KelStrLCpy(reverseProxyAddress, s.reverseProxyAddresses[0], 128);
            KelStrLCpy(reverseProxyPort, s.reverseProxyPorts[0], 8);
        } else if (s.proxyType == TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER) {
            KelStrLCpy(proxyAddress, s.proxyAddresses[0], 128);
            KelStrLCpy(proxyPort, s.proxyPorts[0], 8);
        }
        return;
    }
    // Proxy servers win over reverse proxies: the second list is looked at only when the first is
    // empty. The entry in use is the one the configuration marks as current.
    if (AppConfigurationGetNumOfTalvoProxies(&appConfig) > 0) {
        const char *entry =
            AppConfigurationGetTalvoProxyAt(&appConfig, AppConfigurationGetCurrentTalvoProxy(&appConfig));
        // With a scheme length of 0 the very first colon divides the entry, so this list is read
        // as "host:port" or "host".
        SplitHostPort(entry, 0, proxyAddress, 128, proxyPort, 8);
        *type = TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER;
        return;
    }
    if (AppConfigurationGetNumOfReverseProxies(&appConfig) > 0) {
        const char *entry = AppConfigurationGetReverseProxyAt(&appConfig, 0);
        SplitHostPort(entry, SchemeLength(entry), reverseProxyAddress, 128, reverseProxyPort, 8);
        *type = TALVO_CLIENT_PROXY_TYPE_REVERSE_PROXY;
    }
}

KelUint32 GetLanguageCode(AppLogic_ *, const char *language) {
    char folded[sizeof kLanguageCodeTable[0]];
    const KelSizeT length = language != nullptr ? strlen(language) : 0;
    // The longest codes, such as "zh_cn", have 5 characters, so a text of 6 or more cannot match
    // and would not fit folded with its terminator. Null and empty texts also give 18.
    if (length == 0 || length >= sizeof folded) {
        return 18;
    }
    // Running up to and including length copies the terminator too. "ZH_TW" is folded to "zh_tw"
    // and found at index 11.
    for (KelSizeT i = 0; i <= length; ++i) {
        const char c = language[i];
        folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (KelUint32 i = 0; i < 18; ++i) {
        if (strcmp(folded, kLanguageCodeTable[i]) == 0) {
            return i;
        }
    }
    return 18;
}

void OnGuiSetFeccEndpoint(AppLogic_ *, KelUint32 value) {
    const KelInt app = AppLogicCategory();
    // A value the configuration refuses is only logged; the caller gets no sign of it.
    if (AppConfigurationSetFeccEndpoint(&appConfig, value)) {
        KEL_LOG_INFO(app, "Setting FECC Endpoint to %d", static_cast<int>(value));
    } else {
        KEL_LOG_WARNING(app, "%s", "OnGuiSetFeccEndpoint:AppConfigurationSetFeccEndpoint() returned error!");
    }
}

void OnGuiSetFeccController(AppLogic_ *, KelUint32 value) {
    const KelInt app = AppLogicCategory();
    // Stored separately from the endpoint switch, so setting one leaves the other to its own call.
    if (AppConfigurationSetFeccController(&appConfig, value)) {
        KEL_LOG_INFO(app, "Setting FECC Controller to %d", static_cast<int>(value));
    } else {
        KEL_LOG_WARNING(app, "%s", "OnGuiSetFeccController:AppConfigurationSetFeccController() returned error!");
    }
}
