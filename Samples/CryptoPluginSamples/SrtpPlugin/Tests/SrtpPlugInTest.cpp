// The SRTP plug-in: our AES counter mode and HMAC-SHA1 against RFC 3711 and
// RFC 2202 vectors, the factory's sessions against libsrtp's own crypto in a
// helper process (both directions, every policy), and hostile input.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelSrtp.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestBytes.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/TalvoCryptoTypes.h"

// Checks the cipher and authentication types first by themselves, then through whole sessions made
// by the factory. Known keystreams are compared as hex, while session packets go through Protect
// and Unprotect, and in one test also through a helper process that exchanges files of hex lines
// with it. CryptoData builds the descriptions and master key that a session needs before it can
// handle packets. The plug-in's start and stop are process-wide, so a PlugIn object has to outlive
// the ciphers, sessions and policies used under it.
extern char **environ;

namespace {

using keltest::Bytes;

using keltest::Seed;
using keltest::SeedText;

// Takes two digits at a time, so "0a1" gives the single byte 0x0a and the odd last digit is
// ignored. std::stoi throws when a pair does not start with a hex digit.
Bytes FromHex(const std::string &hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Lower case with two digits per byte, the same form the helper writes, so results can be compared
// as strings.
std::string ToHex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Ties the plug-in's start and stop to a scope, so it is also stopped when an ASSERT leaves the
// test early.
struct PlugIn {
    PlugIn() { EXPECT_TRUE(SrtpPlugInInitialize()); }
    ~PlugIn() { SrtpPlugInUninitialize(); }
};

// ---- the crypto types ----

TEST(TalvoCryptoTypes, PassTheirOwnAndLibsrtpsTestData) {
    PlugIn plugIn;
    EXPECT_EQ(srtp_err_status_ok, srtp_cipher_type_self_test(&talvo_aes_icm));
    EXPECT_EQ(srtp_err_status_ok, srtp_cipher_type_self_test(&talvo_aes_icm_256));
    EXPECT_EQ(srtp_err_status_ok, srtp_auth_type_self_test(&talvo_hmac_sha1));
    // The self-tests allocate and free ciphers and authenticators of their own; a count above zero
    // here would mean one was not given back.
    EXPECT_EQ(0, TalvoAesIcmReferenceCount());
    EXPECT_EQ(0, TalvoHmacSha1ReferenceCount());
}

// Runs the counter mode over zeros: the keystream for key (with salt) and IV.
Bytes Keystream(const srtp_cipher_type_t *type, const Bytes &keyAndSalt, const Bytes &iv, size_t n) {
    // Calls the type's functions directly in the order they need: alloc for the combined key and
    // salt length, init with those bytes, set_iv, then encrypt. Counter mode XORs the keystream
    // onto the data, so zeros come out as the keystream itself.
    srtp_cipher_t *c = nullptr;
    EXPECT_EQ(srtp_err_status_ok, type->alloc(&c, static_cast<int>(keyAndSalt.size()), 0));
    EXPECT_EQ(srtp_err_status_ok, type->init(c->state, keyAndSalt.data()));
    // set_iv takes a pointer to non-const bytes, so it gets a copy and the caller's IV can stay
    // const.
    Bytes ivCopy = iv;
    EXPECT_EQ(srtp_err_status_ok, type->set_iv(c->state, ivCopy.data(), srtp_direction_encrypt));
    Bytes out(n, 0);
    unsigned int length = static_cast<unsigned int>(n);
    EXPECT_EQ(srtp_err_status_ok, type->encrypt(c->state, out.data(), &length));
    type->dealloc(c);
    return out;
}

TEST(TalvoCryptoTypes, Rfc3711Vectors) {
    PlugIn plugIn;
    // B.2: AES-CM keystream for session key and salt, zero SSRC and index.
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3cf0f1f2f3f4f5f6f7f8f9fafbfcfd");
    const Bytes zeroIv(16, 0);
    Bytes iv = zeroIv;
    iv[15] = 0;
    EXPECT_EQ("e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab41e95b3bb0a2e8dd477901e4fca894c0",
              ToHex(Keystream(&talvo_aes_icm, key, zeroIv, 48)));
    // The counter continues across blocks: keystream block 0xFEFF and on.
    Bytes late = zeroIv;
    // The 14-byte salt covers bytes 0 to 13 of the counter block, which leaves bytes 14 and 15 for
    // the block counter. Starting at 0xFEFF, the 32 bytes asked for cover blocks 0xFEFF and
    // 0xFF00, so the carry from byte 15 into byte 14 is tested too.
    late[14] = 0xfe;
    late[15] = 0xff;
    EXPECT_EQ("ec8cdf7398607cb0f2d21675ea9ea1e4362b7c3c6773516318a077d7fc5073ae",
              ToHex(Keystream(&talvo_aes_icm, key, late, 32)));

    // B.3: session keys derived from the master key and salt. The label sits in
    // byte 7 of the IV, which the cipher XORs onto the master salt.
    const Bytes master = FromHex("e1f97a0d3e018be0d64fa32c06de41390ec675ad498afeebb6960b3aabe6");
    // The three lengths also exercise partial blocks: 16 is one whole block, 14 a single short
    // one, and 94 is five blocks (80 bytes) plus 14 bytes.
    struct Case {
        uint8_t label;
        size_t length;
        const char *derived;
    } cases[] = {
        {0x00, 16, "c61e7a93744f39ee10734afe3ff7a087"},
        {0x02, 14, "30cbbc08863d8c85d49db34a9ae1"},
        {0x01, 94,
         "cebe321f6ff7716b6fd4ab49af256a156d38baa48f0a0acf3c34e2359e6cdbcee049646c43d9327ad175578ef7227098"
         "6371c10c9a369ac2f94a8c5fbcdddc256d6e919a48b610ef17c2041e474035766b68642c59bbfc2f34db60dbdfb2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.label));
        Bytes labelIv = zeroIv;
        // The label is followed by a 48-bit index, and the two are right-aligned on the 14-byte
        // salt: 14 - 6 - 1 = 7. The index stays zero here.
        labelIv[7] = c.label;
        EXPECT_EQ(c.derived, ToHex(Keystream(&talvo_aes_icm, master, labelIv, c.length)));
    }
}

TEST(TalvoCryptoTypes, RefuseBadKeysAndMissingIv) {
    PlugIn plugIn;
    srtp_cipher_t *c = nullptr;
    // The length given to alloc counts key and salt together. AES-128 needs 16 + 14 = 30, so 32 is
    // refused.
    EXPECT_EQ(srtp_err_status_bad_param, talvo_aes_icm.alloc(&c, 32, 0));
    // ASSERT rather than EXPECT, because the lines below use c->state and cannot go on without a
    // cipher.
    ASSERT_EQ(srtp_err_status_ok, talvo_aes_icm.alloc(&c, 30, 0));
    const Bytes key(30, 7);
    ASSERT_EQ(srtp_err_status_ok, talvo_aes_icm.init(c->state, key.data()));
    uint8_t buffer[16] = {};
    unsigned int length = sizeof buffer;
    EXPECT_EQ(srtp_err_status_bad_param, talvo_aes_icm.encrypt(c->state, buffer, &length)) << "no IV yet";
    uint8_t iv[16] = {};
    // Setting an IV allows one encrypt call. The second call below is refused even though the key
    // and state are still in place, so a caller has to set an IV for each packet.
    talvo_aes_icm.set_iv(c->state, iv, srtp_direction_encrypt);
    EXPECT_EQ(srtp_err_status_ok, talvo_aes_icm.encrypt(c->state, buffer, &length));
    EXPECT_EQ(srtp_err_status_bad_param, talvo_aes_icm.encrypt(c->state, buffer, &length)) << "one call per IV";
    talvo_aes_icm.dealloc(c);
    srtp_auth_t *a = nullptr;
    // An HMAC-SHA1 digest has 20 bytes, so a 21-byte tag cannot be cut from it.
    EXPECT_EQ(srtp_err_status_bad_param, talvo_hmac_sha1.alloc(&a, 20, 21));
}

// ---- sessions ----

struct PolicyRow {
    // Passed to the helper as its POLICY argument, so it must match one of the names SetPolicy
    // compares with; any other makes the helper exit with status 2.
    const char *name;  // the helper's name
    int encryptionBits;  // 0: no encryption description
    int tagBits;         // 0: no authentication description
    // Bytes of master key plus the 14-byte salt: 16 + 14 = 30 for AES-128 and 32 + 14 = 46 for
    // AES-256. The row without encryption still needs 30, since its authentication key is derived
    // from the master key.
    size_t keyAndSalt;
};

const PolicyRow policies[] = {
    {"aes128-80", 128, 80, 30}, {"aes128-32", 128, 32, 30},  {"aes256-80", 256, 80, 46},
    {"aes256-32", 256, 32, 46}, {"aes128-null", 128, 0, 30}, {"null-80", 0, 80, 30},
};

// The descriptions and key of one side.
struct CryptoData {
    KelAllocator *a;
    KelEncryptDescription encryption;
    KelAuthDescription auth;
    KelSrtp srtp;
    // Both descriptions are constructed whatever the bits are, so the destructor can destruct them
    // without a check. These flags only decide whether E() and A() hand them out.
    bool hasEncryption, hasAuth;

    // A bit count of 0 stands for "no description" and not for a zero-length key. With withKey
    // false the srtp object stays without a master key, which is how a test offers incomplete
    // crypto data.
    CryptoData(KelAllocator *allocator, int encryptionBits, int tagBits, const Bytes &key, const Bytes &salt,
               bool withKey = true)
        : a(allocator), hasEncryption(encryptionBits != 0), hasAuth(tagBits != 0) {
        KelEncryptDescriptionConstructCStr(&encryption, "AES", a);
        KelEncryptDescriptionSetModeCStr(&encryption, "CM");
        KelEncryptDescriptionSetKeyLength(&encryption, encryptionBits);
        KelAuthDescriptionConstructCStr(&auth, "SHA-1", a);
        KelAuthDescriptionSetModeCStr(&auth, "HMAC");
        KelAuthDescriptionSetKeyLength(&auth, 160);
        KelAuthDescriptionSetTagLength(&auth, tagBits);
        KelSrtpConstruct(&srtp, a);
        if (withKey) {
            KelMasterKey k;
            KelMasterKeyConstruct(&k, salt.data(), static_cast<KelInt>(salt.size()), key.data(),
                                  static_cast<KelInt>(key.size()), a);
            KelSrtpInsertMasterKey(&srtp, &k);
            KelMasterKeyDestruct(&k);
        }
    }
    ~CryptoData() {
        KelSrtpDestruct(&srtp);
        KelAuthDescriptionDestruct(&auth);
        KelEncryptDescriptionDestruct(&encryption);
    }
    // Null tells the plug-in that this side has no encryption; A() does the same for
    // authentication.
    const KelEncryptDescription *E() const { return hasEncryption ? &encryption : nullptr; }
    const KelAuthDescription *A() const { return hasAuth ? &auth : nullptr; }
    // The same pair of descriptions is passed twice, so RTP and RTCP get equal protection, as in
    // the helper, which sets its rtp and rtcp policies from one name.
    KelBool SetLocal(KelRtpCryptoSession *s) const {
        return s->table->SetLocalCryptoData(s, &srtp, E(), A(), E(), A());
    }
    KelBool SetRemote(KelRtpCryptoSession *s) const {
        return s->table->SetRemoteCryptoData(s, &srtp, E(), A(), E(), A());
    }
};

struct SessionTest : ::testing::Test {
    // Declared first, so it is constructed before the other members and destroyed after them;
    // TearDown has then already destroyed the session and the factory.
    PlugIn plugIn;
    KelTestAllocator alloc;
    KelAllocator *a = alloc.Get();
    SrtpFactory factory;
    KelRtpCryptoSession *session = nullptr;

    // Also called from within a test, after TearDown, to get a session that has no crypto data or
    // packet history yet.
    void SetUp() override {
        SrtpFactoryConstruct(&factory, a);
        session = factory.base.table->CreateSession(&factory.base);
        ASSERT_NE(nullptr, session);
    }
    void TearDown() override {
        // The session goes back to the factory that made it, so this has to come before the
        // factory is destructed.
        factory.base.table->DestroySession(&factory.base, session);
        SrtpFactoryDestruct(&factory);
    }

    // Returns whether the session accepted the packet; *out is written only on success. An RTP
    // packet must have at least the 12 header bytes, because the size of the second part is
    // plain.size() - 12 in unsigned arithmetic and would wrap.
    bool Protect(bool rtcp, const Bytes &plain, Bytes *out) {
        KelDataBuffer b;
        KelDataBufferConstruct(&b, 0, a);
        KelBool ok;
        if (rtcp) {
            ok = session->table->EncryptRtcp(session, plain.data(), plain.size(), &b, a);
        } else {
            // Header and payload are passed as separate pieces, so the session has to gather them:
            // a 172-byte packet arrives as 12 and 160 bytes.
            const size_t split = 12;
            KelBufferDescriptor parts[2] = {{const_cast<uint8_t *>(plain.data()), split},
                                            {const_cast<uint8_t *>(plain.data()) + split, plain.size() - split}};
            ok = session->table->EncryptRtp(session, parts, 2, &b, a);
        }
        if (ok) {
            out->assign(KelDataBufferGetData(&b), KelDataBufferGetData(&b) + KelDataBufferGetLength(&b));
        }
        KelDataBufferDestruct(&b);
        return ok;
    }
    // Out of place, or in place (in is also out) when inPlace.
    bool Unprotect(bool rtcp, const Bytes &packet, Bytes *out, bool inPlace = false) {
        KelDataBuffer in, b;
        // The extra byte keeps the capacity above zero for an empty packet. The packet is copied
        // into this buffer, so the caller's bytes stay protected and can be offered again as a
        // replay.
        KelDataBufferConstruct(&in, packet.size() + 1, a);
        // data() of an empty vector may be null, which memcpy must not be given even for zero
        // bytes.
        if (!packet.empty()) {
            memcpy(KelDataBufferGetData(&in), packet.data(), packet.size());
        }
        KelDataBufferSetLength(&in, packet.size());
        KelDataBufferConstruct(&b, 0, a);
        KelDataBuffer *target = inPlace ? &in : &b;
        const KelBool ok = rtcp ? session->table->DecryptRtcp(session, &in, target, a)
                                : session->table->DecryptRtp(session, &in, target, a);
        if (ok) {
            // Reached only on success, so a refused packet leaves the caller's *out as it was.
            out->assign(KelDataBufferGetData(target), KelDataBufferGetData(target) + KelDataBufferGetLength(target));
        }
        KelDataBufferDestruct(&b);
        KelDataBufferDestruct(&in);
        return ok;
    }
};

Bytes RtpPacket(std::mt19937 &rng, uint16_t seq, uint32_t ssrc, size_t payload) {
    // 0x80 is version 2 without padding, extension or CSRCs, so the header is exactly 12 bytes.
    // Numbers are big-endian: sequence 65534 becomes 0xff 0xfe in bytes 2 and 3, and the SSRC
    // fills bytes 8 to 11.
    Bytes p = {0x80, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0x10, 0,
               static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
               static_cast<uint8_t>(ssrc)};
    for (size_t i = 0; i < payload; ++i) {
        p.push_back(static_cast<uint8_t>(rng()));
    }
    return p;
}

Bytes RtcpPacket(uint32_t ssrc) {
    // An RR without blocks and an SDES with a CNAME.
    return {0x80, 201, 0, 1, static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
            static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc), 0x81, 202, 0, 3,
            static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
            static_cast<uint8_t>(ssrc), 1, 3, 'a', 'b', 'c', 0, 0, 0};
}

// One job for the helper: a mode and a packet.
struct Job {
    std::string mode;
    Bytes packet;
};

// Runs the helper over the jobs; its output lines.
std::vector<std::string> RunStockPeer(const std::string &policy, const Bytes &keyAndSalt, const std::vector<Job> &jobs) {
    char dir[] = "/tmp/kel-srtp-peer-XXXXXX";
    // mkdtemp writes the generated name over the X characters, so dir has to be a writable array.
    // The empty result on failure is caught by the caller, which compares the number of lines with
    // the number of jobs.
    if (!mkdtemp(dir)) {
        return {};
    }
    const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    {
        // The inner scope closes the stream, and so flushes the file, before the helper is started
        // to read it.
        std::ofstream f(in);
        for (const Job &j : jobs) {
            f << j.mode << " " << ToHex(j.packet) << "\n";
        }
    }
    const std::string program = KEL_SRTP_STOCK_PEER_PATH;
    const std::string keyHex = ToHex(keyAndSalt);
    // The array holds bare pointers into program, policy, keyHex, in and out, so these strings
    // must live until the spawn has been made. The null entry ends the list.
    std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>(policy.c_str()),
                                const_cast<char *>(keyHex.c_str()),  const_cast<char *>(in.c_str()),
                                const_cast<char *>(out.c_str()),     nullptr};
    pid_t pid = -1;
    std::vector<std::string> lines;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A refused packet does not change the exit status; the helper reports it as a "FAIL n"
        // line. A non-zero status means that it could not start its work, for example because of
        // an unknown policy or a failed srtp_init.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << policy;
        std::ifstream f(out);
        std::string line;
        while (std::getline(f, line)) {
            lines.push_back(line);
        }
    }
    // rmdir removes only an empty directory, so both files go first.
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir);
    return lines;
}

