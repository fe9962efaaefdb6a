// The RTP session's receive path with arbitrary datagrams: the first byte
// picks the session (plain, or SRTP with a fixed key) and the socket (RTP or
// RTCP); the rest is the datagram. Nothing a peer sends may crash the
// process, leak or trip an assertion.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Rtp/KelRtpSession.h"
#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelSrtp.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestSupport.h"

namespace {

// Everything the sessions depend on, built once and kept for all inputs. Session 0 uses the plain
// connection and session 1 the secure one, which is the order the input's lowest bit selects by.
struct World {
    KelAllocator *a = nullptr;
    KelSocketTimerLoop loop;
    KelUdpTransport udp;
    KelTimerManager timers;  // never run: no RTCP leaves
    SrtpFactory factory;
    KelConnection plain, secure;
    KelRtpSession sessions[2];

    void Connection(KelConnection *c, bool srtp) {
        KelConnectionConstruct(c, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, a);
        if (!srtp) {
            return;
        }
        // 16 key bytes and 14 salt bytes make the 30 that the AES-128 policy asks for; with
        // another total the SRTP factory refuses the key.
        SrtpTestAddProtection(c, 128, 80, 80, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, a);
    }

    World() {
        // Has to come before the sessions, whose crypto contexts need libsrtp's kernel running.
        SrtpPlugInInitialize();
        a = KelMallocAllocatorGet();
        KelSocketTimerLoopConstruct(&loop, "fuzz", KelThreadGetPriorityMax(), a);
        KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), a);
        KelTimerManagerConstruct(&timers, 16, 1, a);
        SrtpFactoryConstruct(&factory, a);
        Connection(&plain, false);
        Connection(&secure, true);
        KelConnection *connections[2] = {&plain, &secure};
        for (int i = 0; i < 2; ++i) {
            KelVector_KelTransportAddress local, remote;
            KelVectorConstructDefault(&local, a);
            KelVectorConstructDefault(&remote, a);
            KelTransportAddress address;
            // Port 0 lets the system choose a free port, so parallel fuzzing processes do not
            // collide.
            KelTransportAddressConstructFromString(&address, KelUdpTransportGetTransport(&udp), "127.0.0.1:0", 11);
            KelVectorPushBack(&local, &address);
            KelTransportAddressDestruct(&address);
            KelTransportAddressConstructFromString(&address, KelUdpTransportGetTransport(&udp), "127.0.0.1:9", 11);
            KelVectorPushBack(&remote, &address);
            KelTransportAddressDestruct(&address);
            KelRtpSessionConstructFull(&sessions[i], KEL_RTCP_SESSION_AVPF, 1, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, &timers, 5000000000LL, 90000, &factory.base, 64000, &local, &local,
                                       nullptr, connections[i], nullptr, nullptr, a);
            KelRtpSessionSetDestinations(&sessions[i], &remote, nullptr, connections[i], nullptr);
            KelRtcpSessionSendNacksForSource(&sessions[i].rtcp, 0x11223344, 64);
            KelVectorDestruct(&local);
            KelVectorDestruct(&remote);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Built on the first input only. Session state therefore carries over from one input to the
    // next, and a result can depend on the inputs before it.
    static World world;
    if (size < 1) {
        return 0;
    }
    // Bit 0 picks the session and bit 1 the socket; the other bits are ignored. A first byte of 3
    // means the SRTP session and its RTCP socket, 2 the plain session and its RTCP socket.
    KelRtpSession *s = &world.sessions[data[0] & 1];
    KelTransportSocket *socket = (data[0] & 2) ? s->rtcpSocket : s->rtpSocket;
    // Calls the receiver's packet handler directly on this thread, so nothing passes through the
    // network. A one-byte input arrives as an empty datagram, with a pointer just past the data
    // that must not be read.
    s->receiver.base.plugIn->ProcessPacket(&s->receiver.base, socket, data + 1, size - 1,
                                           KelUdpTransportGetTransport(&world.udp), nullptr, nullptr);
    return 0;
}
