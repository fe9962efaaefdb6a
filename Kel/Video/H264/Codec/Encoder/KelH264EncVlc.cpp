#include "Kel/Video/H264/Codec/Encoder/KelH264EncVlc.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncScan.h"

namespace {

// The codes of a macroblock's residual gathered in a register (the
// writer's parts each keep a copy in registers).
struct Acc : KelCavlcBits {
    // value has no bits at or above size; size at most 32.
    void Put(KelUint32 value, KelUint size) { KelCavlcBitsPut(this, value, size); }
    // A code of a packed table: bits above the low 5, the length in them.
    void Packed(KelUint32 code) { Put(code >> 5, code & 31); }
};

// The longest level codes: level_prefix 15 and more (a 12-bit suffix, or the
// escape whose prefix n + 3 comes with n suffix bits, n the largest integer
// with 2^n not above v + 4096), v the levelCode less what the shorter codes
// cover.
[[gnu::noinline]] void PutLevelLongOutOfLine(Acc &c, KelUint32 v) {
    KelUint prefix = 15, suffixBits = 12;
    if (v >= 4096) {
        const KelUint32 w = v + 4096;
        suffixBits = 31u - static_cast<KelUint>(__builtin_clz(w));
        prefix = suffixBits + 3;
        v = w - (1u << suffixBits);
    }
    // prefix zeros, a one, the suffix.
    const KelUint32 tail = (1u << suffixBits) | v;
    if (prefix + 1 + suffixBits <= 32) return c.Put(tail, prefix + 1 + suffixBits);
    c.Put(0, prefix);
    c.Put(tail, 1 + suffixBits);
}

// The same on a copy of the gatherer, so that the writer's own never has its
// address taken.
[[gnu::always_inline]] inline void PutLevelLong(Acc &c, KelUint32 v) {
    Acc copy = c;
    PutLevelLongOutOfLine(copy, v);
    c = copy;
}

// levelCode values below these are a level_prefix of levelCode >>
// suffixLength and suffixLength suffix bits; at suffixLength 0, levelCode
// 14..29 is level_prefix 14 with a 4-bit suffix.
constexpr KelUint32 kShortLevelCodes[7] = {14, 30, 60, 120, 240, 480, 960};
// suffixLength grows past a level of a larger magnitude than these.
constexpr KelUint32 kSuffixLengthStep[7] = {0, 3, 6, 12, 24, 48, 0xFFFFFFFFu};

// A level at suffixLength 1 to 6.
[[gnu::always_inline]] inline void PutLevelCode(Acc &c, KelUint32 levelCode, KelUint suffixLength) {
    if (levelCode < kShortLevelCodes[suffixLength])
        c.Put((1u << suffixLength) | (levelCode & ((1u << suffixLength) - 1)),
              (levelCode >> suffixLength) + 1 + suffixLength);
    else
        PutLevelLong(c, levelCode - (15u << suffixLength));
}

// The levels -15..15 but 0 past the first at suffixLength 1 to 6, each a
// short code (levelCode at most 29), by 32 suffixLength + 15 + level: its
// bits above bit 16, the first entry of the suffixLength after it (32 times
// it) in bits 8..15 and its length in the low byte.
static_assert(2 * 15 - 1 < kShortLevelCodes[1]);
constexpr KelUint32 LevelEntry(KelUint32 bits, KelUint32 length, KelUint32 next) {
    return bits << 16 | 32 * next << 8 | length;
}
constexpr auto kSmallLevels = [] {
    std::array<std::array<KelUint32, 32>, 7> t{};
    for (KelUint sl = 1; sl < 7; ++sl)
        for (KelInt32 level = -15; level <= 15; ++level) {
            if (level == 0) continue;
            const KelUint32 magnitude = static_cast<KelUint32>(level < 0 ? -level : level);
            const KelUint32 levelCode = 2 * magnitude - 2 + (level < 0 ? 1 : 0);
            const KelUint32 bits = (1u << sl) | (levelCode & ((1u << sl) - 1));
            const KelUint32 length = (levelCode >> sl) + 1 + sl;
            const KelUint32 next = sl + (magnitude > kSuffixLengthStep[sl] ? 1 : 0);
            t[sl][static_cast<KelUint>(level + 15)] = LevelEntry(bits, length, next);
        }
    return t;
}();

// The first level -15..15 (not 0) of a block in the same form: row 0 after
// three trailing ones at suffixLength 0; rows 1 and 2 after fewer (the level
// is not 1 or -1, and its levelCode leaves those two out) at suffixLength 0
// and 1. At suffixLength 0 levelCode 14..29 is level_prefix 14 with a 4-bit
// suffix.
constexpr auto kFirstLevels = [] {
    std::array<std::array<KelUint32, 32>, 3> t{};
    for (KelUint row = 0; row < 3; ++row)
        for (KelInt32 level = -15; level <= 15; ++level) {
            const KelUint32 magnitude = static_cast<KelUint32>(level < 0 ? -level : level);
            if (magnitude == 0 || (row != 0 && magnitude == 1)) continue;
            const KelUint32 levelCode = 2 * magnitude - 2 + (level < 0 ? 1 : 0) - (row != 0 ? 2 : 0);
            KelUint32 bits = 0, length = 0, next = 1;
            if (row == 2) {
                bits = 2 | (levelCode & 1);
                length = (levelCode >> 1) + 2;
            } else if (levelCode < 14) {
                bits = 1;
                length = levelCode + 1;
            } else {
                bits = 16 | (levelCode - 14);
                length = 19;
            }
            if (magnitude > kSuffixLengthStep[1]) next = 2;
            t[row][static_cast<KelUint>(level + 15)] = LevelEntry(bits, length, next);
        }
    return t;
}();

// Every code of the tables has no bits above its length (the writer ors
// them in unmasked).
template <typename T>
constexpr bool CodesFit(const T &t) {
    if constexpr (std::is_same_v<T, KelVlcCode>) {
        return t.bits >> t.length == 0;
    } else {
        for (const auto &e : t)
            if (!CodesFit(e)) return false;
        return true;
    }
}
static_assert(CodesFit(KelTblCoeffToken) && CodesFit(KelTblTotalZeros4x4) && CodesFit(KelTblTotalZerosChromaDc) &&
              CodesFit(KelTblRunBefore));

constexpr KelUint16 PackCode(const KelVlcCode &code) { return static_cast<KelUint16>(code.bits << 5 | code.length); }

// The tables the writer reads, packed (Acc::Packed) and indexed so that every
// entry a block can reach is a code (checked below, so the writer does not
// check each code it reads):
// coeff_token by nC class, total_coeff and trailing ones (up to 4 levels in
// a chroma DC block), with room for the trailing ones' signs below it (rows
// of 32 counts, 17 used: a class's row is a shift from its number);
constexpr auto kCoeffToken = [] {
    std::array<std::array<std::array<KelUint32, 4>, 32>, 5> t{};
    for (KelUint cls = 0; cls < 5; ++cls)
        for (KelUint total = 0; total < 17; ++total)
            for (KelUint ones = 0; ones < 4; ++ones) {
                const KelVlcCode &c = KelTblCoeffToken[cls][total][ones];
                t[cls][total][ones] = static_cast<KelUint32>(c.bits) << ones << 5 | (c.length + ones);
            }
    return t;
}();
// total_zeros by total_coeff (0 unused) and total_zeros, 4x4 blocks then
// chroma DC;
constexpr auto kTotalZeros = [] {
    std::array<std::array<std::array<KelUint16, 16>, 16>, 2> t{};
    for (KelUint total = 1; total < 16; ++total)
        for (KelUint zeros = 0; zeros < 16; ++zeros) {
            t[0][total][zeros] = PackCode(KelTblTotalZeros4x4[total - 1][zeros]);
            if (total < 4 && zeros < 4) t[1][total][zeros] = PackCode(KelTblTotalZerosChromaDc[total - 1][zeros]);
        }
    return t;
}();
// run_before by the zeros left (0 unused) and the run.
constexpr auto kRunBefore = [] {
    std::array<std::array<KelUint16, 16>, 16> t{};
    for (KelUint left = 1; left < 16; ++left)
        for (KelUint run = 0; run < 15; ++run) t[left][run] = PackCode(KelTblRunBefore[(left < 7 ? left : 7) - 1][run]);
    return t;
}();
// No zeros left: no code (the writer adds row 0 unchecked).
static_assert(kRunBefore[0] == std::array<KelUint16, 16>{});
// The same with the bits above bit 8 and the length in the low byte, for
// the shift of a code gathered below those before it.
constexpr auto kRunCodes = [] {
    std::array<std::array<KelUint32, 16>, 16> t{};
    for (KelUint left = 1; left < 16; ++left)
        for (KelUint run = 0; run < 16; ++run)
            t[left][run] = (kRunBefore[left][run] >> 5) << 8 | (kRunBefore[left][run] & 31);
    return t;
}();
// The run_before codes of a level and of those below it as one code (packed
// as kRunBefore), by the positions below the level (at most kTailPositions)
// and their mask: entry 1 << below | mask. Ten positions make an 8 KB
// table; on testsrc2 each two positions more or less move the writer by
// about 3% of its instructions, for a table four times as large or small.
constexpr KelUint kTailPositions = 10;
// The run_before codes of the levels of mask below position at, with
// zerosLeft zeros among them, as one code packed as kRunBefore.
constexpr KelUint32 RunBeforeCodes(KelUint32 mask, KelUint at, KelUint zerosLeft) {
    KelUint32 bits = 0, length = 0;
    for (KelUint i = at; i-- > 0 && zerosLeft > 0;) {
        if (!(mask >> i & 1)) continue;
        const KelUint16 code = kRunBefore[zerosLeft][at - i - 1];
        bits = bits << (code & 31) | code >> 5;
        length += code & 31;
        zerosLeft -= at - i - 1;
        at = i;
    }
    return bits << 5 | length;
}
constexpr auto kRunTails = [] {
    std::array<KelUint32, 2u << kTailPositions> t{};
    for (KelUint below = 0; below <= kTailPositions; ++below)
        for (KelUint32 mask = 0; mask < (1u << below); ++mask) {
            KelUint zerosLeft = below;
            for (KelUint i = 0; i < below; ++i) zerosLeft -= mask >> i & 1;
            t[(1u << below) | mask] = RunBeforeCodes(mask, below, zerosLeft);
        }
    return t;
}();
static_assert([] {
    for (const KelUint32 code : kRunTails)
        if ((code & 31) > 26 || code >> 5 >> (code & 31) != 0) return false;
    return true;
}());
// The levels more than kTailPositions above the first position (five
// positions at most): the run_before codes of all of them but the lowest, as
// one code packed as kRunBefore, by total_coeff and their mask (bit k for
// position kUpperFirst + k above the first), with the number of them in
// bits 27 up, and total_zeros before them (the highest level is the
// highest of these; none past 15 levels, and a writer of blocks of 15
// positions leaves out the entries of full blocks, which have no codes
// here). A level's zeros left are its position less the levels below it,
// so that these codes, the one between the lowest of them and the highest
// level below and that level's kRunTails entry follow from the mask alone,
// with no step per level (whose count is hard to predict).
constexpr KelUint kUpperFirst = kTailPositions + 1;
constexpr auto kRunUppers = [] {
    std::array<std::array<KelUint32, 1u << (16 - kUpperFirst)>, 17> t{};
    for (KelUint total = 0; total <= 16; ++total)
        for (KelUint32 upper = 0; upper < (1u << (16 - kUpperFirst)); ++upper) {
            KelUint count = 0;
            for (KelUint k = 0; k < 16 - kUpperFirst; ++k) count += upper >> k & 1;
            if (count > total) continue;  // no block
            KelUint32 bits = 0, length = 0;
            KelUint below = total - 1;  // levels below the one at position at
            for (KelUint at = 15; at >= kUpperFirst; --at) {
                if (!(upper >> (at - kUpperFirst) & 1)) continue;
                if (at < below) break;  // no block
                KelUint next = at;      // the next level down among these
                while (next-- > kUpperFirst && !(upper >> (next - kUpperFirst) & 1)) {
                }
                if (next < kUpperFirst || at == below) break;  // the lowest, or no zeros left
                const KelUint16 code = kRunBefore[at - below][at - next - 1];
                bits = bits << (code & 31) | code >> 5;
                length += code & 31;
                --below;
            }
            KelUint top = 0;  // the highest level's position above the first
            for (KelUint k = 0; k < 16 - kUpperFirst; ++k)
                if (upper >> k & 1) top = kUpperFirst + k;
            if (upper != 0 && total < 16 && top + 1 >= total) {
                const KelUint16 tz = kTotalZeros[0][total][top + 1 - total];
                bits |= static_cast<KelUint32>(tz >> 5) << length;
                length += tz & 31;
            }
            t[total][upper] = count << 27 | bits << 5 | length;
        }
    return t;
}();
static_assert([] {
    for (const auto &row : kRunUppers)
        for (const KelUint32 code : row)
            if ((code & 31) > 21 || (code & 0x7FFFFFF) >> 5 >> (code & 31) != 0) return false;
    return true;
}());

// A block's 16-bit mask reversed, and its set bits above, by its low byte
// (row 0) and its high byte (row 1): the sum of the two entries.
constexpr auto kReverseCount = [] {
    std::array<std::array<KelUint32, 256>, 2> t{};
    for (KelUint32 m = 0; m < 256; ++m) {
        KelUint32 reversed = 0, count = 0;
        for (KelUint b = 0; b < 8; ++b)
            if (m >> b & 1) reversed |= 0x80u >> b, ++count;
        t[0][m] = count << 16 | reversed << 8;
        t[1][m] = count << 16 | reversed;
    }
    return t;
}();
// total_zeros and run_before of a chroma DC block as one packed code, by its
// mask of non-zero levels (bit i for scan position i).
constexpr auto kChromaDcTail = [] {
    std::array<KelUint32, 16> t{};
    for (KelUint32 mask = 1; mask < 16; ++mask) {
        KelUint total = 0, top = 0;
        for (KelUint i = 0; i < 4; ++i)
            if (mask >> i & 1) ++total, top = i;
        const KelUint zeros = top + 1 - total;
        KelUint32 bits = 0, length = 0;
        if (total < 4) {
            bits = kTotalZeros[1][total][zeros] >> 5;
            length = kTotalZeros[1][total][zeros] & 31;
        }
        const KelUint32 runs = RunBeforeCodes(mask, top, zeros);
        t[mask] = (bits << (runs & 31) | runs >> 5) << 5 | (length + (runs & 31));
    }
    return t;
}();

constexpr bool TablesCoverEveryBlock() {
    for (KelUint cls = 0; cls < 5; ++cls)
        for (KelUint total = 0; total <= (cls == 4 ? 4u : 16u); ++total)
            for (KelUint ones = 0; ones <= (total < 3 ? total : 3); ++ones)
                if ((kCoeffToken[cls][total][ones] & 31) == 0) return false;
    for (KelUint total = 1; total < 16; ++total)
        for (KelUint zeros = 0; zeros <= 16 - total; ++zeros)
            if ((kTotalZeros[0][total][zeros] & 31) == 0) return false;
    for (KelUint total = 1; total < 4; ++total)
        for (KelUint zeros = 0; zeros <= 4 - total; ++zeros)
            if ((kTotalZeros[1][total][zeros] & 31) == 0) return false;
    for (KelUint left = 1; left < 16; ++left)
        for (KelUint run = 0; run <= (left < 14 ? left : 14); ++run)
            if ((kRunBefore[left][run] & 31) == 0) return false;
    return true;
}
static_assert(TablesCoverEveryBlock());

// A block of 16 positions (from startIdx) whose only level is 1 or -1 (many
// blocks): coeff_token, its sign and total_zeros as one packed code, by nC
// class, the zeros below the level and its sign; such a level has no
// run_before.
constexpr auto kSingleOnes = [] {
    std::array<std::array<std::array<KelUint32, 2>, 16>, 4> t{};
    for (KelUint cls = 0; cls < 4; ++cls)
        for (KelUint zeros = 0; zeros < 16; ++zeros)
            for (KelUint32 sign = 0; sign < 2; ++sign) {
                const KelUint32 token = kCoeffToken[cls][1][1], tz = kTotalZeros[0][1][zeros];
                const KelUint32 bits = ((token >> 5 | sign) << (tz & 31)) | tz >> 5;
                t[cls][zeros][sign] = bits << 5 | ((token & 31) + (tz & 31));
            }
    return t;
}();
static_assert([] {
    for (const auto &row : kSingleOnes)
        for (const auto &pair : row)
            for (const KelUint32 code : pair)
                if ((code & 31) == 0 || (code & 31) > 27 || code >> 5 >> (code & 31) != 0) return false;
    return true;
}());

// The 16-bit level at each scan position of a block, as an offset from its
// first level at pitch 4 and 8, from the last position down (entry j for
// position 15 - j).
constexpr auto kZigzagDown = [] {
    std::array<std::array<KelUint16, 16>, 2> t{};
    for (KelUint i = 0; i < 16; ++i) {
        t[0][15 - i] = static_cast<KelUint16>(KelTblScanOrder4x4[i][0] + 4 * KelTblScanOrder4x4[i][1]);
        t[1][15 - i] = static_cast<KelUint16>(KelTblScanOrder4x4[i][0] + 8 * KelTblScanOrder4x4[i][1]);
    }
    return t;
}();

// The mask of the non-zero levels of a block (bit i for scan position i) and
// the offset of the level at each scan position from the first, from the
// last position down.
struct Scan {
    KelUint32 nonZero;
    const KelUint16 *down;
    KelUint16 offset[16];
};

// The mask of a 4x4 block from startIdx on; offsets of pitch 4 or 8.
[[gnu::always_inline]] inline void ScanZigzag(Scan &sc, const KelInt16 *coef, KelUint pitch, KelUint startIdx) {
    sc.nonZero = KelEncNonZeroZigzag4x4_(coef, pitch) & ~((1u << startIdx) - 1);
    sc.down = kZigzagDown[pitch == 8 ? 1 : 0].data();
}

// The codes of a block with levels (nonZero not 0): coeff_token with the
// trailing ones' signs, the levels, total_zeros and run_before.
//
// The levels go from the highest frequency down: the mask reversed (bit
// 15 - i for scan position i) gives them in that order with one bit scan
// and one clear each, and each is written as it is read; coeff_token waits
// only for the trailing ones, the first three levels at most. total_coeff
// and total_zeros come from the mask up front, and the run_before codes from
// the mask alone: one lookup for the levels far from the first position, one
// for the run between them and those near it, one for all the levels near
// it.
[[gnu::always_inline]] inline KelUint PutLevels(Acc &c, const KelInt16 *coef, const Scan &sc, KelUint startIdx,
                                                KelUint endIdx, KelUint cls, bool chromaDc, bool singleOnes = false) {
    const KelUint32 nonZero = sc.nonZero;
    if (singleOnes && (nonZero & (nonZero - 1)) == 0) {
        const KelUint at = static_cast<KelUint>(__builtin_ctz(nonZero));
        const KelInt32 only = coef[sc.down[15 - at]];
        if (static_cast<KelUint32>(only + 1) <= 2u) {
            c.Packed(kSingleOnes[cls][at - startIdx][static_cast<KelUint32>(only) >> 31]);
            return 1;
        }
    }
    const KelUint32 both = kReverseCount[0][nonZero & 0xFF] + kReverseCount[1][nonZero >> 8];
    const KelUint32 reversed = both & 0xFFFF;
    const KelUint total = both >> 16;
    KEL_ASSERT(total <= endIdx - startIdx + 1 && "totCoefsTemp <= idxLast-idxFirst+1");
    const KelUint top = static_cast<KelUint>(__builtin_ctz(reversed));

    // total_zeros (none in a full block) and the run_before codes, each
    // shifted in below those before it, under a bit that marks their length:
    // a level's run is the gap to the next one down, taken from the zeros
    // left; the lowest level has none.
    KelUint32 runs = 1;
    if (!chromaDc) {  // a chroma DC block's come whole from its mask
        // The levels far from the first position with total_zeros, the run
        // from the lowest of them to the highest one near it, and those near
        // it: three lookups.
        const KelUint32 fromFirst = nonZero >> startIdx;  // bit k: k positions above the first
        const KelUint32 upper = fromFirst >> kUpperFirst, lower = fromFirst & ((1u << kUpperFirst) - 1);
        if (upper != 0) {
            // A full block has no total_zeros and no runs.
            if (__builtin_expect(total < endIdx - startIdx + 1, 1)) {  // most blocks
                const KelUint32 code = kRunUppers[total][upper];
                runs = 1u << (code & 31) | (code & 0x7FFFFFF) >> 5;
                if (lower != 0) {
                    const KelUint low = kUpperFirst + static_cast<KelUint>(__builtin_ctz(upper));
                    const KelUint high = 31u - static_cast<KelUint>(__builtin_clz(lower));
                    // Its zeros left: its position less the levels below it.
                    const KelUint32 join = kRunCodes[low - (total - (code >> 27))][low - high - 1];
                    runs = runs << (join & 31) | join >> 8;
                }
            }
        } else {
            const KelUint32 tz = kTotalZeros[0][total][16 - top - startIdx - total];
            runs = 1u << (tz & 31) | tz >> 5;
        }
        // The highest level near the first position is lower's top bit.
        const KelUint32 tail = kRunTails[lower];
        runs = runs << (tail & 31) | tail >> 5;
    }

    const KelUint16 *down = sc.down;
    KelUint32 m = reversed & (reversed - 1);
    KelInt32 level = coef[down[top]];
    // The trailing ones: up to three levels of 1 or -1 from the top, with
    // their signs, the highest first.
    KelUint trailingOnes = 0;
    KelUint32 signs = 0;
    bool more = true;  // level is read and not yet written
    while (trailingOnes < 3 && static_cast<KelUint32>(level + 1) <= 2u) {
        signs = (signs << 1) | (static_cast<KelUint32>(level) >> 31);
        ++trailingOnes;
        if (m == 0) {
            more = false;
            break;
        }
        level = coef[down[__builtin_ctz(m)]];
        m &= m - 1;
    }
    // coeff_token and the trailing ones' signs in one code.
    const KelUint32 token = kCoeffToken[cls][total][trailingOnes];
    c.Put((token >> 5) | signs, token & 31);

    if (more) {
        // The first level: after fewer than three trailing ones it is not 1
        // or -1, and its code leaves those two out; suffixLength may be 0.
        // Then the first entry of each level's suffixLength in kSmallLevels.
        KelUint row = 0;
        if (static_cast<KelUint32>(level + 15) <= 30u) [[likely]] {  // most blocks: one lookup
            const KelUint32 e = kFirstLevels[trailingOnes < 3 ? 1 + (total > 10 ? 1 : 0) : 0][level + 15];
            c.Put(e >> 16, e & 0xFF);
            row = e >> 8 & 0xFF;
        } else {
            KelUint suffixLength = total > 10 && trailingOnes < 3 ? 1 : 0;
            const KelUint32 magnitude = static_cast<KelUint32>(level < 0 ? -level : level);
            const KelUint32 levelCode = 2 * magnitude - 2 + (level < 0 ? 1 : 0) - (trailingOnes < 3 ? 2 : 0);
            if (suffixLength != 0) {
                PutLevelCode(c, levelCode, suffixLength);
            } else {
                if (levelCode < 14)
                    c.Put(1, levelCode + 1);
                else if (levelCode < 30)
                    c.Put(16 | (levelCode - 14), 19);
                else
                    PutLevelLong(c, levelCode - 30);
                suffixLength = 1;
            }
            if (magnitude > kSuffixLengthStep[suffixLength]) ++suffixLength;
            row = 32 * suffixLength;
        }
        const KelUint32 *small = kSmallLevels[0].data() + 15;
        for (; m != 0; m &= m - 1) {
            level = coef[down[__builtin_ctz(m)]];
            if (static_cast<KelUint32>(level + 15) <= 30u) [[likely]] {  // most levels: one lookup
                const KelUint32 e = small[static_cast<KelInt32>(row) + level];
                c.Put(e >> 16, e & 0xFF);
                row = e >> 8 & 0xFF;
                continue;
            }
            KelUint suffixLength = row / 32;
            const KelUint32 magnitude = static_cast<KelUint32>(level < 0 ? -level : level);
            PutLevelCode(c, 2 * magnitude - 2 + (level < 0 ? 1 : 0), suffixLength);
            if (magnitude > kSuffixLengthStep[suffixLength]) ++suffixLength;
            row = 32 * suffixLength;
        }
    }

    // total_zeros and the run_before codes: one code of at most 30 bits for
    // any block (the writer's tests go through every mask).
    if (chromaDc) {
        c.Packed(kChromaDcTail[nonZero]);
        return total;
    }
    const KelUint runBits = 31u - static_cast<KelUint>(__builtin_clz(runs));
    KEL_ASSERT(runBits <= 30);
    c.Put(runs - (1u << runBits), runBits);
    return total;
}

// A block of 16 levels in a row (pitch 4) with its nC class: the mask first,
// then coeff_token alone or all the codes.
[[gnu::always_inline]] inline KelUint PutBlock(Acc &c, const KelInt16 *coef, KelUint startIdx, KelUint cls) {
    // Raster and zig-zag position 0 are the same level.
    const KelUint32 raster = KelEncNonZeroRaster4x4_(coef) & ~((1u << startIdx) - 1);
    if (raster == 0) {  // most blocks
        c.Packed(kCoeffToken[cls][0][0]);
        return 0;
    }
    const Scan sc{KelEncZigzagOfRaster_(raster), kZigzagDown[0].data(), {}};
    return PutLevels(c, coef, sc, startIdx, 15, cls, false);
}

// Grid position of each block (16 luma in block-scan order, 4 Cb, 4 Cr).
constexpr auto kGridPos = [] {
    std::array<KelUint8, 24> t{};
    for (KelUint blk = 0; blk < 16; ++blk) {
        const KelUint x = (blk & 1) + 2 * ((blk >> 2) & 1), y = ((blk >> 1) & 1) + 2 * (blk >> 3);
        t[blk] = static_cast<KelUint8>(5 * (y + 1) + x + 1);
    }
    for (KelUint b = 0; b < 8; ++b) {
        const KelUint grid = b < 4 ? kelCavlcGridCb : kelCavlcGridCr;
        t[16 + b] = static_cast<KelUint8>(grid + 3 * ((b & 3) / 2 + 1) + (b & 1) + 1);
    }
    return t;
}();

// nC class by the left and upper counts (kelCavlcNoBlock where there is no
// block): of the mean of the two where both are there, else of the one
// there, else of 0; classes below 2, 2..3, 4..7, 8 and more.
constexpr auto kNcClassOf = [] {
    std::array<std::array<KelUint8, kelCavlcNoBlock + 1>, kelCavlcNoBlock + 1> t{};
    for (KelUint a = 0; a <= kelCavlcNoBlock; ++a)
        for (KelUint b = 0; b <= kelCavlcNoBlock; ++b) {
            KelUint nC = 0;
            if (a != kelCavlcNoBlock && b != kelCavlcNoBlock)
                nC = (a + b + 1) >> 1;
            else if (a != kelCavlcNoBlock)
                nC = a;
            else if (b != kelCavlcNoBlock)
                nC = b;
            t[a][b] = static_cast<KelUint8>(nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3);
        }
    return t;
}();

// nC class of the block at grid position p, rows `row` apart (the grid
// holds counts up to 16 and kelCavlcNoBlock only).
inline KelUint NcClassAt(const KelUint8 *g, KelUint p, KelUint row) { return kNcClassOf[g[p - 1]][g[p - row]]; }

// The coeff_tokens of four empty blocks of a 2x2 square (in block-scan
// order) as one code: the first three of the nC classes given (from the
// counts around the square and the zero counts inside it), the last one's of
// two empty blocks.
static_assert([] {
    for (KelUint cls = 0; cls < 4; ++cls)
        if ((kCoeffToken[cls][0][0] & 31) > 6) return false;  // six bits at most each
    return true;
}());
inline void PutEmptyQuartet(Acc &c, KelUint cls0, KelUint cls1, KelUint cls2) {
    const KelUint32 t0 = kCoeffToken[cls0][0][0], t1 = kCoeffToken[cls1][0][0], t2 = kCoeffToken[cls2][0][0];
    constexpr KelUint32 t3 = kCoeffToken[0][0][0];
    const KelUint32 bits = (((t0 >> 5 << (t1 & 31) | t1 >> 5) << (t2 & 31) | t2 >> 5) << (t3 & 31)) | t3 >> 5;
    c.Put(bits, (t0 & 31) + (t1 & 31) + (t2 & 31) + (t3 & 31));
}

// Every chroma DC block of levels -2..2 (most of them) as one packed code, by
// the sum of 5^i (level i + 2): the codes PutLevels writes for it, made the
// same way from the same tables.
constexpr KelInt32 kDcSmallMax = 2;
constexpr KelUint kDcSmallBase = 2 * kDcSmallMax + 1;
constexpr auto kChromaDcSmall = [] {
    std::array<KelUint32, kDcSmallBase * kDcSmallBase * kDcSmallBase * kDcSmallBase> t{};
    for (KelUint index = 0; index < t.size(); ++index) {
        KelInt32 levels[4] = {};
        KelUint32 mask = 0;
        for (KelUint i = 0, rest = index; i < 4; ++i, rest /= kDcSmallBase) {
            levels[i] = static_cast<KelInt32>(rest % kDcSmallBase) - kDcSmallMax;
            mask |= static_cast<KelUint32>(levels[i] != 0) << i;
        }
        if (mask == 0) {
            t[index] = kCoeffToken[4][0][0];
            continue;
        }
        // The levels from the highest position down.
        KelInt32 down[4] = {};
        KelUint total = 0;
        for (KelUint i = 4; i-- > 0;)
            if (levels[i] != 0) down[total++] = levels[i];
        KelUint trailingOnes = 0;
        KelUint32 signs = 0;
        while (trailingOnes < total && trailingOnes < 3 && (down[trailingOnes] == 1 || down[trailingOnes] == -1))
            signs = signs << 1 | (down[trailingOnes++] < 0 ? 1 : 0);
        const KelUint32 token = kCoeffToken[4][total][trailingOnes];
        KelUint64 bits = token >> 5 | signs;
        KelUint length = token & 31;
        if (trailingOnes < total) {
            KelUint32 e = kFirstLevels[trailingOnes < 3 ? 1 : 0][static_cast<KelUint>(down[trailingOnes] + 15)];
            bits = bits << (e & 0xFF) | e >> 16;
            length += e & 0xFF;
            for (KelUint k = trailingOnes + 1; k < total; ++k) {
                e = kSmallLevels[(e >> 8 & 0xFF) / 32][static_cast<KelUint>(down[k] + 15)];
                bits = bits << (e & 0xFF) | e >> 16;
                length += e & 0xFF;
            }
        }
        const KelUint32 tail = kChromaDcTail[mask];
        bits = bits << (tail & 31) | tail >> 5;
        length += tail & 31;
        t[index] = static_cast<KelUint32>(bits << 5 | length);
        if (length > 27) t[index] = 0;  // does not fit: no table
    }
    return t;
}();
static_assert([] {
    for (const KelUint32 code : kChromaDcSmall)
        if ((code & 31) == 0) return false;
    return true;
}());

// A chroma DC block with a level past -2..2 (few), out of line on a copy of
// the gatherer: in line, its walk took registers from the chroma AC loop.
[[gnu::noinline]] void PutChromaDcLargeOutOfLine(Acc &c, const KelInt16 *coef) {
    // Positions 3 to 0 at the end.
    static constexpr KelUint16 kDown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 1, 0};
    Scan sc;
    sc.nonZero = static_cast<KelUint32>(coef[0] != 0) | static_cast<KelUint32>(coef[1] != 0) << 1 |
                 static_cast<KelUint32>(coef[2] != 0) << 2 | static_cast<KelUint32>(coef[3] != 0) << 3;
    sc.down = kDown;
    PutLevels(c, coef, sc, 0, 3, 4, true);
}

