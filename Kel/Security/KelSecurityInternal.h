// Byte-order, rotation and wiping helpers, and the block buffering of the
// 64-byte-block digests, shared by the security kernel's sources.
#ifndef KEL_SECURITY_KELSECURITYINTERNAL_H
#define KEL_SECURITY_KELSECURITYINTERNAL_H

#include <string.h>

#include "Kel/Utils/KelTypes.h"

inline KelUint32 KelSecurityLoadBe32_(const KelUint8 *p) {
    return (KelUint32{p[0]} << 24) | (KelUint32{p[1]} << 16) | (KelUint32{p[2]} << 8) | KelUint32{p[3]};
}

inline void KelSecurityStoreBe32_(KelUint8 *p, KelUint32 v) {
    p[0] = static_cast<KelUint8>(v >> 24);
    p[1] = static_cast<KelUint8>(v >> 16);
    p[2] = static_cast<KelUint8>(v >> 8);
    p[3] = static_cast<KelUint8>(v);
}

inline KelUint32 KelSecurityLoadLe32_(const KelUint8 *p) {
    return KelUint32{p[0]} | (KelUint32{p[1]} << 8) | (KelUint32{p[2]} << 16) | (KelUint32{p[3]} << 24);
}

inline void KelSecurityStoreLe32_(KelUint8 *p, KelUint32 v) {
    p[0] = static_cast<KelUint8>(v);
    p[1] = static_cast<KelUint8>(v >> 8);
    p[2] = static_cast<KelUint8>(v >> 16);
    p[3] = static_cast<KelUint8>(v >> 24);
}

inline KelUint64 KelSecurityLoadBe64_(const KelUint8 *p) {
    return (KelUint64{KelSecurityLoadBe32_(p)} << 32) | KelSecurityLoadBe32_(p + 4);
}

inline void KelSecurityStoreBe64_(KelUint8 *p, KelUint64 v) {
    KelSecurityStoreBe32_(p, static_cast<KelUint32>(v >> 32));
    KelSecurityStoreBe32_(p + 4, static_cast<KelUint32>(v));
}

inline void KelSecurityStoreLe64_(KelUint8 *p, KelUint64 v) {
    KelSecurityStoreLe32_(p, static_cast<KelUint32>(v));
    KelSecurityStoreLe32_(p + 4, static_cast<KelUint32>(v >> 32));
}

