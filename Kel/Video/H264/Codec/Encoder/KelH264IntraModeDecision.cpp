#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"

namespace {

constexpr KelUint8 kLeft = 8, kUp = 4, kUpRight = 2, kUpLeft = 1;
constexpr KelUint32 kNoCandidate = 0xFFFFFFFFu;

// Sum of absolute differences of a w x h area (w 4, 8 or 16).
KelUint32 Sad(const KelUint8 *a, KelInt32 ap, const KelUint8 *b, KelInt32 bp, int w, int h) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < h; ++r) {
        __m128i x, y;
        if (w == 16) {
            x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + r * ap));
            y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + r * bp));
        } else if (w == 8) {
            x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + r * ap));
            y = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + r * bp));
        } else {
            KelInt32 u, v;
            std::memcpy(&u, a + r * ap, 4);
            std::memcpy(&v, b + r * bp, 4);
            x = _mm_cvtsi32_si128(u);
            y = _mm_cvtsi32_si128(v);
        }
        acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
    }
    return static_cast<KelUint32>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#else
    KelUint32 s = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int x = a[r * ap + c], y = b[r * bp + c];
            s += static_cast<KelUint32>(x > y ? x - y : y - x);
        }
    return s;
#endif
}

// The codec's intra predictors take the same availability bits.
static_assert(KEL_INTRA_AVAIL_LEFT == kLeft && KEL_INTRA_AVAIL_TOP == kUp && KEL_INTRA_AVAIL_TOP_RIGHT == kUpRight &&
              KEL_INTRA_AVAIL_TOP_LEFT == kUpLeft);
KelUint8 PredFlags(KelUint8 avail) { return static_cast<KelUint8>(avail & 15); }

bool IntraOfThisLayer(const KelMb &m) { return m.mode <= 9; }

}  // namespace

KelUint8 KelIntraConstrainAvail_(const KelMb *mbs, KelUint32 mbIdx, KelUint32 widthMbs, KelInt32 blk, KelUint8 avail) {
    const KelInt64 i = mbIdx, w = widthMbs;
    auto drop = [&](KelUint8 bit, KelInt64 at) {
        if ((avail & bit) && at != i && !IntraOfThisLayer(mbs[at])) avail = static_cast<KelUint8>(avail & ~bit);
    };
    if (blk < 0) {
        drop(kLeft, i - 1);
        drop(kUp, i - w);
        drop(kUpRight, i - w + 1);
        drop(kUpLeft, i - w - 1);
        return avail;
    }
    const bool left = KelTblOffsetMbBlkLeft[blk] != 0, up = KelTblOffsetMbBlkUp[blk] != 0;
    drop(kLeft, left ? i - 1 : i);
    drop(kUp, up ? i - w : i);
    drop(kUpRight, blk == 5 ? i - w + 1 : up ? i - w : i);
    drop(kUpLeft, blk == 0 ? i - w - 1 : up ? i - w : left ? i - 1 : i);
    return avail;
}

