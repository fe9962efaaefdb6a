// G.711 compression of 16-bit linear samples to mu-law and A-law bytes.
#ifndef KEL_AUDIO_G711_KELG711ENCODE_H
#define KEL_AUDIO_G711_KELG711ENCODE_H

#include "Kel/Utils/KelTypes.h"

// Encodes numberOfSamples samples into as many bytes and returns the count;
// the output length must equal the sample count (an assertion). mu-law
// applies no zero-code replacement: 0 gives 0xFF, and every magnitude above
// 32635 (and -32768) gives 0x80 or 0x00. The first call of each law builds
// its 64 KiB table of every sample's code (safe from any thread).
KelUint KelG711MuLawEncode(const KelInt16 *samples, KelUint numberOfSamples, KelUint8 *out, KelUint outBufferLen);
KelUint KelG711ALawEncode(const KelInt16 *samples, KelUint numberOfSamples, KelUint8 *out, KelUint outBufferLen);

KelUint8 KelG711MuLawCompress(KelInt16 sample);
KelUint8 KelG711ALawCompress(KelInt16 sample);

#endif
