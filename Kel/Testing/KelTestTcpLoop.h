// A socket/timer loop and a TCP transport on it: what the tests of the
// transports built over TCP (TLS, proxy-server, web proxy) stand on. A fixture
// derives from it, builds it first in SetUp and destroys it last in TearDown.
#ifndef KEL_TESTING_KELTESTTCPLOOP_H
#define KEL_TESTING_KELTESTTCPLOOP_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransport.h"

namespace keltest {

struct TcpLoop {
    KelSocketTimerLoop loop;
    KelTcpTransport tcp;
    bool loopBuilt = false, tcpBuilt = false;

    // The loop (named name, at the highest priority) and TCP on it; a fatal
    // failure when either cannot be built (call under ASSERT_NO_FATAL_FAILURE).
    void BuildTcpLoop(const char *name) {
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, name, KelThreadGetPriorityMax(), KelMallocAllocatorGet()),
                  nullptr);
        loopBuilt = true;
        ASSERT_NE(KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), KelMallocAllocatorGet()),
                  nullptr);
        tcpBuilt = true;
    }
    // Destroys what BuildTcpLoop built: the loop's thread stops first, so
    // that no socket callback runs while the transport goes.
    void DestroyTcpLoop() {
        if (loopBuilt) {
            KelSocketTimerLoopStop(&loop);
        }
        if (tcpBuilt) {
            KelTcpTransportDestruct(&tcp);
            tcpBuilt = false;
        }
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
            loopBuilt = false;
        }
    }
};

// Stops and destroys every socket of transport in sockets.
inline void StopAndDestroySockets(KelTransport *transport, const std::vector<KelTransportSocket *> &sockets) {
    for (KelTransportSocket *s : sockets) {
        KelTransportSocketStop(s);
        KelTransportDestroySocket(transport, s);
    }
}

// The sockets and connections a tunnelling transport's test opens, closed
// again in its tear-down.
struct TunnelSockets {
    std::vector<std::pair<KelTransportConnection *, KelTransportSocket *>> open;
    std::vector<KelTransportSocket *> sockets;

    // A started socket of transport at 127.0.0.1:0; active makes its
    // underlying address (AddressData's `underlying`) connect rather than listen.
    template <typename AddressData>
    KelTransportSocket *StartSocket(KelTransport *transport, KelTransportReceiver *receiver, bool active) {
        KelTransportAddress a;
        EXPECT_NE(KelTransportAddressConstructFromString(&a, transport, "127.0.0.1:0", 11), nullptr);
        if (active) {
            auto *d = static_cast<AddressData *>(KelTransportAddressGetPlugInData(&a));
            KelTransportAddressSetConnectionMode(&d->underlying, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
        }
        KelTransportSocket *s = KelTransportCreateSocket(transport, &a);
        KelTransportAddressDestruct(&a);
        if (s != nullptr) {
            EXPECT_TRUE(KelTransportSocketStart(s, receiver));
            sockets.push_back(s);
        }
        return s;
    }
    // A tunnelled connection of socket s to a destination text, owned by owner.
    KelTransportConnection *OpenTunnel(KelTransport *transport, KelTransportSocket *s, const std::string &destination,
                                       void *owner, KelConnectionStatus *status) {
        KelTransportAddress remote;
        EXPECT_NE(KelTransportAddressConstructFromString(&remote, transport, destination.c_str(), destination.size()),
                  nullptr);
        KelConnectionStatus ignored;
        KelTransportConnection *c =
            KelTransportSocketCreateConnection(s, &remote, owner, status != nullptr ? status : &ignored);
        KelTransportAddressDestruct(&remote);
        if (c != nullptr) {
            open.emplace_back(c, s);
        }
        return c;
    }
    // Destroys the connections still open and stops and destroys the sockets.
    void CloseAll(KelTransport *transport) {
        for (auto &[c, s] : open) {
            KelTransportSocketDestroyConnection(s, c);
        }
        open.clear();
        StopAndDestroySockets(transport, sockets);
        sockets.clear();
    }
};

}  // namespace keltest

#endif
