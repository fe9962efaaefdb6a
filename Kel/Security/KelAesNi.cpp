// AES with the processor's AES instructions. Round keys are the same byte
// sequence the portable code uses, so schedules from either work with both.
#include <immintrin.h>
#include <string.h>

#include <cstdint>

#include "Kel/Security/KelAes.h"
#include "Kel/Security/KelSecurityInternal.h"

#define KEL_AESNI_TARGET __attribute__((target("aes,sse2")))
#define KEL_AESNI_SSSE3_TARGET __attribute__((target("aes,ssse3")))

namespace {

constexpr KelUint8 roundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// SubWord and RotWord(SubWord) of a key word (little-endian as it sits in
// memory), both from one key-generation instruction.
KEL_AESNI_TARGET inline void KeyGenAssist(KelUint32 word, KelUint32 *subWord, KelUint32 *rotSubWord) {
    const __m128i r = _mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, static_cast<int>(word), 0), 0);
    *subWord = static_cast<KelUint32>(_mm_cvtsi128_si32(r));
    *rotSubWord = static_cast<KelUint32>(_mm_cvtsi128_si32(_mm_srli_si128(r, 4)));
}

KEL_AESNI_TARGET inline __m128i Load(const KelUint8 *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

KEL_AESNI_TARGET inline void Store(KelUint8 *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

KEL_AESNI_TARGET inline __m128i LoadKey(const KelUint8 *roundKeys, KelUint32 i) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(roundKeys + 16 * i));
}

// The next counter block, built byte-reversed from the counter's two native
// 64-bit halves, and the counter advanced as one 128-bit number.
KEL_AESNI_SSSE3_TARGET inline __m128i NextCounter(KelUint64 *high, KelUint64 *low, __m128i reverse) {
    const __m128i block =
        _mm_shuffle_epi8(_mm_set_epi64x(static_cast<long long>(*high), static_cast<long long>(*low)), reverse);
    ++*low;
    *high += (*low == 0);
    return block;
}

// Blocks in flight: AESENC has a latency of several cycles and the processor
// starts one or two per cycle, so eight independent blocks keep it busy.
constexpr int kLanes = 8;

// The next kLanes counter blocks, and the counter advanced past them. Unless
// the low half is about to wrap, they are one vector add each.
KEL_AESNI_SSSE3_TARGET inline void NextCounters(KelUint64 *high, KelUint64 *low, __m128i reverse, __m128i *blocks) {
    if (*low <= UINT64_MAX - kLanes) [[likely]] {
        const __m128i base = _mm_set_epi64x(static_cast<long long>(*high), static_cast<long long>(*low));
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) {
            blocks[i] = _mm_shuffle_epi8(_mm_add_epi64(base, _mm_set_epi64x(0, i)), reverse);
        }
        *low += kLanes;
    } else {
        for (int i = 0; i < kLanes; ++i) {
            blocks[i] = NextCounter(high, low, reverse);
        }
    }
}

// Encrypts kLanes blocks in place, round by round across all of them.
template <int Rounds>
KEL_AESNI_SSSE3_TARGET inline void EncryptLanes(const __m128i *rk, __m128i *b) {
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
        b[i] = _mm_xor_si128(b[i], rk[0]);
    }
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) {
            b[i] = _mm_aesenc_si128(b[i], rk[r]);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
        b[i] = _mm_aesenclast_si128(b[i], rk[Rounds]);
    }
}

// Counter mode with the round count fixed at compile time; kLanes blocks per
// loop round, and the last partial round (fewer blocks, or a partial block)
// takes one more batch of which only the bytes needed are used.
template <int Rounds>
KEL_AESNI_SSSE3_TARGET void EncryptCtr(const KelUint8 *roundKeys, const KelUint8 *counterBlock, const KelUint8 *input,
                                       KelUint8 *output, KelSizeT length) {
    __m128i rk[Rounds + 1];
    for (int i = 0; i <= Rounds; ++i) {
        rk[i] = LoadKey(roundKeys, static_cast<KelUint32>(i));
    }
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    KelUint64 high = KelSecurityLoadBe64_(counterBlock);
    KelUint64 low = KelSecurityLoadBe64_(counterBlock + 8);
    __m128i b[kLanes];
    while (length >= 16 * kLanes) {
        NextCounters(&high, &low, reverse, b);
        EncryptLanes<Rounds>(rk, b);
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) {
            Store(output + 16 * i, _mm_xor_si128(b[i], Load(input + 16 * i)));
        }
        input += 16 * kLanes;
        output += 16 * kLanes;
        length -= 16 * kLanes;
    }
    if (length == 0) {
        return;
    }
    NextCounters(&high, &low, reverse, b);
    EncryptLanes<Rounds>(rk, b);
    int i = 0;
    for (; length >= 16; ++i) {
        Store(output, _mm_xor_si128(b[i], Load(input)));
        input += 16;
        output += 16;
        length -= 16;
    }
    if (length > 0) {
        alignas(16) KelUint8 keyStream[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(keyStream), b[i]);
        for (KelSizeT j = 0; j < length; ++j) {
            output[j] = static_cast<KelUint8>(input[j] ^ keyStream[j]);
        }
        KelSecurityWipe_(keyStream, sizeof(keyStream));
    }
}

}  // namespace

