// The renderer's processing of what it plays: the playback volume (0 to 200
// per cent) applied to the speaker's mixed signal through a dynamic-range
// compressor, the voice-activity analysis of that signal that feeds the echo
// suppressor its far-end reference, the playback energy and its slow
// average for the application, the count of playback streams on the
// speaker, and the video delay that keeps a participant's pictures in step
// with its audio.
//
// The mixed signal arrives on the sound server's thread: the lock here is
// held only for the record's own fields, never across a device call.
#ifndef KEL_APPFRAMEWORK_KELAPPAUDIOPLAYBACK_H
#define KEL_APPFRAMEWORK_KELAPPAUDIOPLAYBACK_H

#include "Kel/Audio/KelAudioAES.h"
#include "Kel/Audio/KelAudioCompress.h"
#include "Kel/Audio/KelAudioVad.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelAppEnergyFloor = -96;

struct KelAppAudioPlayback {
    KelMutex lock;
    KelUint32 volume;     // 0 to 200, 100
    KelInt energy;        // dB of the last played frame, -96
    KelInt averageEnergy;  // -100 until the first update
    KelUint32 streamCount;
    KelAudioCompress compressor;
    KelAudioVad vad;
    KelBool vadMade;
    KelAudioAES *aes;  // the echo suppressor (may be null)
    KelAllocator *allocator;
};

// Null when the lock cannot be made.
KelAppAudioPlayback *KelAppAudioPlaybackConstruct(KelAppAudioPlayback *p, KelAudioAES *aes, KelAllocator *allocator);
void KelAppAudioPlaybackDestruct(KelAppAudioPlayback *p);

// Stores min(volume, 200) and returns it.
KelUint32 KelAppAudioPlaybackSetVolume(KelAppAudioPlayback *p, KelUint32 volume);
KelUint32 KelAppAudioPlaybackGetVolume(KelAppAudioPlayback *p);
// The average energy.
KelInt KelAppAudioPlaybackGetEnergy(KelAppAudioPlayback *p);

// A received frame of this energy went to its stream.
void KelAppAudioPlaybackOnFramePlayed(KelAppAudioPlayback *p, KelInt energy);
void KelAppAudioPlaybackOnStreamAdded(KelAppAudioPlayback *p);
// The last stream gone leaves the energy at the floor.
void KelAppAudioPlaybackOnStreamRemoved(KelAppAudioPlayback *p);

// The speaker's mixed samples (interleaved 16-bit) before output, at the
// device's volume (100 is unity): the playback gain through the compressor
// (none at unity; with the echo suppressor on, no amplification), the gain
// added to the energy, the far-end reference for the echo suppressor, and
// the average energy updated.
void KelAppAudioPlaybackProcessMixed(KelAppAudioPlayback *p, KelUint32 deviceVolume, KelInt16 *samples,
                                     KelUint32 count, KelUint32 rate, KelUint32 channels);

// A gain in per cent as whole decibels (-60 for 0).
KelInt KelAppAudioGainDecibels(KelUint32 percent);

// The video delay (ms) for a participant whose active audio streams hold
// these jitter-buffer delays (ms): 300 above 450, average − 150 above 150,
// else 0.
KelUint32 KelAppLipSyncVideoDelay(const KelUint32 *jitterMs, KelUint32 count);

#endif
