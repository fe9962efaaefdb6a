#include "Kel/Video/H264/Codec/Decoder/KelH264DecVlc.h"

#include <bit>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

namespace {

// A prefix code in lookup form: codes are grouped by their count z of
// leading zeros, and the bits after the first 1 index the group's
// sub-table. An all-zero codeword (some total_zeros codes) matches any
// window with at least that many zeros.
struct Entry {
    KelUint8 value;
    KelUint8 length;  // 0: no codeword
};
struct Lut {
    static constexpr int kMaxEntries = 160;
    KelUint8 suffixBits[17]{};
    KelUint16 offset[17]{};
    KelUint8 maxZeros = 0;
    KelUint8 zeroLength = 0;  // length of the all-zero codeword, 0 for none
    KelUint8 zeroValue = 0;
    Entry entries[kMaxEntries]{};
};

constexpr int LeadingZeros(KelVlcCode c) { return c.length - std::bit_width(static_cast<unsigned>(c.bits)); }

// codes[v]: the codeword of value v.
template <int N>
constexpr Lut Build(const KelVlcCode (&codes)[N]) {
    Lut t;
    for (int v = 0; v < N; ++v) {
        const KelVlcCode c = codes[v];
        if (c.length == 0) continue;
        if (c.bits == 0) {
            t.zeroLength = c.length;
            t.zeroValue = static_cast<KelUint8>(v);
            continue;
        }
        const int z = LeadingZeros(c), rest = c.length - z - 1;
        if (rest > t.suffixBits[z]) t.suffixBits[z] = static_cast<KelUint8>(rest);
        if (z > t.maxZeros) t.maxZeros = static_cast<KelUint8>(z);
    }
    int next = 0;
    for (int z = 0; z <= 16; ++z) {
        t.offset[z] = static_cast<KelUint16>(next);
        next += 1 << t.suffixBits[z];
    }
    for (int v = 0; v < N; ++v) {
        const KelVlcCode c = codes[v];
        if (c.length == 0 || c.bits == 0) continue;
        const int z = LeadingZeros(c), rest = c.length - z - 1, s = t.suffixBits[z];
        const int low = c.bits & ((1 << rest) - 1);
        for (int k = low << (s - rest); k < (low + 1) << (s - rest); ++k)
            t.entries[t.offset[z] + k] = {static_cast<KelUint8>(v), c.length};
    }
    return t;
}

// Flattened code lists: coeff_token value 4 total_coeff + trailing_ones.
template <int N>
struct Codes {
    KelVlcCode c[N];
};
constexpr Codes<68> TokenCodes(int cls) {
    Codes<68> out{};
    for (int tc = 0; tc < 17; ++tc)
        for (int t1 = 0; t1 < 4; ++t1) out.c[4 * tc + t1] = KelTblCoeffToken[cls][tc][t1];
    return out;
}

template <int N>
constexpr Lut BuildFrom(const Codes<N> &codes) {
    return Build(codes.c);
}

constexpr Lut kToken[3] = {BuildFrom(TokenCodes(0)), BuildFrom(TokenCodes(1)), BuildFrom(TokenCodes(2))};
constexpr Lut kTokenChromaDc = BuildFrom(TokenCodes(4));

// coeff_token from the next eight bits alone, for the codes at most eight
// bits long (those of the fewest coefficients, the most frequent): rows 0..2
// for nC classes 0..2, row 3 for chroma DC. A window that starts a longer
// code finds length 0 and goes through the general reader.
constexpr struct TokenFast {
    Entry e[4][256]{};
    constexpr TokenFast() {
        constexpr int kClass[4] = {0, 1, 2, 4};
        for (int row = 0; row < 4; ++row)
            for (int v = 0; v < 68; ++v) {
                const KelVlcCode c = KelTblCoeffToken[kClass[row]][v / 4][v % 4];
                if (c.length == 0 || c.length > 8) continue;
                for (int w = c.bits << (8 - c.length); w < (c.bits + 1) << (8 - c.length); ++w)
                    e[row][w] = {static_cast<KelUint8>(v), c.length};
            }
    }
} kTokenFast;

// nC of 8 and more: a 6-bit fixed-length code.
constexpr struct Fixed {
    Entry e[64]{};
    constexpr Fixed() {
        for (int v = 0; v < 68; ++v) {
            const KelVlcCode c = KelTblCoeffToken[3][v / 4][v % 4];
            if (c.length) e[c.bits] = {static_cast<KelUint8>(v), 6};
        }
    }
} kToken8;

constexpr struct TotalZeros {
    Lut l[15];
    constexpr TotalZeros() : l{} {
        for (int k = 0; k < 15; ++k) l[k] = Build(KelTblTotalZeros4x4[k]);
    }
} kTotalZeros;
constexpr struct TotalZerosDc {
    Lut l[3];
    constexpr TotalZerosDc() : l{} {
        for (int k = 0; k < 3; ++k) l[k] = Build(KelTblTotalZerosChromaDc[k]);
    }
} kTotalZerosDc;
constexpr struct RunBefore {
    Lut l[7];
    constexpr RunBefore() : l{} {
        for (int k = 0; k < 7; ++k) l[k] = Build(KelTblRunBefore[k]);
    }
} kRunBefore;

// run_before from the next three bits alone: with up to six zeros left
// every code is at most three bits long, and with more the codes of runs
// 0..6 are; a window of 000 there (runs 7..14) finds no entry here
// (length 0) and goes through the general reader.
constexpr struct RunBefore3 {
    Entry e[7][8]{};
    constexpr RunBefore3() {
        for (int k = 0; k < 7; ++k)
            for (int v = 0; v < 15; ++v) {
                const KelVlcCode c = KelTblRunBefore[k][v];
                if (c.length == 0 || c.length > 3) continue;
                for (int w = c.bits << (3 - c.length); w < (c.bits + 1) << (3 - c.length); ++w)
                    e[k][w] = {static_cast<KelUint8>(v), c.length};
            }
    }
} kRunBefore3;

// The block's reader: a bit position of its own over the bitstream's bytes
// (bytes past the buffer read as 0, as the bitstream's readers do), written
// back to the bitstream once when the block ends, rather than the
// bitstream's three position fields updated at every code. It holds a
// window of the next bits (the first in the highest bit) and loads it again
// from memory only when a code may need more bits than it has left, so most
// codes are a shift of a register rather than a load.
struct Reader {
    KelBitstream *bs;
    const KelUint8 *data;
    KelSizeT size;
    KelSizeT pos;   // the bit at the top of the window
    KelUint64 w;    // bits from pos
    KelUint avail;  // bits of w that come from the data (at least 57 after a load)

