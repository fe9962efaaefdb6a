// HMAC-SHA1 (RFC 2104), for STUN message integrity and SRTP authentication.
#ifndef KEL_SECURITY_KELHMACSHA1_H
#define KEL_SECURITY_KELHMACSHA1_H

#include "Kel/Security/KelSha1.h"
#include "Kel/Utils/KelTypes.h"

struct KelHmacCtx_KelSha1Ctx {
    KelSha1Ctx working;  // the message being authenticated
    KelSha1Ctx inner;    // has absorbed the key block XOR 0x36
    KelSha1Ctx outer;    // has absorbed the key block XOR 0x5C
};

// Null when the kernel is not initialised.
KelHmacCtx_KelSha1Ctx *KelHmacCtx_KelSha1CtxConstruct(KelHmacCtx_KelSha1Ctx *ctx, const void *key,
                                                      KelSizeT keyLength);
// Starts a new message with the same key.
KelBool KelHmacCtx_KelSha1CtxInit(KelHmacCtx_KelSha1Ctx *ctx);
KelBool KelHmacCtx_KelSha1CtxUpdate(KelHmacCtx_KelSha1Ctx *ctx, const void *data, KelSizeT length);
// Writes the first length bytes of the 20-byte value; false when length is above 20.
KelBool KelHmacCtx_KelSha1CtxFinal(KelHmacCtx_KelSha1Ctx *ctx, KelUint8 *out, KelSizeT length);
void KelHmacCtx_KelSha1CtxDestruct(KelHmacCtx_KelSha1Ctx *ctx);

KelBool KelHmacSha1DoSelfTests(void);

#endif