// A 2x2 chroma DC block (pitch 2).
[[gnu::always_inline]] inline void PutChromaDc(Acc &c, const KelInt16 *coef) {
    const KelUint32 u0 = static_cast<KelUint32>(coef[0] + kDcSmallMax),
                    u1 = static_cast<KelUint32>(coef[1] + kDcSmallMax),
                    u2 = static_cast<KelUint32>(coef[2] + kDcSmallMax),
                    u3 = static_cast<KelUint32>(coef[3] + kDcSmallMax);
    constexpr KelUint32 top = 2 * kDcSmallMax;
    if ((u0 <= top) & (u1 <= top) & (u2 <= top) & (u3 <= top))
        return c.Packed(kChromaDcSmall[u0 + kDcSmallBase * (u1 + kDcSmallBase * (u2 + kDcSmallBase * u3))]);
    Acc copy = c;
    PutChromaDcLargeOutOfLine(copy, coef);
    c = copy;
}

// The offsets of the 16 levels of quarter q of an 8x8 block (pitch 8): its
// level i at 8x8 scan position 4 i + q; row 4 + q from the last down.
constexpr auto kQuarterOffsets = [] {
    std::array<std::array<KelUint16, 16>, 8> t{};
    for (KelUint q = 0; q < 4; ++q)
        for (KelUint i = 0; i < 16; ++i) {
            const KelUint8 *p = KelTblScanOrder8x8[4 * i + q];
            t[4 + q][15 - i] = t[q][i] = static_cast<KelUint16>(p[0] + 8 * p[1]);
        }
    return t;
}();