namespace {

// The neighbour samples of a 4x4 block in one array: e[3 - i] left sample i,
// e[4] the above-left one, e[5 + i] above sample i (i up to 7, the
// above-right ones substituted by the last above sample when unavailable).
struct Edge4x4 {
    int e[13];
    int T(int i) const { return e[5 + i]; }
    int L(int i) const { return e[3 - i]; }
    Edge4x4(const KelUint8 *nb, KelInt32 pitch, KelUint8 avail) {
        for (int &v : e) v = 128;
        if (avail & kUp)
            for (int i = 0; i < 8; ++i) e[5 + i] = nb[-pitch + (i < 4 || (avail & kUpRight) ? i : 3)];
        if (avail & kLeft)
            for (int i = 0; i < 4; ++i) e[3 - i] = nb[i * pitch - 1];
        if (avail & kUpLeft) e[4] = nb[-pitch - 1];
    }
};

inline KelUint8 Avg2(int a, int b) { return static_cast<KelUint8>((a + b + 1) >> 1); }
inline KelUint8 Avg3(int a, int b, int c) { return static_cast<KelUint8>((a + 2 * b + c + 2) >> 2); }

// The standard's 4x4 prediction of mode m (rows of 4) from the edge; the
// caller tries only modes whose neighbours are available.
void Predict4x4(const Edge4x4 &g, KelUint8 avail, int m, KelUint8 *p) {
    auto fill = [p](auto f) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) p[4 * y + x] = static_cast<KelUint8>(f(x, y));
    };
    switch (m) {
        case 0: fill([&](int x, int) { return g.T(x); }); break;
        case 1: fill([&](int, int y) { return g.L(y); }); break;
        case 2: {
            const int st = g.T(0) + g.T(1) + g.T(2) + g.T(3), sl = g.L(0) + g.L(1) + g.L(2) + g.L(3);
            const bool t = avail & kUp, l = avail & kLeft;
            const int v = t && l ? (st + sl + 4) >> 3 : t ? (st + 2) >> 2 : l ? (sl + 2) >> 2 : 128;
            fill([v](int, int) { return v; });
            break;
        }
        case 3:
            fill([&](int x, int y) {
                return x == 3 && y == 3 ? Avg3(g.T(6), g.T(7), g.T(7)) : Avg3(g.T(x + y), g.T(x + y + 1), g.T(x + y + 2));
            });
            break;
        case 4: fill([&](int x, int y) { return Avg3(g.e[3 + x - y], g.e[4 + x - y], g.e[5 + x - y]); }); break;
        case 5:
            fill([&](int x, int y) {
                const int z = 2 * x - y, k = x - (y >> 1);
                return z >= 0 && !(z & 1) ? Avg2(g.T(k - 1), g.T(k))
                       : z > 0            ? Avg3(g.T(k - 2), g.T(k - 1), g.T(k))
                       : z == -1          ? Avg3(g.L(0), g.e[4], g.T(0))
                                          : Avg3(g.L(y - 1), g.L(y - 2), g.L(y - 3));
            });
            break;
        case 6:
            fill([&](int x, int y) {
                const int z = 2 * y - x, k = y - (x >> 1);
                return z >= 0 && !(z & 1) ? Avg2(g.L(k - 1), g.L(k))
                       : z > 0            ? Avg3(g.L(k - 2), g.L(k - 1), g.L(k))
                       : z == -1          ? Avg3(g.L(0), g.e[4], g.T(0))
                                          : Avg3(g.T(x - 1), g.T(x - 2), g.T(x - 3));
            });
            break;
        case 7:
            fill([&](int x, int y) {
                const int k = x + (y >> 1);
                return (y & 1) ? Avg3(g.T(k), g.T(k + 1), g.T(k + 2)) : Avg2(g.T(k), g.T(k + 1));
            });
            break;
        default:
            fill([&](int x, int y) {
                const int z = x + 2 * y, k = y + (x >> 1);
                return z > 5      ? static_cast<KelUint8>(g.L(3))
                       : z == 5   ? Avg3(g.L(2), g.L(3), g.L(3))
                       : (z & 1)  ? Avg3(g.L(k), g.L(k + 1), g.L(k + 2))
                                  : Avg2(g.L(k), g.L(k + 1));
            });
            break;
    }
}

}  // namespace

void KelIntra4x4Predict_(const KelUint8 *nb, KelInt32 nbPitch, KelUint8 avail, KelUint8 mode, KelUint8 *pred) {
    Predict4x4(Edge4x4(nb, nbPitch, avail), avail, mode, pred);
}

