// Fixed-point helpers of the audio blocks: log2 and antilog2 by table and by
// Mitchell's approximation, a saturating absolute value, a 32 x 16 multiply
// and the normalisation count.
#ifndef KEL_AUDIO_KELAUDIOFIXEDPOINT_H
#define KEL_AUDIO_KELAUDIOFIXEDPOINT_H

#include "Kel/Utils/KelTypes.h"

// log2(1 + k/256) in Q15 (entry 256 reads as 0x8000), and 2^(-k/256) in Q15
// truncated (entry 0 is 32767), k = 0 to 256.
extern KelInt16 log2domain1to2[257];
extern KelInt16 antilog2domain0toNeg1[257];
extern const KelUint8 byteLeadingZeros[256];

// Fill the two tables (they are filled before first use anyway).
void KelAudioInitLog2Table(void);
void KelAudioInitAntilog2Table(void);

// x from 1 to 32768 -> (log2 x - 15) in Q15. Adding 0x7FFFF and shifting
// right by 15 gives the ceiling of log2 x.
KelInt KelAudioTableLookupLog2(KelUint x);
// x <= 0 in Q15 -> 2^(x / 32768) in Q15.
KelInt16 KelAudioTableLookupAntilog2(KelInt x);
KelInt KelAudioMitchellLog2(KelUint x);
KelInt16 KelAudioMitchellAntilog2(KelInt x);
KelInt16 KelAudioAbs_s(KelInt16 x);
KelInt16 KelAudioFixMul32x16(KelInt32 a, KelInt16 b);
KelInt KelAudioEtsiNorm_s(KelInt16 x);

#endif
