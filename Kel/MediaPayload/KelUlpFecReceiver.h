// KelUlpFecReceiver: the FEC receiver of one remote source. A window of the
// latest media packets (slot of sequence number s: its extended number, counted
// on across the wraps, mod window size) and, in
// the slots of packets still missing, the FEC packets waiting for them. Every
// FEC packet that comes to lack exactly one of its protected packets rebuilds
// it; a rebuilt packet goes to the callback and is then received like any
// other, which can complete further FEC packets in turn (recovery chains).
//
// A slot holds a packet only when its stored sequence number is the one
// asked for: after the window moved back to a late packet, slots may still
// hold newer packets, and those neither count as received nor keep FEC
// packets for the number asked for.
#ifndef KEL_MEDIAPAYLOAD_KELULPFECRECEIVER_H
#define KEL_MEDIAPAYLOAD_KELULPFECRECEIVER_H

#include "Kel/MediaPayload/KelUlpFecPacket.h"

struct KelUlpFecReceiverEntry {
    KelBool receivedMedia;
    KelUint16 seq;  // the sequence number the contents belong to (while not empty)
    KelRtpHeader header;
    KelDataBuffer payload;                    // shares the received storage
    KelVector_KelUlpFecPacketPtr fecPackets;  // FEC packets waiting for this missing packet
};

// An empty entry; null when memory runs out.
KelUlpFecReceiverEntry *KelUlpFecReceiverEntryConstruct(KelUlpFecReceiverEntry *e, KelAllocator *allocator);
// Copies the header, shares the payload, takes new references to the FEC packets.
KelUlpFecReceiverEntry *KelUlpFecReceiverEntryConstructCopy(KelUlpFecReceiverEntry *e,
                                                            const KelUlpFecReceiverEntry *other);
KelUlpFecReceiverEntry *KelUlpFecReceiverEntryAssign(KelUlpFecReceiverEntry *e, const KelUlpFecReceiverEntry *other);
void KelUlpFecReceiverEntryDestruct(KelUlpFecReceiverEntry *e);
KelBool KelUlpFecReceiverEntrySwap(KelUlpFecReceiverEntry *a, KelUlpFecReceiverEntry *b);
// Entries have no equality: asserts.
KelBool KelUlpFecReceiverEntryEqual(const KelUlpFecReceiverEntry *a, const KelUlpFecReceiverEntry *b);

KEL_ELEMENT_TRAITS(KelUlpFecReceiverEntry);

struct KelUlpFecReceiver;
// Receives every rebuilt packet, synchronously inside the receiving call. It
// must not reset, resize or destroy the receiver.
using KelUlpFecReceiverCallback = void (*)(KelUlpFecReceiver *receiver, void *userData, const KelRtpHeader *header,
                                           const KelDataBuffer *payload);

struct KelUlpFecReceiver {
    KelVector<KelUlpFecReceiverEntry> map;  // the window
    KelBool sawSomething;
    KelUint16 latestSeqSeen;
    KelUint64 latestSeqExtended;  // latestSeqSeen counted on across the wraps
    KelUint32 mediaSsrc;
    KelUlpFecReceiverCallback callback;
    void *userData;
    KelUint32 numPacketsRecovered;
    KelAllocator *allocator;
};

// A window of windowSize empty entries; null when it cannot be allocated.
KelUlpFecReceiver *KelUlpFecReceiverConstruct(KelUlpFecReceiver *receiver, KelUint32 mediaSsrc, KelSizeT windowSize,
                                              KelUlpFecReceiverCallback callback, void *userData,
                                              KelAllocator *allocator);
void KelUlpFecReceiverDestruct(KelUlpFecReceiver *receiver);

// A received media packet of the source (payload shared, not copied). False
// only when memory runs out; ignored packets (duplicates, no window) give true.
KelBool KelUlpFecReceiverMediaPacketReceived(KelUlpFecReceiver *receiver, const KelRtpHeader *header,
                                             const KelDataBuffer *payload);
// A received FEC payload. False for a malformed one, one that protects
// nothing, an empty window or a resource failure; true when used or ignored.
KelBool KelUlpFecReceiverFecPacketReceived(KelUlpFecReceiver *receiver, const KelDataBuffer *fecPayload);
// Keeps the entries of the latest min(old, new size) sequence numbers.
KelBool KelUlpFecReceiverSetFecWindow(KelUlpFecReceiver *receiver, KelSizeT size);
// Empties every entry; nothing seen, counter 0.
KelBool KelUlpFecReceiverReset(KelUlpFecReceiver *receiver);
inline KelUint32 KelUlpFecReceiverGetNumPacketsRecovered(const KelUlpFecReceiver *receiver) {
    return receiver->numPacketsRecovered;
}
inline KelSizeT KelUlpFecReceiverGetWindowSize(const KelUlpFecReceiver *receiver) {
    return KelVectorSize(&receiver->map);
}

#endif
