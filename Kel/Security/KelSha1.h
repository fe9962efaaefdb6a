// SHA-1 message digest (FIPS 180-2), with a portable, an SSSE3 and a SHA
// extensions block function chosen at initialisation.
#ifndef KEL_SECURITY_KELSHA1_H
#define KEL_SECURITY_KELSHA1_H

#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelSha1DigestLength = 20;
inline constexpr KelSizeT kelSha1BlockLength = 64;

struct KelSha1Ctx {
    KelUint64 count;     // message length so far, in bits
    KelUint32 state[5];  // H0 to H4
    KelUint8 buffer[64];
    KelInt32 buffered;   // bytes waiting in buffer; -1 once finished
};

KelSha1Ctx *KelSha1CtxConstruct(KelSha1Ctx *ctx);
KelSha1Ctx *KelSha1CtxConstructCopy(KelSha1Ctx *ctx, const KelSha1Ctx *other);
KelSha1Ctx *KelSha1CtxAssign(KelSha1Ctx *ctx, const KelSha1Ctx *other);
// False when ctx is finished, the bit count would pass 2^64 - 1, or the
// kernel is not initialised.
KelBool KelSha1CtxUpdate(KelSha1Ctx *ctx, const void *data, KelSizeT length);
// Writes the 20-byte digest and finishes ctx; false when already finished or
// the kernel is not initialised.
KelBool KelSha1CtxFinal(KelSha1Ctx *ctx, KelUint8 *digest);
void KelSha1CtxDestruct(KelSha1Ctx *ctx);

KelBool KelSha1(const void *data, KelSizeT length, KelUint8 *digest);

// Selects the block function from the processor and runs the self-tests; on a
// failure the block function is cleared and every SHA-1 operation fails.
KelBool KelSha1Initialize(void);
void KelSha1Uninitialize(void);
KelBool KelSha1DoSelfTests(void);
KelBool KelSha1UsingSsse3(void);
// Whether the block function on the processor's SHA extensions is selected.
KelBool KelSha1UsingShaNi(void);
KelBool KelSha1UsingNeon(void);
KelBool KelSha1UsingArmCrypt(void);

// Block functions: absorb blockCount whole 64-byte blocks into ctx's state.
using KelSha1CtxUpdateFn = void (*)(KelSha1Ctx *ctx, const KelUint8 *blocks, KelSizeT blockCount);
void KelSha1CtxUpdate_C_(KelSha1Ctx *ctx, const KelUint8 *blocks, KelSizeT blockCount);
void KelSha1CtxUpdate_SSSE3_(KelSha1Ctx *ctx, const KelUint8 *blocks, KelSizeT blockCount);
// Needs SSSE3 and SSE4.1 besides the SHA extensions.
void KelSha1CtxUpdate_SHANI_(KelSha1Ctx *ctx, const KelUint8 *blocks, KelSizeT blockCount);

// The selected block function; null while the kernel is not initialised.
extern KelSha1CtxUpdateFn kelSha1CtxUpdate_Fn;

// The block function for a KEL_CPU_FEATURE_* word: SHA-NI with the SHA
// extensions, SSSE3 and SSE4.1; else SSSE3's; else the portable one. Pure, so
// tests can ask for any feature set; KelSha1Initialize passes the processor's.
KelSha1CtxUpdateFn KelSha1SelectUpdate_(KelUint32 features);

#endif
