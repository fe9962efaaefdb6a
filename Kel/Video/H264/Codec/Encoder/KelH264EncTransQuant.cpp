#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"

#include <emmintrin.h>

#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncScan.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

constexpr KelUint32 kLargeLevelCost = 255;

// Whether any of four blocks of 16 levels has a level past position 0:
// the blocks ORed eight levels at a time, the first lane of each block's
// first half masked off (one branch instead of one per level).
bool HasAc(const KelInt16 *blocks) {
    const auto at = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 8 * i)); };
    const __m128i firsts = _mm_or_si128(_mm_or_si128(at(0), at(2)), _mm_or_si128(at(4), at(6)));
    const __m128i seconds = _mm_or_si128(_mm_or_si128(at(1), at(3)), _mm_or_si128(at(5), at(7)));
    const __m128i any = _mm_or_si128(_mm_and_si128(firsts, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1)), seconds);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

// Clears 64 levels with eight 16-byte stores, written out (a loop or a
// memset of this size becomes a string instruction, one step per 8 bytes).
void Clear64(KelInt16 *p) {
    const __m128i zero = _mm_setzero_si128();
    const auto at = [&](int i) { return reinterpret_cast<__m128i *>(p + 8 * i); };
    _mm_storeu_si128(at(0), zero);
    _mm_storeu_si128(at(1), zero);
    _mm_storeu_si128(at(2), zero);
    _mm_storeu_si128(at(3), zero);
    _mm_storeu_si128(at(4), zero);
    _mm_storeu_si128(at(5), zero);
    _mm_storeu_si128(at(6), zero);
    _mm_storeu_si128(at(7), zero);
}

bool HasDc(const KelInt16 *dc) { return dc[0] != 0 || dc[1] != 0 || dc[2] != 0 || dc[3] != 0; }

// The zig-zag mask of a raster mask of non-zero levels, a byte (two rows) at a time.
struct ZigzagOfRasterBytes {
    KelUint16 lo[256], hi[256];
};
constexpr ZigzagOfRasterBytes kZigzagOfRasterBytes = [] {
    ZigzagOfRasterBytes t{};
    for (KelUint32 m = 0; m < 256; ++m)
        for (KelUint32 r = 0; r < 8; ++r)
            if (m >> r & 1) {
                t.lo[m] = static_cast<KelUint16>(t.lo[m] | 1u << kelEncZigzagOfRaster4x4[r]);
                t.hi[m] = static_cast<KelUint16>(t.hi[m] | 1u << kelEncZigzagOfRaster4x4[r + 8]);
            }
    return t;
}();

