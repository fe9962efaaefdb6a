#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Common/KcsoapClient/AppKcsoapText.h"

AppKcsoapHttpStack_ SoapPortalHttpStack = {nullptr, nullptr};
const char *const TALVODESKTOP_USER_AGENT = "TalvoDesktop";

namespace {

std::atomic<KelInt> appKcsoapCategory{-1};
std::atomic<KelUint8> AppkcsoapEndpointFeaturesStatus{1};

constexpr const char kHttpUrlPrefix[] = "http://";  // HTTP_URL_PREFIX
constexpr const char kCacServicePrefix[] = "TalvoPortalCACService";
constexpr KelInt32 kHttpStatusServerError = 500;
constexpr KelInt32 kHttpStatusRedirect = 302;
constexpr KelInt32 kHttpStatusOk = 200;

void CopyField(char *field, KelSizeT size, const char *text) { KelStrLCpy(field, text != nullptr ? text : "", size); }

// Everything the exchange holds, released on every path.
struct SoapExchangeParts {
    KelHttpControl control{};
    KelHttpRequest request{};
    KelHttpResponse response{};
    KelHttpSession *session = nullptr;
    bool controlBuilt = false, requestBuilt = false, responseBuilt = false;

    ~SoapExchangeParts() {
        if (session != nullptr) {
            KelHttpStackDestroySession(KelCurlHttpStackGetBase(SoapPortalHttpStack.stack), session);
        }
        if (responseBuilt) {
            KelHttpResponseDestruct(&response);
        }
        if (requestBuilt) {
            KelHttpRequestDestruct(&request);
        }
        if (controlBuilt) {
            KelHttpControlDestruct(&control);
        }
    }
};

}  // namespace

KelInt AppKcsoapGetLogCategory(void) { return appKcsoapCategory.load(std::memory_order_relaxed); }

int AppKcsoapClientInitialize(void) {
    const KelInt category = KelLogRegisterCategory(APP_KCSOAP_CLIENT_CATEGORY, APP_KCSOAP_CLIENT_CATEGORY_DESCRIPTION);
    appKcsoapCategory.store(category);
    if (category == -1) {
        return 0;
    }
    SoapPortalHttpStack.allocator = KelMallocAllocatorGetDefault();
    SoapPortalHttpStack.stack = KelCurlHttpStackCreate(SoapPortalHttpStack.allocator);
    if (SoapPortalHttpStack.stack == nullptr) {
        KEL_LOG_ERROR(category, "%s", "KelAllocatorAllocate failed for httpStack!");
        return 0;
    }
    return 1;
}

void AppKcsoapClientUninitialize(void) {
    if (SoapPortalHttpStack.stack != nullptr) {
        KelCurlHttpStackDestroy(SoapPortalHttpStack.stack);
        SoapPortalHttpStack.stack = nullptr;
    }
}

AppKcsoap_ *AppKcsoapConstruct(AppKcsoap_ *record, KelAllocator *allocator, const char *portalAddress,
                               const char *soapServerPort, const char *userName, const char *password,
                               const char *webProxyAddress, const char *webProxyPort, const char *webProxyUser,
                               const char *webProxyPassword, KelUint8 verifyPeer) {
    record->allocator = allocator;
    AppKcsoapSet(record, portalAddress, soapServerPort, userName, password);
    AppKcsoapSetProxy(record, webProxyAddress, webProxyPort, webProxyUser, webProxyPassword);
    record->verifyPeer = verifyPeer;
    return record;
}

void AppKcsoapDestruct(AppKcsoap_ *) {}

void AppKcsoapSet(AppKcsoap_ *record, const char *portalAddress, const char *soapServerPort, const char *userName,
                  const char *password) {
    CopyField(record->portalAddress, sizeof record->portalAddress, portalAddress);
    CopyField(record->soapServerPort, sizeof record->soapServerPort, soapServerPort);
    CopyField(record->userName, sizeof record->userName, userName);
    CopyField(record->password, sizeof record->password, password);
}

void AppKcsoapSetProxy(AppKcsoap_ *record, const char *address, const char *port, const char *user,
                       const char *password) {
    CopyField(record->webProxyAddress, sizeof record->webProxyAddress, address);
    CopyField(record->webProxyPort, sizeof record->webProxyPort, port);
    CopyField(record->webProxyUser, sizeof record->webProxyUser, user);
    CopyField(record->webProxyPassword, sizeof record->webProxyPassword, password);
}

void AppKcsoapSetSoapServerPort(AppKcsoap_ *record, const char *path) {
    CopyField(record->soapServerPort, sizeof record->soapServerPort, path);
}
void AppKcsoapSetCaCertsFile(AppKcsoap_ *record, const char *path) {
    CopyField(record->caCertsFile, sizeof record->caCertsFile, path);
}
void AppKcsoapSetWsdlVersion(AppKcsoap_ *record, const char *version) {
    CopyField(record->wsdlVersion, sizeof record->wsdlVersion, version);
}
void AppKcsoapSetPortalVersion(AppKcsoap_ *record, const char *version) {
    CopyField(record->portalVersion, sizeof record->portalVersion, version);
}
void AppKcsoapSetCdrVersion(AppKcsoap_ *record, KelInt32 version) { record->cdrVersion = version; }
void AppKcsoapSetEndpointDetailsStatus(AppKcsoap_ *record, KelUint8 status) {
    record->endpointDetailsStatus = status;
}

