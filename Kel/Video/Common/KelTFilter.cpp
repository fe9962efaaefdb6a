// The temporal filter's record and its portable kernels, which define the
// result of every variant.
#include "Kel/Video/Common/KelTFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Kel/Video/Common/KelVideoTables.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

namespace {

using kelvideokernels::Row;

// The values are matched to the fields by position, so the order of the fields in the record must
// not change without changing this list.
constexpr KelTFilter kDefaults = {true, 1, 1, 1, 256, 64, 10, 10, 2, 2, 1024, 20, 64, 10, 2, 128};

// The offset of 256 keeps the table index positive for either sign: it runs from 1 for 0 - 255 to
// 511 for 255 - 0.
inline KelUint AbsDiff(KelUint8 a, KelUint8 b) { return KelTblAbsUI8[static_cast<size_t>(256 + a - b)]; }

KelUint Sum(const KelUint8 *p, KelInt pitch, KelUint n) {
    KelUint s = 0;
    for (KelUint y = 0; y < n; ++y)
        for (KelUint x = 0; x < n; ++x) s += Row(p, pitch, y)[x];
    return s;
}

// Counts for one plane: samples that differ from the reference by more than a limit, the sum of
// absolute differences, and the sum of steps between neighbours in the output.
struct PlaneStats {
    KelUint changed = 0, sad = 0, texture = 0;
};

// Filters (or, with filter false, copies) one n x n plane and counts.
PlaneStats Plane(const KelUint8 *cur, KelInt cp, const KelUint8 *ref, KelInt rp, KelUint8 *out, KelInt op, KelUint n,
                 KelUint filterThresh, KelUint changeThresh, bool filter) {
    PlaneStats st;
    for (KelUint y = 0; y < n; ++y) {
        const KelUint8 *c = Row(cur, cp, y);
        const KelUint8 *r = Row(ref, rp, y);
        KelUint8 *o = Row(out, op, y);
        for (KelUint x = 0; x < n; ++x) {
            // The difference is taken from the unfiltered input, so the changed count and the sum
            // do not depend on whether filtering is on.
            const KelUint d = AbsDiff(c[x], r[x]);
            st.sad += d;
            st.changed += d > changeThresh;
            // Close samples are blended as 7/16 current and 9/16 reference, so 100 against 110
            // gives 1,698 >> 4 = 106. Larger differences keep the current sample, which stops
            // moving detail from leaving a trail.
            o[x] = (filter && d <= filterThresh) ? static_cast<KelUint8>((7 * c[x] + 9 * r[x] + 8) >> 4) : c[x];
            // Only the separate pairs (0,1), (2,3) and so on are compared, and on the output, so
            // filtering can lower the texture value.
            if (x & 1) {
                st.texture += AbsDiff(o[x - 1], o[x]);
            }
        }
    }
    return st;
}

KelUint8 Process(bool filter, KEL_TFILTER_KERNEL_ARGS) {
    // A slope of 0 turns the luma adjustment off. Otherwise 128 stands for a factor of one: slope
    // 128 with offset 5 turns 100 into 105. The lower limit is applied last and wins if the two
    // limits cross.
    if (adjSlope != 0) {
        for (KelUint y = 0; y < 16; ++y) {
            const KelUint8 *c = Row(curY, curLumaPitch, y);
            for (KelUint x = 0; x < 16; ++x) {
                KelUint v = ((static_cast<KelUint>(c[x]) * adjSlope) >> 7) + adjOffset;
                v = v > adjMax ? adjMax : v;
                scratch[16 * y + x] = static_cast<KelUint8>(v < adjMin ? adjMin : v);
            }
        }
        // From here on the adjusted copy replaces the input, so the sums, the differences and the
        // output are all based on it. scratch must hold 256 bytes.
        curY = scratch;
        curLumaPitch = 16;
    }
    // The sums are compared without dividing, so a block that is brighter by one level throughout
    // differs by 256.
    const KelUint sc = Sum(curY, curLumaPitch, 16), sr = Sum(refY, refLumaPitch, 16);
    const KelUint dc = sc > sr ? sc - sr : sr - sc;
    *dcDiff = dc;
    // A block whose overall brightness barely moved counts as background, which selects both its
    // blending limit and its change limit.
    const bool lumaBkg = dc <= tf->blkThreshLuma;
    const PlaneStats y = Plane(curY, curLumaPitch, refY, refLumaPitch, outY, outLumaPitch, 16,
                               lumaBkg ? tf->threshBkgLuma : tf->threshNonBkgLuma,
                               lumaBkg ? tf->changeThreshBkg : tf->changeThreshNonBkg, filter);
    KelUint changedChroma[2];
    const KelUint8 *cc[2] = {curU, curV}, *rc[2] = {refU, refV};
    KelUint8 *oc[2] = {outU, outV};
    // Each chroma plane makes its own background choice from 64 samples. The change limits are the
    // same fields that luma uses; only the blending limits are separate.
    for (int p = 0; p < 2; ++p) {
        const KelUint a = Sum(cc[p], curChromaPitch, 8), b = Sum(rc[p], refChromaPitch, 8);
        const bool bkg = (a > b ? a - b : b - a) <= tf->blkThreshChroma;
        changedChroma[p] = Plane(cc[p], curChromaPitch, rc[p], refChromaPitch, oc[p], outChromaPitch, 8,
                                 bkg ? tf->threshBkgChroma : tf->threshNonBkgChroma,
                                 bkg ? tf->changeThreshBkg : tf->changeThreshNonBkg, filter)
                               .changed;
    }
    KelUint8 result = 0;
    // Luma must pass both the count and the sum, while chroma is judged by its changed count
    // alone. The flat test is strict, so a flatThresh of 0 never sets that flag.
    if (y.changed <= tf->bkgMaxChangedLuma && y.sad <= tf->bkgMaxSadLuma) result |= KEL_TFILTER_LUMA_BACKGROUND;
    if (changedChroma[0] <= tf->bkgMaxChangedCb) result |= KEL_TFILTER_CB_UNCHANGED;
    if (changedChroma[1] <= tf->bkgMaxChangedCr) result |= KEL_TFILTER_CR_UNCHANGED;
    if (static_cast<KelInt64>(y.texture) < tf->flatThresh) result |= KEL_TFILTER_LUMA_FLAT;
    return result;
}

void Strong(KelUint32 thresh, const KelUint8 *cur, KelInt cp, const KelUint8 *ref, KelInt rp, KelUint8 *out, KelInt op,
            KelUint n) {
    for (KelUint y = 0; y < n; ++y)
        for (KelUint x = 0; x < n; ++x) {
            // This picks one of the two samples and does not blend. With a threshold of 10, a
            // current 100 against a reference 110 gives 110, but against 111 it stays 100.
            const KelUint8 c = Row(cur, cp, y)[x], r = Row(ref, rp, y)[x];
            Row(out, op, y)[x] = AbsDiff(c, r) > thresh ? c : r;
        }
}

}  // namespace

