// Recorder data driven by conference-data messages: the recording and
// webcasting counts follow every add, replacement, status change, removal,
// link leaving and full table; the status words and their bits; allocation
// failures keep table, counts and result consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorderData.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using Lines = std::vector<std::string>;

std::string Rec(const char *type, const char *alt, const char *id, const char *status = "Recording",
                const char *uri = "sip:r") {
    std::string row = std::string("<Recorders><InfoType>") + type + "</InfoType><AltId>" + alt + "</AltId><RecorderId>" +
                      id + "</RecorderId>";
    if (std::string(type) == "Add") {
        row += std::string("<RecorderName>R</RecorderName><RecorderType>T</RecorderType><RecorderControl>C"
                           "</RecorderControl><RecorderSource>S</RecorderSource><RecorderStatus>") +
               status + "</RecorderStatus><ParticipantUri>" + uri + "</ParticipantUri>";
    } else if (std::string(type) == "Change") {
        row += std::string("<RecorderStatus>") + status + "</RecorderStatus>";
    }
    return row + "</Recorders>";
}

std::string Message(bool full, const Lines &rows) {
    std::string doc = "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify"
                      "</MessageType><RecorderTable><Full>";
    doc += full ? "true" : "false";
    doc += "</Full><Updates>";
    for (const std::string &row : rows) {
        doc += row;
    }
    return doc + "</Updates></RecorderTable></ConfDataMessage>";
}

class KelCsConfDataRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsConfDataInitialize());
        ASSERT_NE(KelCsConfDataRecorderDataConstruct(&data, alloc.Get()), nullptr);
        ASSERT_NE(KelCsConfDataMessageConstruct(&result, 0, 0), nullptr);
    }
    void TearDown() override {
        KelCsConfDataParserMessageDestruct(&result);
        KelCsConfDataRecorderDataDestruct(&data);
        KelCsConfDataUninitialize();
    }
    bool Notify(KelCsConfDataRecorderData *of, const std::string &doc, const char *focusId = nullptr) {
        KelCsConfDataParserMessageDestruct(&result);
        KelCsConfDataMessageConstruct(&result, 0, 0);
        changed = false;
        KelCsConfDataParserMessage *m = KelCsConfDataMessageCreateFromXml(doc.data(), doc.size());
        EXPECT_NE(m, nullptr) << doc;
        const bool ok = KelCsConfDataRecorderDataRecvdNotify(of, m, focusId, nullptr, &result, &changed);
        KelCsConfDataParserMessageDestroy(m);
        return ok;
    }
    static std::string Counts(const KelCsConfDataRecorderData *of) {
        return std::to_string(of->recordingCount) + "/" + std::to_string(of->webcastingCount) + " of " +
               std::to_string(KelCsConfDataRecorderTableSize(&of->table));
    }
    static Lines TableOf(KelCsConfDataRecorderData *of) {
        Lines out;
        KelList<KelVoidPtr> all;
        KelListConstructDefault(&all, KelMallocAllocatorGet());
        KelCsConfDataRecorderTableGetAll(&of->table, &all);
        for (auto it = KelListBegin(&all); it.node != KelListEnd(&all).node; KelListIteratorIncrement<KelVoidPtr>(&it)) {
            const auto *r = static_cast<const KelCsConfDataRecorder *>(*KelListIteratorContentOf<KelVoidPtr>(it));
            out.push_back(std::string(KelStringGetCStr(&r->altId)) + "-" + KelStringGetCStr(&r->recorderId) + " " +
                          KelStringGetCStr(&r->status) + " " + std::to_string(r->statusFlags) + " " +
                          KelStringGetCStr(&r->focusId));
        }
        KelListDestruct(&all);
        std::sort(out.begin(), out.end());
        return out;
    }
    KelTestAllocator alloc;
    KelCsConfDataRecorderData data;
    KelCsConfDataParserMessage result;
    KelBool changed = false;
};