void KelIntra4x4Prediction(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                           KelUint8 avail, KelUint32 lambda, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred,
                           KelUint8 predMode, KelUint16 mask) {
    mask = static_cast<KelUint16>(mask | 1u << predMode);
    const Edge4x4 edge(nb, nbPitch, avail);
    KelUint32 best = kNoCandidate;
    KelUint8 bestMode = 2;
    // The source block gathered once into rows of 4, as the predictions
    // are: each mode's SAD is then one comparison of 16 bytes.
    KelUint8 block[16];
    for (int r = 0; r < 4; ++r) std::memcpy(block + 4 * r, src + r * srcPitch, 4);
    auto tryMode = [&](KelUint8 m) {
        KelUint8 p[16];
        Predict4x4(edge, avail, m, p);
        const KelUint32 c = Sad(block, 16, p, 16, 16, 1) + (m == predMode ? 0 : 4 * lambda);
        if (c < best) {
            best = c;
            bestMode = m;
            std::memcpy(pred, p, 16);
        }
    };
    auto allowed = [&](KelUint8 m) { return (mask >> m) & 1u; };
    if (avail & kUp) {
        tryMode(0);
        if (allowed(3)) tryMode(3);
        if (allowed(7)) tryMode(7);
        if (avail & kLeft) {
            if (allowed(1)) tryMode(1);
            if (allowed(8)) tryMode(8);
            if (avail & kUpLeft)
                for (KelUint8 m : {4, 5, 6})
                    if (allowed(m)) tryMode(m);
        }
        if (allowed(2)) tryMode(2);
    } else if (avail & kLeft) {
        tryMode(1);
        if (allowed(8)) tryMode(8);
        if (allowed(2)) tryMode(2);
    } else {
        tryMode(2);
    }
    *cost = best;
    *mode = bestMode;
}

void KelIntra16x16Prediction(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *nb, KelInt32 nbPitch,
                             KelUint8 avail, KelUint32 /*lambda*/, KelUint32 *cost, KelUint8 *mode, KelUint8 *pred,
                             KelUint16 mask) {
    const KelUint8 flags = PredFlags(avail);
    KelUint32 best = kNoCandidate;
    KelUint8 bestMode = 2;
    auto tryMode = [&](KelUint8 m) {
        KelUint8 p[256];
        if (KelIntraL16x16Compensate_(nb, nbPitch, p, 16, flags, m) != KEL_H264_STATUS_Success) return;
        const KelUint32 c = Sad(src, srcPitch, p, 16, 16, 16);
        if (c < best) {
            best = c;
            bestMode = m;
            std::memcpy(pred, p, 256);
        }
    };
    auto allowed = [&](KelUint8 m) { return (mask >> m) & 1u; };
    if (avail & kUp) {
        tryMode(0);
        if (avail & kLeft) {
            if (allowed(1)) tryMode(1);
            if ((avail & kUpLeft) && allowed(3)) tryMode(3);
        }
        if (allowed(2)) tryMode(2);
    } else if (avail & kLeft) {
        tryMode(1);
        if (allowed(2)) tryMode(2);
    } else {
        tryMode(2);
    }
    *cost = best;
    *mode = bestMode;
}

void KelIntraChromaPrediction(const KelUint8 *srcU, const KelUint8 *srcV, KelInt32 srcPitch, const KelUint8 *recU,
                              const KelUint8 *recV, KelInt32 recPitch, KelUint8 avail, KelUint32 lambda,
                              KelUint32 *cost, KelUint8 *mode, KelUint8 *predU, KelUint8 *predV) {
    static constexpr KelUint32 kBits[4] = {1, 3, 3, 5};
    const KelUint8 flags = PredFlags(avail);
    KelUint32 best = kNoCandidate;
    KelUint8 bestMode = 0;
    auto tryMode = [&](KelUint8 m) {
        KelUint8 pu[64], pv[64];
        if (KelIntraC8x8Compensate_(recU, recPitch, pu, 8, flags, m) != KEL_H264_STATUS_Success ||
            KelIntraC8x8Compensate_(recV, recPitch, pv, 8, flags, m) != KEL_H264_STATUS_Success)
            return;
        const KelUint32 c = Sad(srcU, srcPitch, pu, 8, 8, 8) + Sad(srcV, srcPitch, pv, 8, 8, 8) + kBits[m] * lambda;
        if (c < best) {
            best = c;
            bestMode = m;
            std::memcpy(predU, pu, 64);
            std::memcpy(predV, pv, 64);
        }
    };
    if (avail & kUp) {
        tryMode(2);
        if (avail & kLeft) {
            tryMode(1);
            if (avail & kUpLeft) tryMode(3);
        }
        tryMode(0);
    } else if (avail & kLeft) {
        tryMode(1);
        tryMode(0);
    } else {
        tryMode(0);
    }
    *cost = best;
    *mode = bestMode;
}

