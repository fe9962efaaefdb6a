// Sub-sample refinement. Fractional costs read the reference's precomputed
// half-sample planes; a quarter-sample trial takes the SAD against the
// average of two of them in one call (without the context's kernels
// installed: averages them into qpelBlock, then one SAD call).
#include <cstdint>
#include <cstring>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationMvp.h"
#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeSubPelCross.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"

using namespace kelme;

namespace {

// A vector stored as one word: its readers load it so at once, which two
// halves stored apart would keep waiting for the stores.
[[gnu::always_inline]] inline void PutMv(KelMv *to, KelMv v) {
    const KelUint32 w = static_cast<KelUint16>(v.x) | static_cast<KelUint32>(static_cast<KelUint16>(v.y)) << 16;
    std::memcpy(to, &w, sizeof w);
}

// The two planes (0 full, 1 horizontal half, 2 vertical half, 3 centre)
// averaged for the fraction (x & 3, y & 3), entry 4 (x & 3) + (y & 3). A
// full- or half-sample fraction names its own plane twice.
constexpr KelUint8 kQPelPlanes[16][2] = {{0, 0}, {0, 2}, {2, 2}, {0, 2}, {1, 0}, {1, 2}, {2, 3}, {1, 2},
                                         {1, 1}, {1, 3}, {3, 3}, {1, 3}, {1, 0}, {1, 2}, {3, 2}, {1, 2}};

struct QPelSources {
    const KelUint8 *a, *b;
};

// Where the prediction at (x, y) quarter samples reads, planes pointing at
// the block's own position: the rounded average of the first plane at
// column x >> 2, row (y + 1) >> 2 and the second at column (x + 1) >> 2,
// row y >> 2. A full- or half-sample position reads one block twice
// (a == b). With the fractions known at compile time (the searches pass
// offsets from a centre of known phase) it folds to two additions.
[[gnu::always_inline]] inline QPelSources QPelAt(const KelUint8 *const planes[4], intptr_t pitch, KelInt32 x,
                                                 KelInt32 y) {
    const KelUint8 *pair = kQPelPlanes[4 * (x & 3) + (y & 3)];
    return {planes[pair[0]] + ((y + 1) >> 2) * pitch + (x >> 2), planes[pair[1]] + (y >> 2) * pitch + ((x + 1) >> 2)};
}

// The plane of a full- or half-sample fraction (x & 3, y & 3 even): bit 0
// the horizontal half, bit 1 the vertical half; the same plane as the
// table's, without its two loads.
constexpr KelUint32 EvenPlane(KelInt32 x, KelInt32 y) { return static_cast<KelUint32>(((x & 2) >> 1) | (y & 2)); }
static_assert(EvenPlane(0, 0) == kQPelPlanes[0][0] && EvenPlane(0, 2) == kQPelPlanes[2][0] &&
              EvenPlane(2, 0) == kQPelPlanes[8][0] && EvenPlane(2, 2) == kQPelPlanes[10][0]);

// Rows four at a time (every height of the search is a multiple of four),
// each row addressed from the group's first (plus one to three pitches), so
// that a group moves the two pointers once rather than every row.
template <KelUint32 W, KelUint32 H>
[[gnu::always_inline]] inline void CopyRows(const KelUint8 *src, intptr_t pitch, KelUint8 *dst, intptr_t dstPitch) {
    static_assert(H % 4 == 0);
    const intptr_t pitch2 = Opaque(2 * pitch), pitch3 = Opaque(3 * pitch);
    const intptr_t dstPitch2 = Opaque(2 * dstPitch), dstPitch3 = Opaque(3 * dstPitch);
#pragma GCC unroll 4
    for (KelUint32 r = 0; r < H; r += 4, src += 4 * pitch, dst += 4 * dstPitch) {
        std::memcpy(dst, src, W);
        std::memcpy(dst + dstPitch, src + pitch, W);
        std::memcpy(dst + dstPitch2, src + pitch2, W);
        std::memcpy(dst + dstPitch3, src + pitch3, W);
    }
}

// The motion search's block sizes (else false).
[[gnu::always_inline]] inline bool CopyBlock(const KelUint8 *src, intptr_t pitch, KelUint8 *dst, intptr_t dstPitch,
                                             KelUint32 w, KelUint32 h) {
    switch (w << 8 | h) {
    case 16 << 8 | 16: CopyRows<16, 16>(src, pitch, dst, dstPitch); return true;
    case 16 << 8 | 8: CopyRows<16, 8>(src, pitch, dst, dstPitch); return true;
    case 8 << 8 | 16: CopyRows<8, 16>(src, pitch, dst, dstPitch); return true;
    case 8 << 8 | 8: CopyRows<8, 8>(src, pitch, dst, dstPitch); return true;
    case 8 << 8 | 4: CopyRows<8, 4>(src, pitch, dst, dstPitch); return true;
    case 4 << 8 | 8: CopyRows<4, 8>(src, pitch, dst, dstPitch); return true;
    case 4 << 8 | 4: CopyRows<4, 4>(src, pitch, dst, dstPitch); return true;
    default: return false;
    }
}

// The full- or half-sample block at (mvx, mvy) quarter samples from offset
// (mvx, mvy even).
[[gnu::always_inline]] inline const KelUint8 *EvenBlock(const KelUint8 *const planes[4], intptr_t offset,
                                                       intptr_t pitch, KelInt32 mvx, KelInt32 mvy) {
    return planes[EvenPlane(mvx, mvy)] + offset + (mvy >> 2) * pitch + (mvx >> 2);
}

// Every prediction but a full- or half-sample 16x16 one. Out of line, so
// that the common one keeps its few registers and no frame.
[[gnu::noinline]] void PredictOther(const KelUint8 *const planes[4], intptr_t offset, KelInt32 pitch, KelInt32 mvx,
                                    KelInt32 mvy, KelUint8 *dst, KelInt32 dstPitch, KelUint32 width,
                                    KelUint32 height) {
    // A full- or half-sample prediction is its plane's block: copied, not
    // averaged with itself.
    if (!((mvx | mvy) & 1) && CopyBlock(EvenBlock(planes, offset, pitch, mvx, mvy), pitch, dst, dstPitch, width, height))
        return;
    const QPelSources s = QPelAt(planes, pitch, mvx, mvy);
    KelGetQPel_AUTO_(s.a + offset, s.b + offset, pitch, dst, dstPitch, width, height);
}

}  // namespace

