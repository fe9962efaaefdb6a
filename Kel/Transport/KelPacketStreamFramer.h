// KelPacketStreamFramer: frames the protocol stack's XML packets over a
// stream. Every fragment carries an 8-byte header: "KE", 0x00, a flag byte
// (0x00 last fragment of its message, 0x01 more follow) and the payload
// length as a 32-bit big-endian number. A message is one or more fragments;
// this framer sends each message as one fragment.
//
// The length comes from the peer, so a message is bounded by a maximum size
// given at construction: a longer one fails the data-received call like a
// malformed header, and the user drops the connection. Nothing the peer
// announces is buffered beyond that bound.
#ifndef KEL_TRANSPORT_KELPACKETSTREAMFRAMER_H
#define KEL_TRANSPORT_KELPACKETSTREAMFRAMER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelStreamFramer.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelPacketStreamFramerHeaderSize = 8;
// The default bound of one message's payload: far above any signalling
// packet, far below what would strain the process.
inline constexpr KelUint32 kelPacketStreamFramerDefaultMaxMessageSize = 16 * 1024 * 1024;

struct KelPacketStreamFramer {
    KelStreamFramer baseFramer;
    KelString buffer;           // received bytes not yet consumed
    KelUint32 remaining;        // payload bytes still to come in the current fragment (partial mode)
    KelBool *destructed;        // the flag of the parse in progress, null otherwise
    KelBool lastFragment;       // the current fragment ends its message (partial mode)
    KelUint32 maxMessageSize;
    KelUint64 messageLength;    // payload seen so far of the current message (partial mode)
};

// Null when the buffer cannot be built.
KelPacketStreamFramer *KelPacketStreamFramerConstruct(KelPacketStreamFramer *framer, KelBool completeOnly,
                                                      KelAllocator *allocator);
// With an explicit bound on one message's payload (0 takes the default).
KelPacketStreamFramer *KelPacketStreamFramerConstructEx(KelPacketStreamFramer *framer, KelBool completeOnly,
                                                        KelUint32 maxMessageSize, KelAllocator *allocator);
// Allowed from inside a deliver callback: the parse stops when it returns.
void KelPacketStreamFramerDestruct(KelPacketStreamFramer *framer);
inline KelStreamFramer *KelPacketStreamFramerGetStreamFramer(KelPacketStreamFramer *framer) {
    return &framer->baseFramer;
}

#endif
