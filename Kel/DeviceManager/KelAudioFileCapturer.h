// KelAudioFileCapturer: plays a 16-bit PCM WAV file into the system as if it
// were a microphone. A thread "File Capturer" reads the file packet by
// packet at the pace of the packet interval (absolute deadlines, so no
// drift) and hands each packet as a KelAudioFrame to the frame callback,
// optionally looping. The callbacks run on that thread; start and stop on
// the caller's. Running and state are guarded by the recursive mutex.
#ifndef KEL_DEVICEMANAGER_KELAUDIOFILECAPTURER_H
#define KEL_DEVICEMANAGER_KELAUDIOFILECAPTURER_H

#include <atomic>
#include <cstdio>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Os/KelInterruptableSleeper.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelString.h"

inline constexpr KelSizeT kelWavHeaderSize = 44;

// The fixed 44-byte header the file capturer accepts (little-endian).
struct KelWavHeader {
    KelUint32 riffSize;
    KelUint32 formatChunkSize;
    KelUint16 audioFormat;
    KelUint16 numberOfChannels;
    KelUint32 sampleRate;
    KelUint32 byteRate;
    KelUint16 blockAlign;
    KelUint16 bitsPerSample;
    KelUint32 dataSize;
};

enum KelWavHeaderResult : KelUint {
    KEL_WAV_HEADER_OK = 0,
    KEL_WAV_HEADER_SHORT,          // fewer than 44 bytes
    KEL_WAV_HEADER_NO_RIFF,        // "Unable to find RIFF header"
    KEL_WAV_HEADER_SIZE_MISMATCH,  // the file is not RIFF size + 8 bytes long
    KEL_WAV_HEADER_NO_WAVE,
    KEL_WAV_HEADER_NO_FMT,
    KEL_WAV_HEADER_NOT_PCM,
    KEL_WAV_HEADER_NO_DATA,
    KEL_WAV_HEADER_UNSUPPORTED,    // not 16 bits, or a rate or channel count of 0
};

// Reads and checks the header at the start of bytes; fileLength is the whole
// file's. The layout is fixed whatever the format chunk size says.
KelWavHeaderResult KelWavHeaderRead(const void *bytes, KelSizeT size, KelUint64 fileLength, KelWavHeader *out);

struct KelAudioFileCapturer;
using KelAudioFileCapturerFrameCallback = void (*)(KelAudioFileCapturer *capturer, KelAudioFrame *frame,
                                                   void *userData);
using KelAudioFileCapturerEndCallback = void (*)(KelAudioFileCapturer *capturer, void *userData);

struct KelAudioFileCapturer {
    KelAudioFileCapturerFrameCallback frameCallback;
    KelAudioFileCapturerEndCallback endCallback;
    void *userData;
    KelAllocator *allocator;
    FILE *file;
    KelBool running;
    KelThread *thread;
    KelMutex mutex;
    KelInt32 state;
    KelInt64 packetInterval;  // ms
    KelBool loop;
    KelString fileName;
    KelUint samplingRate;
    KelUint numberOfChannels;
    KelUint bitsPerSample;
    KelUint samplesPerPacket;
    KelUint bytesPerPacket;
    std::atomic<KelTime> startTime;  // set by the reading thread as it begins
    KelInt32 volume;
    KelUint startDelay;  // ms
    KelInterruptableSleeper sleeper;  // the reading thread's pacing; a stop wakes it
};

KelBool KelAudioFileCapturerInitialize(void);
void KelAudioFileCapturerUninitialize(void);

KelAudioFileCapturer *KelAudioFileCapturerConstruct(KelAudioFileCapturer *f, KelAllocator *allocator);
void KelAudioFileCapturerDestruct(KelAudioFileCapturer *f);
// False, and stopped, for a file that cannot be read or whose header is
// refused, and when the reading thread cannot be made.
KelBool KelAudioFileCapturerStart(KelAudioFileCapturer *f, const char *fileName,
                                  KelAudioFileCapturerFrameCallback frameCallback,
                                  KelAudioFileCapturerEndCallback endCallback, KelInt64 packetInterval, KelBool loop,
                                  KelUint startDelay, void *userData);
void KelAudioFileCapturerStop(KelAudioFileCapturer *f);
KelBool KelAudioFileCapturerIsStarted(KelAudioFileCapturer *f);
void KelAudioFileCapturerSetVolume(KelAudioFileCapturer *f, KelInt32 percent);
KelInt32 KelAudioFileCapturerGetVolume(KelAudioFileCapturer *f, KelInt32 *out);

#endif
