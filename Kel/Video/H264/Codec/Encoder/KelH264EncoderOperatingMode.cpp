// Operating modes and CPU profiles: two coarse knobs that re-shape a whole
// encoder configuration at once. Both work on copies of the configuration
// and hand the result to KelH264EncoderSetEncCfgs, so a failure before that
// step leaves the encoder as it was; two concurrent calls may interleave and
// the last one to reach KelH264EncoderSetEncCfgs wins.
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelProcessor.h"
#include "Kel/Video/Common/KelRateController.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"

namespace {

constexpr KelUint32 kNumProfiles = 4;
// Equals kNumProfiles, one past the last row of cpuCfgs, so it has to be handled before the table
// is indexed.
constexpr KelUint32 kNoChange = 4;  // the profile index that leaves the layers alone
// Status for a rejected argument. KelH264EncoderSetCpuProfile also returns it when its temporary
// layers can't be allocated or the reconfiguration fails.
constexpr KelInt32 kRefused = 2;
constexpr KelUint32 kMaxLevel = 2;

// One temporal layer of a profile: intra skip and coding modes and the
// complete motion settings.
struct ProfileTLyr {
    KelInt32 iSkipMode;
    KelInt32 iCodingMode;
    KelH264MeCfg me;
};

struct ProfileSLyr {
    KelUint32 ecMode[kelH264EncMaxQLyrs];  // 1 CABAC
    ProfileTLyr tLyr[kelH264EncMaxTLyrs];
};

struct Profile {
    KelUint32 profileFlag;  // handed out by KelH264EncoderGetCpuProfileCfg only
    KelInt32 preprocess;
    ProfileSLyr sLyr[kelH264EncMaxSLyrs];
};

// Every profile searches hierarchically without early exit, non-square mode
// 0, background search off, a 2 x 2 sparse pre-search over 2 levels.
constexpr ProfileTLyr T(KelInt32 iSkip, KelInt32 iCoding, KelInt accuracy, KelInt range, bool earlySkip,
                        bool zeroing, KelInt hmeRange, bool use8x8, bool use4x4) {
    // The initialisers are positional and must follow the member order of KelH264MeCfg. Each range
    // is given twice, once per direction.
    return {iSkip,
            iCoding,
            {{2, accuracy, range, range, false, 0, earlySkip, false, zeroing},
             {2, 2, hmeRange, hmeRange, 2},
             use8x8,
             use4x4}};
}

// Profile 0 spends least: integer search in a 1 x 1 range and intra skip
// mode 3 in temporal layers 2 and 3; 3 spends most.
constexpr ProfileTLyr kP0Low = T(2, 1, 2, 16, true, false, 4, true, false);
constexpr ProfileTLyr kP0High = T(3, 1, 0, 1, true, true, 4, false, false);
constexpr ProfileTLyr kP1Low = T(0, 1, 2, 16, true, false, 4, true, false);
constexpr ProfileTLyr kP1T2 = T(2, 1, 2, 8, true, true, 4, true, false);
constexpr ProfileTLyr kP1T3 = T(2, 1, 1, 8, true, true, 4, true, false);
constexpr ProfileTLyr kP23Low = T(0, 0, 2, 16, false, false, 8, true, true);
constexpr ProfileTLyr kP23High = T(0, 0, 2, 8, false, true, 8, true, true);

// t0 serves temporal layers 0 and 1, t2 and t3 the two above, so a profile can't tell layers 0 and
// 1 apart.
constexpr ProfileSLyr S(KelUint32 ec0, KelUint32 ec1, ProfileTLyr t0, ProfileTLyr t2, ProfileTLyr t3) {
    return {{ec0, ec1}, {t0, t0, t2, t3}};
}

// The row index is the profile number. Profiles 2 and 3 search alike and differ only in entropy
// coding and profileFlag; profile 0 is the only one with preprocess 0.
constexpr Profile cpuCfgs[kNumProfiles] = {
    {0, 0, {S(0, 0, kP0Low, kP0High, kP0High), S(0, 0, kP0Low, kP0High, kP0High), S(0, 0, kP0Low, kP0High, kP0High)}},
    {0, 1, {S(0, 0, kP1Low, kP1T2, kP1T3), S(0, 0, kP1Low, kP1T2, kP1T3), S(0, 0, kP1Low, kP1T2, kP1T3)}},
    {0, 1, {S(0, 1, kP23Low, kP23High, kP23High), S(1, 1, kP23Low, kP23High, kP23High),
            S(1, 1, kP23Low, kP23High, kP23High)}},
    {1, 1, {S(0, 0, kP23Low, kP23High, kP23High), S(0, 0, kP23Low, kP23High, kP23High),
            S(0, 0, kP23Low, kP23High, kP23High)}},
};

// The profile of a mode, by complexity (rows) and bit-rate level.
constexpr KelInt32 kProfileOfMode[3][3] = {{1, 0, 0}, {2, 1, 1}, {2, 2, 2}};

// Graceful-degradation thresholds by temporal level: bit-rate level 0, then
// levels 1 and 2.
struct GdRow {
    KelInt32 dropOne[kelGdCfgLevels];
    KelInt32 dropTwo[kelGdCfgLevels];
    KelInt32 lower[kelGdCfgLevels];
};
constexpr GdRow kGdRows[2] = {
    {{42, 42, 43, 44}, {45, 45, 47, 49}, {34, 34, 34, 34}},
    {{37, 37, 39, 40}, {44, 44, 46, 48}, {30, 30, 30, 30}},
};

constexpr const char *kLevelNames[3] = {"Low", "Med", "High"};

// Keeps each field within 0 to 2, which the lookups in kProfileOfMode and kLevelNames depend on.
bool ValidMode(const KelOperatingMode *m) {
    return m && m->complexity <= kMaxLevel && m->bitrate <= kMaxLevel && m->scalability <= kMaxLevel;
}

// The intra, search and 8x8/4x4 settings of one temporal layer.
void ApplyTLyr(KelH264EncTLyrCfg *t, const ProfileTLyr &p) {
    // Only these three members come from a profile; others, such as qpDelta, keep the value they
    // had.
    t->iSkipMode = p.iSkipMode;
    t->iCodingMode = p.iCodingMode;
    t->meCfg = p.me;
}

// Temporary layer configurations of the encoder-level operations, from the
// encoder's allocator; released by the destructor.
struct TempLayers {
    KelAllocator *allocator;
    // Null after construction means there was no allocator or no memory; callers test this before
    // using the layers.
    KelH264EncSLyrCfg *cfgs = nullptr;
    explicit TempLayers(KelAllocator *a) : allocator(a) {
        void *mem = a ? KelAllocatorAllocate(a, sizeof(KelH264EncSLyrCfg) * kelH264EncMaxSLyrs) : nullptr;
        if (!mem) return;
        cfgs = static_cast<KelH264EncSLyrCfg *>(mem);
        // Every element is constructed, not just those in use, because CopyOut assigns to live
        // records and the destructor destructs the whole array.
        for (KelUint32 i = 0; i < kelH264EncMaxSLyrs; ++i)
            KelH264EncSLyrCfgConstructDefault(new (&cfgs[i]) KelH264EncSLyrCfg{});
    }
    ~TempLayers() {
        if (!cfgs) return;
        for (KelUint32 i = 0; i < kelH264EncMaxSLyrs; ++i) KelH264EncSLyrCfgDestruct(&cfgs[i]);
        KelAllocatorDeallocate(allocator, cfgs, sizeof(KelH264EncSLyrCfg) * kelH264EncMaxSLyrs);
    }
    // A copy would destruct the same records and release the same block a second time.
    TempLayers(const TempLayers &) = delete;
    TempLayers &operator=(const TempLayers &) = delete;
};

// The encoder's configuration and its current layers into the copies.
KelUint32 CopyOut(KelH264Encoder *enc, KelH264EncCfg *cfg, KelH264EncSLyrCfg *layers) {
    // Held until the return, so the configuration, the layer count and the layers come from one
    // moment. The caller then edits its copies without this lock.
    KelMutexLocker lock(&enc->mutex);
    // Constructs cfg in place, so each caller has to pair CopyOut with KelH264EncCfgDestruct.
    KelH264EncCfgConstructCopy(cfg, &enc->cfg);
    const KelUint32 count = enc->numSLyrs;
    const KelUint32 n = count < kelH264EncMaxSLyrs ? count : kelH264EncMaxSLyrs;
    for (KelUint32 i = 0; i < n; ++i) KelH264EncSLyrCfgAssign(&layers[i], &enc->sLyrCfg[i]);
    return n;
}

// rebuilt may be null when the caller has no use for it, as in KelH264EncoderSetCpuProfile.
KelInt32 Reconfigure(KelH264Encoder *enc, const KelH264EncCfg *cfg, KelH264EncSLyrCfg *layers, KelUint32 n,
                     KelBool *rebuilt) {
    // One entry more than the maximum and zeroed, so a null always ends the list: n = 2 gives two
    // pointers followed by null.
    const KelH264EncSLyrCfg *list[kelH264EncMaxSLyrs + 1] = {};
    for (KelUint32 i = 0; i < n; ++i) list[i] = &layers[i];
    return KelH264EncoderSetEncCfgs(enc, cfg, list, rebuilt);
}

}  // namespace

