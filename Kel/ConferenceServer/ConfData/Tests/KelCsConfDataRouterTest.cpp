// Router data driven by conference-data messages, on the test clock: rules
// stamped when stored, the most recent router per rule from the time heaps,
// one local router, links coming and going, local updates; allocation
// failures keep table, heaps and result consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRouterData.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using Lines = std::vector<std::string>;

const char *const kRules[] = {"VideoBlockOnJoin", "AudioBlockOnJoin", "ShareBlockOnJoin", "VideoOffOnJoin",
                              "AudioOffOnJoin"};

// A router row: the five requests as "Indication:Age" (empty: absent).
std::string Router(const char *type, const char *id, const std::vector<std::string> &rules = {"DC:0", "DC:0", "DC:0",
                                                                                            "DC:0", "DC:0"}) {
    std::string row = std::string("<Routers><InfoType>") + type + "</InfoType><RouterId>" + id + "</RouterId>";
    for (size_t i = 0; i < rules.size() && i < 5; ++i) {
        if (rules[i].empty()) {
            continue;
        }
        const size_t colon = rules[i].find(':');
        row += std::string("<") + kRules[i] + "><Indication>" + rules[i].substr(0, colon) + "</Indication><Age>" +
               rules[i].substr(colon + 1) + "</Age></" + kRules[i] + ">";
    }
    return row + "</Routers>";
}

std::string Message(bool full, const Lines &rows) {
    std::string doc = "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify"
                      "</MessageType><RouterTable><Full>";
    doc += full ? "true" : "false";
    doc += "</Full><Updates>";
    for (const std::string &row : rows) {
        doc += row;
    }
    return doc + "</Updates></RouterTable></ConfDataMessage>";
}

class KelCsConfDataRouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsConfDataInitialize());
        KelTimeSetTestClock_(true, 100 * kSecond);
        ASSERT_NE(KelCsConfDataRouterDataConstruct(&data, alloc.Get()), nullptr);
        ASSERT_NE(KelCsConfDataMessageConstruct(&result, 0, 0), nullptr);
    }
    void TearDown() override {
        KelCsConfDataParserMessageDestruct(&result);
        KelCsConfDataRouterDataDestruct(&data);
        KelTimeSetTestClock_(false, 0);
        KelCsConfDataUninitialize();
    }
    void ResetResult() {
        KelCsConfDataParserMessageDestruct(&result);
        KelCsConfDataMessageConstruct(&result, 0, 0);
        changed = false;
    }
    bool Notify(KelCsConfDataRouterData *of, const std::string &doc, const char *focusId = nullptr,
                const char *cascadeId = nullptr) {
        ResetResult();
        KelCsConfDataParserMessage *m = KelCsConfDataMessageCreateFromXml(doc.data(), doc.size());
        EXPECT_NE(m, nullptr) << doc;
        const bool ok = KelCsConfDataRouterDataRecvdNotify(of, m, focusId, cascadeId, &result, &changed);
        KelCsConfDataParserMessageDestroy(m);
        return ok;
    }
    // "id focus i/i/i/i/i", sorted.
    static Lines TableOf(KelCsConfDataRouterData *of) {
        Lines out;
        KelList<KelVoidPtr> all;
        KelListConstructDefault(&all, KelMallocAllocatorGet());
        KelCsConfDataRouterTableGetAll(&of->table, &all);
        for (auto it = KelListBegin(&all); it.node != KelListEnd(&all).node; KelListIteratorIncrement<KelVoidPtr>(&it)) {
            const auto *r = static_cast<const KelCsConfDataRouter *>(*KelListIteratorContentOf<KelVoidPtr>(it));
            std::string line = std::string(KelStringGetCStr(&r->routerId)) + " " + KelStringGetCStr(&r->focusId) + " ";
            for (int i = 0; i < 5; ++i) {
                line += std::to_string(r->rules[i].indication) + (i < 4 ? "/" : "");
            }
            out.push_back(line);
        }
        KelListDestruct(&all);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Every heap holds exactly the rules that are not DC, in heap order.
    static void ExpectHeapsConsistent(KelCsConfDataRouterData *of) {
        for (KelUint rule = 0; rule < KELCSCONFDATA_RULE_COUNT; ++rule) {
            auto *heap = &of->table.heaps[rule];
            // Max-heap order by setTime (equal times in any order).
            for (size_t child = 1; child < KelHeapSize(heap); ++child) {
                EXPECT_GE(heap->begin[(child - 1) / 2]->setTime, heap->begin[child]->setTime) << rule;
                EXPECT_EQ(heap->begin[child]->position, child) << rule;
            }
            size_t active = 0;
            KelList<KelVoidPtr> all;
            KelListConstructDefault(&all, KelMallocAllocatorGet());
            KelCsConfDataRouterTableGetAll(&of->table, &all);
            for (auto it = KelListBegin(&all); it.node != KelListEnd(&all).node;
                 KelListIteratorIncrement<KelVoidPtr>(&it)) {
                const auto *r = static_cast<const KelCsConfDataRouter *>(*KelListIteratorContentOf<KelVoidPtr>(it));
                if (r->rules[rule].indication != 0) {
                    ++active;
                    ASSERT_NE(r->blocks[rule], nullptr);
                    EXPECT_EQ(heap->begin[r->blocks[rule]->position], r->blocks[rule]);
                } else {
                    EXPECT_EQ(r->blocks[rule], nullptr);
                }
            }
            KelListDestruct(&all);
            EXPECT_EQ(KelHeapSize(heap), active) << rule;
        }
    }
    static constexpr KelTime kSecond = 1000000000;
    KelTestAllocator alloc;
    KelCsConfDataRouterData data;
    KelCsConfDataParserMessage result;
    KelBool changed = false;
};