TEST_F(KelCsConfDataRecorderTest, CountsFollowTheTable) {
    struct Step {
        const char *name;
        std::string doc;
        const char *focusId;
        const char *counts;
    };
    const Step steps[] = {
        {"full table", Message(true, {Rec("Add", "a", "1"), Rec("Add", "a", "2", "Recording WebCasting"),
                                      Rec("Add", "b", "1", "Paused")}),
         nullptr, "2/1 of 3"},
        {"status change", Message(false, {Rec("Change", "a", "1", "Rec Paused"), Rec("Change", "b", "1", "WebCast")}),
         nullptr, "2/2 of 3"},
        {"replacement", Message(false, {Rec("Add", "a", "2", "Error")}), nullptr, "1/1 of 3"},
        {"removal", Message(false, {Rec("Remove", "a", "1")}), nullptr, "0/1 of 2"},
        {"over a link", Message(false, {Rec("Add", "x", "1", "Recording WebCasting")}), "link", "1/2 of 3"},
        {"the link's full table", Message(true, {}), "link", "0/1 of 2"},
        {"a full table from this side's router", Message(true, {Rec("Add", "c", "1")}), nullptr, "1/0 of 1"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_TRUE(Notify(&data, step.doc, step.focusId));
        EXPECT_EQ(Counts(&data), step.counts);
    }
    ASSERT_TRUE(Notify(&data, Message(false, {Rec("Add", "y", "1", "WebCasting")}), "link"));
    KelCsConfDataParserMessageDestruct(&result);
    KelCsConfDataMessageConstruct(&result, 0, 0);
    ASSERT_TRUE(KelCsConfDataRecorderDataCascadeLeft(&data, "link", &result, &changed));
    EXPECT_EQ(Counts(&data), "1/0 of 1");
    KelCsConfDataParserMessageDestruct(&result);
    KelCsConfDataMessageConstruct(&result, 0, 0);
    ASSERT_TRUE(KelCsConfDataRecorderDataEndpointLeft(&data, "sip:r", &result, &changed));
    EXPECT_EQ(Counts(&data), "0/0 of 0");
    ASSERT_TRUE(Notify(&data, Message(false, {Rec("Add", "z", "1")})));
    KelCsConfDataRecorderDataClear(&data);
    EXPECT_EQ(Counts(&data), "0/0 of 0");
}

TEST_F(KelCsConfDataRecorderTest, StatusWordsAndBits) {
    const std::pair<const char *, KelUint> words[] = {
        {"", 0},       {"Error", 1},     {"Recording", 2}, {"WebCasting", 4},         {"Paused", 8},
        {"Rec", 2},    {"Recording WebCasting", 6},        {"  Paused  Error ", 9},   {"Live", 0xFFFFFFF0u},
        {"webcasting", 0xFFFFFFF0u},     {"Recordings", 0xFFFFFFF0u}};
    for (const auto &[text, bits] : words) {
        EXPECT_EQ(KelCsConfDataRecorderStatusGetFromString(text), bits) << text;
    }
    EXPECT_EQ(KelCsConfDataRecorderStatusGetFromString(nullptr), 0u);
    const std::pair<KelUint, const char *> texts[] = {{0, ""},       {3, "Error Recording"},
                                                      {12, "WebCasting Paused"}, {16, "Unknown"}};
    for (const auto &[bits, text] : texts) {
        KelString s;
        ASSERT_NE(KelCsConfDataRecorderStatusConstructString(&s, bits, alloc.Get()), nullptr);
        EXPECT_STREQ(KelStringGetCStr(&s), text);
        KelStringDestruct(&s);
    }
    const std::pair<KelUint, const char *> shown[] = {{0, ""},       {1, "Error"},  {2, "Recording"},
                                                      {4, "Webcasting"}, {8, "Paused"}, {6, "Unknown"}};
    for (const auto &[bits, text] : shown) {
        EXPECT_STREQ(KelCsConfDataRecorderStatusStr(bits), text);
    }
}

// Every allocation of the table refused in turn: the result replayed on the
// table as it was gives the table as it is, and the counts match it.
TEST_F(KelCsConfDataRecorderTest, AllocationFailuresKeepTableCountsAndResultConsistent) {
    const std::string start = Message(true, {Rec("Add", "a", "1"), Rec("Add", "a", "2", "WebCasting")});
    const std::string update = Message(false, {Rec("Remove", "a", "1"), Rec("Change", "a", "2", "Recording"),
                                               Rec("Add", "b", "1", "WebCasting"), Rec("Add", "a", "2", "Paused")});
    size_t n = 0;
    for (bool done = false; !done && n < 2000; ++n) {
        alloc.FailNone();
        KelCsConfDataRecorderDataClear(&data);
        ASSERT_TRUE(Notify(&data, start));
        KelCsConfDataRecorderData mirror;
        ASSERT_NE(KelCsConfDataRecorderDataConstruct(&mirror, KelMallocAllocatorGet()), nullptr);
        ASSERT_TRUE(Notify(&mirror, start));
        const size_t callsBefore = alloc.AllocationCalls();
        alloc.FailNth(n + 1);
        Notify(&data, update);
        alloc.FailNone();
        done = alloc.AllocationCalls() - callsBefore < n + 1;
        KelBool full = false;
        if (KelCsConfDataMessageHasRecorderTable(&result, &full)) {
            KelCsConfDataParserMessage replay;
            KelCsConfDataMessageConstruct(&replay, 0, 0);
            KelCsConfDataParserMessage scratch;
            KelCsConfDataMessageConstruct(&scratch, 0, 0);
            KelVector_KelCsConfDataParserRecorderType *items = nullptr;
            ASSERT_TRUE(KelCsConfDataMessageGetRecorderTable(&result, &items));
            ASSERT_TRUE(KelCsConfDataMessageAddRecorderTable(&replay, full, items));
            KelBool ignored = false;
            ASSERT_TRUE(KelCsConfDataRecorderDataRecvdNotify(&mirror, &replay, nullptr, nullptr, &scratch, &ignored));
            KelCsConfDataParserMessageDestruct(&scratch);
            KelCsConfDataParserMessageDestruct(&replay);
        }
        EXPECT_EQ(TableOf(&mirror), TableOf(&data)) << "allocation " << n + 1;
        EXPECT_EQ(Counts(&mirror), Counts(&data)) << "allocation " << n + 1;
        KelCsConfDataRecorderDataDestruct(&mirror);
    }
    EXPECT_GT(n, 3u);
}

}  // namespace