// Bit-rate level 0 gives 1, 1, 2 layers for scalability 0, 1, 2; the higher levels give 1, 2, 3.
// The mode is not checked here, so it must be non-null and valid.
KelUint32 KelH264EncoderGetOperatingModeNumSLyrs(const KelOperatingMode *mode) {
    const KelUint32 s = mode->scalability;
    return mode->bitrate == 0 && s >= 1 ? s : s + 1;
}

// Temporal mode 2 remains only for bit-rate level 0 with scalability 0; every other combination
// gets 4.
KelUint32 KelH264EncoderGetOperatingModeTMode(const KelOperatingMode *mode) {
    return mode->bitrate != 0 || mode->scalability != 0 ? 4 : 2;
}

// sLyrCfgs must hold as many constructed records as KelH264EncoderGetOperatingModeNumSLyrs returns
// for the mode; records beyond that are not touched. An invalid mode is refused before anything is
// written. Only the copies change here, so the caller still has to hand them to the encoder.
KelBool KelH264EncCfgSetOperatingMode(KelH264EncCfg *cfg, KelH264EncSLyrCfg *sLyrCfgs, const KelOperatingMode *mode) {
    KEL_ASSERT(cfg != nullptr);
    if (!ValidMode(mode)) return false;
    const KelUint32 c = mode->complexity, b = mode->bitrate, s = mode->scalability;
    KEL_LOG_INFO(KelLogH264EncoderSettings, "Changing the operating mode to : %s complexity %s rate %s scalability",
                 kLevelNames[c], kLevelNames[b], kLevelNames[s]);
    const KelUint32 n = KelH264EncoderGetOperatingModeNumSLyrs(mode);
    const KelInt32 profile = kProfileOfMode[c][b];
    const KelUint32 tMode = KelH264EncoderGetOperatingModeTMode(mode);
    const KelUint qpMin = b > 0 ? 15 : 20;
    // At bit-rate level 0 the ceiling falls as complexity rises: 44, 43, 42 over a floor of 20.
    // Higher bit rates use 15 to 37 whatever the complexity.
    const KelUint qpMax = b > 0 ? 37 : 44 - c;
    const KelInt32 decLoopMode = b == 0 || n == 1 ? 2 : 1;
    const KelUint8 nonBkgThresh = b == 0 ? 5 : 2;
    // Replaces the profile's choice for the base layer. Complexity 1, bit rate 0, scalability 0
    // selects profile 2, whose base layer has ecMode 0, yet this makes it 1.
    const bool cabacBase = b == 0 && c > 0 && s != 2;
    const bool cabacAbove = c == 2 && s > 0;
    const bool searchBackground = b == 0 && c == 2;
    const bool earlySkip = !(c == 2 && b == 0);
    const bool zeroingLow = b == 0 && s == 0;
    // The processor layer's architectures 4 and 5 code without the 8x8 transform.
    const KelInt arch = KelProcessorGetArch();
    const bool no8x8 = arch == 4 || arch == 5;

    cfg->cpuProfile = profile;
    // Has to run before the loop below, which overrides part of what the profile writes. The
    // result can be ignored because kProfileOfMode holds only 0 to 2.
    KelH264EncoderSetCpuProfile_(static_cast<KelUint32>(profile), sLyrCfgs, n);
    for (KelUint32 i = 0; i < n; ++i) {
        KelH264EncSLyrCfg &l = sLyrCfgs[i];
        l.sMode = 1;
        l.tMode = tMode;
        // With bit rate 1 and scalability 2 there are three layers and only the last gets 1. With
        // bit rate 0 and scalability 0 the single layer gets it through the second condition.
        l.transformSelection = !no8x8 && ((i + 1 == n && s > 0) || (s != 2 && b == 0)) ? 1 : 0;
        // Only quality layer 0 is adjusted; any higher one keeps the entropy mode the profile gave
        // it.
        KelH264EncQLyrCfg &q = l.qLyrCfg[0];
        q.ecMode = (i == 0 ? cabacBase : cabacAbove) ? 1 : 0;
        // A range the rate controller refuses leaves it as it was.
        KelRateControllerSetQp(&q.rateController, q.rateController.qpInit, qpMin, qpMax);
        q.newBlockQualityEnhancer = b == 0 ? KelNewBlockQualityEnhancer{0, 0, false}
                                           : KelNewBlockQualityEnhancer{100, 16, true};
        for (KelUint32 t = 0; t < kelH264EncMaxTLyrs; ++t) {
            KelBasicMeCfg &me = l.tLyrCfg[t].meCfg.basic;
            me.isSearchBackgroundOn = searchBackground;
            me.earlySkipOn = earlySkip;
            // Temporal layers 2 and 3 always zero coefficients; layers 0 and 1 do so only at
            // bit-rate level 0 with scalability 0.
            me.isCoeffZeroingOn = t >= 2 || zeroingLow;
        }
    }
    cfg->spatialFilter = b == 0 ? 2 : 1;
    cfg->decLoopMode = decLoopMode;
    if (b > 0) {
        KelBkgRefreshConstruct(&cfg->bkgRefresh);
        cfg->dynamicRangeOffsetY = cfg->dynamicRangeBase128SlopeY = cfg->dynamicRangeMinY = cfg->dynamicRangeMaxY = 0;
    } else {
        // Only these two members are set here; the rest of bkgRefresh stays as the caller passed
        // it, whereas the branch above constructs it afresh.
        cfg->bkgRefresh.flatBkgCleanup = false;
        cfg->bkgRefresh.qpStep = 0;
        cfg->dynamicRangeOffsetY = 0;
        cfg->dynamicRangeBase128SlopeY = 115;
        cfg->dynamicRangeMinY = 0;
        cfg->dynamicRangeMaxY = 255;
    }
    cfg->avcFilterIdc3 = b == 0 && c == 2;
    cfg->tFilter.threshNonBkgLuma = cfg->tFilter.threshNonBkgChroma = nonBkgThresh;
    cfg->gd.lowestTemporalLevel = b == 1 ? 3 : 2;
    const GdRow &row = kGdRows[b == 0 ? 0 : 1];
    for (KelUint32 m = 0; m < kelGdCfgLevels; ++m) {
        cfg->gd.dropOneLevelQpThresh[m] = row.dropOne[m];
        cfg->gd.dropTwoLevelsQpThresh[m] = row.dropTwo[m];
        cfg->gd.qpLowerThresh[m] = row.lower[m];
    }
    // Recorded last, once every setting derived from the mode is in place.
    cfg->operatingMode = *mode;
    return true;
}

