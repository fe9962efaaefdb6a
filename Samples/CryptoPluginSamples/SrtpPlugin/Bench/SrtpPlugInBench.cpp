// SRTP protect and unprotect, AES-CM-128 with HMAC-SHA1-80: libsrtp with our
// crypto types installed (ours), libsrtp with its own (anchor_libsrtp), and a
// plain OpenSSL EVP AES-CTR + HMAC-SHA1 loop doing the same work (anchor).
// Each iteration handles a batch of packets with consecutive sequence
// numbers; libsrtp's crypto kernel is switched between the two libsrtp roles
// outside the timed loops.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/params.h>
#include <srtp2/srtp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

namespace {

// Packets per timed iteration. Results are reported per item, so 10 iterations count as 2560
// packets.
constexpr int kBatch = 256;
constexpr int kTag = 10;
// Laid out as libsrtp takes it in a policy: 16 bytes of AES-128 master key, then 14 bytes of
// master salt.
const unsigned char kMasterKey[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                      16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

enum Role { OURS, LIBSRTP };

// libsrtp's kernel with our types (ours) or its own, for one benchmark.
struct Kernel {
    // Kept so that the destructor undoes the same kind of start the constructor made.
    Role role;
    explicit Kernel(Role r) : role(r) {
        // The two starts report differently, a boolean that is true on success against a status
        // code, so each branch is turned into "failed" before the test.
        if (role == OURS ? !SrtpPlugInInitialize() : srtp_init() != srtp_err_status_ok) {
            fprintf(stderr, "libsrtp did not start\n");
            abort();
        }
    }
    ~Kernel() {
        if (role == OURS) {
            SrtpPlugInUninitialize();
        } else {
            srtp_shutdown();
        }
    }
};

// Makes a context with one wildcard stream for a single direction. Protecting and unprotecting
// need separate contexts, since each stream keeps its own sequence and replay state.
srtp_t Context(bool outbound) {
    srtp_policy_t p;
    memset(&p, 0, sizeof p);
    srtp_crypto_policy_set_rtp_default(&p.rtp);
    srtp_crypto_policy_set_rtcp_default(&p.rtcp);
    p.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    p.key = const_cast<unsigned char *>(kMasterKey);
    p.window_size = 1024;
    // SrtpProtect sends the packet with sequence number 1 over and over; without this libsrtp
    // would refuse the second one as a replay.
    p.allow_repeat_tx = outbound ? 1 : 0;
    srtp_t ctx = nullptr;
    srtp_create(&ctx, &p);
    return ctx;
}

// Builds a version 2 header without CSRCs, the payload, and spare room behind it for the trailer
// that protecting appends in place. The sequence number is big-endian and cut to 16 bits: 300
// gives bytes 1 and 44, and 65536 gives 0.
std::vector<unsigned char> Rtp(int payload, unsigned seq) {
    std::vector<unsigned char> p(12 + payload + SRTP_MAX_TRAILER_LEN, 0xAB);
    p[0] = 0x80;
    p[1] = 96;
    p[2] = static_cast<unsigned char>(seq >> 8);
    p[3] = static_cast<unsigned char>(seq);
    p[8] = 0x12;
    p[9] = 0x34;
    p[10] = 0x56;
    p[11] = 0x78;
    return p;
}

std::vector<unsigned char> Rtcp(int length) {
    std::vector<unsigned char> p(length + SRTP_MAX_TRAILER_LEN + 4, 0);
    p[0] = 0x80;
    p[1] = 201;
    // The RTCP length field counts 32-bit words less one, so 80 bytes give 19. Only the low byte
    // is written, which limits length to multiples of 4 up to 1024.
    p[3] = static_cast<unsigned char>(length / 4 - 1);
    p[4] = 0x12;
    return p;
}

void SrtpProtect(benchmark::State &state, Role role, bool rtcp) {
    // Declared first so that it is destroyed last: the context has to be released while libsrtp's
    // kernel is still up.
    Kernel kernel(role);
    const int length = static_cast<int>(state.range(0));
    srtp_t tx = Context(true);
    std::vector<unsigned char> plain = rtcp ? Rtcp(length) : Rtp(length, 1);
    std::vector<unsigned char> work(plain.size());
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // Protecting overwrites the packet, so each round starts from the plain copy again.
            // The copy is part of the measured time, as it is in AnchorProtect.
            memcpy(work.data(), plain.data(), plain.size());
            int n = rtcp ? length : 12 + length;
            const srtp_err_status_t status = rtcp ? srtp_protect_rtcp(tx, work.data(), &n) : srtp_protect(tx, work.data(), &n);
            if (status != srtp_err_status_ok) {
                state.SkipWithError("protect failed");
                // Leaves only the batch loop; SkipWithError is what ends the loop over state.
                break;
            }
            benchmark::DoNotOptimize(work.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    srtp_dealloc(tx);
}

void SrtpUnprotect(benchmark::State &state, Role role) {
    Kernel kernel(role);
    const int length = static_cast<int>(state.range(0));
    srtp_t tx = Context(true), rx = Context(false);
    std::vector<std::vector<unsigned char>> batch(kBatch);
    std::vector<int> lengths(kBatch);
    // Runs on across iterations, because the receiving context remembers what it has seen and
    // would reject a repeated number as a replay. After 65535 the header field wraps to 0, and
    // both contexts advance their roll-over counters alike.
    unsigned seq = 1;
    std::vector<unsigned char> work;
    for (auto _ : state) {
        // Unprotecting decrypts in place and uses up the sequence numbers, so a new batch is
        // protected for each iteration with the clock stopped.
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) {
            batch[i] = Rtp(length, seq++);
            lengths[i] = 12 + length;
            // Raises the length by the tag: a 160-byte payload goes in as 172 bytes and comes out
            // as 182.
            srtp_protect(tx, batch[i].data(), &lengths[i]);
        }
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            int n = lengths[i];
            if (srtp_unprotect(rx, batch[i].data(), &n) != srtp_err_status_ok) {
                state.SkipWithError("unprotect failed");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    srtp_dealloc(rx);
    srtp_dealloc(tx);
}

// The same work in plain OpenSSL: AES-128 counter mode over the payload and
// an HMAC-SHA1 tag over the packet and a 32-bit roll-over counter, keyed once
// (the MAC restarts from its kept key state for every packet).
struct OpenSslSrtp {
    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // Made from mac, so it has to stay declared after it; members are initialized in declaration
    // order.
    EVP_MAC_CTX *hmac = EVP_MAC_CTX_new(mac);
    OpenSslSrtp() {
        const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const unsigned char authKey[20] = {7};
        EVP_EncryptInit_ex(cipher, EVP_aes_128_ctr(), nullptr, key, nullptr);
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char *>("SHA1"), 0),
                               OSSL_PARAM_construct_end()};
        EVP_MAC_init(hmac, authKey, sizeof authKey, params);
    }
    ~OpenSslSrtp() {
        EVP_MAC_CTX_free(hmac);
        EVP_MAC_free(mac);
        EVP_CIPHER_CTX_free(cipher);
    }
    // Counter mode is its own inverse, so this both encrypts and decrypts. The last two IV bytes
    // start at zero as the block counter, and the sequence number is mixed into the two before
    // them: for 5, byte 13 becomes 0xFD ^ 0x05 = 0xF8.
    void Cipher(unsigned char *payload, int length, unsigned seq) {
        unsigned char iv[16] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD};
        iv[12] ^= static_cast<unsigned char>(seq >> 8);
        iv[13] ^= static_cast<unsigned char>(seq);
        int out = 0;
        // With cipher and key null only the IV changes, and the key schedule from the constructor
        // is kept.
        EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, iv);
        EVP_EncryptUpdate(cipher, payload, &out, payload, length);
    }
    void Tag(const unsigned char *packet, int length, unsigned char *tag) {
        const unsigned char roc[4] = {};
        unsigned char full[20];
        size_t n = 0;
        // A null key restarts the MAC with the key already set; it is needed before each packet
        // because EVP_MAC_final ended the previous one.
        EVP_MAC_init(hmac, nullptr, 0, nullptr);
        EVP_MAC_update(hmac, packet, static_cast<size_t>(length));
        EVP_MAC_update(hmac, roc, sizeof roc);
        EVP_MAC_final(hmac, full, &n, sizeof full);
        // SHA-1 yields 20 bytes, of which the first 10 are the 80-bit tag.
        memcpy(tag, full, kTag);
    }
};