// Quarter q of an 8x8 block.
inline KelUint Put8x8Quarter(Acc &c, const KelInt16 *coef, KelUint q, KelUint cls) {
    Scan sc;
    sc.nonZero = 0;
    sc.down = kQuarterOffsets[4 + q].data();
    for (KelUint i = 0; i < 16; ++i) sc.nonZero |= static_cast<KelUint32>(coef[kQuarterOffsets[q][i]] != 0) << i;
    if (sc.nonZero == 0) {
        c.Packed(kCoeffToken[cls][0][0]);
        return 0;
    }
    return PutLevels(c, coef, sc, 0, 15, cls, false);
}

}  // namespace

namespace {

// The parts of a macroblock's residual, each out of line with its own copy
// of the gatherer: a part's loop then keeps the gatherer in registers.

// The four block masks of an 8x8 group, out of line: in line, the writer's
// loop around it kept its vectors on the stack.
[[gnu::noinline]] KelUint64 GroupMasks(const KelInt16 *group) { return KelEncNonZeroZigzag8x8Group_(group); }

// Block q of a 2x2 square: its grid offset from the first's, rows of 5
// (luma) and of 3 (chroma), and its levels' offset in a luma group.
constexpr KelUint8 kQuadGrid[4] = {0, 1, 5, 6};
constexpr KelUint8 kPairGrid[4] = {0, 1, 3, 4};
constexpr KelUint8 kQuadLevels[4] = {0, 4, 32, 36};

// The coded groups of 4x4 luma blocks (AC blocks under i16).
template <bool kI16>
[[gnu::noinline]] void PutLuma4x4(KelCavlcBits &out, const KelInt16 *y, KelUint cbpY, KelUint8 *grid, KelUint8 *totalCoeff) {
    Acc c{out};
    constexpr KelUint start = kI16 ? 1 : 0;
    // An AC block's mask leaves out its first level.
    constexpr KelUint64 acMask = kI16 ? ~0x0001000100010001ull : ~0ull;
    for (KelUint b8 = 0; b8 < 4; ++b8) {
        if (!(cbpY >> b8 & 1)) continue;
        const KelInt16 *group = y + 64 * b8;
        // The group's four masks at once (a coded group may still hold empty
        // blocks, which write their coeff_token alone).
        const KelUint64 masks = GroupMasks(group) & acMask;
        // Four empty AC blocks: many Intra 16x16 groups (coded under
        // cbpY 15 with the others), few others (coded for their levels).
        const KelUint p = kGridPos[4 * b8];
        if (kI16 && masks == 0) {
            PutEmptyQuartet(c, kNcClassOf[grid[p - 1]][grid[p - 5]], kNcClassOf[0][grid[p - 4]],
                            kNcClassOf[grid[p + 4]][0]);
            grid[p] = grid[p + 1] = grid[p + 5] = grid[p + 6] = 0;
            std::memset(totalCoeff + 4 * b8, 0, 4);
            continue;
        }
        if constexpr (kI16) {
            // Intra 16x16 AC blocks (most of them empty) unrolled, the counts
            // inside the group in registers: the loop below costs more than
            // their codes, and the code size matters less for the few
            // macroblocks of this kind in most pictures.
            const auto put = [&](KelUint q, KelUint cls) __attribute__((always_inline)) -> KelUint {
                const KelUint32 mask = static_cast<KelUint32>(masks >> (16 * q)) & 0xFFFF;
                if (mask == 0) {
                    c.Packed(kCoeffToken[cls][0][0]);
                    return 0;
                }
                const Scan sc{mask, kZigzagDown[1].data(), {}};
                return PutLevels(c, group + kQuadLevels[q], sc, start, 15, cls, false, true);
            };
            const KelUint t0 = put(0, kNcClassOf[grid[p - 1]][grid[p - 5]]);
            const KelUint t1 = put(1, kNcClassOf[t0][grid[p - 4]]);
            const KelUint t2 = put(2, kNcClassOf[grid[p + 4]][t0]);
            const KelUint t3 = put(3, kNcClassOf[t2][t1]);
            grid[p] = totalCoeff[4 * b8] = static_cast<KelUint8>(t0);
            grid[p + 1] = totalCoeff[4 * b8 + 1] = static_cast<KelUint8>(t1);
            grid[p + 5] = totalCoeff[4 * b8 + 2] = static_cast<KelUint8>(t2);
            grid[p + 6] = totalCoeff[4 * b8 + 3] = static_cast<KelUint8>(t3);
            continue;
        }
        // The four blocks in a loop, not unrolled: one copy of the block
        // writer (the writer runs between the other parts of the encoder,
        // and its code is fetched anew each macroblock). A block's count
        // goes to the grid at once, for the nC of the blocks after it.
        KelUint8 *g = grid + p;
        KelUint64 rest = masks;
#pragma GCC unroll 1
        for (KelUint q = 0; q < 4; ++q, rest >>= 16) {
            KelUint8 *at = g + kQuadGrid[q];
            const KelUint cls = kNcClassOf[at[-1]][at[-5]];
            const KelUint32 mask = static_cast<KelUint32>(rest) & 0xFFFF;
            KelUint t = 0;
            if (mask == 0) {
                c.Packed(kCoeffToken[cls][0][0]);
            } else {
                const Scan sc{mask, kZigzagDown[1].data(), {}};
                t = PutLevels(c, group + kQuadLevels[q], sc, start, 15, cls, false, true);
            }
            *at = static_cast<KelUint8>(t);
        }
        std::memcpy(totalCoeff + 4 * b8, g, 2);
        std::memcpy(totalCoeff + 4 * b8 + 2, g + 5, 2);
    }
    out = c;
}

// The coded 8x8 luma blocks, each as four quarters.
[[gnu::noinline]] void PutLuma8x8(KelCavlcBits &out, const KelInt16 *y, KelUint cbpY, KelUint8 *grid, KelUint8 *totalCoeff) {
    Acc c{out};
    for (KelUint b8 = 0; b8 < 4; ++b8) {
        if (!(cbpY >> b8 & 1)) continue;
        for (KelUint q = 0; q < 4; ++q) {
            const KelUint blk = 4 * b8 + q, p = kGridPos[blk];
            const KelUint tc = Put8x8Quarter(c, y + 64 * b8, q, NcClassAt(grid, p, 5));
            grid[p] = totalCoeff[blk] = static_cast<KelUint8>(tc);
        }
    }
    out = c;
}

// A component's four chroma AC blocks at grid positions 4, 5, 7 and 8 of g
// (rows of 3), their masks first (the blocks' first levels, their DC terms,
// left out). Out of line, once for both components: in line, the compiler
// made a copy of the component loop for each.
[[gnu::noinline]] void PutChromaAc(KelCavlcBits &out, const KelInt16 *coef, KelUint8 *g, KelUint8 *counts) {
    KelUint64 masks = 0;
    for (KelUint b = 0; b < 4; ++b)
        masks |= static_cast<KelUint64>(KelEncNonZeroRaster4x4_(coef + 16 * b)) << (16 * b);
    masks &= ~0x0001000100010001ull;
    Acc c{out};
    if (masks == 0) {
        // Four empty blocks (many components).
        PutEmptyQuartet(c, kNcClassOf[g[3]][g[1]], kNcClassOf[0][g[2]], kNcClassOf[g[6]][0]);
        g[4] = g[5] = g[7] = g[8] = 0;
        std::memset(counts, 0, 4);
        out = c;
        return;
    }
    // As the luma blocks.
#pragma GCC unroll 1
    for (KelUint b = 0; b < 4; ++b, masks >>= 16) {
        KelUint8 *at = g + 4 + kPairGrid[b];
        const KelUint cls = kNcClassOf[at[-1]][at[-3]];
        const KelUint32 mask = static_cast<KelUint32>(masks) & 0xFFFF;
        KelUint t = 0;
        if (mask == 0) {
            c.Packed(kCoeffToken[cls][0][0]);
        } else {
            const Scan sc{KelEncZigzagOfRaster_(mask), kZigzagDown[0].data(), {}};
            t = PutLevels(c, coef + 16 * b, sc, 1, 15, cls, false, true);
        }
        *at = static_cast<KelUint8>(t);
    }
    std::memcpy(counts, g + 4, 2);
    std::memcpy(counts + 2, g + 7, 2);
    out = c;
}

// The chroma DC blocks, and the AC blocks under cbpC 2.
[[gnu::noinline]] void PutChroma(KelCavlcBits &out, const KelCavlcMbLevels &lv, KelUint cbpC, KelUint8 *grid,
                                 KelUint8 *totalCoeff) {
    Acc c{out};
    PutChromaDc(c, lv.dcCb);
    PutChromaDc(c, lv.dcCr);
    out = c;
    if (cbpC < 2) return;
    PutChromaAc(out, lv.cb, grid + kelCavlcGridCb, totalCoeff + 16);
    PutChromaAc(out, lv.cr, grid + kelCavlcGridCr, totalCoeff + 20);
}


}  // namespace

