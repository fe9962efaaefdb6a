/*
 * Compares the keyed SHA-1 code with OpenSSL over many key and data lengths, and checks
 * truncation, restarting, destruction and failure. A context is constructed with its key, updated
 * one or more times and finished; after that, Init starts the next message under the same key. The
 * suite runs for each block function in sha1Variants, except the last test, which runs with none
 * selected.
 */
#include <gtest/gtest.h>

#include "Kel/Security/KelHmacSha1.h"
#include "Kel/Security/Tests/KelSecurityTestSupport.h"

using namespace kelsectest;

namespace {

// Construct leaves the context ready for its first message, so no Init is needed here. It returns
// the context itself on success.
Bytes Hmac(const Bytes &key, const Bytes &data, size_t length = 20) {
    KelHmacCtx_KelSha1Ctx ctx;
    EXPECT_EQ(KelHmacCtx_KelSha1CtxConstruct(&ctx, key.data(), key.size()), &ctx);
    EXPECT_TRUE(KelHmacCtx_KelSha1CtxUpdate(&ctx, data.data(), data.size()));
    Bytes out(length);
    EXPECT_TRUE(KelHmacCtx_KelSha1CtxFinal(&ctx, out.data(), length));
    KelHmacCtx_KelSha1CtxDestruct(&ctx);
    return out;
}

class KelHmacSha1Test : public Sha1VariantTest {};

}  // namespace

// The RFC 2202 cases.
TEST_P(KelHmacSha1Test, SelfTestsPass) { EXPECT_TRUE(KelHmacSha1DoSelfTests()); }

TEST_P(KelHmacSha1Test, MatchesOpenSslOnRandomInput) {
    std::mt19937 rng(20);
    for (size_t keyLength : {0, 1, 19, 20, 63, 64, 65, 80, 200}) {
        // The inner hash starts with a 64-byte key block, so 55 and 56 data bytes hash as 119 and
        // 120, either side of the point where padding needs another block.
        for (size_t dataLength : {0, 1, 20, 55, 56, 63, 64, 65, 119, 120, 1024, 1500}) {
            const Bytes key = RandomBytes(rng, keyLength);
            const Bytes data = RandomBytes(rng, dataLength);
            ASSERT_EQ(Hmac(key, data), OsslHmacSha1(key, data)) << keyLength << "/" << dataLength;
        }
    }
}

TEST_P(KelHmacSha1Test, TruncatesAndRestarts) {
    std::mt19937 rng(21);
    const Bytes key = RandomBytes(rng, 16);
    const Bytes data = RandomBytes(rng, 100);
    const Bytes full = OsslHmacSha1(key, data);

    KelHmacCtx_KelSha1Ctx ctx;
    ASSERT_TRUE(KelHmacCtx_KelSha1CtxConstruct(&ctx, key.data(), key.size()));
    ASSERT_TRUE(KelHmacCtx_KelSha1CtxUpdate(&ctx, data.data(), 30));
    ASSERT_TRUE(KelHmacCtx_KelSha1CtxUpdate(&ctx, data.data() + 30, 70));
    KelUint8 out[21] = {};
    EXPECT_FALSE(KelHmacCtx_KelSha1CtxFinal(&ctx, out, 21));  // refused, context still usable
    ASSERT_TRUE(KelHmacCtx_KelSha1CtxFinal(&ctx, out, 10));
    EXPECT_EQ(Bytes(out, out + 10), Bytes(full.begin(), full.begin() + 10));
    // The byte after the truncated result is still zero: neither the refused call nor the 10-byte
    // one wrote there.
    EXPECT_EQ(out[10], 0);
    // A finished message needs Init before the next one.
    EXPECT_FALSE(KelHmacCtx_KelSha1CtxUpdate(&ctx, data.data(), 1));
    // The first pass restarts after a truncated result and the second after a full one, so Final
    // must leave the keyed inner and outer states intact.
    for (int again = 0; again < 2; ++again) {
        ASSERT_TRUE(KelHmacCtx_KelSha1CtxInit(&ctx));
        ASSERT_TRUE(KelHmacCtx_KelSha1CtxUpdate(&ctx, data.data(), data.size()));
        ASSERT_TRUE(KelHmacCtx_KelSha1CtxFinal(&ctx, out, 20));
        EXPECT_EQ(Bytes(out, out + 20), full);
    }
    KelHmacCtx_KelSha1CtxDestruct(&ctx);
    // Destruct must close all three, since inner and outer hold state derived from the key.
    for (const KelSha1Ctx *c : {&ctx.working, &ctx.inner, &ctx.outer}) {
        EXPECT_EQ(c->buffered, -1);
        EXPECT_EQ(c->count, 0u);
    }
}

// A key longer than a block is replaced by its digest.
TEST_P(KelHmacSha1Test, LongKeyEqualsItsDigest) {
    std::mt19937 rng(22);
    const Bytes key = RandomBytes(rng, 80);
    Bytes digest(20);
    ASSERT_TRUE(KelSha1(key.data(), key.size(), digest.data()));
    const Bytes data = ToBytes("message");
    EXPECT_EQ(Hmac(key, data), Hmac(digest, data));
}

INSTANTIATE_TEST_SUITE_P(Variants, KelHmacSha1Test, ::testing::ValuesIn(sha1Variants),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KelHmacSha1UninitializedTest, ConstructFails) {
    ScopedSha1Variant none(nullptr);
    KelHmacCtx_KelSha1Ctx ctx;
    EXPECT_EQ(KelHmacCtx_KelSha1CtxConstruct(&ctx, "key", 3), nullptr);
    EXPECT_EQ(ctx.inner.buffered, -1);  // the partial contexts were destroyed
    EXPECT_FALSE(KelHmacSha1DoSelfTests());
}
