#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/WebProxy/KelCsWebProxy.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyNtlm.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSeed.h"

namespace {

struct WebProxyModule {
    WebProxyModule() { EXPECT_TRUE(KelCsWebProxyInitialize()); }
    ~WebProxyModule() { KelCsWebProxyUninitialize(); }
};

std::string Hex(const void *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<const unsigned char *>(bytes)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

struct Str {
    explicit Str(const std::string &bytes) {
        EXPECT_NE(KelStringConstructCStrLen(&s, bytes.data(), bytes.size(), alloc.Get()), nullptr);
    }
    ~Str() { KelStringDestruct(&s); }
    KelTestAllocator alloc;
    KelString s;
};

// A challenge message of the given size: signature, type 2, the flags and the
// server challenge in their places, zeros elsewhere.
std::string Challenge(uint32_t flags, const std::string &server, size_t size = 48, uint32_t type = 2) {
    std::string m(size, '\0');
    m.replace(0, 8, std::string("NTLMSSP\0", 8));
    for (int i = 0; i < 4; ++i) {
        m[8 + i] = static_cast<char>(type >> (8 * i));
        m[20 + i] = static_cast<char>(flags >> (8 * i));
    }
    m.replace(24, 8, server);
    return m;
}

uint32_t Le(const std::string &m, size_t offset, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v |= static_cast<uint32_t>(static_cast<unsigned char>(m[offset + i])) << (8 * i);
    }
    return v;
}

struct Message {
    bool ok = false;
    std::string bytes;
};

Message Authenticate(const std::string &challenge, const std::string &user, const std::string &password,
                     const std::string &domain, const std::string &client = std::string(8, '\xaa')) {
    Str c(challenge), u(user), p(password), d(domain);
    KelTestAllocator alloc;
    KelString out;
    Message m;
    m.ok = KelCsWebProxyNtlmConstructAuthenticateWithClientChallenge_(
        &out, &c.s, &u.s, &p.s, &d.s, reinterpret_cast<const KelUint8 *>(client.data()), alloc.Get());
    if (m.ok) {
        m.bytes.assign(KelStringGetCStr(&out), out.length);
        KelStringDestruct(&out);
    }
    EXPECT_EQ(alloc.BlocksLive(), 0u);
    return m;
}

const std::string serverChallenge = Unhex("0123456789abcdef");

TEST(KelCsWebProxyNtlm, NegotiateMessageIsTheFixedThirtyTwoBytes) {
    WebProxyModule module;
    KelTestAllocator alloc;
    KelString out;
    ASSERT_TRUE(KelCsWebProxyNtlmConstructNegotiate(&out, alloc.Get()));
    EXPECT_EQ(Hex(KelStringGetCStr(&out), out.length),
              "4e544c4d53535000" "01000000" "07820800" "0000000020000000" "0000000020000000");
    KelStringDestruct(&out);
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelString n;
        if (!KelCsWebProxyNtlmConstructNegotiate(&n, alloc.Get())) {
            return false;
        }
        KelStringDestruct(&n);
        return true;
    });
}

