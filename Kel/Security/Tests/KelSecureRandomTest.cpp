/*
 * Runs the random generator next to OpenSSL's CTR-DRBG on the same entropy, nonce and extra input,
 * then checks request limits, reseeding, nonces and failure handling on their own. In test mode
 * the caller supplies nonce and entropy, which makes the output repeatable and comparable;
 * otherwise entropy comes from the entropy source. Some tests write the generator's fields
 * directly to reach rare states, such as a reseed counter near its limit or a repeated block. The
 * entropy source is shared by the process, so the test that switches it off must switch it on
 * again.
 */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>

#include "Kel/Security/KelEntropy.h"
#include "Kel/Security/KelSecureRandomGenerator.h"
#include "Kel/Security/Tests/KelSecurityTestSupport.h"

using namespace kelsectest;

namespace {

// OpenSSL's CTR-DRBG (AES-128, derivation function) over a TEST-RAND parent
// that hands out exactly the entropy and nonce we give it.
class OsslCtrDrbg {
  public:
    // The parent gets its strength and entropy before it is instantiated, and is instantiated
    // before the child, because the child draws its seed from it during its own instantiate call.
    OsslCtrDrbg(const Bytes &entropy, const Bytes &nonce, const Bytes &personalization,
                unsigned reseedRequests = 0) {
        testRand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
        ctrDrbg = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
        parent = EVP_RAND_CTX_new(testRand, nullptr);
        // The parent must be at least as strong as the 128 bits the child asks for below; OpenSSL
        // refuses a weaker parent.
        unsigned strength = 256;
        OSSL_PARAM strengthParams[] = {OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
                                       OSSL_PARAM_construct_end()};
        EXPECT_TRUE(EVP_RAND_CTX_set_params(parent, strengthParams));
        SetEntropy(entropy, &nonce);
        EXPECT_TRUE(EVP_RAND_instantiate(parent, strength, 0, nullptr, 0, nullptr));
        drbg = EVP_RAND_CTX_new(ctrDrbg, parent);
        int useDf = 1;
        // 0 turns OpenSSL's own reseed schedules off unless a test asks for one.
        int timeInterval = 0;
        // These entries hold the addresses of the locals above, which must therefore live until
        // the set call returns. The cipher length of 0 lets OpenSSL measure the string itself.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, const_cast<char *>("AES-128-CTR"), 0),
            OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &useDf),
            OSSL_PARAM_construct_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, &reseedRequests),
            OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_RESEED_TIME_INTERVAL, &timeInterval),
            OSSL_PARAM_construct_end()};
        EXPECT_TRUE(EVP_RAND_CTX_set_params(drbg, params));
        // OpenSSL puts its own text in place of a null personalisation; an
        // empty non-null one means none.
        static const unsigned char none = 0;
        EXPECT_TRUE(EVP_RAND_instantiate(drbg, 128, 0, personalization.empty() ? &none : personalization.data(),
                                         personalization.size(), nullptr));
    }
    ~OsslCtrDrbg() {
        EVP_RAND_CTX_free(drbg);
        EVP_RAND_CTX_free(parent);
        EVP_RAND_free(ctrDrbg);
        EVP_RAND_free(testRand);
    }
    // The object owns four raw OpenSSL handles, and a copy would free them a second time.
    OsslCtrDrbg(const OsslCtrDrbg &) = delete;
    OsslCtrDrbg &operator=(const OsslCtrDrbg &) = delete;

    // The entropy the next reseed draws.
    void SetEntropy(const Bytes &entropy, const Bytes *nonce = nullptr) {
        // Room for entropy, an optional nonce and the end marker; n keeps the marker directly
        // after the last entry used.
        OSSL_PARAM params[3];
        int n = 0;
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                                        const_cast<KelUint8 *>(entropy.data()), entropy.size());
        if (nonce) {
            params[n++] = OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE,
                                                            const_cast<KelUint8 *>(nonce->data()), nonce->size());
        }
        params[n] = OSSL_PARAM_construct_end();
        EXPECT_TRUE(EVP_RAND_CTX_set_params(parent, params));
    }

    // With prediction resistance the DRBG reseeds from its parent before producing output, so
    // SetEntropy must supply that entropy first.
    Bytes Generate(size_t length, bool predictionResistance, const Bytes &additional) {
        Bytes out(length);
        EXPECT_TRUE(EVP_RAND_generate(drbg, out.data(), length, 128, predictionResistance ? 1 : 0,
                                      additional.empty() ? nullptr : additional.data(), additional.size()));
        return out;
    }

    // No entropy is passed here, so the DRBG takes it from the parent, as set by the last
    // SetEntropy.
    void Reseed(const Bytes &additional) {
        EXPECT_TRUE(EVP_RAND_reseed(drbg, 0, nullptr, 0, additional.empty() ? nullptr : additional.data(),
                                    additional.size()));
    }

  private:
    EVP_RAND *testRand = nullptr;
    EVP_RAND *ctrDrbg = nullptr;
    EVP_RAND_CTX *parent = nullptr;
    EVP_RAND_CTX *drbg = nullptr;
};

