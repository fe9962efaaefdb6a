// SSE2 form of the internal-edge strength function. The blocks' flags become
// 16-bit masks in edge order (bit 4 x edge + segment): raster order is the
// horizontal edges' order, and its 4x4 bit transpose the vertical edges'.
// A segment's p block is then the bit four places below its q block, so
// the coefficient rule is one shift and OR; the motion rule compares whole
// rows (or, transposed, columns) of vectors and runs only for macroblocks of
// more than one motion.
#include <emmintrin.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelDeblock.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"

namespace {

// Lanes 0..7 of a 16-bit mask where |a - b| >= 4 (saturating differences keep
// the comparison exact for the whole 16-bit range).
inline __m128i FarApart(__m128i a, __m128i b) {
    const __m128i d = _mm_subs_epi16(a, b);
    return _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(3)), _mm_cmplt_epi16(d, _mm_set1_epi16(-3)));
}

// Bit r x 4 + c of the result: whether byte r x 4 + c of flags (raster
// order) is non-zero.
inline KelUint32 RasterMask(__m128i flags) {
    return ~static_cast<KelUint32>(_mm_movemask_epi8(_mm_cmpeq_epi8(flags, _mm_setzero_si128()))) & 0xFFFFu;
}

// The same from flags in block-scan order (the four blocks of each 8x8 in
// turn): as 16-bit pairs, raster row 0 is pairs 0 and 2, row 1 pairs 1 and 3,
// and so on in the upper half.
inline KelUint32 ScanMask(__m128i flags) {
    const __m128i lo = _mm_shufflelo_epi16(flags, _MM_SHUFFLE(3, 1, 2, 0));
    return RasterMask(_mm_shufflehi_epi16(lo, _MM_SHUFFLE(3, 1, 2, 0)));
}

// Transposes a 4x4 bit matrix (bit r x 4 + c to bit c x 4 + r).
inline KelUint32 Transpose4x4Bits(KelUint32 m) {
    KelUint32 t = (m ^ (m >> 3)) & 0x0A0Au;
    m ^= t ^ (t << 3);
    t = (m ^ (m >> 6)) & 0x00CCu;
    return m ^ t ^ (t << 6);
}

// Bits 4..15 of an edge-order mask of blocks: the segments where the p or
// the q block is set.
inline KelUint32 EitherSide(KelUint32 edgeOrder) { return (edgeOrder | (edgeOrder << 4)) & 0xFFF0u; }

// The macroblock's vectors as 32-bit lanes, one line of four blocks a
// register: raster rows for the horizontal edges, columns for the vertical
// ones (lane s: segment s of the edges along that line).
void MotionLines(const KelMb *mb, bool vertical, __m128i line[4]) {
    // Rows 0 and 1 come from the first two 8x8 blocks, rows 2 and 3 from the
    // last two.
    const auto load = [mb](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(mb->mv + 4 * i)); };
    const __m128i b0 = load(0), b1 = load(1), b2 = load(2), b3 = load(3);
    line[0] = _mm_unpacklo_epi64(b0, b1);
    line[1] = _mm_unpackhi_epi64(b0, b1);
    line[2] = _mm_unpacklo_epi64(b2, b3);
    line[3] = _mm_unpackhi_epi64(b2, b3);
    if (vertical) {  // columns in place of rows
        const __m128i t0 = _mm_unpacklo_epi32(line[0], line[1]), t1 = _mm_unpacklo_epi32(line[2], line[3]);
        const __m128i t2 = _mm_unpackhi_epi32(line[0], line[1]), t3 = _mm_unpackhi_epi32(line[2], line[3]);
        line[0] = _mm_unpacklo_epi64(t0, t1);
        line[1] = _mm_unpackhi_epi64(t0, t1);
        line[2] = _mm_unpacklo_epi64(t2, t3);
        line[3] = _mm_unpackhi_epi64(t2, t3);
    }
}

// Bits 0..3: the lanes of two lines whose vectors are 4 or more quarter
// samples apart in either component.
inline KelUint32 LinesFarApart(__m128i a, __m128i b) {
    const __m128i far = FarApart(a, b);
    // A lane's sign bit set where either component is far apart.
    const __m128i either = _mm_or_si128(far, _mm_slli_epi32(far, 16));
    return static_cast<KelUint32>(_mm_movemask_ps(_mm_castsi128_ps(either)));
}

// The 8x8 blocks the two halves of an edge line run through: across is the
// step to the next 8x8 block over the edges, down the step along them.
inline int Across(bool vertical) { return vertical ? 1 : 2; }
inline int Down(bool vertical) { return vertical ? 2 : 1; }

