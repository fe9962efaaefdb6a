#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelIpAddress.h"

namespace {

std::string Print(const KelIpAddress &ip) {
    char buffer[kelIpAddressMaxStrLen];
    const KelSizeT n = KelIpAddressAsStr(&ip, buffer, sizeof buffer);
    EXPECT_EQ(n, std::strlen(buffer));
    return buffer;
}

struct ParseCase {
    const char *text;
    const char *printed;  // null: the text must not parse
};

// Whole-text parsing, then printing back. The printed forms are what the
// system's own inet_ntop would write except for the single-zero-group
// compression, which the printer does as well.
const ParseCase kParseCases[] = {
    // IPv4
    {"0.0.0.0", "0.0.0.0"},
    {"1.2.3.4", "1.2.3.4"},
    {"255.255.255.255", "255.255.255.255"},
    {"010.0.0.1", "10.0.0.1"},  // leading zeros are decimal
    {"001.002.003.004", "1.2.3.4"},
    {"256.0.0.1", nullptr},
    {"1.2.3", nullptr},
    {"1.2.3.4.", nullptr},
    {"1.2.3.4.5", nullptr},
    {"1.02.003.0004", nullptr},
    {"1..2.3", nullptr},
    {".1.2.3", nullptr},
    {"1.2.3.4:80", nullptr},
    {"1.2.3.4 ", nullptr},
    {"", nullptr},
    // IPv6 zero runs
    {"::", "::"},
    {"::1", "::1"},
    {"1::", "1::"},
    {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::"},  // "::" covering one group
    {"::2:3:4:5:6:7:8", "::2:3:4:5:6:7:8"},
    {"1:0:2:0:0:3:0:4", "1:0:2::3:0:4"},
    {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // the first of two equal runs
    {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"},  // a single zero group is compressed
    {"FE80:0000:0000:0000:0202:B3FF:FE1E:8329", "fe80::202:b3ff:fe1e:8329"},
    {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
    {"0:0:0:0:0:0:0:0", "::"},
    {"ab:cd::", "ab:cd::"},
    {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
    {"1:2:3:4:5:6:7:8::", nullptr},
    {"1:2:3:4:5:6:7:8:9", nullptr},
    {"1:2:3:4:5:6:7", nullptr},
    {"1::2::3", nullptr},
    {"12345::", nullptr},
    {":1:2:3:4:5:6:7", nullptr},
    {"1:2:3:4:5:6:7:", nullptr},
    {":::", nullptr},
    {"1:::2", nullptr},
    {"g::", nullptr},
    {"::g", nullptr},
    {"::1.", nullptr},
    // Embedded IPv4
    {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
    {"::FFFF:1.2.3.4", "::ffff:1.2.3.4"},
    {"::1.2.3.4", "::1.2.3.4"},
    {"::0.0.1.2", "::102"},  // the zero run covers 14 bytes: no dotted tail
    {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
    {"1::5:6:1.2.3.4", "1::5:6:102:304"},
    {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
    {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
    {"1:2:3:4:5::6:1.2.3.4", nullptr},  // eight groups besides the "::"
    {"1.2.3.4::", nullptr},
    {"::1.2.3", nullptr},
    {"::1.2.3.4.5", nullptr},
    {"::256.1.2.3", nullptr},
    {"::1a.2.3.4", nullptr},
};

TEST(KelIpAddressTest, ParsesAndPrintsTable) {
    for (const ParseCase &c : kParseCases) {
        KelIpAddress ip;
        KelIpAddress *result = KelIpAddressConstructCStr(&ip, c.text);
        if (c.printed == nullptr) {
            EXPECT_EQ(result, nullptr) << '"' << c.text << '"';
            continue;
        }
        ASSERT_EQ(result, &ip) << '"' << c.text << '"';
        EXPECT_EQ(Print(ip), c.printed) << '"' << c.text << '"';
        // The printed text reads back as the same address.
        KelIpAddress again;
        ASSERT_NE(KelIpAddressConstructCStr(&again, c.printed), nullptr) << c.printed;
        EXPECT_TRUE(KelIpAddressEqual(&ip, &again)) << c.printed;
    }
}

// The parsed bytes agree with the system's own converter reading the
// expected printed form.
TEST(KelIpAddressTest, AgreesWithInetPton) {
    for (const ParseCase &c : kParseCases) {
        if (c.printed == nullptr) {
            continue;
        }
        KelIpAddress ip;
        ASSERT_NE(KelIpAddressConstructCStr(&ip, c.text), nullptr);
        const bool v4 = KelIpAddressIsV4(&ip);
        unsigned char bytes[16] = {};
        ASSERT_EQ(inet_pton(v4 ? AF_INET : AF_INET6, c.printed, bytes), 1) << c.printed;
        EXPECT_EQ(std::memcmp(bytes, KelIpAddressGetOctets(&ip), v4 ? 4 : 16), 0) << c.text;
    }
}

TEST(KelIpAddressTest, LengthAndEndVariants) {
    KelIpAddress ip;
    const char *end = nullptr;
    const char *text = "1.2.3.4:80";
    ASSERT_NE(KelIpAddressConstructCStrEnd(&ip, text, std::strlen(text), &end), nullptr);
    EXPECT_EQ(end, text + 7);
    EXPECT_EQ(Print(ip), "1.2.3.4");
    EXPECT_EQ(KelIpAddressConstructCStr(&ip, text), nullptr);
    EXPECT_EQ(static_cast<KelUint32>(ip.family), 0u);  // a parsed address that fails the end test
    EXPECT_NE(KelIpAddressConstructCStrLen(&ip, text, 7), nullptr);
    EXPECT_EQ(KelIpAddressConstructCStrLen(&ip, text, 8), nullptr);

    // The length bounds what is read: "1.2.3.45" cut after 7 characters.
    ASSERT_NE(KelIpAddressConstructCStrLen(&ip, "1.2.3.45", 7), nullptr);
    EXPECT_EQ(Print(ip), "1.2.3.4");
    // An IPv6 address ends at a blank (the socket-address port separator).
    ASSERT_NE(KelIpAddressConstructCStrEnd(&ip, "::1 80", 6, &end), nullptr);
    EXPECT_STREQ(end, " 80");
    EXPECT_EQ(Print(ip), "::1");
    // ... and swallows a ':' port.
    ASSERT_NE(KelIpAddressConstructCStrEnd(&ip, "fe80::1:80", 10, &end), nullptr);
    EXPECT_EQ(Print(ip), "fe80::1:80");
    // A text that is not NUL-terminated within its length.
    const char raw[] = {'1', '0', '.', '0', '.', '0', '.', '1', '7'};
    ASSERT_NE(KelIpAddressConstructCStrLen(&ip, raw, 8), nullptr);
    EXPECT_EQ(Print(ip), "10.0.0.1");
}

TEST(KelIpAddressTest, PrintingTruncatesAndReportsFullLength) {
    KelIpAddress ip;
    ASSERT_NE(KelIpAddressConstructCStr(&ip, "fe80::202:b3ff:fe1e:8329"), nullptr);
    char small[8];
    EXPECT_EQ(KelIpAddressAsStr(&ip, small, sizeof small), 24u);
    EXPECT_STREQ(small, "fe80::2");
    EXPECT_EQ(KelIpAddressAsStr(&ip, nullptr, 0), 24u);
    // The longest text fits the documented buffer.
    ASSERT_NE(KelIpAddressConstructCStr(&ip, "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"), nullptr);
    char buffer[kelIpAddressMaxStrLen];
    EXPECT_EQ(KelIpAddressAsStr(&ip, buffer, sizeof buffer), 39u);
    ASSERT_NE(KelIpAddressConstructCStr(&ip, "::ffff:255.255.255.255"), nullptr);
    EXPECT_EQ(KelIpAddressAsStr(&ip, buffer, sizeof buffer), 22u);
}

TEST(KelIpAddressTest, AppendToStringUsesTheAllocatorAndFailsCleanly) {
    KelTestAllocator alloc;
    KelString s;
    ASSERT_NE(KelStringConstructCStr(&s, "addr=", alloc.Get()), nullptr);
    KelIpAddress ip;
    ASSERT_NE(KelIpAddressConstructCStr(&ip, "::ffff:1.2.3.4"), nullptr);
    alloc.FailNth(1);
    EXPECT_FALSE(KelIpAddressAppendToString(&ip, &s));
    EXPECT_STREQ(KelStringGetCStr(&s), "addr=");
    alloc.FailNone();
    EXPECT_TRUE(KelIpAddressAppendToString(&ip, &s));
    EXPECT_STREQ(KelStringGetCStr(&s), "addr=::ffff:1.2.3.4");
    KelStringDestruct(&s);
}

TEST(KelIpAddressTest, EqualityUsesOnlyTheFamilysBytes) {
    KelIpAddress a, b, c;
    const KelUint8 octets[16] = {192, 168, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    KelIpAddressConstructV4FromOctets(&a, octets);
    ASSERT_NE(KelIpAddressConstructCStr(&b, "192.168.1.1"), nullptr);
    EXPECT_TRUE(KelIpAddressEqual(&a, &b));  // bytes 4..15 are not part of an IPv4 value
    KelIpAddressConstructV6FromOctets(&c, octets);
    EXPECT_FALSE(KelIpAddressEqual(&a, &c));
    KelIpAddressSwap(&a, &c);
    EXPECT_TRUE(KelIpAddressIsV6(&a));
    EXPECT_TRUE(KelIpAddressIsV4(&c));
    KelIpAddressConstructV6(&a);
    EXPECT_EQ(Print(a), "::");
    KelIpAddressConstructV4(&a);
    EXPECT_EQ(Print(a), "0.0.0.0");
}

struct ClassCase {
    const char *text;
    bool unspecified, loopback, mapped, multicast, isPrivate, linkLocal;
};

TEST(KelIpAddressTest, Classification) {
    const ClassCase cases[] = {
        {"0.0.0.0", true, false, false, false, false, false},
        {"127.0.0.1", false, true, false, false, false, false},
        {"127.255.0.9", false, true, false, false, false, false},
        {"224.0.0.1", false, false, false, true, false, false},
        {"239.255.255.255", false, false, false, true, false, false},
        {"240.0.0.1", false, false, false, false, false, false},
        {"10.1.2.3", false, false, false, false, true, false},
        {"172.16.0.1", false, false, false, false, true, false},
        {"172.31.255.1", false, false, false, false, true, false},
        {"172.32.0.1", false, false, false, false, false, false},
        {"192.168.0.1", false, false, false, false, true, false},
        {"169.254.1.1", false, false, false, false, false, false},  // not link-local here
        {"::", true, false, false, false, false, false},
        {"::1", false, true, false, false, false, false},
        {"::2", false, false, false, false, false, false},
        {"::ffff:10.0.0.1", false, false, true, false, false, false},
        {"ff02::1", false, false, false, true, false, false},
        {"fe80::1", false, false, false, false, false, true},
        {"febf::1", false, false, false, false, false, true},
        {"fec0::1", false, false, false, false, false, false},
    };
    for (const ClassCase &c : cases) {
        KelIpAddress ip;
        ASSERT_NE(KelIpAddressConstructCStr(&ip, c.text), nullptr) << c.text;
        EXPECT_EQ(KelIpAddressIsUnspecified(&ip), c.unspecified) << c.text;
        EXPECT_EQ(KelIpAddressIsLoopback(&ip), c.loopback) << c.text;
        EXPECT_EQ(KelIpAddressIsV4Mapped(&ip), c.mapped) << c.text;
        EXPECT_EQ(KelIpAddressIsMulticast(&ip), c.multicast) << c.text;
        EXPECT_EQ(KelIpAddressIsPrivate(&ip), c.isPrivate) << c.text;
        EXPECT_EQ(KelIpAddressIsLinkLocal(&ip), c.linkLocal) << c.text;
    }
}

TEST(KelIpAddressDeathTest, AnInvalidFamilyIsAProgrammingError) {
    KelIpAddress ip;
    KelIpAddressConstructV4(&ip);
    ip.family = static_cast<KelIpAddressFamily>(10);
    EXPECT_DEATH(KelIpAddressGetAddrLen_(&ip), "Assertion failed");
    char buffer[64];
    EXPECT_DEATH(KelIpAddressAsStr(&ip, buffer, sizeof buffer), "Assertion failed");
}

}  // namespace
