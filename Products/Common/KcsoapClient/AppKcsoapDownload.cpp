// The two portal requests that are plain GETs: a file download through the
// shared HTTP stack, and the browser-based endpoint link, a GET of the
// portal's "linkendpoint.ajax" page with the browser session's cookie.
#include <curl/curl.h>

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"
#include "Products/Common/KcsoapClient/AppKcsoapCall.h"

namespace {

constexpr KelInt32 kDownloadHttpOk = 200;
constexpr KelInt32 kBrowserLinkNoCurl = 2005;
// Redirects of the link page followed by hand: https on the same host only.
constexpr int kMaxLinkRedirects = 3;

KelInt DownloadLog() { return AppKcsoapGetLogCategory(); }

long TimeoutMilliseconds(KelTime t) { return static_cast<long>(t / 1000000); }

// The link page's body is not used.
size_t DiscardLinkBody(char *, size_t size, size_t count, void *) { return size * count; }

bool IsRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The host of a URL, lower-cased, into host (empty when it has none).
bool UrlHost(const char *url, char *host, KelSizeT size) {
    host[0] = '\0';
    CURLU *parsed = curl_url();
    char *part = nullptr;
    const bool ok = parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
                    curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK;
    if (ok) {
        KelStrLCpy(host, part, size);
        for (char *c = host; *c != '\0'; ++c) {
            *c = (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
        }
    }
    curl_free(part);
    curl_url_cleanup(parsed);
    return ok && host[0] != '\0';
}

// A redirect is followed only over https to the host the link began on, so
// the browser cookie never travels in the clear or to another site.
bool MayFollowLinkRedirect(const char *from, const char *to) {
    char fromHost[256], toHost[256];
    return to != nullptr && AppKcsoapIsSecureUrl_(to) && UrlHost(from, fromHost, sizeof fromHost) &&
           UrlHost(to, toHost, sizeof toHost) && std::strcmp(fromHost, toHost) == 0;
}

}  // namespace

KelInt32 AppKcsoapGetFileDownload(AppKcsoap_ *client, RequestFileDownload_ *request, KelInt32 *httpStatus) {
    const KelInt log = DownloadLog();
    KelAllocator *allocator = client->allocator;
    const char *url = request->url != nullptr ? request->url : "";
    const bool secure = AppKcsoapIsSecureUrl_(url);
    KelInt32 status = KCSOAP_ERROR_LOCAL;
    KelHttpControl control;
    if (KelHttpControlConstructDefault(&control, allocator) == nullptr) {
        KEL_LOG_ERROR(log, "%s", "KelHttpControlConstructDefault returned error!");
        request->head.pluginStatus = status;
        return status;
    }
    KelString userPass, proxyAuth;
    bool built = KelStringConstructDefault(&proxyAuth, allocator) != nullptr;
    const bool userPassBuilt =
        (client->password[0] != '\0'
             ? KelStringConstructFormatted(&userPass, allocator, "%s:%s", client->userName, client->password)
             : KelStringConstructCStr(&userPass, client->userName, allocator)) != nullptr;
    built = built && userPassBuilt;
    const auto set = [&](const char *name, const char *value) {
        built = built && KelHttpControlSetProp(&control, name, value);
    };
    set(KelHttpControlStringUserName, client->userName);
    set(KelHttpControlStringPassword, client->password);
    set(KelHttpControlStringUserPass, userPassBuilt ? KelStringGetCStr(&userPass) : "");
    set(KelHttpControlStringUserAgent, TALVODESKTOP_USER_AGENT);
    set(KelHttpControlStringFileDownload, KelHttpControlStringValueTrue);
    control.downloadTarget = request->file;
    control.progressCallback = request->progressCallback;
    control.progressData = request->progressContext;
    built = built && AppKcsoapSetWebProxy_(&control, client, &proxyAuth);
    set(KelHttpControlStringConnection, secure ? KelHttpControlStringValueSecure : KelHttpControlStringValueNonSecure);
    if (secure) {
        set(KelHttpControlStringVerifyPeer,
            client->verifyPeer == 1 ? KelHttpControlStringValueTrue : KelHttpControlStringValueFalse);
        set(KelHttpControlStringCertificate, client->caCertsFile);
    }
    KelInt32 http = 0;
    KelHttpResponse response;
    KelString urlCopy;
    if (!built) {
        KEL_LOG_ERROR(log, "%s", "KelHttpControlSetProp returned error!");
    } else if (SoapPortalHttpStack.stack == nullptr) {
        KEL_LOG_ERROR(log, "%s", "KelCurlHttpStackGetBase failed!");
    } else if (KelHttpResponseConstructDefault(&response, allocator) == nullptr) {
        KEL_LOG_ERROR(log, "%s", "HttpResponseConstruct returned error!");
    } else {
        KelHttpSession *session = nullptr;
        if (KelStringConstructCStr(&urlCopy, url, allocator) != nullptr) {
            session = KelHttpStackCreateSession(KelCurlHttpStackGetBase(SoapPortalHttpStack.stack), &urlCopy, allocator);
            KelStringDestruct(&urlCopy);
        }
        if (session == nullptr) {
            KEL_LOG_ERROR(log, "Could not construct the http session %s", url);
        } else {
            const bool sent = KelHttpSessionSendRequest(session, nullptr, &control, &response);
            if (!sent) {
                KEL_LOG_ERROR(log, "File Download request failed with result code %d",
                              static_cast<int>(KelHttpResponseGetHttpStatusCode(&response)));
            }
            http = KelHttpResponseGetHttpStatusCode(&response);
            status = KelHttpResponseGetPluginStatusCode(&response);
            if (!sent && status == 0 && http == kDownloadHttpOk) {
                // Cut short (cancelled by the progress callback, closed): the
                // plug-in reports 0, which would read as a complete file.
                status = KCSOAP_ERROR_LOCAL;
            }
            KelHttpStackDestroySession(KelCurlHttpStackGetBase(SoapPortalHttpStack.stack), session);
        }
        KelHttpResponseDestruct(&response);
    }
    if (userPassBuilt) {
        KelStringDestruct(&userPass);
    }
    KelStringDestruct(&proxyAuth);
    KelHttpControlDestruct(&control);
    *httpStatus = http;
    request->head.pluginStatus = status;
    request->head.httpStatus = http;
    if (status == KCSOAP_ERROR_LOCAL || http == kDownloadHttpOk) {
        return status;
    }
    request->head.pluginStatus = kAppKcsoapPluginStatusHttpRefused;
    KEL_LOG_ERROR(log, "DoSoapRequest() returned HTTP code %i ", static_cast<int>(http));
    return http != 0 ? http : status;
}

KelInt32 AppKcsoapBrowserBasedLinkEndpoint(AppKcsoap_ *client, RequestBrowserBasedLinkEndpoint_ *request,
                                           KelInt32 *httpStatus) {
    const KelInt log = DownloadLog();
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        KEL_LOG_ERROR(log, "%s", "curl_easy_init() returned error!");
        return kBrowserLinkNoCurl;
    }
    // Each query value is percent-encoded: a link id holding "&" or "#" stays one value.
    char *id = curl_easy_escape(curl, request->linkId, 0);
    char *version = curl_easy_escape(curl, request->version, 0);
    KelString url;
    const bool built = id != nullptr && version != nullptr &&
                       KelStringConstructFormatted(&url, client->allocator,
                                                   "%s/linkendpoint.ajax?id=%s&version=%s&clientType=%s",
                                                   request->portalUrl, id, version,
                                                   ClientTypeEnumToCStr(static_cast<KelUint32>(request->clientType))) !=
                           nullptr;
    curl_free(id);
    curl_free(version);
    if (!built) {
        curl_easy_cleanup(curl);
        return KCSOAP_ERROR_LOCAL;
    }
    KEL_LOG_SENT(log, "Getting URL = %s ", KelStringGetCStr(&url));
    const KelCurlHttpTimeouts timeouts = KelCurlHttpGetTimeouts();
    const char *cookie = request->cookie != nullptr ? request->cookie : "";
    char errorText[CURL_ERROR_SIZE] = {};
    KelString current;
    KelInt32 result = 0;
    if (KelStringConstructCopy(&current, &url) == nullptr) {
        result = KCSOAP_ERROR_LOCAL;
    }
    for (int redirects = 0; result == 0; ++redirects) {
        const char *target = KelStringGetCStr(&current);
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, TALVODESKTOP_USER_AGENT);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, TimeoutMilliseconds(timeouts.connect));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, TimeoutMilliseconds(timeouts.request));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardLinkBody);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        if (AppKcsoapIsSecureUrl_(target)) {
            curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
            curl_easy_setopt(curl, CURLOPT_CAINFO, client->caCertsFile);
            curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char *>(nullptr));
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, client->verifyPeer == 1 ? 1L : 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        }
        curl_easy_setopt(curl, CURLOPT_URL, target);
        if (cookie[0] != '\0') {
            curl_easy_setopt(curl, CURLOPT_COOKIE, cookie);
            KEL_LOG_SENT(log, "cookie = %s", kelRedactMask);
        } else {
            KEL_LOG_INFO(log, "%s", "cookie is not set");
        }
        KEL_LOG_SENT(log, "URL = %s", target);
        const CURLcode performed = curl_easy_perform(curl);
        if (performed != CURLE_OK) {
            const char *why = errorText[0] != '\0' ? errorText : curl_easy_strerror(performed);
            if (client->webProxyAddress[0] != '\0') {
                KEL_LOG_WARNING(log, "Got result code \"%s\" for url = %s, while using Web Proxy %s", why, target,
                                client->webProxyAddress);
            } else {
                KEL_LOG_WARNING(log, "Got result code \"%s\" for url = %s", why, target);
            }
            result = static_cast<KelInt32>(performed);
            break;
        }
        long status = 0;
        const CURLcode info = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (info != CURLE_OK) {
            KEL_LOG_ERROR(log, "curl_easy_getinfo(...CURLINFO_RESPONSE_CODE...) returned %s and %d!",
                          curl_easy_strerror(info), static_cast<int>(info));
            *httpStatus = 1;
            result = static_cast<KelInt32>(info);
            break;
        }
        *httpStatus = static_cast<KelInt32>(status);
        char *location = nullptr;
        if (!IsRedirect(status) || curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            location == nullptr) {
            break;
        }
        if (redirects >= kMaxLinkRedirects || !MayFollowLinkRedirect(target, location)) {
            KEL_LOG_WARNING(log, "Not following the redirect of url = %s", target);
            break;
        }
        if (KelStringAssignCStr(&current, location) == nullptr) {
            result = KCSOAP_ERROR_LOCAL;
        }
    }
    KelStringDestruct(&current);
    curl_easy_cleanup(curl);
    KelStringDestruct(&url);
    if (*httpStatus != kDownloadHttpOk) {
        KEL_LOG_ERROR(log, "DoSoapRequest() returned HTTP code %i ", static_cast<int>(*httpStatus));
    }
    return result;
}