// The worked examples of MS-NLMP 4.2.2 (NTLMv1) and 4.2.3 (NTLMv1 with client
// challenge): user "User", domain "Domain", password "Password", server
// challenge 0123456789abcdef, client challenge aa x 8.
TEST(KelCsWebProxyNtlm, ReproducesThePublishedNtlmV1Examples) {
    WebProxyModule module;
    ASSERT_TRUE(KelCsWebProxyNtlmIsAvail());
    Str password("Password");
    KelUint8 ntHash[16];
    ASSERT_TRUE(KelCsWebProxyNtlmGetNTOWFv1(ntHash, &password.s));
    EXPECT_EQ(Hex(ntHash, 16), "a4f49c406510bdcab6824ee7c30fd852");

    struct Case {
        const char *name;
        uint32_t flags;
        const char *lm;
        const char *nt;
    };
    const Case cases[] = {
        {"4.2.2 NTLMv1", 0x00000201, "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13",
         "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
        {"4.2.3 extended session security", 0x00080201,
         "aaaaaaaaaaaaaaaa00000000000000000000000000000000", "7537f803ae367128ca458204bde7caf81e97ed2683267232"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Message m = Authenticate(Challenge(c.flags, serverChallenge), "User", "Password", "Domain");
        ASSERT_TRUE(m.ok);
        ASSERT_EQ(m.bytes.size(), 112u + 12 + 8);
        EXPECT_EQ(Hex(m.bytes.data() + 64, 24), c.lm);
        EXPECT_EQ(Hex(m.bytes.data() + 88, 24), c.nt);
        EXPECT_EQ(m.bytes.substr(112, 12), std::string("D\0o\0m\0a\0i\0n\0", 12));
        EXPECT_EQ(m.bytes.substr(124, 8), std::string("U\0s\0e\0r\0", 8));
    }
}

TEST(KelCsWebProxyNtlm, AuthenticateHeaderPlacesEveryBuffer) {
    WebProxyModule module;
    struct Case {
        const char *user;
        const char *domain;
        uint32_t domainOffset, domainLength, userOffset, userLength, size;
    };
    const Case cases[] = {
        {"u", "d", 112, 2, 114, 2, 116},            // one character each: 116 bytes
        {"user", "", 112, 0, 112, 8, 120},          // no domain: the user name starts at 112
        {"", "dom", 112, 6, 0, 0, 118},             // no user name: its fields stay zero
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + "@" + c.domain);
        Message m = Authenticate(Challenge(0x00080000, serverChallenge), c.user, "secret", c.domain);
        ASSERT_TRUE(m.ok);
        ASSERT_EQ(m.bytes.size(), c.size);
        EXPECT_EQ(m.bytes.substr(0, 8), std::string("NTLMSSP\0", 8));
        EXPECT_EQ(Le(m.bytes, 8, 4), 3u);
        EXPECT_EQ(Le(m.bytes, 12, 2), 24u);
        EXPECT_EQ(Le(m.bytes, 16, 4), 64u);
        EXPECT_EQ(Le(m.bytes, 20, 2), 24u);
        EXPECT_EQ(Le(m.bytes, 24, 4), 88u);
        EXPECT_EQ(Le(m.bytes, 28, 2), c.domainLength);
        EXPECT_EQ(Le(m.bytes, 30, 2), c.domainLength);
        EXPECT_EQ(Le(m.bytes, 32, 4), c.domainOffset);
        EXPECT_EQ(Le(m.bytes, 36, 2), c.userLength);
        EXPECT_EQ(Le(m.bytes, 40, 4), c.userOffset);
        EXPECT_EQ(Le(m.bytes, 44, 2), 0u);
        EXPECT_EQ(Le(m.bytes, 48, 4), c.size);  // workstation: empty, at the end
        EXPECT_EQ(Le(m.bytes, 56, 4), c.size);  // session key: empty, at the end
        EXPECT_EQ(Le(m.bytes, 60, 4), 0x00088205u);
    }
}

// The authenticate message claims extended session security only when the
// challenge offered it: a proxy that did not would check NTLM2 session
// responses against the plain NTLMv1 ones it gets.
TEST(KelCsWebProxyNtlm, AuthenticateClaimsExtendedSecurityOnlyWhenOffered) {
    WebProxyModule module;
    struct Case {
        uint32_t challengeFlags;
        uint32_t authenticateFlags;
    };
    const Case cases[] = {
        {0x00000000, 0x00008205},
        {0x00000201, 0x00008205},
        {0x00080000, 0x00088205},
        {0x00080201, 0x00088205},
        {0xfff7ffff, 0x00008205},  // every other flag offered: still only ours
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.challengeFlags);
        Message m = Authenticate(Challenge(c.challengeFlags, serverChallenge), "User", "Password", "Domain");
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(Le(m.bytes, 60, 4), c.authenticateFlags);
    }
}

TEST(KelCsWebProxyNtlm, LongNamesAreWrittenWhole) {
    WebProxyModule module;
    const std::string user(700, 'u');
    const std::string domain(300, 'd');
    Message m = Authenticate(Challenge(0x00080000, serverChallenge), user, "pw", domain);
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(m.bytes.size(), 112u + 2 * 1000);
    EXPECT_EQ(m.bytes[m.bytes.size() - 2], 'u');
}

TEST(KelCsWebProxyNtlm, RefusesChallengesAndPasswordsItCannotAnswer) {
    WebProxyModule module;
    keltest::LogCapture log("error@KelCsWebProxy");
    const std::string twenty(20, 'p');
    struct Case {
        const char *why;
        std::string challenge;
        std::string password;
        const char *firstError;
    };
    const Case cases[] = {
        {"empty challenge", "", "pw", "WebProxyNtlmConstructAuthenticate: ProxyNtlmGetChallenge failed."},
        {"47 bytes", Challenge(0, serverChallenge, 47), "pw", "challenge buffer received size: 47, too small"},
        {"bad signature", "NTLMSSX" + Challenge(0, serverChallenge).substr(7), "pw", "NTLM signature not found"},
        {"type 3", Challenge(0, serverChallenge, 48, 3), "pw", "invalid msgType 3"},
        {"plain, 15-byte password", Challenge(0, serverChallenge), std::string(15, 'p'),
         "password is over 14 bytes long, not supported by NTLM v1 (server must support v1 extended to allow longer "
         "passwords)"},
        {"plain, empty password", Challenge(0, serverChallenge), "", "lowkey-2 not strong enough"},
        {"extended, empty password", Challenge(0x00080000, serverChallenge), "", "KelStrToUnicode failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        log.Clear();
        EXPECT_FALSE(Authenticate(c.challenge, "u", c.password, "d").ok);
        const std::vector<std::string> errors = log.Messages("ERROR");
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), c.firstError);
    }
    // The same 20-character password works with extended session security,
    // and a 48-byte challenge with a valid header is enough.
    EXPECT_TRUE(Authenticate(Challenge(0x00080000, serverChallenge), "u", twenty, "d").ok);
    EXPECT_FALSE(Authenticate(Challenge(0, serverChallenge), "u", twenty, "d").ok);
    EXPECT_TRUE(Authenticate(Challenge(0, serverChallenge, 48), "u", "pw", "d").ok);
}

