// A socket/timer loop and a TCP transport on it: what the tests of the
// transports built over TCP (TLS, proxy-server, web proxy) stand on. A fixture
// derives from it, builds it first in SetUp and destroys it last in TearDown.
#ifndef KEL_TESTING_KELTESTTCPLOOP_H
#define KEL_TESTING_KELTESTTCPLOOP_H

#include <gtest/gtest.h>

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
    // Destroys what BuildTcpLoop built.
    void DestroyTcpLoop() {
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

}  // namespace keltest

#endif
