// The WAVE file images the user interface hands over to play: the buffer a
// sound is played from and the parser that finds its format and samples.
//
// An image carries no length of its own: it ends where its RIFF size says
// (RIFF size + 8 bytes), and the caller keeps that many bytes readable. No
// byte past that end is read: a chunk header that does not fit refuses the
// image, and a "data" chunk is cut at the image's end.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPWAVEDATA_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPWAVEDATA_H

#include "Kel/Utils/KelTypes.h"

enum AppWaveResult_ : KelUint32 {
    APP_WAVE_OK = 0,
    APP_WAVE_NO_RIFF = 1,
    APP_WAVE_NO_WAVE = 2,
    APP_WAVE_SHORT_FORMAT = 4,
    APP_WAVE_NO_DATA = 8,  // too short, or no usable "data" chunk before the end
};

struct SoundBuffer_ {
    const KelUint8 *samples = nullptr;  // the next sample to play, inside the image
    KelUint32 remaining = 0;            // sample bytes left
    KelUint32 reserved = 0;             // cleared before each notification sound
    const void *waveImage = nullptr;    // the image being played
    const KelUint8 *format = nullptr;   // the "fmt " chunk body, once parsed
    KelUint32 formatSize = 0;           // its bytes inside the image
    const KelUint8 *firstSample = nullptr;  // the samples' start and size, for a repeat
    KelUint32 sampleBytes = 0;
};

// Parses buffer->waveImage; on APP_WAVE_OK the samples, their size and the
// format are set (and the repeat fields). A null image gives APP_WAVE_NO_DATA.
KelUint32 GetWaveData(SoundBuffer_ *buffer);
// The format's channel count and bits per sample; 0 when the format does
// not hold the field.
KelUint32 AppWaveChannels(const SoundBuffer_ *buffer);
KelUint32 AppWaveBitsPerSample(const SoundBuffer_ *buffer);
// Back to the first sample (a tone's next pass).
void AppWaveRewind(SoundBuffer_ *buffer);

#endif
