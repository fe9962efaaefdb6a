// KelAudioEchoDetector: decides whether the loudspeaker is heard at the
// microphone at all. For every reference block with voiced speech it looks
// whether any microphone activity fell in the 35 blocks around its echo
// time; the last 100 such blocks are counted as heard or unheard. Until 50
// blocks have been examined, or while heard blocks are at least as many as
// unheard ones, echo is assumed. An unheard block also signals that the
// coupling estimate may be lowered. Its own recursive mutex guards it.
#ifndef KEL_AUDIO_KELAUDIOECHODETECTOR_H
#define KEL_AUDIO_KELAUDIOECHODETECTOR_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

struct KelAudioAES;

inline constexpr KelInt kelAudioEchoDetectorMicRing = 35;
inline constexpr KelInt kelAudioEchoDetectorRing = 100;

struct KelAudioEchoDetector {
    KelMutex mutex;
    KelInt32 micActivity[kelAudioEchoDetectorMicRing];
    KelInt micPos;
    KelInt8 heard[kelAudioEchoDetectorRing];
    KelInt8 unheard[kelAudioEchoDetectorRing];
    KelInt heardPos;
    KelInt unheardPos;
    KelInt heardOnes;
    KelInt unheardOnes;
    KelInt refFrameCount;
    KelInt64 totalExamined;
    KelInt64 blockCounter;
    KelBool isEcho;
    KelBool timeToUpdateWeakCoupling;
};

KelAudioEchoDetector *KelAudioEchoDetectorConstruct(KelAudioEchoDetector *d);
void KelAudioEchoDetectorReset(KelAudioEchoDetector *d);
void KelAudioEchoDetectorDestruct(KelAudioEchoDetector *d);
// Once per suppressor run with the frame's K microphone activity decisions;
// reads the suppressor's reference voiced ring.
void KelAudioEchoDetectorRun(KelAudioEchoDetector *d, const KelAudioAES *aes, const KelInt32 *micActivity);
KelBool KelAudioEchoDetectorIsEcho(KelAudioEchoDetector *d);  // true for null
KelBool KelAudioEchoDetectorIsTimeToUpdateWeakCoupling(KelAudioEchoDetector *d);  // false for null
void KelAudioEchoDetectorUpdateRefFrameCnt(KelAudioEchoDetector *d, KelInt n);
void KelAudioEchoDetectorResetRefFrameCnt(KelAudioEchoDetector *d);

#endif
