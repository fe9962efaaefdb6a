// KelStreamFramer: cuts a received byte stream into messages and puts a
// boundary in front of each message sent. The common interface of the
// packet framer (8-byte header per fragment) and the RTP framer (16-bit
// length, RFC 4571). Derived framers embed this record as their first member.
//
// Each framer delivers in one of two modes chosen at construction:
// complete-only (one callback per whole message, from one contiguous buffer)
// or partial (callbacks as bytes arrive, the last piece of a message flagged
// complete). A framer is not locked: one connection's data arrives on one
// engine thread and its user serialises the sends. Destroying a framer from
// inside its own deliver callback is allowed; calling data-received again from
// inside one is a programming error.
#ifndef KEL_TRANSPORT_KELSTREAMFRAMER_H
#define KEL_TRANSPORT_KELSTREAMFRAMER_H

#include "Kel/Transport/KelSocket.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Utils/KelTypes.h"

struct KelStreamFramer;

// One message or piece of one; packetInfo is always null from these framers.
using KelStreamFramerDeliverCallback = void (*)(KelStreamFramer *framer, const KelUint8 *data, KelSizeT length,
                                                KelBool complete, const KelTransportPacketInfo *packetInfo,
                                                void *userData);
// Writes the gathered buffers, normally through the connection's SendMsg.
using KelStreamFramerSendCallback = KelBool (*)(KelStreamFramer *framer, const KelBufferDescriptor *buffers,
                                                KelSizeT count, void *userData);

using KelStreamFramerDataReceivedFunc = KelBool (*)(KelStreamFramer *framer, void *implementation, const KelUint8 *data,
                                                    KelSizeT length, const KelTransportPacketInfo *packetInfo,
                                                    KelStreamFramerDeliverCallback deliver, void *userData);
using KelStreamFramerSendDataFunc = KelBool (*)(KelStreamFramer *framer, void *implementation,
                                                const KelBufferDescriptor *buffers, KelSizeT count, KelBool complete,
                                                KelStreamFramerSendCallback send, void *userData);
using KelStreamFramerResetFunc = void (*)(KelStreamFramer *framer, void *implementation);

struct KelStreamFramer {
    KelStreamFramerDataReceivedFunc dataReceived;
    KelStreamFramerSendDataFunc sendData;
    KelStreamFramerResetFunc reset;
    void *implementation;  // the derived framer
};

KelStreamFramer *KelStreamFramerConstruct(KelStreamFramer *framer, KelStreamFramerDataReceivedFunc dataReceived,
                                          KelStreamFramerSendDataFunc sendData, KelStreamFramerResetFunc reset,
                                          void *implementation);
inline void KelStreamFramerDestruct(KelStreamFramer *) {}

// False when the stream is malformed or memory runs out: the user drops the
// connection.
KelBool KelStreamFramerDataReceived(KelStreamFramer *framer, const KelUint8 *data, KelSizeT length,
                                    const KelTransportPacketInfo *packetInfo, KelStreamFramerDeliverCallback deliver,
                                    void *userData);
KelBool KelStreamFramerSend(KelStreamFramer *framer, const void *data, KelSizeT length, KelBool complete,
                            KelStreamFramerSendCallback send, void *userData);
KelBool KelStreamFramerSendMsg(KelStreamFramer *framer, const KelBufferDescriptor *buffers, KelSizeT count,
                               KelBool complete, KelStreamFramerSendCallback send, void *userData);
void KelStreamFramerReset(KelStreamFramer *framer);

#endif
