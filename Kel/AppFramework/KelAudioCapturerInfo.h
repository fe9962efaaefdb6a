// The capturer's record of one audio input: the selected microphone or an
// external-audio session. It holds the local source (type 1) the encoded
// packets go out on, built only while the capturer is attached, and the
// format the input is started with; an audio encoder of another rate or
// channel count replaces the format.
#ifndef KEL_APPFRAMEWORK_KELAUDIOCAPTURERINFO_H
#define KEL_APPFRAMEWORK_KELAUDIOCAPTURERINFO_H

#include "Kel/Client/KelLocalSource.h"

struct KelAppCapturer;
struct KelLocalParticipant;

struct KelAudioCapturerInfo {
    KelAppCapturer *capturer;
    KelLocalSource localSource;
    KelBool hasLocalSource;
    KelUint samplingRate;  // Hz
    KelUint channels;
    KelUint bitsPerSample;
    KelUint packetInterval;  // ms
};

// A record of the format given, with a local source of type 1 named name
// when participant is given; null when memory runs out.
KelAudioCapturerInfo *KelAudioCapturerInfoConstruct(KelAudioCapturerInfo *info, KelAppCapturer *capturer,
                                                    const char *name, KelLocalParticipant *participant,
                                                    KelUint samplingRate, KelUint bitsPerSample,
                                                    KelUint packetInterval, KelAllocator *allocator);
void KelAudioCapturerInfoDestruct(KelAudioCapturerInfo *info);
// Builds (or drops, participant null) the local source of a record.
KelBool KelAudioCapturerInfoSetLocalSource(KelAudioCapturerInfo *info, const char *name,
                                           KelLocalParticipant *participant, KelAllocator *allocator);

#endif
