// Gain scaling of 16-bit samples in percent, the energy of a block of
// interleaved samples, and energy to dB through a table of 10^(i/10).
#ifndef KEL_AUDIO_KELVOLUMEADJUST_H
#define KEL_AUDIO_KELVOLUMEADJUST_H

#include "Kel/Utils/KelTypes.h"

// 10^(i/10) rounded, i = 0 to 92.
extern const KelInt32 Tbl_dB[93];

// output[i] = input[i] * gain / 100, truncated toward zero and saturated to
// 16 bits. output may equal input. The SSE2 form gives the same results.
void KelVolumeAdjustAmplitude_C_(const KelInt16 *input, KelInt16 *output, KelUint count, KelInt gainPercent);
void KelVolumeAdjustAmplitude_SSE2_(const KelInt16 *input, KelInt16 *output, KelUint count, KelInt gainPercent);

// The mean square of the loudest channel (count / channels values each), or
// that level in dB when inDb. A per-channel count of 0 is a programming error.
KelInt KelVolumeAdjustGetVolume(const KelInt16 *samples, KelUint count, KelUint channels, KelBool inDb);
// -96 for energies <= 0, else the largest i in 1..91 with Tbl_dB[i] <= energy
// (0 when none) minus 96.
KelInt KelVolumeAdjustEnergy2dB(KelInt energy);

#endif