TEST(KelCsWebProxyNtlm, AuthenticateFailsCleanlyAtEveryAllocation) {
    WebProxyModule module;
    const std::string challenge = Challenge(0x00080000, serverChallenge);
    Str c(challenge), u("user"), p("password"), d("domain");
    KelTestAllocator alloc;
    const KelUint8 client[8] = {};
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelString out;
        if (!KelCsWebProxyNtlmConstructAuthenticateWithClientChallenge_(&out, &c.s, &u.s, &p.s, &d.s, client,
                                                                        alloc.Get())) {
            return false;
        }
        KelStringDestruct(&out);
        return true;
    });
}

// python3-ntlm-auth computes the same responses for a table of passwords
// (ASCII, Latin-1, 14 and 15 bytes) and random server and client challenges.
TEST(KelCsWebProxyNtlmOracle, ResponsesMatchNtlmAuth) {
    WebProxyModule module;
    const std::string python = keltest::FindPython3With("ntlm_auth");
    if (python.empty()) {
        GTEST_SKIP() << "python3-ntlm-auth is missing (apt-get install python3-ntlm-auth)";
    }
    char dir[] = "/tmp/kel-ntlm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string conf = std::string(dir) + "/openssl.cnf";
    {
        FILE *f = std::fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("openssl_conf = init\n[init]\nproviders = providers\n[providers]\ndefault = on\nlegacy = on\n"
                   "[on]\nactivate = 1\n",
                   f);
        std::fclose(f);
    }
    const uint32_t seed = keltest::Seed(47);
    std::mt19937_64 random(seed);
    const std::vector<std::string> passwords = {"Password", "a", "SecREt01", "14characters!!", "fifteen chars!!",
                                                "p\xe4ssw\xf6rd", "a much longer pass phrase"};
    struct Row {
        std::string password, server, client;
    };
    std::vector<Row> rows;
    std::string input;
    for (const std::string &password : passwords) {
        for (int i = 0; i < 3; ++i) {
            Row r{password, std::string(8, '\0'), std::string(8, '\0')};
            for (int k = 0; k < 8; ++k) {
                r.server[k] = static_cast<char>(random());
                r.client[k] = static_cast<char>(random());
            }
            input += Hex(r.password.data(), r.password.size()) + " " + Hex(r.server.data(), 8) + " " +
                     Hex(r.client.data(), 8) + "\n";
            rows.push_back(r);
        }
    }
    keltest::RunResult oracle = keltest::RunToEnd({python, "ntlm_oracle.py"}, input, keltest::PeerOptions::WithEnvironment({"OPENSSL_CONF=" + conf}));
    std::remove(conf.c_str());
    rmdir(dir);
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    std::istringstream lines(oracle.output);
    for (const Row &r : rows) {
        SCOPED_TRACE(keltest::SeedText(seed) + " password " + Hex(r.password.data(), r.password.size()));
        std::string lm, nt, lm2, nt2;
        ASSERT_TRUE(static_cast<bool>(lines >> lm >> nt >> lm2 >> nt2));
        Message plain = Authenticate(Challenge(0, r.server), "u", r.password, "d", r.client);
        if (lm == "-") {
            EXPECT_FALSE(plain.ok);
        } else {
            ASSERT_TRUE(plain.ok);
            // The LAN Manager hash upper-cases with the C library, ASCII only;
            // ntlm-auth upper-cases Latin-1 letters too.
            const bool ascii = std::all_of(r.password.begin(), r.password.end(),
                                           [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
            if (ascii) {
                EXPECT_EQ(Hex(plain.bytes.data() + 64, 24), lm);
            }
            EXPECT_EQ(Hex(plain.bytes.data() + 88, 24), nt);
        }
        Message extended = Authenticate(Challenge(0x00080000, r.server), "u", r.password, "d", r.client);
        ASSERT_TRUE(extended.ok);
        EXPECT_EQ(Hex(extended.bytes.data() + 64, 24), lm2);
        EXPECT_EQ(Hex(extended.bytes.data() + 88, 24), nt2);
    }
}

}  // namespace
