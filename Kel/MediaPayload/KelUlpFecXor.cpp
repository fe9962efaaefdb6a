/*
 * XORs one byte string into another through a replaceable function pointer. Two kernels give the
 * same result, one in portable 8-byte words and one in SSE2 registers; the select function maps
 * feature bits to a kernel and the install function publishes it.
 */
#include "Kel/MediaPayload/KelUlpFecXor.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "Platform/KelPlatformCpuFeatures.h"

// Starts with the portable kernel, so the pointer is usable before anything is installed.
std::atomic<KelUlpFecRtpXorBytesFn> kelUlpFecRtpXorBytes_Fn{KelUlpFecRtpXorBytes_C_};

void KelUlpFecRtpXorBytes_C_(KelUint8 *dst, const KelUint8 *src, KelSizeT count) {
    KelSizeT i = 0;
    // Words through memcpy: no alignment assumed, no aliasing broken.
    for (; i + 8 <= count; i += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a ^= b;
        std::memcpy(dst + i, &a, 8);
    }
    for (; i < count; ++i) {
        dst[i] ^= src[i];
    }
}

void KelUlpFecRtpXorBytes_SSE2_(KelUint8 *dst, const KelUint8 *src, KelSizeT count) {
    KelSizeT i = 0;
    // Single bytes bring dst to a 16-byte boundary, which the aligned loads and stores below
    // require. For a dst address ending in hex 5 and count 100, the head is 11 bytes, then come
    // one 64-byte block, one 16-byte block and a tail of 9.
    const KelSizeT misalign = reinterpret_cast<std::uintptr_t>(dst) & 15u;
    KelSizeT head = misalign == 0 ? 0 : 16 - misalign;
    if (head > count) {
        head = count;
    }
    for (; i < head; ++i) {
        dst[i] ^= src[i];
    }
    for (; i + 64 <= count; i += 64) {
        __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i *>(dst + i));
        __m128i a1 = _mm_load_si128(reinterpret_cast<const __m128i *>(dst + i + 16));
        __m128i a2 = _mm_load_si128(reinterpret_cast<const __m128i *>(dst + i + 32));
        __m128i a3 = _mm_load_si128(reinterpret_cast<const __m128i *>(dst + i + 48));
        // src may have a different misalignment than dst, so it is read with unaligned loads
        // throughout.
        a0 = _mm_xor_si128(a0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
        a1 = _mm_xor_si128(a1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 16)));
        a2 = _mm_xor_si128(a2, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 32)));
        a3 = _mm_xor_si128(a3, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 48)));
        _mm_store_si128(reinterpret_cast<__m128i *>(dst + i), a0);
        _mm_store_si128(reinterpret_cast<__m128i *>(dst + i + 16), a1);
        _mm_store_si128(reinterpret_cast<__m128i *>(dst + i + 32), a2);
        _mm_store_si128(reinterpret_cast<__m128i *>(dst + i + 48), a3);
    }
    for (; i + 16 <= count; i += 16) {
        __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(dst + i));
        a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
        _mm_store_si128(reinterpret_cast<__m128i *>(dst + i), a);
    }
    for (; i < count; ++i) {
        dst[i] ^= src[i];
    }
}

KelUlpFecRtpXorBytesFn KelUlpFecRtpXorBytesSelect_(KelUint32 features) {
    if ((features & KEL_CPU_FEATURE_SSE2) != 0) {
        return KelUlpFecRtpXorBytes_SSE2_;
    }
    return KelUlpFecRtpXorBytes_C_;
}

void KelUlpFecRtpXorBytesInstall_(KelUlpFecRtpXorBytesFn fn) {
    // Relaxed order is enough: the pointer publishes no other data, and a thread still reading the
    // old kernel gets the same bytes.
    kelUlpFecRtpXorBytes_Fn.store(fn, std::memory_order_relaxed);
}
