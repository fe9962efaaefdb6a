/*
 * Checks MD5 and SHA-1 against published vectors, against OpenSSL on seeded random input, and by
 * looking at context fields after finishing, after destruction and near the length limit. The
 * Check templates hold the test bodies and call a digest through an Ops type, so the same checks
 * serve both algorithms. MD5 runs them once, while SHA-1 runs them for each entry of sha1Variants.
 * Further tests cover the raw block functions, the choice of variant and the behaviour with none
 * selected.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Kel/Security/KelMd5.h"
#include "Kel/Security/KelSha1.h"
#include "Kel/Security/Tests/KelSecurityTestSupport.h"

using namespace kelsectest;

namespace {

struct DigestCase {
    const char *message;
    // The input is message repeated this many times, so 1234567890 with 8 gives 80 bytes.
    size_t repeat;
    const char *md5Hex;   // null: not an RFC 1321 case
    const char *sha1Hex;  // null: not a FIPS 180-2 case
};

// RFC 1321 appendix A.5 and FIPS 180-2 appendix A.
const DigestCase digestCases[] = {
    {"", 1, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", 1, "0cc175b9c0f1b6a831c399e269772661", nullptr},
    {"abc", 1, "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
    {"abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1, "d174ab98d277d9f5a5611c2c9f419d9f",
     nullptr},
    {"1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a", nullptr},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, nullptr,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a", 1000000, nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

Bytes Message(const DigestCase &c) {
    std::string m;
    for (size_t i = 0; i < c.repeat; ++i) {
        m += c.message;
    }
    return ToBytes(m);
}

// Generic access to both digests so one set of tests drives MD5 and every SHA-1 variant.
struct Md5Ops {
    using Ctx = KelMd5Ctx;
    // Also the selector in CheckStandardVectors: 16 picks the md5Hex column, any other length
    // picks sha1Hex.
    static constexpr size_t length = 16;
    static Ctx *Construct(Ctx *c) { return KelMd5CtxConstruct(c); }
    static KelBool Update(Ctx *c, const void *d, size_t n) { return KelMd5CtxUpdate(c, d, n); }
    static KelBool Final(Ctx *c, KelUint8 *out) { return KelMd5CtxFinal(c, out); }
    static void Destruct(Ctx *c) { KelMd5CtxDestruct(c); }
    static KelBool OneShot(const void *d, size_t n, KelUint8 *out) { return KelMd5(d, n, out); }
    static const EVP_MD *Reference() { return EVP_md5(); }
};

struct Sha1Ops {
    using Ctx = KelSha1Ctx;
    static constexpr size_t length = 20;
    static Ctx *Construct(Ctx *c) { return KelSha1CtxConstruct(c); }
    static KelBool Update(Ctx *c, const void *d, size_t n) { return KelSha1CtxUpdate(c, d, n); }
    static KelBool Final(Ctx *c, KelUint8 *out) { return KelSha1CtxFinal(c, out); }
    static void Destruct(Ctx *c) { KelSha1CtxDestruct(c); }
    static KelBool OneShot(const void *d, size_t n, KelUint8 *out) { return KelSha1(d, n, out); }
    static const EVP_MD *Reference() { return EVP_sha1(); }
};

template <typename Ops>
Bytes OneShot(const Bytes &m) {
    Bytes out(Ops::length);
    EXPECT_TRUE(Ops::OneShot(m.data(), m.size(), out.data()));
    return out;
}

// Absorbs m in pieces of the given size (0: one update).
template <typename Ops>
Bytes InPieces(const Bytes &m, size_t piece) {
    typename Ops::Ctx ctx;
    Ops::Construct(&ctx);
    size_t off = 0;
    // The body runs at least once, so an empty message still gets one zero-length update. An
    // 80-byte message in pieces of 63 is absorbed as 63 and then 17 bytes.
    do {
        const size_t n = piece == 0 ? m.size() : std::min(piece, m.size() - off);
        EXPECT_TRUE(Ops::Update(&ctx, m.data() + off, n));
        off += n;
    } while (off < m.size());
    Bytes out(Ops::length);
    EXPECT_TRUE(Ops::Final(&ctx, out.data()));
    Ops::Destruct(&ctx);
    return out;
}

template <typename Ops>
void CheckStandardVectors() {
    for (const DigestCase &c : digestCases) {
        const char *hex = Ops::length == 16 ? c.md5Hex : c.sha1Hex;
        // A null entry means there is no published answer for this digest. The million-byte case,
        // for example, runs for SHA-1 but not for MD5.
        if (!hex) {
            continue;
        }
        const Bytes m = Message(c);
        const Bytes expected = FromHex(hex);
        SCOPED_TRACE(std::string(c.message).substr(0, 20) + " x" + std::to_string(c.repeat));
        EXPECT_EQ(OneShot<Ops>(m), expected);
        // 0 is a single update; 63, 64 and 65 fall just below, on and just above the 64-byte
        // block, so the bytes left over between updates differ.
        for (size_t piece : {0, 1, 63, 64, 65}) {
            if (piece == 1 && m.size() > 100000) {
                continue;
            }
            EXPECT_EQ(InPieces<Ops>(m, piece), expected) << "pieces of " << piece;
        }
    }
}

// Random messages of every length around the block and padding boundaries,
// absorbed in random pieces, against OpenSSL.
template <typename Ops>
void CheckAgainstOpenSsl(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> lengths;
    // Padding adds one byte and an 8-byte length, so 55 bytes still fit one 64-byte block and 56
    // need a second; 119 and 120 repeat this one block later.
    for (size_t n = 0; n <= 200; ++n) {
        lengths.push_back(n);
    }
    for (size_t n : {255, 256, 1000, 1024, 4095, 4096, 4097, 65536 + 17}) {
        lengths.push_back(n);
    }
    for (size_t n : lengths) {
        const Bytes m = RandomBytes(rng, n);
        const Bytes expected = OsslDigest(Ops::Reference(), m);
        ASSERT_EQ(OneShot<Ops>(m), expected) << "length " << n;
        typename Ops::Ctx ctx;
        Ops::Construct(&ctx);
        // A piece is 0 to 149 bytes. A draw of 0 makes an empty update and leaves off alone, so
        // the loop draws again. For n of 0 the body is skipped and Final directly follows
        // Construct.
        for (size_t off = 0; off < n;) {
            const size_t piece = std::min<size_t>(rng() % 150, n - off);
            ASSERT_TRUE(Ops::Update(&ctx, m.data() + off, piece));
            off += piece;
        }
        Bytes out(Ops::length);
        ASSERT_TRUE(Ops::Final(&ctx, out.data()));
        ASSERT_EQ(out, expected) << "length " << n << " in pieces";
    }
}

// Checks that Final closes a context until it is constructed again, and that Destruct closes it as
// well.
template <typename Ops>
void CheckFinishedContext() {
    typename Ops::Ctx ctx, copy;
    KelUint8 out[20];
    Ops::Construct(&ctx);
    ASSERT_TRUE(Ops::Update(&ctx, "ab", 2));
    // Plain assignment must carry the whole state, including the two bytes that have not yet
    // filled a block.
    copy = ctx;
    ASSERT_TRUE(Ops::Final(&ctx, out));
    EXPECT_FALSE(Ops::Update(&ctx, "c", 1));
    EXPECT_FALSE(Ops::Final(&ctx, out));
    // A copy taken before the end is still open and finishes the same message.
    ASSERT_TRUE(Ops::Update(&copy, "c", 1));
    Bytes full(Ops::length);
    ASSERT_TRUE(Ops::Final(&copy, full.data()));
    EXPECT_EQ(full, OsslDigest(Ops::Reference(), ToBytes("abc")));

    Ops::Construct(&ctx);
    Ops::Destruct(&ctx);
    // A buffered value of -1 marks a closed context, which is why Update and Final below must
    // fail.
    EXPECT_EQ(ctx.buffered, -1);
    EXPECT_EQ(ctx.count, 0u);
    EXPECT_FALSE(Ops::Update(&ctx, "a", 1));
    EXPECT_FALSE(Ops::Final(&ctx, out));
}

// count holds bits, so one byte adds 8. It is written directly, since reaching the limit by
// hashing would take about 2^61 bytes.
template <typename Ops>
void CheckBitCountLimit() {
    typename Ops::Ctx ctx;
    Ops::Construct(&ctx);
    ctx.count = UINT64_MAX - 7;  // one more byte would pass 2^64 - 1
    EXPECT_FALSE(Ops::Update(&ctx, "a", 1));
    // The byte above would have made the count exactly 2^64, one too many. An empty update adds
    // nothing and is accepted even here.
    EXPECT_TRUE(Ops::Update(&ctx, "a", 0));
    EXPECT_EQ(ctx.count, UINT64_MAX - 7);
    ctx.count = UINT64_MAX - 8;  // exactly reaches 2^64 - 1
    EXPECT_TRUE(Ops::Update(&ctx, "a", 1));
    EXPECT_EQ(ctx.count, UINT64_MAX);
    // A length whose bit count itself overflows 64 bits.
    Ops::Construct(&ctx);
    // With a 64-bit size_t this is 2^62 - 1 bytes, or 2^65 - 8 bits, which wraps to 2^64 - 8.
    // Added to a count of 0 that would look acceptable, so the byte length itself must be checked.
    // The refusal must also come before any reading, as the string is far shorter.
    EXPECT_FALSE(Ops::Update(&ctx, "a", SIZE_MAX / 4));
    EXPECT_EQ(ctx.count, 0u);
}

// A separate fixture type gives these tests their own suite name, so they can be instantiated
// apart from other suites on the same base.
class KelSha1VariantTest : public Sha1VariantTest {};

}  // namespace

TEST(KelMd5Test, StandardVectors) { CheckStandardVectors<Md5Ops>(); }
TEST(KelMd5Test, MatchesOpenSslOnRandomInput) { CheckAgainstOpenSsl<Md5Ops>(1); }
TEST(KelMd5Test, FinishedContextRefusesUse) { CheckFinishedContext<Md5Ops>(); }
TEST(KelMd5Test, BitCountLimit) { CheckBitCountLimit<Md5Ops>(); }

TEST_P(KelSha1VariantTest, StandardVectors) { CheckStandardVectors<Sha1Ops>(); }
TEST_P(KelSha1VariantTest, MatchesOpenSslOnRandomInput) { CheckAgainstOpenSsl<Sha1Ops>(2); }
TEST_P(KelSha1VariantTest, FinishedContextRefusesUse) { CheckFinishedContext<Sha1Ops>(); }
TEST_P(KelSha1VariantTest, BitCountLimit) { CheckBitCountLimit<Sha1Ops>(); }
TEST_P(KelSha1VariantTest, SelfTestsPass) { EXPECT_TRUE(KelSha1DoSelfTests()); }

// The block functions agree on many consecutive blocks from any starting state.
TEST_P(KelSha1VariantTest, BlockFunctionMatchesPortable) {
    std::mt19937 rng(3);
    for (size_t blocks : {1, 2, 7, 64}) {
        const Bytes data = RandomBytes(rng, 64 * blocks);
        KelSha1Ctx a, b;
        KelSha1CtxConstruct(&a);
        // Random chaining values replace the standard starting state, so agreement does not depend
        // on that one state.
        for (auto &h : a.state) {
            h = static_cast<KelUint32>(rng());
        }
        b = a;
        GetParam().fn(&a, data.data(), blocks);
        KelSha1CtxUpdate_C_(&b, data.data(), blocks);
        EXPECT_EQ(0, memcmp(a.state, b.state, sizeof(a.state))) << blocks << " blocks";
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, KelSha1VariantTest, ::testing::ValuesIn(sha1Variants),
                         [](const auto &info) { return std::string(info.param.name); });

// The SHA extensions come first, then SSSE3, then the portable function.
TEST(KelSha1Test, InitializationSelectsFastestPresent) {
    EXPECT_EQ(KelSha1UsingShaNi(), HaveShaNi());
    EXPECT_EQ(KelSha1UsingSsse3(), !HaveShaNi() && KelSecurityProcessorHasSsse3());
    EXPECT_FALSE(KelSha1UsingNeon());
    EXPECT_FALSE(KelSha1UsingArmCrypt());
}

// Without a selected block function every SHA-1 operation reports failure
// instead of calling through a null pointer.
TEST(KelSha1Test, FailsBeforeInitialization) {
    ScopedSha1Variant none(nullptr);
    KelSha1Ctx ctx;
    KelUint8 out[20];
    EXPECT_FALSE(KelSha1("abc", 3, out));
    KelSha1CtxConstruct(&ctx);
    EXPECT_FALSE(KelSha1CtxUpdate(&ctx, "abc", 3));
    EXPECT_FALSE(KelSha1CtxFinal(&ctx, out));
    EXPECT_EQ(ctx.buffered, 0);  // the context is left open
    EXPECT_FALSE(KelSha1DoSelfTests());
}
