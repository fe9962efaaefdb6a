// MD5 message digest (RFC 1321), for the web proxy's NTLM authentication.
#ifndef KEL_SECURITY_KELMD5_H
#define KEL_SECURITY_KELMD5_H

#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelMd5DigestLength = 16;

struct KelMd5Ctx {
    KelUint64 count;     // message length so far, in bits
    KelUint32 state[4];  // A, B, C, D
    KelUint8 buffer[64];
    KelInt32 buffered;   // bytes waiting in buffer; -1 once finished
};

KelMd5Ctx *KelMd5CtxConstruct(KelMd5Ctx *ctx);
KelMd5Ctx *KelMd5CtxConstructCopy(KelMd5Ctx *ctx, const KelMd5Ctx *other);
KelMd5Ctx *KelMd5CtxAssign(KelMd5Ctx *ctx, const KelMd5Ctx *other);
// False when ctx is finished or the bit count would pass 2^64 - 1.
KelBool KelMd5CtxUpdate(KelMd5Ctx *ctx, const void *data, KelSizeT length);
// Writes the 16-byte digest and finishes ctx; false when already finished.
KelBool KelMd5CtxFinal(KelMd5Ctx *ctx, KelUint8 *digest);
void KelMd5CtxDestruct(KelMd5Ctx *ctx);

KelBool KelMd5(const void *data, KelSizeT length, KelUint8 *digest);

// The block function: absorbs blockCount whole 64-byte blocks into ctx's state.
void KelMd5CtxUpdate_(KelMd5Ctx *ctx, const KelUint8 *blocks, KelSizeT blockCount);

#endif
