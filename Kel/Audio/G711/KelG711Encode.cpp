#include "Kel/Audio/G711/KelG711Encode.h"

#include "Kel/Utils/KelMisc.h"

namespace {

// The largest magnitude mu-law codes: with the bias of 132 it is 0x7FFF.
constexpr KelInt kMuLawClip = 32635;
constexpr KelInt kMuLawBias = 132;
constexpr KelInt kALawSegmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

}  // namespace

KelUint8 KelG711MuLawCompress(KelInt16 sample) {
    const KelInt x = sample;
    const KelUint sign = x < 0 ? 0x80 : 0;
    KelInt m = x < 0 ? -x : x;
    if (m > kMuLawClip) {
        m = kMuLawClip;
    }
    m += kMuLawBias;
    // The exponent is the position of the top set bit among bits 14..8.
    KelUint exponent = 0;
    for (KelUint e = 7; e >= 1; --e) {
        if (m & (1 << (e + 7))) {
            exponent = e;
            break;
        }
    }
    const KelUint mantissa = (static_cast<KelUint>(m) >> (exponent + 3)) & 0x0F;
    return static_cast<KelUint8>(~(sign | exponent << 4 | mantissa));
}

KelUint8 KelG711ALawCompress(KelInt16 sample) {
    KelInt v = sample >> 3;
    KelUint mask = 0xD5;
    if (sample < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    KelUint segment = 0;
    while (segment < 8 && v > kALawSegmentEnds[segment]) {
        ++segment;
    }
    if (segment == 8) {
        return static_cast<KelUint8>(0x7F ^ mask);
    }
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
