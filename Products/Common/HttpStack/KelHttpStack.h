// The HTTP stack: the small interface through which the portal client makes
// its SOAP requests and file downloads. A plug-in (the libcurl one) makes the
// stack; the stack makes a session for a URL; a session sends one request,
// steered by a control of named properties, and fills a response.
//
// Calling order for one request: construct a control and set its
// properties; construct a request (set its body) and a response; create a
// session on the stack with the URL; send; read the HTTP status, the
// plug-in status, the body and, for a 302, the redirect URL; destroy
// request, response and control; free the session through the plug-in.
#ifndef PRODUCTS_COMMON_HTTPSTACK_KELHTTPSTACK_H
#define PRODUCTS_COMMON_HTTPSTACK_KELHTTPSTACK_H

#include <cstdio>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

struct KelHttpStack;
struct KelHttpSession;
struct KelHttpRequest;
struct KelHttpResponse;
struct KelHttpControl;

// The largest response body a session keeps: a longer answer fails the send.
inline constexpr KelSizeT kelHttpResponseBodyLimit = 8u * 1024 * 1024;

struct KelHttpStackPlugIn {
    KelHttpSession *(*createSession)(KelHttpStack *stack, const KelString *url, KelAllocator *allocator);
    // Frees a session the stack made (callers that know no plug-in use this).
    void (*destroySession)(KelHttpStack *stack, KelHttpSession *session);
};

struct KelHttpStack {
    const KelHttpStackPlugIn *plugIn;
};

struct KelHttpSessionPlugIn {
    KelBool (*connect)(KelHttpSession *session);
    void (*disconnect)(KelHttpSession *session);
    // True exactly when the server answered with HTTP status 200.
    KelBool (*sendRequest)(KelHttpSession *session, KelHttpRequest *request, KelHttpControl *control,
                           KelHttpResponse *response);
};

struct KelHttpSession {
    const KelHttpSessionPlugIn *plugIn;
};

struct KelHttpRequest {
    KelString body;  // empty by default; a download sends none
};

struct KelHttpResponse {
    KelString body;         // as received
    KelString redirectUrl;  // filled for a 302
    KelString contentType;  // the answer's Content-Type as sent, "" when none
    KelInt httpStatusCode;  // 0 when no answer arrived
    KelInt pluginStatusCode;
};

// libcurl's transfer-progress callback (download mode): non-zero aborts.
using KelHttpProgressCallback = int (*)(void *userData, KelInt64 downloadTotal, KelInt64 downloadNow,
                                        KelInt64 uploadTotal, KelInt64 uploadNow);

struct KelHttpControl {
    KelUnordered_KelString__KelString properties;  // name -> value; no buckets until the first property
    KelHttpProgressCallback progressCallback;
    void *progressData;
    FILE *downloadTarget;  // download mode: the open file the answer goes to
};

// Property names and values, compared as exact texts.
extern const char *const KelHttpControlStringConnection;     // "Connection"
extern const char *const KelHttpControlStringCertificate;    // "Certificate"
extern const char *const KelHttpControlStringVerifyPeer;     // "VerifyPeer"
extern const char *const KelHttpControlStringUserAgent;      // "User-Agent"
extern const char *const KelHttpControlStringFileDownload;   // "FileDownload"
extern const char *const KelHttpControlStringSoapAction;     // "SoapAction"
extern const char *const KelHttpControlStringUserPass;       // "UserPass"
extern const char *const KelHttpControlStringWebProxyAddress;
extern const char *const KelHttpControlStringWebProxyPort;
extern const char *const KelHttpControlStringWebProxyAuthInfo;
extern const char *const KelHttpControlStringUserName;
extern const char *const KelHttpControlStringPassword;
extern const char *const KelHttpControlStringCac;
extern const char *const KelHttpControlStringCacCertificate;
extern const char *const KelHttpControlStringValueTrue;       // "True"
extern const char *const KelHttpControlStringValueFalse;      // "False"
extern const char *const KelHttpControlStringValueSecure;     // "Secure"
extern const char *const KelHttpControlStringValueNonSecure;  // "NonSecure"

// ---- stack and session bases ----
KelHttpStack *KelHttpStackConstructBase(KelHttpStack *stack, const KelHttpStackPlugIn *plugIn);
void KelHttpStackDestruct(KelHttpStack *stack);  // a plug-in frees its own stack
KelHttpSession *KelHttpStackCreateSession(KelHttpStack *stack, const KelString *url, KelAllocator *allocator);
void KelHttpStackDestroySession(KelHttpStack *stack, KelHttpSession *session);

KelHttpSession *KelHttpSessionConstructBase(KelHttpSession *session, const KelHttpSessionPlugIn *plugIn);
KelBool KelHttpSessionConnect(KelHttpSession *session);
void KelHttpSessionDisconnect(KelHttpSession *session);
KelBool KelHttpSessionSendRequest(KelHttpSession *session, KelHttpRequest *request, KelHttpControl *control,
                                  KelHttpResponse *response);

// ---- request ----
KelHttpRequest *KelHttpRequestConstructDefault(KelHttpRequest *request, KelAllocator *allocator);
void KelHttpRequestDestruct(KelHttpRequest *request);
KelBool KelHttpRequestSetBody(KelHttpRequest *request, const KelString *body);
KelBool KelHttpRequestSetBodyCStr(KelHttpRequest *request, const char *body);
const char *KelHttpRequestGetBodyCStr(const KelHttpRequest *request);  // never null
KelAllocator *KelHttpRequestGetAllocator(const KelHttpRequest *request);

// ---- response ----
KelHttpResponse *KelHttpResponseConstructDefault(KelHttpResponse *response, KelAllocator *allocator);
void KelHttpResponseDestruct(KelHttpResponse *response);
void KelHttpResponseSetHttpStatusCode(KelHttpResponse *response, KelInt status);
KelInt KelHttpResponseGetHttpStatusCode(const KelHttpResponse *response);
void KelHttpResponseSetPluginStatusCode(KelHttpResponse *response, KelInt status);
KelInt KelHttpResponseGetPluginStatusCode(const KelHttpResponse *response);
KelBool KelHttpResponseSetRedirectURL(KelHttpResponse *response, const char *url);
KelString *KelHttpResponseGetRedirectURL(KelHttpResponse *response);
const char *KelHttpResponseGetRedirectURLCStr(const KelHttpResponse *response);  // never null
KelBool KelHttpResponseSetContentType(KelHttpResponse *response, const char *type);  // null: none
const char *KelHttpResponseGetContentTypeCStr(const KelHttpResponse *response);    // never null
KelString *KelHttpResponseGetBody(KelHttpResponse *response);
const char *KelHttpResponseGetBodyCStr(const KelHttpResponse *response);  // never null
// Appends bytes to the body; false (the body unchanged) when it cannot grow
// or would pass kelHttpResponseBodyLimit.
KelBool KelHttpResponseAppendBody(KelHttpResponse *response, const char *bytes, KelSizeT length);

// ---- control ----
KelHttpControl *KelHttpControlConstructDefault(KelHttpControl *control, KelAllocator *allocator);
void KelHttpControlDestruct(KelHttpControl *control);
// A name already set keeps its first value: false, nothing changed. Also
// false when memory runs out or a text is missing.
KelBool KelHttpControlSetProp(KelHttpControl *control, const char *name, const char *value);
// The value, or null when the name is not set (exact, case-sensitive).
const char *KelHttpControlGetValCStr(KelHttpControl *control, const char *name);

#endif
