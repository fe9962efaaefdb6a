/*
 * Checks the AES kernel against OpenSSL, against itself and against fixed table values. The
 * parameterised tests run once for each variant from AesVariants, which the fixture installs
 * before the test body; the plain tests look at the selected functions, call both implementations
 * directly or install a variant with no functions. Random inputs come from generators with fixed
 * seeds, so a failing case comes back on the next run. Counter mode gets the most attention, since
 * batching, partial blocks and counter carries each take their own path there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "Kel/Security/KelAes.h"
#include "Kel/Security/Tests/KelSecurityTestSupport.h"

using namespace kelsectest;

namespace {

// Runs each test body with one AES variant in force, so the same expectations hold for every
// implementation.
class KelAesVariantTest : public ::testing::TestWithParam<AesVariant> {
  protected:
    void SetUp() override {
        if (GetParam().needsAesNi && !HaveAesNi()) {
            // Skipping returns from SetUp at once, so the variant is never installed and the test
            // body does not run on a processor that could not execute it.
            GTEST_SKIP() << "processor lacks AES-NI or SSSE3";
        }
        variant.emplace(GetParam());
    }

    // Encrypts into a fresh buffer of the input's size. It uses EXPECT_TRUE because gtest's ASSERT
    // macros return without a value and cannot be used in a function that returns one.
    Bytes Ctr(const KelAesEncKeySched &s, const KelUint8 *counter, const Bytes &in) {
        Bytes out(in.size());
        EXPECT_TRUE(KelAesEncKeySchedEncryptCtr(&s, counter, in.data(), out.data(), in.size()));
        return out;
    }

    // Optional because the variant may only be installed after SetUp has made sure the processor
    // can run it.
    std::optional<ScopedAesVariant> variant;
};

// Schedules hold their own pointer into their storage, so tests build them in place.
#define MAKE_SCHEDULE(name, key)                                                         \
    KelAesEncKeySched name;                                                              \
    ASSERT_EQ(KelAesEncKeySchedConstruct(&name, (key).data(), (key).size()), &name)

}  // namespace

TEST_P(KelAesVariantTest, SelfTestsPass) { EXPECT_TRUE(KelAesDoSelfTests()); }

TEST_P(KelAesVariantTest, BlockCipherMatchesOpenSsl) {
    std::mt19937 rng(10);
    for (size_t keyLength : {16, 24, 32}) {
        for (int round = 0; round < 40; ++round) {
            const Bytes key = RandomBytes(rng, keyLength);
            const Bytes plain = RandomBytes(rng, 16);
            MAKE_SCHEDULE(enc, key);
            KelAesDecKeySched dec;
            // The decryption schedule is derived from the encryption schedule, not from the key,
            // so enc has to be built first.
            ASSERT_EQ(KelAesDecKeySchedConstruct(&dec, &enc), &dec);
            Bytes cipher(16), back(16);
            ASSERT_TRUE(KelAesEncKeySchedEncrypt(&enc, plain.data(), cipher.data()));
            // The last two arguments choose counter mode and encryption; here it is a plain
            // single-block encryption, so no counter is passed.
            ASSERT_EQ(cipher, OsslAesCipher(key, nullptr, plain, false, true)) << keyLength;
            ASSERT_TRUE(KelAesDecKeySchedDecrypt(&dec, cipher.data(), back.data()));
            ASSERT_EQ(back, plain);
            // Decrypting arbitrary blocks agrees with OpenSSL too.
            ASSERT_TRUE(KelAesDecKeySchedDecrypt(&dec, plain.data(), back.data()));
            ASSERT_EQ(back, OsslAesCipher(key, nullptr, plain, false, false));
            // In place.
            Bytes inPlace = plain;
            // Input and output are the same buffer, so the cipher must not read an input byte
            // after overwriting it.
            ASSERT_TRUE(KelAesEncKeySchedEncrypt(&enc, inPlace.data(), inPlace.data()));
            ASSERT_EQ(inPlace, cipher);
        }
    }
}

TEST_P(KelAesVariantTest, CounterModeMatchesOpenSsl) {
    std::mt19937 rng(11);
    std::vector<size_t> lengths;
    // Covers each possible tail length several times and runs just past eight blocks: 130 is 8 *
    // 16 + 2.
    for (size_t n = 1; n <= 130; ++n) {
        lengths.push_back(n);
    }
    // Longer runs, most with a partial last block: 1500 is 93 blocks and 12 bytes, 4099 is 256
    // blocks and 3 bytes.
    for (size_t n : {255, 256, 1024, 1500, 4099}) {
        lengths.push_back(n);
    }
    for (size_t keyLength : {16, 24, 32}) {
        for (size_t n : lengths) {
            const Bytes key = RandomBytes(rng, keyLength);
            const Bytes counter = RandomBytes(rng, 16);
            const Bytes plain = RandomBytes(rng, n);
            MAKE_SCHEDULE(enc, key);
            ASSERT_EQ(Ctr(enc, counter.data(), plain), OsslAesCipher(key, counter.data(), plain, true, true))
                << "key " << keyLength << " length " << n;
        }
    }
}

// The counter is one 128-bit big-endian number: a carry out of the low 64 bits
// reaches the high half, and all ones wraps to zero.
TEST_P(KelAesVariantTest, CounterCarriesAcrossAll128Bits) {
    std::mt19937 rng(12);
    const Bytes key = RandomBytes(rng, 16);
    MAKE_SCHEDULE(enc, key);
    // The first counter wraps its low half at the fourth block (fd, fe, ff, then 00) and turns 08
    // into 09 in the high half. The others wrap at the second block: one carries through twelve
    // bytes, one wraps to zero as a whole, and one takes a zero high half to 1.
    const Bytes counters[] = {
        FromHex("0102030405060708fffffffffffffffd"),
        FromHex("00000000ffffffffffffffffffffffff"),
        FromHex("ffffffffffffffffffffffffffffffff"),
        FromHex("0000000000000000ffffffffffffffff"),
    };
    for (const Bytes &counter : counters) {
        for (size_t n : {64, 80, 256}) {  // the four-block path, the tail, several rounds
            const Bytes plain = RandomBytes(rng, n);
            ASSERT_EQ(Ctr(enc, counter.data(), plain), OsslAesCipher(key, counter.data(), plain, true, true));
        }
    }
    // Spelled out: the block after ...08 ffffffffffffffff encrypts ...09 0000000000000000.
    const Bytes counter = FromHex("0102030405060708ffffffffffffffff");
    const Bytes next = FromHex("01020304050607090000000000000000");
    // Encrypting zeros yields the bare key stream, so its second 16 bytes must equal the block
    // cipher's output for the incremented counter.
    const Bytes stream = Ctr(enc, counter.data(), Bytes(32, 0));
    Bytes expected(16);
    ASSERT_TRUE(KelAesEncKeySchedEncrypt(&enc, next.data(), expected.data()));
    EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), expected);
}

// The accelerated kernel works on batches of eight blocks and builds a batch's
// counters with one vector add unless the low half wraps inside it. Lengths
// around each batch boundary, with the low half's wrap placed at every block
// of the first and second batch, and the whole counter wrapping.
TEST_P(KelAesVariantTest, CounterBatchesMatchOpenSslAcrossBoundariesAndCarries) {
    std::mt19937 rng(14);
    const Bytes key = RandomBytes(rng, 16);
    MAKE_SCHEDULE(enc, key);
    std::vector<size_t> lengths;
    for (size_t blocks : {1, 7, 8, 9, 15, 16, 17, 24}) {
        // One byte short of, exactly at and one byte past each block count; for 8 blocks that is
        // 127, 128 and 129 bytes.
        for (size_t n : {16 * blocks - 1, 16 * blocks, 16 * blocks + 1}) {
            lengths.push_back(n);
        }
    }
    for (int toWrap = 0; toWrap <= 17; ++toWrap) {  // the low half wraps after toWrap + 1 blocks
        // With the second high half, the carry out of the low half wraps the whole counter to
        // zero.
        for (const char *high : {"0102030405060708", "ffffffffffffffff"}) {
            Bytes counter = FromHex(std::string(high) + "ffffffffffffffff");
            // With toWrap = 17 the last byte starts at 0xee, blocks 0 to 17 use ee to ff, and
            // block 18, in the third batch, is the first after the wrap. With toWrap = 0 it is
            // block 1.
            counter[15] = static_cast<KelUint8>(0xff - toWrap);
            for (size_t n : lengths) {
                const Bytes plain = RandomBytes(rng, n);
                ASSERT_EQ(Ctr(enc, counter.data(), plain), OsslAesCipher(key, counter.data(), plain, true, true))
                    << "high " << high << " blocks before the wrap " << toWrap << " length " << n;
            }
        }
    }
}

TEST_P(KelAesVariantTest, CounterModeProperties) {
    std::mt19937 rng(13);
    const Bytes key = RandomBytes(rng, 32);
    const Bytes counter = RandomBytes(rng, 16);
    const Bytes counterCopy = counter;
    const Bytes plain = RandomBytes(rng, 32);
    MAKE_SCHEDULE(enc, key);
    const Bytes c32 = Ctr(enc, counter.data(), plain);
    const Bytes c20 = Ctr(enc, counter.data(), Bytes(plain.begin(), plain.begin() + 20));
    // A partial last block only cuts the key stream short, so a 20-byte message gives the first 20
    // bytes of the 32-byte result.
    EXPECT_EQ(c20, Bytes(c32.begin(), c32.begin() + 20));
    // Counter mode XORs with the key stream, so applying it again with the same counter restores
    // the plain text.
    EXPECT_EQ(Ctr(enc, counter.data(), c32), plain);
    // The call must advance a copy of the counter, never the caller's bytes; the in-place call
    // below depends on that as well.
    EXPECT_EQ(counter, counterCopy);
    Bytes inPlace = plain;
    ASSERT_TRUE(KelAesEncKeySchedEncryptCtr(&enc, counter.data(), inPlace.data(), inPlace.data(), inPlace.size()));
    EXPECT_EQ(inPlace, c32);
    // An empty message succeeds, and null buffers are accepted with it.
    EXPECT_TRUE(KelAesEncKeySchedEncryptCtr(&enc, counter.data(), nullptr, nullptr, 0));
}

TEST_P(KelAesVariantTest, RefusesBadKeysAndSchedules) {
    // As long as the longest length tried below, so even a constructor that wrongly read the key
    // would stay inside the buffer.
    const Bytes key(33, 7);
    KelAesEncKeySched enc;
    for (size_t length : {0, 1, 15, 17, 20, 23, 25, 31, 33}) {
        EXPECT_EQ(KelAesEncKeySchedConstruct(&enc, key.data(), length), nullptr) << length;
    }
    ASSERT_EQ(KelAesEncKeySchedConstruct(&enc, key.data(), 16), &enc);
    // The round keys must start on a 16-byte boundary inside storage, and all of them must fit
    // before its end.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(enc.roundKeys) % 16, 0u);
    EXPECT_GE(enc.roundKeys, enc.storage);
    EXPECT_LE(enc.roundKeys + 16 * enc.numRoundKeys, enc.storage + sizeof(enc.storage));

    KelUint8 block[16] = {};
    const KelUint32 saved = enc.numRoundKeys;
    // AES has 11, 13 or 15 round keys, so 12 matches no key size and the schedule must be refused.
    enc.numRoundKeys = 12;
    EXPECT_FALSE(KelAesEncKeySchedEncryptCtr(&enc, block, block, block, 16));
    // Put back so that the decryption schedule is built from a valid one.
    enc.numRoundKeys = saved;

    KelAesDecKeySched dec;
    ASSERT_EQ(KelAesDecKeySchedConstruct(&dec, &enc), &dec);
    KelAesEncKeySchedDestruct(&enc);
    KelAesDecKeySchedDestruct(&dec);
    // Looks at the whole object, so the round key pointer and the count must be cleared along with
    // the key bytes.
    EXPECT_TRUE(std::all_of(reinterpret_cast<KelUint8 *>(&enc), reinterpret_cast<KelUint8 *>(&enc + 1),
                            [](KelUint8 b) { return b == 0; }));
    // A destroyed schedule is refused, not followed through its null pointer.
    EXPECT_FALSE(KelAesEncKeySchedEncrypt(&enc, block, block));
    EXPECT_FALSE(KelAesEncKeySchedEncryptCtr(&enc, block, block, block, 16));
    EXPECT_FALSE(KelAesDecKeySchedDecrypt(&dec, block, block));
    EXPECT_EQ(KelAesDecKeySchedConstruct(&dec, &enc), nullptr);
}

// The variant's name becomes the test name's suffix, so names must be unique and free of spaces
// and dashes, which gtest rejects.
INSTANTIATE_TEST_SUITE_P(Variants, KelAesVariantTest, ::testing::ValuesIn(AesVariants()),
                         [](const auto &info) { return std::string(info.param.name); });

// Both implementations produce the same schedules, so either can use the other's.
TEST(KelAesTest, SchedulesAreTheSameForBothImplementations) {
    if (!KelSecurityProcessorHasAes()) {
        GTEST_SKIP() << "processor lacks AES-NI";
    }
    std::mt19937 rng(14);
    for (size_t keyLength : {16, 24, 32}) {
        for (int round = 0; round < 20; ++round) {
            const Bytes key = RandomBytes(rng, keyLength);
            KelAesEncKeySched a, b;
            KelAesDecKeySched da, db;
            ASSERT_TRUE(KelAesEncKeySchedConstruct_C_(&a, key.data(), keyLength));
            ASSERT_TRUE(KelAesEncKeySchedConstruct_AESNI_(&b, key.data(), keyLength));
            ASSERT_EQ(a.numRoundKeys, b.numRoundKeys);
            // Compares the keys through roundKeys rather than whole structures, since each
            // schedule points into its own storage and the pointers differ.
            ASSERT_EQ(0, memcmp(a.roundKeys, b.roundKeys, 16 * a.numRoundKeys));
            KelAesDecKeySchedConstruct_C_(&da, &a);
            // Both decryption schedules start from a, so a mismatch can only come from the
            // derivation itself.
            KelAesDecKeySchedConstruct_AESNI_(&db, &a);
            ASSERT_EQ(0, memcmp(da.roundKeys, db.roundKeys, 16 * da.numRoundKeys));
        }
    }
}

// Installs no variant, so it sees the functions that the module's own initialisation chose.
TEST(KelAesTest, InitializationSelectsAesNiWhenPresent) {
    EXPECT_EQ(KelAesUsingAesNi(), HaveAesNi());
    EXPECT_FALSE(KelAesUsingArmCrypt());
    if (HaveAesNi()) {
        EXPECT_EQ(kelAesEncKeySchedEncrypt_Fn, &KelAesEncKeySchedEncrypt_AESNI_);
    }
}

TEST(KelAesTest, FailsBeforeInitialization) {
    const AesVariant none = {"None", nullptr, nullptr, nullptr, nullptr, nullptr, false};
    KelAesEncKeySched enc;
    KelAesDecKeySched dec;
    const KelUint8 key[16] = {};
    KelUint8 block[16] = {};
    // Built while a working variant is still selected, so the later refusals come from the absent
    // functions and not from a bad schedule.
    ASSERT_EQ(KelAesEncKeySchedConstruct(&enc, key, sizeof(key)), &enc);
    ScopedAesVariant scoped(none);
    EXPECT_EQ(KelAesEncKeySchedConstruct(&enc, key, sizeof(key)), nullptr);
    EXPECT_FALSE(KelAesEncKeySchedEncrypt(&enc, block, block));
    EXPECT_FALSE(KelAesEncKeySchedEncryptCtr(&enc, block, block, block, 16));
    EXPECT_EQ(KelAesDecKeySchedConstruct(&dec, &enc), nullptr);
    EXPECT_FALSE(KelAesDecKeySchedDecrypt(&dec, block, block));
    EXPECT_FALSE(KelAesDoSelfTests());
}

TEST(KelAesTest, TablesFollowFromTheSBox) {
    EXPECT_EQ(KelAesSBox[0x00], 0x63);
    EXPECT_EQ(KelAesSBox[0x01], 0x7c);
    EXPECT_EQ(KelAesInvSBox[0x7c], 0x01);
    // T0 of x is the S-box byte times the MixColumns column (2, 1, 1, 3).
    EXPECT_EQ(KelAesTBox0[0x00], 0xc66363a5u);
    EXPECT_EQ(KelAesTBox1[0x00], 0xa5c66363u);
    EXPECT_EQ(KelAesTBox2[0x00], 0x63a5c663u);
    EXPECT_EQ(KelAesTBox3[0x00], 0x6363a5c6u);
    // InvT0 of x is the inverse S-box byte times (14, 9, 13, 11).
    EXPECT_EQ(KelAesInvTBox0[0x00], 0x51f4a750u);
    EXPECT_EQ(KelAesInvTBox1[0x00], 0x5051f4a7u);
    EXPECT_EQ(KelAesInvTBox2[0x00], 0xa75051f4u);
    EXPECT_EQ(KelAesInvTBox3[0x00], 0xf4a75051u);
}
