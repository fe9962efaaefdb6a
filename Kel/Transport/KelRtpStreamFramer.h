// KelRtpStreamFramer: RTP and RTCP over a stream, framed as in RFC 4571:
// each packet follows its length as an unsigned 16-bit big-endian number, so
// the largest packet is 65,535 bytes. A length of 0 is allowed on the wire
// and yields no packet. Bytes sent with complete false wait in front of the
// next complete send, which goes out as one framed packet.
#ifndef KEL_TRANSPORT_KELRTPSTREAMFRAMER_H
#define KEL_TRANSPORT_KELRTPSTREAMFRAMER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelStreamFramer.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelRtpStreamFramerMaxPacketSize = 65535;

struct KelRtpStreamFramer {
    KelStreamFramer baseFramer;
    KelString pending;        // sent with complete false, waiting for the next complete send
    KelString buffer;         // received bytes not yet consumed
    KelUint32 pendingLength;  // of the packet being received; 0: the next bytes are a length
    KelBool *destructed;      // the flag of the parse in progress, null otherwise
};

// Null when a buffer cannot be built.
KelRtpStreamFramer *KelRtpStreamFramerConstruct(KelRtpStreamFramer *framer, KelBool completeOnly,
                                                KelAllocator *allocator);
// Allowed from inside a deliver callback: the parse stops when it returns.
void KelRtpStreamFramerDestruct(KelRtpStreamFramer *framer);
inline KelStreamFramer *KelRtpStreamFramerGetStreamFramer(KelRtpStreamFramer *framer) { return &framer->baseFramer; }

#endif