// The costs work on a 4x4 block's sixteen levels as bytes in raster order,
// packed with saturation from its rows 0-1 and 2-3: a byte is zero, -1 or 1
// exactly when its level is, so one vector answers both questions.
inline __m128i BlockBytes(__m128i rows01, __m128i rows23) { return _mm_packs_epi16(rows01, rows23); }
// Non-zero bytes where a level lies outside -1..1.
inline __m128i LargeBytes(__m128i b) { return _mm_subs_epu8(_mm_add_epi8(b, _mm_set1_epi8(1)), _mm_set1_epi8(2)); }
inline bool AnyByte(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF; }
// The run-length cost of a zig-zag mask of unit levels, a byte at a time:
// the low byte's cost and the scan position after its last level, then the
// high byte's cost given that position (0 to 8). No walk per level.
struct RunCosts {
    KelUint8 lo[256], loNext[256], hi[9][256];
};
constexpr RunCosts kRunCosts = [] {
    RunCosts t{};
    for (KelUint32 m = 0; m < 256; ++m) {
        KelUint32 cost = 0, next = 0;
        for (KelUint32 b = 0; b < 8; ++b)
            if (m >> b & 1) {
                cost += tblCoefVal[b - next];
                next = b + 1;
            }
        t.lo[m] = static_cast<KelUint8>(cost);
        t.loNext[m] = static_cast<KelUint8>(next);
        for (KelUint32 n = 0; n <= 8; ++n) {
            KelUint32 hiCost = 0, hiNext = n;
            for (KelUint32 b = 0; b < 8; ++b)
                if (m >> b & 1) {
                    hiCost += tblCoefVal[8 + b - hiNext];
                    hiNext = 9 + b;
                }
            t.hi[n][m] = static_cast<KelUint8>(hiCost);
        }
    }
    return t;
}();
// The run-length cost of a block of levels within -1..1, from the mask of
// its non-zero levels.
inline KelUint32 UnitCost(__m128i b) {
    const KelUint32 raster =
        ~static_cast<KelUint32>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128()))) & 0xFFFFu;
    const KelUint32 scan = kZigzagOfRasterBytes.lo[raster & 0xFF] | kZigzagOfRasterBytes.hi[raster >> 8];
    const KelUint32 lo = scan & 0xFF, hi = scan >> 8;
    return static_cast<KelUint32>(kRunCosts.lo[lo]) + kRunCosts.hi[kRunCosts.loNext[lo]][hi];
}
inline __m128i LoadLevels8(const KelInt16 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// The run-length cost of an 8x8 group stored `pitch` to a row, its four
// quadrants each walked with its own run: eight row loads give the four
// blocks' bytes.
KelUint32 GroupCost(const KelInt16 *levels, intptr_t pitch) {
    __m128i r[8];
    for (int k = 0; k < 8; ++k) r[k] = LoadLevels8(levels + k * pitch);
    const __m128i q[4] = {BlockBytes(_mm_unpacklo_epi64(r[0], r[1]), _mm_unpacklo_epi64(r[2], r[3])),
                          BlockBytes(_mm_unpackhi_epi64(r[0], r[1]), _mm_unpackhi_epi64(r[2], r[3])),
                          BlockBytes(_mm_unpacklo_epi64(r[4], r[5]), _mm_unpacklo_epi64(r[6], r[7])),
                          BlockBytes(_mm_unpackhi_epi64(r[4], r[5]), _mm_unpackhi_epi64(r[6], r[7]))};
    const __m128i large =
        _mm_or_si128(_mm_or_si128(LargeBytes(q[0]), LargeBytes(q[1])), _mm_or_si128(LargeBytes(q[2]), LargeBytes(q[3])));
    if (AnyByte(large)) return kLargeLevelCost;
    return UnitCost(q[0]) + UnitCost(q[1]) + UnitCost(q[2]) + UnitCost(q[3]);
}
// Whether a chroma component's AC part is dropped: the cost of its four
// blocks (position 0 counted) below the limit, no level past +-1.
bool ChromaDropped(const KelInt16 *comp) {
    __m128i b[4];
    __m128i large = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        b[i] = BlockBytes(LoadLevels8(comp + 16 * i), LoadLevels8(comp + 16 * i + 8));
        large = _mm_or_si128(large, LargeBytes(b[i]));
    }
    if (AnyByte(large)) return false;
    KelUint32 cost = 0;
    for (int i = 0; i < 4 && cost < kelEncChromaDropCost; ++i) cost += UnitCost(b[i]);
    return cost < kelEncChromaDropCost;
}

// The run-length cost of a 4x4 block at `levels` (rows `pitch` apart) walked
// in zig-zag order, 255 with a level outside -1..1: the portable form.
KelUint32 BlockCostC(const KelInt16 *levels, KelInt32 pitch) {
    KelUint32 cost = 0, next = 0;
    for (KelUint32 k = 0; k < 16; ++k) {
        const KelInt16 v = levels[pitch * KelTblScanOrder4x4[k][1] + KelTblScanOrder4x4[k][0]];
        if (v == 0) continue;
        if (v > 1 || v < -1) return kLargeLevelCost;
        cost += tblCoefVal[k - next];
        next = k + 1;
    }
    return cost;
}

// The variant of the elimination's scores this processor runs.
KelEncElimScoresFn OwnElimScores() {
    static const KelEncElimScoresFn own = KelEncElimScoresFromFeatures(KelPlatformCpuFeatures());
    return own;
}

// Drops what costs more than it gives, scoring the chroma components in
// `comps`; returns the scores' chroma bits (see KelEncElimScoresFn).
KelUint32 Eliminate(KelH264EncSlice *slice, KelUint32 comps) {
    KelEncResidualWs *w = &slice->ws;
    KelSlice *s = &slice->slice;
    KelUint32 cost[4];
    const KelUint32 groups = s->cbpY & 15u;
    const KelUint32 chroma = OwnElimScores()(w, groups, comps, cost);
    KelUint32 total = 0;
    for (int g = 0; g < 4; ++g) {
        if (!(groups & (1u << g))) continue;
        if (cost[g] <= kelEncGroupDropCost) {
            Clear64(w->coefY + 64 * g);
            s->cbpY = static_cast<KelUint8>(s->cbpY & ~(1u << g));
        }
        total += cost[g];
    }
    if (total <= kelEncLumaDropCost) {
        for (int g = 0; g < 4; ++g)
            if (s->cbpY & (1u << g)) Clear64(w->coefY + 64 * g);
        s->cbpY = 0;
    }
    if (chroma & 1) Clear64(w->coefCb);
    if (chroma & 2) Clear64(w->coefCr);
    return chroma;
}

