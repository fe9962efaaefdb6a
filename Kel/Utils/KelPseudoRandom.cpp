/*
 * Steps a 48-bit linear congruential state and serves its outputs either as 32-bit numbers or as a
 * byte stream. The simulator wraps one generator behind the random-source table, so calls through
 * the interface land in the same byte filler as direct calls. The state changes with each output,
 * so equal seeds give equal bytes only for the same sequence of calls.
 */
#include "Kel/Utils/KelPseudoRandom.h"

namespace {

constexpr KelUint64 multiplier = 0x5DEECE66DULL;
constexpr KelUint64 increment = 0xB;
constexpr KelUint64 stateMask = (KelUint64{1} << 48) - 1;

KelBool GenerateBytes(KelRandomSource *source, void *bytes, KelSizeT count) {
    // The cast relies on base being the simulator's first member, so both share one address.
    return KelPseudoRandomSimulatorGenerateBytes(reinterpret_cast<KelPseudoRandomSimulator *>(source), bytes, count);
}

constexpr KelRandomSourcePlugIn simulatorPlugIn = {GenerateBytes};

}  // namespace

KelPseudoRandomGenerator *KelPseudoRandomGeneratorConstruct(KelPseudoRandomGenerator *generator, KelUint32 low32,
                                                            KelUint32 high16) {
    generator->low = low32;
    generator->high = static_cast<KelUint16>(high16);
    return generator;
}

KelPseudoRandomGenerator *KelPseudoRandomGeneratorConstructCopy(KelPseudoRandomGenerator *generator,
                                                                const KelPseudoRandomGenerator *other) {
    *generator = *other;
    return generator;
}

KelPseudoRandomGenerator *KelPseudoRandomGeneratorAssign(KelPseudoRandomGenerator *generator,
                                                         const KelPseudoRandomGenerator *other) {
    *generator = *other;
    return generator;
}

KelUint32 KelPseudoRandomGeneratorGetUint32(KelPseudoRandomGenerator *generator) {
    // The high half is widened before the shift, since shifting a 16-bit value promoted to int by
    // 32 would be undefined.
    KelUint64 state = static_cast<KelUint64>(generator->high) << 32 | generator->low;
    KelUint32 result = static_cast<KelUint32>(state >> 16);
    // The product may wrap at 64 bits, which leaves the low 48 bits kept by the mask correct. From
    // state 0 the outputs are 0, 0, 4232237.
    state = (state * multiplier + increment) & stateMask;
    generator->low = static_cast<KelUint32>(state);
    generator->high = static_cast<KelUint16>(state >> 32);
    return result;
}

KelPseudoRandomSimulator *KelPseudoRandomSimulatorConstruct(KelPseudoRandomSimulator *simulator, KelUint32 low32,
                                                            KelUint32 high16) {
    simulator->base.plugIn = &simulatorPlugIn;
    KelPseudoRandomGeneratorConstruct(&simulator->generator, low32, high16);
    return simulator;
}

KelBool KelPseudoRandomSimulatorGenerateBytes(KelPseudoRandomSimulator *simulator, void *bytes, KelSizeT count) {
    KelUint8 *out = static_cast<KelUint8 *>(bytes);
    KelSizeT i = 0;
    // Comparing count - i cannot wrap, because i never exceeds count.
    for (; count - i >= 4; i += 4) {
        KelUint32 v = KelPseudoRandomGeneratorGetUint32(&simulator->generator);
        out[i] = static_cast<KelUint8>(v);
        out[i + 1] = static_cast<KelUint8>(v >> 8);
        out[i + 2] = static_cast<KelUint8>(v >> 16);
        out[i + 3] = static_cast<KelUint8>(v >> 24);
    }
    // The unused bytes of this output are dropped: 5 bytes use up two outputs, and the next call
    // starts with a third.
    if (i < count) {
        KelUint32 v = KelPseudoRandomGeneratorGetUint32(&simulator->generator);
        for (; i < count; ++i, v >>= 8) {
            out[i] = static_cast<KelUint8>(v);
        }
    }
    return true;
}
