// The byte XOR kernel of the FEC code: dst[i] ^= src[i] over whole buffers.
// A portable variant and an SSE2 variant; the choice is a pure function of a
// processor-feature word (KEL_CPU_FEATURE_*) so tests can force either, and
// the process-wide pointer (a relaxed atomic, starting on the portable
// variant) is set once by the module start.
#ifndef KEL_MEDIAPAYLOAD_KELULPFECXOR_H
#define KEL_MEDIAPAYLOAD_KELULPFECXOR_H

#include <atomic>

#include "Kel/Utils/KelTypes.h"

using KelUlpFecRtpXorBytesFn = void (*)(KelUint8 *dst, const KelUint8 *src, KelSizeT count);

// Byte at a time, 8 bytes at a time where it can; any alignment.
void KelUlpFecRtpXorBytes_C_(KelUint8 *dst, const KelUint8 *src, KelSizeT count);
// Aligns dst to 16 bytes with single bytes, then 16 bytes at a time, then the
// remaining bytes. src may have any alignment.
void KelUlpFecRtpXorBytes_SSE2_(KelUint8 *dst, const KelUint8 *src, KelSizeT count);

// The variant a processor with these features runs.
KelUlpFecRtpXorBytesFn KelUlpFecRtpXorBytesSelect_(KelUint32 features);
// Stores a variant into the process-wide pointer.
void KelUlpFecRtpXorBytesInstall_(KelUlpFecRtpXorBytesFn fn);

extern std::atomic<KelUlpFecRtpXorBytesFn> kelUlpFecRtpXorBytes_Fn;

// dst[i] ^= src[i] for i below count, through the installed variant.
inline void KelUlpFecRtpXorBytes(KelUint8 *dst, const KelUint8 *src, KelSizeT count) {
    kelUlpFecRtpXorBytes_Fn.load(std::memory_order_relaxed)(dst, src, count);
}

#endif