// Bit 4 x edge + segment for internal edges 1..3: the two blocks' vectors
// are 4 or more quarter samples apart in either component, or (edge 2, the
// only one between 8x8 blocks) their references differ.
KelUint32 InnerMotionMask(const KelMb *mb, const __m128i line[4], bool vertical) {
    KelUint32 mask = 0;
    for (int e = 1; e < 4; ++e) mask |= LinesFarApart(line[e], line[e - 1]) << (4 * e);
    // Edge 2, segments 0-1 and 2-3: the 8x8 blocks on either side.
    const KelInt8 *ref = mb->refIdx;
    const int across = Across(vertical), down = Down(vertical);
    if (ref[0] != ref[across]) mask |= 0x3u << 8;
    if (ref[down] != ref[down + across]) mask |= 0xCu << 8;
    return mask;
}

KelUint32 MotionMask(const KelMb *mb, bool vertical) {
    __m128i line[4];
    MotionLines(mb, vertical, line);
    return InnerMotionMask(mb, line, vertical);
}

// Bits 0..3: the segments of the macroblock edge between inter macroblocks
// cur (q side, its first line curFirst when it has more than one motion)
// and nb (p side) whose motion differs. Two macroblocks of one motion each
// compare their single vector and reference.
KelUint32 EdgeMotionMask(const KelMb *cur, const __m128i *curFirst, const KelMb *nb, bool vertical) {
    if (KelDeblockMbHasOneMotion(*cur) && KelDeblockMbHasOneMotion(*nb)) {
        return KelDeblockMvDiffer(cur->mv[0], nb->mv[0]) || cur->refIdx[0] != nb->refIdx[0] ? 0xFu : 0u;
    }
    __m128i nbLine[4];
    MotionLines(nb, vertical, nbLine);
    __m128i first[4];
    if (!curFirst) {
        MotionLines(cur, vertical, first);
        curFirst = first;
    }
    KelUint32 mask = LinesFarApart(*curFirst, nbLine[3]);
    const int across = Across(vertical), down = Down(vertical);
    if (cur->refIdx[0] != nb->refIdx[across]) mask |= 0x3u;
    if (cur->refIdx[down] != nb->refIdx[down + across]) mask |= 0xCu;
    return mask;
}

// An inter macroblock's coded blocks as bytes in raster order (0xFF where
// coded): its final residual's with residual prediction, else its own
// coefficients' (block-scan order, reordered as ScanMask does).
inline __m128i CodedBytes(const KelMb &mb) {
    __m128i x;
    if (mb.residualPredFlag) {
        x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mb.resNonZero));
    } else {
        x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mb.nonZero));
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    }
    return _mm_xor_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), _mm_set1_epi8(-1));
}

// Transposes a 4x4 byte matrix (byte r x 4 + c to byte c x 4 + r): rows to
// the columns of the vertical edges' order.
inline __m128i TransposeBytes4x4(__m128i m) {
    const __m128i t = _mm_unpacklo_epi8(m, _mm_srli_si128(m, 8));
    return _mm_unpacklo_epi8(t, _mm_srli_si128(t, 8));
}

// Byte i of the result: 0xFF where bit i of mask is set.
inline __m128i ExpandBits(KelUint32 mask) {
    const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i bytes =
        _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>((mask & 0xFFu) * 0x0101010101010101ull)),
                           _mm_cvtsi64_si128(static_cast<long long>((mask >> 8 & 0xFFu) * 0x0101010101010101ull)));
    return _mm_cmpeq_epi8(_mm_and_si128(bytes, bits), bits);
}

// Byte k of tC0's row for each indexA in all four bytes (k 0..2: bS 1..3),
// worked out once rather than per call.
struct Tc0Splats {
    KelInt32 word[52][3];
};
constexpr Tc0Splats kTc0Splats = [] {
    Tc0Splats t{};
    for (int i = 0; i < 52; ++i) {
        for (int k = 0; k < 3; ++k) t.word[i][k] = static_cast<KelInt32>(tblTC0[i][k] * 0x01010101u);
    }
    return t;
}();

// tC0 of each byte of bS: t[k] where a byte is k + 1 (bS 1..3), else 0.
inline __m128i Tc0Lanes(__m128i bS, const __m128i t[3]) {
    __m128i out = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) {
        out = _mm_or_si128(out, _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8(static_cast<char>(k + 1))), t[k]));
    }
    return out;
}

}  // namespace

