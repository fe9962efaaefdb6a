/*
 * Builds H.264 intra prediction samples from already reconstructed neighbours, and adds macroblock
 * helpers that predict a 4x4 mode, judge motion along borders and copy intra macroblocks between
 * pictures. Each predictor reduces the mode to its low byte, checks it and the neighbour flags
 * against a table of needs, and writes to dst only after that. The NxN predictors gather
 * neighbours into a Refs, which the 8x8 one also filters, and hand it to PredictNxN; the 16x16 and
 * chroma ones read the picture directly and share PlaneRows. No state outlives a call, so
 * neighbouring samples and records must be ready beforehand.
 */
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Kel/Video/Common/KelVideoTables.h"

namespace {

constexpr KelUint8 kTop = KEL_INTRA_AVAIL_TOP;
constexpr KelUint8 kLeft = KEL_INTRA_AVAIL_LEFT;
constexpr KelUint8 kTopLeft = KEL_INTRA_AVAIL_TOP_LEFT;

// Plane prediction can reach a little past the clip table's range on sharp
// edges (chroma about -260), so the value is clamped outright.
[[maybe_unused]] inline KelUint8 Clip1(KelInt32 v) { return static_cast<KelUint8>(std::clamp(v, 0, 255)); }

// The rows of a plane prediction, W samples wide (16 luma, 8 chroma) with
// centre (xc, yc): Clip1((a + b (x - xc) + c (y - yc) + 16) >> 5). With
// 8-bit neighbours every term and sum stays inside 16 bits (below 20,000 in
// magnitude), so eight samples go in one SSE2 register; the arithmetic
// shift and the saturating pack give the same values as the clamp.
template <int W>
void PlaneRows(KelInt32 a, KelInt32 b, KelInt32 c, int xc, int yc, KelUint8 *dst, KelInt32 dstPitch) {
#if defined(__SSE2__)
    const __m128i steps = _mm_mullo_epi16(_mm_set1_epi16(static_cast<KelInt16>(b)),
                                          _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i eight = _mm_set1_epi16(static_cast<KelInt16>(8 * b));
    for (int y = 0; y < W; ++y) {
        // The start value is the sum at x = 0, so it carries the - b * xc term and the rounding 16
        // for the whole row; steps then adds b times 0 to 7.
        const __m128i row = _mm_add_epi16(_mm_set1_epi16(static_cast<KelInt16>(a - b * xc + c * (y - yc) + 16)), steps);
        const __m128i lo = _mm_srai_epi16(row, 5);
        if constexpr (W == 16) {
            // Columns 8 to 15 equal the first eight plus 8 * b, so no second multiplication is
            // needed.
            const __m128i hi = _mm_srai_epi16(_mm_add_epi16(row, eight), 5);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + y * dstPitch), _mm_packus_epi16(lo, hi));
        } else {
            // Only the low eight bytes are stored, which leaves the samples to the right of an
            // 8-wide block untouched.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + y * dstPitch), _mm_packus_epi16(lo, lo));
        }
    }
#else
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x) dst[y * dstPitch + x] = Clip1((a + b * (x - xc) + c * (y - yc) + 16) >> 5);
#endif
}

// Neighbours each of the nine NxN modes needs (clause 8.3.1.2 / 8.3.2.2).
constexpr KelUint8 kNxNNeeds[9] = {kTop, kLeft, 0, kTop, kTop | kLeft | kTopLeft, kTop | kLeft | kTopLeft,
                                   kTop | kLeft | kTopLeft, kTop, kLeft};

// Reference samples of an NxN block: top[-1..2N-1] with top[-1] = p[-1, -1],
// left[-1..N-1] with left[-1] = p[-1, -1].
template <int N>
struct Refs {
    KelInt32 topStore[2 * N + 1];
    KelInt32 leftStore[N + 1];
    // These point into the object's own arrays, so a plain copy of a Refs would still refer to the
    // source; KelIntraL8x8Compensate_ copies the arrays instead.
    KelInt32 *top = topStore + 1;
    KelInt32 *left = leftStore + 1;
};