TEST_F(KelCsConfDataRouterTest, RulesAreStampedWhenStored) {
    KelCsConfDataRouter *r = KelCsConfDataRouterCreate("r", nullptr, nullptr, 1, 3 * kSecond, 10 * kSecond, 2, -5,
                                                       7, 0, 0, -1, 1, 0, 0, 1, 0, 0, alloc.Get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rules[0].setTime, 7 * kSecond);
    EXPECT_EQ(r->rules[1].age, 0);  // negative ages become 0
    EXPECT_EQ(r->rules[1].setTime, 7);
    EXPECT_EQ(r->rules[2].receivedTime, 0);
    KelCsConfDataRouterDestroy(r);
    EXPECT_STREQ(KelCsConfDataRouterOnJoinStr(2), "Cleared");
    EXPECT_STREQ(KelCsConfDataRouterOnJoinStr(3), "UNKNOWN");
    const std::pair<const char *, KelUint> texts[] = {{"Active", 1}, {"Cleared", 2}, {"DC", 0}, {"", 0}, {"active", 0}};
    for (const auto &[text, value] : texts) {
        EXPECT_EQ(KelCsConfDataRouterOnJoinGetFromString(text), value) << text;
    }
    EXPECT_EQ(KelCsConfDataRouterOnJoinGetFromString(nullptr), 0u);
}

