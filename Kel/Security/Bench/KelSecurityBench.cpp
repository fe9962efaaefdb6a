// Throughput of the media-path primitives (ours: the kernel the processor
// selects; ours_<kernel>: each other kernel) beside OpenSSL's EVP (anchor) on
// the same data.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Security/KelAes.h"
#include "Kel/Security/KelHmacSha1.h"
#include "Kel/Security/KelSecurityProcessor.h"
#include "Kel/Security/KelSha1.h"

namespace {

// The bytes follow i * 131 + 7 cut to eight bits: 7, 138, then 269 wraps to 13. The input is the
// same in each run, and since 131 is odd the pattern repeats only after 256 bytes.
std::vector<KelUint8> Data(size_t n) {
    std::vector<KelUint8> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<KelUint8>(i * 131 + 7);
    }
    return v;
}

// Same bytes as nistSp800_38a_F51Key in KelAes.cpp. Sixteen bytes select AES-128, so the cipher
// name fetched from OpenSSL has to stay AES-128-CTR for the cases to compare.
const KelUint8 key16[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                            0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// The last byte is 0xff, so the step to the second block already carries into the byte before it.
const KelUint8 counterBlock[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                                   0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
// Shorter than the 64-byte SHA-1 block, so HMAC pads this key with zeros instead of hashing it
// first.
const KelUint8 hmacKey[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// ---- AES-128 counter mode.

void RunAesCtr(benchmark::State &state, KelAesEncKeySchedEncryptCtrFn ctr) {
    const auto in = Data(static_cast<size_t>(state.range(0)));
    std::vector<KelUint8> out(in.size());
    KelAesEncKeySched schedule;
    // Key expansion stays outside the timed loop. The schedule comes from the selected constructor
    // even when ctr is the portable kernel, so that kernel has to be able to read a schedule which
    // the AES-NI code expanded.
    KelAesEncKeySchedConstruct(&schedule, key16, sizeof(key16));
    for (auto _ : state) {
        // Each iteration starts from the same counter block, so the same message is encrypted
        // again and the work per iteration stays constant.
        ctr(&schedule, counterBlock, in.data(), out.data(), in.size());
        // Keeps the compiler from dropping the work because nothing reads the output.
        benchmark::DoNotOptimize(out.data());
    }
    // Bytes per second come from this total: 1000 iterations at 1024 bytes count as 1,024,000. The
    // cast makes the product 64 bits wide.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_AesCtr_Selected(benchmark::State &state) {
    state.SetLabel(KelAesUsingAesNi() ? "AES-NI" : "portable");
    // This passes the dispatching function, so its pointer load and round-key check are timed too.
    // The portable case hands over its kernel directly and skips both.
    RunAesCtr(state, KelAesEncKeySchedEncryptCtr);
}

void BM_AesCtr_Portable(benchmark::State &state) { RunAesCtr(state, KelAesEncKeySchedEncryptCtr_C_); }

// One message per call with a fresh counter block, as SRTP encrypts a packet.
void BM_AesCtr_OpenSslMessage(benchmark::State &state) {
    const auto in = Data(static_cast<size_t>(state.range(0)));
    std::vector<KelUint8> out(in.size());
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Sets cipher and key before timing starts, which leaves only the counter reset and the
    // encryption inside the loop.
    EVP_EncryptInit_ex2(ctx, cipher, key16, counterBlock, nullptr);
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, counterBlock, nullptr);  // same key, new counter
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The update path alone: one context whose counter runs on from call to call.
void BM_AesCtr_OpenSslUpdate(benchmark::State &state) {
    const auto in = Data(static_cast<size_t>(state.range(0)));
    std::vector<KelUint8> out(in.size());
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The counter is set only here. The gap between this case and the per-message one is therefore
    // the price of the init call, which weighs more at 64 bytes than at 1024.
    EVP_EncryptInit_ex2(ctx, cipher, key16, counterBlock, nullptr);
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- SHA-1.

const char *Sha1Label() { return KelSha1UsingShaNi() ? "SHA-NI" : KelSha1UsingSsse3() ? "SSSE3" : "portable"; }

// Times the one-shot KelSha1 with fn as its kernel by swapping the global kernel pointer for the
// length of the run. The pointer is shared by the whole process, so nothing else should hash on
// another thread meanwhile.
void RunSha1(benchmark::State &state, KelSha1CtxUpdateFn fn) {
    const KelSha1CtxUpdateFn saved = kelSha1CtxUpdate_Fn;
    kelSha1CtxUpdate_Fn = fn;
    const auto in = Data(static_cast<size_t>(state.range(0)));
    KelUint8 digest[20];
    for (auto _ : state) {
        KelSha1(in.data(), in.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    // Without this the next Selected case would read fn from the global and measure the wrong
    // kernel under its label.
    kelSha1CtxUpdate_Fn = saved;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha1_Selected(benchmark::State &state) {
    state.SetLabel(Sha1Label());
    // Passes the pointer already in force, so the swap inside RunSha1 changes nothing and this
    // case takes the same path as the others.
    RunSha1(state, kelSha1CtxUpdate_Fn);
}

void BM_Sha1_Portable(benchmark::State &state) { RunSha1(state, KelSha1CtxUpdate_C_); }

void BM_Sha1_Ssse3(benchmark::State &state) {
    // Running SSSE3 instructions on a processor without them would end the whole process, so the
    // case reports an error and returns before the kernel is installed.
    if (!KelSecurityProcessorHasSsse3()) {
        state.SkipWithError("processor lacks SSSE3");
        return;
    }
    RunSha1(state, KelSha1CtxUpdate_SSSE3_);
}

void BM_Sha1_OpenSsl(benchmark::State &state) {
    const auto in = Data(static_cast<size_t>(state.range(0)));
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    KelUint8 digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        // A finished digest context needs a new init before it takes more data. The init is
        // therefore timed, which matches KelSha1 doing a complete hash per call.
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- HMAC-SHA1 with a fixed key, one message per iteration (as SRTP and STUN use it).

void RunHmacSha1(benchmark::State &state, KelSha1CtxUpdateFn fn) {
    const KelSha1CtxUpdateFn saved = kelSha1CtxUpdate_Fn;
    // Installed before the context is constructed, so hashing done while keying uses fn as well.
    kelSha1CtxUpdate_Fn = fn;
    const auto in = Data(static_cast<size_t>(state.range(0)));
    KelHmacCtx_KelSha1Ctx ctx;
    // Keyed once, outside the loop. Each iteration then pays for init, update and final but not
    // for setting up the key.
    KelHmacCtx_KelSha1CtxConstruct(&ctx, hmacKey, sizeof(hmacKey));
    KelUint8 tag[20];
    for (auto _ : state) {
        KelHmacCtx_KelSha1CtxInit(&ctx);
        KelHmacCtx_KelSha1CtxUpdate(&ctx, in.data(), in.size());
        KelHmacCtx_KelSha1CtxFinal(&ctx, tag, sizeof(tag));
        benchmark::DoNotOptimize(tag);
    }
    KelHmacCtx_KelSha1CtxDestruct(&ctx);
    kelSha1CtxUpdate_Fn = saved;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_HmacSha1_Selected(benchmark::State &state) {
    state.SetLabel(Sha1Label());
    RunHmacSha1(state, kelSha1CtxUpdate_Fn);
}

void BM_HmacSha1_Portable(benchmark::State &state) { RunHmacSha1(state, KelSha1CtxUpdate_C_); }

void BM_HmacSha1_Ssse3(benchmark::State &state) {
    if (!KelSecurityProcessorHasSsse3()) {
        state.SkipWithError("processor lacks SSSE3");
        return;
    }
    RunHmacSha1(state, KelSha1CtxUpdate_SSSE3_);
}

void BM_HmacSha1_OpenSsl(benchmark::State &state) {
    const auto in = Data(static_cast<size_t>(state.range(0)));
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    // A length of 0 makes OpenSSL measure the string itself. The const_cast is there because the
    // function takes a plain char pointer.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>("SHA1"), 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, hmacKey, sizeof(hmacKey), params);
    KelUint8 tag[EVP_MAX_MD_SIZE];
    size_t n = 0;
    for (auto _ : state) {
        EVP_MAC_init(ctx, nullptr, 0, nullptr);  // same key, new message
        EVP_MAC_update(ctx, in.data(), in.size());
        EVP_MAC_final(ctx, tag, &n, sizeof(tag));
        benchmark::DoNotOptimize(tag);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// The two Arg calls give two runs per case, reported as BM_AesCtr/ours/64 and BM_AesCtr/ours/1024.
BENCHMARK(BM_AesCtr_Selected)->Name("BM_AesCtr/ours")->Arg(64)->Arg(1024);
BENCHMARK(BM_AesCtr_Portable)->Name("BM_AesCtr/ours_portable")->Arg(64)->Arg(1024);
BENCHMARK(BM_AesCtr_OpenSslMessage)->Name("BM_AesCtr/anchor_openssl_message")->Arg(64)->Arg(1024);
BENCHMARK(BM_AesCtr_OpenSslUpdate)->Name("BM_AesCtr/anchor_openssl_update")->Arg(64)->Arg(1024);

namespace {

// SHA-1 pairs like with like. OpenSSL takes SHA-NI where the processor has
// it, so in a plain run our SSSE3 kernel would meet SHA-NI code; that pair
// is measured in a second run with OpenSSL held below SHA-NI
// (OPENSSL_ia32cap clearing the SHA bit, as `make bench` does), where the
// cases are named BM_Sha1WithoutShaNi and BM_HmacSha1WithoutShaNi and ours is
// the SSSE3 kernel. (Without SHA-NI on the processor the plain run's ours is
// the SSSE3 kernel already.)
const bool kSha1Registered = [] {
    const char *cap = std::getenv("OPENSSL_ia32cap");
    // Matches the literal text, so the same bit cleared with another spelling counts as a plain
    // run. The null test comes first because strstr needs a real string.
    const bool held = cap != nullptr && std::strstr(cap, "~0x20000000") != nullptr;
    const int64_t sizes[] = {64, 1024};
    struct Case {
        const char *name;
        void (*selected)(benchmark::State &), (*portable)(benchmark::State &), (*ssse3)(benchmark::State &),
            (*anchor)(benchmark::State &);
    };
    const Case cases[] = {{"BM_Sha1", BM_Sha1_Selected, BM_Sha1_Portable, BM_Sha1_Ssse3, BM_Sha1_OpenSsl},
                          {"BM_HmacSha1", BM_HmacSha1_Selected, BM_HmacSha1_Portable, BM_HmacSha1_Ssse3,
                           BM_HmacSha1_OpenSsl}};
    for (const Case &c : cases) {
        // In the held run the names become, for example, BM_Sha1WithoutShaNi/ours/64, so results
        // of both runs can be put together without clashing.
        const std::string name = std::string(c.name) + (held ? "WithoutShaNi" : "");
        const std::pair<const char *, void (*)(benchmark::State &)> roles[] = {
            {"ours", held ? c.ssse3 : c.selected},
            {"ours_portable", c.portable},
            {"anchor", c.anchor}};
        for (const auto &[role, fn] : roles) {
            benchmark::RegisterBenchmark((name + "/" + role).c_str(), fn)->Arg(sizes[0])->Arg(sizes[1]);
        }
    }
    // The value only completes the initialiser. The registration is the side effect of
    // initialising this variable at program start.
    return true;
}();

}  // namespace
