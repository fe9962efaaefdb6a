// The capability description records: what their encoders write (names in
// both forms, the MKI pair, extension entries, enumerations outside their
// lists) and the module's start and stop. Reading them back is covered with
// the session documents that carry them.
#include <gtest/gtest.h>

#include <string>

#include "Kel/Scel/KelScel.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestXmlDocuments.h"

namespace {

using Output = KelTestOutput;

// Each test runs between its own start and stop of the module. The allocator is a member, so it
// outlives TearDown; whatever a test builds from A() still has to be destructed in the test body.
class KelScelTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelScelInitialize()); }
    void TearDown() override { KelScelUninitialize(); }
    KelAllocator *A() { return alloc.Get(); }
    KelTestAllocator alloc;
};

TEST_F(KelScelTest, MasterKeyWritesTheMkiPairAfterTheLifeTime) {
    KelScelMasterKey key;
    ASSERT_NE(KelScelMasterKeyConstruct(&key, "c2FsdA==", "a2V5", A()), nullptr);
    // The window size is set before the life time, yet both expected texts put it last: the
    // encoder fixes the element order, not the order of the setter calls.
    KelScelMasterKeySetReplayWindowSize(&key, 64);
    KelScelMasterKeySetLifeTime(&key, 100);
    // The MKI value and its length live in one record, so they are set together. The record stays
    // alive until both encodes are done.
    KelScelMkiData mki;
    ASSERT_NE(KelScelMkiDataConstruct(&mki, "7", 4, A()), nullptr);
    KelScelMasterKeySetMkiData(&key, &mki);
    // The compact form shortens only some names: key, lifeTime, length and replayWindowSize become
    // k, lt, len and rws, while salt and mki read the same in both.
    const struct {
        bool compact;
        const char *text;
    } forms[] = {
        {false, "<keys><salt>c2FsdA==</salt><key>a2V5</key><lifeTime>100</lifeTime><mki>7</mki><length>4</length>"
                "<replayWindowSize>64</replayWindowSize></keys>"},
        {true, "<keys><salt>c2FsdA==</salt><k>a2V5</k><lt>100</lt><mki>7</mki><len>4</len><rws>64</rws></keys>"},
    };
    for (const auto &f : forms) {
        // A fresh output for each form, so the comparison sees the text of one encode alone.
        Output out(A());
        ASSERT_TRUE(KelScelMasterKeyEncode(&key, "keys", nullptr, nullptr, f.compact, &out.s));
        EXPECT_EQ(out.Text(), f.text);
    }
    KelScelMkiDataDestruct(&mki);
    KelScelMasterKeyDestruct(&key);
}

TEST_F(KelScelTest, CompactNamesAndNamesWithoutAShorterForm) {
    KelScelAddress address;
    KelScelAddressConstruct(&address, "127.0.0.1:5000", A());
    // Mode 2 is the value written as "Simultaneous Open" below.
    KelScelAddressSetConnectionModeAttribute(&address, KelScelConnectionMode(2));
    KelScelComponent component;
    KelScelComponentConstruct(&component, "RTP", A());
    // Addresses and components are handed over as lists even when there is just one; each list
    // entry becomes its own element, with no wrapper around the list.
    KelVector<KelScelAddress> addresses;
    KelVectorConstructDefault(&addresses, A());
    ASSERT_TRUE(KelVectorPushBack(&addresses, &address));
    KelScelComponentSetAddress(&component, &addresses);
    KelScelConnection connection;
    KelScelConnectionConstruct(&connection, 1, "video", KelScelProfile(1), A());
    KelVector<KelScelComponent> components;
    KelVectorConstructDefault(&components, A());
    ASSERT_TRUE(KelVectorPushBack(&components, &component));
    KelScelConnectionSetComponent(&connection, &components);
    KelScelConnectionSetLite(&connection, true);
    Output out(A());
    ASSERT_TRUE(KelScelConnectionEncode(&connection, "con", nullptr, nullptr, true, &out.s));
    // Compact applies to element names such as comp, addr and val. The attributes id, type,
    // profile and connectionMode keep their full names, and so does lite, which follows the
    // components.
    EXPECT_EQ(out.Text(),
              "<con id=\"1\" type=\"video\" profile=\"AVP\"><comp type=\"RTP\"><addr connectionMode=\"Simultaneous Open\">"
              "<val>127.0.0.1:5000</val></addr></comp><lite>true</lite></con>");
    KelVectorDestruct(&components);
    KelVectorDestruct(&addresses);
    KelScelConnectionDestruct(&connection);
    KelScelComponentDestruct(&component);
    KelScelAddressDestruct(&address);
}

