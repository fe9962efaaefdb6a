/*
 * Decides how much of the stream to leave uncoded and charges the rate-control buffers for what
 * was left out. KelGdCalculateNextLevel_ moves the levels through Degrade and Improve, and
 * SetLevel turns a spatial level into the layer's coded mask. KelGdSkipFrame_, KelGdGetBitDivider_
 * and the buffer charge then compare temporalLevel with prevTemporalLevel, the level before the
 * latest decision. The ring of encoded flags carries the outcome of past pictures, so a picture
 * must be added before a function that takes entry 0 to be that picture.
 * KelGdResolutionChangeUpdate_ works apart from the ladder, on a moving average of its own.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264GracefulDegradation_.h"

#include <algorithm>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264RateControl.h"

namespace {

constexpr KelUint32 ringSize = kelGdInstFpsFrames;
constexpr KelUint32 fullScale = 100000;      // normalizedQpAvg spans 0..fullScale
// The gap between the two limits is a dead band in which the size is kept. With a QP range of 10
// to 50 the average has to reach the position of QP 40.9 to shrink the input and fall to that of
// 19.1 to grow it.
constexpr KelUint32 downsampleAt = 77273;    // average at or above: shrink the input
constexpr KelUint32 upsampleAt = 22726;      // average at or below: grow it
// The counter starts midway between its two limits, 0 to degrade and 6 to improve, so both
// directions need the same net count of 3.
constexpr KelInt32 hysteresisStart = 3;

// These values reach the callback in resizeSignal.state. RESIZE_KEEP is 0, so the cleared record
// from KelGdConstruct_ already holds it.
enum : KelUint32 { RESIZE_KEEP = 0, RESIZE_DOWN = 1, RESIZE_UP = 2 };

// An enhancement layer at spatial level L codes temporal layers 0..3-L.
void RebuildMask(KelGd *gd, KelUint32 i) {
    // The base layer's mask is left alone: the other layers depend on its pictures, so a level set
    // for it thins nothing.
    if (i == 0) return;
    // All flags are set first so that a return to a better level brings layers back. Level 1 gives
    // {1,1,1,0}, level 2 gives {1,1,0,0}.
    for (KelBool &coded : gd->codedMask[i]) coded = true;
    if (gd->level[i] >= 1) gd->codedMask[i][3] = false;
    if (gd->level[i] >= 2) gd->codedMask[i][2] = false;
}

// Level and mask change together here; writing the level alone would leave the old temporal layers
// in the mask.
void SetLevel(KelGd *gd, KelUint32 i, KelUint32 level) {
    gd->level[i] = level;
    RebuildMask(gd, i);
}

// One step towards a target level: by one when coming from the better side,
// straight to it from the other.
KelUint32 StepTowards(KelUint32 from, KelUint32 to, bool worseIsHigher) {
    // With worseIsHigher, 0 towards 2 gives 1, while 2 towards 1 gives 1 at once, because the
    // limit itself has moved. Without it, 3 towards 0 gives 2.
    if (from == to) return from;
    if (worseIsHigher) return from < to ? from + 1 : to;
    return from > to ? from - 1 : to;
}

// Takes one step down. With two layers and the default limits, spatial/temporal runs 0/0, 1/0,
// 0/1, 1/1, 0/2, 1/2, 0/3, 1/3; further calls change nothing.
void Degrade(KelGd *gd) {
    const KelUint32 t = gd->numSqLyrs - 1;
    if (gd->level[t] != gd->lowestLevel[t]) {
        SetLevel(gd, t, StepTowards(gd->level[t], gd->lowestLevel[t], true));
        return;
    }
    if (gd->temporalLevel == gd->lowestTemporalLevel) return;
    gd->temporalLevel = StepTowards(gd->temporalLevel, gd->lowestTemporalLevel, true);
    // Restoring the layers gives the next calls spatial steps to take again before the temporal
    // level has to rise once more.
    for (KelUint32 i = 1; i < gd->numSqLyrs; i++) SetLevel(gd, i, gd->highestLevel[i]);
}

// Takes one step up: the first enhancement layer not at its best level moves, and the temporal
// level is touched only when there is none.
void Improve(KelGd *gd) {
    for (KelUint32 i = 1; i < gd->numSqLyrs; i++) {
        if (gd->level[i] != gd->highestLevel[i]) {
            SetLevel(gd, i, StepTowards(gd->level[i], gd->highestLevel[i], false));
            return;
        }
    }
    if (gd->temporalLevel == gd->highestTemporalLevel) return;
    gd->temporalLevel = StepTowards(gd->temporalLevel, gd->highestTemporalLevel, false);
    // Puts the layers at their lowest levels as the temporal level improves, so that the gain from
    // one step stays small: 0/1 goes to 1/0, not straight to 0/0.
    for (KelUint32 i = 1; i < gd->numSqLyrs; i++) SetLevel(gd, i, gd->lowestLevel[i]);
}

// Clamps while still signed; converting first would turn a negative QP into a huge threshold.
KelUint32 LimitQp(KelInt32 qp, KelInt32 highest) { return static_cast<KelUint32>(std::clamp(qp, 1, highest)); }

// The state is stored before the callback runs, and also without a callback, so the same request
// is not raised again on the next picture. The pointer passed leads into gd; its width and height
// must be filled in beforehand.
void Signal(KelGd *gd, KelUint32 state) {
    gd->resizeState = state;
    gd->resizeSignal.state = state;
    if (gd->callback) gd->callback(gd->callbackUserData, &gd->resizeSignal);
}

void ChargeSkippedPicture(KelH264EncSLyrData *layer, const KelUint32 *rates, KelUint32 fps) {
    KelRC *rc = layer->rc;
    const KelUint32 index = layer->dependencyId * 2u + layer->qualityId;
    // kbit/s to bits per picture: 600 at 30 fps charges 20000 bits. The product is taken in 64
    // bits, and a rate of 0 fps counts as 1.
    const KelInt64 charge = static_cast<KelInt64>(rates[index]) * 1000 / std::max<KelUint32>(fps, 1);
    // The charge stops at the floor plus a hundredth of it, so a long run of skipped pictures
    // can't drive the buffer down without end.
    const KelInt64 bottom = rc->bufferFloor + rc->bufferFloor / 100;
    rc->buffer = static_cast<KelInt32>(std::max<KelInt64>(rc->buffer - charge, bottom));
}

}  // namespace

KelGdInstFps *KelGdInstFpsConstruct_(KelGdInstFps *ring) {
    // Entries from before the first picture read as encoded, so they are not taken for skipped
    // ones.
    std::memset(ring->encoded, 1, sizeof ring->encoded);
    ring->oldest = 0;
    ring->newest = 0;
    return ring;
}

void KelGdInstFpsDestruct_(KelGdInstFps *) {}

void KelGdInstFpsAddFrame_(KelGdInstFps *ring, KelBool encoded) {
    ring->newest = (ring->newest + 1) % ringSize;
    ring->encoded[ring->newest] = encoded ? 1 : 0;
    // Drops the oldest entry before the indices can meet: equal indices mean an empty ring, and a
    // full one would look the same.
    if ((ring->newest + 1) % ringSize == ring->oldest) ring->oldest = (ring->oldest + 1) % ringSize;
}

KelUint32 KelGdInstfpsGetInstFps_(const KelGdInstFps *ring, KelUint32 n) {
    const KelUint32 held = (ring->newest + ringSize - ring->oldest) % ringSize;
    if (held < n) return n;
    // The window starts two entries back from the newest.
    KelUint32 skipped = 0;
    // Adding 2 * ringSize keeps the unsigned index from passing below zero: with newest 1 and k 0
    // it wraps to the last slot.
    for (KelUint32 k = 0; k < n; k++) skipped += ring->encoded[(ring->newest + 2 * ringSize - 2 - k) % ringSize] == 0;
    return n - skipped;
}

KelGd *KelGdConstruct_(KelGd *gd, KelUint32 numSqLyrs) {
    KEL_ASSERT(numSqLyrs >= 1 && numSqLyrs <= kelGdMaxSqLyrs);
    // Must come first. It also supplies the defaults not written below: best levels, temporal
    // level 0, input size kept and no callback.
    std::memset(gd, 0, sizeof *gd);
    gd->numSqLyrs = numSqLyrs;
    // Covers the whole array, not just numSqLyrs, because the level setters accept any layer below
    // the maximum.
    for (KelUint32 i = 0; i < kelGdMaxSqLyrs; i++) {
        gd->lowestLevel[i] = 1;
        for (KelBool &coded : gd->codedMask[i]) coded = true;
    }
    gd->lowestTemporalLevel = 3;
    KelGdInstFpsConstruct_(&gd->frames);
    gd->hysteresis = hysteresisStart;
    gd->temporalMode = 4;
    static constexpr KelUint32 dropOne[4] = {37, 37, 39, 40};
    static constexpr KelUint32 dropTwo[4] = {44, 44, 46, 48};
    for (int m = 0; m < kelGdTemporalLayers; m++) {
        gd->dropOneLevelQp[m] = dropOne[m];
        gd->dropTwoLevelsQp[m] = dropTwo[m];
        gd->qpLowerThresh[m] = 30;
    }
    // The middle of the scale lies in the dead band, so neither shrinking nor growing is requested
    // before the average has moved.
    gd->normalizedQpAvg = fullScale / 2;
    gd->resizeFirst = true;
    return gd;
}

void KelGdDestruct_(KelGd *gd) {
    gd->callback = nullptr;
    gd->callbackUserData = nullptr;
    gd->resizeState = RESIZE_KEEP;
}

void KelGdReset_(KelGd *gd) {
    for (auto &mask : gd->codedMask)
        for (KelBool &coded : mask) coded = true;
    // The levels themselves stay; the next SetLevel of a layer derives its mask from them again.
    gd->hysteresis = hysteresisStart;
}

void KelGdSetCallback_(KelGd *gd, KelGdCallback callback, void *userData) {
    gd->callback = callback;
    gd->callbackUserData = userData;
}

KelInt KelGdSetHighestSpatialLevel_(KelGd *gd, KelUint32 sqLyr, KelUint32 level) {
    if (sqLyr >= kelGdMaxSqLyrs || level > 2) return 1;
    // A changed limit takes effect at once and discards any thinning of the layer; setting the
    // same value again leaves the current level alone.
    if (gd->highestLevel[sqLyr] != level) {
        gd->highestLevel[sqLyr] = level;
        SetLevel(gd, sqLyr, level);
    }
    return 0;
}

KelInt KelGdSetLowestSpatialLevel_(KelGd *gd, KelUint32 sqLyr, KelUint32 level) {
    if (sqLyr >= kelGdMaxSqLyrs || level > 2) return 1;
    // Stored without touching the current level. If the top layer is already past the new limit,
    // the next Degrade moves it straight there.
    gd->lowestLevel[sqLyr] = level;
    return 0;
}

KelInt KelGdSetLowestTemporalLevel_(KelGd *gd, KelUint32 level) {
    if (level > 3) return 1;
    if (gd->lowestTemporalLevel != level) {
        gd->lowestTemporalLevel = level;
        gd->temporalLevel = std::min(gd->temporalLevel, level);
    }
    return 0;
}

KelInt KelGdSetDropOneLevelQpThresh_(KelGd *gd, KelUint32 temporalLayer, KelInt32 qp) {
    if (temporalLayer >= kelGdTemporalLayers) return 1;
    gd->dropOneLevelQp[temporalLayer] = LimitQp(qp, 50);
    return 0;
}

KelInt KelGdSetDropTwoLevelsQpThresh_(KelGd *gd, KelUint32 temporalLayer, KelInt32 qp) {
    if (temporalLayer >= kelGdTemporalLayers) return 1;
    gd->dropTwoLevelsQp[temporalLayer] = LimitQp(qp, 50);
    return 0;
}

KelInt KelGdSetQpLowerThresh_(KelGd *gd, KelUint32 temporalLayer, KelInt32 qp) {
    if (temporalLayer >= kelGdTemporalLayers) return 1;
    gd->qpLowerThresh[temporalLayer] = LimitQp(qp, 49);
    return 0;
}

void KelGdCalculateNextLevel_(KelGd *gd, KelUint32 sqIndex, KelUint32 m, const KelRC *rc) {
    // In this mode a step may follow any call, whatever the layer or temporal layer, with no
    // counter in between.
    if (rc->rcMode == 3) {
        // The shared buffer itself tells whether the stream overspends.
        gd->prevTemporalLevel = gd->temporalLevel;
        // The buffer is held to a band of one period's bits around twice the threshold. With t =
        // 50000 and f = 20000, above 120000 degrades, below 80000 improves, and the limits
        // themselves change nothing.
        const KelInt64 b = rc->buffer, t = rc->bufferThreshold, f = rc->periodBits;
        if (b > f + 2 * t)
            Degrade(gd);
        else if (b < 2 * t - f)
            Improve(gd);
        return;
    }
    // Leaves the state alone after a skipped picture, which has no new QP, and for enhancement
    // layers. The test of m also guards the threshold arrays.
    if (!KelGdGetEncoded_(gd, 0) || sqIndex != 0 || m >= kelGdTemporalLayers) return;
    // Saved before a step can change it. On the next base-layer picture without a step both levels
    // become equal, which ends the transition.
    gd->prevTemporalLevel = gd->temporalLevel;
    const KelUint32 top = gd->numSqLyrs - 1;
    const KelUint32 topLevel = gd->level[top];
    // Signed and 64 bits wide, so a negative QP compares as lower than the thresholds.
    const KelInt64 q = rc->qpUnclamped;
    const char *direction = nullptr;
    bool degraded = false;
    // The counter moves on every base-layer picture; a step is taken only on
    // temporal layer 0, after which the counter starts again.
    if (q > gd->dropTwoLevelsQp[m] || q > gd->dropOneLevelQp[m]) {
        // With the defaults on temporal layer 0, QP 46 is above 44 and takes 2, so the second such
        // picture steps (3, 1, -1); QP 40 takes 1 and needs three. A QP between the lower and the
        // drop threshold leaves the counter as it is.
        gd->hysteresis -= q > gd->dropTwoLevelsQp[m] ? 2 : 1;
        if (gd->hysteresis <= 0 && m == 0) {
            Degrade(gd);
            gd->hysteresis = hysteresisStart;
            direction = "decreasing";
            degraded = true;
        }
    } else if (q < gd->qpLowerThresh[m]) {
        gd->hysteresis += 1;
        if (gd->hysteresis >= 6 && m == 0) {
            Improve(gd);
            gd->hysteresis = hysteresisStart;
            direction = "increasing";
        }
    }
    // A step at the end of the ladder changes nothing and is not logged, though the counter has
    // restarted.
    if (direction && (gd->temporalLevel != gd->prevTemporalLevel || gd->level[top] != topLevel)) {
        KEL_LOG_DEBUG(KelLogH264EncoderSts, "GD - %s level = %u/%u(Spatial/Temporal)", direction, gd->level[top],
                      gd->temporalLevel);
        // Said on the way down only: the stream now skips all it may.
        if (degraded && gd->temporalLevel == gd->lowestTemporalLevel)
            KEL_LOG_DEBUG(KelLogH264EncoderSts, "*********Dropping the max. number of frames**********");
    }
}

KelBool KelGdGetEncoded_(const KelGd *gd, KelUint32 k) {
    // ringSize is added before the subtraction to keep the unsigned index from wrapping below
    // zero.
    return gd->frames.encoded[(gd->frames.newest + ringSize - k % ringSize) % ringSize] != 0;
}

KelUint32 KelGdGetEncodedFps_(const KelGd *gd, KelUint32 n) { return KelGdInstfpsGetInstFps_(&gd->frames, n); }

// Skips while a coded picture is still too near. At level 2, a coded picture is followed by a skip
// (e0), another skip (e1), then a coded one. The terms with prev hold the wider spacing of the old
// level for the one gap after an improvement.
KelBool KelGdSkipFrame_(const KelGd *gd) {
    const KelBool e0 = KelGdGetEncoded_(gd, 0), e1 = KelGdGetEncoded_(gd, 1), e2 = KelGdGetEncoded_(gd, 2);
    const KelUint32 prev = gd->prevTemporalLevel;
    switch (gd->temporalLevel) {
    case 1:
        return e0 || (prev == 2 && e1);
    case 2:
        return e0 || e1 || (prev == 3 && e2);
    case 3:
        return e0 || e1 || e2;
    default:
        // Coming back from a thinner level: keep the old spacing once.
        return (prev == 1 && e0) || (prev == 2 && (e0 || e1));
    }
}

// Rounds to the nearest rate, halves up: 30 fps gives 15, 10 and 8 at levels 1, 2 and 3.
KelUint32 KelGdGetFrameRate_(const KelGd *gd, KelUint32 fps) {
    switch (gd->temporalLevel) {
    case 1:
        return std::max<KelUint32>(1, (fps + 1) / 2);
    case 2:
        return std::max<KelUint32>(1, (2 * fps + 3) / 6);
    case 3:
        return std::max<KelUint32>(1, (fps + 2) / 4);
    default:
        return fps;
    }
}

KelUint32 KelGdGetBitDivider_(const KelGd *gd) {
    // The smaller level counts during a change: from 1 to 2 the result stays 2 until both levels
    // are 2, then becomes 3, while from 2 to 1 it drops to 2 at once.
    return 1 + std::min(std::min(gd->prevTemporalLevel, gd->temporalLevel), 3u);
}

KelUint32 KelGdGetFrameType_(KelGd *gd, KelUint32 type, KelUint32 tMode, KelUint32 position, KelInt32 framesEncoded,
                             KelUint32 fps, KelFrameList *frameList) {
    // Recorded ahead of the early returns, so intra pictures update the mode as well.
    gd->temporalMode = tMode;
    if (framesEncoded == 0 || type == 3) return 3;
    if (tMode != 4) return 0;
    if (KelGdGetFrameRate_(gd, fps) <= 10 && frameList->frameIdx % 2 == 1) {
        // Too few pictures for the four-picture cycle: skip its odd position
        // and run the two-picture budgets.
        frameList->frameIdx += 1;
        gd->temporalMode = 2;
    }
    // Compared with the index after any advance above. A position of 0 means no long-term
    // reference, so it must not match index 0.
    return position != 0 && position == frameList->frameIdx ? 1 : type;
}

void KelGdUpdateRcForSkippedEnhLyr_(const KelGd *, KelH264EncSLyrData *layers, KelUint32 numLyrs, KelUint32 sqIndex,
                                    KelUint32 m) {
    const KelRC *skipped = layers[sqIndex].rc;
    // The zero test protects the division below, and the test of m the budget array.
    if (skipped->specialS3Coding || numLyrs == 0 || m >= kelGdTemporalLayers) return;
    // A budget of 12000 bits over three layers takes 4000 from each; the remainder of the division
    // is not charged.
    const KelInt64 share = skipped->targetBits[m] / static_cast<KelInt64>(numLyrs);
    for (KelUint32 i = 0; i < numLyrs; i++) {
        KelRC *rc = layers[i].rc;
        const KelInt64 bottom = rc->bufferFloor + rc->bufferFloor / 100;
        rc->buffer = static_cast<KelInt32>(std::max<KelInt64>(rc->buffer - share, bottom));
    }
}

void KelRCUpdateVbForSkippedFrame_(KelH264EncSLyrData *layers, KelUint32 numLyrs, const KelUint32 *rates,
                                   KelUint32 fps) {
    for (KelUint32 i = 0; i < numLyrs; i++) ChargeSkippedPicture(&layers[i], rates, fps);
}

void KelRCUpdateVbForSkippedFrameGd_(const KelGd *gd, KelH264EncSLyrData *layers, KelUint32 numLyrs,
                                     const KelUint32 *rates, KelUint32 fps) {
    const KelUint32 now = gd->temporalLevel, before = gd->prevTemporalLevel;
    const KelBool lastSkipped = !KelGdGetEncoded_(gd, 1);
    const KelBool twoSkipped = lastSkipped && !KelGdGetEncoded_(gd, 2);
    // Charges just the skips that the old level would not have made. From level 1 to 3, the first
    // skip of the gap is normal and free; the second and third find the picture before them
    // skipped and are charged. From 2 to 3 only the third is.
    const KelBool moving = (now == 1 && before == 0) || (now == 2 && (before == 0 || (before == 1 && lastSkipped))) ||
                           (now == 3 && (before == 0 || (before == 1 && lastSkipped) || (before == 2 && twoSkipped)));
    if (moving) KelRCUpdateVbForSkippedFrame_(layers, numLyrs, rates, fps);
}

void KelGdResetResolutionChangeStat_(KelGd *gd) {
    gd->normalizedQpAvg = fullScale / 2;
    gd->resizeState = RESIZE_KEEP;
    gd->resizeSignal.state = RESIZE_KEEP;
    // The callback is not told of the reset itself; the next update that lands in the dead band
    // signals RESIZE_KEEP.
    gd->resizeFirst = true;
}

void KelGdResolutionChangeUpdate_(KelGd *gd, const KelH264EncSLyrData *base, KelUint32 fps, KelUint32 width,
                                  KelUint32 height, KelUint32 temporalId) {
    // A skipped picture counts as the worst QP position, since skipping already shows a shortage
    // of bits.
    KelInt64 x = fullScale;
    if (!gd->frameSkipped) {
        if (temporalId != 0) return;
        const KelRC *rc = base->rc;
        // An empty range would make the division below divide by zero.
        if (rc->qpMax == rc->qpMin) return;
        KEL_LOG_DEBUG(KelLogH264EncoderSts, "L0 QP = %u. Range = [%u, %u]", static_cast<KelUint32>(rc->qp),
                      static_cast<KelUint32>(rc->qpMin), static_cast<KelUint32>(rc->qpMax));
        // A QP outside the range (an intra picture) counts as its nearer end.
        x = std::clamp<KelInt64>((static_cast<KelInt64>(rc->qp) - rc->qpMin) * fullScale / (rc->qpMax - rc->qpMin), 0,
                                 fullScale);
    }
    // The averaging weight is about 5.4 times the frame rate, rounded up: 30 fps gives 163. At 0
    // fps it is 1, and the average becomes the new value.
    const KelUint64 w = std::max<KelUint64>((static_cast<KelUint64>(fps) * 211 + 38) / 39, 1);
    // With w = 163, an average of 50000 and a skipped picture, (100000 + 162 * 50000) / 163 gives
    // 50306.
    gd->normalizedQpAvg = static_cast<KelUint32>((static_cast<KelUint64>(x) + (w - 1) * gd->normalizedQpAvg) / w);
    KEL_LOG_DEBUG(KelLogH264EncoderSts, "Normalized L0 QP AVG = %u/%u", gd->normalizedQpAvg, fullScale);
    // Filled in before Signal, which hands this record to the callback.
    gd->resizeSignal.width = width;
    gd->resizeSignal.height = height;
    if (gd->normalizedQpAvg >= downsampleAt) {
        // Requests go out on a change of state, not on each picture that stays beyond the limit.
        if (gd->resizeState != RESIZE_DOWN) {
            Signal(gd, RESIZE_DOWN);
            KEL_LOG_DEBUG(KelLogH264EncoderSts, "GD - Signalling for downsample of the input image");
        }
    } else if (gd->normalizedQpAvg <= upsampleAt) {
        if (gd->resizeState != RESIZE_UP) {
            Signal(gd, RESIZE_UP);
            KEL_LOG_DEBUG(KelLogH264EncoderSts, "GD - Signalling for upsample of the input image");
        }
    } else if (gd->resizeState != RESIZE_KEEP || gd->resizeFirst) {
        Signal(gd, RESIZE_KEEP);
        gd->resizeFirst = false;
        KEL_LOG_DEBUG(KelLogH264EncoderSts, "GD - Signalling for maintaining of the current input image size");
    }
}