namespace {

int Flat(int a, int b, int c, int d, int t) {
    const int v = 3 * a - b - c - d;
    return (v < 0 ? -v : v) < t;
}

// Candidate mask of a block by its flat directions (bit 0 vertical, 1
// horizontal, 2 down-right, 3 down-left): vertical and horizontal give DC
// only; one of them its mode and DC; else the diagonal modes along a flat
// diagonal and DC, or all nine when neither diagonal is flat.
constexpr KelUint16 kFlatMasks[16] = {
    0x1FF, 0x005, 0x006, 0x004, 0x074, 0x005, 0x006, 0x004,
    0x18C, 0x005, 0x006, 0x004, 0x1FC, 0x005, 0x006, 0x004,
};

// The fast search's analysis of the source: per-block candidate masks, and
// true (with the 16x16 mask) when most blocks are flat so that the 4x4
// search is skipped. Every test is computed, without branches: the
// outcomes of noisy sources defeat prediction.
bool AnalyseFlatness(const KelUint8 *src, KelInt32 pitch, KelUint32 qp, KelUint16 *masks, KelUint16 *mask16) {
    const int t = tblThreshDir[qp];
    int nVert = 0, nHor = 0, nBoth = 0;
    for (int b = 0; b < 16; ++b) {
        const KelUint8 *s = src + KelEncBlkY_(b) * pitch + KelEncBlkX_(b);
        auto at = [&](int r, int c) { return static_cast<int>(s[r * pitch + c]); };
        const int vert = Flat(at(0, 0), at(1, 0), at(2, 0), at(3, 0), t) & Flat(at(0, 2), at(1, 2), at(2, 2), at(3, 2), t);
        const int hor = Flat(at(0, 0), at(0, 1), at(0, 2), at(0, 3), t) & Flat(at(2, 0), at(2, 1), at(2, 2), at(2, 3), t);
        const int downRight = Flat(at(0, 0), at(1, 1), at(2, 2), at(3, 3), t);
        const int downLeft = Flat(at(0, 3), at(1, 2), at(2, 1), at(3, 0), t);
        nVert += vert;
        nHor += hor;
        nBoth += vert & hor;
        masks[b] = kFlatMasks[vert | hor << 1 | downRight << 2 | downLeft << 3];
    }
    if (nBoth < 12 && nVert < 12 && nHor < 12) return false;
    *mask16 = nBoth >= 12 ? 1u << 2 : nVert >= 12 ? (1u << 0 | 1u << 2) : (1u << 1 | 1u << 2);
    return true;
}

// Intra4x4PredMode of a neighbour block: its mode when its macroblock is
// Intra 4x4 or 8x8, else DC.
KelUint8 NeighbourMode(const KelMb &m, KelUint32 blk) {
    return m.mode < 2 ? static_cast<KelUint8>(m.intraPredModes[blk] & 15) : 2;
}

}  // namespace

void KelChooseBestIntraLumaMode(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb, KelUint8 avail,
                                const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY, KelInt32 recPitch,
                                KelUint32 *cost, KelUint8 *mode) {
    KelChooseBestIntraLumaModeWithin_(slice, layer, mb, avail, srcY, srcPitch, recY, recPitch, kNoCandidate, cost,
                                      mode);
}

