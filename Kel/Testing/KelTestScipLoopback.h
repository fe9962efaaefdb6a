// A socket/timer loop with TCP and UDP registered at the default transport
// manager, and SCIP stacks listening on loopback TCP over it: what the tests
// of participants talking through real SCIP stacks stand on. A fixture
// derives from it, builds it in SetUp after initializing its libraries,
// stops the loop before destroying its stacks and destroys it last.
#ifndef KEL_TESTING_KELTESTSCIPLOOPBACK_H
#define KEL_TESTING_KELTESTSCIPLOOPBACK_H

#include <gtest/gtest.h>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace keltest {

struct ScipLoopback {
    KelSocketTimerLoop loop_{};
    KelTcpTransport tcp_{};
    KelUdpTransport udp_{};
    bool loopBuilt_ = false;
    bool transportsBuilt_ = false;

    // The loop (named name, at the highest priority), TCP and UDP on it,
    // both registered; a fatal failure when any cannot be built (call under
    // ASSERT_NO_FATAL_FAILURE).
    void BuildScipLoopback(const char *name) {
        KelAllocator *allocator = KelMallocAllocatorGet();
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop_, name, KelThreadGetPriorityMax(), allocator), nullptr);
        loopBuilt_ = true;
        ASSERT_NE(KelTcpTransportConstruct(&tcp_, KelSocketTimerLoopGetSocketEngine(&loop_), allocator), nullptr);
        ASSERT_NE(KelUdpTransportConstruct(&udp_, KelSocketTimerLoopGetSocketEngine(&loop_), allocator), nullptr);
        transportsBuilt_ = true;
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp_));
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp_));
    }
    // Stops the loop: no callback runs after it (the stacks can go then).
    void StopScipLoopback() {
        if (loopBuilt_) {
            KelSocketTimerLoopStop(&loop_);
        }
    }
    // Unregisters and destroys what BuildScipLoopback built.
    void DestroyScipLoopback() {
        if (transportsBuilt_) {
            KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp_));
            KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp_));
            KelUdpTransportDestruct(&udp_);
            KelTcpTransportDestruct(&tcp_);
            transportsBuilt_ = false;
        }
        if (loopBuilt_) {
            KelSocketTimerLoopDestruct(&loop_);
            loopBuilt_ = false;
        }
    }

    // Builds stack on the loop's timers and starts it listening as user name
    // at 127.0.0.1 on a free TCP port; false when it could not be built (and
    // it must not be destroyed then).
    bool StartScipStack(KelScipSignalingStack *stack, const char *name) {
        KelAllocator *allocator = KelMallocAllocatorGet();
        const bool built =
            KelScipSignalingStackConstruct(stack, KelSocketTimerLoopGetTimerManager(&loop_), allocator) != nullptr;
        EXPECT_TRUE(built);
        if (!built) {
            return false;
        }
        KelUri uri;
        KelUriConstructScip(&uri, name, "127.0.0.1", 0, "TCP", allocator);
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, "127.0.0.1:0");
        KelTransportAddress address;
        KelTransportAddressConstructFromSocketAddress(&address, KelTcpTransportGetTransport(&tcp_), &sa);
        EXPECT_TRUE(KelScipSignalingStackAddListener(stack, &uri, &address));
        KelTransportAddressDestruct(&address);
        KelUriDestruct(&uri);
        EXPECT_TRUE(KelScipSignalingStackStart(stack));
        return true;
    }
};

}  // namespace keltest

#endif
