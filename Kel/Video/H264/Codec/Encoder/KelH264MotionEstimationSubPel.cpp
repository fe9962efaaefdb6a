// Sub-sample refinement. Fractional costs read the reference's precomputed
// half-sample planes; a quarter-sample trial takes the SAD against the
// average of two of them in one call (without the context's kernels
// installed: averages them into qpelBlock, then one SAD call).
#include <cstdint>
#include <cstring>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"

using namespace kelme;

void KelMEQPelPredict_(const KelUint8 *const planes[4], KelInt32 pitch, KelInt32 mvx, KelInt32 mvy, KelUint8 *dst,
                       KelInt32 dstPitch, KelUint32 width, KelUint32 height) {
    if (!(mvx & 1) && !(mvy & 1)) {
        const KelUint8 *src = planes[((mvx >> 1) & 1) | (mvy & 2)] + static_cast<intptr_t>(mvy >> 2) * pitch + (mvx >> 2);
        // The average of a row with itself is the row: the kernel copies
        // whole rows where a row-by-row memcpy costs a call per row.
        KelGetQPel_AUTO_(src, src, pitch, dst, dstPitch, width, height);
        return;
    }
    const KelUint8 *pair = kHpSrcIdx[4 * (mvx & 3) + (mvy & 3)];
    const KelUint8 *a = planes[pair[0]] + static_cast<intptr_t>((mvy + 1) >> 2) * pitch + (mvx >> 2);
    const KelUint8 *b = planes[pair[1]] + static_cast<intptr_t>(mvy >> 2) * pitch + (mvx >> 2) + ((mvx & 3) == 3);
    KelGetQPel_AUTO_(a, b, pitch, dst, dstPitch, width, height);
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

KelUint32 KelMECalculateCost_(KelMEContext *me, KelInt32 mvx, KelInt32 mvy, KelMv mvp, KelUint32 blockType,
                              KelUint32 lambda) {
    if (!(mvx & 1) && !(mvy & 1)) return KelMECalculateHPelCost_(me, mvx, mvy, mvp, blockType, lambda);
    KelMEHalfPelNeed_(me, mvx, mvy, blockType);
    ++me->sadCalls;
    if (const KelSADAvgFn sadAvg = me->sadAvg[blockType]) {
        // The SAD against the average of the two planes KelMEQPelPredict_
        // averages, without the block in between.
        const KelInt32 pitch = me->refStride;
        const KelUint8 *pair = kHpSrcIdx[4 * (mvx & 3) + (mvy & 3)];
        const KelUint8 *a = me->refPlane[pair[0]] + static_cast<intptr_t>((mvy + 1) >> 2) * pitch + (mvx >> 2);
        const KelUint8 *b = me->refPlane[pair[1]] + static_cast<intptr_t>(mvy >> 2) * pitch + (mvx >> 2) + ((mvx & 3) == 3);
        return sadAvg(me->orgBlock, me->orgStride, a, b, pitch) + MvCost(lambda, mvx - mvp.x, mvy - mvp.y);
    }
    KelMEQPelPredict_(me->refPlane, me->refStride, mvx, mvy, me->qpelBlock, 16, KelTblBlkDim[blockType][0],
                      KelTblBlkDim[blockType][1]);
    return me->sad[blockType](me->orgBlock, me->orgStride, me->qpelBlock, 16) +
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
// 1 right, 2 up, 3 down; -1: none).
template <typename Try>
void Corners(KelInt32 x, KelInt32 y, KelInt32 d, int winner, Try &&tryAt) {
    switch (winner) {
    case 0:
        tryAt(x - d, y + d);
        tryAt(x - d, y - d);
        break;
    case 1:
        tryAt(x + d, y + d);
        tryAt(x + d, y - d);
        break;
    case 2:
        tryAt(x - d, y - d);
        tryAt(x + d, y - d);
        break;
    case 3:
        tryAt(x - d, y + d);
        tryAt(x + d, y + d);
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
    Corners(x, y, d, winner, tryAt);
}

// The cross of CrossThenCorners for a block type with four-position SAD
// kernels: the four points' SADs in one call (half-sample points read their
// planes; quarter-sample ones average their two planes inside the kernel),
// then the costs in the same order as one by one, so the same point wins.
// Returns the winner (0 left, 1 right, 2 up, 3 down) or -1.
int CrossX4(KelMEContext *me, KelMESadX4Fn x4, KelInt32 x, KelInt32 y, KelInt32 d, KelMv mvp, KelUint32 bt,
            KelUint32 lambda, KelUint32 *best, KelMv *mv) {
    const KelInt32 pts[4][2] = {{x - d, y}, {x + d, y}, {x, y - d}, {x, y + d}};
    const intptr_t pitch = me->refStride;
    KelUint32 sad[4];
    me->sadCalls += 4;
    if (d == 2 && !(x & 1) && !(y & 1)) {
        // Every point a full- or half-sample one, read from its plane: the
        // horizontal pair shares the centre's row and the plane with the
        // other horizontal phase, the vertical pair its column and the
        // plane with the other vertical phase.
        const KelInt32 hx = (x >> 1) & 1, vy = y & 2;
        const KelUint8 *across = me->refPlane[(hx ^ 1) | vy] + (y >> 2) * pitch;
        const KelUint8 *down = me->refPlane[hx | (vy ^ 2)] + (x >> 2);
        const KelUint8 *refs[4] = {across + ((x - 2) >> 2), across + ((x + 2) >> 2), down + ((y - 2) >> 2) * pitch,
                                   down + ((y + 2) >> 2) * pitch};
        x4(me->orgBlock, me->orgStride, refs, static_cast<KelInt32>(pitch), sad);
    } else if (d == 1 && !(x & 1) && !(y & 1)) {
        // Every point a quarter-sample one; the two planes each averages
        // as below. The horizontal pair reads both at the centre's row
        // ((y + 1) >> 2 is y >> 2 for even y), the vertical pair at its
        // column (x & 3 is never 3).
        const KelUint8 *a[4], *b[4];
        const intptr_t row = (y >> 2) * pitch;
        for (int k = 0; k < 2; ++k) {
            const KelInt32 px = pts[k][0];
            const KelUint8 *pair = kHpSrcIdx[4 * (px & 3) + (y & 3)];
            a[k] = me->refPlane[pair[0]] + row + (px >> 2);
            b[k] = me->refPlane[pair[1]] + row + (px >> 2) + ((px & 3) == 3);
        }
        const KelInt32 col = x >> 2;
        for (int k = 2; k < 4; ++k) {
            const KelInt32 py = pts[k][1];
            const KelUint8 *pair = kHpSrcIdx[4 * (x & 3) + (py & 3)];
            a[k] = me->refPlane[pair[0]] + ((py + 1) >> 2) * pitch + col;
            b[k] = me->refPlane[pair[1]] + (py >> 2) * pitch + col;
        }
        me->sadAvgX4[bt](me->orgBlock, me->orgStride, a, b, static_cast<KelInt32>(pitch), sad);
    } else {
        // The two planes each point averages, as KelMEQPelPredict_ reads
        // them (a full- or half-sample point: its plane twice).
        const KelUint8 *a[4], *b[4];
        for (int k = 0; k < 4; ++k) {
            const KelInt32 px = pts[k][0], py = pts[k][1];
            if (!(px & 1) && !(py & 1)) {
                a[k] = b[k] = me->refPlane[((px >> 1) & 1) | (py & 2)] + (py >> 2) * pitch + (px >> 2);
                continue;
            }
            const KelUint8 *pair = kHpSrcIdx[4 * (px & 3) + (py & 3)];
            a[k] = me->refPlane[pair[0]] + ((py + 1) >> 2) * pitch + (px >> 2);
            b[k] = me->refPlane[pair[1]] + (py >> 2) * pitch + (px >> 2) + ((px & 3) == 3);
        }
        me->sadAvgX4[bt](me->orgBlock, me->orgStride, a, b, static_cast<KelInt32>(pitch), sad);
    }
    // Vector bits: the horizontal pair shares the centre's vertical
    // component, the vertical pair its horizontal one.
    const KelUint32 bx = Bits(x - mvp.x), by = Bits(y - mvp.y);
    const KelUint32 bits[4] = {Bits(x - d - mvp.x) + by, Bits(x + d - mvp.x) + by, bx + Bits(y - d - mvp.y),
                               bx + Bits(y + d - mvp.y)};
    int winner = -1;
    for (int k = 0; k < 4; ++k) {
        const KelUint32 cost = sad[k] + lambda * bits[k];
        if (cost < *best) {
            *best = cost;
            *mv = {static_cast<KelInt16>(pts[k][0]), static_cast<KelInt16>(pts[k][1])};
            winner = k;
        }
    }
    return winner;
}

}  // namespace

KelUint32 KelMEDiaSubPelSearch_(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost, KelMv mvp,
                                KelUint32 blockType, KelUint32 lambda) {
    KelUint32 best = startCost;
    *mv = start;
    // Every point lies within 3 quarter samples of start (CrossX4 reads them unchecked).
    if (me->subPelOn || me->quarterPelOn)
        KelMEHalfPelNeed_(me, KelMv{static_cast<KelInt16>(start.x - 3), static_cast<KelInt16>(start.y - 3)},
                          KelMv{static_cast<KelInt16>(start.x + 3), static_cast<KelInt16>(start.y + 3)}, blockType);
    const KelMESadX4Fn x4 = me->sadX4[blockType];
    if (me->subPelOn) {
        const auto half = [&](KelInt32 x, KelInt32 y) {
            return KelMEHPelSearchOneBlk_(me, &best, blockType, lambda, mvp, x, y, mv);
        };
        if (x4 && !(start.x & 1) && !(start.y & 1))
            Corners(start.x, start.y, 2, CrossX4(me, x4, start.x, start.y, 2, mvp, blockType, lambda, &best, mv), half);
        else
            CrossThenCorners(start.x, start.y, 2, half);
    }
    if (me->quarterPelOn) {
        const KelMv c = *mv;
        const auto quarter = [&](KelInt32 x, KelInt32 y) {
            return KelMEQPelSearch_(me, &best, blockType, mvp, x, y, mv, lambda);
        };
        if (x4 && me->sadAvgX4[blockType] && !(c.x & 1) && !(c.y & 1))
            Corners(c.x, c.y, 1, CrossX4(me, x4, c.x, c.y, 1, mvp, blockType, lambda, &best, mv), quarter);
        else
            CrossThenCorners(c.x, c.y, 1, quarter);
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

}  // namespace

void KelMESubPelSearchAllPartition_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                                    KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 *best,
                                    KelUint32 skipCost) {
    KelSlice *s = &slice->slice;
    switch (mb->mbType) {
    case 0: {
        PointAt(me, layer, mb, refs, 0, 0);
        KelMv v = me->mv16x16[0];
        const KelUint32 c = Refine(me, &v, me->cost16x16, me->mvp16x16, KEL_ME_BLK_16x16, lambda);
        if (c < *best) {
            *best = c;
            for (KelMv &m : me->mv16x16) m = v;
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
            KelDeriveMVP(s->mvCache, s->refIdxCache, is16x8 ? KEL_MVP_SHAPE_16x8 : KEL_MVP_SHAPE_8x16, 0,
                         is16x8 ? 2 * p : p, 0, is16x8 ? 0 : 1, &mvp);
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
        for (KelMv &m : me->mv16x16) m = me->mvSkip[0];
    }
}
