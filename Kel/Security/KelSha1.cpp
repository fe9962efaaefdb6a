/*
 * Computes SHA-1 digests, piecewise through a context or in one call, and decides which block
 * function does the work. Both routes use the shared buffering and padding templates and hand them
 * the function held in kelSha1CtxUpdate_Fn. That pointer is also the on switch: while it is null,
 * updating, finishing and the one-shot digest return false. Initialisation sets it, runs known
 * answers through the public context calls, and clears it again if one fails.
 */
#include "Kel/Security/KelSha1.h"

#include <string.h>

#include "Kel/Security/KelSecurityInternal.h"
#include "Kel/Security/KelSecurityProcessor.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

constexpr KelUint32 initialState[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};

// FIPS 180-2 Appendix A.1, A.2 and A.3 (A.3 is its 10-byte part repeated 100,000 times).
constexpr char fips180_2AppendixA1Input[] = "abc";
constexpr KelUint8 fips180_2AppendixA1Output[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                                    0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
// These 56 bytes plus the 0x80 marker make 57, leaving no room for the 8-byte length, so this
// vector covers padding that spills into a second block.
constexpr char fips180_2AppendixA2Input[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
constexpr KelUint8 fips180_2AppendixA2Output[20] = {0x84, 0x98, 0x3e, 0x44, 0x1c, 0x3b, 0xd2, 0x6e, 0xba, 0xae,
                                                    0x4a, 0xa1, 0xf9, 0x51, 0x29, 0xe5, 0xe5, 0x46, 0x70, 0xf1};
constexpr char fips180_2AppendixA3Input[] = "aaaaaaaaaa";
// Ten-byte pieces do not divide 64: six leave 60 bytes buffered, and the seventh completes the
// block with 4 and carries 6 over, so this vector covers updates that straddle blocks.
constexpr KelSizeT fips180_2AppendixA3Repeat = 100000;
constexpr KelUint8 fips180_2AppendixA3Output[20] = {0x34, 0xaa, 0x97, 0x3c, 0xd4, 0xc4, 0xda, 0xa4, 0xf6, 0x1e,
                                                    0xeb, 0x2b, 0xdb, 0xad, 0x27, 0x31, 0x65, 0x34, 0x01, 0x6f};

KelBool DoSha1KnownAnswerTest(const char *input, KelSizeT repeat, const KelUint8 *expected) {
    KelSha1Ctx ctx;
    KelSha1CtxConstruct(&ctx);
    const KelSizeT length = strlen(input);
    for (KelSizeT i = 0; i < repeat; ++i) {
        if (!KelSha1CtxUpdate(&ctx, input, length)) {
            KelSha1CtxDestruct(&ctx);
            return false;
        }
    }
    KelUint8 digest[20];
    KelBool ok = KelSha1CtxFinal(&ctx, digest) && memcmp(digest, expected, sizeof(digest)) == 0;
    KelSha1CtxDestruct(&ctx);
    // The context is read after its destruction on purpose: the test also fails if the count,
    // state or buffer was not wiped.
    ok = ok && ctx.count == 0 && KelSecurityIsZero_(ctx.state, sizeof(ctx.state)) &&
         KelSecurityIsZero_(ctx.buffer, sizeof(ctx.buffer));
    KelSecurityWipe_(digest, sizeof(digest));
    return ok;
}

}  // namespace

KelSha1Ctx *KelSha1CtxConstruct(KelSha1Ctx *ctx) { return KelSecurityDigestConstruct_(ctx, initialState); }

// The context holds no pointers, so a plain assignment gives an independent copy that can continue
// from the same prefix.
KelSha1Ctx *KelSha1CtxConstructCopy(KelSha1Ctx *ctx, const KelSha1Ctx *other) {
    *ctx = *other;
    return ctx;
}

KelSha1Ctx *KelSha1CtxAssign(KelSha1Ctx *ctx, const KelSha1Ctx *other) {
    *ctx = *other;
    return ctx;
}

KelBool KelSha1CtxUpdate(KelSha1Ctx *ctx, const void *data, KelSizeT length) {
    const KelSha1CtxUpdateFn update = kelSha1CtxUpdate_Fn;
    // Checked before anything is changed, so a refused update leaves ctx as it was.
    if (!update || !KelSecurityDigestCanUpdate_(ctx, length)) {
        return false;
    }
    KelSecurityDigestUpdate_(ctx, data, length, update);
    return true;
}

// The chaining words stay in ctx after finishing; only KelSha1CtxDestruct wipes them.
KelBool KelSha1CtxFinal(KelSha1Ctx *ctx, KelUint8 *digest) {
    const KelSha1CtxUpdateFn update = kelSha1CtxUpdate_Fn;
    if (!update || ctx->buffered < 0) {
        return false;
    }
    KelSecurityDigestFinish_<true>(ctx, digest, update);
    return true;
}

void KelSha1CtxDestruct(KelSha1Ctx *ctx) { KelSecurityDigestDestruct_(ctx); }

KelBool KelSha1(const void *data, KelSizeT length, KelUint8 *digest) {
    const KelSha1CtxUpdateFn update = kelSha1CtxUpdate_Fn;
    if (!update) {
        return false;
    }
    KelSha1Ctx ctx;
    // Needed first, because absorbing the message sets the count but relies on the initial
    // chaining words being in place.
    KelSha1CtxConstruct(&ctx);
    KelSecurityDigestAbsorbMessage_(&ctx, data, length, update);
    KelSecurityDigestFinish_<true>(&ctx, digest, update);
    KelSha1CtxDestruct(&ctx);
    return true;
}

KelSha1CtxUpdateFn KelSha1SelectUpdate_(KelUint32 features) {
    constexpr KelUint32 shaNi = KEL_CPU_FEATURE_SHA | KEL_CPU_FEATURE_SSSE3 | KEL_CPU_FEATURE_SSE41;
    // All three bits must be present: a word with SHA and SSSE3 but no SSE4.1 falls through to the
    // SSSE3 function.
    if ((features & shaNi) == shaNi) {
        return KelSha1CtxUpdate_SHANI_;
    }
    if ((features & KEL_CPU_FEATURE_SSSE3) != 0) {
        return KelSha1CtxUpdate_SSSE3_;
    }
    return KelSha1CtxUpdate_C_;
}

KelBool KelSha1Initialize(void) {
    // Must be set before the self-tests, which go through this pointer and would fail on null.
    kelSha1CtxUpdate_Fn = KelSha1SelectUpdate_(KelSecurityProcessorGetFeatures());
    if (!KelSha1DoSelfTests()) {
        kelSha1CtxUpdate_Fn = nullptr;
        return false;
    }
    return true;
}

void KelSha1Uninitialize(void) { kelSha1CtxUpdate_Fn = nullptr; }

KelBool KelSha1DoSelfTests(void) {
    return DoSha1KnownAnswerTest(fips180_2AppendixA1Input, 1, fips180_2AppendixA1Output) &&
           DoSha1KnownAnswerTest(fips180_2AppendixA2Input, 1, fips180_2AppendixA2Output) &&
           DoSha1KnownAnswerTest(fips180_2AppendixA3Input, fips180_2AppendixA3Repeat, fips180_2AppendixA3Output);
}

KelBool KelSha1UsingSsse3(void) { return kelSha1CtxUpdate_Fn == KelSha1CtxUpdate_SSSE3_; }

KelBool KelSha1UsingShaNi(void) { return kelSha1CtxUpdate_Fn == KelSha1CtxUpdate_SHANI_; }

KelBool KelSha1UsingNeon(void) { return false; }

KelBool KelSha1UsingArmCrypt(void) { return false; }

void KelSha1CtxUpdate_C_(KelSha1Ctx *ctx, const KelUint8 *blocks, KelSizeT blockCount) {
    KelUint32 h0 = ctx->state[0], h1 = ctx->state[1], h2 = ctx->state[2], h3 = ctx->state[3], h4 = ctx->state[4];
    KelUint32 w[16];
    for (KelSizeT n = 0; n < blockCount; ++n, blocks += 64) {
        KelUint32 a = h0, b = h1, c = h2, d = h3, e = h4;
#pragma GCC unroll 80
        for (int t = 0; t < 80; ++t) {
            KelUint32 wt;
            if (t < 16) {
                wt = KelSecurityLoadBe32_(blocks + 4 * t);
            } else {
                // The ring still holds W[t-16] in slot t & 15 until it is overwritten below. For t
                // = 16 the slots read are 13, 8, 2 and 0.
                wt = KelSecurityRotl32_(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            }
            w[t & 15] = wt;
            KelUint32 f;
            if (t < 20) {
                // Picks the bit of c where b is 1 and the bit of d where b is 0, without needing
                // the complement of b.
                f = (d ^ (b & (c ^ d))) + 0x5a827999u;
            } else if (t < 40) {
                f = (b ^ c ^ d) + 0x6ed9eba1u;
            } else if (t < 60) {
                // Majority: a result bit is 1 when at least two of b, c and d have it set.
                f = ((b & c) | (d & (b | c))) + 0x8f1bbcdcu;
            } else {
                f = (b ^ c ^ d) + 0xca62c1d6u;
            }
            const KelUint32 temp = KelSecurityRotl32_(a, 5) + f + e + wt;
            e = d;
            d = c;
            c = KelSecurityRotl32_(b, 30);
            b = a;
            a = temp;
        }
        h0 += a;
        h1 += b;
        h2 += c;
        h3 += d;
        h4 += e;
    }
    ctx->state[0] = h0;
    ctx->state[1] = h1;
    ctx->state[2] = h2;
    ctx->state[3] = h3;
    ctx->state[4] = h4;
    // The ring holds words derived from the message, so it is wiped before returning.
    KelSecurityWipe_(w, sizeof(w));
}
