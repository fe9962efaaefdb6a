// Clearing and copying the plain records the encoder handles per macroblock
// (the macroblock record, the CABAC context states) with 16-byte moves,
// written out. A loop, a memset or an assignment becomes a string
// instruction for a block of this size, one step per 8 bytes, which also
// waits for the record's recent stores to reach the cache; the last move
// overlaps the one before when the size is not a multiple of 16.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCRECORDCOPY_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCRECORDCOPY_H

#include <emmintrin.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace kelencrecord {

template <std::size_t Size, std::size_t... I>
inline void ClearStores(unsigned char *p, std::index_sequence<I...>) {
    const __m128i zero = _mm_setzero_si128();
    (_mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * I), zero), ...);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + Size - 16), zero);
}

template <std::size_t Size, std::size_t... I>
inline void CopyStores(unsigned char *d, const unsigned char *s, std::index_sequence<I...>) {
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + Size - 16));
    (_mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16 * I),
                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * I))),
     ...);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + Size - 16), tail);
}

}  // namespace kelencrecord

template <typename T>
inline void KelEncRecordClear(T *record) {
    static_assert(sizeof(T) >= 16 && std::is_trivially_copyable_v<T>, "a plain record of at least one store");
    kelencrecord::ClearStores<sizeof(T)>(reinterpret_cast<unsigned char *>(record),
                                         std::make_index_sequence<sizeof(T) / 16>());
}

template <typename T>
inline void KelEncRecordCopy(T *dst, const T *src) {
    static_assert(sizeof(T) >= 16 && std::is_trivially_copyable_v<T>, "a plain record of at least one store");
    kelencrecord::CopyStores<sizeof(T)>(reinterpret_cast<unsigned char *>(dst),
                                        reinterpret_cast<const unsigned char *>(src),
                                        std::make_index_sequence<sizeof(T) / 16>());
}

// Asks for the cache lines of count consecutive records (kWrite 1: for
// writing). In line always: GCC drops a call to an out-of-line function
// that holds only prefetches.
template <int kWrite, typename T>
[[gnu::always_inline]] inline void KelEncRecordPrefetch(const T *records, std::size_t count) {
    const auto *p = reinterpret_cast<const char *>(records);
    const std::size_t bytes = count * sizeof(T);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at, kWrite);
    __builtin_prefetch(p + bytes - 1, kWrite);
}

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCRECORDCOPY_H
