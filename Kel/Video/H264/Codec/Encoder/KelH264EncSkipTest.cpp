/*
 * Decides whether the residual left by a prediction quantises to nothing, so that the macroblock
 * needs no coefficients. A quick verdict works from the samples alone with the 4x4 transform and
 * answers none, level kept or maybe; its C or AVX2 form is picked once from the CPU features. The
 * slower test runs the coding's own transform, quantiser and elimination in the slice context and
 * reads the coded block patterns. It follows the layer's transform selection and uses the quick
 * verdict to spare a second coding pass with the 4x4 transform.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSkipTest.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncScan.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// The 4x4 transform and quantiser's levels of one block of residuals (rows
// srcPitch and predPitch apart), raster order, and the sum of its residuals.
void BlockLevels(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt32 predPitch, KelUint32 qp,
                 KelInt16 *levels, KelInt32 *sum) {
    KelInt16 res[16], coef[16];
    KelInt32 total = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            res[4 * y + x] = static_cast<KelInt16>(src[y * srcPitch + x] - pred[y * predPitch + x]);
            // A residual lies within -255..255, so the sum of sixteen stays within 4080 either way
            // and fits the 16-bit chroma DC array later.
            total += res[4 * y + x];
        }
    *sum = total;
    KelTrans4x4_C_(res, 4, coef, 4);
    const KelQuantTable &t = kelTblQuant4x4;
    for (int i = 0; i < 16; ++i)
        levels[i] = KelEncQuantLevel_(coef[i], kelTblV[qp % 6][i], t.offsetInter[qp], t.qBits[qp]);
}

// Passing 1 as from leaves out the DC position; a block of zeros gives 0.
KelInt32 LargestMagnitude(const KelInt16 *levels, int from) {
    KelInt32 largest = 0;
    for (int i = from; i < 16; ++i) largest = std::max(largest, std::abs(static_cast<KelInt32>(levels[i])));
    return largest;
}

// The zig-zag mask of a block's non-zero levels (raster order).
KelUint32 ZigzagMask(const KelInt16 *levels) {
    // Bit positions follow the scan, not the raster: a lone level at raster index 4 (row 1, column
    // 0) is second after the DC and gives mask 4. Magnitudes are lost here, so callers test them
    // separately.
    KelUint32 zigzag = 0;
    for (int i = 0; i < 16; ++i)
        if (levels[i] != 0) zigzag |= 1u << kelEncZigzagOfRaster4x4[i];
    return zigzag;
}

}  // namespace

// Set during static initialisation, so calls need no CPU test, but static initialisers in other
// files cannot count on it being set yet.
const KelEncSkipTestVerdict4x4Fn kelEncSkipTestVerdict4x4_ =
    KelEncSkipTestVerdict4x4FromFeatures(KelPlatformCpuFeatures());

// Luma is judged first, then the chroma DC, then the chroma AC, and the first level that cannot be
// dropped ends the work. None is returned only after all three have passed.
KelUint8 KelEncSkipTestVerdict4x4_C_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                     KelInt32 srcPitchY, KelInt32 srcPitchC, const KelUint8 *predY,
                                     KelInt32 predPitchY, const KelUint8 *predCb, const KelUint8 *predCr,
                                     KelUint32 qpY, KelUint32 qpC, KelBool coefZeroing) {
    KelInt32 sum = 0;
    KelInt16 levels[16];
    KelUint32 total = 0;
    bool groupKept = false;
    for (int g = 0; g < 4; ++g) {
        KelInt32 largest = 0;
        KelUint32 cost = 0;
        for (int q = 0; q < 4; ++q) {
            // Blocks are visited by 8x8 group because the drop cost is kept per group: g 3, q 2 is
            // the block at row 12, column 8.
            const int y = 8 * (g / 2) + 4 * (q / 2), x = 8 * (g % 2) + 4 * (q % 2);
            BlockLevels(srcY + y * srcPitchY + x, srcPitchY, predY + y * predPitchY + x, predPitchY, qpY, levels, &sum);
            largest = std::max(largest, LargestMagnitude(levels, 0));
            cost += KelEncSkipTestUnitCost_(ZigzagMask(levels));
        }
        // A magnitude above 1 always survives, and a 1 survives when zeroing is off. Beyond this
        // line the group holds only 0 and 1 magnitudes, or nothing but zeros with zeroing off.
        if (largest > 1 || (largest == 1 && !coefZeroing)) return kelEncSkipTestLevelKept;
        total += cost;
        groupKept = groupKept || cost > kelEncGroupDropCost;
    }
    // Luma is kept only if both limits are passed: some group costs more than its own limit and
    // the whole macroblock more than the luma limit. Cheap groups still count in the total.
    if (groupKept && total > kelEncLumaDropCost) return kelEncSkipTestLevelKept;
    // Position 0 of a chroma block is its DC, coded apart from the block
    // (its level still counts in the cost of the component's AC part).
    const KelQuantTable &d = kelTblQuantDc;
    const std::pair<const KelUint8 *, const KelUint8 *> comps[2] = {{srcCb, predCb}, {srcCr, predCr}};
    // All blocks are stored because the DC verdict needs the four sums of a component and comes
    // before the AC levels are looked at.
    KelInt16 blocks[2][4][16];
    bool dcLevel = false;
    for (int k = 0; k < 2; ++k) {
        KelInt16 dc[4];
        for (int b = 0; b < 4; ++b) {
            const int y = 4 * (b / 2), x = 4 * (b % 2);
            // The chroma prediction has a fixed pitch of 8, unlike the source: block 3 starts at 8
            // * 4 + 4 = 36.
            BlockLevels(comps[k].first + y * srcPitchC + x, srcPitchC, comps[k].second + 8 * y + x, 8, qpC,
                        blocks[k][b], &sum);
            // The sum of a block's residuals equals its DC coefficient in this transform, so the
            // unquantised DC need not be taken from BlockLevels.
            dc[b] = static_cast<KelInt16>(sum);
        }
        KelEncTransChromaDc_(dc);
        for (KelInt16 c : dc)
            dcLevel = dcLevel || KelEncQuantLevel_(c, kelTblV[qpC % 6][0], d.offsetInter[qpC], d.qBits[qpC]) != 0;
    }
    // Cost never drops a DC level here. With qpY 18 or more the answer is final; at 17 or less it
    // stays open and the caller runs the real coding.
    if (dcLevel) return qpY > 17 ? kelEncSkipTestLevelKept : kelEncSkipTestMaybe;
    for (int k = 0; k < 2; ++k) {
        KelInt32 largestAc = 0, largest = 0;
        KelUint32 cost = 0;
        for (const KelInt16 *b : blocks[k]) {
            largestAc = std::max(largestAc, LargestMagnitude(b, 1));
            largest = std::max(largest, LargestMagnitude(b, 0));
            cost += KelEncSkipTestUnitCost_(ZigzagMask(b));
        }
        // A component with no AC level passes even if position 0 holds one, as the DC was settled
        // above.
        if (largestAc == 0) continue;
        // Position 0 counts in both tests: an AC level of 1 beside a position 0 level of 2 is
        // kept. Unlike luma, a cost equal to the limit is already enough to keep the component.
        if (!coefZeroing || largest > 1 || cost >= kelEncChromaDropCost) return kelEncSkipTestLevelKept;
    }
    return kelEncSkipTestNone;
}

KelEncSkipTestVerdict4x4Fn KelEncSkipTestVerdict4x4FromFeatures(uint32_t features) {
    if ((features & KEL_CPU_FEATURE_SSE2) && (features & KEL_CPU_FEATURE_AVX2)) return KelEncSkipTestVerdict4x4_AVX2_;
    return KelEncSkipTestVerdict4x4_C_;
}

// Overwrites the coefficient workspace and slice state in es. On true both block patterns are 0;
// on false they are just what the last pass left, possibly 0 as well, so the return value is what
// counts.
KelBool KelEncSkipTestResidualVanishesByCoding_(KelH264EncSlice *es, const KelH264EncSLyrData *layer,
                                                const KelMb *mb, const KelUint8 *srcY, const KelUint8 *srcCb,
                                                const KelUint8 *srcCr, KelInt32 srcPitchY, KelInt32 srcPitchC,
                                                const KelUint8 *predY, KelInt32 predPitchY, const KelUint8 *predCb,
                                                const KelUint8 *predCr) {
    KelEncResidualWs &w = es->ws;
    KelSlice *s = &es->slice;
    // The residual, transform and quantiser the coding runs, on the
    // prediction where it lies: what levels it leaves.
    const KelEncResiduePred pred = {predY, predCb, predCr, predPitchY};
    const auto code = [&](KelUint8 t8x8) {
        KelResidueTransQuantAt_(srcY, srcCb, srcCr, srcPitchY, srcPitchC, &pred, es, mb->qp, mb->qpC, t8x8);
        // Elimination works on the quantised levels, so it has to follow the transform and come
        // before the block patterns are read.
        KelTransQuantEliminateQuantised_(es, mb->qp, false, layer->coefZeroing);
    };
    const auto none = [&] { return s->cbpY == 0 && s->cbpC == 0; };
    // The 4x4 transform after the 8x8 one: the first step first.
    const auto none4x4 = [&] {
        const KelUint8 r = kelEncSkipTestVerdict4x4_(srcY, srcCb, srcCr, srcPitchY, srcPitchC, predY, predPitchY,
                                                     predCb, predCr, mb->qp, mb->qpC, layer->coefZeroing);
        if (r == kelEncSkipTestNone) {
            // The quick verdict leaves the slice alone, and in selection 2 the 8x8 pass has left
            // cbpY non-zero, so both patterns are cleared to match the answer.
            s->cbpY = s->cbpC = 0;
            return true;
        }
        if (r == kelEncSkipTestLevelKept) return false;
        code(0);
        return none();
    };
    switch (layer->transformSelection) {
    case 0: code(0); return none();  // the first step (in line) could not tell
    case 1: code(1); return none();
    case 2: {
        // The 8x8 transform unless it leaves levels past the first 16
        // zig-zag positions (magnitudes adding up to more than 1).
        code(1);
        if (none()) return true;
        if (s->cbpC != 0) return false;  // the chroma does not depend on the luma's transform
        KelUint32 high = 0;
        for (KelUint32 g = 0; g < 4; ++g)
            for (KelUint32 z = 16; z < 64; ++z)
                high += static_cast<KelUint32>(std::abs(w.coefY[64 * g + kelTblScan8x8Raster[z]]));
        // Levels of 1 at scan positions 20 and 40 add up to 2, so the 4x4 transform gets its try.
        // With a sum of 1 or less the 8x8 result stands, and it was not empty.
        if (high <= 1) return false;
        return none4x4();
    }
    // Both transforms must leave nothing here: a level kept by either one gives false.
    default:
        code(1);
        if (!none()) return false;
        return none4x4();
    }
}
