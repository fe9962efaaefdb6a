// Constant lookup tables and small integer helpers shared by the pixel
// kernels, the colour converters and the codecs.
#ifndef KEL_VIDEO_COMMON_KELVIDEOTABLES_H
#define KEL_VIDEO_COMMON_KELVIDEOTABLES_H

#include <array>

#include "Kel/Utils/KelTypes.h"

namespace kelvideo_detail {

template <size_t N>
constexpr std::array<KelUint8, N> MakeClipTable(int offset) {
    std::array<KelUint8, N> t{};
    for (size_t i = 0; i < N; ++i) {
        const int v = static_cast<int>(i) - offset;
        t[i] = static_cast<KelUint8>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return t;
}

constexpr std::array<KelUint8, 512> MakeAbsTable() {
    std::array<KelUint8, 512> t{};
    for (int i = 1; i < 512; ++i) {
        const int d = i - 256;
        t[static_cast<size_t>(i)] = static_cast<KelUint8>(d < 0 ? -d : d);
    }
    return t;
}

}  // namespace kelvideo_detail

// Built at compile time: read-only data, ready before any constructor runs.
// Entry 256 + d holds |d| for d in -255..255; entry 0 holds 0.
alignas(64) inline constexpr std::array<KelUint8, 512> KelTblAbsUI8 = kelvideo_detail::MakeAbsTable();
// Entry v + 320 holds v clipped to 0..255, for v in -320..575.
alignas(64) inline constexpr std::array<KelUint8, 896> KelTblByteClip = kelvideo_detail::MakeClipTable<896>(320);
// Entry v + 256 holds v clipped to 0..255, for v in -256..767 (the range the
// H.264 reconstruction and interpolation sums can reach).
alignas(64) inline constexpr std::array<KelUint8, 1024> KelTblClipUI8 = kelvideo_detail::MakeClipTable<1024>(256);

// value clipped to 0..255 through KelTblByteClip; callers pass -320..575.
inline KelUint8 KelByteClip(KelInt value) { return KelTblByteClip[static_cast<size_t>(value + 320)]; }

// value limited to at most high, then to at least low (low wins when low > high).
inline KelInt KelClip3(KelInt low, KelInt high, KelInt value) {
    if (value > high) {
        value = high;
    }
    if (value < low) {
        value = low;
    }
    return value;
}

// The middle of three values.
inline KelInt KelMedian(KelInt a, KelInt b, KelInt c) {
    const KelInt lo = a < b ? a : b;
    const KelInt hi = a < b ? b : a;
    return c < lo ? lo : (c > hi ? hi : c);
}

#endif