KelTFilter *KelTFilterConstruct(KelTFilter *tf) {
    *tf = kDefaults;
    return tf;
}
KelTFilter *KelTFilterConstructCopy(KelTFilter *tf, const KelTFilter *source) {
    *tf = *source;
    return tf;
}
KelTFilter *KelTFilterAssign(KelTFilter *tf, const KelTFilter *source) {
    *tf = *source;
    return tf;
}
void KelTFilterDestruct(KelTFilter *) {}
// The kernels here do not read this switch, so turning the filter off has an effect only if the
// caller checks it.
KelBool KelTFilterIsOn(const KelTFilter *tf) { return tf->on; }
KelInt KelTFilterSetOn(KelTFilter *tf, KelBool on) {
    tf->on = on;
    return 0;
}
// Both limits apply to whole-block sums: a shift of one level per sample is 256 for luma but 64
// for chroma. The largest luma difference, 65,280, still fits the 16-bit setting.
KelInt KelTFilterSetBlkThresh(KelTFilter *tf, KelUint16 luma, KelUint16 chroma) {
    tf->blkThreshLuma = luma;
    tf->blkThreshChroma = chroma;
    return 0;
}
void KelTFilterGetThreshBkg(const KelTFilter *tf, KelUint8 *luma, KelUint8 *chroma) {
    *luma = tf->threshBkgLuma;
    *chroma = tf->threshBkgChroma;
}
// A limit of 0 lets only equal samples blend, and those come back unchanged, so it effectively
// stops filtering for background planes.
KelInt KelTFilterSetThreshBkg(KelTFilter *tf, KelUint8 luma, KelUint8 chroma) {
    tf->threshBkgLuma = luma;
    tf->threshBkgChroma = chroma;
    return 0;
}
void KelTFilterGetThreshNonBkg(const KelTFilter *tf, KelUint8 *luma, KelUint8 *chroma) {
    *luma = tf->threshNonBkgLuma;
    *chroma = tf->threshNonBkgChroma;
}
KelInt KelTFilterSetThreshNonBkg(KelTFilter *tf, KelUint8 luma, KelUint8 chroma) {
    tf->threshNonBkgLuma = luma;
    tf->threshNonBkgChroma = chroma;
    return 0;
}
// All four limits are inclusive. A luma block with all 256 samples changed can never pass an 8-bit
// limit, while a chroma limit of 64 or more always passes.
KelInt KelTFilterSetBkgRequirement(KelTFilter *tf, KelUint32 maxSad, KelUint8 changedLuma, KelUint8 changedCb,
                                   KelUint8 changedCr) {
    tf->bkgMaxSadLuma = maxSad;
    tf->bkgMaxChangedLuma = changedLuma;
    tf->bkgMaxChangedCb = changedCb;
    tf->bkgMaxChangedCr = changedCr;
    return 0;
}
KelTFilter *KelTFilterResetThresh(KelTFilter *tf) {
    // The switch and dcThresh are saved first because the assignment below overwrites the whole
    // record. All other settings return to their defaults.
    const KelBool on = tf->on;
    const KelUint16 dcThresh = tf->dcThresh;
    *tf = kDefaults;
    tf->on = on;
    tf->dcThresh = dcThresh;
    return tf;
}