// cbpC from whether a component keeps an AC level and whether there is a DC
// level, then the low-QP DC drop: the quantiser's own has already run when
// there was no chroma AC; running it again after elimination changes
// nothing it has done.
void ChromaCbp(KelH264EncSlice *slice, KelUint32 qpY, bool ac) {
    KelEncResidualWs *w = &slice->ws;
    KelSlice *s = &slice->slice;
    s->cbpC = static_cast<KelUint8>(ac ? 2 : HasDc(w->dcCb) || HasDc(w->dcCr) ? 1 : 0);
    if (qpY <= 17 && s->cbpC == 1) {
        bool cleared[2];
        KelInt16 *dcs[2] = {w->dcCb, w->dcCr};
        for (int k = 0; k < 2; ++k) {
            KelInt32 sum = 0;
            for (int i = 0; i < 4; ++i) sum += dcs[k][i] < 0 ? -dcs[k][i] : dcs[k][i];
            cleared[k] = sum <= 1;
            if (cleared[k])
                for (int i = 0; i < 4; ++i) dcs[k][i] = 0;
        }
        if (cleared[0] && cleared[1]) s->cbpC = 0;
    }
}

// The chroma AC levels kept of the scores' bits.
bool KeptAc(KelUint32 chroma) { return ((chroma >> 2) & ~chroma & 3u) != 0; }

}  // namespace

void KelTransQuantEliminate_(KelH264EncSlice *slice, KelUint32 qpY, KelBool isIntra, KelBool coefZeroing) {
    KelEncResidualWs *w = &slice->ws;
    const bool acCb = HasAc(w->coefCb), acCr = HasAc(w->coefCr);
    bool ac = acCb || acCr;
    if (!isIntra && coefZeroing) ac = KeptAc(Eliminate(slice, ac ? 3u : 0u));
    ChromaCbp(slice, qpY, ac);
}

// The call's guard (see the header) lets through only the cases below.
void KelTransQuantEliminateQuantisedWork_(KelH264EncSlice *slice, KelUint32 qpY, KelBool isIntra,
                                          KelBool coefZeroing) {
    KelSlice *s = &slice->slice;
    const bool eliminating = !isIntra && coefZeroing;
    if (s->cbpC == 2) {
        // Some chroma AC, as the quantiser found: without elimination cbpC
        // stays 2 and the DC steps change nothing; with it the scores tell
        // which components have AC levels.
        if (eliminating) ChromaCbp(slice, qpY, KeptAc(Eliminate(slice, 3u)));
        return;
    }
    // No chroma AC: cbpC stays what the DC levels made it (the low-QP drop
    // has run and would change nothing now).
    if (eliminating && s->cbpY != 0) Eliminate(slice, 0u);
}

namespace {

void TransQuantWith(KelTransFn trans, KelQuantFn quant, KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC,
                    KelBool isIntra, const KelUint8 *transform8x8, KelBool coefZeroing) {
    trans(slice, *transform8x8);
    quant(slice, qpY, qpC, isIntra, *transform8x8);
    KelTransQuantEliminate_(slice, qpY, isIntra, coefZeroing);
}

}  // namespace

KelUint32 KelEncElimScores_C_(const KelEncResidualWs *w, KelUint32 groups, KelUint32 comps, KelUint32 cost[4]) {
    for (int g = 0; g < 4; ++g) {
        if (!(groups & (1u << g))) continue;
        KelUint32 sum = 0;
        for (int q = 0; q < 4 && sum < kLargeLevelCost; ++q) {
            const KelUint32 c = BlockCostC(w->coefY + 64 * g + tblOffsetRes[q], 8);
            sum = c == kLargeLevelCost ? c : sum + c;
        }
        cost[g] = sum;
    }
    KelUint32 dropped = 0;
    const KelInt16 *comp[2] = {w->coefCb, w->coefCr};
    for (int k = 0; k < 2; ++k) {
        if (!(comps & (1u << k))) continue;
        KelUint32 sum = 0;
        for (int b = 0; b < 4 && sum < kLargeLevelCost; ++b) {
            const KelUint32 c = BlockCostC(comp[k] + 16 * b, 4);
            sum = c == kLargeLevelCost ? c : sum + c;
        }
        if (sum < kelEncChromaDropCost) dropped |= 1u << k;
        for (int i = 0; i < 64; ++i)
            if (i % 16 != 0 && comp[k][i] != 0) {
                dropped |= 4u << k;
                break;
            }
    }
    return dropped;
}