void KelDeblockTc0_SSE2_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bS));
    // Chroma: the macroblock edge's four strengths, then internal edge 2's.
    const __m128i chroma = _mm_unpacklo_epi32(luma, _mm_srli_si128(luma, 8));
    const KelInt32 *edgeL = kTc0Splats.word[indexA[0]], *innerL = kTc0Splats.word[indexA[1]];
    const KelInt32 *edgeC = kTc0Splats.word[indexA[2]], *innerC = kTc0Splats.word[indexA[3]];
    __m128i tl[3], tc[3];
    for (int k = 0; k < 3; ++k) {
        tl[k] = _mm_setr_epi32(edgeL[k], innerL[k], innerL[k], innerL[k]);
        tc[k] = _mm_setr_epi32(edgeC[k], innerC[k], 0, 0);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tc0Luma), Tc0Lanes(luma, tl));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(tc0Chroma), Tc0Lanes(chroma, tc));
}

namespace {

// The three tC0 of an index as whole vectors: word k holds bS k + 1's tC0 in
// each byte (word 3 zero).
struct Tc0Rows {
    alignas(16) KelInt32 word[52][4];
};
constexpr Tc0Rows kTc0Rows = [] {
    Tc0Rows t{};
    for (int i = 0; i < 52; ++i) {
        for (int k = 0; k < 3; ++k) t.word[i][k] = kTc0Splats.word[i][k];
    }
    return t;
}();
inline __m128i Tc0Row(KelUint8 indexA) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(kTc0Rows.word[indexA]));
}
// Word k of a row in lane 0, over the inner row's word k in the others.
template <int k>
inline __m128i EdgeOverInner(__m128i edge, __m128i inner) {
    return _mm_castps_si128(_mm_move_ss(_mm_castsi128_ps(_mm_shuffle_epi32(inner, k * 0x55)),
                                        _mm_castsi128_ps(_mm_shuffle_epi32(edge, k * 0x55))));
}

}  // namespace

void KelDeblockTc0Pair_SSE2_(const KelUint8 *bS, const KelUint8 *indexA, KelUint8 *tc0Luma, KelUint8 *tc0Chroma) {
    const __m128i lumaV = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bS));
    const __m128i lumaH = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bS + 16));
    // Chroma of both directions in one vector: each one's macroblock edge,
    // then its internal edge 2.
    const __m128i chroma = _mm_unpacklo_epi64(_mm_unpacklo_epi32(lumaV, _mm_srli_si128(lumaV, 8)),
                                              _mm_unpacklo_epi32(lumaH, _mm_srli_si128(lumaH, 8)));
    const __m128i edgeLV = Tc0Row(indexA[0]), edgeLH = Tc0Row(indexA[1]), innerL = Tc0Row(indexA[2]);
    const __m128i edgeCV = Tc0Row(indexA[3]), edgeCH = Tc0Row(indexA[4]), innerC = Tc0Row(indexA[5]);
    const __m128i tv[3] = {EdgeOverInner<0>(edgeLV, innerL), EdgeOverInner<1>(edgeLV, innerL),
                           EdgeOverInner<2>(edgeLV, innerL)};
    const __m128i th[3] = {EdgeOverInner<0>(edgeLH, innerL), EdgeOverInner<1>(edgeLH, innerL),
                           EdgeOverInner<2>(edgeLH, innerL)};
    // [edge vertical, inner, edge horizontal, inner] of each word.
    const __m128i v01 = _mm_unpacklo_epi32(edgeCV, innerC), h01 = _mm_unpacklo_epi32(edgeCH, innerC);
    const __m128i v2 = _mm_unpackhi_epi32(edgeCV, innerC), h2 = _mm_unpackhi_epi32(edgeCH, innerC);
    const __m128i tc[3] = {_mm_unpacklo_epi64(v01, h01), _mm_unpackhi_epi64(v01, h01), _mm_unpacklo_epi64(v2, h2)};
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tc0Luma), Tc0Lanes(lumaV, tv));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tc0Luma + 16), Tc0Lanes(lumaH, th));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tc0Chroma), Tc0Lanes(chroma, tc));
}

