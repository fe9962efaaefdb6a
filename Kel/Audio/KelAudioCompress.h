// KelAudioCompress: a gain stage with a peak-following compressor for 16-bit
// blocks. Below the knee samples are only scaled; above it the range up to
// the block's smoothed peak maps linearly into the 8000 values above the
// knee, so loud audio boosted above 100 percent does not clip.
#ifndef KEL_AUDIO_KELAUDIOCOMPRESS_H
#define KEL_AUDIO_KELAUDIOCOMPRESS_H

#include "Kel/Utils/KelTypes.h"

struct KelAudioCompress {
    KelBool enabled;
    KelInt channels;  // 1 or 2
    KelInt64 gain;    // Q30
    KelInt64 peak;    // smoothed block peak after gain, never below 32767
    KelInt64 knee;
    KelInt64 maximum;
    KelInt64 range;
};

// Null for a null record or channels other than 1 or 2.
KelAudioCompress *KelAudioCompressConstruct(KelAudioCompress *c, KelInt64 volumePercent, KelInt channels);
KelAudioCompress *KelAudioCompressReset(KelAudioCompress *c, KelInt64 volumePercent, KelInt channels);
KelAudioCompress *KelAudioCompressConstructDefault(KelAudioCompress *c);
inline void KelAudioCompressEnable(KelAudioCompress *c) { c->enabled = true; }
inline void KelAudioCompressDisable(KelAudioCompress *c) { c->enabled = false; }
inline void KelAudioCompressDestruct(KelAudioCompress *) {}
// output may equal input.
void KelAudioCompressExecute(const KelInt16 *input, KelInt16 *output, KelUint count, KelAudioCompress *c);

#endif
