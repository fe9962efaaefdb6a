// The STUN stream framer: cuts a byte stream into whole STUN messages by the
// length in each message's header. Sending passes the bytes through
// unchanged, since a STUN message carries its own length.
#ifndef KEL_STUN_KELSTUNSTREAMFRAMER_H
#define KEL_STUN_KELSTUNSTREAMFRAMER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelStreamFramer.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelStunStreamFramer {
    KelStreamFramer base;
    KelVector<KelUint8> buffer;  // received bytes not yet delivered
    KelSizeT length;             // length of the message being received; 0 when not known yet
    KelBool *destructed;         // set while a delivery runs; the destructor marks it
};

KelStunStreamFramer *KelStunStreamFramerConstruct(KelStunStreamFramer *framer, KelAllocator *allocator);
void KelStunStreamFramerDestruct(KelStunStreamFramer *framer);
inline KelStreamFramer *KelStunStreamFramerGetStreamFramer(KelStunStreamFramer *framer) { return &framer->base; }

#endif