KelBool KelH264EncoderSetOperatingMode(KelH264Encoder *enc, const KelOperatingMode *mode) {
    // Checking the mode up front means the later KelH264EncCfgSetOperatingMode call can't refuse
    // it, so its result is not tested.
    if (!enc || !ValidMode(mode)) return false;
    TempLayers layers(enc->allocator);
    if (!layers.cfgs) return false;
    KelH264EncCfg cfg;
    // The returned count is not needed, since the new mode decides how many layers are passed on.
    // Going from three layers to one simply leaves the other copies out of the list.
    CopyOut(enc, &cfg, layers.cfgs);
    // Layers beyond the current ones start from the defaults (TempLayers).
    const KelUint32 n = KelH264EncoderGetOperatingModeNumSLyrs(mode);
    KelH264EncCfgSetOperatingMode(&cfg, layers.cfgs, mode);
    KelBool rebuilt = false;
    const KelInt32 st = Reconfigure(enc, &cfg, layers.cfgs, n, &rebuilt);
    if (st == 0 && rebuilt)
        KEL_LOG_INFO(KelLogH264EncoderSts, "Intra frame generated due to new operating mode. OP = %1d %1d %1d",
                     static_cast<int>(mode->complexity), static_cast<int>(mode->bitrate),
                     static_cast<int>(mode->scalability));
    // Reached whether or not the reconfiguration succeeded, so the copy is released on both paths.
    KelH264EncCfgDestruct(&cfg);
    return st == 0;
}

