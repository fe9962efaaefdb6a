#include "Kel/Audio/G711/KelG711Encode.h"

#include <array>

#include "Kel/Utils/KelMisc.h"

namespace {

// The largest magnitude mu-law codes: with the bias of 132 it is 0x7FFF.
constexpr KelInt kMuLawClip = 32635;
constexpr KelInt kMuLawBias = 132;
// The end of the last of A-law's eight segments (0x1F, 0x3F, ... 0xFFF).
constexpr KelInt kALawLastSegmentEnd = 0xFFF;

}  // namespace

KelUint8 KelG711MuLawCompress(KelInt16 sample) {
    const KelInt x = sample;
    const KelUint sign = x < 0 ? 0x80 : 0;
    const KelInt magnitude = x < 0 ? -x : x;
    const auto m = static_cast<KelUint>((magnitude > kMuLawClip ? kMuLawClip : magnitude) + kMuLawBias);
    // The exponent is the position of the top set bit among bits 14..8,
    // counted 7..1, and 0 below bit 8 (m is at least 132, at most 0x7FFF).
    const KelUint exponent = static_cast<KelUint>(31 - __builtin_clz(m | 0xFF)) - 7;
    const KelUint mantissa = (m >> (exponent + 3)) & 0x0F;
    return static_cast<KelUint8>(~(sign | exponent << 4 | mantissa));
}

KelUint8 KelG711ALawCompress(KelInt16 sample) {
    KelInt v = sample >> 3;
    KelUint mask = 0xD5;
    if (sample < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    if (v > kALawLastSegmentEnd) {
        return static_cast<KelUint8>(0x7F ^ mask);
    }
    // Segment s ends at 0x1F << s: it is the top set bit's position less 4,
    // and 0 up to 0x1F.
    const KelUint segment = static_cast<KelUint>(31 - __builtin_clz(static_cast<KelUint>(v) | 0x1F)) - 4;
    const KelUint shift = segment < 2 ? 1 : segment;
    const KelUint code = segment << 4 | ((static_cast<KelUint>(v) >> shift) & 0x0F);
    return static_cast<KelUint8>(code ^ mask);
}

namespace {

// Every 16-bit sample's code, built once from the formula on first use: a
// block of samples then costs one load per sample.
using CodeTable = std::array<KelUint8, 65536>;

template <KelUint8 (*Compress)(KelInt16)>
const CodeTable &Table() {
    static const CodeTable table = [] {
        CodeTable t{};
        for (KelUint i = 0; i < 65536; ++i) {
            t[i] = Compress(static_cast<KelInt16>(static_cast<KelUint16>(i)));
        }
        return t;
    }();
    return table;
}

KelUint EncodeWith(const CodeTable &table, const KelInt16 *samples, KelUint n, KelUint8 *out) {
    for (KelUint i = 0; i < n; ++i) {
        out[i] = table[static_cast<KelUint16>(samples[i])];
    }
    return n;
}

}  // namespace

KelUint KelG711MuLawEncode(const KelInt16 *samples, KelUint numberOfSamples, KelUint8 *out, KelUint outBufferLen) {
    KEL_ASSERT(numberOfSamples == outBufferLen);
    return EncodeWith(Table<KelG711MuLawCompress>(), samples, numberOfSamples, out);
}

KelUint KelG711ALawEncode(const KelInt16 *samples, KelUint numberOfSamples, KelUint8 *out, KelUint outBufferLen) {
    KEL_ASSERT(numberOfSamples == outBufferLen);
    return EncodeWith(Table<KelG711ALawCompress>(), samples, numberOfSamples, out);
}