// The nine NxN modes over prepared references (filtered for 8x8).
template <int N>
void PredictNxN(const Refs<N> &r, KelUint8 flags, KelUint32 mode, KelUint8 *dst, KelInt32 dstPitch) {
    const KelInt32 *t = r.top;
    const KelInt32 *l = r.left;
    auto put = [&](int x, int y, KelInt32 v) { dst[y * dstPitch + x] = static_cast<KelUint8>(v); };
    // Both helpers send a negative index to the corner sample, which LoadRefs stores in front of
    // both arrays. Modes 4 to 6 can therefore filter round the corner: for x = 1, y = 0 mode 4
    // takes T(-1), T(0) and T(1).
    auto L = [&](int y) { return y < 0 ? t[-1] : l[y]; };
    auto T = [&](int x) { return x < 0 ? l[-1] : t[x]; };
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            KelInt32 v = 0;
            switch (mode) {
                case 0: v = t[x]; break;
                case 1: v = l[y]; break;
                case 2: {
                    KelInt32 st = 0, sl = 0;
                    for (int k = 0; k < N; ++k) {
                        st += t[k];
                        sl += l[k];
                    }
                    const int sh = N == 4 ? 2 : 3;
                    const bool hasT = flags & kTop, hasL = flags & kLeft;
                    // The rounded mean of the sides present. A missing side holds zeros, so the
                    // divisor has to shrink with it. For N = 4, upper samples of 10 and left ones
                    // of 20 give (40 + 80 + 4) >> 3 = 15, and the upper row alone gives (40 + 2)
                    // >> 2 = 10.
                    v = hasT && hasL ? (st + sl + N) >> (sh + 1)
                        : hasT       ? (st + N / 2) >> sh
                        : hasL       ? (sl + N / 2) >> sh
                                     : 128;
                    break;
                }
                case 3:
                    // The last sample would need t[2 * N], one past the row, so t[2 * N - 1] is
                    // weighted three times instead. For N = 4 that is x = y = 3, using t[6] and
                    // t[7].
                    v = (x == N - 1 && y == N - 1) ? (t[2 * N - 2] + 3 * t[2 * N - 1] + 2) >> 2
                                                   : (t[x + y] + 2 * t[x + y + 1] + t[x + y + 2] + 2) >> 2;
                    break;
                case 4:
                    if (x > y)
                        v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
                    else if (x < y)
                        v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
                    else
                        v = (t[0] + 2 * t[-1] + l[0] + 2) >> 2;
                    break;
                case 5: {
                    // z picks the case: even from 0 up averages two upper samples, odd and
                    // positive filters three, -1 filters round the corner, and lower values run
                    // down the left column. For x = 0, y = 3, z is -3 and the sample uses L(2),
                    // L(1) and L(0).
                    const int z = 2 * x - y;
                    if (z >= 0 && !(z & 1))
                        v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
                    else if (z >= 0)
                        v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
                    else if (z == -1)
                        v = (l[0] + 2 * t[-1] + t[0] + 2) >> 2;
                    else
                        v = (L(y - 2 * x - 1) + 2 * L(y - 2 * x - 2) + L(y - 2 * x - 3) + 2) >> 2;
                    break;
                }
                case 6: {
                    // The mirror of mode 5, with x and y exchanged and the upper and left
                    // references exchanged: x = 3, y = 0 gives z = -3 and uses T(2), T(1) and
                    // T(0).
                    const int z = 2 * y - x;
                    if (z >= 0 && !(z & 1))
                        v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
                    else if (z >= 0)
                        v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
                    else if (z == -1)
                        v = (l[0] + 2 * t[-1] + t[0] + 2) >> 2;
                    else
                        v = (T(x - 2 * y - 1) + 2 * T(x - 2 * y - 2) + T(x - 2 * y - 3) + 2) >> 2;
                    break;
                }
                case 7:
                    // The start moves right by one every second row. For N = 4 the furthest index
                    // is 3 + 1 + 2 = 6, inside the eight upper references.
                    v = !(y & 1) ? (t[x + (y >> 1)] + t[x + (y >> 1) + 1] + 1) >> 1
                                 : (t[x + (y >> 1)] + 2 * t[x + (y >> 1) + 1] + t[x + (y >> 1) + 2] + 2) >> 2;
                    break;
                default: {
                    const int z = x + 2 * y;
                    // The left column ends at l[N - 1], so the filter must stop there. For N = 4,
                    // last is 5: z = 5 blends l[2] with l[3] weighted three times, and larger z
                    // repeats l[3].
                    const int last = 2 * N - 3;
                    if (z > last)
                        v = l[N - 1];
                    else if (z == last)
                        v = (l[N - 2] + 3 * l[N - 1] + 2) >> 2;
                    else if (!(z & 1))
                        v = (l[y + (x >> 1)] + l[y + (x >> 1) + 1] + 1) >> 1;
                    else
                        v = (l[y + (x >> 1)] + 2 * l[y + (x >> 1) + 1] + l[y + (x >> 1) + 2] + 2) >> 2;
                    break;
                }
            }
            put(x, y, v);
        }
}

