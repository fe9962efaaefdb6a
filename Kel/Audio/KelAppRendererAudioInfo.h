// KelAppRendererAudioInfo: what the loudspeaker played, as the echo path
// estimation needs it. The high-passed reference at full rate and at 2 kHz
// (KelAudioEchoTrack), the energy and the playback voice decisions of every
// 10 ms block, silence and speech runs, and two detectors of reference
// energy bursts (A: an energy onset in speech; B: a talk spurt after 300 ms
// of silence) whose start and end the coupling estimator compares with the
// microphone. Fed on the playback thread, read on the capture thread; one
// recursive mutex guards it. Nothing is analysed before the microphone side
// sets `started`. Substituted blocks fill in when the microphone runs ahead;
// `skipBlocks` drops blocks when the reference runs ahead.
#ifndef KEL_AUDIO_KELAPPRENDERERAUDIOINFO_H
#define KEL_AUDIO_KELAPPRENDERERAUDIOINFO_H

#include "Kel/Audio/KelAudioEchoTrack.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelSpkHistFrameNum = 512;
inline constexpr KelInt kelSpkHistStart = 256;
inline constexpr KelInt kelSpkHistMoveAfter = 370;
// The scratch buffer bounds the frame one update may pass, at rate S.
inline constexpr KelInt kelAudioInfoScratchSamples = 38400;
inline constexpr KelInt kelAudioInfoMaxBlock = 480;

struct KelAppCapturerAudioInfo;

// One energy burst of a side: its cool-down (blocks), latest energy, active
// flag and first block number.
struct KelAudioEnergyBurst {
    KelInt coolDown;
    KelInt64 latestEnergy;
    KelBool active;
    KelInt64 firstBlock;
};

struct KelAppRendererAudioInfo {
    KelInt32 speech[kelSpkHistFrameNum];
    KelInt32 voiced[kelSpkHistFrameNum];
    KelInt32 activity[kelSpkHistFrameNum];
    KelInt32 silenceRun[kelSpkHistFrameNum];
    KelInt32 speechRun[kelSpkHistFrameNum];
    KelInt64 energy[kelSpkHistFrameNum];
    KelInt spkVadCntIdx;
    KelInt64 blocksRecorded;
    KelInt64 samplesConsumed;
    KelInt64 spkFrameIdx;
    KelAudioEnergyBurst burstB;
    KelAudioEnergyBurst burstA;
    float prevRatio;
    float riseRatio;
    KelInt16 energyCarry[kelAudioInfoMaxBlock];
    KelInt energyCarryCount;
    KelMutex mutex;
    KelAllocator *allocator;
    KelUint sampleRate;
    KelInt16 *buf;  // scratch: the high-passed frame
    KelAudioEchoTrack track;
    KelBool started;
    KelInt skipBlocks;
    float refEnergyFloor;
};

KelAppRendererAudioInfo *KelAppRendererAudioInfoConstruct(KelAppRendererAudioInfo *info, KelUint sampleRate,
                                                          KelAllocator *allocator);
void KelAppRendererAudioInfoDestruct(KelAppRendererAudioInfo *info);
void KelAppRendererAudioInfoReset(KelAppRendererAudioInfo *info);
// Analyses one frame of count samples at S cut into blocks of L; the three
// arrays hold one decision per block (count + carry) / L of them. Raises
// activity decisions at energy onsets. A frame longer than the scratch
// buffer (38,400 samples) is refused with an error log.
void KelAppRendererAudioInfoSpkUpdate(KelAppRendererAudioInfo *info, const KelInt32 *speech, const KelInt32 *voiced,
                                      KelInt32 *activity, const KelInt16 *samples, KelInt count, KelInt blockLength);
// The same for a substituted block: no onset forcing, no energy floor.
void KelAppRendererAudioInfoSpkFakeUpdate(KelAppRendererAudioInfo *info, const KelInt32 *speech,
                                          const KelInt32 *voiced, KelInt32 *activity, const KelInt16 *samples,
                                          KelInt count, KelInt blockLength);
// Inserts count substituted blocks of L samples, copied from the recent
// reference (doubled) with the recent decisions.
void KelAppRendererAudioInfoAddFakeFrame(KelAppRendererAudioInfo *info, KelAppCapturerAudioInfo *micInfo,
                                         KelInt count, KelInt blockLength);
// Copies the n speech decisions that end one entry before the newest.
// Nothing is copied for null arguments or n outside 1 .. 115.
void KelAppRendererAudioInfoGetLatestSpkVadInfo(KelAppRendererAudioInfo *info, KelInt32 *decisions, KelInt n);
// What both sides' infos own besides their history: the mutex, the scratch
// buffer (kelAudioInfoScratchSamples samples) and the echo track. Constructs
// all three, or none and false.
bool KelAppAudioInfoStorageConstruct_(KelMutex *mutex, KelInt16 **buf, KelAudioEchoTrack *track, KelUint sampleRate,
                                      KelAllocator *allocator);
// Frees the scratch buffer and the echo track under the mutex, then the mutex.
void KelAppAudioInfoStorageDestruct_(KelMutex *mutex, KelInt16 **buf, KelAudioEchoTrack *track,
                                     KelAllocator *allocator);
// History entry `back` blocks before the write position (at least entry 0).
inline KelInt KelAppRendererAudioInfoHistIndex(const KelAppRendererAudioInfo *info, KelInt64 back) {
    const KelInt64 i = info->spkVadCntIdx - back;
    return i < 0 ? 0 : static_cast<KelInt>(i);
}

#endif
