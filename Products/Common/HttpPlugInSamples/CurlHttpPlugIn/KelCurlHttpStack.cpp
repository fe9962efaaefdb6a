#include "Products/Common/HttpPlugInSamples/CurlHttpPlugIn/KelCurlHttpStack.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelRedact.h"

namespace {

std::atomic<KelInt> curlLog{-1};
std::once_flag curlGlobalInit;
CURLcode curlGlobalInitResult = CURLE_FAILED_INIT;

// 0 Basic, 1 NTLM; flips when a retry with the other method works.
std::atomic<KelUint8> authenticationMethod{0};

std::atomic<KelTime> connectTimeout{kelCurlHttpDefaultTimeouts.connect};
std::atomic<KelTime> requestTimeout{kelCurlHttpDefaultTimeouts.request};

constexpr long proxyDefaultPort = 443;
constexpr long statusOk = 200;
constexpr long statusRedirect = 302;
constexpr long statusServerError = 500;
constexpr long statusProxyAuthRequired = 407;
constexpr long statusRequestTimeout = 408;

unsigned long MethodValue(KelUint8 method) { return method == 0 ? kelCurlAuthBasic : kelCurlAuthNtlm; }

long Milliseconds(KelTime t) { return static_cast<long>(t / 1000000); }

bool IsTrue(const char *value, const char *expected) {
    return value != nullptr && std::char_traits<char>::compare(value, expected, std::char_traits<char>::length(expected) + 1) == 0;
}

size_t AppendToBody(char *bytes, size_t size, size_t count, void *userData) {
    auto *response = static_cast<KelHttpResponse *>(userData);
    const size_t length = size * count;
    // A short count makes libcurl stop the transfer (write error): an answer
    // too large for the body fails the send instead of growing without end.
    return KelHttpResponseAppendBody(response, bytes, length) ? length : 0;
}

int ReportProgress(void *userData, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                   curl_off_t uploadNow) {
    auto *control = static_cast<KelHttpControl *>(userData);
    if (control->progressCallback == nullptr) {
        return 0;
    }
    return control->progressCallback(control->progressData, downloadTotal, downloadNow, uploadTotal, uploadNow);
}

// Logs a text with its secrets masked; the format is the caller's.
void LogRedacted(KelLogLevel level, const char *format, const char *text, KelAllocator *allocator) {
    KelString redacted;
    if (KelStringConstructDefault(&redacted, allocator) == nullptr) {
        return;
    }
    if (KelRedactAppend(&redacted, text, std::char_traits<char>::length(text))) {
        KelLogDoFormatted_(level, curlLog.load(), __FILE__, __LINE__, __func__, format, KelStringGetCStr(&redacted));
    }
    KelStringDestruct(&redacted);
}

struct Attempt {
    bool completed = false;
    bool retry = false;
    bool local = false;  // failed before a transfer (no handle, no header list)
};

// One transfer with the given proxy authentication method.
Attempt SendOnce(KelCurlHttpSession *session, KelHttpRequest *request, KelHttpControl *control,
                 KelHttpResponse *response, unsigned long proxyAuth) {
    const KelInt log = curlLog.load();
    Attempt attempt;
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        KEL_LOG_ERROR(log, "%s", "curl_easy_init() returned error!");
        attempt.local = true;
        return attempt;
    }
    struct curl_slist *headers = nullptr;
    const auto fail = [&] {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        attempt.local = true;
        return attempt;
    };
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (IsTrue(KelHttpControlGetValCStr(control, KelHttpControlStringConnection), KelHttpControlStringValueSecure)) {
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        const char *certificate = KelHttpControlGetValCStr(control, KelHttpControlStringCertificate);
        if (certificate != nullptr) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, certificate);
        }
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char *>(nullptr));
        const bool verify = IsTrue(KelHttpControlGetValCStr(control, KelHttpControlStringVerifyPeer),
                                   KelHttpControlStringValueTrue);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    const char *url = KelStringGetCStr(&session->url);
    curl_easy_setopt(curl, CURLOPT_URL, url);
    const char *userAgent = KelHttpControlGetValCStr(control, KelHttpControlStringUserAgent);
    KelString line;
    if (KelStringConstructDefault(&line, session->allocator) == nullptr) {
        return fail();
    }
    const auto appendHeader = [&](const char *format, const char *value) {
        if (KelStringAssignFormatted(&line, format, value) == nullptr) {
            return false;
        }
        struct curl_slist *grown = curl_slist_append(headers, KelStringGetCStr(&line));
        if (grown == nullptr) {
            return false;
        }
        headers = grown;
        return true;
    };
    const bool download = IsTrue(KelHttpControlGetValCStr(control, KelHttpControlStringFileDownload),
                                 KelHttpControlStringValueTrue);
    bool built = !download && userAgent != nullptr ? appendHeader("User-Agent: %s", userAgent) : true;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(connectTimeout.load()));
    const char *soapAction = KelHttpControlGetValCStr(control, KelHttpControlStringSoapAction);
    if (download) {
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, control->downloadTarget);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, control);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
        if (request != nullptr) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->body.length));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, KelHttpRequestGetBodyCStr(request));
        } else {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        }
        built = built && (soapAction == nullptr || appendHeader("SOAPAction: \"%s\"", soapAction));
        if (built && !appendHeader("%s", "Content-Type: text/xml;charset=UTF-8")) {
            KEL_LOG_ERROR(log, "%s", "curl_slist_append() for content type returned error!");
            built = false;
        }
        const char *userPass = KelHttpControlGetValCStr(control, KelHttpControlStringUserPass);
        if (userPass != nullptr && userPass[0] != '\0') {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_USERPWD, userPass);
        }
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Milliseconds(requestTimeout.load()));
    }
    KelStringDestruct(&line);
    if (!built) {
        return fail();
    }
    if (headers != nullptr) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    const char *proxy = KelHttpControlGetValCStr(control, KelHttpControlStringWebProxyAddress);
    if (proxy != nullptr) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
        const char *portText = KelHttpControlGetValCStr(control, KelHttpControlStringWebProxyPort);
        long port = portText != nullptr ? std::strtol(portText, nullptr, 10) : 0;
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, port != 0 ? port : proxyDefaultPort);
        const char *authInfo = KelHttpControlGetValCStr(control, KelHttpControlStringWebProxyAuthInfo);
        if (authInfo != nullptr) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, proxyAuth);
            curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, authInfo);
        }
    }

    const CURLcode e = curl_easy_perform(curl);
    long status = 0;
    KelInt pluginStatus = 0;
    bool forced407 = false;
    if (e == CURLE_OK) {
        attempt.completed = true;
    } else {
        const CURLcode q = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (e == CURLE_RECV_ERROR && q == CURLE_OK && proxy != nullptr) {
            // A proxy that refuses a tunnel closes the connection after its
            // 407: libcurl reports a receive error.
            KEL_LOG_WARNING(log, "Changing error code from %d to 407", static_cast<int>(status));
            status = statusProxyAuthRequired;
            forced407 = true;
        }
        if (proxy != nullptr &&
            (status == statusProxyAuthRequired || status == statusRequestTimeout || status == 0)) {
            KEL_LOG_WARNING(log, "Retry for error = %ld, rc = %d, rc2 = %d", status, static_cast<int>(q),
                            static_cast<int>(e));
            attempt.retry = true;
        } else {
            KEL_LOG_WARNING(log, "Wont retry for error = %ld, rc = %d, rc2 = %d", status, static_cast<int>(q),
                            static_cast<int>(e));
        }
        KEL_LOG_WARNING(log, "Got result code \"%s\" for url = %s", curl_easy_strerror(e), url);
        if (e == CURLE_OPERATION_TIMEDOUT && q == CURLE_OK) {
            KEL_LOG_WARNING(log, "%s", "Overriding not found error");
            pluginStatus = CURLE_OPERATION_TIMEDOUT;
        } else if (q == CURLE_OK && status == 0) {
            // No answer at all (refused, closed, a certificate refused): the
            // transfer's own code says why; 0 would read as a completed one.
            pluginStatus = e;
        } else {
            pluginStatus = q;
        }
    }
    KelHttpResponseSetPluginStatusCode(response, pluginStatus);
    if (!forced407) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    KelHttpResponseSetHttpStatusCode(response, static_cast<KelInt>(status));
    char *contentType = nullptr;
    if (status != 0 && curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK) {
        KelHttpResponseSetContentType(response, contentType);
    }
    KEL_LOG_DEBUG(log, "sent request with URL=%s custom HTTP header = %s response code = %u", url,
                  soapAction != nullptr ? soapAction : "<>", static_cast<unsigned>(status));
    if (status == statusRedirect) {
        char *location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        KelHttpResponseSetRedirectURL(response, location);
    } else if (status == statusServerError) {
        LogRedacted(KEL_LOG_LEVEL_ERROR, "on request: %s ", request != nullptr ? KelHttpRequestGetBodyCStr(request) : "",
                    session->allocator);
        LogRedacted(KEL_LOG_LEVEL_ERROR, "server returned: %s ", KelHttpResponseGetBodyCStr(response),
                    session->allocator);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    attempt.completed = attempt.completed && status == statusOk;
    return attempt;
}