// Reads the unfiltered references of an NxN block; samples of absent
// neighbours are never read (they stay 0).
template <int N>
void LoadRefs(const KelUint8 *src, KelInt32 pitch, KelUint8 flags, Refs<N> &r) {
    std::memset(r.topStore, 0, sizeof r.topStore);
    std::memset(r.leftStore, 0, sizeof r.leftStore);
    const KelUint8 *above = src - pitch;
    if (flags & kTop) {
        for (int x = 0; x < N; ++x) r.top[x] = above[x];
        // Without the top-right neighbour the last upper sample is repeated, which is why modes 3
        // and 7 need only the top flag.
        for (int x = N; x < 2 * N; ++x) r.top[x] = (flags & KEL_INTRA_AVAIL_TOP_RIGHT) ? above[x] : above[N - 1];
    }
    if (flags & kLeft)
        for (int y = 0; y < N; ++y) r.left[y] = src[y * pitch - 1];
    if (flags & kTopLeft) r.top[-1] = r.left[-1] = above[-1];
}

}  // namespace

KelH264Status KelIntraL4x4Compensate_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                      KelUint8 flags, KelUint32 mode) {
    mode &= 0xFF;
    // The range test comes first and keeps the table index within its nine entries.
    if (mode > 8 || (flags & kNxNNeeds[mode]) != kNxNNeeds[mode]) return KEL_H264_STATUS_UnsupportedPredType;
    Refs<4> r;
    // The references are copied out before the first sample is written, so dst may be the block at
    // src itself.
    LoadRefs<4>(src, srcPitch, flags, r);
    PredictNxN<4>(r, flags, mode, dst, dstPitch);
    return KEL_H264_STATUS_Success;
}

// Smooths the column with weights 1, 2, 1. Where an end lacks a neighbour, the end sample stands
// in for it: without the corner, left[0] = 10 and left[1] = 20 give (10 + 20 + 20 + 2) >> 2 = 13.
// Later outputs still read earlier inputs, so out must not be the same array as left.
void KelIntra8x8FilterLeft_(const KelUint8 *left, KelUint8 upLeft, KelUint8 flags, KelUint8 *out) {
    const KelInt32 q = (flags & kTopLeft) ? upLeft : left[0];
    out[0] = static_cast<KelUint8>((q + 2 * left[0] + left[1] + 2) >> 2);
    for (int y = 1; y < 7; ++y) out[y] = static_cast<KelUint8>((left[y - 1] + 2 * left[y] + left[y + 1] + 2) >> 2);
    out[7] = static_cast<KelUint8>((left[6] + 3 * left[7] + 2) >> 2);
}

