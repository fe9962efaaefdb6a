// The uplink split of a client media session: from the usable uplink it
// fixes, per source type, the rate of the type's shaper, the encoder target
// (split among the type's senders by the session) and the RTCP bandwidth of
// the type's connection. A congested video or application shaper lowers its
// type's target; the application gets up to 40 % of what audio leaves,
// growing with its shaper's delay. Audio goes out unshaped at its codec's
// pace: it is given its encoders' range, and at least what it measurably
// sends (a codec whose range says nothing would otherwise leave its share to
// video).
//
// Threads: runs on the socket/timer loop (timer), the media socket loop
// (feedback) and the caller's thread (bandwidth and encoder changes), one
// run at a time under the session's splitLock, which it takes first (no
// caller holds another of the session's locks); it reads the session
// through its accessors.
#ifndef KEL_CLIENT_KELBANDWIDTHREALLOCATION_H
#define KEL_CLIENT_KELBANDWIDTHREALLOCATION_H

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

struct KelClientMediaSession;

void KelBandwidthReallocationCalculate(KelClientMediaSession *session);
// One step of the slow average of audio's measured send rate (time constant
// kelBandwidthReallocationAudioAverageTime; it starts from 0 at the first
// step) and the floor the split keeps for audio: the lower of the
// measurement and the average. A burst of audio lifts the floor little, a
// microphone that stops frees its share at once.
KelUint32 KelBandwidthReallocationAudioFloor(KelUint32 *average, KelTime *lastStep, KelUint32 measured, KelTime now);
inline constexpr KelTime kelBandwidthReallocationAudioAverageTime = 2000000000;  // 2 s
// The share of a shaper delay in ms, in percent (5 below 20 ms, 100 from 1 s).
KelUint32 KelBandwidthReallocationDelayPercentage(KelUint32 delayMs);

#endif