void KelMEQPelPredictAt_(const KelUint8 *const planes[4], intptr_t offset, KelInt32 pitch, KelInt32 mvx, KelInt32 mvy,
                         KelUint8 *dst, KelInt32 dstPitch, KelUint32 width, KelUint32 height) {
    // Most predictions (about nine in ten) are full- or half-sample 16x16
    // ones: those here, the rest out of line.
    if (!((mvx | mvy) & 1) && (width << 8 | height) == (16 << 8 | 16)) [[likely]] {
        CopyRows<16, 16>(EvenBlock(planes, offset, pitch, mvx, mvy), pitch, dst, dstPitch);
        return;
    }
    PredictOther(planes, offset, pitch, mvx, mvy, dst, dstPitch, width, height);
}

void KelMEQPelPredict_(const KelUint8 *const planes[4], KelInt32 pitch, KelInt32 mvx, KelInt32 mvy, KelUint8 *dst,
                       KelInt32 dstPitch, KelUint32 width, KelUint32 height) {
    KelMEQPelPredictAt_(planes, 0, pitch, mvx, mvy, dst, dstPitch, width, height);
}

KelUint32 KelMECalculateHPelCost_(KelMEContext *me, KelInt32 mvx, KelInt32 mvy, KelMv mvp, KelUint32 blockType,
                                  KelUint32 lambda) {
    if ((mvx & 1) && (mvy & 1)) KelDoAssert_("!((mvx)&1 && (mvy)&1)", __func__, __FILE__, __LINE__);
    return KelMESadBaseMV(me, mvx, mvy, blockType) + MvCost(lambda, mvx - mvp.x, mvy - mvp.y);
}

KelBool KelMEHPelSearchOneBlk_(KelMEContext *me, KelUint32 *best, KelUint32 blockType, KelUint32 lambda, KelMv mvp,
                               KelInt32 mvx, KelInt32 mvy, KelMv *bestMv) {
    if ((mvx & 1) && (mvy & 1)) KelDoAssert_("!((nTempMVx)&1 && (nTempMVy)&1)", __func__, __FILE__, __LINE__);
    const KelUint32 cost = KelMECalculateHPelCost_(me, mvx, mvy, mvp, blockType, lambda);
    if (cost >= *best) return false;
    *best = cost;
    *bestMv = {static_cast<KelInt16>(mvx), static_cast<KelInt16>(mvy)};
    return true;
}

namespace {

// QuarterSad without an averaging SAD kernel: averaged into qpelBlock, then
// one SAD call.
[[gnu::noinline]] KelUint QuarterSadCopied(KelMEContext *me, QPelSources s, KelUint32 bt) {
    KelGetQPel_AUTO_(s.a, s.b, me->refStride, me->qpelBlock, 16, KelTblBlkDim[bt][0], KelTblBlkDim[bt][1]);
    return me->sad[bt](me->orgBlock, me->orgStride, me->qpelBlock, 16);
}

// The SAD of a quarter-sample position (one call; ++sadCalls). In line, so
// that the searches call the kernel itself.
[[gnu::always_inline]] inline KelUint QuarterSad(KelMEContext *me, QPelSources s, KelUint32 bt) {
    ++me->sadCalls;
    if (const KelSADAvgFn sadAvg = me->sadAvg[bt]) [[likely]]
        return sadAvg(me->orgBlock, me->orgStride, s.a, s.b, me->refStride);
    return QuarterSadCopied(me, s, bt);
}

}  // namespace

KelUint32 KelMECalculateCost_(KelMEContext *me, KelInt32 mvx, KelInt32 mvy, KelMv mvp, KelUint32 blockType,
                              KelUint32 lambda) {
    if (!(mvx & 1) && !(mvy & 1)) return KelMECalculateHPelCost_(me, mvx, mvy, mvp, blockType, lambda);
    KelMEHalfPelNeed_(me, mvx, mvy, blockType);
    return QuarterSad(me, QPelAt(me->refPlane, me->refStride, mvx, mvy), blockType) +
           MvCost(lambda, mvx - mvp.x, mvy - mvp.y);
}

KelBool KelMEQPelSearch_(KelMEContext *me, KelUint32 *best, KelUint32 blockType, KelMv mvp, KelInt32 mvx,
                         KelInt32 mvy, KelMv *bestMv, KelUint32 lambda) {
    const KelUint32 cost = KelMECalculateCost_(me, mvx, mvy, mvp, blockType, lambda);
    if (cost >= *best) return false;
    *best = cost;
    *bestMv = {static_cast<KelInt16>(mvx), static_cast<KelInt16>(mvy)};
    return true;
}