// Turns a test vector's pointer and bit length into bytes: 128 bits give 16. A null pointer gives
// an empty value whatever the length, which OsslCtrDrbg treats as absent input.
Bytes Span(const KelUint8 *p, size_t bits) { return p ? Bytes(p, p + bits / 8) : Bytes(); }

bool AllZero(const void *p, size_t n) {
    const auto *b = static_cast<const KelUint8 *>(p);
    return std::all_of(b, b + n, [](KelUint8 x) { return x == 0; });
}

// gtest builds a new fixture for each test, so each starts the same random sequence from seed 30
// whatever ran before. The generator is not constructed here; tests do that themselves, in the
// mode they need.
class KelSecureRandomTest : public ::testing::Test {
  protected:
    std::mt19937 rng{30};
    KelSecureRandomGenerator generator;
};

}  // namespace

// The embedded self-test answers are what OpenSSL computes from the same inputs.
TEST_F(KelSecureRandomTest, SelfTestVectorsMatchOpenSsl) {
    size_t count = 0;
    const KelSecureRandomTestGroup_ *groups = KelSecureRandomGetTestGroups_(&count);
    ASSERT_EQ(count, 8u);
    for (size_t g = 0; g < count; ++g) {
        const KelSecureRandomTestGroup_ &group = groups[g];
        for (KelUint32 i = 0; i < group.vectorCount; ++i) {
            const KelSecureRandomTestVector_ &v = group.vectors[i];
            OsslCtrDrbg ossl(Span(v.entropyInput, group.entropyInputLength), Span(v.nonce, group.nonceLength),
                             Span(v.personalization, group.personalizationLength));
            Bytes out;
            // Each row is one generate call: the additional input, then the entropy used if the
            // group asks for prediction resistance.
            const KelUint8 *rounds[2][2] = {{v.additionalInput1, v.entropyInputPr1},
                                            {v.additionalInput2, v.entropyInputPr2}};
            for (const auto &round : rounds) {
                if (group.predictionResistance) {
                    ossl.SetEntropy(Span(round[1], group.entropyInputLength));
                }
                out = ossl.Generate(group.returnedBitsLength / 8, group.predictionResistance != 0,
                                    Span(round[0], group.additionalInputLength));
            }
            // out is overwritten by the second call, so just that result is compared; the first
            // call still matters because it advances the state.
            EXPECT_EQ(out, Span(v.returnedBits, group.returnedBitsLength)) << "group " << g;
        }
    }
    EXPECT_TRUE(KelSecureRandomDoSelfTests());
}

// Random inputs of every shape, run through both generators call by call:
// generate with and without additional input and prediction resistance,
// explicit reseeds, and output lengths that are not whole blocks.
TEST_F(KelSecureRandomTest, MatchesOpenSslOnRandomInput) {
    for (int round = 0; round < 40; ++round) {
        // rng() % 110 adds 0 to 109, so entropy is 16 to 125 bytes long; 125 is the longest that
        // test mode accepts.
        const Bytes entropy = RandomBytes(rng, 16 + rng() % 110);
        const Bytes nonce = RandomBytes(rng, 8);
        const Bytes personalization = RandomBytes(rng, (round % 2) ? rng() % 101 : 0);
        ASSERT_TRUE(KelSecureRandomGeneratorConstructTestMode(&generator, personalization.data(),
                                                              personalization.size(), nonce.data(), nonce.size(),
                                                              entropy.data(), entropy.size()));
        OsslCtrDrbg ossl(entropy, nonce, personalization);
        std::vector<Bytes> keep;  // the generator refers to its test entropy until it uses it
        for (int call = 0; call < 6; ++call) {
            const size_t length = 1 + rng() % kelSecureRandomMaxRequest;
            const Bytes additional = RandomBytes(rng, (rng() % 2) ? rng() % 101 : 0);
            const int action = static_cast<int>(rng() % 3);  // 0 plain, 1 prediction resistance, 2 reseed first
            if (action != 0) {
                keep.push_back(RandomBytes(rng, 16 + rng() % 110));
                // Both sides get the same fresh entropy before either acts: action 1 consumes it
                // inside the generate call, action 2 in the explicit reseed. For action 0 none is
                // supplied, as neither side should reseed.
                ASSERT_TRUE(KelSecureRandomGeneratorSetNextTestModeEntropy(&generator, keep.back().data(),
                                                                           keep.back().size()));
                ossl.SetEntropy(keep.back());
            }
            if (action == 2) {
                ASSERT_TRUE(KelSecureRandomGeneratorReseed(&generator, additional.data(), additional.size()));
                ossl.Reseed(additional);
            }
            Bytes ours(length);
            ASSERT_TRUE(KelSecureRandomGeneratorGenerateEx(&generator, ours.data(), length, action == 1,
                                                           additional.data(), additional.size()));
            ASSERT_EQ(ours, ossl.Generate(length, action == 1, additional))
                << "round " << round << " call " << call << " action " << action;
        }
        KelSecureRandomGeneratorDestruct(&generator);
        EXPECT_TRUE(AllZero(&generator, sizeof(generator)));
    }
}

