// Internal: the row layout of the RTCP dispatch tables (subpacket types,
// RTPFB and PSFB feedback message types, application-layer feedback types)
// and the entry points through which the subpacket table reaches the
// feedback tables.
#ifndef KEL_RTP_KELRTCPTABLE_H
#define KEL_RTP_KELRTCPTABLE_H

#include "Kel/Rtp/KelRtcpFeedback.h"
#include "Kel/Utils/KelString.h"

// One row: the code it serves (0 in a catch-all row) and eight operations.
template <typename R>
struct KelRtcpFunctions_ {
    KelInt type;
    R *(*constructCopyAllocator)(R *p, const R *other, KelAllocator *allocator);
    void (*destruct)(R *p);
    R *(*assign)(R *p, const R *other);
    KelAllocator *(*getAllocator)(const R *p);
    KelBool (*write)(const R *p, KelString *out, KelBool padding);
    KelSizeT (*getLength)(const R *p);
    // Leaves a constructed record behind also when the bytes do not read.
    KelBool (*constructFromBuffer)(R *p, const KelString *buffer, KelSizeT begin, KelSizeT end, KelUint pt,
                                   KelUint count, KelAllocator *allocator);
    KelBool (*assignFromBuffer)(R *p, const KelString *buffer, KelSizeT begin, KelSizeT end, KelUint pt,
                                KelUint count);
};

extern const KelRtcpFunctions_<KelRtcpRtpfb> kelRtcpRtpfbFunctions_;
extern const KelRtcpFunctions_<KelRtcpPsfb> kelRtcpPsfbFunctions_;
extern const KelRtcpFunctions_<KelRtcpPsfbAfb> kelRtcpPsfbAfbFunctions_;

// The microseconds elapsed since a reference time, in 32 bits.
KelUint32 KelRtcpDelaySince_(KelTime referenceTime);

#endif
