// libFuzzer target: datagrams into a running ICE agent. One agent (one UDP
// host candidate, checking against a silent peer) lives for the whole run,
// driven by the test clock. The first input byte chooses how the rest is
// sent: as it stands, or as the attributes of a Binding request that carries
// a valid USERNAME, MESSAGE-INTEGRITY and FINGERPRINT, so that the input
// reaches the request actions (peer-reflexive candidates, triggered checks,
// USE-CANDIDATE, role conflicts). After each input the clock moves on by one
// pacing tick so that checks start, retransmit and fail.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Kel/Ice/KelIce.h"
#include "Kel/Ice/KelIceMediaStream.h"
#include "Kel/Ice/KelIceMultimediaSession.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Stun/KelStunMessage.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace {

struct World {
    KelAllocator *a = nullptr;
    KelSocketEngine engine;
    KelTimerManager timers;
    KelUdpTransport udp;
    KelIceMultimediaSession session;
    KelIceMediaStream stream;
    sockaddr_in host{};
    int sender = -1;
    bool ok = false;

    World() {
        if (!KelIceInitialize() || !KelMallocAllocatorInitialize()) {
            return;
        }
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        a = KelMallocAllocatorGet();
        if (KelSocketEngineConstruct(&engine, a) == nullptr || KelTimerManagerConstruct(&timers, 64, 1, a) == nullptr ||
            KelUdpTransportConstruct(&udp, &engine, a) == nullptr ||
            KelIceMultimediaSessionConstruct(&session, &timers, a) == nullptr) {
            return;
        }
        KelIceMultimediaSessionSetOfferer(&session, false);
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress local;
        KelTransportAddressConstructFromSocketAddress(&local, &udp.base, &sa);
        KelVector_KelTransportAddress v;
        KelVectorConstructDefault(&v, a);
        KelVectorPushBack(&v, &local);
        KelTransportAddressDestruct(&local);
        bool built = KelIceMediaStreamConstruct(&stream, 1, &session, &v, nullptr, nullptr, nullptr, a) != nullptr;
        KelVectorDestruct(&v);
        if (!built || !KelIceMediaStreamStartAddressGathering(&stream, nullptr, nullptr) ||
            !KelIceMediaStreamSetRemoteIceState(&stream, "peer", "peer-password-0123456789", false) ||
            !KelIceMediaStreamStartConnectivityChecking(&stream, nullptr, nullptr)) {
            return;
        }
        KelIceLocalCandidate *c = *KelVectorAt(&KelIceMediaStreamGetComponent_(&stream, 1)->localCandidateList.candidates, 0);
        socklen_t len = sizeof host;
        KelSocketAddressGetSockaddr(KelTransportAddressGetAddress(&c->address), reinterpret_cast<sockaddr *>(&host), &len);
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        ok = sender >= 0;
    }

    void Pump() {
        for (int i = 0; i < 8; ++i) {
            KelSocketEngineExecute(&engine, 0);
        }
        KelTimerManagerExecute(&timers, 0);
    }
};

KelUint64 Big(const uint8_t *p, size_t n) {
    KelUint64 v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// An attribute of any type from value bytes: the typed constructors for the
// types the STUN code decodes, the raw form for the others.
bool BuildAttribute(KelStunAttribute *attr, KelUint16 type, const uint8_t *p, size_t n, KelAllocator *a) {
    switch (type) {
    case KEL_STUN_ATTRIBUTE_Priority:
        return n >= 4 && KelStunAttributeConstructPriority(attr, static_cast<KelUint32>(Big(p, 4)), a) != nullptr;
    case KEL_STUN_ATTRIBUTE_IceControlled:
        return n >= 8 && KelStunAttributeConstructIceControlled(attr, Big(p, 8), a) != nullptr;
    case KEL_STUN_ATTRIBUTE_IceControlling:
        return n >= 8 && KelStunAttributeConstructIceControlling(attr, Big(p, 8), a) != nullptr;
    case KEL_STUN_ATTRIBUTE_UseCandidate:
        return KelStunAttributeConstructUseCandidate(attr, a) != nullptr;
    case KEL_STUN_ATTRIBUTE_MappedAddress:
    case KEL_STUN_ATTRIBUTE_ErrorCode:
    case KEL_STUN_ATTRIBUTE_UnknownAttributes:
    case KEL_STUN_ATTRIBUTE_XorMappedAddress:
    case KEL_STUN_ATTRIBUTE_AlternateServer:
    case KEL_STUN_ATTRIBUTE_Interval:
    case KEL_STUN_ATTRIBUTE_MessageIntegrity:
    case KEL_STUN_ATTRIBUTE_Fingerprint:
        return false;
    default:
        return KelStunAttributeConstructGeneric_(attr, type, p, n, a) != nullptr;
    }
}

std::string SignedRequest(World *w, const uint8_t *data, size_t size) {
    KelStunMessage m;
    KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Request, w->a);
    std::string username = std::string(KelStringGetCStr(&w->session.localUsernameFragment)) + ":peer";
    KelStunAttribute attr;
    if (KelStunAttributeConstructUsername(&attr, username.data(), username.size(), w->a) != nullptr) {
        KelStunMessageAddAttribute(&m, &attr);
        KelStunAttributeDestruct(&attr);
    }
    // The input as a list of (type, length, value) attributes.
    size_t at = 0;
    while (at + 3 <= size) {
        KelUint16 type = static_cast<KelUint16>((data[at] << 8) | data[at + 1]);
        size_t length = data[at + 2] % 24;
        at += 3;
        length = length > size - at ? size - at : length;
        if (BuildAttribute(&attr, type, data + at, length, w->a)) {
            KelStunMessageAddAttribute(&m, &attr);
            KelStunAttributeDestruct(&attr);
        }
        at += length;
    }
    const KelString *pw = &w->session.localPassword;
    KelStunMessageAddMessageIntegrity(&m, KelStringGetCStr(pw), pw->length, true, w->a);
    KelStunMessageAddFingerprint(&m, w->a);
    KelDataBuffer out;
    KelDataBufferConstruct(&out, 0, w->a);
    std::string bytes;
    if (KelStunMessageEncode(&m, &out, w->a)) {
        bytes.assign(reinterpret_cast<const char *>(KelDataBufferGetDataConst(&out)), KelDataBufferGetLength(&out));
    }
    KelDataBufferDestruct(&out);
    KelStunMessageDestruct(&m);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *world = new World;
    if (!world->ok || size == 0) {
        return 0;
    }
    std::string bytes = (data[0] & 1) != 0 ? SignedRequest(world, data + 1, size - 1)
                                           : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    sendto(world->sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&world->host),
           sizeof world->host);
    world->Pump();
    KelTimeAdvanceTestClock_(KelTimeMsecs(20));
    world->Pump();
    return 0;
}
