/*
 * Shares a layer's bit rate among its temporal layers, turns each share into a picture QP and
 * macroblock QPs, and feeds the bits really spent back into the next decision. KelRCConstruct sets
 * the starting state; then, for each picture, KelRCGetFrameQP sets targets and rc->qp, KelRCMBQP
 * or KelRCMBQPUniform derives the macroblock QPs, and KelRCUpdateFrame books the result. Mode 0
 * uses configured QPs, modes 1 and 2 settle a bit buffer after every picture, and mode 3 settles
 * it at temporal layer 0 and can pass excess to the spatial layer above. Ratios and logarithms are
 * integers with 20 fraction bits.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264RateControl.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelGd.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"
#include "Kel/Video/H264/Codec/Encoder/KelMbAnalysis.h"

namespace {

// Q20 constants.
constexpr KelInt64 q20_005 = 52428;
constexpr KelInt64 q20_01 = 104857;
constexpr KelInt64 q20_0125 = 131072;
constexpr KelInt64 q20_015 = 157287;
constexpr KelInt64 q20_02 = 209715;
constexpr KelInt64 q20_025 = 262144;
constexpr KelInt64 q20_03 = 314572;
constexpr KelInt64 q20_06 = 629145;
constexpr KelInt64 q20_07 = 734003;
// From here the names carry a whole digit: these three are 3.0, 3.3 and 5.0, while q20_03 above is
// 0.3.
constexpr KelInt64 q20_30 = 3145728;
constexpr KelInt64 q20_33 = 3460300;
constexpr KelInt64 q20_50 = 5242880;
constexpr KelInt64 q20One = kelRcQ20One;
constexpr KelInt64 q20Half = q20One / 2;

// Rates are held in 32 bits and a period of four pictures must still fit:
// a faster layer is budgeted as if it ran at this rate.
constexpr KelInt64 maxBitRate = 400000000;

// round(16384 x 2^(QP / 6)): the quantiser step the bit model scales.
constexpr KelInt64 tblQpToQpStep[52] = {
    16384,   18390,   20643,   23170,   26008,   29193,   32768,   36781,   41285,   46341,   52016,
    58386,   65536,   73562,   82570,   92682,   104032,  116772,  131072,  147123,  165140,  185364,
    208064,  233544,  262144,  294247,  330281,  370728,  416128,  467088,  524288,  588493,  660561,
    741455,  832255,  934175,  1048576, 1176987, 1321123, 1482910, 1664511, 1868350, 2097152, 2353974,
    2642246, 2965821, 3329021, 3736700, 4194304, 4707947, 5284492, 5931642};

// log2(1 + 2^-k) for k = 1..19, a 32-bit fraction truncated to 20 bits.
constexpr KelInt64 tblLog2Steps[19] = {613377, 337566, 178179, 91711, 46550, 23454, 11772, 5897, 2951, 1476,
                                       738,    369,    184,    92,    46,    23,    11,    5,    2};

// Largest rise and fall of a QP against its temporal layer's last QP, per
// temporal layer. The rows are the same for every SQ layer.
struct QpDelta {
    KelInt32 rise;
    KelInt32 fall;
};
// Mode 3 uses this table: with a last QP of 30, temporal layer 0 may move within 27 to 33.
constexpr QpDelta KelTblRcQpDelta[4] = {{3, 3}, {3, 3}, {3, 3}, {2, 2}};
// Modes 1 and 2 use this table when the last QP is above 27 and the next one otherwise. From 30,
// layer 0 may reach 25 to 40; from 27, 25 to 37.
constexpr QpDelta KelTblRcQpDelta9[4] = {{10, 5}, {10, 5}, {10, 5}, {6, 3}};
constexpr QpDelta KelTblRcQpDeltaForLowQp[4] = {{10, 2}, {10, 2}, {10, 2}, {6, 2}};
// Mode 3 compares the last QP with this mark when the average SAD is at most 799.
constexpr KelInt32 KelTblLowQp[4] = {27, 27, 29, 30};

// Background refresh: tblBgrQpDiffIdx[d] is the refresh strength at which a
// macroblock's QP may sit d steps below the maximum; tblBgrQpDiff is its
// inverse over the strengths 0..220.
constexpr KelInt32 tblBgrQpDiffIdx[52] = {0,   1,   3,   5,   7,   9,   11,  14,  17,  20,  23,  26,  29,
                                          33,  37,  41,  45,  49,  53,  57,  61,  66,  71,  76,  82,  87,
                                          92,  97,  102, 107, 112, 117, 122, 127, 132, 137, 142, 147, 151,
                                          156, 161, 166, 171, 176, 181, 186, 191, 196, 201, 206, 211, 216};
constexpr KelInt32 maxBgrStrength = 220;
constexpr std::array<KelInt32, maxBgrStrength + 1> tblBgrQpDiff = [] {
    std::array<KelInt32, maxBgrStrength + 1> t{};
    for (KelInt32 s = 0; s <= maxBgrStrength; s++) {
        // Finds the largest d whose entry does not exceed s: strength 10 gives 5, since entry 5 is
        // 9 and entry 6 is 11. Strengths from 216 on stop at 51, the last index.
        KelInt32 d = 0;
        while (d + 1 < 52 && tblBgrQpDiffIdx[d + 1] <= s) d++;
        t[s] = d;
    }
    return t;
}();

// The QP of a macroblock that motion has just uncovered, by picture QP.
constexpr KelInt32 tblMotionWakeQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 15, 16,
                                          17, 18, 18, 19, 20, 20, 21, 22, 23, 24, 24, 25, 26, 27, 28, 29, 30, 31,
                                          32, 33, 34, 35, 35, 35, 36, 37, 38, 39, 40, 41, 42, 43, 43, 44};

// A value times a Q20 ratio, rounded half up.
inline KelInt64 Q20Mul(KelInt64 value, KelInt64 ratio) { return (value * ratio + q20Half) >> 20; }

inline KelInt32 Clamp(KelInt64 v, KelInt64 lo, KelInt64 hi) {
    // If lo exceeds hi the result is lo, where std::clamp would be undefined. Both limits must fit
    // 32 bits, as the result is narrowed.
    return static_cast<KelInt32>(std::max(lo, std::min(v, hi)));
}

inline KelInt32 ClampQp(KelInt64 v) { return Clamp(v, 0, 51); }

inline KelInt32 Temporal(const KelH264EncSLyrData *layer) {
    // Caps the id so that it can index the per-temporal-layer arrays.
    return std::min<KelInt32>(layer->temporalId, kelRcTemporalLayers - 1);
}

inline KelInt32 LayerBitRate(const KelH264EncSLyrData *layer) {
    const KelInt64 bps = static_cast<KelInt64>(layer->curRate) * 1000;
    // A rate of zero becomes 100 bits per second, so a picture at 15 per second still gets 6 bits
    // rather than none.
    return bps == 0 ? 100 : static_cast<KelInt32>(std::min(bps, maxBitRate));
}

// The buffer never falls below its floor less one percent.
inline KelInt32 BufferBottom(const KelRC *rc) { return rc->bufferFloor + rc->bufferFloor / 100; }

void SetBufferThreshold(KelRC *rc) {
    // At 1000000 bits per second the threshold is 125000 in mode 3 and 49999 in the others. For
    // 49999 the buffer then ranges from -50498 to 99998. Must be rerun whenever the rate changes,
    // as KelRCCalculateTargetFrameBits_ does.
    rc->bufferThreshold = static_cast<KelInt32>(Q20Mul(rc->bitRate, rc->rcMode == 3 ? q20_0125 : q20_005));
    rc->bufferFloor = -rc->bufferThreshold;
}

// Keeps what the buffer's limits cut off (excess > 0: bits spent over the
// budget) and hands a part of it back to the buffer where the buffer has
// room: a frame rate's fraction a picture, so that an intra picture's
// excess is paid over about a second of pictures rather than forgotten.
void CarryOverflow(KelRC *rc, KelInt64 excess) {
    const KelInt64 limit = std::max(rc->bitRate, 1);
    // The debt or credit carried is held to one second of bits in either direction.
    KelInt64 o = std::clamp<KelInt64>(rc->overflowBits + excess, -limit, limit);
    const KelInt64 top = 2 * static_cast<KelInt64>(rc->bufferThreshold);
    const KelInt64 bottom = BufferBottom(rc);
    KelInt64 part = o / std::max(rc->frameRate, 1);
    // A remainder smaller than the frame rate would divide to zero and never be paid, so it is
    // paid whole.
    if (part == 0) part = o;
    // The inner min and max with 0 keep the range ordered even if the buffer is already outside
    // its limits. With 30000 bits owed at 15 pictures per second the part is 2000; a buffer at its
    // top takes nothing and all 30000 stay in overflowBits.
    part = std::clamp<KelInt64>(part, std::min<KelInt64>(bottom - rc->buffer, 0),
                                std::max<KelInt64>(top - rc->buffer, 0));
    rc->buffer = Clamp(rc->buffer + part, INT32_MIN, INT32_MAX);
    rc->overflowBits = o - part;
}

// The intra QP of the shared-buffer mode's base layer, from the room left in
// the buffer and the picture's size in macroblocks.
KelInt32 IntraQpFromRoom(KelInt64 room, KelUint32 numMbs) {
    static constexpr KelInt64 small[7] = {10000, 25000, 50000, 75000, 100000, 150000, 200000};
    static constexpr KelInt64 medium[7] = {10000, 50000, 100000, 150000, 200000, 300000, 400000};
    static constexpr KelInt64 large[7] = {20000, 100000, 200000, 300000, 400000, 600000, 800000};
    static constexpr KelInt32 qps[7] = {36, 32, 30, 28, 26, 24, 22};
    const KelInt64 *limits = numMbs <= 400 ? small : numMbs <= 1200 ? medium : large;
    // The first limit above the room decides: 396 macroblocks with room for 60000 bits fall under
    // 75000 and get QP 28. Negative room gives 36, and room beyond the last limit 20.
    for (KelInt32 i = 0; i < 7; i++)
        if (room < limits[i]) return qps[i];
    return 20;
}

// Moves bits between the shares of temporal layer 0 and the others once per
// temporal-layer-0 picture (adaptive temporal bit allocation).
void MoveShares(KelRC *rc, const KelGd *gd, KelUint32 sqIndex) {
    // State 3 takes bits from layer 0, 2 gives it bits, 0 restores the configured shares, 4 makes
    // them equal, and 1 leaves them alone.
    switch (rc->atbaState) {
    case 3: {
        // Moves 0.05 but stops layer 0 at 0.2. A period holds one picture of layer 0, one of layer
        // 2 and two of layer 3, so adding a third of d to both shares keeps the total. From 0.6,
        // 0.2 and 0.1 the shares become about 0.55, 0.217 and 0.117.
        const KelInt64 d = rc->ratio[0] - q20_005 < q20_02 ? rc->ratio[0] - q20_02 : q20_005;
        rc->ratio[0] -= static_cast<KelInt32>(d);
        rc->ratio[1] -= static_cast<KelInt32>(d);
        rc->ratio[2] += static_cast<KelInt32>((d + 1) / 3);
        rc->ratio[3] += static_cast<KelInt32>((d + 1) / 3);
        break;
    }
    case 2: {
        // The step shrinks near the configured ceiling; a share already above the ceiling makes d
        // negative and is brought back down to it.
        const KelInt64 d =
            rc->ratio[0] + q20_005 > rc->atbaTl0MaxRatio ? rc->atbaTl0MaxRatio - rc->ratio[0] : q20_005;
        rc->ratio[0] += static_cast<KelInt32>(d);
        rc->ratio[1] += static_cast<KelInt32>(d);
        rc->ratio[2] -= static_cast<KelInt32>((d + 1) / 3);
        rc->ratio[3] -= static_cast<KelInt32>((d + 1) / 3);
        break;
    }
    case 0:
        rc->ratio[0] = rc->ratio[1] = rc->ratioCfg[0];
        rc->ratio[2] = rc->ratioCfg[2];
        rc->ratio[3] = rc->ratioCfg[3];
        break;
    case 4:
        for (KelInt32 &r : rc->ratio) r = static_cast<KelInt32>(q20_025);
        break;
    default:
        break;
    }
    if (rc->specialS3Coding && static_cast<KelInt32>(sqIndex) != rc->numSqLyrs - 1 &&
        rc->ratio[3] > rc->s3MinTl3Ratio) {
        // Layer 3 occurs twice per period, so cutting its share by the surplus frees two
        // surpluses: one goes to layer 0, mirrored in layer 1, and one to layer 2.
        const KelInt32 surplus = rc->ratio[3] - rc->s3MinTl3Ratio;
        rc->ratio[0] += surplus;
        rc->ratio[1] += surplus;
        rc->ratio[2] += surplus;
        rc->ratio[3] = rc->s3MinTl3Ratio;
    }
    // KelRCGetFrameQP computed the targets from the old shares, so they are computed again before
    // the caller reads them. State 1 then prevents a second move.
    KelRCCalculateTargetFrameBits_(rc, gd, sqIndex);
    rc->atbaState = 1;
}

void LogAverageQp(const KelRC *rc) {
    const KelRCQpStats &st = rc->qpStats;
    KelInt32 avg[kelRcTemporalLayers];
    // A temporal layer without pictures in the interval (layer 1 in mode 2)
    // reports 0 rather than dividing by zero.
    for (int m = 0; m < kelRcTemporalLayers; m++)
        avg[m] = st.frames[m] == 0 ? 0 : (st.qpSum[m] + st.frames[m] / 2) / st.frames[m];
    switch (rc->temporalMode) {
    case 2:
        KEL_LOG_INFO(KelLogH264EncoderSts, "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d",
                     rc->sqIndex, 60, avg[0], avg[1]);
        break;
    case 3:
        KEL_LOG_INFO(KelLogH264EncoderSts,
                     "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d, TL[2] = %d", rc->sqIndex,
                     60, avg[0], avg[1], avg[2]);
        break;
    case 4:
        KEL_LOG_INFO(KelLogH264EncoderSts,
                     "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d, TL[2] = %d, TL[3] = %d",
                     rc->sqIndex, 60, avg[0], avg[1], avg[2], avg[3]);
        break;
    default:
        KEL_LOG_INFO(KelLogH264EncoderSts, "SL[%d] Average QP for interval of %d frames = %d", rc->sqIndex, 60,
                     avg[0]);
        break;
    }
}

void CountQp(KelRC *rc, KelInt32 m) {
    KelRCQpStats &st = rc->qpStats;
    st.qpSum[m] += rc->qp;
    st.frames[m] += 1;
    st.framesCounted += 1;
    // The interval is 60 pictures over all temporal layers together; the counters start again
    // after the log line.
    if (st.framesCounted < 60) return;
    LogAverageQp(rc);
    st = KelRCQpStats{};
}

// The QP model: the temporal layer's last QP N scaled by the square root of
// the ratio of its last bits to the target and by the complexity ratio K,
// through log2 of the quantiser step (6 QP per doubling), with the rounding
// remainder carried to the layer's next picture.
KelInt32 ModelQp(KelRC *rc, KelInt32 m, KelInt32 n, KelInt64 k, const KelGd *gd) {
    // The caller must have set currentTargetB to at least 1, because it divides here.
    KelInt64 r = static_cast<KelInt64>(rc->prevBits[m]) * q20One / rc->currentTargetB;
    if (gd->temporalLevel == gd->highestTemporalLevel)
        r = std::clamp(r, q20_03, q20_30);
    else
        r = std::clamp(r, q20_02, q20_50);
    KelInt64 s = r / 2;
    // Newton's iteration for the square root: r holds 20 fraction bits, and the extra factor of
    // q20One gives s the same scale. A ratio of 2.25 settles at 1.5. The lower bound on r keeps s
    // away from zero.
    for (int i = 0; i < 32; i++) s = (s + r * q20One / s) / 2;
    const KelUint64 sk = (static_cast<KelUint64>(s) * static_cast<KelUint64>(k) + q20Half) >> 20;
    // The step table has 14 fraction bits and the factor 16 adds 4, so v is the wanted step times
    // 2^18. Six times its log2 is therefore 108 too high, which the return removes. With n = 30
    // and both ratios at 1, v is 2^23, the logarithm gives 138 and the QP is 30 again; bits at
    // four times the target give 36.
    const KelInt64 v = static_cast<KelInt64>((sk * tblQpToQpStep[n] * 16 + q20Half) >> 20);
    const KelInt64 l = v <= 0 ? 6 : 6 * KelLog2(v);
    const KelInt64 sum = l - static_cast<KelInt64>(rc->qpCarry[m]);
    const KelInt64 q = (sum + q20One - 1) >> 20;  // ceiling, also below 0
    // Keeps what the ceiling added. With no carry, 138.25 rounds to 139 and carries 0.75; the same
    // value next time is 137.5 and rounds to 138.
    rc->qpCarry[m] = static_cast<KelUint64>(q * q20One - sum);
    return static_cast<KelInt32>(q - 108);
}

// The frame QP of a rate-controlled picture (modes 1 to 3), from step 4 on.
void KelRCFrameQp_(KelRC *rc, KelH264EncSLyrData *layer, const KelGd *gd, KelUint32 sqIndex, KelInt32 m) {
    const KelInt32 n = ClampQp(rc->tlQp[m]);
    const KelInt64 t = rc->bufferThreshold;
    // Mode 3's high mark, 15/8 of the threshold, just below the level of twice the threshold that
    // adds 3 to the QP further down.
    const KelInt64 p = t * 15 / 8;
    KelInt64 c = 0;
    if (rc->rcMode == 3) {
        if (m == 0) {
            const KelInt64 fps = std::max(rc->encoderFrameRate, 1);
            if (rc->skippedFrames != 0) {
                // Settles the pictures KelRCUpdateFrame has booked since the last settlement: four
                // pictures at 600000 bits per second and 30 per second were owed 80000 bits, so
                // 90000 spent raises the buffer by 10000. The clamp at 0 means that unspent bits
                // are not saved up.
                const KelInt64 owed = static_cast<KelInt64>(rc->skippedFrames) * rc->bitRate / fps;
                const KelInt64 settled = static_cast<KelInt64>(rc->buffer) + rc->skippedBits - owed;
                rc->buffer = Clamp(settled, 0, INT32_MAX);
                rc->skippedFrames = 0;
                rc->skippedBits = 0;
            }
            KelRC *up = layer->upper ? layer->upper->rc : nullptr;
            if (up && up->skippedFramesForLower != 0 && rc->buffer > p) {
                const KelInt64 upFps = std::max(up->encoderFrameRate, 1);
                // The layer above takes over at most half of its own budget for the counted
                // pictures: two pictures at 900000 bits per second and 30 per second move 30000
                // bits. They enter its skippedBits and so its own next settlement. Clearing the
                // count first keeps them from moving twice.
                const KelInt64 a = static_cast<KelInt64>(up->skippedFramesForLower) * up->bitRate / upFps / 2;
                up->skippedFramesForLower = 0;
                const KelInt64 moved = std::min<KelInt64>(a, rc->buffer);
                rc->buffer -= static_cast<KelInt32>(moved);
                up->skippedBits = Clamp(up->skippedBits + moved, INT32_MIN, INT32_MAX);
            }
        }
        c = rc->buffer;
        if (rc->buffer > t) {
            const KelInt64 e = rc->buffer - t;
            // Splits the excess over the threshold like the bits of a period: 10000 gives 6000 to
            // layer 0, 2000 to layer 2 and 1000 to each of the two layer 3 pictures.
            rc->excessShare[0] = rc->excessShare[1] = static_cast<KelInt32>(6 * e / 10);
            rc->excessShare[2] = static_cast<KelInt32>(2 * e / 10);
            rc->excessShare[3] = static_cast<KelInt32>((e - 6 * e / 10 - 2 * e / 10) / 2);
        }
    }

    const KelUint64 sadSum = KelRCGetCurrentSadSum_(layer, sqIndex > 0);
    rc->sadSum = static_cast<KelInt32>(std::min<KelUint64>(sadSum, INT32_MAX));
    const KelUint64 numMbs = std::max<KelUint32>(layer->numMbs, 1);
    // The lower bound of 10 matters beyond this picture: the value is copied to prevSad, which
    // later divides.
    rc->avgSad = static_cast<KelInt32>(std::max<KelUint64>(std::min<KelUint64>(sadSum / numMbs, INT32_MAX), 10));

    const KelInt64 nominalBps = static_cast<KelInt64>(layer->nominalRate) * 1000;
    if (rc->framesCoded == 0) {
        // No picture has been coded, so there is nothing to model from; the intra QP is used,
        // raised by 4 unless the nominal rate is below the working rate.
        rc->qp = ClampQp(rc->qpIntra + (nominalBps >= rc->bitRate ? 4 : 0));
        return;
    }
    if (layer->frameType == 3) {
        // An intra picture bypasses the bit model. In mode 3 it stays 2 above the spatial layer
        // below, or for the base layer follows the room left up to twice the threshold. It also
        // ends at least 2 or 4 above the temporal layer's last QP.
        KelInt32 e = 26;
        if (rc->rcMode == 3) {
            e = layer->lower && layer->lower->rc ? layer->lower->rc->qp + 2 : IntraQpFromRoom(2 * t - c, layer->numMbs);
        }
        rc->qp = ClampQp(std::max(e, n + (nominalBps < rc->bitRate ? 2 : 4)));
        return;
    }

    // Complexity: this picture's SAD against the temporal layer's last one.
    KelInt64 k = rc->framesCoded < 5 ? q20One : static_cast<KelInt64>(rc->avgSad) * q20One / rc->prevSad[m];
    if (gd->temporalLevel != 0) rc->atbaState = 4;

    if (rc->atbaEnabled) {
        // The shares move only at temporal layer 0, the start of a period, so that the pictures of
        // one period are budgeted alike.
        if (m == 0 && rc->atbaState != 1) MoveShares(rc, gd, sqIndex);
    } else if (KelRCUpdateBitAllocationRatio_(rc)) {
        KelRCCalculateTargetFrameBits_(rc, gd, sqIndex);
    }

    KelInt64 target = rc->targetBits[m];
    if (m == 0 && rc->halfTl0Budget == 1) target /= 2;
    k = rc->noQpUpperRatioClamp ? std::max(k, q20_07) : std::clamp(k, q20_07, q20_33);
    const KelInt64 room = Q20Mul(target, q20_06);
    if (rc->rcMode == 1 || rc->rcMode == 2) {
        // Takes the buffer's fill off the target, by at most 60 percent: a target of 10000 becomes
        // 4000 with 8000 in the buffer and 16000 with -8000. The min and max over room and -room
        // keep the limits ordered if the target is negative.
        target -= std::max(std::min(room, -room), std::min<KelInt64>(rc->buffer, std::max(room, -room)));
    } else if (rc->buffer > t) {
        // Mode 3 cuts the target only above the threshold, by the smallest of the layer's share,
        // 60 percent of the target and 10000 bits.
        target -= std::min<KelInt64>({rc->excessShare[m], room, 10000});
    }
    // A budget of nothing (or, at the lowest rates, less than nothing) asks
    // for the coarsest picture the model allows, not the finest.
    if (target <= 0) {
        KEL_LOG_WARNING(KelLogH264EncoderSts, "rc->currentTargetB == 0");
        target = 1;
    }
    rc->currentTargetB = Clamp(target, 1, INT32_MAX);

    KelInt32 h = ModelQp(rc, m, n, k, gd);
    if (rc->rcMode == 3) {
        h = std::clamp(h, n - KelTblRcQpDelta[m].fall, n + KelTblRcQpDelta[m].rise);
        const KelInt32 low = KelTblLowQp[m];
        if (rc->avgSad <= 799) {
            // While the buffer is below the high mark, a layer at or above its low-QP mark may not
            // get coarser and may fall by 3 at most. Below that mark, with more than a quarter of
            // the threshold filled, the QP may not fall and may rise by 3 at most. Busier pictures
            // follow the first rule whatever their last QP.
            if (n >= low && c < p)
                h = std::max(std::min(h, n), n - 3);
            else if (n < low && c > t / 4)
                h = std::max(std::min(h, n + 3), n);
        } else if (c < p) {
            h = std::max(std::min(h, n), n - 3);
        }
        // Keeps the higher temporal layers apart from layer 0: with layer 0 at 30, a result of 31
        // becomes 33.
        if (m > 0 && h <= rc->tlQp[0] + 1) h += 2;
        if (c >= 2 * t) h += 3;
    } else {
        const QpDelta &lim = n > 27 ? KelTblRcQpDelta9[m] : KelTblRcQpDeltaForLowQp[m];
        h = std::max(h, n - lim.fall);
        if (!rc->noQpUpperRatioClamp) h = std::min(h, n + lim.rise);
        // Comes after the limits on rise and fall, so a full buffer can push the QP 3 beyond them.
        if (rc->buffer > t)
            h += 3;
        else if (rc->buffer < -t)
            h -= 1;
    }
    // Recorded before qpMin and qpMax apply; KelRCUpdateFrame feeds this value to the long-term
    // average.
    rc->qpUnclamped = ClampQp(h);
    KelInt32 qp = std::max(rc->qpMin, std::min(h, rc->qpMax));
    // Runs after the qpMax limit, so a higher temporal layer is never finer than layer 0's last
    // QP, even where that lies above qpMax.
    if (m > 0) qp = std::max(qp, rc->tlQp[0]);
    rc->qp = ClampQp(qp);

    // The next period's allocation, decided on its last picture.
    if (rc->framesCoded >= 5 && (rc->frameIndex & 3) == 3) {
        const KelInt32 d = rc->specialS3Coding ? rc->tlQp[2] - rc->tlQp[0] : rc->qp - rc->tlQp[0];
        const KelInt32 threshold = rc->specialS3Coding ? 4 : 7;
        // A gap of 7 or more (4 with special S3 coding) takes bits from layer 0, a gap of 1 or
        // less gives it bits, and anything between keeps the shares. The next layer 0 picture acts
        // on it, unless KelRCUpdateFrame sets the state back to 1 first.
        rc->atbaState = d >= threshold ? 3 : d > 1 ? 1 : 2;
    }
}

// The base layer's macroblock i is newly exposed background: its border
// vectors differ strongly from those of a neighbour that stands still.
KelUint8 DetectNewlyExposed(const KelH264EncSLyrData *layer, KelUint32 i) {
    const KelUint8 flags = layer->mbAvail ? layer->mbAvail[i] : 0;
    return KelDetectNewlyExposedBackground_(&layer->mbList[i], layer->widthMbs, flags, layer->motionWakeThresh,
                                            false)
               ? 1
               : 0;
}

}  // namespace

KelRC *KelRCConstruct(KelRC *rc, const KelH264EncSLyrData *layer, KelUint32 sqIndex, KelUint32 numSqLyrs) {
    KEL_ASSERT(layer->tMode <= 4);
    // Wipes whatever the caller had stored, so settings must be made after construction. Counters,
    // carries and atbaState start from this zero.
    std::memset(rc, 0, sizeof *rc);
    rc->frameRate = 15;
    rc->bitRate = LayerBitRate(layer);
    rc->rcMode = static_cast<KelInt32>(layer->rcMethod);
    rc->temporalMode = layer->tMode < 2 ? 0 : static_cast<KelInt32>(layer->tMode);
    rc->qpIntra = layer->intraQp;
    for (KelInt32 &q : rc->tlQp) q = layer->intraQp;
    rc->qp = rc->qpUnclamped = rc->qpInit = layer->interQp;
    rc->qpMax = 37;
    rc->qpMin = 15;
    // Layer 1 repeats layer 0's share, and layer 3's counts twice per period: 0.6 + 0.2 + 2 x 0.1
    // = 1.
    static constexpr KelInt32 shares[4] = {629145, 629145, 209715, 104857};
    for (int m = 0; m < kelRcTemporalLayers; m++) rc->ratio[m] = rc->ratioCfg[m] = shares[m];
    rc->atbaTl0MaxRatio = static_cast<KelInt32>(q20_06);
    rc->s3MinTl3Ratio = static_cast<KelInt32>(q20_01);
    const KelInt64 perPicture = rc->bitRate / 15;
    if (rc->temporalMode >= 3) {
        rc->periodBits = static_cast<KelInt32>(4 * static_cast<KelInt64>(rc->bitRate) / 15);
        rc->targetBits[0] = rc->targetBits[1] = static_cast<KelInt32>(Q20Mul(rc->periodBits, q20_06));
        rc->targetBits[2] = static_cast<KelInt32>(Q20Mul(rc->periodBits, q20_02));
        rc->targetBits[3] = static_cast<KelInt32>(Q20Mul(rc->periodBits, q20_01));
    } else if (rc->temporalMode == 2) {
        rc->periodBits = static_cast<KelInt32>(2 * static_cast<KelInt64>(rc->bitRate) / 15);
    } else {
        rc->periodBits = rc->targetBits[0] = static_cast<KelInt32>(perPicture);
    }
    for (int m = 0; m < kelRcTemporalLayers; m++) rc->prevBits[m] = rc->targetBits[m];
    SetBufferThreshold(rc);
    for (KelInt32 &s : rc->prevSad) s = 250;
    rc->avgSad = 750;
    rc->bgRefreshPeriod = 37;
    rc->longTermQp = 27 * 1024;
    rc->sqIndex = static_cast<KelInt32>(sqIndex);
    rc->numSqLyrs = static_cast<KelInt32>(numSqLyrs);
    return rc;
}

KelH264Status KelRCCalculateTargetFrameBits_(KelRC *rc, const KelGd *gd, KelUint32 sqIndex) {
    const KelInt64 rate = rc->bitRate;
    const KelInt64 fps = std::max(rc->frameRate, 1);
    KelInt64 period = 0;
    KelInt64 t[4] = {rc->targetBits[0], rc->targetBits[1], rc->targetBits[2], rc->targetBits[3]};
    switch (gd->temporalMode) {
    case 0:  // one temporal layer, as mode 1
    case 1:
        period = rate / fps;
        t[0] = period;
        break;
    case 2:
        period = 2 * rate / fps;
        // Two pictures per period: the four-picture shares fold into 0.7 and 0.3. At 600000 bits
        // per second and 30 pictures per second the period is 40000 bits, split into 28000 and
        // 12000.
        t[0] = t[1] = Q20Mul(period, static_cast<KelInt64>(rc->ratio[0]) + rc->ratio[3]);
        t[2] = Q20Mul(period, static_cast<KelInt64>(rc->ratio[3]) + rc->ratio[2]);
        t[3] = 0;
        break;
    case 3:
        period = 4 * rate / fps;
        t[0] = Q20Mul(period, rc->ratio[0]);
        // With three temporal layers the shares shift down by one: layer 1 takes ratio[2] and
        // layer 2, which occurs twice, takes ratio[3]. A period of 80000 gives 48000, 16000 and
        // 8000.
        t[1] = Q20Mul(period, rc->ratio[2]);
        t[2] = t[3] = Q20Mul(period, rc->ratio[3]);
        break;
    case 4:
        if (rc->specialS3Coding && static_cast<KelInt32>(sqIndex) == rc->numSqLyrs - 1) {
            // Special S3 coding: temporal layer 3 gets a token budget and
            // temporal layer 2 what the period leaves, shared with layer 0.
            const KelInt64 whole = 4 * rate / fps;
            period = whole - 288;
            t[0] = t[1] = Q20Mul(period, rc->ratio[0]);
            t[2] = Q20Mul(period, rc->ratio[2]);
            t[3] = 144;
            // With 80000 bits per period the first split gives layer 0 47827 and layer 2 15942.
            // That leaves 31741 - 15942 = 15799 bits over, of which 9479 go to layer 0; the
            // results are 57306 and 22262.
            const KelInt64 rest = whole - 432 - t[0];
            if (rest - t[2] > 0) {
                const KelInt64 g = Q20Mul(rest - t[2], rc->ratio[0]);
                t[0] += g;
                t[2] = rest - g;
            }
        } else {
            period = 4 * rate / fps;
            t[0] = t[1] = Q20Mul(period, rc->ratio[0]);
            t[2] = Q20Mul(period, rc->ratio[2]);
            t[3] = Q20Mul(period, rc->ratio[3]);
        }
        break;
    default:
        KEL_ASSERT(gd->temporalMode <= 4);
        break;
    }
    rc->periodBits = Clamp(period, INT32_MIN, INT32_MAX);
    for (int m = 0; m < kelRcTemporalLayers; m++) rc->targetBits[m] = Clamp(t[m], INT32_MIN, INT32_MAX);
    // Until a picture has been coded, prevBits follows the targets, so that the bit ratio in
    // ModelQp starts near 1.
    if (rc->framesCoded == 0)
        for (int m = 0; m < kelRcTemporalLayers; m++) rc->prevBits[m] = rc->targetBits[m];
    SetBufferThreshold(rc);
    return 0;
}

KelH264Status KelRCGetFrameQP(KelRC *rc, KelH264EncSLyrData *layer, KelGd *gd, KelUint32 sqIndex,
                              KelInt32 frameIndex) {
    rc->frameIndex = frameIndex;
    if (rc->temporalMode > 4) return KEL_H264_STATUS_InvalidTMode;
    // The rate is read again for each picture, so a change takes effect at once in the targets and
    // the buffer threshold.
    rc->bitRate = LayerBitRate(layer);
    const KelInt32 m = Temporal(layer);
    if (rc->rcMode == 0) {
        KelInt32 qp = layer->interQp;
        if (layer->frameType == 3)
            qp = layer->intraQp;
        else if (m == 2)
            qp += rc->qpOffsetTl2;
        else if (m == 3)
            qp += rc->qpOffsetTl3;
        rc->qp = ClampQp(qp);
    } else {
        KelRCCalculateTargetFrameBits_(rc, gd, sqIndex);
        if (rc->rcMode <= 3) KelRCFrameQp_(rc, layer, gd, sqIndex, m);
    }
    CountQp(rc, m);
    return 0;
}

KelH264Status KelRCUpdateFrame(KelRC *rc, KelH264EncSLyrData *layer, KelGd *, KelUint32, KelInt32 frameIndex,
                               KelUint32 bits, KelUint32 mbDataBits, KelUint32 overheadBits) {
    rc->frameIndex = frameIndex;
    if (rc->rcMode > 3) return KEL_H264_STATUS_UnsupportedRcMethod;
    const KelInt32 m = Temporal(layer);
    const KelBool intra = layer->frameType == 3;
    if (rc->rcMode != 0) {
        KelInt64 a = static_cast<KelInt64>(bits) + overheadBits;
        // Saturates at 8; the tests elsewhere only ask for 0 and for 5 or more.
        rc->framesCoded = std::min(rc->framesCoded + 1, 8);
        // An intra picture of temporal layer 0 leaves prevBits and prevSad alone: its size would
        // mislead the model for the inter pictures that follow.
        if (!(intra && m == 0)) {
            const KelInt64 n = layer->numMbs;
            if (n > 0) rc->tlQp[m] = static_cast<KelInt32>((rc->mbQpSum + n / 2) / n);
            if (mbDataBits == 0 && a < 6) a = 10;
            if (!rc->specialS3Coding && (frameIndex & 3) == 3 && rc->atbaState != 1) {
                // Must run before prevBits[m] is overwritten below, since prevBits[3] still holds
                // the period's earlier layer 3 picture and a is the later one. With 60000, 10000,
                // 5000 and 5000 bits, layer 0 really took 0.75; against a share of 0.6 that is far
                // enough off to cancel the planned move.
                const KelInt64 period = static_cast<KelInt64>(rc->prevBits[0]) + a + rc->prevBits[2] + rc->prevBits[3];
                if (period > 0) {
                    const KelInt64 share = static_cast<KelInt64>(rc->prevBits[0]) * q20One / period;
                    if (share - rc->ratio[0] >= q20_015 || rc->ratio[0] - share >= q20_015) rc->atbaState = 1;
                }
            }
            rc->prevBits[m] = Clamp(std::max<KelInt64>(a, 10), 10, INT32_MAX);
            rc->prevSad[m] = rc->avgSad;
        } else if (rc->rcMode == 3) {
            rc->tlQp[0] = rc->qp;
        }

        if (rc->rcMode == 3) {
            // Mode 3 only collects here; KelRCFrameQp_ settles the sums at the next layer 0
            // picture.
            rc->skippedBits = Clamp(rc->skippedBits + a, INT32_MIN, INT32_MAX);
            rc->skippedFrames += 1;
        } else {
            KelInt64 buffer = rc->buffer + a - rc->targetBits[m];
            // Booking the bits twice against the full target equals counting twice a picture that
            // had half the target.
            if (m == 0 && rc->halfTl0Budget == 1) buffer += a;
            // At qpMin the layer cannot spend its bits, so the unspent ones do not build up as
            // credit.
            if (rc->tlQp[m] == rc->qpMin && !intra) buffer = std::max<KelInt64>(buffer, 0);
            rc->buffer = Clamp(buffer, BufferBottom(rc), 2 * static_cast<KelInt64>(rc->bufferThreshold));
            // The excess is what the clamp above has just cut off, negative at the bottom limit,
            // so the clamp has to come first.
            CarryOverflow(rc, buffer - rc->buffer);
        }

        if (m == 0 && !layer->upper) {
            // A running average with weight 1/256 and ten fraction bits: at 27, a picture with QP
            // 35 moves it by 8/256, or 32 units.
            rc->longTermQp = (rc->longTermQp * 255 + static_cast<KelUint64>(rc->qpUnclamped) * 1024 + 128) / 256;
            if (rc->spatialFilterAdapt == 1) {
                const KelUint64 avg = rc->longTermQp / 1024;
                const char *change = nullptr;
                if (avg >= 33 && rc->spatialFilterLevel < 2) {
                    rc->spatialFilterLevel += 1;
                    change = "increasing";
                } else if (avg <= 26 && rc->spatialFilterLevel > 0) {
                    rc->spatialFilterLevel -= 1;
                    change = "decreasing";
                }
                if (change) {
                    // Restarts between the two marks, so that the average has to drift again
                    // before the level changes once more.
                    rc->longTermQp = 31 * 1024;
                    KEL_LOG_INFO(KelLogH264EncoderSts,
                                 "Long-term average QP = %d, %s spatial filtering filtering level %d", 31, change,
                                 rc->spatialFilterLevel);
                }
            }
        }
    }

    // Newly exposed background of the base layer, refreshed once per period
    // for the macroblock QPs and the motion search of the following pictures.
    if (!layer->lower && (frameIndex & 3) == 0 && layer->newlyExposedBgd) {
        if (layer->frameCount > 0 && layer->motionWakeOn && layer->mbList) {
            for (KelUint32 i = 0; i < layer->numMbs; i++) layer->newlyExposedBgd[i] = DetectNewlyExposed(layer, i);
        } else {
            std::memset(layer->newlyExposedBgd, 0, layer->numMbs);
        }
    }
    return 0;
}

KelInt32 KelRCBgdRefreshGetQp(KelRC *rc, const KelH264EncSLyrData *layer, KelMbAnalysis *info) {
    // KelRCMBQP calls this per macroblock, so on pictures with index 0 the counter steps from one
    // macroblock to the next. At bgRefreshPeriod the fade below is skipped, and the next call
    // starts again at 0.
    if (rc->frameIndex == 0)
        rc->bgRefreshCounter = rc->bgRefreshCounter >= rc->bgRefreshPeriod ? 0 : rc->bgRefreshCounter + 1;
    if (!layer->bkgRefreshOn) info->bgFlags &= static_cast<KelUint8>(~0x10);
    const KelInt32 s = info->bgRefreshLevel;
    // -1 means no refresh QP; KelRCMBQP then uses the picture's QP. The level's sign is kept and
    // only its size counts as strength.
    if (rc->frameIndex != 0 || s == 0) return -1;
    KelInt32 e = static_cast<KelInt32>(std::min<KelInt64>(s < 0 ? -static_cast<KelInt64>(s) : s, maxBgrStrength));
    const KelInt64 step = layer->bkgRefreshQpStep;
    const KelInt64 floor = layer->bkgRefreshMinQp;
    // With qpMax 37, step 1 and strength 10 the refresh QP would be 32; a configured minimum of 33
    // rules it out, and the stored level stays as it is.
    if (rc->qpMax - step * tblBgrQpDiff[e] < floor) return rc->qp;
    // The strength fades while the picture is coarse or the buffer is not
    // clearly below its mark, except once per refresh cycle.
    if ((rc->qp > rc->qpMax - 2 || rc->buffer > -3 * static_cast<KelInt64>(rc->currentTargetB) / 100) &&
        rc->bgRefreshCounter < rc->bgRefreshPeriod)
        e -= 1;
    KelInt64 o = std::min<KelInt64>(rc->qpMax - step * tblBgrQpDiff[e], 51);
    // The order matters: the configured minimum raises the QP first, and the next line makes sure
    // that the result is never coarser than the picture's QP.
    o = std::max<KelInt64>(o, std::min<KelInt64>(floor, rc->qp));
    const KelInt32 result = static_cast<KelInt32>(std::min<KelInt64>(o, rc->qp));
    KelInt32 idx = 51;
    // Records the strength that the final QP amounts to. With qpMax 37, step 1, e = 10 and a
    // picture QP of 30, the result is 30 rather than 32; index 7 then raises the stored strength
    // to 14.
    if (step > 0) idx = static_cast<KelInt32>(std::clamp<KelInt64>((rc->qpMax - result) / step, 0, 51));
    const KelInt32 strength = std::max(e, tblBgrQpDiffIdx[idx]);
    info->bgRefreshLevel = s < 0 ? -strength : strength;
    return result;
}

KelInt32 KelRCMBQP(KelRC *rc, KelH264EncSLyrData *layer, KelUint32 i, const KelMb *mb, KelMbAnalysis *info) {
    const KelInt32 frameQp = ClampQp(rc->qp);
    if (rc->rcMode == 0) return frameQp;
    KelInt32 b = -1;
    if (layer->bkgRefreshQpStep != 0) {
        b = KelRCBgdRefreshGetQp(rc, layer, info);
        if (b < 0) b = frameQp;
    } else {
        info->bgRefreshLevel = 0;
    }
    KelInt32 c = -1;
    if (layer->frameType == 3) {
        info->bgRefreshLevel = 0;
    } else if (layer->motionWakeOn && layer->newlyExposedBgd) {
        KelUint8 mark = 0;
        if (layer->lower) {
            // Upper spatial layers detect macroblock by macroblock and store the mark as they go;
            // the base layer reads the map KelRCUpdateFrame filled after an earlier picture.
            mark = (rc->frameIndex & 3) == 0 && mb->mode >= 100 ? DetectNewlyExposed(layer, i) : 0;
            layer->newlyExposedBgd[i] = mark;
        } else if (layer->temporalId == 0 && layer->frameCount > 0) {
            mark = layer->newlyExposedBgd[i];
        }
        if (mark) {
            // An offset of 100 selects the table, which turns picture QP 30 into 26; any other
            // value is subtracted, so 6 gives 24.
            c = layer->motionWakeOffset == 100 ? tblMotionWakeQp[frameQp]
                                               : ClampQp(static_cast<KelInt64>(frameQp) - layer->motionWakeOffset);
        }
    }
    // When both refresh and motion ask for a QP, the finer one wins.
    if (b >= 0 && c >= 0) return ClampQp(std::min(b, c));
    if (b >= 0) return ClampQp(b);
    if (c >= 0) return c;
    return frameQp;
}

// Gives the one QP that KelRCMBQP would return for every macroblock, or -1 if it has to be asked
// for each. resetsLevel reports that KelRCMBQP would have set bgRefreshLevel to 0, which a caller
// taking the shortcut has to do itself. The conditions must be kept in step with KelRCMBQP.
KelInt32 KelRCMBQPUniform(const KelRC *rc, const KelH264EncSLyrData *layer, KelBool *resetsLevel) {
    *resetsLevel = false;
    const KelInt32 frameQp = ClampQp(rc->qp);
    if (rc->rcMode == 0) return frameQp;
    if (layer->bkgRefreshQpStep != 0) return -1;
    *resetsLevel = true;
    if (layer->frameType != 3 && layer->motionWakeOn && layer->newlyExposedBgd) return -1;
    return frameQp;
}

KelBool KelRCUpdateBitAllocationRatio_(KelRC *rc) {
    KelBool changed = false;
    // Layer 1 takes layer 0's configured share. The return value tells the caller whether the
    // targets need computing again.
    const KelInt32 wanted[4] = {rc->ratioCfg[0], rc->ratioCfg[0], rc->ratioCfg[2], rc->ratioCfg[3]};
    for (int m = 0; m < kelRcTemporalLayers; m++) {
        changed = changed || rc->ratio[m] != wanted[m];
        rc->ratio[m] = wanted[m];
    }
    return changed;
}

KelInt KelRCSetAtbaTl0MaxRatio_(KelRC *rc, KelUint32 percent) {
    // A share above 80 percent is refused with 1 and the old ceiling stays; 60 gives 629145, the
    // starting value.
    if (percent > 80) return 1;
    rc->atbaTl0MaxRatio = static_cast<KelInt32>(static_cast<KelInt64>(percent) * q20One / 100);
    return 0;
}

KelBool KelRCSetSpecialS3Coding_(KelRC *rc, KelBool on) { return rc->specialS3Coding = on; }
KelBool KelRCGetSpecialS3Coding_(const KelRC *rc) { return rc->specialS3Coding; }

KelUint64 KelRCGetCurrentSadSum_(const KelH264EncSLyrData *layer, KelBool useZeroSad) {
    // Without macroblock data the sum is 0, and the caller's lower bound turns the average into
    // 10.
    if (!layer->mbInfo) return 0;
    const KelBool pred = !useZeroSad && layer->meMethod == 2;
    KelUint64 sum = 0;
    for (KelUint32 i = 0; i < layer->numMbs; i++) sum += pred ? layer->mbInfo[i].predSad : layer->mbInfo[i].zeroSad;
    return sum;
}

KelInt KelRCUpdateMB(void *, const KelMb *mb, KelRC *rc) {
    rc->qpInit += mb->qp;
    return 0;
}

KelInt64 KelLog2(KelInt64 v) {
    if (v <= 0) return 1;
    KelInt64 e = 0;
    KelUint64 mant = static_cast<KelUint64>(v);
    // Scales v to between 1 and 2 with 20 fraction bits and counts the shifts in e: 2^23 takes
    // three shifts and returns exactly 23, while 1 takes twenty the other way and returns 0.
    while (mant >= (1u << 21)) {
        mant >>= 1;
        e++;
    }
    while (mant < (1u << 20)) {
        mant <<= 1;
        e--;
    }
    KelInt64 frac = 0;
    for (int k = 1; k <= 19; k++) {
        // Divides out each factor 1 + 2^-k at most once and adds its logarithm, so the fraction is
        // built from table entries alone.
        const KelUint64 d = (1u << 20) + (1u << (20 - k));
        if (mant > d) {
            mant = mant * (1u << 20) / d;
            frac += tblLog2Steps[k - 1];
        }
    }
    return (e + 20) * q20One + frac;
}
