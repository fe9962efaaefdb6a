// Participant data driven by conference-data messages: full tables and
// updates, direct and indirect participants, endpoints and links leaving,
// the local update and the blocking of every direct participant; each
// result message holds exactly what changed. Also the table's unique keys
// and allocation failures that must leave table and result consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataParticipantData.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using Lines = std::vector<std::string>;

Lines SortedLines(Lines v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A participant row; an "Add" carries every element the store needs.
std::string Part(const char *type, const char *alt, const char *uri = nullptr, const char *flags = "") {
    std::string row = std::string("<Participants><InfoType>") + type + "</InfoType><AltId>" + alt + "</AltId>";
    if (std::string(type) == "Add") {
        row += std::string("<EndpointId>e-") + alt + "</EndpointId><ParticipantUri>" + (uri ? uri : "sip:x") +
               "</ParticipantUri><UserId>u</UserId><ClientType>Guest</ClientType><Clearance>None</Clearance>"
               "<Job>None</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked>"
               "<ShareBlocked>false</ShareBlocked>";
    }
    return row + flags + "</Participants>";
}

std::string Message(bool full, const Lines &rows) {
    std::string doc = "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify"
                      "</MessageType><ParticipantTable><Full>";
    doc += full ? "true" : "false";
    doc += "</Full><Updates>";
    for (const std::string &row : rows) {
        doc += row;
    }
    return doc + "</Updates></ParticipantTable></ConfDataMessage>";
}

class KelCsConfDataParticipantTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsConfDataInitialize());
        ASSERT_NE(KelCsConfDataParticipantDataConstruct(&data, alloc.Get()), nullptr);
        ResetResult();
    }
    void TearDown() override {
        KelCsConfDataParserMessageDestruct(&result);
        KelCsConfDataParticipantDataDestruct(&data);
        KelCsConfDataUninitialize();
    }
    void ResetResult() {
        if (haveResult) {
            KelCsConfDataParserMessageDestruct(&result);
        }
        ASSERT_NE(KelCsConfDataMessageConstruct(&result, 0, KELCSCONFDATA_MESSAGE_NOTIFY), nullptr);
        haveResult = true;
        changed = false;
    }
    bool Notify(const std::string &doc, const char *focusId = nullptr, const char *cascadeId = nullptr) {
        ResetResult();
        KelCsConfDataParserMessage *m = KelCsConfDataMessageCreateFromXml(doc.data(), doc.size());
        EXPECT_NE(m, nullptr) << doc;
        const bool ok = KelCsConfDataParticipantDataRecvdNotify(&data, m, focusId, cascadeId, &result, &changed);
        KelCsConfDataParserMessageDestroy(m);
        return ok;
    }
    // "altId endpointId uri focus clearance job v a s", sorted.
    static Lines TableOf(KelCsConfDataParticipantData *of) {
        Lines out;
        KelList<KelVoidPtr> all;
        KelListConstructDefault(&all, KelMallocAllocatorGet());
        KelCsConfDataParticipantTableGetAll(&of->table, &all);
        for (auto it = KelListBegin(&all); it.node != KelListEnd(&all).node; KelListIteratorIncrement<KelVoidPtr>(&it)) {
            const auto *p = static_cast<const KelCsConfDataParticipant *>(*KelListIteratorContentOf<KelVoidPtr>(it));
            out.push_back(std::string(KelStringGetCStr(&p->altId)) + " " + KelStringGetCStr(&p->endpointId) + " " +
                          KelStringGetCStr(&p->participantUri) + " " + KelStringGetCStr(&p->focusId) + " " +
                          std::to_string(p->clearance) + std::to_string(p->job) + " " +
                          std::to_string(p->videoBlocked) + std::to_string(p->audioBlocked) +
                          std::to_string(p->shareBlocked));
        }
        KelListDestruct(&all);
        return SortedLines(out);
    }
    Lines Table() { return TableOf(&data); }
    // "full" or "updates", then "Type altId [values]" per item (sorted).
    Lines Result() {
        KelBool full = false;
        if (!KelCsConfDataMessageHasParticipantTable(&result, &full)) {
            return {};
        }
        KelVector_KelCsConfDataParserParticipantType *items = nullptr;
        EXPECT_TRUE(KelCsConfDataMessageGetParticipantTable(&result, &items));
        Lines rows;
        for (KelUint i = 0; i < KelCsConfDataMessageParticipantListGetNumParticipants(items); ++i) {
            KelUint type;
            const char *alt;
            const KelUint *client, *clearance, *job;
            const KelBool *flags[3];
            KelCsConfDataMessageParticipantListGetInfo(items, i, &type, &alt, nullptr, nullptr, &client, &clearance,
                                                       &job, &flags[0], &flags[1], &flags[2], nullptr);
            std::string row = std::string(KelCsConfDataParserItemTypeToCStr(type)) + " " + alt;
            if (type == KELCSCONFDATA_ITEM_CHANGE) {
                row += clearance ? " c" + std::to_string(*clearance) : "";
                row += job ? " j" + std::to_string(*job) : "";
                const char *names[] = {" v", " a", " s"};
                for (int f = 0; f < 3; ++f) {
                    row += flags[f] ? names[f] + std::to_string(*flags[f]) : "";
                }
            }
            rows.push_back(row);
        }
        rows = SortedLines(rows);
        rows.insert(rows.begin(), full ? "full" : "updates");
        return rows;
    }
    KelTestAllocator alloc;
    KelCsConfDataParticipantData data;
    KelCsConfDataParserMessage result;
    bool haveResult = false;
    KelBool changed = false;
};