KelH264Status KelIntraL8x8Compensate_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                      KelUint8 flags, KelUint32 mode) {
    mode &= 0xFF;
    if (mode > 8 || (flags & kNxNNeeds[mode]) != kNxNNeeds[mode]) return KEL_H264_STATUS_UnsupportedPredType;
    // raw keeps the samples as read while f receives the filtered ones, so that each filter tap
    // sees unfiltered neighbours.
    Refs<8> raw, f;
    LoadRefs<8>(src, srcPitch, flags, raw);
    std::memcpy(f.topStore, raw.topStore, sizeof f.topStore);
    std::memcpy(f.leftStore, raw.leftStore, sizeof f.leftStore);
    const bool hasT = flags & kTop, hasL = flags & kLeft, hasTL = flags & kTopLeft;
    if (hasT) {  // clause 8.3.2.2.1, upper row of 16
        const KelInt32 *p = raw.top;
        f.top[0] = hasTL ? (p[-1] + 2 * p[0] + p[1] + 2) >> 2 : (3 * p[0] + p[1] + 2) >> 2;
        // This runs over the upper-right half too, where LoadRefs has put either real or repeated
        // samples.
        for (int x = 1; x < 15; ++x) f.top[x] = (p[x - 1] + 2 * p[x] + p[x + 1] + 2) >> 2;
        f.top[15] = (p[14] + 3 * p[15] + 2) >> 2;
    }
    if (hasTL) {
        const KelInt32 c = raw.top[-1];
        // A missing neighbour of the corner is replaced by the corner itself, and with neither
        // present it stays unchanged. With c = 100 and only an upper sample of 60 the result is
        // (300 + 60 + 2) >> 2 = 90.
        KelInt32 v = c;
        if (hasT && hasL)
            v = (raw.top[0] + 2 * c + raw.left[0] + 2) >> 2;
        else if (hasT)
            v = (3 * c + raw.top[0] + 2) >> 2;
        else if (hasL)
            v = (3 * c + raw.left[0] + 2) >> 2;
        f.top[-1] = f.left[-1] = v;
    }
    if (hasL) {
        KelUint8 left[8], out[8];
        for (int y = 0; y < 8; ++y) left[y] = static_cast<KelUint8>(raw.left[y]);
        // The filter gets the raw corner, not the filtered value just stored in f.
        KelIntra8x8FilterLeft_(left, static_cast<KelUint8>(raw.top[-1]), flags, out);
        for (int y = 0; y < 8; ++y) f.left[y] = out[y];
    }
    PredictNxN<8>(f, flags, mode, dst, dstPitch);
    return KEL_H264_STATUS_Success;
}

KelH264Status KelIntraL16x16Compensate_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                        KelUint8 flags, KelUint32 mode) {
    // Indexed by mode: vertical, horizontal, mean, plane. The chroma function uses the order mean,
    // horizontal, vertical, plane, so mode numbers are not interchangeable between the two.
    static constexpr KelUint8 kNeeds[4] = {kTop, kLeft, 0, kTop | kLeft | kTopLeft};
    mode &= 0xFF;
    if (mode > 3 || (flags & kNeeds[mode]) != kNeeds[mode]) return KEL_H264_STATUS_UnsupportedPredType;
    const KelUint8 *above = src - srcPitch;
    auto left = [&](int y) { return static_cast<KelInt32>(src[y * srcPitch - 1]); };
    switch (mode) {
        case 0:
            for (int y = 0; y < 16; ++y) std::memcpy(dst + y * dstPitch, above, 16);
            break;
        case 1:
            for (int y = 0; y < 16; ++y) std::memset(dst + y * dstPitch, src[y * srcPitch - 1], 16);
            break;
        case 2: {
            KelInt32 st = 0, sl = 0;
            const bool hasT = flags & kTop, hasL = flags & kLeft;
            for (int k = 0; k < 16; ++k) {
                // An absent side must not be read at all, since its address may lie outside the
                // picture.
                if (hasT) st += above[k];
                if (hasL) sl += left(k);
            }
            const KelInt32 v = hasT && hasL ? (st + sl + 16) >> 5 : hasT ? (st + 8) >> 4 : hasL ? (sl + 8) >> 4 : 128;
            for (int y = 0; y < 16; ++y) std::memset(dst + y * dstPitch, v, 16);
            break;
        }
        default: {
            KelInt32 h = 0, v = 0;
            // Each pair lies symmetrically about sample 7 and is weighted by its distance from it;
            // at k = 7, above[6 - k] is the corner. A row rising by 1 per sample gives h = 408 and
            // b = (2040 + 32) >> 6 = 32, a slope of 1 in the 1/32 units that PlaneRows shifts
            // away.
            for (int k = 0; k < 8; ++k) {
                h += (k + 1) * (above[8 + k] - above[6 - k]);
                v += (k + 1) * (left(8 + k) - left(6 - k));  // left(-1) is p[-1, -1]
            }
            // This is 32 times the mean of the two far end samples; a flat area of 50 gives 1600,
            // and (1600 + 16) >> 5 is 50 again.
            const KelInt32 a = 16 * (left(15) + above[15]);
            const KelInt32 b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
            PlaneRows<16>(a, b, c, 7, 7, dst, dstPitch);
            break;
        }
    }
    return KEL_H264_STATUS_Success;
}