KEL_AESNI_TARGET KelAesEncKeySched *KelAesEncKeySchedConstruct_AESNI_(KelAesEncKeySched *schedule,
                                                                      const KelUint8 *key, KelSizeT keyLength) {
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
        return nullptr;
    }
    const KelSizeT nk = keyLength / 4;
    const KelUint32 numRoundKeys = static_cast<KelUint32>(nk + 7);
    KelUint8 *w = KelAesStartSchedule_(schedule, numRoundKeys);
    memcpy(w, key, keyLength);
    const KelSizeT words = 4 * KelSizeT{numRoundKeys};
    for (KelSizeT i = nk; i < words; ++i) {
        KelUint32 temp = KelSecurityLoadLe32_(w + 4 * (i - 1));
        if (i % nk == 0 || (nk > 6 && i % nk == 4)) {
            KelUint32 sub, rotSub;
            KeyGenAssist(temp, &sub, &rotSub);
            temp = (i % nk == 0) ? rotSub ^ roundConstants[i / nk - 1] : sub;
        }
        KelSecurityStoreLe32_(w + 4 * i, KelSecurityLoadLe32_(w + 4 * (i - nk)) ^ temp);
    }
    return schedule;
}

KEL_AESNI_TARGET KelBool KelAesEncKeySchedEncrypt_AESNI_(const KelAesEncKeySched *schedule, const KelUint8 *input,
                                                         KelUint8 *output) {
    const KelUint32 rounds = schedule->numRoundKeys - 1;
    const KelUint8 *rk = schedule->roundKeys;
    __m128i b = _mm_xor_si128(Load(input), LoadKey(rk, 0));
    for (KelUint32 r = 1; r < rounds; ++r) {
        b = _mm_aesenc_si128(b, LoadKey(rk, r));
    }
    Store(output, _mm_aesenclast_si128(b, LoadKey(rk, rounds)));
    return true;
}

KEL_AESNI_TARGET KelAesDecKeySched *KelAesDecKeySchedConstruct_AESNI_(KelAesDecKeySched *decSchedule,
                                                                      const KelAesEncKeySched *encSchedule) {
    const KelUint32 numRoundKeys = encSchedule->numRoundKeys;
    const KelUint8 *ek = encSchedule->roundKeys;
    KelUint8 *dk = KelAesStartSchedule_(decSchedule, numRoundKeys);
    const KelUint32 last = numRoundKeys - 1;
    _mm_store_si128(reinterpret_cast<__m128i *>(dk), LoadKey(ek, last));
    for (KelUint32 r = 1; r < last; ++r) {
        _mm_store_si128(reinterpret_cast<__m128i *>(dk + 16 * r), _mm_aesimc_si128(LoadKey(ek, last - r)));
    }
    _mm_store_si128(reinterpret_cast<__m128i *>(dk + 16 * last), LoadKey(ek, 0));
    return decSchedule;
}

KEL_AESNI_TARGET KelBool KelAesDecKeySchedDecrypt_AESNI_(const KelAesDecKeySched *decSchedule, const KelUint8 *input,
                                                         KelUint8 *output) {
    const KelUint32 rounds = decSchedule->numRoundKeys - 1;
    const KelUint8 *rk = decSchedule->roundKeys;
    __m128i b = _mm_xor_si128(Load(input), LoadKey(rk, 0));
    for (KelUint32 r = 1; r < rounds; ++r) {
        b = _mm_aesdec_si128(b, LoadKey(rk, r));
    }
    Store(output, _mm_aesdeclast_si128(b, LoadKey(rk, rounds)));
    return true;
}

KelBool KelAesEncKeySchedEncryptCtr_AESNI_(const KelAesEncKeySched *schedule, const KelUint8 *counterBlock,
                                           const KelUint8 *input, KelUint8 *output, KelSizeT length) {
    switch (schedule->numRoundKeys) {
        case 11:
            EncryptCtr<10>(schedule->roundKeys, counterBlock, input, output, length);
            return true;
        case 13:
            EncryptCtr<12>(schedule->roundKeys, counterBlock, input, output, length);
            return true;
        case 15:
            EncryptCtr<14>(schedule->roundKeys, counterBlock, input, output, length);
            return true;
        default:
            return false;
    }
}