TEST_F(KelScelTest, ExtensionEntriesAndTheirSelectors) {
    KelScelExtension ext;
    // The refused construct returns null, so nothing is destructed here and the same storage is
    // used again for the real list below.
    EXPECT_EQ(KelScelExtensionConstruct(&ext, nullptr, 0, A()), nullptr);  // at least one entry

    KelScelBody body;
    ASSERT_NE(KelScelBodyConstruct(&body, "info", "ext1", A()), nullptr);
    // One entry of each kind that matters to the encoder: a typed body, raw XML text that is
    // passed through as it is, and a default entry with no content.
    KelScelCategory entries[3];
    ASSERT_NE(KelScelCategoryConstructBody(&entries[0], &body, A()), nullptr);
    ASSERT_NE(KelScelCategoryConstructUnparsed(&entries[1], "<x:e xmlns:x=\"urn:x\"/>", A()), nullptr);
    KelScelCategoryConstructDefaultInternal_(&entries[2], A());
    ASSERT_NE(KelScelExtensionConstruct(&ext, entries, 3, A()), nullptr);
    EXPECT_EQ(KelScelCategoryGetSelector(&entries[0]), KELSCELCATEGORY_body);
    // Asking an entry for a kind it does not hold gives null instead of reading its content as
    // that kind, so callers can test the result.
    EXPECT_EQ(KelScelCategoryGetBody(&entries[1]), nullptr);
    EXPECT_STREQ(KelScelCategoryEnumsToCStr(KELSCELCATEGORY_algorithm), "KELSCELCATEGORY_algorithm");
    // 0 and 5 lie outside the selector values that have a name, and both get the fallback text
    // instead of null.
    EXPECT_STREQ(KelScelCategoryEnumsToCStr(0), "Unknown enum");
    EXPECT_STREQ(KelScelCategoryEnumsToCStr(5), "Unknown enum");
    for (bool compact : {false, true}) {
        Output out(A());
        ASSERT_TRUE(KelScelExtensionEncode(&ext, "ext", nullptr, nullptr, compact, &out.s));
        // "body" and "command" keep their names; an empty entry writes nothing.
        EXPECT_EQ(out.Text(), "<ext><body id=\"ext1\"><command>info</command></body><x:e xmlns:x=\"urn:x\"/></ext>");
    }
    // The entries and the body are destructed separately from the extension that was built from
    // them.
    for (auto &e : entries) {
        KelScelCategoryDestruct(&e);
    }
    KelScelBodyDestruct(&body);
    KelScelExtensionDestruct(&ext);
}

TEST_F(KelScelTest, EnumerationsOutsideTheirListsWriteNoText) {
    EXPECT_STREQ(KelScelProfileToCStr(KelScelProfile(0)), "AVPF");
    // 0 is a listed profile and 2 is the first value past the list. The text functions answer
    // "ERROR!" for such a value, a string meant for display and not for the wire.
    EXPECT_STREQ(KelScelProfileToCStr(KelScelProfile(2)), "ERROR!");
    EXPECT_STREQ(KelScelDirectionToCStr(KelScelDirection(3)), "sendonly");
    EXPECT_STREQ(KelScelConnectionModeToCStr(KelScelConnectionMode(3)), "ERROR!");
    KelScelConnection connection;
    // Profile 7 is outside the list. The encode still succeeds and the attribute is still written,
    // but its value is empty: "ERROR!" must not reach the document.
    KelScelConnectionConstruct(&connection, 4, "audio", KelScelProfile(7), A());
    Output out(A());
    ASSERT_TRUE(KelScelConnectionEncode(&connection, "connections", nullptr, nullptr, false, &out.s));
    EXPECT_EQ(out.Text(), "<connections id=\"4\" type=\"audio\" profile=\"\"></connections>");
    KelScelConnectionDestruct(&connection);
}

TEST_F(KelScelTest, ReceiveSourceWithoutEnabledAndDefaultsNotApplied) {
    KelScelReceiveSource rx;
    ASSERT_NE(KelScelReceiveSourceConstruct(&rx, 9, A()), nullptr);
    // The getter returns a pointer so that an absent attribute (null) differs from one that is
    // present and false. No default is filled in, and the encoder writes no enabled attribute.
    EXPECT_EQ(KelScelReceiveSourceGetEnabledAttribute(&rx), nullptr);
    Output out(A());
    ASSERT_TRUE(KelScelReceiveSourceEncode(&rx, "rxsrc", nullptr, nullptr, true, &out.s));
    EXPECT_EQ(out.Text(), "<rxsrc><sid>9</sid></rxsrc>");
    KelScelReceiveSourceDestruct(&rx);
}

}  // namespace