    explicit Reader(KelBitstream *b) : bs(b), data(b->data), size(b->size), pos(b->bitPosition) { Load(); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { KelBitstreamSetPosition_(bs, pos); }

    void Load() {
        const KelSizeT byte = pos >> 3;
        KelUint64 v = 0;
        if (byte + 8 <= size) {
            __builtin_memcpy(&v, data + byte, 8);
            v = __builtin_bswap64(v);
        } else {
            for (KelSizeT k = 0; k < 8; ++k) v = v << 8 | (byte + k < size ? data[byte + k] : 0);
        }
        w = v << (pos & 7);
        avail = 64 - static_cast<KelUint>(pos & 7);
    }
    // Makes at least n (at most 57) bits visible.
    void Need(KelUint n) {
        if (avail < n) Load();
    }
    // size 1..32, at most the bits made visible.
    KelUint32 Next(KelUint size) const { return static_cast<KelUint32>(w >> (64 - size)); }
    KelUint32 Get(KelUint size) {
        const KelUint32 v = Next(size);
        Skip(size);
        return v;
    }
    void Skip(KelUint n) {
        pos += n;
        w <<= n;
        avail -= n;
    }
    bool PastEnd() const { return pos > 8 * bs->end; }
};

// One code at the reader (at most 16 bits long); false (nothing consumed)
// when the window holds none.
[[gnu::always_inline]] inline bool Decode(Reader *bs, const Lut &t, KelUint *value) {
    bs->Need(16);
    const KelUint32 w = bs->Next(16);
    const int z = w == 0 ? 16 : std::countl_zero(w) - 16;
    if (t.zeroLength && z >= t.zeroLength) {
        *value = t.zeroValue;
        bs->Skip(t.zeroLength);
        return true;
    }
    if (z > t.maxZeros) return false;
    const int s = t.suffixBits[z];
    if (z + 1 + s > 16) return false;
    const KelUint32 suffix = (w >> (16 - z - 1 - s)) & ((1u << s) - 1);
    const Entry e = t.entries[t.offset[z] + suffix];
    if (e.length == 0) return false;
    *value = e.value;
    bs->Skip(e.length);
    return true;
}

constexpr KelUint kMaxLevelPrefix = 25;

// A level code (level_prefix and level_suffix as one levelCode, before the
// first non-trailing-one adjustment) from the next eight bits, for each
// suffixLength 0..6, when the whole code fits in them and uses none of the
// escape forms (level_prefix 14 with suffixLength 0, 15 and above); other
// windows find length 0 and go through the general reader.
struct LevelEntry {
    KelUint8 code;
    KelUint8 length;  // 0: not here
};
constexpr struct LevelTable {
    LevelEntry e[7][256]{};
    constexpr LevelTable() {
        for (int sl = 0; sl < 7; ++sl)
            for (int w = 1; w < 256; ++w) {
                const int prefix = 8 - std::bit_width(static_cast<unsigned>(w));
                const int length = prefix + 1 + sl;
                if ((sl == 0 && prefix >= 14) || prefix >= 15 || length > 8) continue;
                const int suffix = sl ? (w >> (8 - length)) & ((1 << sl) - 1) : 0;
                e[sl][w] = {static_cast<KelUint8>((prefix << sl) + suffix), static_cast<KelUint8>(length)};
            }
    }
} kLevel;

}  // namespace

KelUint KelGetResidualBlockCavlc(KelBitstream *stream, KelInt16 *coef, KelUint pitch, KelUint startIdx, KelUint endIdx,
                                 KelUint nCClass, KelUint8 *totalCoeffOut, KelBool is8x8, KelUint blk8x8Idx) {
    KEL_ASSERT(endIdx < 16 && startIdx <= endIdx);
    Reader reader(stream), *bs = &reader;
    const KelSizeT start = bs->pos;
    const bool chromaDc = endIdx == 3 && nCClass >= 4;
    const KelUint maxCoeff = endIdx - startIdx + 1;
    KelUint token = 0;
    if (nCClass == 3) {
        bs->Need(6);
        const Entry e = kToken8.e[bs->Next(6)];
        if (e.length == 0) return 0;
        token = e.value;
        bs->Skip(6);
    } else {
        const KelUint row = nCClass >= 4 ? 3 : nCClass;
        bs->Need(8);
        const Entry e = kTokenFast.e[row][bs->Next(8)];
        if (e.length) {
            token = e.value;
            bs->Skip(e.length);
        } else if (!Decode(bs, nCClass >= 4 ? kTokenChromaDc : kToken[nCClass], &token)) {
            return 0;
        }
    }
    const KelUint totalCoeff = token >> 2;
    KelUint trailingOnes = token & 3;
    *totalCoeffOut = static_cast<KelUint8>(totalCoeff);
    if (totalCoeff == 0) return bs->PastEnd() ? 0 : static_cast<KelUint>(bs->pos - start);
    const KelUint n = totalCoeff < maxCoeff ? totalCoeff : maxCoeff;
    if (trailingOnes > n) trailingOnes = n;

    // Levels, highest frequency first.
    KelInt32 level[16];
    if (trailingOnes) {
        // The trailing ones' sign bits in one read, the first in the highest bit.
        bs->Need(3);
        const KelUint32 signs = bs->Get(trailingOnes);
        for (KelUint i = 0; i < trailingOnes; ++i) level[i] = (signs >> (trailingOnes - 1 - i)) & 1 ? -1 : 1;
    }
    KelUint suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    for (KelUint i = trailingOnes; i < n; ++i) {
        // level_prefix is known from 26 bits: past 25 zeros the block is refused.
        bs->Need(26);
        KelInt32 levelCode;
        const LevelEntry e = kLevel.e[suffixLength][bs->Next(8)];
        if (e.length) {
            levelCode = e.code;
            bs->Skip(e.length);
        } else {
            const KelUint32 ahead = bs->Next(32);
            const KelUint prefix = ahead == 0 ? 32 : static_cast<KelUint>(std::countl_zero(ahead));
            if (prefix > kMaxLevelPrefix) return 0;
            bs->Skip(prefix + 1);
            levelCode = static_cast<KelInt32>((prefix < 15 ? prefix : 15) << suffixLength);
            KelUint suffixSize = suffixLength;
            if (prefix == 14 && suffixLength == 0) suffixSize = 4;
            if (prefix >= 15) suffixSize = prefix - 3;
            if (suffixSize) {
                bs->Need(suffixSize);
                levelCode += static_cast<KelInt32>(bs->Get(suffixSize));
            }
            if (prefix >= 15 && suffixLength == 0) levelCode += 15;
            if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
        }
        if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
        // Even codes are positive levels, odd ones negative, both of
        // magnitude (levelCode + 2) / 2.
        const KelInt32 magnitude = (levelCode + 2) >> 1;
        level[i] = levelCode & 1 ? -magnitude : magnitude;
        if (suffixLength == 0) suffixLength = 1;
        if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
    }

    KelUint zerosLeft = 0;
    if (n < maxCoeff) {
        const Lut &t = chromaDc ? kTotalZerosDc.l[n - 1] : kTotalZeros.l[n - 1];
        if (!Decode(bs, t, &zerosLeft)) return 0;
        // A count beyond the room left would place levels outside the block.
        if (zerosLeft > maxCoeff - n) return 0;
    }
    KelUint run[16];
    for (KelUint i = 0; i + 1 < n; ++i) {
        run[i] = 0;
        if (zerosLeft == 0) continue;
        const KelUint k = (zerosLeft < 7 ? zerosLeft : 7) - 1;
        bs->Need(3);
        const Entry e = kRunBefore3.e[k][bs->Next(3)];
        if (e.length) {
            run[i] = e.value;
            bs->Skip(e.length);
        } else if (!Decode(bs, kRunBefore.l[k], &run[i])) {
            return 0;
        }
        if (run[i] > zerosLeft) return 0;
        zerosLeft -= run[i];
    }
    run[n - 1] = zerosLeft;
    if (bs->PastEnd()) return 0;

    // A quarter of an 8x8 block takes every fourth 8x8 scan position.
    const KelUint8(*scan)[2] = chromaDc ? KelTblScanOrder2x2
                               : is8x8  ? KelTblScanOrder8x8 + blk8x8Idx
                                        : KelTblScanOrder4x4;
    const KelInt32 step = !chromaDc && is8x8 ? 4 : 1;
    KelInt32 idx = static_cast<KelInt32>(startIdx) - 1;
    for (KelInt32 i = static_cast<KelInt32>(n) - 1; i >= 0; --i) {
        idx += static_cast<KelInt32>(run[i]) + 1;
        const KelUint8 *pos = scan[step * idx];
        coef[pos[0] + pitch * pos[1]] = static_cast<KelInt16>(level[i]);
    }
    return static_cast<KelUint>(bs->pos - start);
}
