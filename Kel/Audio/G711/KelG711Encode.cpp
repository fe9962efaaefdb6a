#include "Kel/Audio/G711/KelG711Encode.h"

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

KelUint KelG711MuLawEncode(const KelInt16 *samples, KelUint numberOfSamples, KelUint8 *out, KelUint outBufferLen) {
    KEL_ASSERT(numberOfSamples == outBufferLen);
    for (KelUint i = 0; i < numberOfSamples; ++i) {
        out[i] = KelG711MuLawCompress(samples[i]);
    }
    return numberOfSamples;
}

KelUint KelG711ALawEncode(const KelInt16 *samples, KelUint numberOfSamples, KelUint8 *out, KelUint outBufferLen) {
    KEL_ASSERT(numberOfSamples == outBufferLen);
    for (KelUint i = 0; i < numberOfSamples; ++i) {
        out[i] = KelG711ALawCompress(samples[i]);
    }
    return numberOfSamples;
}