// Writes into the given records only and does not record the profile number; callers set
// cpuProfile themselves. Temporal mode and transform selection stay as they are.
KelInt32 KelH264EncoderSetCpuProfile_(KelUint32 profile, KelH264EncSLyrCfg *sLyrCfgs, KelUint32 count) {
    if (profile > kNoChange) return kRefused;
    if (profile == kNoChange) return 0;
    const Profile &p = cpuCfgs[profile];
    for (KelUint32 i = 0; i < count && i < kelH264EncMaxSLyrs; ++i) {
        KelH264EncSLyrCfg &l = sLyrCfgs[i];
        // Quality layers at or beyond numQLyrs are left alone, unlike in
        // KelH264EncoderEncSLyrCfgsGetCpuProfile, which writes them all.
        for (KelUint32 q = 0; q < l.numQLyrs && q < kelH264EncMaxQLyrs; ++q) l.qLyrCfg[q].ecMode = p.sLyr[i].ecMode[q];
        for (KelUint32 t = 0; t < kelH264EncMaxTLyrs; ++t) ApplyTLyr(&l.tLyrCfg[t], p.sLyr[i].tLyr[t]);
        l.preprocess = p.preprocess;
    }
    return 0;
}

KelInt32 KelH264EncoderSetCpuProfile(KelH264Encoder *enc, KelInt32 encMode, KelUint32 profile,
                                    KelAllocator *allocator) {
    static_cast<void>(encMode);
    // kNoChange is refused here, although KelH264EncoderSetCpuProfile_ accepts it as a successful
    // no-op.
    if (!enc || profile >= kNoChange) return kRefused;
    // Uses the caller's allocator rather than the encoder's; it is needed only until this function
    // returns.
    TempLayers layers(allocator);
    if (!layers.cfgs) return kRefused;
    KelH264EncCfg cfg;
    const KelUint32 n = CopyOut(enc, &cfg, layers.cfgs);
    KelInt32 st = 0;
    // Compares the recorded number alone. If an operating mode recorded profile 1 and then
    // adjusted the layers, asking for profile 1 returns 0 and keeps those adjustments.
    if (cfg.cpuProfile != static_cast<KelInt32>(profile)) {
        KelH264EncoderSetCpuProfile_(profile, layers.cfgs, n);
        cfg.cpuProfile = static_cast<KelInt32>(profile);
        // Any failure status is folded into kRefused, so callers can't tell its cause.
        st = Reconfigure(enc, &cfg, layers.cfgs, n, nullptr) == 0 ? 0 : kRefused;
    }
    KelH264EncCfgDestruct(&cfg);
    return st;
}

