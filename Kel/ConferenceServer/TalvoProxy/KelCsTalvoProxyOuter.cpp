#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyOuter.h"

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyLog.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt Log() { return KelCsTalvoProxyGetLog(); }

void UndoTls(KelCsTalvoProxyOuter *o) {
    if (o->useTls) {
        KelCsTlsTransportDestruct(&o->tls);
    }
}

}  // namespace

KelCsTalvoProxyOuter *KelCsTalvoProxyOuterConstruct(KelCsTalvoProxyOuter *o, const char *logPrefix,
                                                    KelTransport *baseTransport, KelBool useTls,
                                                    const KelString *caList, KelBool verify,
                                                    const KelString *proxyAddress, KelAllocator *allocator) {
    o->baseTransport = baseTransport;
    o->outer = baseTransport;
    o->useTls = useTls;
    o->hasCaList = caList != nullptr && caList->length != 0;
    o->verify = verify;
    if (useTls) {
        if (KelCsTlsTransportConstruct(&o->tls, nullptr, baseTransport, nullptr, allocator) == nullptr) {
            KEL_LOG_ERROR(Log(), "%s: TlsTransportConstruct failed.", logPrefix);
            return nullptr;
        }
        o->outer = KelCsTlsTransportGetTransport(&o->tls);
        if (!verify) {
            KEL_LOG_WARNING(Log(), "%s: TLS to the proxy server without certificate verification.", logPrefix);
        }
    }
    if ((o->hasCaList ? KelStringConstructCopy(&o->caList, caList) : KelStringConstructDefault(&o->caList, allocator)) ==
        nullptr) {
        KEL_LOG_ERROR(Log(), "%s: String construct of caList failed.", logPrefix);
        UndoTls(o);
        return nullptr;
    }
    if (KelStringConstructCStr(&o->cipherList, "HIGH:!aNULL:!eNULL", allocator) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: String construct of ciphers failed.", logPrefix);
        KelStringDestruct(&o->caList);
        UndoTls(o);
        return nullptr;
    }
    if (KelTransportAddressConstructFromString(&o->proxyAddress, o->outer, KelStringGetCStr(proxyAddress),
                                               proxyAddress->length) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s: TransportAddressConstructFromString failed.", logPrefix);
        KelStringDestruct(&o->cipherList);
        KelStringDestruct(&o->caList);
        UndoTls(o);
        return nullptr;
    }
    return o;
}

void KelCsTalvoProxyOuterDestruct(KelCsTalvoProxyOuter *o) {
    KelTransportAddressDestruct(&o->proxyAddress);
    KelStringDestruct(&o->cipherList);
    KelStringDestruct(&o->caList);
    UndoTls(o);
}

KelBool KelCsTalvoProxyOuterApplyTls(KelCsTalvoProxyOuter *o, KelTransportAddress *address) {
    if (!o->useTls) {
        return true;
    }
    if (!KelCsTlsTransportAddressSetTlsInfo(address, nullptr, nullptr, nullptr, o->hasCaList ? &o->caList : nullptr,
                                            false, o->verify) ||
        !KelCsTlsTransportAddressSetTlsCipherList(address, &o->cipherList)) {
        return false;
    }
    if (o->verify) {
        KelCsTlsTransportAddressEnableVerifyHostName(address);
    }
    return true;
}
