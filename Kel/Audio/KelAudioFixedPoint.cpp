/*
 * Moves between linear values and Q15 logarithms in integer arithmetic, next to a few saturating
 * and normalising helpers. The log2 functions shift the input until its top bit is bit 14: the
 * shift count gives the integer part and the bits below give the fraction, which the antilog2
 * functions undo. The table lookups call EnsureTables first, so the shared tables are filled once;
 * the Mitchell versions use no table.
 */
#include "Kel/Audio/KelAudioFixedPoint.h"

#include <cmath>
#include <cstdio>
#include <mutex>

KelInt16 log2domain1to2[257];
KelInt16 antilog2domain0toNeg1[257];

namespace {

// Looks at 8 bits only; 0 gives 8, because the mask runs out.
constexpr KelUint8 LeadingZeros(KelUint v) {
    KelUint8 n = 0;
    for (KelUint bit = 0x80; bit != 0 && (v & bit) == 0; bit >>= 1) {
        ++n;
    }
    return n;
}

struct ByteTable {
    KelUint8 v[256];
    constexpr ByteTable() : v{} {
        for (KelUint i = 0; i < 256; ++i) {
            v[i] = LeadingZeros(i);
        }
    }
};
constexpr ByteTable byteTable;

void FillLog2() {
    for (int k = 0; k <= 256; ++k) {
        const long v = std::lround(std::log2(1.0 + k / 256.0) * 32768.0);
        // Entry 256 is 32768, which fits only as the bit pattern 0x8000, so readers go back
        // through KelUint16.
        log2domain1to2[k] = static_cast<KelInt16>(static_cast<KelUint16>(v));
    }
}

void FillAntilog2() {
    for (int k = 0; k <= 256; ++k) {
        const long v = static_cast<long>(std::pow(2.0, -k / 256.0) * 32768.0);
        antilog2domain0toNeg1[k] = static_cast<KelInt16>(v > 32767 ? 32767 : v);
    }
}

std::once_flag tablesOnce;
void EnsureTables() {
    std::call_once(tablesOnce, [] {
        FillLog2();
        FillAntilog2();
    });
}

KelInt LeadingZeros16(KelUint x) {
    const KelUint hi = (x >> 8) & 0xFF;
    return hi != 0 ? byteTable.v[hi] : 8 + byteTable.v[x & 0xFF];
}

// x << (n - 1), where n = 0 (x = 32768) shifts right by one.
KelUint Normalised(KelUint x, KelInt n) { return n == 0 ? x >> 1 : x << (n - 1); }

}  // namespace

const KelUint8 byteLeadingZeros[256] = {
#define KEL_ROW(b) LeadingZeros(b), LeadingZeros(b + 1), LeadingZeros(b + 2), LeadingZeros(b + 3)
#define KEL_ROW16(b) KEL_ROW(b), KEL_ROW(b + 4), KEL_ROW(b + 8), KEL_ROW(b + 12)
    KEL_ROW16(0),   KEL_ROW16(16),  KEL_ROW16(32),  KEL_ROW16(48),  KEL_ROW16(64),  KEL_ROW16(80),
    KEL_ROW16(96),  KEL_ROW16(112), KEL_ROW16(128), KEL_ROW16(144), KEL_ROW16(160), KEL_ROW16(176),
    KEL_ROW16(192), KEL_ROW16(208), KEL_ROW16(224), KEL_ROW16(240),
#undef KEL_ROW16
#undef KEL_ROW
};

void KelAudioInitLog2Table(void) {
    FillLog2();
    std::printf("\n");
}

void KelAudioInitAntilog2Table(void) {
    FillAntilog2();
    std::printf("\n");
}

KelInt KelAudioTableLookupLog2(KelUint x) {
    EnsureTables();
    const KelInt n = LeadingZeros16(x);
    const KelUint y = Normalised(x, n) & 0x7FFF;
    // The mask drops the leading one at bit 14; bits 13 to 6 pick the entry and the low 6
    // interpolate. For x = 3, n = 14, y = 24576, i = 128 and f = 0, giving 19168 - 458752 =
    // -439584.
    const KelUint i = (y >> 6) & 0xFF;
    const KelInt64 f = y & 0x3F;
    const KelInt li = static_cast<KelUint16>(log2domain1to2[i]);
    const KelInt lj = static_cast<KelUint16>(log2domain1to2[i + 1]);
    const KelInt v = li + static_cast<KelInt>(((lj - li) * f * 65536 + 0x200000) >> 22);
    return v - 32768 * n;
}

KelInt16 KelAudioTableLookupAntilog2(KelInt x) {
    EnsureTables();
    const KelInt e = -x;
    const KelInt i = (e >> 7) & 0xFF;
    const KelInt a = antilog2domain0toNeg1[i];
    const KelInt b = antilog2domain0toNeg1[i + 1];
    const KelInt v = a + (((b - a) * (e & 0x7F)) >> 7);
    const KelInt shift = e >> 15;
    // Shifting by 32 or more would be undefined, so large shifts give 0 before the 1 is added. For
    // x = -32768, 32767 >> 1 is 16383 and the result 16384, one half.
    return static_cast<KelInt16>((shift >= 31 ? 0 : (v >> shift)) + 1);
}

KelInt KelAudioMitchellLog2(KelUint x) {
    const KelInt n = LeadingZeros16(x);
    // Takes log2(1 + m) as m. The OR adds, since -32768 * n has its low 15 bits clear; x = 3 gives
    // -442368, which is -13.5 against the exact -13.415.
    return -32768 * n | static_cast<KelInt>((Normalised(x, n) * 2) & 0x7FFE);
}

KelInt16 KelAudioMitchellAntilog2(KelInt x) {
    const KelInt e = -x;
    const KelInt shift = e >> 15;
    // Takes 2^-f as 1 - f / 2: x = -16384 gives 24576, 0.75 against 0.707.
    const KelInt v = 0x8000 - ((e >> 1) & 0x3FFF);
    return static_cast<KelInt16>(shift >= 31 ? 0 : v >> shift);
}

KelInt16 KelAudioAbs_s(KelInt16 x) {
    if (x == -32768) {
        return 32767;
    }
    return static_cast<KelInt16>(x < 0 ? -x : x);
}

KelInt16 KelAudioFixMul32x16(KelInt32 a, KelInt16 b) {
    const KelInt64 hi = static_cast<KelInt64>(a >> 16) * b;
    const KelInt64 lo = (static_cast<KelInt64>(a & 0xFFFF) * b) >> 16;
    return static_cast<KelInt16>((hi + lo) >> 15);
}

KelInt KelAudioEtsiNorm_s(KelInt16 x) {
    // Both values would leave v at 0, and the loop below would never end.
    if (x == 0 || x == -1) {
        return 15;
    }
    KelInt v = x < 0 ? ~x : x;
    KelInt n = 0;
    while (v < 0x4000) {
        v <<= 1;
        ++n;
    }
    return n;
}
