/*
 * Fills in the settings of an audio capturer and manages its local source through one replace
 * call, used for construction, change and destruction alike.
 */
#include "Kel/AppFramework/KelAudioCapturerInfo.h"

#include "Kel/AppFramework/KelAppLocalSourceSlot.h"

KelAudioCapturerInfo *KelAudioCapturerInfoConstruct(KelAudioCapturerInfo *info, KelAppCapturer *capturer,
                                                    const char *name, KelLocalParticipant *participant,
                                                    KelUint samplingRate, KelUint bitsPerSample,
                                                    KelUint packetInterval, KelAllocator *allocator) {
    *info = KelAudioCapturerInfo{};
    info->capturer = capturer;
    info->samplingRate = samplingRate;
    // The channel count is fixed at one; callers choose only the other format values.
    info->channels = 1;
    info->bitsPerSample = bitsPerSample;
    info->packetInterval = packetInterval;
    // The settings are stored before the source is made, and a failure there turns the result into
    // null.
    return KelAudioCapturerInfoSetLocalSource(info, name, participant, allocator) ? info : nullptr;
}

void KelAudioCapturerInfoDestruct(KelAudioCapturerInfo *info) {
    // Uses the replace path with no name, participant or allocator.
    KelAudioCapturerInfoSetLocalSource(info, nullptr, nullptr, nullptr);
}

KelBool KelAudioCapturerInfoSetLocalSource(KelAudioCapturerInfo *info, const char *name,
                                           KelLocalParticipant *participant, KelAllocator *allocator) {
    return KelAppLocalSourceSlotReplace(&info->localSource, &info->hasLocalSource, KEL_SOURCETYPE_AUDIO, name, info,
                                        participant, allocator);
}