void KelChooseBestIntraLumaModeWithin_(KelH264EncSlice *slice, const KelH264EncSLyrData *layer, KelMb *mb,
                                       KelUint8 avail, const KelUint8 *srcY, KelInt32 srcPitch, KelUint8 *recY,
                                       KelInt32 recPitch, KelUint32 limit, KelUint32 *cost, KelUint8 *mode) {
    KelSlice *s = &slice->slice;
    const KelUint32 qp = s->qp;
    const KelUint32 lambda = static_cast<KelUint32>(KelTblLambda[qp]);
    const KelMb *mbs = layer->mbList;
    const KelUint32 w = layer->widthMbs;
    const KelUint32 idx = static_cast<KelUint32>(mb - mbs);
    const bool constrained = layer->pps && layer->pps->constrained_intra_pred_flag;
    s->cbpIntraY = 0;
    KelUint32 cost4 = kNoCandidate;
    KelUint16 mask16 = 15;
    int bonus = 0;
    KelUint16 masks[16];
    for (KelUint16 &m : masks) m = 0x1FF;
    bool search4x4 = layer->iCodingMode < 2;
    if (layer->iCodingMode == 1 && AnalyseFlatness(srcY, srcPitch, qp, masks, &mask16)) {
        bonus = 1;
        search4x4 = false;
    }
    // The 16x16 search first (four predictions of the whole block): its cost
    // bounds the sixteen 4x4 searches, which stop once their sum reaches it.
    KelUint8 mbAvail = avail;
    if (constrained) mbAvail = KelIntraConstrainAvail_(mbs, idx, w, -1, mbAvail);
    KelUint32 cost16 = 0;
    KelUint8 mode16 = 2;
    KelIntra16x16Prediction(srcY, srcPitch, recY, recPitch, mbAvail, lambda, &cost16, &mode16,
                            slice->ws.predIntra16x16, mask16);
    if (search4x4) {
        mb->mode = KEL_CODEC_MB_INTRA4x4;
        const bool full = layer->iCodingMode == 0;
        // What the blocks' costs add up to besides their SADs and mode bits.
        const KelUint64 fixed = 24ull * lambda + (full ? 0u : tblSadDeltaForFast4x4[qp]);
        // 4x4 loses once its sum reaches the 16x16 cost or passes the limit.
        const KelUint64 stop = std::min<KelUint64>(cost16, KelUint64{limit} + 1);
        KelUint64 sum = fixed;
        int counts[9] = {};
        for (KelUint32 b = 0; b < 16 && sum < stop; ++b) {
            KelUint8 ba = s->blkNeighbors[b];
            if (constrained) ba = KelIntraConstrainAvail_(mbs, idx, w, static_cast<KelInt32>(b), ba);
            KelUint8 predMode = 2;
            if ((ba & kLeft) && (ba & kUp)) {
                const KelMb &a = KelTblOffsetMbBlkLeft[b] ? mbs[idx - 1] : *mb;
                const KelMb &u = KelTblOffsetMbBlkUp[b] ? mbs[idx - w] : *mb;
                const KelUint8 ma = NeighbourMode(a, KelTblBlkAIdx[b]), mu = NeighbourMode(u, KelTblBlkBIdx[b]);
                predMode = ma < mu ? ma : mu;
            }
            const KelInt32 x = KelEncBlkX_(static_cast<KelInt32>(b)), y = KelEncBlkY_(static_cast<KelInt32>(b));
            const KelUint8 *src = srcY + y * srcPitch + x;
            KelUint32 c = 0;
            KelUint8 m = 2;
            if (full) {
                KelIntra4x4Prediction(src, srcPitch, recY + y * recPitch + x, recPitch, ba, lambda, &c, &m,
                                      slice->ws.predIntra4x4[b], predMode, masks[b]);
                KelTransQuantReconIntra4x4Y_(src, srcPitch, s->intraCoefs + 16 * y + x, 16, recY + y * recPitch + x,
                                             recPitch, slice, qp, b);
            } else {
                KelIntra4x4Prediction(src, srcPitch, src, srcPitch, ba, lambda, &c, &m, slice->ws.predIntra4x4[b],
                                      predMode, masks[b]);
                s->intra4x4Avail[b] = ba;
            }
            mb->intraPredModes[b] =
                static_cast<KelUint8>(m | (m == predMode ? 0x80 : 0) | (m > predMode ? 0x40 : 0));
            ++counts[m];
            sum += c;
        }
        // Sixteen blocks of one of the three plain modes are a 16x16 mode.
        if (sum < stop && counts[0] != 16 && counts[1] != 16 && counts[2] != 16) cost4 = static_cast<KelUint32>(sum);
    }
    if (cost4 < cost16) {
        *cost = cost4;
        *mode = KEL_CODEC_MB_INTRA4x4;
        return;
    }
    mb->intraPredModes[0] = mode16;
    *mode = KEL_CODEC_MB_INTRA16x16;
    const int cuts = bonus + ((avail & (kLeft | kUp)) == 0 ? 1 : 0);
    *cost = cost16 - static_cast<KelUint32>(cuts) * (cost16 >> 2);
}
