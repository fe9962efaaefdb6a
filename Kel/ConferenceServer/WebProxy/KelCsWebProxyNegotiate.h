// The Negotiate (SPNEGO) scheme of proxy authentication. This system has no
// Kerberos or GSS-API mechanism to build tokens with, so the scheme is never
// available: no session is ever made and no token built, and the web-proxy
// transport never offers or answers it (a proxy that asks only for Negotiate
// is refused, as one that asks for an unknown scheme).
#ifndef KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXYNEGOTIATE_H
#define KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXYNEGOTIATE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// One Negotiate exchange with a proxy.
struct KelCsWebProxyNegotiateSession {
    KelAllocator *allocator;
};

// Always false.
KelBool KelCsWebProxyNegotiateIsAvail(void);
// A session for the proxy host (host:port text); false (nothing to destruct)
// when none can be made, which is always.
KelBool KelCsWebProxyNegotiateSessionConstruct(KelCsWebProxyNegotiateSession *session, const KelString *proxyHost,
                                               KelAllocator *allocator);
// Constructs token with the next token of the exchange, answering the
// proxy's decoded challenge (null or empty for the first token); false
// (token not constructed) when none can be built, which is always.
KelBool KelCsWebProxyNegotiateSessionConstructToken(KelCsWebProxyNegotiateSession *session, const KelString *challenge,
                                                    KelString *token);
// Nothing to release; null is ignored.
void KelCsWebProxyNegotiateSessionDestruct(KelCsWebProxyNegotiateSession *session);

#endif