KelUint32 KelEncElimScores_SSE2_(const KelEncResidualWs *w, KelUint32 groups, KelUint32 comps,
                                 KelUint32 cost[4]) {
    for (int g = 0; g < 4; ++g)
        if (groups & (1u << g)) cost[g] = GroupCost(w->coefY + 64 * g, 8);
    KelUint32 dropped = 0;
    if ((comps & 1) && ChromaDropped(w->coefCb)) dropped |= 1;
    if ((comps & 2) && ChromaDropped(w->coefCr)) dropped |= 2;
    if ((comps & 1) && HasAc(w->coefCb)) dropped |= 4;
    if ((comps & 2) && HasAc(w->coefCr)) dropped |= 8;
    return dropped;
}

KelEncElimScoresFn KelEncElimScoresFromFeatures(uint32_t features) {
    if ((features & KEL_CPU_FEATURE_SSE2) && (features & KEL_CPU_FEATURE_AVX2)) return KelEncElimScores_AVX2_;
    if (features & KEL_CPU_FEATURE_SSE2) return KelEncElimScores_SSE2_;
    return KelEncElimScores_C_;
}

KelUint32 KelCoefCost8x8or4x4_(const KelInt16 *levels, KelInt32 pitch, KelInt32 quadrants) {
    if (quadrants == 4) return GroupCost(levels, pitch);
    const auto rows = [&](int r) {
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(levels + static_cast<intptr_t>(r) * pitch)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(levels + static_cast<intptr_t>(r + 1) * pitch)));
    };
    const __m128i b = BlockBytes(rows(0), rows(2));
    return AnyByte(LargeBytes(b)) ? kLargeLevelCost : UnitCost(b);
}

void KelTransQuant_C_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                      const KelUint8 *transform8x8, KelBool coefZeroing) {
    TransQuantWith(KelTrans_C_, KelQuant_C_, slice, qpY, qpC, isIntra, transform8x8, coefZeroing);
}

void KelTransQuant_SSE2_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                         const KelUint8 *transform8x8, KelBool coefZeroing) {
    TransQuantWith(KelTrans_SSE2_, KelQuant_SSE2_, slice, qpY, qpC, isIntra, transform8x8, coefZeroing);
}

KelTransQuantFn KelTransQuantFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_SSE2) ? KelTransQuant_SSE2_ : KelTransQuant_C_;
}

void KelTransQuant_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                    const KelUint8 *transform8x8, KelBool coefZeroing) {
    TransQuantWith(KelTrans_, KelQuant_, slice, qpY, qpC, isIntra, transform8x8, coefZeroing);
}

double KelTransQuantGetRDCost(const KelH264EncSlice *slice, KelUint8 transform8x8, KelUint32 qpY,
                              const KelUint8 *srcY, KelInt32 srcPitch, const KelUint8 *recY, KelInt32 recPitch) {
    // Partial sums per transform block; the total does not depend on them.
    const int n = transform8x8 ? 8 : 4;
    double d = 0;
    for (int by = 0; by < 16; by += n)
        for (int bx = 0; bx < 16; bx += n) {
            KelUint32 sad = 0;
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    const int a = srcY[(by + r) * srcPitch + bx + c], b = recY[(by + r) * recPitch + bx + c];
                    sad += static_cast<KelUint32>(a > b ? a - b : b - a);
                }
            d += sad;
        }
    double rate = 0;
    if (slice->slice.cbpY != 0) {
        KelUint16 sum = 0, nonZero = 0, trailing = 0;
        for (int g = 0; g < 4; ++g) {
            const KelInt16 *grp = slice->ws.coefY + 64 * g;
            bool seen = false;
            for (int k = 63; k >= 0; --k) {
                const KelInt16 v = grp[kelTblScan8x8Raster[k]];
                sum = static_cast<KelUint16>(sum + (v < 0 ? -v : v));
                if (v != 0) {
                    ++nonZero;
                    seen = true;
                } else if (!seen) {
                    ++trailing;
                }
            }
        }
        const int zeros = 256 - nonZero - trailing;
        rate = 0.125 * zeros + 1.228 * sum + 3.802 * nonZero;
    }
    return d + KelTblLambda[qpY] * rate;
}
