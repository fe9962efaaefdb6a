// KelAudioBuffer: the FIFO of 16-bit PCM between a producer and a consumer on
// different clocks. As a playout buffer it estimates the network jitter from
// frame arrivals, derives five fill thresholds, and keeps the fill between
// them by stretching or shrinking frames while the remote side is quiet, by
// dropping frames when far too full and by waiting for 70 ms after running
// dry. As a capture re-framing FIFO (skew off) a read fails until a full
// request is queued. Incoming channels and rates are converted to the
// buffer's own format.
#ifndef KEL_AUDIO_KELAUDIOBUFFER_H
#define KEL_AUDIO_KELAUDIOBUFFER_H

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelAudioResampler.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelString.h"

struct KelAudioBufferDebugInfo {
    KelString name;
    KelTime buf;
    KelTime lowest;
    KelTime low;
    KelTime high;
    KelTime highest;
    KelTime max;
    KelTime total;
    KelTime under;
    KelTime over;
};

KelAudioBufferDebugInfo *KelAudioBufferDebugInfoConstruct(KelAudioBufferDebugInfo *d, KelAllocator *allocator);
void KelAudioBufferDebugInfoDestruct(KelAudioBufferDebugInfo *d);
KelAudioBufferDebugInfo *KelAudioBufferDebugInfoConstructCopy(KelAudioBufferDebugInfo *d,
                                                              const KelAudioBufferDebugInfo *other);
KelAudioBufferDebugInfo *KelAudioBufferDebugInfoAssign(KelAudioBufferDebugInfo *d,
                                                       const KelAudioBufferDebugInfo *other);
// Compares name, buf, max, total, under and over.
KelBool KelAudioBufferDebugInfoEqual(const KelAudioBufferDebugInfo *a, const KelAudioBufferDebugInfo *b);

struct KelAudioBufferMinMaxTracker {
    KelAllocator *allocator;
    KelTime windowLength;
    KelTime windowStart;  // kelInt64Max: none
    KelInt64 currentMax;
    KelInt64 previousMax;
    KelInt64 currentMin;
    KelInt64 previousMin;
    KelInt64 average;
    KelInt64 outlierCount;
    KelInt64 outlierAverage;  // kelInt64Max: none
};

KelAudioBufferMinMaxTracker *KelAudioBufferMinMaxTrackerConstruct(KelAudioBufferMinMaxTracker *t, KelTime window,
                                                                  KelAllocator *allocator);
inline void KelAudioBufferMinMaxTrackerDestruct(KelAudioBufferMinMaxTracker *) {}
KelBool KelAudioBufferMinMaxTrackerAddSample(KelAudioBufferMinMaxTracker *t, KelTime now, KelInt64 value);
KelInt64 KelAudioBufferMinMaxTrackerGetMin(const KelAudioBufferMinMaxTracker *t);
KelInt64 KelAudioBufferMinMaxTrackerGetMax(const KelAudioBufferMinMaxTracker *t);
inline KelInt64 KelAudioBufferMinMaxTrackerGetJitter(const KelAudioBufferMinMaxTracker *t) { return t->average; }

struct KelAudioBuffer {
    KelMutex mutex;
    KelAllocator *allocator;
    KelUint totalBytes;
    KelUint lowestBytes;
    KelUint lowBytes;
    KelUint highBytes;
    KelUint highestBytes;
    KelUint maxBytes;
    KelBool discharging;
    KelBool allowSkew;
    KelUint lastSampleNumber;
    KelTime lastElapsedTime;
    KelTime lastArrivalTime;
    KelTime lastReadTime;
    KelString name;
    KelTime currentDelay;
    KelTime minDelay;
    KelTime maxDelay;
    KelTime unusualDelay;
    KelInt64 noiseFloor;
    KelInt64 speechMargin;
    KelUint speechFrames;
    KelUint samplesRead;
    KelDataBuffer ring;
    KelUint readPosition;  // byte offsets into the ring
    KelUint endPosition;
    KelUint writePosition;
    KelUint sampleRate;
    KelUint bitsPerSample;
    KelUint numberOfChannels;
    KelUint samplesPerMs;
    KelUint bytesPerMs;
    KelAudioResampler resampler;
    KelDataBuffer channelBuffer;
    KelDataBuffer resampleBuffer;
    KelAudioBufferDebugInfo debug;
    KelAudioBufferMinMaxTracker energyTracker;
    KelAudioBufferMinMaxTracker delayTracker;
    void *userData;
    KelBool empty;
};

// Only 16-bit samples are supported. Null after undoing its work on failure.
KelAudioBuffer *KelAudioBufferConstruct(KelAudioBuffer *b, KelUint sampleRate, KelUint bitsPerSample,
                                        KelUint numberOfChannels, KelAllocator *allocator);
void KelAudioBufferDestruct(KelAudioBuffer *b);
KelBool KelAudioBufferReset(KelAudioBuffer *b);
KelBool KelAudioBufferSetName(KelAudioBuffer *b, const KelString *name);
const KelString *KelAudioBufferGetName(const KelAudioBuffer *b);
KelBool KelAudioBufferSetThresholds(KelAudioBuffer *b, KelTime minDelay, KelTime maxDelay);
KelUint KelAudioBufferGetCurrentSize(KelAudioBuffer *b);
KelUint KelAudioBufferGetCurrentSizeInMilliseconds(KelAudioBuffer *b);
KelUint KelAudioBufferGetTargetSizeInMilliseconds(KelAudioBuffer *b);
void KelAudioBufferAllowSkew(KelAudioBuffer *b, KelBool allow);
// Playout path: only "*PCM" frames are accepted.
KelBool KelAudioBufferAddFrame(KelAudioBuffer *b, const KelAudioFrame *frame);
KelBool KelAudioBufferAddSamples(KelAudioBuffer *b, const KelInt16 *samples, KelUint numberOfSamples,
                                 KelUint sampleRate, KelUint numberOfChannels, KelUint sampleNumber, KelInt skew,
                                 KelBool blend);
KelBool KelAudioBufferGetSamples(KelAudioBuffer *b, KelInt16 *destination, KelUint numberOfSamples);
// The buffer's own record; read it only through KelAudioBufferCopyDebugInfo
// while other threads use the buffer.
const KelAudioBufferDebugInfo *KelAudioBufferGetDebugInfo(KelAudioBuffer *b);
// Copies the debug record under the buffer's lock.
KelBool KelAudioBufferCopyDebugInfo(KelAudioBuffer *b, KelAudioBufferDebugInfo *out);
void KelAudioBufferSetUserData(KelAudioBuffer *b, void *userData);
void *KelAudioBufferGetUserData(KelAudioBuffer *b);

#endif