KelH264Status KelIntraC8x8Compensate_(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                                      KelUint8 flags, KelUint32 mode) {
    static constexpr KelUint8 kNeeds[4] = {0, kLeft, kTop, kTop | kLeft | kTopLeft};
    mode &= 0xFF;
    if (mode > 3 || (flags & kNeeds[mode]) != kNeeds[mode]) return KEL_H264_STATUS_UnsupportedPredType;
    const KelUint8 *above = src - srcPitch;
    auto left = [&](int y) { return static_cast<KelInt32>(src[y * srcPitch - 1]); };
    switch (mode) {
        case 0: {
            const bool hasT = flags & kTop, hasL = flags & kLeft;
            // Sums of the upper samples over each block column and of the
            // left ones over each block row, each taken once.
            KelInt32 st[2] = {0, 0}, sl[2] = {0, 0};
            for (int k = 0; k < 4; ++k) {
                if (hasT) st[0] += above[k], st[1] += above[4 + k];
                if (hasL) sl[0] += left(k), sl[1] += left(4 + k);
            }
            KelUint8 dc[2][2];
            for (int by = 0; by < 2; ++by)
                for (int bx = 0; bx < 2; ++bx) {
                    KelInt32 v = 128;
                    // Blocks on the diagonal average both sides, while the other two use a single
                    // side even when both are present. With st[1] = 100 and sl[0] = 40, block (4,
                    // 0) becomes (100 + 2) >> 2 = 25 and the left samples have no effect.
                    if (bx == by) {
                        v = hasT && hasL ? (st[bx] + sl[by] + 4) >> 3 : hasT ? (st[bx] + 2) >> 2
                                                                   : hasL ? (sl[by] + 2) >> 2
                                                                          : 128;
                    } else if (bx == 1) {  // (4, 0): upper samples first
                        v = hasT ? (st[bx] + 2) >> 2 : hasL ? (sl[by] + 2) >> 2 : 128;
                    } else {  // (0, 4): left samples first
                        v = hasL ? (sl[by] + 2) >> 2 : hasT ? (st[bx] + 2) >> 2 : 128;
                    }
                    dc[by][bx] = static_cast<KelUint8>(v);
                }
            for (int y = 0; y < 8; ++y) {
                KelUint8 *row = dst + y * dstPitch;
                std::memset(row, dc[y / 4][0], 4);
                std::memset(row + 4, dc[y / 4][1], 4);
            }
            break;
        }
        case 1:
            for (int y = 0; y < 8; ++y) std::memset(dst + y * dstPitch, src[y * srcPitch - 1], 8);
            break;
        case 2:
            for (int y = 0; y < 8; ++y) std::memcpy(dst + y * dstPitch, above, 8);
            break;
        default: {
            KelInt32 h = 0, v = 0;
            // The 16x16 scheme with four pairs about sample 3. The factor 34 keeps the same scale:
            // a slope of 1 gives h = 60 and b = (2040 + 32) >> 6 = 32.
            for (int k = 0; k < 4; ++k) {
                h += (k + 1) * (above[4 + k] - above[2 - k]);
                v += (k + 1) * (left(4 + k) - left(2 - k));
            }
            const KelInt32 a = 16 * (left(7) + above[7]);
            const KelInt32 b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
            PlaneRows<8>(a, b, c, 3, 3, dst, dstPitch);
            break;
        }
    }
    return KEL_H264_STATUS_Success;
}

// stride counts coefficients, not bytes; with 8 the picks are coefs[0], coefs[4], coefs[32] and
// coefs[36].
void KelGetDcCoefs2x2_(KelInt16 *dst, const KelInt16 *coefs, KelInt32 stride) {
    dst[0] = coefs[0];
    dst[1] = coefs[4];
    dst[2] = coefs[4 * stride];
    dst[3] = coefs[4 * stride + 4];
}