// Reaching the reseed interval reseeds from the entropy source, as OpenSSL does
// with the same interval.
TEST_F(KelSecureRandomTest, ReseedsAtTheIntervalLikeOpenSsl) {
    const Bytes entropy = RandomBytes(rng, 32), nonce = RandomBytes(rng, 8), next = RandomBytes(rng, 32);
    ASSERT_TRUE(KelSecureRandomGeneratorConstructTestMode(&generator, nullptr, 0, nonce.data(), nonce.size(),
                                                          entropy.data(), entropy.size()));
    // OpenSSL reseeds when its count (1 after seeding) reaches 3; ours when it
    // passes 100,000: start ours two requests short.
    OsslCtrDrbg ossl(entropy, nonce, Bytes(), 3);
    // Our counter goes from interval - 1 to interval and then interval + 1 over the first two
    // calls. The third call finds it past the interval, reseeds from next, which sets it to 1, and
    // ends at 2; the fourth leaves the 3 checked below.
    generator.reseedCounter = kelSecureRandomReseedInterval - 1;
    ASSERT_TRUE(KelSecureRandomGeneratorSetNextTestModeEntropy(&generator, next.data(), next.size()));
    ossl.SetEntropy(next);
    for (int call = 0; call < 4; ++call) {
        Bytes ours(48);
        ASSERT_TRUE(KelSecureRandomGeneratorGenerate(&generator, ours.data(), ours.size()));
        ASSERT_EQ(ours, ossl.Generate(48, false, Bytes())) << call;
    }
    EXPECT_EQ(generator.reseedCounter, 3u);
    KelSecureRandomGeneratorDestruct(&generator);
}

TEST_F(KelSecureRandomTest, ConstructPrimesTheContinuousTest) {
    ASSERT_EQ(KelSecureRandomGeneratorConstruct(&generator, nullptr, 0), &generator);
    EXPECT_FALSE(KelSecureRandomGeneratorHadCatastrophicError(&generator));
    EXPECT_FALSE(generator.testMode);
    EXPECT_EQ(generator.reseedCounter, 2u);  // the priming request counts
    // A real block has been stored, so the first block handed to a caller already has something to
    // be compared with.
    EXPECT_FALSE(AllZero(generator.previousBlock, 16));
    Bytes a(32), b(32);
    ASSERT_TRUE(KelSecureRandomGeneratorGenerate(&generator, a.data(), a.size()));
    ASSERT_TRUE(KelSecureRandomGeneratorGenerate(&generator, b.data(), b.size()));
    EXPECT_NE(a, b);
    KelSecureRandomGeneratorDestruct(&generator);
}

TEST_F(KelSecureRandomTest, RequestLimits) {
    const Bytes personalization(101, 1);
    EXPECT_EQ(KelSecureRandomGeneratorConstruct(&generator, personalization.data(), 101), nullptr);
    // Refused personalisation leaves an all-zero generator, and that state is itself reported as a
    // catastrophic error.
    EXPECT_TRUE(KelSecureRandomGeneratorHadCatastrophicError(&generator));
    EXPECT_TRUE(AllZero(&generator, sizeof(generator)));
    ASSERT_TRUE(KelSecureRandomGeneratorConstruct(&generator, personalization.data(), 100));

    Bytes out(kelSecureRandomMaxRequest + 1, 0xee);
    // Snapshot to show that an over-long request is merely refused: neither generator nor output
    // buffer changes, in contrast to a catastrophic failure, which clears both.
    KelSecureRandomGenerator before = generator;
    EXPECT_FALSE(KelSecureRandomGeneratorGenerate(&generator, out.data(), 501));
    EXPECT_EQ(0, memcmp(&before, &generator, sizeof(generator)));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](KelUint8 x) { return x == 0xee; }));
    const Bytes additional(101, 2);
    EXPECT_FALSE(KelSecureRandomGeneratorGenerateEx(&generator, out.data(), 16, false, additional.data(), 101));
    EXPECT_FALSE(KelSecureRandomGeneratorReseed(&generator, additional.data(), 101));
    EXPECT_EQ(0, memcmp(&before, &generator, sizeof(generator)));
    EXPECT_TRUE(KelSecureRandomGeneratorGenerate(&generator, out.data(), 500));
    EXPECT_TRUE(KelSecureRandomGeneratorGenerateEx(&generator, out.data(), 500, true, additional.data(), 100));
    // 16 bytes would be an accepted length in test mode; the refusal comes from the generator not
    // being in it.
    EXPECT_FALSE(KelSecureRandomGeneratorSetNextTestModeEntropy(&generator, additional.data(), 16));
    KelSecureRandomGeneratorDestruct(&generator);
}