TEST_F(SessionTest, OurPacketsAndLibsrtpsAgreeBothWays) {
    const uint32_t seed = Seed(3711);
    std::mt19937 rng(seed);
    for (const PolicyRow &row : policies) {
        SCOPED_TRACE(std::string(row.name) + ", " + SeedText(seed));
        // Each policy needs its own session, because crypto data cannot be changed once set. The
        // pair leaves a live session behind for the fixture's final TearDown.
        TearDown();
        SetUp();
        Bytes keyAndSalt(row.keyAndSalt);
        for (uint8_t &b : keyAndSalt) {
            b = static_cast<uint8_t>(rng());
        }
        // The salt is always the last 14 bytes, so a 46-byte row splits into 32 and 14. The helper
        // gets the two unsplit.
        const Bytes key(keyAndSalt.begin(), keyAndSalt.end() - 14), salt(keyAndSalt.end() - 14, keyAndSalt.end());
        CryptoData data(a, row.encryptionBits, row.tagBits, key, salt);
        ASSERT_TRUE(data.SetLocal(session));
        ASSERT_TRUE(data.SetRemote(session));
        // Ours protected for the helper to open, and plain packets for it to protect.
        std::vector<Job> jobs;
        // Runs parallel to jobs: each job pushes one entry here as well, so plain[i] is the clear
        // text of jobs[i] and of output line i. With four packets per direction and kind, a policy
        // has 16 jobs.
        std::vector<Bytes> plain;
        for (bool rtcp : {false, true}) {
            const std::string kind = rtcp ? "rtcp" : "rtp";
            for (uint16_t i = 0; i < 4; ++i) {
                // The RTP sequence numbers run 65534, 65535, 0, 1, so both sides have to advance
                // their rollover counter at the wrap, or the last two packets would not open.
                // Payloads grow from 160 to 1720 bytes.
                plain.push_back(rtcp ? RtcpPacket(0x1234 + i)
                                     : RtpPacket(rng, static_cast<uint16_t>(65534 + i), 0x1234, 160 + 520 * i));
                Bytes protectedPacket;
                ASSERT_TRUE(Protect(rtcp, plain.back(), &protectedPacket));
                jobs.push_back({"unprotect-" + kind, protectedPacket});
            }
            for (uint16_t i = 0; i < 4; ++i) {
                // The other SSRC makes these separate streams from the ones our session sends,
                // with their own sequence numbers 100 to 103.
                plain.push_back(rtcp ? RtcpPacket(0x9999) : RtpPacket(rng, static_cast<uint16_t>(100 + i), 0x9999, 1200));
                jobs.push_back({"protect-" + kind, plain.back()});
            }
        }
        std::vector<std::string> lines = RunStockPeer(row.name, keyAndSalt, jobs);
        // Checked before indexing: a missing line would pair later results with the wrong packets.
        // It also stops the test when the helper did not run.
        ASSERT_EQ(jobs.size(), lines.size());
        for (size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE(jobs[i].mode + " " + std::to_string(i));
            // Tests for a prefix at position 0, since "unprotect" contains "protect" and a plain
            // search for that word would match both modes.
            if (jobs[i].mode.rfind("unprotect", 0) == 0) {
                EXPECT_EQ(ToHex(plain[i]), lines[i]);
            } else {
                Bytes back;
                // If the helper answered "FAIL n", FromHex reads "FA" as a byte and throws at
                // "IL", so the test fails here too.
                ASSERT_TRUE(Unprotect(jobs[i].mode == "protect-rtcp", FromHex(lines[i]), &back));
                EXPECT_EQ(plain[i], back);
            }
        }
    }
}