constexpr KelUint32 KelSecurityRotl32_(KelUint32 x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr KelUint32 KelSecurityRotr32_(KelUint32 x, int n) { return (x >> n) | (x << (32 - n)); }

// Adds 1 to a 16-byte big-endian number, carrying across all 128 bits.
inline void KelSecurityIncrementBe128_(KelUint8 block[16]) {
    for (int i = 15; i >= 0; --i) {
        if (++block[i] != 0) {
            break;
        }
    }
}

// Zeroes secrets in a way the compiler may not drop as a dead store.
inline void KelSecurityWipe_(void *p, KelSizeT n) { explicit_bzero(p, n); }

// True when every byte of the block is zero.
inline KelBool KelSecurityIsZero_(const void *p, KelSizeT n) {
    const auto *bytes = static_cast<const KelUint8 *>(p);
    KelUint8 any = 0;
    for (KelSizeT i = 0; i < n; ++i) {
        any |= bytes[i];
    }
    return any == 0;
}

// ---- Block buffering shared by MD5 and SHA-1. Ctx has count (message bits so
// far), state (the chaining words), buffer[64] and buffered (bytes waiting in
// buffer; -1 once finished). absorb(ctx, blocks, n) runs the block function
// over n whole 64-byte blocks.

// An empty message with the algorithm's initial chaining words.
template <typename Ctx, typename Word, KelSizeT words>
inline Ctx *KelSecurityDigestConstruct_(Ctx *ctx, const Word (&initialState)[words]) {
    static_assert(sizeof(initialState) == sizeof(ctx->state));
    ctx->count = 0;
    memcpy(ctx->state, initialState, sizeof(initialState));
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
    ctx->buffered = 0;
    return ctx;
}

// Wipes what ctx knows of the message and leaves it finished.
template <typename Ctx>
inline void KelSecurityDigestDestruct_(Ctx *ctx) {
    KelSecurityWipe_(&ctx->count, sizeof(ctx->count));
    KelSecurityWipe_(ctx->state, sizeof(ctx->state));
    KelSecurityWipe_(ctx->buffer, sizeof(ctx->buffer));
    ctx->buffered = -1;
}

// True when ctx is not finished and length more bytes keep the bit count
// within 2^64 - 1.
template <typename Ctx>
inline KelBool KelSecurityDigestCanUpdate_(const Ctx *ctx, KelSizeT length) {
    return ctx->buffered >= 0 && length <= (~KelUint64{0} - ctx->count) / 8;
}

// Adds length bytes: whole blocks go straight from data, the rest through the buffer.
template <typename Ctx, typename Absorb>
inline void KelSecurityDigestUpdate_(Ctx *ctx, const void *data, KelSizeT length, Absorb absorb) {
    ctx->count += 8 * static_cast<KelUint64>(length);
    const auto *in = static_cast<const KelUint8 *>(data);
    KelSizeT n = static_cast<KelSizeT>(ctx->buffered);
    if (n + length < 64) {
        if (length > 0) {
            memcpy(ctx->buffer + n, in, length);
        }
        ctx->buffered = static_cast<KelInt32>(n + length);
        return;
    }
    if (n > 0) {
        memcpy(ctx->buffer + n, in, 64 - n);
        absorb(ctx, ctx->buffer, 1);
        in += 64 - n;
        length -= 64 - n;
    }
    if (length >= 64) {
        absorb(ctx, in, length / 64);
    }
    in += length & ~KelSizeT{63};
    length &= 63;
    if (length > 0) {
        memcpy(ctx->buffer, in, length);
    }
    ctx->buffered = static_cast<KelInt32>(length);
}

// The whole message at once into a freshly constructed ctx, ready to finish.
template <typename Ctx, typename Absorb>
inline void KelSecurityDigestAbsorbMessage_(Ctx *ctx, const void *data, KelSizeT length, Absorb absorb) {
    ctx->count = 8 * static_cast<KelUint64>(length);
    const auto *in = static_cast<const KelUint8 *>(data);
    if (length >= 64) {
        absorb(ctx, in, length / 64);
    }
    const KelSizeT tail = length & 63;
    if (tail > 0) {
        memcpy(ctx->buffer, in + (length - tail), tail);
    }
    ctx->buffered = static_cast<KelInt32>(tail);
}

// Pads the buffered tail, appends the bit count and writes the state words as
// the digest, all big-endian (SHA-1) or little-endian (MD5); finishes ctx.
template <bool bigEndian, typename Ctx, typename Absorb>
inline void KelSecurityDigestFinish_(Ctx *ctx, KelUint8 *digest, Absorb absorb) {
    KelSizeT n = static_cast<KelSizeT>(ctx->buffered);
    ctx->buffer[n++] = 0x80;
    if (n > 56) {
        memset(ctx->buffer + n, 0, 64 - n);
        absorb(ctx, ctx->buffer, 1);
        n = 0;
    }
    memset(ctx->buffer + n, 0, 56 - n);
    if constexpr (bigEndian) {
        KelSecurityStoreBe64_(ctx->buffer + 56, ctx->count);
    } else {
        KelSecurityStoreLe64_(ctx->buffer + 56, ctx->count);
    }
    absorb(ctx, ctx->buffer, 1);
    for (KelSizeT i = 0; i < sizeof(ctx->state) / sizeof(ctx->state[0]); ++i) {
        if constexpr (bigEndian) {
            KelSecurityStoreBe32_(digest + 4 * i, ctx->state[i]);
        } else {
            KelSecurityStoreLe32_(digest + 4 * i, ctx->state[i]);
        }
    }
    ctx->buffered = -1;
}

#endif