KelUint32 KelTFilterLargestChange(const KelTFilter *tf) {
    // c - (7 c + 9 r + 8) >> 4 is ceil((9 (c - r) - 8) / 16): largest in
    // magnitude, (9 t + 8) >> 4, where r - c = t.
    const KelUint32 t = std::max({tf->threshBkgLuma, tf->threshNonBkgLuma, tf->threshBkgChroma, tf->threshNonBkgChroma});
    // For t = 8 this gives 5: current 100 moves to 105 against 108, but only down to 96 against
    // 92. The luma adjustment is not included in this bound.
    return (9 * t + 8) >> 4;
}

KelUint8 KelTFilterProcessYuv420Blk16x16_C_(KEL_TFILTER_KERNEL_ARGS) {
    return Process(true, tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                   refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, dcDiff, adjMin, adjMax, adjOffset,
                   adjSlope, scratch);
}

KelUint8 KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_C_(KEL_TFILTER_KERNEL_ARGS) {
    // The output is still written, as a copy of the current planes with any luma adjustment
    // applied. The flat flag is then measured on that copy and can differ from the filtering form.
    return Process(false, tf, curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,
                   refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch, dcDiff, adjMin, adjMax, adjOffset,
                   adjSlope, scratch);
}

void KelTFilterProcessYuv420Blk16x16StrongFilter_C_(KEL_TFILTER_STRONG_ARGS) {
    // Bits 1, 2 and 4 select Y, U and V, so a mask of 5 leaves outU unwritten.
    if (planeMask & 1) Strong(thresh, curY, curLumaPitch, refY, refLumaPitch, outY, outLumaPitch, 16);
    if (planeMask & 2) Strong(thresh, curU, curChromaPitch, refU, refChromaPitch, outU, outChromaPitch, 8);
    if (planeMask & 4) Strong(thresh, curV, curChromaPitch, refV, refChromaPitch, outV, outChromaPitch, 8);
}

void KelTFilterProcessYuv420Row_C_(KEL_TFILTER_ROW_ARGS) {
    for (KelUint i = 0; i < count; ++i) {
        // Block i starts 16 luma and 8 chroma samples further right for each step. flags and
        // dcDiff need one entry per block, while scratch is reused because each block is finished
        // before the next begins.
        flags[i] = Process(filter != 0, tf, curY + 16 * i, curU + 8 * i, curV + 8 * i, curLumaPitch, curChromaPitch,
                           refY + 16 * i, refU + 8 * i, refV + 8 * i, refLumaPitch, refChromaPitch, outY + 16 * i,
                           outU + 8 * i, outV + 8 * i, outLumaPitch, outChromaPitch, &dcDiff[i], adjMin, adjMax,
                           adjOffset, adjSlope, scratch);
    }
}

void KelTFilterProcessYuv420RowStrongFilter_C_(KEL_TFILTER_STRONG_ROW_ARGS) {
    for (KelUint i = 0; i < count; ++i) {
        // One threshold and one plane mask apply to the whole run of blocks, and a count of 0
        // writes nothing.
        KelTFilterProcessYuv420Blk16x16StrongFilter_C_(thresh, curY + 16 * i, curU + 8 * i, curV + 8 * i, curLumaPitch,
                                                       curChromaPitch, refY + 16 * i, refU + 8 * i, refV + 8 * i,
                                                       refLumaPitch, refChromaPitch, outY + 16 * i, outU + 8 * i,
                                                       outV + 8 * i, outLumaPitch, outChromaPitch, planeMask);
    }
}
