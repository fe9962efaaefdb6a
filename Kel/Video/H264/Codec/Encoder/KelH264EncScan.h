// Masks of the non-zero levels of a 4x4 block in zig-zag scan order, for the
// residual writers: found a row at a time with no branch per level (most
// levels are zero, and which ones is hard to predict), so a writer walks the
// set bits instead of the sixteen positions; and words of four levels for
// tests of whole blocks.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSCAN_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSCAN_H

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"

// A word of four levels as memcpy reads it, with the lane of the first level
// cleared: the first lane is the low end on a little-endian machine.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr KelUint64 kelEncNotFirstLane = 0x0000FFFFFFFFFFFFull;
#else
inline constexpr KelUint64 kelEncNotFirstLane = 0xFFFFFFFFFFFF0000ull;
#endif

// Bit 4 x + y set when the level at column x of row y of a 4x4 block (row y
// at p + pitch y) is not zero: a column-major mask.
inline KelUint32 KelEncNonZeroColumns4x4_(const KelInt16 *p, KelUint32 pitch) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A row is one word of four lanes: a lane's top bit is set when its lower
    // 15 bits or its own top bit are; row y's top bits go to bit 16 x + y.
    // One multiply gathers them (bit 16 x + y to 48 + 4 x + y): the partial
    // products all land on different bits, so nothing carries.
    constexpr KelUint64 low = 0x7FFF7FFF7FFF7FFFull;
    KelUint64 lanes = 0;
    for (KelUint32 y = 0; y < 4; ++y) {
        KelUint64 w;
        std::memcpy(&w, p + pitch * y, sizeof w);
        lanes |= ((((w & low) + low) | w) & ~low) >> (15 - y);
    }
    return static_cast<KelUint32>((lanes * 0x0001001001001000ull) >> 48);
#else
    KelUint32 m = 0;
    for (KelUint32 y = 0; y < 4; ++y)
        for (KelUint32 x = 0; x < 4; ++x) m |= static_cast<KelUint32>(p[pitch * y + x] != 0) << (4 * x + y);
    return m;
#endif
}

// Zig-zag masks of the column-major masks' lower and upper bytes.
inline constexpr auto kelEncZigzagOfColumns = [] {
    std::array<std::array<KelUint16, 256>, 2> t{};
    KelUint32 zigzagOf[16] = {};
    for (KelUint32 i = 0; i < 16; ++i) zigzagOf[4 * KelTblScanOrder4x4[i][0] + KelTblScanOrder4x4[i][1]] = i;
    for (KelUint32 half = 0; half < 2; ++half)
        for (KelUint32 m = 0; m < 256; ++m)
            for (KelUint32 b = 0; b < 8; ++b)
                if (m >> b & 1) t[half][m] = static_cast<KelUint16>(t[half][m] | 1u << zigzagOf[8 * half + b]);
    return t;
}();

// Bit i set when the level at zig-zag scan position i of the 4x4 block is
// not zero: the portable form.
inline KelUint32 KelEncNonZeroZigzag4x4Portable_(const KelInt16 *p, KelUint32 pitch) {
    const KelUint32 columns = KelEncNonZeroColumns4x4_(p, pitch);
    return kelEncZigzagOfColumns[0][columns & 0xFF] | kelEncZigzagOfColumns[1][columns >> 8];
}

// Zig-zag masks of the lower and upper bytes of raster masks (bit 4 y + x
// for column x of row y).
inline constexpr auto kelEncZigzagOfRaster = [] {
    std::array<std::array<KelUint16, 256>, 2> t{};
    KelUint32 zigzagOf[16] = {};
    for (KelUint32 i = 0; i < 16; ++i) zigzagOf[KelTblScanOrder4x4[i][0] + 4 * KelTblScanOrder4x4[i][1]] = i;
    for (KelUint32 half = 0; half < 2; ++half)
        for (KelUint32 m = 0; m < 256; ++m)
            for (KelUint32 b = 0; b < 8; ++b)
                if (m >> b & 1) t[half][m] = static_cast<KelUint16>(t[half][m] | 1u << zigzagOf[8 * half + b]);
    return t;
}();

// The zig-zag mask of a raster mask.
inline KelUint32 KelEncZigzagOfRaster_(KelUint32 raster) {
    return kelEncZigzagOfRaster[0][raster & 0xFF] | kelEncZigzagOfRaster[1][raster >> 8];
}

// The raster mask of the non-zero levels of a 4x4 block of 16 levels in a
// row (pitch 4): the portable form.
inline KelUint32 KelEncNonZeroRaster4x4Portable_(const KelInt16 *p) {
    KelUint32 m = 0;
    for (KelUint32 i = 0; i < 16; ++i) m |= static_cast<KelUint32>(p[i] != 0) << i;
    return m;
}

