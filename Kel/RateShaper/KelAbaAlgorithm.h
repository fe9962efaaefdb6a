// KelAbaAlgorithm: the rate calculation of automatic bandwidth adjustment.
// From a measured rate, the rate in force, the average delay difference and
// arrival spacing (KelDelayDiffTracker.h) it decides between lowering the
// rate (a queue is building), holding it, and raising it: probing upwards in
// small steps while the long-term average does not exceed the rate in force,
// else recovering a quarter of the way back to that average.
//
// One instance per direction; the owning KelAba serialises the calls.
#ifndef KEL_RATESHAPER_KELABAALGORITHM_H
#define KEL_RATESHAPER_KELABAALGORITHM_H

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

struct KelAbaAlgorithm {
    KelUint32 samples;
    KelTime lastChangeTime;
    KelBool lastWasIncrease;
    KelInt64 highThreshold;  // ns
    KelInt64 lowThreshold;
    KelInt64 negativeThreshold;
    KelInt64 avgLongTermBandwidth;  // bits/s
    KelUint32 increaseFactor;       // percent
    KelUint32 softCap;
    KelUint32 hardCap;
    KelBool probing;
    KelInt64 delayDifference;  // ns, of the last calculation
    KelTime lastSampleTime;
};

KelAbaAlgorithm *KelAbaAlgorithmConstruct(KelAbaAlgorithm *a);
inline void KelAbaAlgorithmDestruct(KelAbaAlgorithm *) {}
// Everything but the thresholds and the last-was-increase flag.
void KelAbaAlgorithmReset(KelAbaAlgorithm *a);
// Level 0: 20/10/10 ms; level 2: 80/40/80 ms; any other level: 50/25/50 ms.
void KelAbaAlgorithmSetDelayDifferenceThresh(KelAbaAlgorithm *a, KelUint32 level);

// True when *newRate is to be applied. *newRate is also written by a
// congestion calculation that is not applied (a reaction too soon after the
// last one), and by a raise that passed its guards.
// direction: null on the receive side, "sender" on the send side (log lines
// only); lossRate: p x 2^32, for log lines.
KelBool KelAbaAlgorithmCalculateBandwidth(KelAbaAlgorithm *a, KelUint32 measuredRate, KelUint32 rateInForce,
                                          const char *name, KelUint32 *newRate, const char *direction, KelTime now,
                                          KelInt64 averageDelayDifference, KelInt64 averageArrivalDifference,
                                          KelUint32 lossRate);

inline KelInt64 KelAbaAlgorithmGetAvgLongTermBandwidth(const KelAbaAlgorithm *a) { return a->avgLongTermBandwidth; }
inline KelUint32 KelAbaAlgorithmGetHardCap(const KelAbaAlgorithm *a) { return a->hardCap; }
inline KelUint32 KelAbaAlgorithmGetSoftCap(const KelAbaAlgorithm *a) { return a->softCap; }
inline KelInt64 KelAbaAlgorithmGetDelayDifference(const KelAbaAlgorithm *a) { return a->delayDifference; }

extern KelInt kelAbaAlgorithmLogCategory;

#endif