// Takes the smaller of the left and upper blocks' modes. If either neighbour is unavailable the
// result is 2, the mean mode, even when the other block has a smaller one.
KelUint8 KelIntraPredMode4x4_(const KelMb *mb, KelUint32 blkIdx, KelUint32 mbWidth, KelUint8 flags) {
    if ((flags & (kTop | kLeft)) != (kTop | kLeft) || blkIdx >= 16) return 2;
    // The tables tell how many records, or rows of records, back the neighbour block's macroblock
    // lies. Where that is 0 it is mb itself, so its mode and the neighbour block's entry must
    // already be filled in.
    const KelMb *a = mb - KelTblOffsetMbBlkLeft[blkIdx];
    const KelMb *b = mb - static_cast<intptr_t>(KelTblOffsetMbBlkUp[blkIdx]) * mbWidth;
    const KelUint8 modeA = a->mode > 1 ? 2 : static_cast<KelUint8>(a->intraPredModes[KelTblBlkAIdx[blkIdx]] & 0xF);
    const KelUint8 modeB = b->mode > 1 ? 2 : static_cast<KelUint8>(b->intraPredModes[KelTblBlkBIdx[blkIdx]] & 0xF);
    return modeA < modeB ? modeA : modeB;
}

namespace {

// Motion vector of the 4x4 block at column x, row y of a macroblock.
inline const KelMv &MvAt(const KelMb *m, int x, int y) {
    // Vectors are stored in block coding order, four consecutive entries to each 8x8 quarter.
    // Column 3, row 2 gives 1 + 0 + 4 + 8 = 13.
    const int blk = (x & 1) + 2 * (y & 1) + 4 * (x >> 1) + 8 * (y >> 1);
    return m->mv[blk];
}

inline KelUint32 Dist(const KelMv &a, const KelMv &b) {
    return static_cast<KelUint32>(std::abs(a.x - b.x) + std::abs(a.y - b.y));
}

inline bool IsZero(const KelMv &v) { return v.x == 0 && v.y == 0; }

}  // namespace

// gradientMode chooses between two tests. The plain one looks for a large vector distance across a
// border and then for a neighbour at rest; the gradient one looks for components that drop by more
// than the threshold from left to right or from top to bottom.
KelBool KelDetectNewlyExposedBackground_(const KelMb *mb, KelUint32 mbWidth, KelUint8 flags, KelUint32 thresh,
                                         KelBool gradientMode) {
    if (mb->mode < 100) return false;
    const intptr_t w = static_cast<intptr_t>(mbWidth);
    // Each flag is tested before the neighbour's record is touched, so an edge macroblock does not
    // read outside the array. A null pointer marks a side that does not count.
    const KelMb *left = (flags & 8) && mb[-1].mode >= 100 ? mb - 1 : nullptr;
    const KelMb *right = (flags & 16) && mb[1].mode >= 100 ? mb + 1 : nullptr;
    const KelMb *up = (flags & 4) && mb[-w].mode >= 100 ? mb - w : nullptr;
    const KelMb *down = (flags & 32) && mb[w].mode >= 100 ? mb + w : nullptr;
    // Boundary pairs: (current block, neighbour block) twice per side.
    struct Side {
        const KelMb *n;
        int cx0, cy0, nx0, ny0, cx1, cy1, nx1, ny1;
    } sides[4] = {{left, 0, 0, 3, 0, 0, 2, 3, 2},
                  {right, 3, 0, 0, 0, 3, 2, 0, 2},
                  {up, 0, 0, 0, 3, 2, 0, 2, 3},
                  {down, 0, 3, 0, 0, 2, 3, 2, 0}};
    if (!gradientMode) {
        bool far = false;
        for (const Side &s : sides) {
            if (!s.n) continue;
            if (Dist(MvAt(mb, s.cx0, s.cy0), MvAt(s.n, s.nx0, s.ny0)) >= thresh ||
                Dist(MvAt(mb, s.cx1, s.cy1), MvAt(s.n, s.nx1, s.ny1)) >= thresh) {
                far = true;
                break;
            }
        }
        if (!far) return false;
        // The neighbour at rest need not be on the side where the distance was found; any counted
        // side will do.
        for (const Side &s : sides)
            if (s.n && (IsZero(MvAt(s.n, s.nx0, s.ny0)) || IsZero(MvAt(s.n, s.nx1, s.ny1)))) return true;
        return false;
    }
    const KelInt32 t = static_cast<KelInt16>(thresh);
    // The sign matters: with t = 8, x components of 12 in column 1 and 2 in column 2 pass, while 2
    // and 12 do not. Equality fails here, whereas the distance test above accepts it.
    if (MvAt(mb, 1, 0).x - MvAt(mb, 2, 0).x > t || MvAt(mb, 1, 2).x - MvAt(mb, 2, 2).x > t ||
        MvAt(mb, 0, 1).y - MvAt(mb, 0, 2).y > t || MvAt(mb, 2, 1).y - MvAt(mb, 2, 2).y > t)
        return true;
    // A drop across one border needs support from the opposite neighbour: for the left border, the
    // right neighbour must have an x component below -t. The next three conditions apply the same
    // idea to the other borders.
    if (left && (MvAt(left, 3, 0).x - MvAt(mb, 0, 0).x > t || MvAt(left, 3, 2).x - MvAt(mb, 0, 2).x > t) && right &&
        (MvAt(right, 0, 0).x < -t || MvAt(right, 0, 2).x < -t))
        return true;
    if (right && (MvAt(mb, 3, 0).x - MvAt(right, 0, 0).x > t || MvAt(mb, 3, 2).x - MvAt(right, 0, 2).x > t) && left &&
        (MvAt(left, 3, 0).x > t || MvAt(left, 3, 2).x > t))
        return true;
    if (up && (MvAt(up, 0, 3).y - MvAt(mb, 0, 0).y > t || MvAt(up, 2, 3).y - MvAt(mb, 2, 0).y > t) && down &&
        (MvAt(down, 0, 0).y < -t || MvAt(down, 2, 0).y < -t))
        return true;
    if (down && (MvAt(mb, 0, 3).y - MvAt(down, 0, 0).y > t || MvAt(mb, 2, 3).y - MvAt(down, 2, 0).y > t) && up &&
        (MvAt(up, 0, 3).y > t || MvAt(up, 2, 3).y > t))
        return true;
    return false;
}