namespace {

// The two corners towards the winner of a cross at distance d (0 left,
// 1 right, 2 up, 3 down; -1: none), as offsets from its centre.
template <typename Try>
[[gnu::always_inline]] inline void Corners(KelInt32 d, int winner, Try &&tryAt) {
    switch (winner) {
    case 0:
        tryAt(-d, d);
        tryAt(-d, -d);
        break;
    case 1:
        tryAt(d, d);
        tryAt(d, -d);
        break;
    case 2:
        tryAt(-d, -d);
        tryAt(d, -d);
        break;
    case 3:
        tryAt(-d, d);
        tryAt(d, d);
        break;
    default: break;
    }
}

// Left, right, up, down at distance d, then the two corners towards the
// winner (none: no corners). try(x, y) costs a point and says whether it won.
template <typename Try>
void CrossThenCorners(KelInt32 x, KelInt32 y, KelInt32 d, Try &&tryAt) {
    const KelInt32 cross[4][2] = {{x - d, y}, {x + d, y}, {x, y - d}, {x, y + d}};
    int winner = -1;
    for (int k = 0; k < 4; ++k)
        if (tryAt(cross[k][0], cross[k][1])) winner = k;
    Corners(d, winner, [&](KelInt32 dx, KelInt32 dy) { return tryAt(x + dx, y + dy); });
}

// One diamond of DiamondX4: the block's settings, and the best cost and
// vector so far.
struct Diamond {
    KelMEContext *me;
    const KelUint8 *org;
    intptr_t pitch;
    KelInt32 orgStride;
    KelUint32 bt, lambda;
    KelMv mvp;
    KelUint32 best;
    KelMv mv;
};

// The vector bits of one step at distance d around (x, y): each component
// minus the predictor's at offsets -d, 0 and d. The cross and its corners
// take every cost from these six.
struct StepBits {
    KelUint32 x[3], y[3];
};

// The bits of v - d, v and v + d into out: when all three lie in the
// table (nearly always), one range test and three reads from one row of it.
[[gnu::always_inline]] inline void Bits3(KelInt32 v, KelInt32 d, KelUint32 out[3]) {
    if (static_cast<KelUint32>(v - d + 1535) <= static_cast<KelUint32>(3070 - 2 * d)) [[likely]] {
        const KelUint8 *t = kBitTable.v + (v + 1535);
        out[0] = t[-d];
        out[1] = t[0];
        out[2] = t[d];
        return;
    }
    out[0] = Bits(v - d);
    out[1] = Bits(v);
    out[2] = Bits(v + d);
}

[[gnu::always_inline]] inline StepBits BitsAround(const Diamond &s, KelInt32 x, KelInt32 y, KelInt32 d) {
    StepBits b;
    Bits3(x - s.mvp.x, d, b.x);
    Bits3(y - s.mvp.y, d, b.y);
    return b;
}

// The bits of v - 2, v, v + 2 (half) and v - 1, v, v + 1 (quarter) from one
// range test and one row of the table.
[[gnu::always_inline]] inline void Bits5(KelInt32 v, KelUint32 half[3], KelUint32 quarter[3]) {
    if (static_cast<KelUint32>(v - 2 + 1535) <= 3066u) [[likely]] {
        const KelUint8 *t = kBitTable.v + (v + 1535);
        half[0] = t[-2];
        half[1] = quarter[1] = t[0];
        half[2] = t[2];
        quarter[0] = t[-1];
        quarter[2] = t[1];
        return;
    }
    Bits3(v, 2, half);
    Bits3(v, 1, quarter);
}

// The point (x + ox * d, y + oy * d) of a step (ox, oy in -1..1) whose SAD
// is sad replaces the best when strictly cheaper.
[[gnu::always_inline]] inline void TryPoint(Diamond &s, const StepBits &b, KelUint sad, KelInt32 x, KelInt32 y,
                                            KelInt32 d, KelInt32 ox, KelInt32 oy) {
    const KelUint32 cost = sad + s.lambda * (b.x[1 + ox] + b.y[1 + oy]);
    if (cost >= s.best) return;
    s.best = cost;
    s.mv = {static_cast<KelInt16>(x + ox * d), static_cast<KelInt16>(y + oy * d)};
}

// The cross at distance d around (x, y) from its four SADs (left, right,
// up, down), compared in that order; returns the winner or -1.
[[gnu::always_inline]] inline int PickCross(Diamond &s, const StepBits &b, const KelUint sad[4], KelInt32 x, KelInt32 y,
                                            KelInt32 d) {
    const KelUint32 bits[4] = {b.x[0] + b.y[1], b.x[2] + b.y[1], b.x[1] + b.y[0], b.x[1] + b.y[2]};
    int winner = -1;
    for (int k = 0; k < 4; ++k) {
        const KelUint32 cost = sad[k] + s.lambda * bits[k];
        if (cost < s.best) {
            s.best = cost;
            winner = k;
        }
    }
    static constexpr KelInt8 kStep[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    if (winner >= 0)
        s.mv = {static_cast<KelInt16>(x + d * kStep[winner][0]), static_cast<KelInt16>(y + d * kStep[winner][1])};
    return winner;
}

// The planes at the whole-sample position of (x, y).
[[gnu::always_inline]] inline void Centre(const Diamond &s, KelInt32 x, KelInt32 y, const KelUint8 *base[4]) {
    const intptr_t at = static_cast<intptr_t>(y >> 2) * s.pitch + (x >> 2);
    for (int k = 0; k < 4; ++k) base[k] = s.me->refPlane[k] + at;
}

// The half-sample cross around (x, y) (fractions (FX, FY), base its
// planes) from its four SADs, then its corners.
template <KelInt32 FX, KelInt32 FY>
[[gnu::always_inline]] inline void HalfPick(Diamond &s, KelInt32 x, KelInt32 y, const KelUint8 *const base[4],
                                            const KelUint sad[4], const StepBits &bits) {
    const intptr_t pitch = s.pitch;
    // Inlined, so that each corner's address and bits fold like the cross's.
    Corners(2, PickCross(s, bits, sad, x, y, 2), [&](KelInt32 dx, KelInt32 dy) __attribute__((always_inline)) {
        ++s.me->sadCalls;
        const KelUint8 *ref = QPelAt(base, pitch, FX + dx, FY + dy).a;
        TryPoint(s, bits, s.me->sad[s.bt](s.org, s.orgStride, ref, static_cast<KelInt32>(pitch)), x, y, 2, dx / 2,
                 dy / 2);
    });
}

// The half-sample cross's four blocks around (x, y) (fractions (FX, FY),
// base its planes): left, right, up, down.
template <KelInt32 FX, KelInt32 FY>
[[gnu::always_inline]] inline void HalfCross(const KelUint8 *const base[4], intptr_t pitch, const KelUint8 *refs[4]) {
    refs[0] = QPelAt(base, pitch, FX - 2, FY).a;
    refs[1] = QPelAt(base, pitch, FX + 2, FY).a;
    refs[2] = QPelAt(base, pitch, FX, FY - 2).a;
    refs[3] = QPelAt(base, pitch, FX, FY + 2).a;
}

// The half-sample cross and corners around (x, y), whose fractions are
// (FX, FY): every point a full- or half-sample one, one plane each.
template <KelInt32 FX, KelInt32 FY>
[[gnu::always_inline]] inline void HalfStep(Diamond &s, KelMESadX4Fn x4, KelInt32 x, KelInt32 y) {
    const KelUint8 *base[4];
    Centre(s, x, y, base);
    const intptr_t pitch = s.pitch;
    const KelUint8 *refs[4];
    HalfCross<FX, FY>(base, pitch, refs);
    KelUint sad[4];
    s.me->sadCalls += 4;
    x4(s.org, s.orgStride, refs, static_cast<KelInt32>(pitch), sad);
    HalfPick<FX, FY>(s, x, y, base, sad, BitsAround(s, x, y, 2));
}

// Whether the quarter-sample point at (FX + DX, FY + DY) from a centre's
// whole-sample position reads its first block (a) at the centre's block, a
// full- or half-sample centre with fractions (FX, FY); else its second (b)
// is there.
template <KelInt32 FX, KelInt32 FY, KelInt32 DX, KelInt32 DY>
constexpr bool FirstIsCentre() {
    constexpr KelInt32 x = FX + DX, y = FY + DY;
    constexpr const KelUint8 *pair = kQPelPlanes[4 * (x & 3) + (y & 3)];
    constexpr KelUint8 centre = kQPelPlanes[4 * FX + FY][0];
    constexpr bool first = pair[0] == centre && ((y + 1) >> 2) == 0 && (x >> 2) == 0;
    constexpr bool second = pair[1] == centre && (y >> 2) == 0 && ((x + 1) >> 2) == 0;
    static_assert(first != second, "one block of a cross point is the centre's");
    return first;
}

// The block a cross point averages with the centre's.
template <KelInt32 FX, KelInt32 FY, KelInt32 DX, KelInt32 DY>
[[gnu::always_inline]] inline const KelUint8 *Neighbour(const KelUint8 *const base[4], intptr_t pitch) {
    const QPelSources p = QPelAt(base, pitch, FX + DX, FY + DY);
    return FirstIsCentre<FX, FY, DX, DY>() ? p.b : p.a;
}

// The quarter-sample cross around (x, y) (fractions (FX, FY), base its
// planes) from its four SADs, then its corners.
template <KelInt32 FX, KelInt32 FY>
[[gnu::always_inline]] inline void QuarterPick(Diamond &s, KelInt32 x, KelInt32 y, const KelUint8 *const base[4],
                                               const KelUint sad[4], const StepBits &bits) {
    const intptr_t pitch = s.pitch;
    Corners(1, PickCross(s, bits, sad, x, y, 1), [&](KelInt32 dx, KelInt32 dy) __attribute__((always_inline)) {
        TryPoint(s, bits, QuarterSad(s.me, QPelAt(base, pitch, FX + dx, FY + dy), s.bt), x, y, 1, dx, dy);
    });
}

// The quarter-sample cross and corners around (x, y), whose fractions are
// (FX, FY).
template <KelInt32 FX, KelInt32 FY>
[[gnu::always_inline]] inline void QuarterStep(Diamond &s, KelInt32 x, KelInt32 y) {
    const KelUint8 *base[4];
    Centre(s, x, y, base);
    const intptr_t pitch = s.pitch;
    KelUint sad[4];
    if (const KelMESadAvgX4Fn avgX4 = s.me->sadAvgX4[s.bt]) {
        const KelUint8 *n[4] = {Neighbour<FX, FY, -1, 0>(base, pitch), Neighbour<FX, FY, 1, 0>(base, pitch),
                                Neighbour<FX, FY, 0, -1>(base, pitch), Neighbour<FX, FY, 0, 1>(base, pitch)};
        s.me->sadCalls += 4;
        avgX4(s.org, s.orgStride, QPelAt(base, pitch, FX, FY).a, n, static_cast<KelInt32>(pitch), sad);
    } else {
        const QPelSources p[4] = {QPelAt(base, pitch, FX - 1, FY), QPelAt(base, pitch, FX + 1, FY),
                                  QPelAt(base, pitch, FX, FY - 1), QPelAt(base, pitch, FX, FY + 1)};
        for (int k = 0; k < 4; ++k) sad[k] = QuarterSad(s.me, p[k], s.bt);
    }
    QuarterPick<FX, FY>(s, x, y, base, sad, BitsAround(s, x, y, 1));
}

// QuarterStep around s.mv, a full- or half-sample vector.
[[gnu::always_inline]] inline void QuarterStepAtBest(Diamond &s) {
    const KelMv c = s.mv;
    switch ((c.x & 2) | ((c.y & 2) >> 1)) {
    case 0: QuarterStep<0, 0>(s, c.x, c.y); break;
    case 1: QuarterStep<0, 2>(s, c.x, c.y); break;
    case 2: QuarterStep<2, 0>(s, c.x, c.y); break;
    default: QuarterStep<2, 2>(s, c.x, c.y); break;
    }
}

// Both steps around a full-sample start (x, y), the two crosses' SADs from
// one pass (cross): the quarter-sample cross around the start, whose four
// points average the start's block with the half-sample cross's blocks, is
// taken when the half-sample step keeps the start (the same costs in the
// same order as QuarterStep's); else the quarter-sample step is measured
// around the new best.
[[gnu::always_inline]] inline void WholeStartSteps(Diamond &s, KelMESubPelCrossFn cross, KelInt32 x, KelInt32 y) {
    const KelUint8 *base[4];
    Centre(s, x, y, base);
    const intptr_t pitch = s.pitch;
    const KelUint8 *refs[4];
    HalfCross<0, 0>(base, pitch, refs);
    static_assert(FirstIsCentre<0, 0, 0, -1>() && FirstIsCentre<0, 0, 0, 1>() && !FirstIsCentre<0, 0, -1, 0>() &&
                      !FirstIsCentre<0, 0, 1, 0>(),
                  "the quarter-sample cross's blocks beside the centre's are the half-sample cross's");
    KelUint sad[8];
    s.me->sadCalls += 4;
    cross(s.org, s.orgStride, QPelAt(base, pitch, 0, 0).a, refs, static_cast<KelInt32>(pitch), sad);
    // Both steps' bits around the start from one row of the table each.
    StepBits half, quarter;
    Bits5(x - s.mvp.x, half.x, quarter.x);
    Bits5(y - s.mvp.y, half.y, quarter.y);
    HalfPick<0, 0>(s, x, y, base, sad, half);
    if (s.mv.x != x || s.mv.y != y) return QuarterStepAtBest(s);
    s.me->sadCalls += 4;
    QuarterPick<0, 0>(s, x, y, base, sad + 4, quarter);
}

// The one-pass form of both crosses for type bt, where the type's
// four-position SAD kernel is the AVX2 one (so the processor has AVX2) and
// its averaging kernel the fastest there is, else null.
inline KelMESubPelCrossFn CrossFor(const KelMEContext *me, KelUint32 bt) {
    if (bt == KEL_ME_BLK_16x16)
        return me->sadX4[bt] == KelSAD16x16x4Blk_AVX2_ && me->sadAvgX4[bt] == KelSADAvg16x16x4Blk_AVX2_
                   ? KelMESubPelCross16x16_AVX2_
                   : nullptr;
    if (bt == KEL_ME_BLK_16x8)
        return me->sadX4[bt] == KelSAD16x8x4Blk_AVX2_ && me->sadAvgX4[bt] == KelSADAvg16x8x4Blk_AVX2_
                   ? KelMESubPelCross16x8_AVX2_
                   : nullptr;
    // (The 8-wide types' averaging kernels are SSE2 ones.)
    if (bt == KEL_ME_BLK_8x16)
        return me->sadX4[bt] == KelSAD8x16x4Blk_AVX2_ && me->sadAvgX4[bt] == KelSADAvg8x16x4Blk_SSE2_
                   ? KelMESubPelCross8x16_AVX2_
                   : nullptr;
    if (bt == KEL_ME_BLK_8x8)
        return me->sadX4[bt] == KelSAD8x8x4Blk_AVX2_ && me->sadAvgX4[bt] == KelSADAvg8x8x4Blk_SSE2_
                   ? KelMESubPelCross8x8_AVX2_
                   : nullptr;
    return nullptr;
}

// The diamond of KelMEDiaSubPelSearch_ from an even start (full- or
// half-sample) for a block type with a four-position SAD kernel: each
// cross's four SADs in one call (the quarter-sample cross through the
// averaging kernel, which reads the centre's block once, when the type has
// one), its costs compared in the same order as one by one so the same
// point wins, the corners one call each; the vector bits of a step come
// from six table reads. Addresses are offsets from the centre's
// whole-sample position, its fractions constant. The caller made the tiles
// of the steps' reach around start, where every point lies.
[[gnu::always_inline]] inline KelUint32 DiamondX4(KelMEContext *me, KelMESadX4Fn x4, KelMv start, KelMv *mv,
                                                 KelUint32 best, KelMv mvp, KelUint32 bt, KelUint32 lambda) {
    Diamond s = {me, me->orgBlock, me->refStride, me->orgStride, bt, lambda, mvp, best, start};
    const auto phase = [](KelMv c) { return (c.x & 2) | ((c.y & 2) >> 1); };
    // A full-sample start with both steps (most): the two crosses in one
    // pass where the type has it.
    if (me->subPelOn && me->quarterPelOn && phase(start) == 0) {
        if (const KelMESubPelCrossFn cross = CrossFor(me, bt)) {
            WholeStartSteps(s, cross, start.x, start.y);
            PutMv(mv, s.mv);
            return s.best;
        }
    }
    if (me->subPelOn) {
        switch (phase(start)) {
        case 0: HalfStep<0, 0>(s, x4, start.x, start.y); break;
        case 1: HalfStep<0, 2>(s, x4, start.x, start.y); break;
        case 2: HalfStep<2, 0>(s, x4, start.x, start.y); break;
        default: HalfStep<2, 2>(s, x4, start.x, start.y); break;
        }
    }
    if (me->quarterPelOn) QuarterStepAtBest(s);
    PutMv(mv, s.mv);
    return s.best;
}

// KelMEHalfPelNeed_ of the vectors within 3 quarter samples of start (a
// range, never one whole-sample vector: nothing to ask before the tiles).
[[gnu::always_inline]] inline void NeedAround3(KelMEContext *me, KelMv start, KelUint32 bt) {
    KelMEHalfPelView *v = &me->refHalf;
    if (v->bx == kelMeHalfPelUnplaced) KelMEHalfPelPlace_(v);
    const KelInt32 x0 = v->bx + (static_cast<KelInt16>(start.x - 3) >> 2);
    const KelInt32 y0 = v->by + (static_cast<KelInt16>(start.y - 3) >> 2);
    const KelInt32 x1 = v->bx + (static_cast<KelInt16>(start.x + 3) >> 2) + KelTblBlkDim[bt][0] + 1;
    const KelInt32 y1 = v->by + (static_cast<KelInt16>(start.y + 3) >> 2) + KelTblBlkDim[bt][1] + 1;
    if (x0 >= v->x0 && y0 >= v->y0 && x1 <= v->x1 && y1 <= v->y1) return;
    KelMEHalfPelMake_(v, x0, y0, x1, y1);
}

}  // namespace

KelUint32 KelMEDiaSubPelSearch_(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost, KelMv mvp,
                                KelUint32 blockType, KelUint32 lambda) {
    PutMv(mv, start);
    if (!me->subPelOn && !me->quarterPelOn) return startCost;
    // Every point lies within 3 quarter samples of start, 1 without the
    // half-sample step: around a full-sample start those read no centre
    // plane.
    if (!me->subPelOn && !((start.x | start.y) & 3))
        KelMEHalfPelNeedHV_(me, KelMv{static_cast<KelInt16>(start.x - 1), static_cast<KelInt16>(start.y - 1)},
                            KelMv{static_cast<KelInt16>(start.x + 1), static_cast<KelInt16>(start.y + 1)}, blockType);
    else
        NeedAround3(me, start, blockType);
    if (const KelMESadX4Fn x4 = me->sadX4[blockType]; x4 && !(start.x & 1) && !(start.y & 1))
        return DiamondX4(me, x4, start, mv, startCost, mvp, blockType, lambda);
    KelUint32 best = startCost;
    if (me->subPelOn)
        CrossThenCorners(start.x, start.y, 2, [&](KelInt32 x, KelInt32 y) {
            return KelMEHPelSearchOneBlk_(me, &best, blockType, lambda, mvp, x, y, mv);
        });
    if (me->quarterPelOn) {
        const KelMv c = *mv;
        CrossThenCorners(c.x, c.y, 1, [&](KelInt32 x, KelInt32 y) {
            return KelMEQPelSearch_(me, &best, blockType, mvp, x, y, mv, lambda);
        });
    }
    return best;
}

KelUint32 KelMEFullSubPelSearch_(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost, KelMv mvp,
                                 KelUint32 blockType, KelUint32 lambda) {
    KelUint32 best = startCost;
    *mv = start;
    const KelInt32 h = me->subPelOn ? 2 : 0;
    for (KelInt32 dx = -h; dx <= h; dx += 2)
        for (KelInt32 dy = -h; dy <= h; dy += 2)
            KelMEHPelSearchOneBlk_(me, &best, blockType, lambda, mvp, start.x + dx, start.y + dy, mv);
    const KelInt32 q = me->quarterPelOn ? 1 : 0;
    const KelMv b = *mv;
    for (KelInt32 dx = -q; dx <= q; ++dx)
        for (KelInt32 dy = -q; dy <= q; ++dy) KelMEQPelSearch_(me, &best, blockType, mvp, b.x + dx, b.y + dy, mv, lambda);
    return best;
}

KelUint32 KelMESubPelSearchYRestricted_(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost, KelMv mvp,
                                        KelUint32 blockType, KelUint32 lambda) {
    KelUint32 best = startCost;
    *mv = start;
    const KelInt32 yMax = 4 * me->maxMvY;
    if (me->subPelOn)
        CrossThenCorners(start.x, start.y, 2, [&](KelInt32 x, KelInt32 y) {
            return y <= yMax && KelMEHPelSearchOneBlk_(me, &best, blockType, lambda, mvp, x, y, mv);
        });
    if (me->quarterPelOn) {
        const KelMv c = *mv;
        CrossThenCorners(c.x, c.y, 1, [&](KelInt32 x, KelInt32 y) {
            return y <= yMax && KelMEQPelSearch_(me, &best, blockType, mvp, x, y, mv, lambda);
        });
    }
    return best;
}

KelUint32 KelMESubSearchEl(KelMEContext *me, KelMv *mv, KelUint32 startCost, KelUint32 blockType, KelUint32 lambda) {
    const KelMv mvp = *mv;
    KelUint32 best = startCost;
    int from = -1;  // the direction the centre came from: 0 left, 1 right, 2 up, 3 down
    for (int round = 0; round < 8; ++round) {
        const KelMv c = *mv;
        const KelInt32 pts[4][2] = {{c.x - 1, c.y}, {c.x + 1, c.y}, {c.x, c.y - 1}, {c.x, c.y + 1}};
        int moved = -1;
        for (int k = 0; k < 4; ++k) {
            if (k == from) continue;
            if (KelMEQPelSearch_(me, &best, blockType, mvp, pts[k][0], pts[k][1], mv, lambda)) moved = k;
        }
        if (moved < 0) break;
        from = moved ^ 1;  // after a move right the left point is where the centre was
    }
    return best;
}

KelUint32 KelMESubSearchElYRestricted(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost,
                                      KelUint32 blockType, KelUint32 lambda) {
    KelUint32 best = startCost;
    *mv = start;
    const KelMv mvp = start;
    const KelInt32 x = start.x, y = start.y;
    int winner = -1;
    if (KelMEQPelSearch_(me, &best, blockType, mvp, x - 1, y, mv, lambda)) winner = 0;
    if (KelMEQPelSearch_(me, &best, blockType, mvp, x + 1, y, mv, lambda)) winner = 1;
    if (KelMEQPelSearch_(me, &best, blockType, mvp, x, y - 1, mv, lambda)) winner = 2;
    if (y != 0 && KelMEQPelSearch_(me, &best, blockType, mvp, x, y + 1, mv, lambda)) winner = 3;
    static constexpr KelInt8 kCorner[4][2] = {{-1, -1}, {1, -1}, {-1, -1}, {-1, 1}};
    if (winner >= 0)
        KelMEQPelSearch_(me, &best, blockType, mvp, x + kCorner[winner][0], y + kCorner[winner][1], mv, lambda);
    return best;
}

namespace {

KelUint32 Refine(KelMEContext *me, KelMv *mv, KelUint32 cost, KelMv mvp, KelUint32 bt, KelUint32 lambda) {
    KelMv out;
    const KelUint32 c = me->subPelSearch(me, *mv, &out, cost, mvp, bt, lambda);
    *mv = out;
    return c;
}

// The 16x16 refinement where the search kept the rounding of the layer
// below's vector: that vector (doubled, so a full- or half-sample one) is
// already as fine as the half-sample step would make it; the cheaper of it
// and its rounding is refined by quarter samples only (the vector is mostly
// the skip vector of mb on ref, whose SAD the skip cost measured). Out of
// line, so that the base layer's refinement stays as short as it was.
[[gnu::noinline, gnu::cold]] KelUint32 RefineFromBaseMv(KelMEContext *me, const KelMb *mb, const KelImage *ref,
                                                        KelMv *mv, KelUint32 lambda) {
    const KelMv mvp = me->mvp16x16;
    KelUint32 cost = me->cost16x16;
    const KelMv b = ClampQ(me, me->elBaseMv);
    if (!((b.x | b.y) & 1) && !KelMvIsEqual_(&b, mv)) {
        KelUint32 sad;
        const KelUint32 c = KelMESkipSadAt_(me, mb, ref, b, &sad)
                                ? sad + MvCost(lambda, b.x - mvp.x, b.y - mvp.y)
                                : KelMECalculateHPelCost_(me, b.x, b.y, mvp, KEL_ME_BLK_16x16, lambda);
        if (c < cost) {
            cost = c;
            *mv = b;
        }
    }
    const KelInt32 half = me->subPelOn;
    me->subPelOn = 0;
    cost = Refine(me, mv, cost, mvp, KEL_ME_BLK_16x16, lambda);
    me->subPelOn = half;
    return cost;
}

}  // namespace

void KelMESubPelSearchAllPartition_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                                    KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 *best,
                                    KelUint32 skipCost) {
    KelSlice *s = &slice->slice;
    switch (mb->mbType) {
    case 0: {
        PointAt(me, layer, mb, refs, 0, 0);
        KelMv v = me->mv16x16;
        const KelUint32 c = me->elBaseKept ? RefineFromBaseMv(me, mb, refs[0], &v, lambda)
                                           : Refine(me, &v, me->cost16x16, me->mvp16x16, KEL_ME_BLK_16x16, lambda);
        if (c < *best) {
            *best = c;
            me->mv16x16 = v;
        }
        break;
    }
    case 1:
    case 2: {
        const bool is16x8 = mb->mbType == 1;
        KelUint32 sum = 0;
        for (KelUint32 p = 0; p < 2; ++p) {
            const KelUint32 ox = is16x8 ? 0 : 8 * p, oy = is16x8 ? 8 * p : 0;
            KelMv &mvp = is16x8 ? me->mvp16x8[p] : me->mvp8x16[p];
            // (Partition 1's reads partition 0's refined vector.)
            mvp = is16x8 ? kelmemvp::Mvp16x8(s->mvCache, s->refIdxCache, p)
                         : kelmemvp::Mvp8x16(s->mvCache, s->refIdxCache, p);
            PointAt(me, layer, mb, refs, ox, oy);
            KelMv v = is16x8 ? me->mv16x8[2 * p] : me->mv8x16[p];
            sum += Refine(me, &v, is16x8 ? me->costPart16x8[p] : me->costPart8x16[p], mvp,
                          is16x8 ? KEL_ME_BLK_16x8 : KEL_ME_BLK_8x16, lambda);
            if (is16x8)
                me->mv16x8[2 * p] = me->mv16x8[2 * p + 1] = v;
            else
                me->mv8x16[p] = me->mv8x16[p + 2] = v;
            // Partition 1's predictor reads partition 0's vector.
            for (KelUint32 blk = 0; blk < 16; ++blk) {
                const KelUint32 b8 = blk >> 2;
                if ((is16x8 ? (b8 >> 1) : (b8 & 1)) == p) s->mvCache[MvPos(blk)] = v;
            }
        }
        if (sum < *best) *best = sum;
        break;
    }
    case 3:
    case 4: {
        KelUint32 c = 0;
        bool flag8x4 = true, flag4x8 = true;
        for (KelUint32 blk = 0; blk < 4; ++blk) {
            switch (mb->subMbType[blk]) {
            case 0: {
                PointAt(me, layer, mb, refs, 8 * (blk & 1), 8 * (blk >> 1));
                KelMv v = me->mv8x8[blk][0];
                c += Refine(me, &v, me->costBlk8x8[blk], me->mvp8x8[blk], KEL_ME_BLK_8x8, lambda);
                for (KelMv &m : me->mv8x8[blk]) m = v;
                for (KelUint32 sub = 0; sub < 4; ++sub) s->mvCache[MvPos(4 * blk + sub)] = v;
                break;
            }
            case 1:
            case 2: {
                const bool is8x4 = mb->subMbType[blk] == 1;
                for (KelUint32 sub = 0; sub < 2; ++sub) {
                    const KelUint32 ox = 8 * (blk & 1) + (is8x4 ? 0 : 4 * sub);
                    const KelUint32 oy = 8 * (blk >> 1) + (is8x4 ? 4 * sub : 0);
                    PointAt(me, layer, mb, refs, ox, oy);
                    KelMv &v = is8x4 ? me->mv8x4[blk][sub] : me->mv4x8[blk][sub];
                    c += Refine(me, &v, is8x4 ? me->costSub8x4[blk][sub] : me->costSub4x8[blk][sub], me->mvp8x8[blk],
                                is8x4 ? KEL_ME_BLK_8x4 : KEL_ME_BLK_4x8, lambda);
                }
                break;
            }
            case 3: {
                KelMv q[4];
                for (KelUint32 sub = 0; sub < 4; ++sub) {
                    KelDeriveMVP(s->mvCache, s->refIdxCache, KEL_ME_BLK_4x4, 0, blk, sub, 0, &q[sub]);
                    me->mvpSub[blk][sub] = q[sub];
                    PointAt(me, layer, mb, refs, SubX(blk, sub), SubY(blk, sub));
                    KelMv &v = me->mv4x4[blk][sub];
                    c += Refine(me, &v, me->costSub4x4[blk][sub], q[sub], KEL_ME_BLK_4x4, lambda);
                    s->mvCache[MvPos(4 * blk + sub)] = v;
                }
                const KelMv *m = me->mv4x4[blk];
                flag8x4 = flag8x4 && KelMvIsEqual_(&m[0], &m[1]) && KelMvIsEqual_(&m[2], &m[3]);
                flag4x8 = flag4x8 && KelMvIsEqual_(&m[0], &m[2]) && KelMvIsEqual_(&m[1], &m[3]);
                if (flag8x4 && flag4x8) {
                    mb->subMbType[blk] = 0;
                    for (KelMv &v : me->mv8x8[blk]) v = m[0];
                    me->refIdx8x8[blk] = me->refIdx4x4[blk][0];
                } else if (flag8x4) {
                    mb->subMbType[blk] = 1;
                    me->mv8x4[blk][0] = m[0];
                    me->mv8x4[blk][1] = m[2];
                    c -= MvCost(lambda, m[0].x - q[0].x, m[0].y - q[0].y) + MvCost(lambda, m[2].x - q[2].x, m[2].y - q[2].y);
                    flag4x8 = false;
                } else if (flag4x8) {
                    mb->subMbType[blk] = 2;
                    me->mv4x8[blk][0] = m[0];
                    me->mv4x8[blk][1] = m[1];
                    c -= MvCost(lambda, m[0].x - q[0].x, m[0].y - q[0].y) + MvCost(lambda, m[1].x - q[1].x, m[1].y - q[1].y);
                    flag8x4 = false;
                }
                break;
            }
            default: KelDoAssert_("0", __func__, __FILE__, __LINE__);
            }
        }
        if (c < *best) *best = c;
        break;
    }
    default: KelDoAssert_("0", __func__, __FILE__, __LINE__);
    }
    if (skipCost < *best) {
        *best = skipCost;
        mb->mbType = 0;
        me->mv16x16 = me->mvSkip;
    }
}