void AppKcsoapUpdateSupportedFeatures(const void *features) {
    AppkcsoapEndpointFeaturesStatus.store(*static_cast<const KelUint8 *>(features) == 0 ? 1 : 0);
}

int AppKcsoapIsEndpointfeatureSupported(const void *feature) {
    return feature != nullptr ? 0 : AppkcsoapEndpointFeaturesStatus.load();
}

KelInt32 DoSoapRequest(const char *action, AppKcsoap_ *record, const KelString *requestBody, KelString *responseBody,
                       KelInt32 *httpStatus, KelString *redirectUrl) {
    const KelInt log = AppKcsoapGetLogCategory();
    KelAllocator *allocator = record->allocator;
    // Both schemes compare ignoring case: "HTTPS://host" is a secure address,
    // not a host name to put "http://" in front of.
    const bool secure = AppKcsoapIsSecureUrl_(record->portalAddress);
    const KelSizeT addressLength = std::strlen(record->portalAddress);
    if (addressLength == 0 || record->portalAddress[addressLength - 1] != '/') {
        KelStrLCat(record->portalAddress, "/", sizeof record->portalAddress);
    }
    KelString url;
    const char *prefix = secure || AppKcsoapHasHttpScheme_(record->portalAddress) ? "" : kHttpUrlPrefix;
    if (KelStringConstructFormatted(&url, allocator, "%s%s%s", prefix, record->portalAddress,
                                    record->soapServerPort) == nullptr) {
        KEL_LOG_ERROR(log, "%s", "KelStringConstructFormatted() returned error!");
        return KCSOAP_ERROR_LOCAL;
    }
    const char *urlText = KelStringGetCStr(&url);
    AppKcsoapLogRedacted_(KEL_LOG_LEVEL_SENT, log, __func__, "URL = %s data to send:\n%s", urlText,
                          KelStringGetCStr(requestBody), allocator);
    KelString userPass;
    const bool haveCredentials = record->userName[0] != '\0' && record->password[0] != '\0';
    if ((haveCredentials ? KelStringConstructFormatted(&userPass, allocator, "%s:%s", record->userName,
                                                       record->password)
                         : KelStringConstructDefault(&userPass, allocator)) == nullptr) {
        KEL_LOG_ERROR(log, "%s", "KelStringConstructFormatted() returned error!");
        KelStringDestruct(&url);
        return KCSOAP_ERROR_LOCAL;
    }
    KelInt32 result = KCSOAP_ERROR_LOCAL;
    {
        SoapExchangeParts parts;
        KelString proxyAuth;
        KelStringConstructDefault(&proxyAuth, allocator);
        parts.controlBuilt = KelHttpControlConstructDefault(&parts.control, allocator) != nullptr;
        bool built = parts.controlBuilt;
        const auto set = [&](const char *name, const char *value) {
            built = built && KelHttpControlSetProp(&parts.control, name, value);
        };
        set(KelHttpControlStringUserName, record->userName);
        set(KelHttpControlStringPassword, record->password);
        set(KelHttpControlStringUserPass, KelStringGetCStr(&userPass));
        set(KelHttpControlStringSoapAction, action);
        set(KelHttpControlStringUserAgent, TALVODESKTOP_USER_AGENT);
        if (std::strncmp(record->soapServerPort, kCacServicePrefix, sizeof kCacServicePrefix - 1) == 0) {
            set(KelHttpControlStringCac, KelHttpControlStringValueTrue);
            set(KelHttpControlStringCacCertificate, record->cacCertificate);
        }
        built = built && AppKcsoapSetWebProxy_(&parts.control, record, &proxyAuth);
        set(KelHttpControlStringConnection,
            secure ? KelHttpControlStringValueSecure : KelHttpControlStringValueNonSecure);
        if (secure) {
            set(KelHttpControlStringVerifyPeer,
                record->verifyPeer == 1 ? KelHttpControlStringValueTrue : KelHttpControlStringValueFalse);
            set(KelHttpControlStringCertificate, record->caCertsFile);
        }
        KelStringDestruct(&proxyAuth);
        if (!built) {
            KEL_LOG_ERROR(log, "%s", "KelHttpControlSetProp returned error!");
        } else if (SoapPortalHttpStack.stack == nullptr) {
            KEL_LOG_ERROR(log, "%s", "HttpStackGetBase failed!");
        } else if (!(parts.requestBuilt = KelHttpRequestConstructDefault(&parts.request, allocator) != nullptr)) {
            KEL_LOG_ERROR(log, "%s", "HttpRequestConstruct for request returned error!");
        } else if (!(parts.responseBuilt = KelHttpResponseConstructDefault(&parts.response, allocator) != nullptr)) {
            KEL_LOG_ERROR(log, "%s", "HttpResponseConstruct for response returned error!");
        } else if (!KelHttpRequestSetBody(&parts.request, requestBody)) {
            KEL_LOG_ERROR(log, "%s", "HttpRequestSetBody returned error!");
        } else if ((parts.session = KelHttpStackCreateSession(KelCurlHttpStackGetBase(SoapPortalHttpStack.stack),
                                                              &url, allocator)) == nullptr) {
            KEL_LOG_ERROR(log, "Could not create http session %s", urlText);
        } else {
            const bool sent = KelHttpSessionSendRequest(parts.session, &parts.request, &parts.control, &parts.response);
            if (!sent) {
                const KelInt status = KelHttpResponseGetHttpStatusCode(&parts.response);
                KEL_LOG_ERROR(log, "Soap Request %s failed, result code %d", action, static_cast<int>(status));
                if (status == kHttpStatusRedirect && redirectUrl != nullptr &&
                    KelStringAssign(redirectUrl, KelHttpResponseGetRedirectURL(&parts.response)) == nullptr) {
                    KEL_LOG_ERROR(log, "%s", "KelStringAssign failed for redirect URL");
                }
            }
            result = KelHttpResponseGetPluginStatusCode(&parts.response);
            *httpStatus = KelHttpResponseGetHttpStatusCode(&parts.response);
            if (!sent && result == 0 && (*httpStatus == 0 || *httpStatus == kHttpStatusOk)) {
                // A transfer that failed although the plug-in reports 0: no
                // answer at all, or a 200 cut short (or past the body limit).
                // Without this the operation would report success with no
                // answer, or parse a truncated one.
                KEL_LOG_ERROR(log, "Soap Request %s got no complete answer", action);
                result = KCSOAP_ERROR_LOCAL;
            }
            // A portal's answer (a result or a fault) is always XML and says
            // so; anything else (an image, a page, no type) is no answer.
            const bool readable = *httpStatus != kHttpStatusOk && *httpStatus != kHttpStatusServerError;
            if (!readable && !AppKcsoapIsXmlContentType_(KelHttpResponseGetContentTypeCStr(&parts.response))) {
                KEL_LOG_ERROR(log, "Soap Request %s got an answer of type \"%s\", not XML", action,
                              KelHttpResponseGetContentTypeCStr(&parts.response));
                result = KCSOAP_ERROR_LOCAL;
                KelStringAssignCStr(responseBody, "");
            } else {
                // The answer moves over: a copy would hold it twice at once.
                KelStringSwap(responseBody, KelHttpResponseGetBody(&parts.response));
            }
        }
    }
    KEL_LOG_DEBUG(log, "sent request with URL = %s custom HTTP header = %s HTTP response code = %u Plugin response code = %u",
                  urlText, action != nullptr ? action : "<>", static_cast<unsigned>(*httpStatus),
                  static_cast<unsigned>(result));
    AppKcsoapLogRedacted_(KEL_LOG_LEVEL_RECEIVED, log, __func__, "URL = %s data received:\n%s", urlText,
                          KelStringGetCStr(responseBody), allocator);
    if (*httpStatus == kHttpStatusServerError) {
        AppKcsoapLogRedacted_(KEL_LOG_LEVEL_ERROR, log, __func__, "on request: %s ", nullptr, KelStringGetCStr(requestBody),
                              allocator);
        AppKcsoapLogRedacted_(KEL_LOG_LEVEL_ERROR, log, __func__, "server returned: %s ", nullptr,
                              KelStringGetCStr(responseBody), allocator);
    }
    KelStringDestruct(&userPass);
    KelStringDestruct(&url);
    return result;
}