#if defined(__SSE2__)
// The same with SSE2: the 16 levels saturated to bytes (saturation keeps a
// level's zero or not), their top bits gathered.
inline KelUint32 KelEncNonZeroRaster4x4Sse2_(const KelInt16 *p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
    return ~static_cast<KelUint32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), _mm_setzero_si128()))) &
           0xFFFF;
}
#endif

// The raster mask of a 4x4 block of 16 levels in a row.
inline KelUint32 KelEncNonZeroRaster4x4_(const KelInt16 *p) {
#if defined(__SSE2__)
    return KelEncNonZeroRaster4x4Sse2_(p);
#else
    return KelEncNonZeroRaster4x4Portable_(p);
#endif
}

#if defined(__SSE2__)
// The same with SSE2, part of the x86-64 baseline: the four rows compared
// with zero at once, their bytes' top bits gathered as a raster mask.
inline KelUint32 KelEncNonZeroZigzag4x4Sse2_(const KelInt16 *p, KelUint32 pitch) {
    const auto row = [&](KelUint32 y) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + pitch * y)); };
    const __m128i zero = _mm_setzero_si128();
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_unpacklo_epi64(row(0), row(1)), zero),
                                          _mm_cmpeq_epi16(_mm_unpacklo_epi64(row(2), row(3)), zero));
    const KelUint32 raster = ~static_cast<KelUint32>(_mm_movemask_epi8(zeros)) & 0xFFFF;
    return kelEncZigzagOfRaster[0][raster & 0xFF] | kelEncZigzagOfRaster[1][raster >> 8];
}
#endif

// The zig-zag masks of the four 4x4 blocks of an 8x8 group of levels (row y
// at p + 8 y; block q at column 4 (q & 1) and row 4 (q >> 1)), block q's in
// bits 16 q up: the portable form.
inline KelUint64 KelEncNonZeroZigzag8x8GroupPortable_(const KelInt16 *p) {
    KelUint64 m = 0;
    for (KelUint32 q = 0; q < 4; ++q)
        m |= static_cast<KelUint64>(KelEncNonZeroZigzag4x4Portable_(p + 32 * (q >> 1) + 4 * (q & 1), 8)) << (16 * q);
    return m;
}

#if defined(__SSE2__)
// Zig-zag masks of row y of a pair of blocks side by side, by the row's
// non-zero columns (the left block's in the low nibble): the left block's
// mask in the low 16 bits, the right one's above.
inline constexpr auto kelEncZigzagOfRowPair = [] {
    std::array<std::array<KelUint32, 256>, 4> t{};
    KelUint32 zigzagOf[16] = {};
    for (KelUint32 i = 0; i < 16; ++i) zigzagOf[KelTblScanOrder4x4[i][0] + 4 * KelTblScanOrder4x4[i][1]] = i;
    for (KelUint32 y = 0; y < 4; ++y)
        for (KelUint32 m = 0; m < 256; ++m)
            for (KelUint32 b = 0; b < 8; ++b)
                if (m >> b & 1) t[y][m] |= 1u << (16 * (b / 4) + zigzagOf[4 * y + b % 4]);
    return t;
}();

// The same with SSE2: two rows of eight levels saturated to bytes at once
// (saturation keeps a level's zero or not), their bytes' top bits gathered
// as a byte per row, each row pair's masks from its four bytes.
inline KelUint64 KelEncNonZeroZigzag8x8GroupSse2_(const KelInt16 *p) {
    const auto rows = [&](KelUint32 y) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8 * y));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8 * y + 8));
        return static_cast<KelUint32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), _mm_setzero_si128())));
    };
    const auto pair = [](KelUint32 zeros) {
        const KelUint32 r = ~zeros;
        return static_cast<KelUint64>(kelEncZigzagOfRowPair[0][r & 0xFF] | kelEncZigzagOfRowPair[1][r >> 8 & 0xFF] |
                                      kelEncZigzagOfRowPair[2][r >> 16 & 0xFF] | kelEncZigzagOfRowPair[3][r >> 24]);
    };
    return pair(rows(0) | rows(2) << 16) | pair(rows(4) | rows(6) << 16) << 32;
}
#endif

// The zig-zag masks of the four 4x4 blocks of an 8x8 group.
inline KelUint64 KelEncNonZeroZigzag8x8Group_(const KelInt16 *p) {
#if defined(__SSE2__)
    return KelEncNonZeroZigzag8x8GroupSse2_(p);
#else
    return KelEncNonZeroZigzag8x8GroupPortable_(p);
#endif
}

// Bit i set when the level at zig-zag scan position i of the 4x4 block is
// not zero.
inline KelUint32 KelEncNonZeroZigzag4x4_(const KelInt16 *p, KelUint32 pitch) {
#if defined(__SSE2__)
    return KelEncNonZeroZigzag4x4Sse2_(p, pitch);
#else
    return KelEncNonZeroZigzag4x4Portable_(p, pitch);
#endif
}

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSCAN_H