TEST_F(KelSecureRandomTest, ReseedsFromTheEntropySourceAfterTheInterval) {
    ASSERT_TRUE(KelSecureRandomGeneratorConstruct(&generator, nullptr, 0));
    // A counter equal to the interval still serves one request. The next finds interval + 1,
    // reseeds to 1 and counts itself, giving 2.
    generator.reseedCounter = kelSecureRandomReseedInterval;
    Bytes out(64);
    ASSERT_TRUE(KelSecureRandomGeneratorGenerate(&generator, out.data(), out.size()));
    EXPECT_EQ(generator.reseedCounter, kelSecureRandomReseedInterval + 1);
    ASSERT_TRUE(KelSecureRandomGeneratorGenerate(&generator, out.data(), out.size()));
    EXPECT_EQ(generator.reseedCounter, 2u);
    KelSecureRandomGeneratorDestruct(&generator);
}

TEST_F(KelSecureRandomTest, EachInstantiationTakesTheNextNonce) {
    // The nonce counter belongs to no single generator and other tests move it, so the checks use
    // differences from this first value.
    const KelUint64 first = KelSecureRandomGetInstantiationNonce_();
    KelSecureRandomGenerator other;
    ASSERT_TRUE(KelSecureRandomGeneratorConstruct(&generator, nullptr, 0));
    EXPECT_EQ(KelSecureRandomGetInstantiationNonce_(), first + 1);
    ASSERT_TRUE(KelSecureRandomGeneratorConstruct(&other, nullptr, 0));
    EXPECT_EQ(KelSecureRandomGetInstantiationNonce_(), first + 2);
    // Test mode brings its own nonce.
    const Bytes entropy(32, 3), nonce(8, 4);
    KelSecureRandomGenerator test;
    ASSERT_TRUE(KelSecureRandomGeneratorConstructTestMode(&test, nullptr, 0, nonce.data(), 8, entropy.data(), 32));
    EXPECT_EQ(KelSecureRandomGetInstantiationNonce_(), first + 2);
    KelSecureRandomGeneratorDestruct(&test);
    KelSecureRandomGeneratorDestruct(&other);
    KelSecureRandomGeneratorDestruct(&generator);
}

TEST_F(KelSecureRandomTest, TestModeArguments) {
    // Each is one byte longer than its limit, so the over-long cases still point at real memory.
    const Bytes entropy(126, 5), nonce(9, 6);
    // A nonce of length 0 is accepted as long as its pointer is not null, while entropy must have
    // at least one byte.
    struct Case {
        const KelUint8 *nonce;
        size_t nonceLength;
        const KelUint8 *entropy;
        size_t entropyLength;
        bool ok;
    } cases[] = {
        {nonce.data(), 8, entropy.data(), 125, true},
        {nonce.data(), 0, entropy.data(), 1, true},
        {nonce.data(), 9, entropy.data(), 32, false},  // nonce too long
        {nullptr, 0, entropy.data(), 32, false},       // no nonce
        {nonce.data(), 8, entropy.data(), 126, false}, // entropy too long
        {nonce.data(), 8, entropy.data(), 0, false},   // no entropy
        {nonce.data(), 8, nullptr, 0, false},
    };
    for (const Case &c : cases) {
        const bool ok = KelSecureRandomGeneratorConstructTestMode(&generator, nullptr, 0, c.nonce, c.nonceLength,
                                                                  c.entropy, c.entropyLength) != nullptr;
        EXPECT_EQ(ok, c.ok) << c.nonceLength << "/" << c.entropyLength;
        if (ok) {
            // Test mode makes no priming request, so the first block goes to the caller and output
            // can match OpenSSL from the start.
            EXPECT_TRUE(AllZero(generator.previousBlock, 16));
            EXPECT_EQ(generator.testModeEntropy, nullptr);  // used up
            EXPECT_FALSE(KelSecureRandomGeneratorSetNextTestModeEntropy(&generator, entropy.data(), 126));
            // A reseed without fresh test entropy is a catastrophic failure.
            EXPECT_FALSE(KelSecureRandomGeneratorReseed(&generator, nullptr, 0));
            EXPECT_TRUE(KelSecureRandomGeneratorHadCatastrophicError(&generator));
        } else {
            EXPECT_TRUE(AllZero(&generator, sizeof(generator)));
        }
    }
}

