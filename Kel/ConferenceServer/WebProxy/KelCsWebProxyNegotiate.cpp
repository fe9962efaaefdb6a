#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyNegotiate.h"

KelBool KelCsWebProxyNegotiateIsAvail(void) { return false; }

KelBool KelCsWebProxyNegotiateSessionConstruct(KelCsWebProxyNegotiateSession *, const KelString *, KelAllocator *) {
    return false;
}

KelBool KelCsWebProxyNegotiateSessionConstructToken(KelCsWebProxyNegotiateSession *, const KelString *, KelString *) {
    return false;
}

void KelCsWebProxyNegotiateSessionDestruct(KelCsWebProxyNegotiateSession *) {}
