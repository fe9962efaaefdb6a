/*
 * Exercises the transport address object: its optional members, text forms, copying, plug-in data,
 * and the vectors built from network interfaces. Two hand-filled transports drive it, one with
 * null address entries and one whose table copies, frees and prints the data itself and counts
 * each free. An address is constructed, changed through setters and destructed; a failed construct
 * returns null and is not followed by a destruct. The foundation string and plug-in data live on
 * the heap, so tests check who owns them after copy, assign, replace and clear. An allocator that
 * can be told to fail its nth request shows what a failure leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Transport/Tests/KelTransportTestSupport.h"

namespace {

// A transport whose address entries are all null: the generic behaviour.
KelTransportPlugIn plainPlugIn = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, "PLAIN",  true,    false,   false};
KelTransport plainTransport = {&plainPlugIn};

// A transport that keeps a heap-allocated integer as plug-in data and prints
// addresses itself, counting what it frees.
struct DataTransport {
    // Must stay the first member: the callbacks receive a pointer to it and cast that back to
    // DataTransport, which works only at offset zero.
    KelTransport base;
    int freed = 0;
    // Makes CopyData refuse before it allocates, so a failed copy has nothing to free.
    bool failCopy = false;
};

// Gives dst its own integer, so that source and copy can be destructed separately. SetPlugInData
// passes ownership to dst, and FreeData deletes the integer later. The false returned for failCopy
// makes the whole copy construction fail.
KelBool CopyData(KelTransport *t, KelTransportAddress *dst, const KelTransportAddress *, void *data) {
    auto *dt = reinterpret_cast<DataTransport *>(t);
    if (dt->failCopy) {
        return false;
    }
    return KelTransportAddressSetPlugInData(dst, new int(*static_cast<int *>(data)));
}

// Pairs with the new int in CopyData and in the tests. The cast back to int is required because
// deleting through a void pointer is undefined. The counter lets a test tell exactly which call
// released the data.
void FreeData(KelTransport *t, KelTransportAddress *, void *data) {
    reinterpret_cast<DataTransport *>(t)->freed++;
    delete static_cast<int *>(data);
}

// snprintf returns the length of the full text, 6 for "custom", even when size cuts the output
// short.
KelSizeT PrintData(KelTransport *, const KelTransportAddress *, char *buffer, KelSizeT size) {
    return static_cast<KelSizeT>(snprintf(buffer, size, "custom"));
}

// Entries are matched by position: six nulls come first, then copy, free and print, then the name
// and three flags. A new entry in the table type would shift them.
KelTransportPlugIn dataPlugIn = {nullptr, nullptr,  nullptr,   nullptr, nullptr, nullptr, CopyData,
                                 FreeData, PrintData, "DATA",  false,   true,    true};

// Uses EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// one. Text that does not parse marks the test failed, and the test carries on.
KelSocketAddress Sa(const char *text) {
    KelSocketAddress sa;
    EXPECT_NE(KelSocketAddressConstructCStr(&sa, text), nullptr) << text;
    return sa;
}

// Relies on the getter terminating the buffer, since the returned string is built by reading up to
// the terminator.
std::string Text(const KelTransportAddress *a) {
    char buffer[128];
    KelTransportAddressGetAddressAsStr(a, buffer, sizeof buffer);
    return buffer;
}

class KelTransportAddressTest : public KelTransportLogTest {};

TEST_F(KelTransportAddressTest, FreshAddressHasOnlyPortRangeAndValidState) {
    KelTransportAddress a;
    ASSERT_EQ(KelTransportAddressConstructDefault(&a, &plainTransport), &a);
    EXPECT_EQ(KelTransportAddressGetTransport(&a), &plainTransport);
    // Exactly two flag bits are set on a fresh address, so none of the optional members below
    // counts as present.
    EXPECT_EQ(a.flags, 0x180);
    EXPECT_EQ(KelTransportAddressGetAddress(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetConnectionMode(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetFoundation(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetPriority(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetType(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetRelatedAddress(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetPlugInData(&a), nullptr);
    // Until a setter narrows it, the range spans every port number, 0 to 65535.
    EXPECT_EQ(KelTransportAddressGetMinPort(&a), 0);
    EXPECT_EQ(KelTransportAddressGetMaxPort(&a), 65535);
    EXPECT_EQ(KelTransportAddressGetState(&a), KEL_TRANSPORT_ADDRESS_STATE_Valid);
    EXPECT_FALSE(KelTransportAddressGetDefault(&a));
    // Starts non-empty, so the check for "" proves that the getter wrote a terminator and did not
    // just return 0.
    char buffer[8] = "x";
    EXPECT_EQ(KelTransportAddressGetAddressAsStr(&a, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    KelTransportAddressDestruct(&a);
}

TEST_F(KelTransportAddressTest, SettersGettersAndClears) {
    KelTestAllocator alloc;
    KelTransportAddress a;
    KelSocketAddress sa = Sa("10.1.2.3:5000");
    ASSERT_NE(KelTransportAddressConstructFromSocketAddress(&a, &plainTransport, &sa), nullptr);
    ASSERT_NE(KelTransportAddressGetAddress(&a), nullptr);
    EXPECT_TRUE(KelSocketAddressEqual(KelTransportAddressGetAddress(&a), &sa));
    EXPECT_EQ(Text(&a), "10.1.2.3:5000");

    EXPECT_TRUE(KelTransportAddressSetConnectionMode(&a, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive));
    EXPECT_EQ(*KelTransportAddressGetConnectionMode(&a), KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive);
    // The largest 32-bit value is an ordinary priority. Absence is shown by a null pointer from
    // the getter, so no number has to be reserved for it.
    EXPECT_TRUE(KelTransportAddressSetPriority(&a, 0xFFFFFFFFu));
    EXPECT_EQ(*KelTransportAddressGetPriority(&a), 0xFFFFFFFFu);
    EXPECT_TRUE(KelTransportAddressSetType(&a, KEL_TRANSPORT_ADDRESS_TYPE_Relay));
    EXPECT_EQ(*KelTransportAddressGetType(&a), KEL_TRANSPORT_ADDRESS_TYPE_Relay);
    // An IPv6 address beside the IPv4 main address, so that mixing up the two members would show.
    KelSocketAddress related = Sa("[::1]:9");
    EXPECT_TRUE(KelTransportAddressSetRelatedAddress(&a, &related));
    EXPECT_TRUE(KelSocketAddressEqual(KelTransportAddressGetRelatedAddress(&a), &related));
    EXPECT_TRUE(KelTransportAddressSetState(&a, KEL_TRANSPORT_ADDRESS_STATE_Duplicate));
    EXPECT_EQ(KelTransportAddressGetState(&a), KEL_TRANSPORT_ADDRESS_STATE_Duplicate);
    EXPECT_TRUE(KelTransportAddressSetDefault(&a, true));
    EXPECT_TRUE(KelTransportAddressGetDefault(&a));
    EXPECT_TRUE(KelTransportAddressSetMinPort(&a, 1000));
    EXPECT_TRUE(KelTransportAddressSetMaxPort(&a, 2000));
    EXPECT_EQ(KelTransportAddressGetMinPort(&a), 1000);
    EXPECT_EQ(KelTransportAddressGetMaxPort(&a), 2000);

    // Foundation: a new string with the given allocator, then assigned in place.
    KelString f1, f2;
    ASSERT_NE(KelStringConstructCStr(&f1, "abc", alloc.Get()), nullptr);
    ASSERT_NE(KelStringConstructCStr(&f2, "longer foundation text", alloc.Get()), nullptr);
    EXPECT_TRUE(KelTransportAddressSetFoundation(&a, &f1, alloc.Get()));
    EXPECT_STREQ(KelStringGetCStr(KelTransportAddressGetFoundation(&a)), "abc");
    EXPECT_EQ(KelTransportAddressGetFoundation(&a)->allocator, alloc.Get());
    EXPECT_TRUE(KelTransportAddressSetFoundation(&a, &f2, alloc.Get()));
    EXPECT_STREQ(KelStringGetCStr(KelTransportAddressGetFoundation(&a)), "longer foundation text");
    // With another allocator the string is rebuilt with it.
    EXPECT_TRUE(KelTransportAddressSetFoundation(&a, &f1, KelMallocAllocatorGet()));
    EXPECT_EQ(KelTransportAddressGetFoundation(&a)->allocator, KelMallocAllocatorGet());
    // A failing allocation leaves no foundation.
    KelTransportAddressClearFoundation(&a);
    // The failure counts from this call. Because the foundation was cleared just above, the next
    // set has to build a new string, and its first allocation is the one refused.
    alloc.FailNth(1);
    EXPECT_FALSE(KelTransportAddressSetFoundation(&a, &f2, alloc.Get()));
    EXPECT_EQ(KelTransportAddressGetFoundation(&a), nullptr);
    alloc.FailNone();
    // Setting again after the failure shows that the address stayed usable, and gives the clear
    // below something to remove.
    EXPECT_TRUE(KelTransportAddressSetFoundation(&a, &f2, alloc.Get()));

    KelTransportAddressClearAddress(&a);
    KelTransportAddressClearConnectionMode(&a);
    KelTransportAddressClearPriority(&a);
    KelTransportAddressClearType(&a);
    KelTransportAddressClearRelatedAddress(&a);
    KelTransportAddressClearFoundation(&a);
    EXPECT_EQ(KelTransportAddressGetAddress(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetConnectionMode(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetPriority(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetType(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetRelatedAddress(&a), nullptr);
    EXPECT_EQ(KelTransportAddressGetFoundation(&a), nullptr);
    // Compared with the 0x180 of a fresh address, one more bit, 0x200, remains. State, default
    // mark and port range were set above and are not among the members cleared.
    EXPECT_EQ(a.flags, 0x380);
    KelTransportAddressDestruct(&a);
    KelStringDestruct(&f1);
    KelStringDestruct(&f2);
}

TEST_F(KelTransportAddressTest, ConstructFromString) {
    KelTransportAddress a;
    // Empty text is a success, not an error: it yields an address object without a socket address.
    ASSERT_NE(KelTransportAddressConstructFromString(&a, &plainTransport, "", 0), nullptr);
    EXPECT_EQ(KelTransportAddressGetAddress(&a), nullptr);
    KelTransportAddressDestruct(&a);

    // The text goes on past the address to show that the length argument sets the end, not the
    // terminator. The first 17 characters parse; all 25 do not.
    const char *text = "[2001:db8::1]:443trailing";
    ASSERT_NE(KelTransportAddressConstructFromString(&a, &plainTransport, text, strlen("[2001:db8::1]:443")),
              nullptr);
    EXPECT_EQ(Text(&a), "[2001:db8::1]:443");
    KelTransportAddressDestruct(&a);

    // The whole length must be one socket address.
    EXPECT_EQ(KelTransportAddressConstructFromString(&a, &plainTransport, text, strlen(text)), nullptr);
    // All seven characters are a valid IP address, but without a port it is not a socket address,
    // so construction fails.
    EXPECT_EQ(KelTransportAddressConstructFromString(&a, &plainTransport, "1.2.3.4", 7), nullptr);
}

TEST_F(KelTransportAddressTest, CopyIsIndependentAndCarriesEveryMember) {
    KelTestAllocator alloc;
    KelTransportAddress a;
    KelSocketAddress sa = Sa("192.0.2.7:3478");
    ASSERT_NE(KelTransportAddressConstructFromSocketAddress(&a, &plainTransport, &sa), nullptr);
    KelString f;
    ASSERT_NE(KelStringConstructCStr(&f, "1", alloc.Get()), nullptr);
    ASSERT_TRUE(KelTransportAddressSetFoundation(&a, &f, alloc.Get()));
    // The address holds its own copy of the foundation, so the source string can go before the
    // address is used further.
    KelStringDestruct(&f);
    KelTransportAddressSetPriority(&a, 7);
    KelTransportAddressSetType(&a, KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    KelTransportAddressSetConnectionMode(&a, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen);
    KelTransportAddressSetRelatedAddress(&a, &sa);
    KelTransportAddressSetState(&a, KEL_TRANSPORT_ADDRESS_STATE_Pending);
    KelTransportAddressSetDefault(&a, true);
    KelTransportAddressSetMinPort(&a, 10);
    KelTransportAddressSetMaxPort(&a, 20);

    KelTransportAddress b;
    ASSERT_EQ(KelTransportAddressConstructCopy(&b, &a), &b);
    EXPECT_EQ(b.flags, a.flags);
    // Different text pointers prove a deep copy; the copy also keeps the allocator of the source
    // string.
    EXPECT_NE(KelTransportAddressGetFoundation(&b)->text, KelTransportAddressGetFoundation(&a)->text);
    EXPECT_EQ(KelTransportAddressGetFoundation(&b)->allocator, alloc.Get());
    EXPECT_EQ(*KelTransportAddressGetPriority(&b), 7u);
    EXPECT_EQ(*KelTransportAddressGetType(&b), KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    EXPECT_EQ(*KelTransportAddressGetConnectionMode(&b), KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen);
    EXPECT_TRUE(KelSocketAddressEqual(KelTransportAddressGetRelatedAddress(&b), &sa));
    EXPECT_EQ(KelTransportAddressGetState(&b), KEL_TRANSPORT_ADDRESS_STATE_Pending);
    EXPECT_TRUE(KelTransportAddressGetDefault(&b));
    EXPECT_EQ(KelTransportAddressGetMinPort(&b), 10);
    EXPECT_EQ(KelTransportAddressGetMaxPort(&b), 20);
    KelTransportAddressDestruct(&b);
    // Read after b is gone: had the two shared the string, this would touch freed memory.
    EXPECT_STREQ(KelStringGetCStr(KelTransportAddressGetFoundation(&a)), "1");

    // Assign over an address, and onto itself.
    KelTransportAddress c;
    KelTransportAddressConstructDefault(&c, &plainTransport);
    ASSERT_NE(KelTransportAddressAssign(&c, &a), nullptr);
    // Self-assignment must not release the foundation before reading it, or the text checked next
    // would be lost.
    ASSERT_NE(KelTransportAddressAssign(&c, &c), nullptr);
    EXPECT_STREQ(KelStringGetCStr(KelTransportAddressGetFoundation(&c)), "1");
    KelTransportAddressDestruct(&c);

    // A foundation that cannot be copied fails the copy and leaks nothing.
    alloc.FailNth(1);
    EXPECT_EQ(KelTransportAddressConstructCopy(&b, &a), nullptr);
    alloc.FailNone();
    KelTransportAddressDestruct(&a);
    // Can be zero only after a is destructed, since its foundation came from this allocator, as
    // did those of b and c.
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

// Follows the free counter: replacing 5 by 6 gives 1, destructing the copy 2, the failed copy
// leaves 2, clearing gives 3, and the last destruct leaves 3.
TEST_F(KelTransportAddressTest, PlugInDataGoesThroughTheTransport) {
    DataTransport dt{{&dataPlugIn}};
    KelTransport *t = &dt.base;
    KelTransportAddress a;
    KelTransportAddressConstructDefault(&a, t);
    // No socket address is set, yet text comes out: the transport's print entry is used instead of
    // the generic form.
    EXPECT_EQ(Text(&a), "custom");
    // The address takes ownership of the integer, so the test never deletes it.
    KelTransportAddressSetPlugInData(&a, new int(5));
    EXPECT_EQ(*static_cast<int *>(KelTransportAddressGetPlugInData(&a)), 5);
    KelTransportAddressSetPlugInData(&a, new int(6));  // frees the first
    EXPECT_EQ(dt.freed, 1);

    KelTransportAddress b;
    ASSERT_NE(KelTransportAddressConstructCopy(&b, &a), nullptr);
    EXPECT_NE(KelTransportAddressGetPlugInData(&b), KelTransportAddressGetPlugInData(&a));
    EXPECT_EQ(*static_cast<int *>(KelTransportAddressGetPlugInData(&b)), 6);
    KelTransportAddressDestruct(&b);
    EXPECT_EQ(dt.freed, 2);

    dt.failCopy = true;
    EXPECT_EQ(KelTransportAddressConstructCopy(&b, &a), nullptr);
    // CopyData refused before allocating, and the source keeps its data, so nothing was freed.
    EXPECT_EQ(dt.freed, 2);

    KelTransportAddressClearPlugInData(&a);
    EXPECT_EQ(dt.freed, 3);
    EXPECT_EQ(KelTransportAddressGetPlugInData(&a), nullptr);
    KelTransportAddressDestruct(&a);
    // Clearing also reset the pointer, so the destruct does not free the same data twice.
    EXPECT_EQ(dt.freed, 3);
}

TEST_F(KelTransportAddressTest, TextForms) {
    struct Case {
        const char *text;
        bool ok;
        KelUint32 value;
    };
    // Matching ignores case but needs the whole word: "PASS" gives 2, while "active" fails
    // although it begins with "act".
    for (const Case &c : {Case{"act", true, 1}, Case{"PASS", true, 2}, Case{"So", true, 3}, Case{"active", false, 0},
                          Case{"", false, 0}}) {
        // 99 is none of the expected values, so finding it again after a failed parse shows that
        // the output was left untouched.
        KelTransportAddressConnectionMode mode = static_cast<KelTransportAddressConnectionMode>(99);
        EXPECT_EQ(KelTransportAddressConnectionModeParseString(c.text, &mode), c.ok) << c.text;
        EXPECT_EQ(static_cast<KelUint32>(mode), c.ok ? c.value : 99u) << c.text;
    }
    for (const Case &c : {Case{"host", true, 1}, Case{"SRFLX", true, 2}, Case{"prflx", true, 3},
                          Case{"Relay", true, 4}, Case{"relayed", false, 0}}) {
        KelTransportAddressType type = static_cast<KelTransportAddressType>(99);
        EXPECT_EQ(KelTransportAddressTypeParseString(c.text, &type), c.ok) << c.text;
        EXPECT_EQ(static_cast<KelUint32>(type), c.ok ? c.value : 99u) << c.text;
    }
    EXPECT_STREQ(KelTransportAddressConnectionModeGetString(KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen),
                 "so");
    EXPECT_STREQ(KelTransportAddressTypeGetString(KEL_TRANSPORT_ADDRESS_TYPE_ServerReflexive), "srflx");
    EXPECT_STREQ(KelTransportAddressStateGetString(KEL_TRANSPORT_ADDRESS_STATE_Valid), "valid");
    EXPECT_STREQ(KelTransportAddressStateGetString(KEL_TRANSPORT_ADDRESS_STATE_Duplicate), "duplicate");
}

TEST_F(KelTransportAddressTest, ProgrammingErrorsStopOnAssertions) {
    KelTransportAddress a;
    KelTransportAddressConstructDefault(&a, &plainTransport);
    // EXPECT_DEATH runs its statement in a child process, so the stop does not end this test and
    // the address can still be destructed below.
    EXPECT_DEATH(KelTransportAddressStateGetString(KEL_TRANSPORT_ADDRESS_STATE_BadState), "Assertion failed");
    // One past Relay, whose value is 4 in the table of the text form test.
    EXPECT_DEATH(KelTransportAddressTypeGetString(static_cast<KelTransportAddressType>(5)), "Assertion failed");
    // Comparing is not supported: both functions stop even when given the same object twice.
    EXPECT_DEATH(KelTransportAddressEqual(&a, &a), "Assertion failed");
    EXPECT_DEATH(KelTransportAddressLess(&a, &a), "Assertion failed");
    // A value-initialised socket address holds no usable address, and the setter asserts instead
    // of storing it.
    KelSocketAddress bad{};
    EXPECT_DEATH(KelTransportAddressSetAddress(&a, &bad), "Assertion failed");
    KelTransportAddressDestruct(&a);
}

// Returns the interface by value; the caller owns it and destructs it once, as the loop over the
// list does.
KelNetworkInterface MakeInterface(const char *name, bool up, KelNetworkInterfaceType type, const char *address) {
    KelString s;
    KelStringConstructCStr(&s, name, KelMallocAllocatorGet());
    KelNetworkInterface ni;
    KelSocketAddress sa = Sa(address);
    EXPECT_NE(KelNetworkInterfaceConstructFromSocketAddress(&ni, &s, up, type, &sa, nullptr, 0), nullptr);
    KelStringDestruct(&s);
    return ni;
}

TEST_F(KelTransportAddressTest, VectorFromInterfacesKeepsUpNonLoopbackInOrder) {
    KelVector_KelNetworkInterface interfaces;
    KelVectorConstructDefault(&interfaces, KelMallocAllocatorGet());
    // One interface per case: up but loopback, up, down, and up with IPv6. Only eth0 and wlan0 may
    // pass, in that order.
    KelNetworkInterface list[] = {
        MakeInterface("lo", true, KEL_NETWORKINTERFACE_TYPE_LOOPBACK, "127.0.0.1:0"),
        MakeInterface("eth0", true, KEL_NETWORKINTERFACE_TYPE_ETHERNET, "192.0.2.1:0"),
        MakeInterface("eth1", false, KEL_NETWORKINTERFACE_TYPE_ETHERNET, "0.0.0.0:0"),
        MakeInterface("wlan0", true, KEL_NETWORKINTERFACE_TYPE_WIFI, "[2001:db8::5]:0"),
    };
    for (KelNetworkInterface &ni : list) {
        ASSERT_TRUE(KelVectorPushBack(&interfaces, &ni));
        // The vector holds its own copy, so the local one is released at once.
        KelNetworkInterfaceDestruct(&ni);
    }

    KelTestAllocator alloc;
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, alloc.Get());
    ASSERT_TRUE(KelTransportAddressBuildVectorFromNetworkInterfaces(&v, &interfaces, &plainTransport));
    ASSERT_EQ(KelVectorSize(&v), 2u);
    EXPECT_EQ(Text(KelVectorAt(&v, 0)), "192.0.2.1:0");
    EXPECT_EQ(Text(KelVectorAt(&v, 1)), "[2001:db8::5]:0");
    // No entry carries the default mark, so the first one is chosen.
    EXPECT_EQ(KelTransportAddressVectorGetDefaultAddress(&v), KelVectorAt(&v, 0));

    // A storage failure clears the vector.
    KelVectorDestruct(&v);
    KelVectorConstructDefault(&v, alloc.Get());
    // The new vector has no storage yet, so its first request fails. The interfaces use another
    // allocator and are not affected.
    alloc.FailNth(1);
    EXPECT_FALSE(KelTransportAddressBuildVectorFromNetworkInterfaces(&v, &interfaces, &plainTransport));
    EXPECT_EQ(KelVectorSize(&v), 0u);
    alloc.FailNone();
    KelVectorDestruct(&v);
    KelVectorDestruct(&interfaces);
}

TEST_F(KelTransportAddressTest, DefaultAddressOfAVector) {
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, KelMallocAllocatorGet());
    EXPECT_EQ(KelTransportAddressVectorGetDefaultAddress(&v), nullptr);
    for (int i = 0; i < 3; ++i) {
        KelTransportAddress a;
        KelTransportAddressConstructDefault(&a, &plainTransport);
        // Priorities rise with the index, so getting entry 0 below shows that the choice ignores
        // priority.
        KelTransportAddressSetPriority(&a, static_cast<KelUint32>(i));
        ASSERT_TRUE(KelVectorPushBack(&v, &a));
        KelTransportAddressDestruct(&a);
    }
    EXPECT_EQ(KelTransportAddressVectorGetDefaultAddress(&v), KelVectorAt(&v, 0));
    // Changes the element inside the vector; the mark then wins over position, and entry 2 is
    // returned instead of entry 0.
    KelTransportAddressSetDefault(KelVectorAt(&v, 2), true);
    EXPECT_EQ(KelTransportAddressVectorGetDefaultAddress(&v), KelVectorAt(&v, 2));
    KelVectorDestruct(&v);
}

}  // namespace