KelHttpSession *CurlHttpCreateSession(KelHttpStack *stack, const KelString *url, KelAllocator *allocator);

void CurlHttpDestroySession(KelHttpStack *, KelHttpSession *session) {
    KelCurlHttpSessionDestroy(reinterpret_cast<KelCurlHttpSession *>(session));
}

constexpr KelHttpStackPlugIn stackPlugIn = {CurlHttpCreateSession, CurlHttpDestroySession};
constexpr KelHttpSessionPlugIn sessionPlugIn = {KelCurlHttpSessionConnect, KelCurlHttpSessionDisconnect,
                                                KelCurlHttpSessionSendRequest};

KelHttpSession *CurlHttpCreateSession(KelHttpStack *, const KelString *url, KelAllocator *allocator) {
    void *block = KelAllocatorAllocate(allocator, sizeof(KelCurlHttpSession));
    if (block == nullptr) {
        return nullptr;
    }
    auto *session = new (block) KelCurlHttpSession;
    if (KelStringConstructCStr(&session->url, KelStringGetCStr(url), allocator) == nullptr) {
        KelAllocatorDeallocate(allocator, block, sizeof(KelCurlHttpSession));
        return nullptr;
    }
    session->allocator = allocator;
    KelHttpSessionConstructBase(&session->base, &sessionPlugIn);
    return &session->base;
}

}  // namespace