KelInt32 KelH264EncoderGetCpuProfileCfg(KelInt32 encMode, KelUint32 profile, KelH264EncCpuProfileCfg *out) {
    if (!out || profile >= kNumProfiles) return kRefused;
    const Profile &p = cpuCfgs[profile];
    out->profileFlag = p.profileFlag;
    for (KelUint32 s = 0; s < kelH264EncMaxSLyrs; ++s) {
        KelH264EncSLyrCfg &l = out->sLyrCfg[s];
        // Initialises each record in place, so out may arrive uninitialised. All spatial layers
        // are filled, however many an encoder uses.
        KelH264EncSLyrCfgConstructDefault(&l);
        l.sMode = 1;
        l.numQLyrs = 1;
        // encMode matters only here: 2 gives temporal mode 1, any other value gives 4.
        l.tMode = encMode == 2 ? 1 : 4;
        l.transformSelection = s == 0 ? 0 : 1;
        for (KelUint32 q = 0; q < kelH264EncMaxQLyrs; ++q) {
            l.qLyrCfg[q] = defaultQLyrCfg;
            l.qLyrCfg[q].ecMode = p.sLyr[s].ecMode[q];
        }
        for (KelUint32 t = 0; t < kelH264EncMaxTLyrs; ++t) {
            l.tLyrCfg[t] = defaultTLyrCfg;
            ApplyTLyr(&l.tLyrCfg[t], p.sLyr[s].tLyr[t]);
        }
        if (s > 0) l.qLyrCfg[0].rateController.bitRateRatio = 200;
        l.preprocess = p.preprocess;
    }
    return 0;
}