void KelGetInternalEdgeBs_SSE2_(const KelMb *mb, const KelUint8 *blkIdxTable, const KelUint8 *blk8x8Table,
                                const KelUint8 *blk4x4Table, KelUint8 vertical, KelUint8 sMode, KelUint8 *bS) {
    // The tables are the direction's own (vertical or horizontal), whose
    // order the masks below follow.
    (void)blkIdxTable;
    (void)blk8x8Table;
    (void)blk4x4Table;
    if (mb->mode < KEL_CODEC_MB_INTRA_BL || (mb->mode == KEL_CODEC_MB_INTRA_BL && sMode == 0)) {
        std::memset(bS + 4, 3, 12);
        return;
    }
    const bool intraBl = mb->mode == KEL_CODEC_MB_INTRA_BL;
    // With residual prediction the final residual (raster order) decides, not
    // the macroblock's own coefficients (block-scan order).
    const bool residual = !intraBl && mb->residualPredFlag;
    KelUint32 blocks =
        residual ? RasterMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mb->resNonZero)))
                 : ScanMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mb->nonZero)));
    if (vertical) blocks = Transpose4x4Bits(blocks);
    const KelUint32 two = EitherSide(blocks);
    const bool motion = !intraBl && mb->mbType != 0 && mb->mbType != 9;
    const KelUint32 one = motion ? MotionMask(mb, vertical != 0) & ~two : 0;
    // I_BL: 1 where coefficients; inter: 2 there, else 1 where the motion differs.
    const __m128i out = intraBl ? _mm_and_si128(ExpandBits(two), _mm_set1_epi8(1))
                                : _mm_or_si128(_mm_and_si128(ExpandBits(two), _mm_set1_epi8(2)),
                                               _mm_and_si128(ExpandBits(one), _mm_set1_epi8(1)));
    alignas(16) KelUint8 result[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(result), out);
    std::memcpy(bS + 4, result + 4, 12);
}

void KelDeblockMbBs_SSE2_(const KelMb *mb, const KelMb *left, const KelMb *top, KelUint8 sMode, KelUint8 *bS) {
    const KelMb *nb[2] = {left, top};
    if (mb->mode < KEL_CODEC_MB_INTER || (left && left->mode < KEL_CODEC_MB_INTER) ||
        (top && top->mode < KEL_CODEC_MB_INTER)) {
        // Intra or I_BL on some side: each direction through its two functions.
        for (int d = 0; d < 2; ++d) {
            const bool vertical = d == 0;
            const KelUint8 *blk = vertical ? tblVEdgeToBlkIdx : tblHEdgeToBlkIdx;
            const KelUint8 *blk8x8 = vertical ? tblVEdgeToBlk8x8Idx : tblHEdgeToBlk8x8Idx;
            const KelUint8 *blk4x4 = vertical ? tblVEdgeToBlk4x4Idx : tblHEdgeToBlk4x4Idx;
            KelUint8 *out = bS + 16 * d;
            if (nb[d]) {
                KelGetSliceBoundaryBs_(mb, nb[d], blk, blk8x8, blk4x4, vertical, sMode, out);
            } else {
                std::memset(out, 0, 4);
            }
            KelGetInternalEdgeBs_SSE2_(mb, blk, blk8x8, blk4x4, vertical, sMode, out);
            if (mb->transform8x8) {
                std::memset(out + 4, 0, 4);
                std::memset(out + 12, 0, 4);
            }
        }
        return;
    }
    // Every edge between inter macroblocks: coded blocks as bytes in edge
    // order, the p block of an internal edge 4 bytes before its q block and
    // that of the macroblock edge the neighbour's last line; motion (bit
    // masks) where some side has more than one.
    const __m128i coded = CodedBytes(*mb);
    const __m128i lines[2] = {TransposeBytes4x4(coded), coded};
    // The 8x8 transform leaves internal edges 1 and 3 out.
    const __m128i keep = mb->transform8x8 ? _mm_setr_epi32(-1, 0, -1, 0) : _mm_set1_epi8(-1);
    const bool multi = !KelDeblockMbHasOneMotion(*mb);
    for (int d = 0; d < 2; ++d) {
        const bool vertical = d == 0;
        __m128i two = _mm_or_si128(lines[d], _mm_slli_si128(lines[d], 4));
        KelUint32 one = 0;
        __m128i line[4];
        if (multi) {
            MotionLines(mb, vertical, line);
            one = InnerMotionMask(mb, line, vertical);
        }
        if (nb[d]) {
            const __m128i nbCoded = CodedBytes(*nb[d]);
            two = _mm_or_si128(two, _mm_srli_si128(vertical ? TransposeBytes4x4(nbCoded) : nbCoded, 12));
            one |= EdgeMotionMask(mb, multi ? line : nullptr, nb[d], vertical);
        } else {
            two = _mm_and_si128(two, _mm_setr_epi32(0, -1, -1, -1));
        }
        two = _mm_and_si128(two, keep);
        // 2 where coded, else 1 where the motion differs.
        __m128i out = _mm_and_si128(two, _mm_set1_epi8(2));
        if (one != 0) {
            const __m128i moved = _mm_and_si128(ExpandBits(one), keep);
            out = _mm_or_si128(out, _mm_andnot_si128(two, _mm_and_si128(moved, _mm_set1_epi8(1))));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bS + 16 * d), out);
    }
}