TEST_F(SessionTest, HostilePacketsAreDropped) {
    const Bytes keyAndSalt(30, 0x5a);
    CryptoData data(a, 128, 80, Bytes(16, 0x5a), Bytes(14, 0x5a));
    ASSERT_TRUE(data.SetLocal(session));
    ASSERT_TRUE(data.SetRemote(session));
    std::mt19937 rng(Seed(1));
    Bytes good;
    ASSERT_TRUE(Protect(false, RtpPacket(rng, 7, 0xABCD, 160), &good));
    Bytes plain;
    // Opening the packet once makes its sequence number known to the session, which turns the
    // first case below into a replay.
    ASSERT_TRUE(Unprotect(false, good, &plain));
    const SrtpStatsCounts before = SrtpStatsGet();

    Bytes wrongTag = good;
    // The packet has 12 + 160 + 10 = 182 bytes. The last byte belongs to the tag, byte 11 is the
    // low byte of the SSRC, and byte 20 lies in the encrypted payload.
    wrongTag.back() ^= 1;
    Bytes wrongSsrc = good;
    wrongSsrc[11] ^= 1;
    Bytes flipped = good;
    flipped[20] ^= 0x80;
    // The cut at 21 bytes is one less than the 12-byte header and 10-byte tag need together. The
    // cut by one byte still leaves 181, enough for both, so length alone does not give it away.
    struct Case {
        const char *name;
        Bytes packet;
    } cases[] = {
        {"replayed", good},
        {"truncated below header and tag", Bytes(good.begin(), good.begin() + 21)},
        {"truncated tag", Bytes(good.begin(), good.end() - 1)},
        {"wrong tag", wrongTag},
        {"wrong SSRC", wrongSsrc},
        {"payload bit flipped", flipped},
        {"empty", Bytes()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_FALSE(Unprotect(false, c.packet, &out));
    }
    const SrtpStatsCounts after = SrtpStatsGet();
    // Refused packets must not be counted as unprotected, so the counter stays where it was before
    // the loop.
    EXPECT_EQ(before.unprotectedRtpPackets, after.unprotectedRtpPackets);

    // A retransmission of a sequence number already sent is protected again.
    Bytes again;
    EXPECT_TRUE(Protect(false, RtpPacket(rng, 7, 0xABCD, 160), &again));
    // Nine bytes hold the 8-byte RTCP header but not the 4-byte index and 10-byte tag that SRTCP
    // adds, which together need 22.
    Bytes shortRtcp(9, 0);
    Bytes out;
    EXPECT_FALSE(Unprotect(true, shortRtcp, &out));
}

// The receive path unprotects a packet where it lies: the same plain bytes as
// into a second buffer, a refused packet stays refused, and a block another
// buffer shares keeps that buffer's protected bytes.
TEST_F(SessionTest, UnprotectInPlace) {
    CryptoData data(a, 128, 80, Bytes(16, 0x33), Bytes(14, 0x44));
    ASSERT_TRUE(data.SetLocal(session));
    ASSERT_TRUE(data.SetRemote(session));
    std::mt19937 rng(Seed(2));
    for (const bool rtcp : {false, true}) {
        SCOPED_TRACE(rtcp ? "RTCP" : "RTP");
        for (KelUint16 seq = 1; seq <= 4; ++seq) {
            // RTCP has no sequence number of its own, so the four RTCP rounds protect identical
            // bytes; SRTCP's own index tells the packets apart. RTP payloads take odd and even
            // lengths from 201 to 204.
            const Bytes plain = rtcp ? RtcpPacket(0x1234) : RtpPacket(rng, seq, 0x1234, 200 + seq);
            Bytes packet, back;
            ASSERT_TRUE(Protect(rtcp, plain, &packet));
            // Sequence numbers 1 and 3 are opened in place, 2 and 4 into a second buffer, so both
            // ways alternate within one session's replay history.
            const bool inPlace = seq % 2 == 1;
            ASSERT_TRUE(Unprotect(rtcp, packet, &back, inPlace)) << "packet " << seq;
            EXPECT_EQ(plain, back);
            if (!rtcp) {
                EXPECT_FALSE(Unprotect(rtcp, packet, &back, inPlace)) << "replayed " << seq;
            }
        }
    }
    Bytes packet;
    ASSERT_TRUE(Protect(false, RtpPacket(rng, 9, 0x1234, 300), &packet));
    KelDataBuffer in, sharer;
    // The capacity is exactly the packet's length, without the spare byte that Unprotect adds.
    KelDataBufferConstruct(&in, packet.size(), a);
    memcpy(KelDataBufferGetData(&in), packet.data(), packet.size());
    KelDataBufferSetLength(&in, packet.size());
    // From here two buffers refer to the same bytes, so decrypting into in must not write through
    // to sharer.
    KelDataBufferConstructCopy(&sharer, &in);
    ASSERT_TRUE(session->table->DecryptRtp(session, &in, &in, a));
    // The 80-bit tag is 10 bytes, and an unprotected RTP packet is shorter by just that.
    EXPECT_EQ(packet.size() - 10, KelDataBufferGetLength(&in));
    const KelUint8 *kept = KelDataBufferGetData(&sharer);
    EXPECT_EQ(packet, Bytes(kept, kept + KelDataBufferGetLength(&sharer)));
    KelDataBufferDestruct(&sharer);
    KelDataBufferDestruct(&in);
}

TEST_F(SessionTest, KeysThatDoNotFitThePolicyAreRefused) {
    keltest::LogCapture log("error@SrtpPlugIn");
    // For AES-128 the total must be 30 and for AES-256 it must be 46; the rows with a key give 29,
    // 31, 30 (for AES-256) and 14.
    struct Case {
        const char *name;
        int bits;
        size_t key, salt;
        bool withKey;
    } cases[] = {
        {"no master key", 128, 16, 14, false},
        {"one byte short", 128, 16, 13, true},
        {"one byte long", 128, 17, 14, true},
        {"an AES-128 key for AES-256", 256, 16, 14, true},
        {"empty key", 128, 0, 14, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CryptoData data(a, c.bits, 80, Bytes(c.key, 1), Bytes(c.salt, 2), c.withKey);
        EXPECT_FALSE(data.SetRemote(session));
        EXPECT_FALSE(data.SetLocal(session));
    }
    // Uses the same session after all the refusals: a refused key must not count as set, or this
    // valid 32 + 14 byte key would be turned down as a change.
    CryptoData good(a, 256, 80, Bytes(32, 1), Bytes(14, 2));
    EXPECT_TRUE(good.SetRemote(session));
}

TEST_F(SessionTest, CryptoDataIsSetOnce) {
    keltest::LogCapture log("error@SrtpPlugIn");
    CryptoData first(a, 128, 80, Bytes(16, 1), Bytes(14, 2));
    // A separate object with equal bytes. It must be accepted again, so the comparison has to go
    // by content and not by address.
    CryptoData same(a, 128, 80, Bytes(16, 1), Bytes(14, 2));
    CryptoData other(a, 128, 80, Bytes(16, 3), Bytes(14, 2));
    ASSERT_TRUE(first.SetRemote(session));
    EXPECT_TRUE(same.SetRemote(session));
    EXPECT_FALSE(other.SetRemote(session));
    bool logged = false;
    for (const auto &line : log.Lines()) {
        // The text must match the plug-in's message exactly, so the two have to be changed
        // together. Other captured lines are allowed.
        logged |= line.message == "SRTP remote crypto data changed mid-session; not supported";
    }
    EXPECT_TRUE(logged);
}

TEST(SrtpPolicy, FromDescriptions) {
    PlugIn plugIn;
    KelTestAllocator alloc;
    struct Case {
        int encryptionBits, tagBits;
        bool ok;
        // Compared only when ok is true; the 0 in refused rows is just a filler.
        srtp_cipher_type_id_t cipher;
    } cases[] = {
        {128, 80, true, SRTP_AES_ICM_128}, {256, 32, true, SRTP_AES_ICM_256}, {0, 80, true, SRTP_NULL_CIPHER},
        {0, 32, false, 0},                 {192, 80, false, 0},               {256, 0, false, 0},
        {0, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.encryptionBits) + "/" + std::to_string(c.tagBits));
        // The 16-byte key is the same for every row, even AES-256, because only the descriptions
        // are passed on and the key is not looked at here.
        CryptoData d(alloc.Get(), c.encryptionBits, c.tagBits, Bytes(16, 1), Bytes(14, 1));
        srtp_crypto_policy_t p{};
        // Not every pairing is accepted: without encryption an 80-bit tag passes and a 32-bit one
        // does not, and AES-256 without authentication is refused although the policies table has
        // an AES-128 row of that kind.
        EXPECT_EQ(c.ok, SrtpSetCryptoPolicyFromCryptoData(&p, d.E(), d.A()));
        if (c.ok) {
            EXPECT_EQ(c.cipher, p.cipher_type);
        }
    }
}

}  // namespace
