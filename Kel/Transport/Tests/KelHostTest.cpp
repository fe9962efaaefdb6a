// Resolution is exercised with "localhost" and numeric texts only: no test
// here may reach a name server.
#include <gtest/gtest.h>

#include <string>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelHost.h"
#include "Kel/Transport/Tests/KelTransportTestSupport.h"

namespace {

std::string Print(const KelSocketAddress *sa) {
    char text[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

class KelHostTest : public KelTransportLogTest {
  protected:
    KelTestAllocator alloc;
};

TEST_F(KelHostTest, NameAndPortSplitting) {
    struct Case {
        const char *text;
        const char *name;
        KelUint16 port;
    };
    const Case cases[] = {
        {"example.org:5060", "example.org", 5060},
        {"example.org", "example.org", 0},
        {"example.org:0x50", "example.org", 80},   // hexadecimal
        {"example.org:0100", "example.org", 64},   // octal
        {"example.org:089", "example.org", 0},     // octal stops at 8
        {"example.org:65537", "example.org", 1},   // cut to 16 bits
        {"example.org:80abc", "example.org", 80},
        {"example.org:", "example.org", 0},
        {"[::1]:80", "[::1]", 80},
        {"[fe80::1%4]:443", "[fe80::1%4]", 443},
        {"[::1]", "[::1]", 0},
        {"::1:80", "", 0},  // an unbracketed IPv6 literal is split at its first colon
        {"", "", 0},
    };
    for (const Case &c : cases) {
        KelString name;
        KelUint16 port = 12345;
        ASSERT_TRUE(KelHostGetNameAndPort(c.text, &name, &port, alloc.Get())) << c.text;
        EXPECT_STREQ(KelStringGetCStr(&name), c.name) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        KelStringDestruct(&name);
    }
    KelString name;
    KelUint16 port = 0;
    alloc.FailNth(1);
    EXPECT_FALSE(KelHostGetNameAndPort("example.org:1", &name, &port, alloc.Get()));
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_ERROR, "HostGetNameAndPort failed - construct host name string failed.").size(),
              1u);
}

TEST_F(KelHostTest, LiteralTextsNeedNoResolver) {
    struct Case {
        const char *text;
        const char *address;
    };
    const Case cases[] = {
        {"10.0.0.1:5060", "10.0.0.1:5060"},
        {"[::1]:80", "[::1]:80"},
        {"127.0.0.1", "127.0.0.1:0"},
        {"192.0.2.1:0x50", "192.0.2.1:80"},
        {"[fe80::1%4]:1", "[fe80::1]:1"},
    };
    for (const Case &c : cases) {
        KelHost host;
        ASSERT_EQ(KelHostConstructCStr(&host, c.text, alloc.Get()), &host) << c.text;
        ASSERT_EQ(KelHostGetNumAddrs(&host), 1u) << c.text;
        EXPECT_EQ(Print(KelHostGetAddr(&host, 0)), c.address) << c.text;
        KelHostDestruct(&host);
    }
    // The resolver logs every address it returns; nothing was resolved.
    EXPECT_TRUE(Lines(KEL_LOG_LEVEL_INFO, "KelHostConstruct: ").empty());

    KelHost host;
    EXPECT_EQ(KelHostConstructCStr(nullptr, "1.2.3.4:5", alloc.Get()), nullptr);
    EXPECT_EQ(KelHostConstructCStr(&host, nullptr, alloc.Get()), nullptr);
    EXPECT_EQ(KelHostConstructCStr(&host, "1.2.3.4:5", nullptr), nullptr);
}

TEST_F(KelHostTest, LiteralTextFailsCleanlyWithoutMemory) {
    for (size_t n = 1; n <= 3; ++n) {
        KelHost host;
        alloc.FailNth(n);
        EXPECT_EQ(KelHostConstructCStr(&host, "10.0.0.1:5060", alloc.Get()), nullptr) << n;
        alloc.FailNone();
    }
    // The test allocator's destructor reports anything left behind.
}

TEST_F(KelHostTest, ResolvesLocalhostPerFamily) {
    KelHost host;
    ASSERT_EQ(KelHostConstruct(&host, "localhost", 5060, KEL_IPADDRESSFAMILY_IPV4, alloc.Get()), &host);
    ASSERT_GE(KelHostGetNumAddrs(&host), 1u);
    for (KelSizeT i = 0; i < KelHostGetNumAddrs(&host); ++i) {
        const KelSocketAddress *sa = KelHostGetAddr(&host, i);
        EXPECT_TRUE(KelIpAddressIsV4(&sa->ip));
        EXPECT_TRUE(KelIpAddressIsLoopback(&sa->ip)) << Print(sa);
        EXPECT_EQ(KelSocketAddressGetPort(sa), 5060);
        EXPECT_EQ(KelSocketAddressGetScopeId(sa), 0u);
    }
    // Each address is logged as it is taken.
    const std::vector<std::string> info = Lines(KEL_LOG_LEVEL_INFO, "KelHostConstruct: localhost -> ");
    ASSERT_EQ(info.size(), KelHostGetNumAddrs(&host));
    EXPECT_EQ(info[0], "KelHostConstruct: localhost -> " + Print(KelHostGetAddr(&host, 0)));

    KelHost copy;
    ASSERT_NE(KelHostConstructCopy(&copy, &host), nullptr);
    EXPECT_EQ(KelHostGetNumAddrs(&copy), KelHostGetNumAddrs(&host));
    KelHostDestruct(&copy);
    KelHostDestruct(&host);

    // For any family every answer is a loopback address with the port.
    ASSERT_EQ(KelHostConstruct(&host, "localhost", 7, 0, alloc.Get()), &host);
    for (KelSizeT i = 0; i < KelHostGetNumAddrs(&host); ++i) {
        EXPECT_TRUE(KelIpAddressIsLoopback(&KelHostGetAddr(&host, i)->ip)) << Print(KelHostGetAddr(&host, i));
        EXPECT_EQ(KelSocketAddressGetPort(KelHostGetAddr(&host, i)), 7);
    }
    KelHostDestruct(&host);
}

TEST_F(KelHostTest, NumericNamesResolveToThemselves) {
    KelHost host;
    ASSERT_EQ(KelHostConstruct(&host, "::1", 443, KEL_IPADDRESSFAMILY_IPV6, alloc.Get()), &host);
    ASSERT_EQ(KelHostGetNumAddrs(&host), 1u);
    EXPECT_EQ(Print(KelHostGetAddr(&host, 0)), "[::1]:443");
    KelHostDestruct(&host);
    ASSERT_EQ(KelHostConstruct(&host, "192.0.2.5", 1, KEL_IPADDRESSFAMILY_IPV4, alloc.Get()), &host);
    ASSERT_EQ(KelHostGetNumAddrs(&host), 1u);
    EXPECT_EQ(Print(KelHostGetAddr(&host, 0)), "192.0.2.5:1");
    KelHostDestruct(&host);
    // A numeric name of the other family has no address in the asked one.
    EXPECT_EQ(KelHostConstruct(&host, "192.0.2.5", 1, KEL_IPADDRESSFAMILY_IPV6, alloc.Get()), nullptr);
}

TEST_F(KelHostTest, ResolverFailureIsLoggedWithTheFamily) {
    KelHost host;
    EXPECT_EQ(KelHostConstruct(&host, "localhost", 1, 7, alloc.Get()), nullptr);
    const std::vector<std::string> errors = Lines(KEL_LOG_LEVEL_ERROR, "KelHostConstruct failed. (");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(") name: localhost family: unknown (7)"), std::string::npos) << errors[0];

    EXPECT_EQ(KelHostConstruct(&host, "192.0.2.5", 1, KEL_IPADDRESSFAMILY_IPV6, alloc.Get()), nullptr);
    EXPECT_NE(Lines(KEL_LOG_LEVEL_ERROR, "KelHostConstruct failed. (").back().find("family: IPv6 (30)"),
              std::string::npos);
}

TEST_F(KelHostTest, RequestStatusTextsAndModuleInit) {
    const char *texts[] = {"OK",         "BadResult",   "NoAddrInFamily", "ServerTempFail", "ServerFail",
                           "BadFamily", "NoAddresses", "UnknownHost",    "OtherFailure"};
    for (KelInt i = 0; i < 9; ++i) {
        EXPECT_STREQ(KelHostRequestResultStatusStr(i), texts[i]);
    }
    EXPECT_STREQ(KelHostRequestResultStatusStr(9), "Undefined");
    EXPECT_STREQ(KelHostRequestResultStatusStr(-1), "Undefined");
    ASSERT_TRUE(KelHostInitialize());
    KelHostUninitialize();
}

}  // namespace