KelH264Status KelCopyIntraMbs_(KelImage *dstPic, const KelImage *srcPic, const KelMb *mbs, KelUint32 n) {
    KelH264Status status = KEL_H264_STATUS_Success;
    const KelInt64 mbRow = 16 * static_cast<KelInt64>(srcPic->pitchY);
    for (KelUint32 i = 0; i < n; ++i) {
        const KelMb &mb = mbs[i];
        if (mb.mode > KEL_CODEC_MB_INTRA_BL) continue;
        // This must precede the division, as mbRow may be 0. Being inside the loop, it reports an
        // error only when there is a record to copy.
        if (mbRow <= 0 || mb.reconOffsetY < 0) {
            status = KEL_H264_STATUS_InvalidSize;
            continue;
        }
        // Undoes the offset: with pitchY = 64, mbRow is 1024, and an offset of 2096 gives row 2,
        // remainder 48 and so column 3.
        const KelInt64 r = mb.reconOffsetY / mbRow, c = (mb.reconOffsetY % mbRow) / 16;
        const auto fits = [&](const KelImage *p) {
            // The whole 16x16 block has to fit, not just its first sample. Only width and height
            // are consulted; the chroma planes are taken to be half as large each way.
            return (c + 1) * 16 <= p->width && (r + 1) * 16 <= p->height;
        };
        if (!fits(srcPic) || !fits(dstPic)) {
            status = KEL_H264_STATUS_InvalidSize;
            continue;
        }
        const KelUint8 *sy = srcPic->luma[0] + 16 * r * srcPic->pitchY + 16 * c;
        KelUint8 *dy = dstPic->luma[0] + 16 * r * dstPic->pitchY + 16 * c;
        for (int k = 0; k < 16; ++k) std::memcpy(dy + k * dstPic->pitchY, sy + k * srcPic->pitchY, 16);
        for (int p = 0; p < 2; ++p) {
            const KelUint8 *sc = srcPic->chroma[p] + 8 * r * srcPic->pitchC + 8 * c;
            KelUint8 *dc = dstPic->chroma[p] + 8 * r * dstPic->pitchC + 8 * c;
            for (int k = 0; k < 8; ++k) std::memcpy(dc + k * dstPic->pitchC, sc + k * srcPic->pitchC, 8);
        }
    }
    return status;
}
