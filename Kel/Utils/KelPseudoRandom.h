// A deterministic 48-bit pseudo-random generator (the linear congruential
// generator of the POSIX drand48 family: multiplier 0x5DEECE66D, increment 0xB,
// modulus 2^48) and a random-bytes source built on it for simulations. Not for
// anything that needs unpredictable numbers.
#ifndef KEL_UTILS_KELPSEUDORANDOM_H
#define KEL_UTILS_KELPSEUDORANDOM_H

#include "Kel/Utils/KelRandomSource.h"
#include "Kel/Utils/KelTypes.h"

struct KelPseudoRandomGenerator {
    KelUint32 low;   // state bits 0 to 31
    KelUint16 high;  // state bits 32 to 47
};

// State = high16 * 2^32 + low32 (only the low 16 bits of high16 count).
KelPseudoRandomGenerator *KelPseudoRandomGeneratorConstruct(KelPseudoRandomGenerator *generator, KelUint32 low32,
                                                            KelUint32 high16);
KelPseudoRandomGenerator *KelPseudoRandomGeneratorConstructCopy(KelPseudoRandomGenerator *generator,
                                                                const KelPseudoRandomGenerator *other);
KelPseudoRandomGenerator *KelPseudoRandomGeneratorAssign(KelPseudoRandomGenerator *generator,
                                                         const KelPseudoRandomGenerator *other);
inline void KelPseudoRandomGeneratorDestruct(KelPseudoRandomGenerator *) {}
// Bits 16 to 47 of the current state; then the state advances.
KelUint32 KelPseudoRandomGeneratorGetUint32(KelPseudoRandomGenerator *generator);

struct KelPseudoRandomSimulator {
    KelRandomSource base;  // first: the random-bytes interface
    KelPseudoRandomGenerator generator;
};

KelPseudoRandomSimulator *KelPseudoRandomSimulatorConstruct(KelPseudoRandomSimulator *simulator, KelUint32 low32,
                                                            KelUint32 high16);
inline void KelPseudoRandomSimulatorDestruct(KelPseudoRandomSimulator *) {}
inline KelRandomSource *KelPseudoRandomSimulatorGetBase(KelPseudoRandomSimulator *simulator) {
    return &simulator->base;
}
// Successive generator outputs as little-endian 32-bit words; 1 to 3 remaining
// bytes take the low bytes of one more output. Always true.
KelBool KelPseudoRandomSimulatorGenerateBytes(KelPseudoRandomSimulator *simulator, void *bytes, KelSizeT count);

#endif
