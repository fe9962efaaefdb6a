/*
 * Computes MD5 digests, either in one call or piece by piece through a context. Md5Block mixes one
 * 64-byte block into the four state words, and KelMd5CtxUpdate_ repeats it over consecutive
 * blocks; the shared digest helpers receive that function as their block step. Once a context is
 * finished, further updates and a second final return false.
 */
#include "Kel/Security/KelMd5.h"

#include <string.h>

#include "Kel/Security/KelSecurityInternal.h"

namespace {

constexpr KelUint32 initialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// T[i] = floor(2^32 * abs(sin(i + 1))).
constexpr KelUint32 sineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, one row per round of 16 steps; within a round the four columns repeat. Step 17
// uses row 1, column 1, a rotation by 9.
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Md5Block(KelUint32 state[4], const KelUint8 *block) {
    KelUint32 x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = KelSecurityLoadLe32_(block + 4 * i);
    }
    KelUint32 a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        KelUint32 f;
        int g;
        switch (i >> 4) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                // The multipliers are odd, so each round reads all sixteen words once, in its own
                // order. Step 17 gives 5 * 17 + 1 = 86, and 86 & 15 selects word 6.
                g = (5 * i + 1) & 15;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) & 15;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) & 15;
                break;
        }
        // The registers move along by one place; d is saved first because it becomes the next a
        // after being overwritten.
        const KelUint32 t = d;
        d = c;
        c = b;
        b = b + KelSecurityRotl32_(a + f + sineTable[i] + x[g], shifts[i >> 4][i & 3]);
        a = t;
    }
    // Adding the old state back in chains the blocks and keeps the 64 steps from simply being run
    // backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    KelSecurityWipe_(x, sizeof(x));
}

}  // namespace

void KelMd5CtxUpdate_(KelMd5Ctx *ctx, const KelUint8 *blocks, KelSizeT blockCount) {
    for (KelSizeT i = 0; i < blockCount; ++i) {
        Md5Block(ctx->state, blocks + 64 * i);
    }
}

KelMd5Ctx *KelMd5CtxConstruct(KelMd5Ctx *ctx) { return KelSecurityDigestConstruct_(ctx, initialState); }

KelMd5Ctx *KelMd5CtxConstructCopy(KelMd5Ctx *ctx, const KelMd5Ctx *other) {
    *ctx = *other;
    return ctx;
}

KelMd5Ctx *KelMd5CtxAssign(KelMd5Ctx *ctx, const KelMd5Ctx *other) {
    *ctx = *other;
    return ctx;
}

KelBool KelMd5CtxUpdate(KelMd5Ctx *ctx, const void *data, KelSizeT length) {
    if (!KelSecurityDigestCanUpdate_(ctx, length)) {
        return false;
    }
    KelSecurityDigestUpdate_(ctx, data, length, KelMd5CtxUpdate_);
    return true;
}

KelBool KelMd5CtxFinal(KelMd5Ctx *ctx, KelUint8 *digest) {
    // A negative count marks a finished context, whose state no longer describes a message in
    // progress.
    if (ctx->buffered < 0) {
        return false;
    }
    KelSecurityDigestFinish_<false>(ctx, digest, KelMd5CtxUpdate_);
    return true;
}

void KelMd5CtxDestruct(KelMd5Ctx *ctx) { KelSecurityDigestDestruct_(ctx); }

KelBool KelMd5(const void *data, KelSizeT length, KelUint8 *digest) {
    KelMd5Ctx ctx;
    KelMd5CtxConstruct(&ctx);
    KelSecurityDigestAbsorbMessage_(&ctx, data, length, KelMd5CtxUpdate_);
    KelSecurityDigestFinish_<false>(&ctx, digest, KelMd5CtxUpdate_);
    KelMd5CtxDestruct(&ctx);
    return true;
}