void KelPutMbResidualCavlc(KelCavlcBits *bits, const KelCavlcMbLevels &lv, KelUint cbpY, KelUint cbpC, KelBool i16,
                           KelBool transform8x8, KelUint8 *grid, KelUint8 *totalCoeff) {
    KEL_ASSERT(bits->n < 32);
    // The parts take the gatherer where it is: a copy here, stored whole
    // and read back field by field (or the reverse), costs a stalled load
    // at each end.
    if (i16) {
        Acc c{*bits};
        PutBlock(c, lv.dcY, 0, NcClassAt(grid, kGridPos[0], 5));
        *bits = c;
    }
    if (cbpY != 0) {
        if (transform8x8)
            PutLuma8x8(*bits, lv.y, cbpY, grid, totalCoeff);
        else if (i16)
            PutLuma4x4<true>(*bits, lv.y, cbpY, grid, totalCoeff);
        else
            PutLuma4x4<false>(*bits, lv.y, cbpY, grid, totalCoeff);
    }
    if (cbpC != 0) PutChroma(*bits, lv, cbpC, grid, totalCoeff);
}

KelCavlcBits KelCavlcBitsPutUeLong_(KelCavlcBits c, KelUint32 v, KelUint l) {
    KelCavlcBitsPut(&c, 0, l);
    KelCavlcBitsPut(&c, v, l + 1);
    return c;
}