// Two equal consecutive output blocks are a catastrophic failure.
TEST_F(KelSecureRandomTest, ContinuousTestStopsTheGenerator) {
    ASSERT_TRUE(KelSecureRandomGeneratorConstruct(&generator, nullptr, 0));
    // Make the previous block equal to the block the next request produces.
    Bytes v(generator.v, generator.v + 16);
    // The carry moves towards the front: a tail of 00 ff becomes 01 00, and the loop stops at the
    // first byte that does not wrap to 0.
    for (int i = 15; i >= 0; --i) {  // V + 1, big-endian
        if (++v[i] != 0) {
            break;
        }
    }
    // The next output block is the encryption of V + 1 under the current key, so storing it as
    // previousBlock forces a match. The increment was made on a copy, and generator.v keeps its
    // value.
    ASSERT_TRUE(KelAesEncKeySchedEncrypt(&generator.key, v.data(), generator.previousBlock));
    Bytes out(32, 0xee);
    EXPECT_FALSE(KelSecureRandomGeneratorGenerate(&generator, out.data(), out.size()));
    EXPECT_TRUE(KelSecureRandomGeneratorHadCatastrophicError(&generator));
    EXPECT_TRUE(AllZero(&generator, sizeof(generator)));
    // out was filled with 0xee, so zeros show that the failed request cleared it and left no
    // output for the caller.
    EXPECT_TRUE(AllZero(out.data(), out.size()));
    EXPECT_FALSE(KelSecureRandomGeneratorGenerate(&generator, out.data(), 16));
    EXPECT_FALSE(KelSecureRandomGeneratorReseed(&generator, nullptr, 0));
}

TEST_F(KelSecureRandomTest, RandomDeviceUnavailable) {
    KelSecureRandomGenerator running;
    ASSERT_TRUE(KelSecureRandomGeneratorConstruct(&running, nullptr, 0));
    // This affects the whole process. From here to KelEntropyInitialize the checks are EXPECT, not
    // ASSERT, so a failed one cannot leave the function early with the source still off for later
    // tests.
    KelEntropyUninitialize();
    EXPECT_EQ(KelSecureRandomGeneratorConstruct(&generator, nullptr, 0), nullptr);
    EXPECT_TRUE(KelSecureRandomGeneratorHadCatastrophicError(&generator));
    // A running generator fails as soon as it needs entropy.
    Bytes out(16);
    EXPECT_TRUE(KelSecureRandomGeneratorGenerate(&running, out.data(), 16));
    EXPECT_FALSE(KelSecureRandomGeneratorGenerateEx(&running, out.data(), 16, true, nullptr, 0));
    EXPECT_TRUE(KelSecureRandomGeneratorHadCatastrophicError(&running));
    ASSERT_TRUE(KelEntropyInitialize());
    EXPECT_TRUE(KelSecureRandomGeneratorConstruct(&generator, nullptr, 0));
    KelSecureRandomGeneratorDestruct(&generator);
}

TEST(KelEntropyTest, Generate) {
    KelUint8 buffer[125];
    for (size_t length : {0, 7, 8, 15, 16}) {
        memset(buffer, 0xee, sizeof(buffer));
        // Requests of up to 16 bytes must return 0 and clear the buffer; 17 is the first length to
        // succeed.
        EXPECT_EQ(KelEntropyGenerate(buffer, length), 0u) << length;
        EXPECT_TRUE(AllZero(buffer, length));
    }
    EXPECT_EQ(KelEntropyGenerate(buffer, 17), 17u);
    KelUint8 again[125];
    ASSERT_EQ(KelEntropyGenerate(buffer, 125), 125u);
    ASSERT_EQ(KelEntropyGenerate(again, 125), 125u);
    // Compares from byte 16 on, 125 - 16 = 109 bytes, so a difference in the first 16 bytes alone
    // does not satisfy the check.
    EXPECT_NE(0, memcmp(buffer + 16, again + 16, 109));
}