// Two links' routers: the one that set a rule last is on top of its heap; a
// "DC" rule is never returned; removing the top hands it to the other.
TEST_F(KelCsConfDataRouterTest, TheMostRecentRuleWins) {
    // Received at 100 s: "Active" set at 95 s, "Cleared" set at 99 s.
    ASSERT_TRUE(Notify(&data, Message(false, {Router("Add", "a", {"Active:5000000000", "DC:0", "DC:0", "DC:0",
                                                                  "Active:0"})}),
                       "link1"));
    ASSERT_TRUE(Notify(&data, Message(false, {Router("Add", "b", {"Cleared:1000000000", "DC:0", "DC:0", "DC:0",
                                                                  "DC:0"})}),
                       "link2"));
    EXPECT_EQ(KelCsConfDataRouterTableGetRecentVideoBlockOnJoin(&data.table), KelCsConfDataRouterTableFind(&data.table, "b"));
    EXPECT_EQ(KelCsConfDataRouterTableGetRecentAudioOffOnJoin(&data.table), KelCsConfDataRouterTableFind(&data.table, "a"));
    EXPECT_EQ(KelCsConfDataRouterTableGetRecentAudioBlockOnJoin(&data.table), nullptr);
    ExpectHeapsConsistent(&data);

    // A change later on the clock makes a's rule the newest.
    KelTimeAdvanceTestClock_(10 * kSecond);
    ASSERT_TRUE(Notify(&data, Message(false, {Router("Change", "a", {"Cleared:0", "", "", "", ""})}), "link1"));
    EXPECT_EQ(KelCsConfDataRouterTableGetRecentVideoBlockOnJoin(&data.table), KelCsConfDataRouterTableFind(&data.table, "a"));
    // A rule changed to DC leaves its heap.
    ASSERT_TRUE(Notify(&data, Message(false, {Router("Change", "a", {"DC:0", "", "", "", "DC:0"})}), "link1"));
    EXPECT_EQ(KelCsConfDataRouterTableGetRecentVideoBlockOnJoin(&data.table), KelCsConfDataRouterTableFind(&data.table, "b"));
    EXPECT_EQ(KelCsConfDataRouterTableGetRecentAudioOffOnJoin(&data.table), nullptr);
    ExpectHeapsConsistent(&data);
    ResetResult();
    ASSERT_TRUE(KelCsConfDataRouterDataCascadeLeft(&data, "link2", &result, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(KelCsConfDataRouterTableGetRecentVideoBlockOnJoin(&data.table), nullptr);
    ExpectHeapsConsistent(&data);
}

TEST_F(KelCsConfDataRouterTest, OneLocalRouter) {
    ASSERT_TRUE(Notify(&data, Message(true, {Router("Add", "local", {"Active:0", "DC:0", "DC:0", "DC:0", "DC:0"})})));
    EXPECT_TRUE(changed);
    KelCsConfDataRouter *local = KelCsConfDataRouterTableFind(&data.table, "local");
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(KelCsConfDataRouterTableIsLocal(&data.table, local));
    // A second router without a link is refused; the same id replaces.
    ASSERT_TRUE(Notify(&data, Message(false, {Router("Add", "other"), Router("Add", "local")})));
    EXPECT_EQ(TableOf(&data), Lines{"local  0/0/0/0/0"});
    EXPECT_EQ(KelCsConfDataRouterTableGetRecentVideoBlockOnJoin(&data.table), nullptr);
    // An Add without all five requests is refused.
    ASSERT_TRUE(Notify(&data, Message(false, {Router("Add", "x", {"DC:0", "DC:0", "DC:0", "DC:0", ""})}), "l"));
    EXPECT_FALSE(changed);
    // A non-local router cannot be removed without its link.
    ASSERT_TRUE(Notify(&data, Message(false, {Router("Add", "n")}), "l", "c"));
    ASSERT_TRUE(Notify(&data, Message(false, {Router("Remove", "n")})));
    EXPECT_FALSE(changed);
    EXPECT_EQ(TableOf(&data), (Lines{"local  0/0/0/0/0", "n l 0/0/0/0/0"}));

    ResetResult();
    ASSERT_TRUE(KelCsConfDataRouterDataCascadeAdded(&data, "c", &result));
    KelVector_KelCsConfDataParserRouterType *items = nullptr;
    ASSERT_TRUE(KelCsConfDataMessageGetRouterTable(&result, &items));
    EXPECT_EQ(KelCsConfDataMessageRouterListGetNumRouters(items), 1u);  // n came over c
    ResetResult();
    ASSERT_TRUE(KelCsConfDataRouterDataEndpointAdded(&data, &result));
    ASSERT_TRUE(KelCsConfDataMessageGetRouterTable(&result, &items));
    EXPECT_EQ(KelCsConfDataMessageRouterListGetNumRouters(items), 2u);

    // Local updates: change then remove the local router.
    const KelUint active = 1;
    const KelUint *const some[5] = {nullptr, &active, nullptr, nullptr, nullptr};
    ResetResult();
    local = KelCsConfDataRouterTableFind(&data.table, "local");  // replaced above
    ASSERT_TRUE(KelCsConfDataRouterDataUpdate(&data, KELCSCONFDATA_ITEM_CHANGE, "local", some, &result, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(KelCsConfDataRouterTableGetRecentAudioBlockOnJoin(&data.table), local);
    ResetResult();
    ASSERT_TRUE(KelCsConfDataRouterDataUpdate(&data, KELCSCONFDATA_ITEM_REMOVE, "local", some, &result, &changed));
    EXPECT_EQ(TableOf(&data), Lines{"n l 0/0/0/0/0"});
    ExpectHeapsConsistent(&data);
}

// Every allocation of the table refused in turn during updates: what the
// result reports, replayed on the table as it was, gives the table as it is,
// and the heaps hold exactly the active rules.
TEST_F(KelCsConfDataRouterTest, AllocationFailuresKeepTableHeapsAndResultConsistent) {
    const std::string start = Message(false, {Router("Add", "a", {"Active:1", "Cleared:2", "DC:0", "Active:3", "DC:0"}),
                                              Router("Add", "b", {"Cleared:0", "DC:0", "Active:0", "DC:0", "DC:0"})});
    const std::string update = Message(false, {Router("Remove", "b"),
                                               Router("Change", "a", {"DC:0", "Active:4", "Active:0", "", ""}),
                                               Router("Add", "c", {"Active:0", "Active:0", "Active:0", "Active:0",
                                                                   "Active:0"}),
                                               Router("Add", "a", {"Cleared:0", "DC:0", "DC:0", "DC:0", "Active:1"})});
    size_t n = 0;
    for (bool done = false; !done && n < 2000; ++n) {
        alloc.FailNone();
        KelCsConfDataRouterDataClear(&data);
        ASSERT_TRUE(Notify(&data, start, "link"));
        KelCsConfDataRouterData mirror;
        ASSERT_NE(KelCsConfDataRouterDataConstruct(&mirror, KelMallocAllocatorGet()), nullptr);
        ASSERT_TRUE(Notify(&mirror, start, "link"));
        const size_t callsBefore = alloc.AllocationCalls();
        alloc.FailNth(n + 1);
        Notify(&data, update, "link");
        alloc.FailNone();
        done = alloc.AllocationCalls() - callsBefore < n + 1;
        KelBool full = false;
        if (KelCsConfDataMessageHasRouterTable(&result, &full)) {
            KelCsConfDataParserMessage replay;
            KelCsConfDataMessageConstruct(&replay, 0, 0);
            KelCsConfDataParserMessage scratch;
            KelCsConfDataMessageConstruct(&scratch, 0, 0);
            KelVector_KelCsConfDataParserRouterType *items = nullptr;
            ASSERT_TRUE(KelCsConfDataMessageGetRouterTable(&result, &items));
            ASSERT_TRUE(KelCsConfDataMessageAddRouterTable(&replay, full, items));
            KelBool ignored = false;
            ASSERT_TRUE(KelCsConfDataRouterDataRecvdNotify(&mirror, &replay, "link", nullptr, &scratch, &ignored));
            KelCsConfDataParserMessageDestruct(&scratch);
            KelCsConfDataParserMessageDestruct(&replay);
        }
        EXPECT_EQ(TableOf(&mirror), TableOf(&data)) << "allocation " << n + 1;
        ExpectHeapsConsistent(&data);
        KelCsConfDataRouterDataDestruct(&mirror);
    }
    EXPECT_GT(n, 3u);
}

}  // namespace
