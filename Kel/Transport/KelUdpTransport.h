// KelUdpTransport: the transport tables over UDP sockets watched by one or
// more socket engines. Not reliable, connectionless and framed: every
// datagram that reaches a started socket goes to the receiver's
// ProcessPacket with its source address, and a "connection" is only a
// remembered remote address to send to. Each engine has one 65,536-byte
// receive buffer shared by its sockets. Local ports are drawn at random
// within the address's range with a bounded sequential search; socket pairs
// take an even port and the next odd one (RTP and RTCP), searched in steps
// of two, falling back to 49152..65535 when the whole range was asked for.
// Registry name "UDP".
#ifndef KEL_TRANSPORT_KELUDPTRANSPORT_H
#define KEL_TRANSPORT_KELUDPTRANSPORT_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelSocket.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelTypes.h"

// Room for the largest datagram and the zero stored after it.
inline constexpr KelSizeT kelUdpTransportReceiveBufferSize = 65536;

// One engine, its load statistics (relaxed atomics: they only steer the
// choice of engine) and the receive buffer its thread uses.
struct KelUdpTransportEngine {
    KelSocketEngine *engine;
    std::atomic<KelInt32> sockets;
    std::atomic<KelUint32> packets;
    std::atomic<KelUint32> bytes;
    std::atomic<KelTime> lastDecay;
    KelUint8 buffer[kelUdpTransportReceiveBufferSize];
};

struct KelUdpTransport {
    KelTransport base;  // the UDP transport table
    KelUdpTransportEngine *engines;
    KelUint32 engineCount;
    KelAllocator *allocator;
};

struct KelUdpTransportSocket {
    KelTransportSocket base;  // the UDP socket table
    KelSocket socket;
    KelSocketListener listener;
    KelTransportReceiver *receiver;  // null before Start and after Stop
    KelUdpTransportEngine *engine;
    KelUdpTransport *transport;
};

struct KelUdpTransportConnection {
    KelTransportConnection base;  // the UDP connection table
    KelSocketAddress remote;
    KelUdpTransportSocket *socket;
};

// count 0 fails; null when the engine array cannot be allocated.
KelUdpTransport *KelUdpTransportConstructEx(KelUdpTransport *transport, KelSocketEngine *const *engines,
                                            KelUint32 count, KelAllocator *allocator);
KelUdpTransport *KelUdpTransportConstruct(KelUdpTransport *transport, KelSocketEngine *engine,
                                          KelAllocator *allocator);
// Sockets must be destroyed before.
void KelUdpTransportDestruct(KelUdpTransport *transport);
inline KelTransport *KelUdpTransportGetTransport(KelUdpTransport *transport) { return &transport->base; }
// True for a plain UDP transport.
KelBool KelTransportIsKelUdp_(const KelTransport *transport);

// The index of the engine the next socket would go to.
KelUint32 KelUdpTransportSelectEngine_(KelUdpTransport *transport);

#endif
