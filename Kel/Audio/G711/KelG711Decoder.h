// KelG711Decoder: G.711 expansion of mu-law and A-law bytes to 16-bit linear
// samples through two 256-entry tables, into an output buffer that is reused
// from call to call.
#ifndef KEL_AUDIO_G711_KELG711DECODER_H
#define KEL_AUDIO_G711_KELG711DECODER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelG711DecoderInitialOutputBytes = 1024;

struct KelG711Decoder {
    KelAllocator *allocator;
    KelInt16 muLawTable[256];
    KelInt16 aLawTable[256];
    KelDataBuffer output;  // samples of the last decode
};

// Fills both tables and takes a 1024-byte output buffer; null when that fails.
KelG711Decoder *KelG711DecoderConstruct(KelG711Decoder *state, KelAllocator *allocator);
// Both share the other's output buffer.
KelG711Decoder *KelG711DecoderConstructCopy(KelG711Decoder *state, const KelG711Decoder *other);
KelG711Decoder *KelG711DecoderAssign(KelG711Decoder *state, const KelG711Decoder *other);
void KelG711DecoderDestruct(KelG711Decoder *state);

// Expands count bytes into the output buffer (length 2 × count bytes) and
// returns it; null when a larger buffer cannot be taken. The buffer is
// rewritten by the next call: frames made from it are valid until then.
// A buffer still shared with someone else is replaced rather than rewritten.
KelDataBuffer *KelG711DecoderMuLawDecode(KelG711Decoder *state, const KelUint8 *bytes, KelSizeT count);
KelDataBuffer *KelG711DecoderALawDecode(KelG711Decoder *state, const KelUint8 *bytes, KelSizeT count);

// The reference expansion of one byte.
KelInt16 KelG711MuLawExpand(KelUint8 code);
KelInt16 KelG711ALawExpand(KelUint8 code);

#endif