bool AppKcsoapIsXmlContentType_(const char *type) {
    if (type == nullptr) {
        return false;
    }
    std::string media(type, std::strcspn(type, ";"));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
        media.pop_back();
    }
    KelSizeT from = 0;
    while (from < media.size() && (media[from] == ' ' || media[from] == '\t')) {
        ++from;
    }
    media.erase(0, from);
    for (char &c : media) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const KelSizeT slash = media.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == media.size()) {
        return false;
    }
    return media == "text/xml" || media == "application/xml" ||
           (media.size() > 4 && media.compare(media.size() - 4, 4, "+xml") == 0);
}

bool AppKcsoapSetWebProxy_(KelHttpControl *control, const AppKcsoap_ *client, KelString *proxyAuth) {
    bool built = true;
    const auto set = [&](const char *name, const char *value) {
        built = built && KelHttpControlSetProp(control, name, value);
    };
    if (client->webProxyAddress[0] != '\0') {
        set(KelHttpControlStringWebProxyAddress, client->webProxyAddress);
    }
    if (client->webProxyPort[0] != '\0') {
        set(KelHttpControlStringWebProxyPort, client->webProxyPort);
    }
    if (client->webProxyUser[0] != '\0') {
        built = built && KelStringAssignFormatted(proxyAuth, "%s:%s", client->webProxyUser,
                                                  client->webProxyPassword) != nullptr;
        set(KelHttpControlStringWebProxyAuthInfo, KelStringGetCStr(proxyAuth));
    }
    return built;
}
