// The HTTP stack on libcurl's easy interface. Each send makes one or two
// blocking transfers on the calling thread, each with its own easy handle (no
// connection outlives a request): a SOAP POST whose answer goes to the
// response body, or a GET written to the control's download file, through an
// optional HTTP proxy. When a transfer through the proxy fails for want of
// authentication, the send retries once with the other proxy method (Basic or
// NTLM) and, if that works, makes it the default for later sends.
//
// Several threads may send at once on one stack.
#ifndef PRODUCTS_COMMON_HTTPPLUGINSAMPLES_CURLHTTPPLUGIN_KELCURLHTTPSTACK_H
#define PRODUCTS_COMMON_HTTPPLUGINSAMPLES_CURLHTTPPLUGIN_KELCURLHTTPSTACK_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Common/HttpStack/KelHttpStack.h"

struct KelCurlHttpStack {
    KelHttpStack base;
    KelAllocator *allocator;
};

struct KelCurlHttpSession {
    KelHttpSession base;
    KelString url;
    KelAllocator *allocator;
};

// Time limits of one transfer (libcurl's own clock).
struct KelCurlHttpTimeouts {
    KelTime connect;  // 7 s
    KelTime request;  // 60 s, request mode only
};
inline constexpr KelCurlHttpTimeouts kelCurlHttpDefaultTimeouts = {7000000000LL, 60000000000LL};

// Proxy authentication methods as libcurl numbers them.
inline constexpr unsigned long kelCurlAuthBasic = 1;
inline constexpr unsigned long kelCurlAuthNtlm = 8;

// Null when memory or the log category cannot be had.
KelCurlHttpStack *KelCurlHttpStackCreate(KelAllocator *allocator);
void KelCurlHttpStackDestroy(KelCurlHttpStack *stack);
KelHttpStack *KelCurlHttpStackGetBase(KelCurlHttpStack *stack);

void KelCurlHttpSessionDestroy(KelCurlHttpSession *session);
KelHttpSession *KelCurlHttpSessionGetHttpSession(KelCurlHttpSession *session);
const char *KelCurlHttpSessionGetUrlCStr(const KelCurlHttpSession *session);
KelBool KelCurlHttpSessionConnect(KelHttpSession *session);  // always true
void KelCurlHttpSessionDisconnect(KelHttpSession *session);  // nothing to do
KelBool KelCurlHttpSessionSendRequest(KelHttpSession *session, KelHttpRequest *request, KelHttpControl *control,
                                      KelHttpResponse *response);

// The process-wide proxy authentication default (kelCurlAuthBasic at start).
unsigned long KelCurlHttpGetDefaultProxyAuth(void);
// The time limits now in force (other libcurl users of the process follow them).
KelCurlHttpTimeouts KelCurlHttpGetTimeouts(void);
// Tests: set the default, shorten the time limits.
void KelCurlHttpSetDefaultProxyAuth_(unsigned long method);
void KelCurlHttpSetTimeouts_(KelCurlHttpTimeouts timeouts);

#endif
