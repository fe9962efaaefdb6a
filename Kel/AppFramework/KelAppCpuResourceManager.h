// The renderer's CPU resource manager: it averages the machine's CPU usage,
// which the application logic feeds in, against a high and a low threshold
// chosen by machine class, and climbs a ladder of ever stronger measures while
// the usage stays high (lower decoded frame rates and resolutions, fewer
// decoded streams, and, through the application, a slower and smaller
// encoder), undoing them in reverse order while it stays low. The cut counts
// say how many dynamic windows a decode measure applies to; the show
// parameters apply them before they go to the router.
//
// The record lives inside the renderer's resource state and is guarded by
// its resource lock: none of these operations locks.
#ifndef KEL_APPFRAMEWORK_KELAPPCPURESOURCEMANAGER_H
#define KEL_APPFRAMEWORK_KELAPPCPURESOURCEMANAGER_H

#include "Kel/Signaling/KelShowParameters.h"
#include "Kel/Utils/KelTypes.h"

struct KelAppCpuResourceManagerConfiguration {
    KelUint32 dualCoreHighCpuThreshold;  // DualCoreHighCpuThreshold, 85
    KelUint32 quadCoreHighCpuThreshold;  // QuadCoreHighCpuThreshold, 90
    KelUint32 minQuadCoreCpuScore;       // MinQuadCoreCpuScore, 10,000
    KelUint32 resourceMonWindowSize;     // ResourceMonWindowSize: seconds between checks, 5
    KelUint32 resourceMonProvingWindowSize;  // ResourceMonProvingWindowSize: checks before acting, 2
};
static_assert(sizeof(KelAppCpuResourceManagerConfiguration) == 20);

// The defaults above.
KelAppCpuResourceManagerConfiguration KelAppCpuResourceManagerConfigurationDefault(void);

// States.
enum : KelUint32 {
    kelAppCpuStateNormal = 1,
    kelAppCpuStateHigh = 2,
    kelAppCpuStateLow = 3,
    kelAppCpuStateOptimal = 4,
};

// The cut counts, in the order the impact report gives them; the measure of
// action level L is cut L − 2.
enum : KelUint32 {
    kelAppCpuCutDecodeFps30 = 0,
    kelAppCpuCutDecodeFps15,
    kelAppCpuCutDecodeFps7,
    kelAppCpuCutDecodeResolution34,
    kelAppCpuCutDecodeResolutionHalf,
    kelAppCpuCutDecodeStreamsTo4,
    kelAppCpuCutEncodeFpsHalf,
    kelAppCpuCutDecodeStreamsTo1,
    kelAppCpuCutEncodeResolution34,
    kelAppCpuCutEncodeResolutionHalf,
    kelAppCpuCutCount,
};

// Actions in the impact report; for 1 to 6 the application answers with the
// same number when it carried the action out.
enum : KelUint32 {
    kelAppCpuActionEncodeFpsHalf = 1,
    kelAppCpuActionEncodeResolution34 = 2,
    kelAppCpuActionEncodeResolutionHalf = 3,
    kelAppCpuActionEncodeFpsFull = 4,
    kelAppCpuActionEncodeResolutionFull = 5,
    kelAppCpuActionEncodeResolutionHalfTo34 = 6,
    kelAppCpuActionDecodeStreams = 7,
    kelAppCpuActionDecodeQuality = 8,
    kelAppCpuActionNothing = 9,
};

inline constexpr KelUint32 kelAppCpuTopLevel = 12;

// What the CPU-usage-change callback is given.
struct KelAppCpuUsageImpactInfo {
    KelUint32 state;
    KelUint32 level;
    KelUint32 reserved[2];  // always 0
    KelUint32 cuts[kelAppCpuCutCount];
    KelUint32 action;
};
static_assert(sizeof(KelAppCpuUsageImpactInfo) == 15 * 4);

// The application's answer to an impact report: the action number it
// performed (9 or anything else: none).
using KelAppCpuUsageChangeCallback = KelUint32 (*)(void *user, const KelAppCpuUsageImpactInfo *info);

struct KelAppCpuResourceManager {
    KelAppCpuResourceManagerConfiguration config;
    KelUint32 processors;
    KelUint32 score;
    KelUint32 usage;  // per cent, averaged; 0 = no sample yet
    KelUint32 high, low;
    KelUint32 state;
    KelUint32 highCount, lowCount, veryLowCount;
    KelUint32 level;  // 1 to 12
    KelUint32 cuts[kelAppCpuCutCount];
};

// The defaults, with the thresholds of the machine class that processors and
// score give (logged as the initial class). Cannot fail.
KelAppCpuResourceManager *KelAppCpuResourceManagerConstruct(KelAppCpuResourceManager *cpu, KelUint32 processors,
                                                            KelUint32 score);
// Stores the configuration and picks the thresholds from it; returns the high one.
KelUint32 KelAppCpuResourceManagerSetConfiguration(KelAppCpuResourceManager *cpu,
                                                   const KelAppCpuResourceManagerConfiguration *config);
// A usage sample in per cent: the first is taken as it is, later ones weigh a quarter.
void KelAppCpuResourceManagerSetCurrentUsage(KelAppCpuResourceManager *cpu, KelUint32 percent);
// After a call: state and level 1, usage 0; the cut counts stay.
void KelAppCpuResourceManagerReset(KelAppCpuResourceManager *cpu);

// One check of the periodic resource check: compares the averaged usage with
// the thresholds and takes or undoes at most one measure. entries are the
// first count (= the dynamic windows in use) show-parameter entries as last
// computed; maxParticipants bounds the stream cut. The callback (may be null)
// hears every measure and carries out the encoder's. True when it acted
// (the show parameters are then to be recomputed).
KelBool KelAppCpuResourceManagerStep(KelAppCpuResourceManager *cpu, const KelShowParameters *entries, KelUint32 count,
                                     KelUint32 maxParticipants, KelAppCpuUsageChangeCallback callback, void *user);

// The state, level and cuts, with action (8, or 9 at level 1, when 0 is given).
KelAppCpuUsageImpactInfo KelAppCpuResourceManagerImpactInfo(const KelAppCpuResourceManager *cpu, KelUint32 action);

// The cut the selected-list size subtracts: none in the normal state, the
// toward-4 stream cut at levels 7 and 8, both stream cuts from level 9; at
// most maxParticipants.
KelUint32 KelAppCpuResourceManagerStreamCut(const KelAppCpuResourceManager *cpu, KelUint32 maxParticipants);

// Applies the level's cuts to the first count show-parameter entries: frame
// rates lowered (or, at level 1, raised for the very-low count) and sizes
// scaled down, from the last window backwards.
void KelAppCpuResourceManagerApplyToShowParameters(const KelAppCpuResourceManager *cpu, KelShowParameters *entries,
                                                   KelUint32 count, KelBool highEnd);

#endif