void KelCavlcBitsStoreAtEnd_(const KelBitstream *bs, KelUint8 *at, KelUint32 word) {
    for (KelUint k = 0; k < 4; ++k)
        if (at + k < bs->data + bs->size) at[k] = static_cast<KelUint8>(word >> (24 - 8 * k));
}

KelUint KelPutResidualBlockCavlc(KelBitstream *bs, const KelInt16 *coef, KelUint pitch, KelUint startIdx,
                                 KelUint endIdx, KelUint nCClass, KelUint8 *totalCoeffOut, KelBool is8x8,
                                 KelUint blk8x8Idx) {
    KelCavlcBits bits;
    KelCavlcBitsStart(&bits, bs);
    const KelUint n =
        KelPutResidualBlockCavlcBits(&bits, coef, pitch, startIdx, endIdx, nCClass, totalCoeffOut, is8x8, blk8x8Idx);
    KelCavlcBitsFlush(&bits);
    return n;
}

KelUint KelPutResidualBlockCavlcBits(KelCavlcBits *bits, const KelInt16 *coef, KelUint pitch, KelUint startIdx,
                                     KelUint endIdx, KelUint nCClass, KelUint8 *totalCoeffOut, KelBool is8x8,
                                     KelUint blk8x8Idx) {
    KEL_ASSERT(endIdx < 16 && "idxLast < 16");
    KEL_ASSERT(bits->n < 32);
    const bool chromaDc = endIdx == 3 && nCClass >= 4;
    const KelUint cls = nCClass < 4 ? nCClass : 4;
    // A mask of the block's non-zero positions in scan order, with no branch
    // per coefficient (most positions are zero, and which ones is hard to
    // predict); then the levels from the highest frequency down, one step per
    // non-zero level, and the zeros below each.
    Scan sc;
    sc.nonZero = 0;
    sc.down = sc.offset;
    if (is8x8) {
        for (KelUint i = startIdx; i <= endIdx; ++i) {
            const KelUint8 *p = KelTblScanOrder8x8[4 * i + blk8x8Idx];
            sc.offset[15 - i] = static_cast<KelUint16>(p[0] + pitch * p[1]);
            sc.nonZero |= static_cast<KelUint32>(coef[sc.offset[15 - i]] != 0) << i;
        }
    } else if (chromaDc) {
        for (KelUint i = startIdx; i <= endIdx; ++i) {
            sc.offset[15 - i] = static_cast<KelUint16>(KelTblScanOrder2x2[i][0] + pitch * KelTblScanOrder2x2[i][1]);
            sc.nonZero |= static_cast<KelUint32>(coef[sc.offset[15 - i]] != 0) << i;
        }
    } else if (pitch == 4 || pitch == 8) {
        ScanZigzag(sc, coef, pitch, startIdx);
    } else {
        sc.nonZero = KelEncNonZeroZigzag4x4_(coef, pitch) & ~((1u << startIdx) - 1);
        for (KelUint32 m = sc.nonZero; m != 0; m &= m - 1) {
            const KelUint i = static_cast<KelUint>(__builtin_ctz(m));
            sc.offset[15 - i] = static_cast<KelUint16>(KelTblScanOrder4x4[i][0] + pitch * KelTblScanOrder4x4[i][1]);
        }
    }
    if (endIdx < 15) sc.nonZero &= (2u << endIdx) - 1;
    Acc c{*bits};
    const KelSizeT before = KelCavlcBitsPosition(bits);
    if (sc.nonZero == 0) {  // most blocks: coeff_token alone
        *totalCoeffOut = 0;
        c.Packed(kCoeffToken[cls][0][0]);
    } else {
        *totalCoeffOut = static_cast<KelUint8>(PutLevels(c, coef, sc, startIdx, endIdx, cls, chromaDc));
    }
    *bits = c;
    return static_cast<KelUint>(KelCavlcBitsPosition(bits) - before);
}