KelCurlHttpStack *KelCurlHttpStackCreate(KelAllocator *allocator) {
    // Registering again returns the category already registered.
    curlLog.store(KelLogRegisterCategory("KelCurlHttp", "KelHttpStack plug-in for cURL"));
    if (curlLog.load() < 0) {
        return nullptr;
    }
    std::call_once(curlGlobalInit, [] { curlGlobalInitResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (curlGlobalInitResult != CURLE_OK) {
        return nullptr;
    }
    void *block = KelAllocatorAllocate(allocator, sizeof(KelCurlHttpStack));
    if (block == nullptr) {
        return nullptr;
    }
    auto *stack = new (block) KelCurlHttpStack;
    KelHttpStackConstructBase(&stack->base, &stackPlugIn);
    stack->allocator = allocator;
    return stack;
}

void KelCurlHttpStackDestroy(KelCurlHttpStack *stack) {
    KelAllocatorDeallocate(stack->allocator, stack, sizeof(KelCurlHttpStack));
}

KelHttpStack *KelCurlHttpStackGetBase(KelCurlHttpStack *stack) { return &stack->base; }

void KelCurlHttpSessionDestroy(KelCurlHttpSession *session) {
    KelStringDestruct(&session->url);
    KelAllocatorDeallocate(session->allocator, session, sizeof(KelCurlHttpSession));
}

KelHttpSession *KelCurlHttpSessionGetHttpSession(KelCurlHttpSession *session) { return &session->base; }

const char *KelCurlHttpSessionGetUrlCStr(const KelCurlHttpSession *session) {
    return KelStringGetCStr(&session->url);
}

KelBool KelCurlHttpSessionConnect(KelHttpSession *) { return true; }

void KelCurlHttpSessionDisconnect(KelHttpSession *) {}

KelBool KelCurlHttpSessionSendRequest(KelHttpSession *base, KelHttpRequest *request, KelHttpControl *control,
                                      KelHttpResponse *response) {
    if (response == nullptr || control == nullptr) {
        return false;
    }
    auto *session = reinterpret_cast<KelCurlHttpSession *>(base);
    const KelInt log = curlLog.load();
    const KelUint8 method = authenticationMethod.load();
    KEL_LOG_INFO(log, ".... Trying proxy with  = %u", static_cast<unsigned>(MethodValue(method)));
    const Attempt first = SendOnce(session, request, control, response, MethodValue(method));
    if (first.completed) {
        return true;
    }
    const KelInt firstStatus = KelHttpResponseGetHttpStatusCode(response);
    if (first.local ||
        (firstStatus != statusProxyAuthRequired && firstStatus != statusRequestTimeout && !first.retry)) {
        return false;
    }
    const KelUint8 other = method == 0 ? 1 : 0;
    KEL_LOG_INFO(log, "%s", method == 1 ? "Retry with basic " : "Retry with ntlm ");
    KEL_LOG_INFO(log, ".... Retrying proxy with  = %u", static_cast<unsigned>(MethodValue(other)));
    // The second answer replaces the first: the caller reads one body.
    KelStringEraseSubstring(&response->body, 0, response->body.length);
    const Attempt second = SendOnce(session, request, control, response, MethodValue(other));
    if (!second.completed) {
        KEL_LOG_INFO(log, "%s", ".... Second method also failed");
        if (firstStatus == statusProxyAuthRequired) {
            KelHttpResponseSetHttpStatusCode(response, statusProxyAuthRequired);
        }
        return false;
    }
    authenticationMethod.store(other);
    KEL_LOG_INFO(log, "%s",
                 other == 1 ? "Default authentication method changed: CURLAUTH_NTLM"
                            : "Default authentication method changed: CURLAUTH_BASIC");
    return true;
}

unsigned long KelCurlHttpGetDefaultProxyAuth(void) { return MethodValue(authenticationMethod.load()); }

void KelCurlHttpSetDefaultProxyAuth_(unsigned long method) { authenticationMethod.store(method == kelCurlAuthNtlm ? 1 : 0); }

KelCurlHttpTimeouts KelCurlHttpGetTimeouts(void) { return {connectTimeout.load(), requestTimeout.load()}; }

void KelCurlHttpSetTimeouts_(KelCurlHttpTimeouts timeouts) {
    connectTimeout.store(timeouts.connect);
    requestTimeout.store(timeouts.request);
}
