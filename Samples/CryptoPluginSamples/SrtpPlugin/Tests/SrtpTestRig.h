// What a peer test of one or two RTP sessions stands on: the SRTP plug-in
// started, a socket/timer loop with a UDP and a TCP transport, a timer
// manager for the sessions' RTCP (run by the test when it wants RTCP), an
// SRTP factory and a connection description (no protection until the test
// adds some). Torn down in reverse; destruct the sessions first.
#ifndef SAMPLES_SRTPPLUGIN_TESTS_SRTPTESTRIG_H
#define SAMPLES_SRTPPLUGIN_TESTS_SRTPTESTRIG_H

#include <gtest/gtest.h>

#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

struct SrtpTestRig {
    KelAllocator *a = KelMallocAllocatorGet();
    bool ok = false;  // everything was built
    KelSocketTimerLoop loop;
    KelUdpTransport udp;
    KelTcpTransport tcp;
    KelTimerManager timers;
    SrtpFactory factory;
    KelConnection connection;

    SrtpTestRig(const char *name, KelProfile profile) {
        if (!SrtpPlugInInitialize()) {
            ADD_FAILURE() << "SRTP plug-in did not start";
            return;
        }
        if (!KelSocketTimerLoopConstruct(&loop, name, KelThreadGetPriorityMax(), a)) {
            ADD_FAILURE() << "no socket/timer loop";
            SrtpPlugInUninitialize();
            return;
        }
        KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), a);
        KelTcpTransportConstruct(&tcp, KelSocketTimerLoopGetSocketEngine(&loop), a);
        KelTimerManagerConstruct(&timers, 16, 1, a);
        SrtpFactoryConstruct(&factory, a);
        KelConnectionConstruct(&connection, 1, KEL_SOURCETYPE_VIDEO, profile, a);
        ok = true;
    }
    ~SrtpTestRig() {
        if (!ok) {
            return;
        }
        KelConnectionDestruct(&connection);
        SrtpFactoryDestruct(&factory);
        KelTimerManagerDestruct(&timers);
        StopLoop();
        KelTcpTransportDestruct(&tcp);
        KelUdpTransportDestruct(&udp);
        KelSocketTimerLoopDestruct(&loop);
        SrtpPlugInUninitialize();
    }
    // Stops the loop thread once: sessions destructed after it meet no
    // callback of that thread (a peer closing its connection, say).
    void StopLoop() {
        if (!loopStopped) {
            KelSocketTimerLoopStop(&loop);
            loopStopped = true;
        }
    }
    bool loopStopped = false;
    SrtpTestRig(const SrtpTestRig &) = delete;
    SrtpTestRig &operator=(const SrtpTestRig &) = delete;

    // A new vector holding one address (such as "127.0.0.1:0") on the UDP or
    // the TCP transport.
    void Addresses(bool overTcp, const std::string &text, KelVector_KelTransportAddress *v) {
        KelVectorConstructDefault(v, a);
        KelTransportAddress address;
        KelTransportAddressConstructFromString(
            &address, overTcp ? KelTcpTransportGetTransport(&tcp) : KelUdpTransportGetTransport(&udp), text.c_str(),
            text.size());
        KelVectorPushBack(v, &address);
        KelTransportAddressDestruct(&address);
    }
};

#endif