void AnchorProtect(benchmark::State &state, bool rtcp) {
    const int length = static_cast<int>(state.range(0));
    OpenSslSrtp o;
    std::vector<unsigned char> plain = rtcp ? Rtcp(length) : Rtp(length, 1);
    std::vector<unsigned char> work(plain.size());
    // The part left in the clear: the RTP header, or for RTCP the common header and the sender's
    // SSRC.
    const int header = rtcp ? 8 : 12;
    const int total = rtcp ? length : 12 + length;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            memcpy(work.data(), plain.data(), plain.size());
            o.Cipher(work.data() + header, total - header, static_cast<unsigned>(i));
            // Runs after Cipher because the tag covers the encrypted bytes. With a 160-byte
            // payload it reads bytes 0 to 171 and writes 172 to 181.
            o.Tag(work.data(), total, work.data() + total);
            benchmark::DoNotOptimize(work.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void AnchorUnprotect(benchmark::State &state) {
    const int length = static_cast<int>(state.range(0));
    OpenSslSrtp o;
    std::vector<std::vector<unsigned char>> batch(kBatch);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) {
            batch[i] = Rtp(length, static_cast<unsigned>(i));
            // The payload is tagged without being encrypted first; counter mode costs the same
            // whatever the bytes are.
            o.Tag(batch[i].data(), 12 + length, batch[i].data() + 12 + length);
        }
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            unsigned char tag[kTag];
            // The tag is checked before Cipher, since it was computed over the bytes as they stand
            // in the batch.
            o.Tag(batch[i].data(), 12 + length, tag);
            if (memcmp(tag, batch[i].data() + 12 + length, kTag) != 0) {
                state.SkipWithError("tag mismatch");
                break;
            }
            o.Cipher(batch[i].data() + 12, length, static_cast<unsigned>(i));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK_CAPTURE(SrtpProtect, ours, OURS, false)->Name("BM_SrtpProtect/ours")->Arg(160)->Arg(1200);
BENCHMARK_CAPTURE(SrtpProtect, anchor_libsrtp, LIBSRTP, false)->Name("BM_SrtpProtect/anchor_libsrtp")->Arg(160)->Arg(1200);
BENCHMARK_CAPTURE(AnchorProtect, anchor, false)->Name("BM_SrtpProtect/anchor")->Arg(160)->Arg(1200);
BENCHMARK_CAPTURE(SrtpUnprotect, ours, OURS)->Name("BM_SrtpUnprotect/ours")->Arg(160)->Arg(1200);
BENCHMARK_CAPTURE(SrtpUnprotect, anchor_libsrtp, LIBSRTP)->Name("BM_SrtpUnprotect/anchor_libsrtp")->Arg(160)->Arg(1200);
BENCHMARK(AnchorUnprotect)->Name("BM_SrtpUnprotect/anchor")->Arg(160)->Arg(1200);
// For RTCP the argument is the length of the whole packet, while for RTP it is the payload without
// its 12-byte header.
BENCHMARK_CAPTURE(SrtpProtect, ours_rtcp, OURS, true)->Name("BM_SrtcpProtect/ours")->Arg(80);
BENCHMARK_CAPTURE(SrtpProtect, anchor_libsrtp_rtcp, LIBSRTP, true)->Name("BM_SrtcpProtect/anchor_libsrtp")->Arg(80);
BENCHMARK_CAPTURE(AnchorProtect, anchor_rtcp, true)->Name("BM_SrtcpProtect/anchor")->Arg(80);

}  // namespace