// The list ends at its first null entry or at kelH264EncMaxSLyrs. A null or empty list changes
// nothing and still returns 0 for an accepted profile.
KelInt32 KelH264EncoderEncSLyrCfgsGetCpuProfile(KelH264EncSLyrCfg *const *sLyrCfgs, KelUint32 profile) {
    if (profile > kNoChange) return kRefused;
    KelUint32 n = 0;
    while (sLyrCfgs && n < kelH264EncMaxSLyrs && sLyrCfgs[n]) ++n;
    if (profile == kNoChange) return 0;
    // Checked before any record changes, so a refused list stays as it was.
    for (KelUint32 j = 0; j < n; ++j)
        if (sLyrCfgs[j]->numQLyrs > kelH264EncMaxQLyrs) {
            KEL_LOG_ERROR(KelLogH264EncoderSts,
                          "sLyrCfg[%d] numQLyr %d is not supported, the encoder configuration can be invalid",
                          static_cast<int>(j), static_cast<int>(sLyrCfgs[j]->numQLyrs));
            // Differs from kRefused, so a caller can tell an unsupported layer count from a bad
            // profile number.
            return 1;
        }
    const Profile &p = cpuCfgs[profile];
    for (KelUint32 j = 0; j < n; ++j) {
        KelH264EncSLyrCfg &l = *sLyrCfgs[j];
        l.tMode = 4;
        // Only the last of several layers gets 1: three layers give 0, 0, 1, while a single layer
        // gets 0.
        l.transformSelection = n > 1 && j + 1 == n ? 1 : 0;
        for (KelUint32 q = 0; q < kelH264EncMaxQLyrs; ++q) l.qLyrCfg[q].ecMode = p.sLyr[j].ecMode[q];
        for (KelUint32 t = 0; t < kelH264EncMaxTLyrs; ++t) ApplyTLyr(&l.tLyrCfg[t], p.sLyr[j].tLyr[t]);
        l.preprocess = p.preprocess;
    }
    return 0;
}

KelInt32 KelH264EncoderGetDefaultEncSLyrCfgs(KelH264EncSLyrCfg *const *sLyrCfgs) {
    // Profile 1 is also what kProfileOfMode picks for complexity 0 at bit-rate level 0.
    return KelH264EncoderEncSLyrCfgsGetCpuProfile(sLyrCfgs, 1);
}

// Returns the recorded number, which does not show whether layer settings were changed after the
// profile was applied. enc must not be null.
KelInt32 KelH264EncoderGetCpuProfile(KelH264Encoder *enc) { return enc->cfg.cpuProfile; }
