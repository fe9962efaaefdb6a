/*
 * Checks socket addresses from text to value and back, and their exchange with the system's
 * sockaddr records. A table drives the parser, and each accepted row is parsed a second time from
 * text that is not terminated at its end. Further tests cover comparison, printing into small
 * buffers, buffers too short for a system record, and a growing address list with failing
 * allocations. The tests share only the print helper and the table, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelSocketAddress.h"

namespace {

std::string Print(const KelSocketAddress &sa) {
    char buffer[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(&sa, buffer, sizeof buffer);
    return buffer;
}

// The printed form leaves out the scope, so the expected scope has a field of its own. It is not
// looked at when the text must not parse.
struct Case {
    const char *text;
    const char *printed;  // null: must not parse
    KelUint32 scope;
};

// A port is separated by a colon or by exactly one space. With a colon, an IPv6 address needs
// brackets; with a space it does not. Ports run from 0 to 65535, and leading zeros are accepted,
// so 00080 is port 80. An odd scope is tolerated and read as far as its digits go, while extra
// text around the address or after the port makes the whole text fail.
const Case kCases[] = {
    {"10.0.0.1:5060", "10.0.0.1:5060", 0},
    {"10.0.0.1:0", "10.0.0.1:0", 0},
    {"10.0.0.1:65535", "10.0.0.1:65535", 0},
    {"10.0.0.1:00080", "10.0.0.1:80", 0},
    {"10.0.0.1 80", "10.0.0.1:80", 0},
    {"[10.0.0.1]:80", "10.0.0.1:80", 0},
    {"[::1]:80", "[::1]:80", 0},
    {"::1 80", "[::1]:80", 0},
    {"[fe80::1%4]:5060", "[fe80::1]:5060", 4},
    {"[fe80::1%4294967295]:1", "[fe80::1]:1", 4294967295u},
    {"[fe80::1%99999999999]:1", "[fe80::1]:1", 4294967295u},  // saturates
    {"[fe80::1%eth0]:1", "[fe80::1]:1", 0},                    // not a number: no scope
    {"[fe80::1%12ab]:1", "[fe80::1]:1", 12},                   // stops at the first non-digit
    {"[fe80::1%]:1", "[fe80::1]:1", 0},
    {"[fe80::1%1234567890123456789012345678901]:1", "[fe80::1]:1", 4294967295u},  // 31 characters
    {"[fe80::1%12345678901234567890123456789012]:1", nullptr, 0},  // 32: refused, not cut
    {"[10.0.0.1%3]:80", "10.0.0.1:80", 0},  // an IPv4 address has no scope
    {"[::ffff:1.2.3.4]:9", "[::ffff:1.2.3.4]:9", 0},
    {"", nullptr, 0},
    {"10.0.0.1", nullptr, 0},
    {"10.0.0.1:", nullptr, 0},
    {"10.0.0.1:65536", nullptr, 0},
    {"10.0.0.1:99999999999999999999", nullptr, 0},
    {"10.0.0.1::80", nullptr, 0},
    {"10.0.0.1  80", nullptr, 0},
    {"10.0.0.1:80x", nullptr, 0},
    {"10.0.0.1:-1", nullptr, 0},
    {"::1:80", nullptr, 0},  // the port digits are taken as a group
    {"[::1]", nullptr, 0},
    {"[::1]80", nullptr, 0},
    {"[::1:80", nullptr, 0},
    {"[fe80::1%4:80", nullptr, 0},
    {"[::1] :80", nullptr, 0},
    {"[]:80", nullptr, 0},
    {"[[::1]]:80", nullptr, 0},
    {"localhost:80", nullptr, 0},
};

TEST(KelSocketAddressTest, ParsesTable) {
    for (const Case &c : kCases) {
        KelSocketAddress sa;
        sa.scopeId = 77;
        KelSocketAddress *result = KelSocketAddressConstructCStr(&sa, c.text);
        if (c.printed == nullptr) {
            EXPECT_EQ(result, nullptr) << '"' << c.text << '"';
            continue;
        }
        // Success returns the destination itself, not merely some non-null pointer. The assertion
        // also ends the test here, so a failed parse is never printed.
        ASSERT_EQ(result, &sa) << '"' << c.text << '"';
        EXPECT_EQ(Print(sa), c.printed) << c.text;
        EXPECT_EQ(KelSocketAddressGetScopeId(&sa), c.scope) << c.text;
        // Same through the exact-length variant with the text not terminated.
        std::string padded = std::string(c.text) + "#junk";
        KelSocketAddress viaLength;
        ASSERT_NE(KelSocketAddressConstructCStrLen(&viaLength, padded.data(), std::strlen(c.text)), nullptr) << c.text;
        // Plain equality ignores the scope, so a scope lost by this variant would show only in
        // this comparison.
        EXPECT_TRUE(KelSocketAddressEqualWithScope(&sa, &viaLength)) << c.text;
    }
}

TEST(KelSocketAddressTest, EndVariantReportsWhereTheAddressStopped) {
    KelSocketAddress sa;
    const char *end = nullptr;
    const char *text = "[fe80::2%7]:443/path";
    // This variant accepts trailing text and reports where it begins. The others need the whole
    // text to be an address, so the same input is refused by the plain variant below.
    ASSERT_NE(KelSocketAddressConstructCStrEnd(&sa, text, std::strlen(text), &end), nullptr);
    EXPECT_STREQ(end, "/path");
    EXPECT_EQ(KelSocketAddressGetPort(&sa), 443);
    EXPECT_EQ(KelSocketAddressGetScopeId(&sa), 7u);
    EXPECT_EQ(KelSocketAddressConstructCStr(&sa, text), nullptr);
    // The bracketed part takes 11 characters and :443 takes 4, so length 15 ends right after the
    // port. Length 16 takes in the slash and is refused.
    EXPECT_NE(KelSocketAddressConstructCStrLen(&sa, text, 15), nullptr);
    EXPECT_EQ(KelSocketAddressConstructCStrLen(&sa, text, 16), nullptr);
    // The length cuts the port: "1.2.3.4:5060" read as 10 characters is port 50.
    ASSERT_NE(KelSocketAddressConstructCStrEnd(&sa, "1.2.3.4:5060", 10, &end), nullptr);
    EXPECT_EQ(KelSocketAddressGetPort(&sa), 50);
}

TEST(KelSocketAddressTest, EqualityIgnoresTheScopeUnlessAsked) {
    KelSocketAddress a, b;
    ASSERT_NE(KelSocketAddressConstructCStr(&a, "[fe80::1%4]:5060"), nullptr);
    ASSERT_NE(KelSocketAddressConstructCStr(&b, "[fe80::1%5]:5060"), nullptr);
    EXPECT_TRUE(KelSocketAddressEqual(&a, &b));
    EXPECT_FALSE(KelSocketAddressEqualWithScope(&a, &b));
    KelSocketAddressSetScopeId(&b, 4);
    EXPECT_TRUE(KelSocketAddressEqualWithScope(&a, &b));
    KelSocketAddressSetPort(&b, 5061);
    EXPECT_FALSE(KelSocketAddressEqual(&a, &b));
    // The scopes are equal by now and only the ports differ, 5060 against 5061, yet neither
    // address is less than the other. Callers can't conclude from Less that two addresses are
    // equal.
    EXPECT_FALSE(KelSocketAddressLess(&a, &b));
    EXPECT_FALSE(KelSocketAddressLess(&b, &a));

    KelSocketAddress c;
    // Only the port is replaced; the scope of 4 comes along with the IP address.
    KelSocketAddressConstructCopyWithPort(&c, &a, 9);
    EXPECT_EQ(Print(c), "[fe80::1]:9");
    EXPECT_EQ(KelSocketAddressGetScopeId(&c), 4u);
    KelSocketAddress d;
    KelSocketAddressConstructDefault(&d);
    EXPECT_EQ(Print(d), "0.0.0.0:0");
    KelSocketAddressSwap(&c, &d);
    EXPECT_EQ(Print(c), "0.0.0.0:0");
    EXPECT_EQ(Print(d), "[fe80::1]:9");
    // The IP address must sit at the very start of the record, so both pointers are the same.
    // Placing a field in front of it would break this.
    EXPECT_EQ(static_cast<void *>(KelSocketAddressGetIpAddress(&d)), static_cast<void *>(&d));
}

TEST(KelSocketAddressTest, PrintingTruncatesAndAppends) {
    KelSocketAddress sa;
    ASSERT_NE(KelSocketAddressConstructCStr(&sa, "[2001:db8::1]:65535"), nullptr);
    char small[6];
    // The result is the full length without the terminator, 13 for the bracketed address plus 6
    // for the port, even though the buffer holds just 5 characters and the terminator. A result
    // not smaller than the buffer size therefore means the text was cut.
    EXPECT_EQ(KelSocketAddressAsStr(&sa, small, sizeof small), 19u);
    EXPECT_STREQ(small, "[2001");

    KelTestAllocator alloc;
    KelString s;
    ASSERT_NE(KelStringConstructDefault(&s, alloc.Get()), nullptr);
    // The string is still empty, so appending 19 characters has to allocate. The failure must
    // leave it empty, without part of the address.
    alloc.FailNth(1);
    EXPECT_FALSE(KelSocketAddressAppendToString(&sa, &s));
    EXPECT_STREQ(KelStringGetCStr(&s), "");
    alloc.FailNone();
    EXPECT_TRUE(KelSocketAddressAppendToString(&sa, &s));
    EXPECT_STREQ(KelStringGetCStr(&s), "[2001:db8::1]:65535");
    KelStringDestruct(&s);
}

TEST(KelSocketAddressTest, SystemRecordsRoundTrip) {
    // IPv4: the system's sockaddr_in with the port in network order.
    KelSocketAddress v4;
    ASSERT_NE(KelSocketAddressConstructCStr(&v4, "192.0.2.7:5060"), nullptr);
    struct sockaddr_storage storage;
    // The pattern makes unwritten bytes visible: the padding in sin_zero can compare as zero below
    // only if the conversion cleared it.
    std::memset(&storage, 0xAB, sizeof storage);
    // The length works both ways: it goes in as the room available and comes back as the size of
    // the record written.
    socklen_t length = sizeof storage;
    ASSERT_NE(KelSocketAddressGetSockaddr(&v4, reinterpret_cast<struct sockaddr *>(&storage), &length), nullptr);
    EXPECT_EQ(length, sizeof(struct sockaddr_in));
    const auto *in4 = reinterpret_cast<const struct sockaddr_in *>(&storage);
    EXPECT_EQ(in4->sin_family, AF_INET);
    EXPECT_EQ(ntohs(in4->sin_port), 5060);
    char text[INET6_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text), "192.0.2.7");
    const unsigned char zeros[8] = {};
    EXPECT_EQ(std::memcmp(in4->sin_zero, zeros, sizeof zeros), 0);

    KelSocketAddress back;
    ASSERT_NE(KelSocketAddressConstructFromSockaddr(&back, reinterpret_cast<struct sockaddr *>(&storage)), nullptr);
    EXPECT_TRUE(KelSocketAddressEqualWithScope(&v4, &back));

    // IPv6 keeps the scope; the caller-facing family is 30 whatever the system's number.
    KelSocketAddress v6;
    ASSERT_NE(KelSocketAddressConstructCStr(&v6, "[fe80::5%3]:7"), nullptr);
    EXPECT_EQ(KelIpAddressGetFamily(KelSocketAddressGetIpAddressConst(&v6)), 30u);
    // The IPv4 call lowered the length to the size of its own record, which is too small for IPv6,
    // so the full room is set again.
    length = sizeof storage;
    ASSERT_NE(KelSocketAddressGetSockaddr(&v6, reinterpret_cast<struct sockaddr *>(&storage), &length), nullptr);
    EXPECT_EQ(length, sizeof(struct sockaddr_in6));
    const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(&storage);
    EXPECT_EQ(in6->sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(in6->sin6_port), 7);
    EXPECT_EQ(in6->sin6_scope_id, 3u);
    // On Linux this field covers the bytes where the earlier IPv4 record had its address, so zero
    // shows that it was written and not just left over.
    EXPECT_EQ(in6->sin6_flowinfo, 0u);
    EXPECT_STREQ(inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text), "fe80::5");
    ASSERT_NE(KelSocketAddressAssignFromSockaddr(&back, reinterpret_cast<struct sockaddr *>(&storage)), nullptr);
    EXPECT_TRUE(KelSocketAddressEqualWithScope(&v6, &back));

    // An IPv4 record read into an address that had a scope clears it.
    length = sizeof storage;
    KelSocketAddressGetSockaddr(&v4, reinterpret_cast<struct sockaddr *>(&storage), &length);
    // Before this call back holds scope 3 from the IPv6 record above.
    ASSERT_NE(KelSocketAddressAssignFromSockaddr(&back, reinterpret_cast<struct sockaddr *>(&storage)), nullptr);
    EXPECT_EQ(KelSocketAddressGetScopeId(&back), 0u);
}

TEST(KelSocketAddressTest, SystemRecordFailuresLeaveThingsAlone) {
    KelSocketAddress v6;
    ASSERT_NE(KelSocketAddressConstructCStr(&v6, "[::1]:1"), nullptr);
    struct sockaddr_storage storage;
    std::memset(&storage, 0xAB, sizeof storage);
    // One byte too little. The call must refuse without storing a partial record and without
    // changing the length.
    socklen_t length = sizeof(struct sockaddr_in6) - 1;
    EXPECT_EQ(KelSocketAddressGetSockaddr(&v6, reinterpret_cast<struct sockaddr *>(&storage), &length), nullptr);
    EXPECT_EQ(length, sizeof(struct sockaddr_in6) - 1);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&storage)[0], 0xAB);  // nothing written

    KelSocketAddress v4;
    ASSERT_NE(KelSocketAddressConstructCStr(&v4, "1.2.3.4:1"), nullptr);
    // The room needed depends on the family, so the limit is tested for the smaller IPv4 record as
    // well.
    length = sizeof(struct sockaddr_in) - 1;
    EXPECT_EQ(KelSocketAddressGetSockaddr(&v4, reinterpret_cast<struct sockaddr *>(&storage), &length), nullptr);

    // The family is overwritten in the field itself to get a value that is neither IPv4 nor IPv6.
    // The room is ample this time, so the refusal can come only from the family.
    KelSocketAddress invalid = v4;
    invalid.ip.family = static_cast<KelIpAddressFamily>(0);
    length = sizeof storage;
    EXPECT_EQ(KelSocketAddressGetSockaddr(&invalid, reinterpret_cast<struct sockaddr *>(&storage), &length), nullptr);

    // A record of another family leaves the destination unchanged.
    struct sockaddr_storage unix;
    std::memset(&unix, 0, sizeof unix);
    unix.ss_family = AF_UNIX;
    // Starts as a copy of a known address, so any partial write by the refused assignment shows in
    // the comparison.
    KelSocketAddress kept = v6;
    EXPECT_EQ(KelSocketAddressAssignFromSockaddr(&kept, reinterpret_cast<struct sockaddr *>(&unix)), nullptr);
    EXPECT_TRUE(KelSocketAddressEqualWithScope(&kept, &v6));
}

TEST(KelSocketAddressTest, ListGrowsByDoublingAndSurvivesAllocationFailure) {
    KelTestAllocator alloc;
    KelSocketAddressList list;
    KelSocketAddressListConstructDefault(&list, alloc.Get());
    KelSocketAddress sa;
    KelSocketAddressConstructDefault(&sa);
    // The port doubles as the insertion index, so reading port 3 at index 3 shows that growth kept
    // the order. Room for 2 is made at the first insert, 4 at the third and 8 at the fifth.
    for (KelUint16 port = 0; port < 5; ++port) {
        KelSocketAddressSetPort(&sa, port);
        ASSERT_TRUE(KelSocketAddressListInsert(&list, &sa));
    }
    EXPECT_EQ(KelSocketAddressListGetSize(&list), 5u);
    EXPECT_EQ(KelVectorCapacity(&list), 8u);  // 2, 4, 8
    EXPECT_EQ(KelSocketAddressGetPort(KelSocketAddressListGetElem(&list, 3)), 3);

    KelSocketAddressList copy;
    // After the failed copy nothing is constructed in copy, so the second attempt can use it
    // directly. The result has its own storage and is destructed separately.
    alloc.FailNth(1);
    EXPECT_EQ(KelSocketAddressListConstructCopy(&copy, &list), nullptr);
    alloc.FailNone();
    ASSERT_NE(KelSocketAddressListConstructCopy(&copy, &list), nullptr);
    EXPECT_EQ(KelSocketAddressGetPort(KelSocketAddressListGetElemConst(&copy, 4)), 4);

    // Full at 8: a failed growth appends nothing.
    for (KelUint16 port = 5; port < 8; ++port) {
        KelSocketAddressSetPort(&sa, port);
        ASSERT_TRUE(KelSocketAddressListInsert(&list, &sa));
    }
    alloc.FailNth(1);
    EXPECT_FALSE(KelSocketAddressListInsert(&list, &sa));
    alloc.FailNone();
    EXPECT_EQ(KelSocketAddressListGetSize(&list), 8u);

    KelSocketAddressListClear(&list);
    EXPECT_EQ(KelSocketAddressListGetSize(&list), 0u);
    EXPECT_EQ(KelVectorCapacity(&list), 8u);  // storage kept
    KelSocketAddressListDestruct(&list);
    KelSocketAddressListDestruct(&copy);
}

}  // namespace