TEST_F(KelCsConfDataParticipantTest, NotifiesUpdateTheTableAndReportWhatChanged) {
    struct Step {
        const char *name;
        std::string doc;
        const char *focusId;
        Lines result;
        Lines table;
    };
    const Step steps[] = {
        {"full table", Message(true, {Part("Add", "p1", "sip:1"), Part("Add", "p2", "sip:2")}), nullptr,
         {"full", "Add p1", "Add p2"}, {"p1 e-p1 sip:1  00 000", "p2 e-p2 sip:2  00 000"}},
        {"change, client type kept",
         Message(false, {Part("Change", "p1", nullptr,
                              "<ClientType>Control</ClientType><Clearance>Moderator</Clearance><VideoBlocked>true"
                              "</VideoBlocked>")}),
         nullptr, {"updates", "Change p1 c3 v1"}, {"p1 e-p1 sip:1  30 100", "p2 e-p2 sip:2  00 000"}},
        {"an Add without its client type adds nothing",
         Message(false, {"<Participants><InfoType>Add</InfoType><AltId>p3</AltId><EndpointId>e3</EndpointId>"
                         "<ParticipantUri>sip:3</ParticipantUri></Participants>"}),
         nullptr, {}, {"p1 e-p1 sip:1  30 100", "p2 e-p2 sip:2  00 000"}},
        {"two direct participants may not share a URI", Message(false, {Part("Add", "p3", "sip:1")}), nullptr, {},
         {"p1 e-p1 sip:1  30 100", "p2 e-p2 sip:2  00 000"}},
        {"indirect ones may share a link", Message(false, {Part("Add", "r1", "sip:r"), Part("Add", "r2", "sip:r")}),
         "link", {"updates", "Add r1", "Add r2"},
         {"p1 e-p1 sip:1  30 100", "p2 e-p2 sip:2  00 000", "r1 e-r1 sip:r link 00 000",
          "r2 e-r2 sip:r link 00 000"}},
        {"another link may not remove", Message(false, {Part("Remove", "r1")}), "other", {},
         {"p1 e-p1 sip:1  30 100", "p2 e-p2 sip:2  00 000", "r1 e-r1 sip:r link 00 000",
          "r2 e-r2 sip:r link 00 000"}},
        {"a notify without a link removes an indirect one", Message(false, {Part("Remove", "r1")}), nullptr,
         {"updates", "Remove r1"},
         {"p1 e-p1 sip:1  30 100", "p2 e-p2 sip:2  00 000", "r2 e-r2 sip:r link 00 000"}},
        {"a full table of the link", Message(true, {Part("Add", "r3", "sip:r")}), "link",
         {"updates", "Add r3", "Remove r2"},
         {"p1 e-p1 sip:1  30 100", "p2 e-p2 sip:2  00 000", "r3 e-r3 sip:r link 00 000"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_TRUE(Notify(step.doc, step.focusId));
        EXPECT_EQ(Result(), step.result);
        EXPECT_EQ(changed, !step.result.empty());
        EXPECT_EQ(Table(), step.table);
    }
    // An endpoint id belongs to one participant.
    KelCsConfDataParticipant *twin = KelCsConfDataParticipantCreate("p9", "e-p1", "sip:9", nullptr, 0, nullptr, nullptr,
                                                                    0, 0, false, false, false, alloc.Get());
    ASSERT_NE(twin, nullptr);
    KelCsConfDataParticipant *existing = nullptr;
    EXPECT_FALSE(KelCsConfDataParticipantTableAdd(&data.table, twin, &existing));
    EXPECT_EQ(existing, nullptr);
    EXPECT_EQ(KelCsConfDataParticipantTableSize(&data.table), 3u);
    KelCsConfDataParticipantDestroy(twin);
    EXPECT_EQ(KelCsConfDataParticipantTableFindByEndpointId(&data.table, "e-p2"),
              KelCsConfDataParticipantTableFind(&data.table, "p2"));

    ResetResult();
    ASSERT_TRUE(KelCsConfDataParticipantDataCascadeAdded(&data, "c", &result));
    EXPECT_EQ(Result(), (Lines{"full", "Add p1", "Add p2", "Add r3"}));
    ResetResult();
    ASSERT_TRUE(KelCsConfDataParticipantDataEndpointLeft(&data, "sip:1", &result, &changed));
    EXPECT_EQ(Result(), (Lines{"updates", "Remove p1"}));
    ResetResult();
    ASSERT_TRUE(KelCsConfDataParticipantDataCascadeLeft(&data, "link", &result, &changed));
    EXPECT_EQ(Result(), (Lines{"updates", "Remove r3"}));
    ResetResult();
    ASSERT_TRUE(KelCsConfDataParticipantDataEndpointAdded(&data, &result));
    EXPECT_EQ(Result(), (Lines{"full", "Add p2"}));
}

TEST_F(KelCsConfDataParticipantTest, LocalUpdatesTouchDirectParticipantsOnly) {
    ASSERT_TRUE(Notify(Message(true, {Part("Add", "p1", "sip:1"), Part("Add", "p2", "sip:2")})));
    ASSERT_TRUE(Notify(Message(false, {Part("Add", "r1", "sip:r")}), "link"));
    const KelBool yes = true, no = false;

    // Remove of an indirect participant is refused locally.
    ResetResult();
    ASSERT_TRUE(KelCsConfDataParticipantDataUpdate(&data, KELCSCONFDATA_ITEM_REMOVE, "r1", nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result,
                                                   &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(Result(), Lines{});
    const KelUint owner = 1, guest = 1, none = 0;
    ASSERT_TRUE(KelCsConfDataParticipantDataUpdate(&data, KELCSCONFDATA_ITEM_CHANGE, "p2", nullptr, nullptr, nullptr,
                                                   nullptr, &owner, nullptr, nullptr, &yes, nullptr, &result,
                                                   &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(Result(), (Lines{"updates", "Change p2 c1 a1"}));
    ResetResult();
    ASSERT_TRUE(KelCsConfDataParticipantDataUpdate(&data, KELCSCONFDATA_ITEM_ADD, "p3", "e3", "sip:3", nullptr, &guest,
                                                   &none, &none, &no, &no, &no, &result, &changed));
    EXPECT_EQ(Result(), (Lines{"updates", "Add p3"}));

    // Only the flags that differ are set and reported; the indirect one stays.
    ResetResult();
    ASSERT_TRUE(KelCsConfDataParticipantDataChangeAllDirect(&data, &no, &no, nullptr, &result, &changed));
    EXPECT_EQ(Result(), (Lines{"updates", "Change p2 a0"}));
    ResetResult();
    ASSERT_TRUE(KelCsConfDataParticipantDataChangeAllDirect(&data, &no, &no, &no, &result, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(Result(), Lines{});
    ResetResult();
    ASSERT_TRUE(KelCsConfDataParticipantDataChangeAllDirect(&data, &yes, nullptr, nullptr, &result, &changed));
    EXPECT_EQ(Result(), (Lines{"updates", "Change p1 v1", "Change p2 v1", "Change p3 v1"}));
    EXPECT_EQ(Table(), (Lines{"p1 e-p1 sip:1  00 100", "p2 e-p2 sip:2  10 100", "p3 e3 sip:3  00 100",
                              "r1 e-r1 sip:r link 00 000"}));
    EXPECT_FALSE(KelCsConfDataParticipantDataChangeAllDirect(&data, &yes, nullptr, nullptr, &result, nullptr));
}

// Every allocation of the table refused in turn: what the result reports,
// replayed on the table as it was, gives the table as it is.
TEST_F(KelCsConfDataParticipantTest, AllocationFailuresKeepTableAndResultConsistent) {
    const std::string start = Message(true, {Part("Add", "p1", "sip:1"), Part("Add", "p2", "sip:2")});
    const std::string link = Message(false, {Part("Add", "r1", "sip:r")});
    const std::vector<std::pair<std::string, const char *>> updates = {
        {Message(false, {Part("Remove", "p2"), Part("Change", "p1", nullptr, "<Job>Lecturer</Job>"),
                         Part("Add", "p3", "sip:3"), Part("Add", "p1", "sip:1")}),
         nullptr},
        {Message(true, {Part("Add", "r2", "sip:r"), Part("Add", "r3", "sip:r")}), "link"},
    };
    for (const auto &[update, focusId] : updates) {
        SCOPED_TRACE(update);
        size_t n = 0;
        for (bool done = false; !done && n < 2000; ++n) {
            alloc.FailNone();
            KelCsConfDataParticipantDataClear(&data);
            ASSERT_TRUE(Notify(start));
            ASSERT_TRUE(Notify(link, "link"));
            KelCsConfDataParticipantData mirror;
            ASSERT_NE(KelCsConfDataParticipantDataConstruct(&mirror, KelMallocAllocatorGet()), nullptr);
            KelBool ignored = false;
            for (const auto &[doc, focus] : {std::pair{start, (const char *)nullptr}, std::pair{link, "link"}}) {
                KelCsConfDataParserMessage scratch;
                KelCsConfDataMessageConstruct(&scratch, 0, 0);
                KelCsConfDataParserMessage *m = KelCsConfDataMessageCreateFromXml(doc.data(), doc.size());
                ASSERT_TRUE(KelCsConfDataParticipantDataRecvdNotify(&mirror, m, focus, nullptr, &scratch, &ignored));
                KelCsConfDataParserMessageDestroy(m);
                KelCsConfDataParserMessageDestruct(&scratch);
            }
            const size_t callsBefore = alloc.AllocationCalls();
            alloc.FailNth(n + 1);
            Notify(update, focusId);
            alloc.FailNone();
            done = alloc.AllocationCalls() - callsBefore < n + 1;
            KelBool full = false;
            if (KelCsConfDataMessageHasParticipantTable(&result, &full)) {
                KelCsConfDataParserMessage scratch;
                KelCsConfDataMessageConstruct(&scratch, 0, 0);
                ASSERT_TRUE(KelCsConfDataParticipantDataRecvdNotify(&mirror, &result, full ? nullptr : focusId, nullptr,
                                                                    &scratch, &ignored));
                KelCsConfDataParserMessageDestruct(&scratch);
            }
            EXPECT_EQ(TableOf(&mirror), Table()) << "allocation " << n + 1;
            KelCsConfDataParticipantDataDestruct(&mirror);
        }
        EXPECT_GT(n, 3u);
    }
}

}  // namespace
