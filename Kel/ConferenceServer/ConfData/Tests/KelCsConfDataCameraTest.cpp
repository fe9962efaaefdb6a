// Camera data driven by conference-data messages: full tables and updates,
// direct and indirect (cascade) cameras, endpoints and links leaving,
// publishes; the result message of each operation holds exactly what
// changed. Also the table's maps, the status texts, the control words, and
// allocation failures that must leave table and result consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataCameraData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using Lines = std::vector<std::string>;

// Works on a copy, so the caller's lines keep their order. Sorting makes the comparisons
// independent of the order in which a table or message yields its cameras.
Lines Sorted(Lines v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A camera row of a message: an "Add" carries every text.
std::string Cam(const char *type, const char *alt, const char *id, const char *uri = "sip:a", const char *name = "N",
                const char *status = "Ready") {
    std::string row = std::string("<Cameras><InfoType>") + type + "</InfoType><AltId>" + alt + "</AltId><CameraId>" +
                      id + "</CameraId>";
    // A "Remove" carries the key alone, altId and cameraId. Any other type, "Change" included,
    // gets the full set of texts.
    if (std::string(type) != "Remove") {
        row += std::string("<CameraName>") + name + "</CameraName><CameraType>PTZ</CameraType><CameraControl>Camera "
               "Visca</CameraControl><CameraSource>Local</CameraSource><CameraStatus>" + status + "</CameraStatus>";
        // A null uri leaves the element out altogether instead of writing an empty one. The
        // "Change" rows use this to show that the camera keeps the URI it had.
        if (uri != nullptr) {
            row += std::string("<ParticipantUri>") + uri + "</ParticipantUri>";
        }
    }
    return row + "</Cameras>";
}

// Wraps the rows, in the order given, into a notify with one camera table. The texts go in without
// escaping, so they must not contain XML special characters.
std::string Message(bool full, const Lines &rows) {
    std::string doc = "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify"
                      "</MessageType><CameraTable><Full>";
    doc += full ? "true" : "false";
    doc += "</Full><Updates>";
    for (const std::string &row : rows) {
        doc += row;
    }
    return doc + "</Updates></CameraTable></ConfDataMessage>";
}

// Runs each operation against one camera data object and gathers what it reports in a single
// result message. The camera data allocates through the test allocator, so a test can refuse its
// allocations, while the helper lists use malloc and are not affected.
class KelCsConfDataCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsConfDataInitialize());
        ASSERT_NE(KelCsConfDataCameraDataConstruct(&data, alloc.Get()), nullptr);
        // Must run before any test body, because the teardown destructs the result message without
        // asking whether it was built.
        ResetResult();
    }
    // Undoes the setup in reverse. The library is uninitialized last, after the message and the
    // camera data have been released.
    void TearDown() override {
        KelCsConfDataParserMessageDestruct(&result);
        KelCsConfDataCameraDataDestruct(&data);
        KelCsConfDataUninitialize();
    }
    void ResetResult() {
        // On the first call the message is still raw storage and must not be destructed. From then
        // on each reset releases the previous message before building a new one in its place.
        if (haveResult) {
            KelCsConfDataParserMessageDestruct(&result);
        }
        ASSERT_NE(KelCsConfDataMessageConstruct(&result, 0, KELCSCONFDATA_MESSAGE_NOTIFY), nullptr);
        haveResult = true;
        // The camera operations are handed this flag as it stands, so it is lowered here to keep
        // an earlier operation's true from being read as the next one's.
        changed = false;
    }
    // Each operation starts with an empty result message.
    bool Notify(const std::string &doc, const char *focusId = nullptr, const char *cascadeId = nullptr) {
        ResetResult();
        KelCsConfDataParserMessage *m = KelCsConfDataMessageCreateFromXml(doc.data(), doc.size());
        // An ASSERT macro returns without a value and cannot be used in a function that returns
        // bool, so a parse failure is recorded with EXPECT and the document is printed.
        EXPECT_NE(m, nullptr) << doc;
        const bool ok = KelCsConfDataCameraDataRecvdNotify(&data, m, focusId, cascadeId, &result, &changed);
        // The parsed message is gone before the test looks at the table and the result, so both
        // have to hold their own copies of its texts.
        KelCsConfDataParserMessageDestroy(m);
        return ok;
    }
    // The publisher is handed on unchanged, null included, so that a test can check the refusal.
    bool Publish(const std::string &doc, const char *publisher) {
        ResetResult();
        KelCsConfDataParserMessage *m = KelCsConfDataMessageCreateFromXml(doc.data(), doc.size());
        EXPECT_NE(m, nullptr) << doc;
        const bool ok = KelCsConfDataCameraDataRecvdPublish(&data, m, publisher, &result, &changed);
        KelCsConfDataParserMessageDestroy(m);
        return ok;
    }
    // The table as "altId-cameraId name status uri focus" lines, sorted.
    Lines Table() { return TableOf(&data); }
    // Static and given its data, so that the allocation test can print a second camera data object
    // in the same form and compare the two.
    static Lines TableOf(KelCsConfDataCameraData *of) {
        Lines out;
        KelList<KelVoidPtr> all;
        KelListConstructDefault(&all, KelMallocAllocatorGet());
        KelCsConfDataCameraTableGetAll(&of->table, &all);
        for (auto it = KelListBegin(&all); it.node != KelListEnd(&all).node; KelListIteratorIncrement<KelVoidPtr>(&it)) {
            const auto *c = static_cast<const KelCsConfDataCamera *>(*KelListIteratorContentOf<KelVoidPtr>(it));
            // A direct camera has an empty focusId, so its line ends in a blank: "a-1 N Ready
            // sip:a ". The same camera learned over a link would end in "link1".
            out.push_back(std::string(KelStringGetCStr(&c->altId)) + "-" + KelStringGetCStr(&c->cameraId) + " " +
                          KelStringGetCStr(&c->cameraName) + " " + KelStringGetCStr(&c->status) + " " +
                          KelStringGetCStr(&c->participantUri) + " " + KelStringGetCStr(&c->focusId));
        }
        // Frees the list's nodes only; the cameras it points to still belong to the table.
        KelListDestruct(&all);
        return Sorted(out);
    }
    // The result message's camera table: "full" or "updates", then one
    // "Type altId-cameraId" line per item (sorted); empty without a table.
    Lines Result() {
        KelBool full = false;
        // Without a table the answer is an empty vector, which differs from a table without rows:
        // that one gives the single line "full" or "updates".
        if (!KelCsConfDataMessageHasCameraTable(&result, &full)) {
            return {};
        }
        KelVector_KelCsConfDataParserCameraType *items = nullptr;
        EXPECT_TRUE(KelCsConfDataMessageGetCameraTable(&result, &items));
        Lines rows;
        for (KelUint i = 0; i < KelCsConfDataMessageCameraListGetNumCameras(items); ++i) {
            KelUint type;
            const char *alt, *id;
            // The null arguments stand for the values this helper does not need; the type and the
            // two key texts identify an item.
            KelCsConfDataMessageCameraListGetInfo(items, i, &type, &alt, &id, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr);
            rows.push_back(std::string(KelCsConfDataParserItemTypeToCStr(type)) + " " + alt + "-" + id);
        }
        // The items are sorted before the heading goes in. Sorted along with them it would land
        // last, as lower case letters compare greater than the capitals of "Add" or "Remove".
        rows = Sorted(rows);
        rows.insert(rows.begin(), full ? "full" : "updates");
        return rows;
    }
    KelTestAllocator alloc;
    KelCsConfDataCameraData data;
    KelCsConfDataParserMessage result;
    bool haveResult = false;
    KelBool changed = false;
};

// Notifies from this side's router and over cascade links, one step after
// another on the same table: what each reports and what the table holds.
TEST_F(KelCsConfDataCameraTest, NotifiesUpdateTheTableAndReportWhatChanged) {
    // One notify and what must hold after it. A null focusId means this side's own router. The
    // steps share one table, so moving or dropping one changes what the later ones must expect.
    struct Step {
        const char *name;
        std::string doc;
        const char *focusId;
        bool ok;
        Lines result;
        Lines table;
    };
    // In the second step the "Change" of b-1 has no ParticipantUri, and the camera keeps sip:b
    // while its name and status change. A full table from a link is reported as "updates", because
    // the cameras of other origins stay. In the last step the only item is refused, yet the table
    // is emptied: a full table replaces the old content whatever becomes of its items.
    const Step steps[] = {
        {"full table", Message(true, {Cam("Add", "a", "1"), Cam("Add", "a", "2"), Cam("Add", "b", "1", "sip:b")}),
         nullptr, true, {"full", "Add a-1", "Add a-2", "Add b-1"},
         {"a-1 N Ready sip:a ", "a-2 N Ready sip:a ", "b-1 N Ready sip:b "}},
        {"remove, change, add", Message(false, {Cam("Remove", "a", "2"), Cam("Change", "b", "1", nullptr, "M", "Privacy"),
                                                Cam("Add", "c", "1", "sip:c")}),
         nullptr, true, {"updates", "Add c-1", "Change b-1", "Remove a-2"},
         {"a-1 N Ready sip:a ", "b-1 M Privacy sip:b ", "c-1 N Ready sip:c "}},
        {"nothing changes", Message(false, {Cam("Remove", "x", "9"), Cam("Change", "y", "9")}), nullptr, true, {},
         {"a-1 N Ready sip:a ", "b-1 M Privacy sip:b ", "c-1 N Ready sip:c "}},
        {"learned over a link", Message(true, {Cam("Add", "r", "1", "sip:r"), Cam("Add", "r", "2", "sip:r")}), "link1",
         true, {"updates", "Add r-1", "Add r-2"},
         {"a-1 N Ready sip:a ", "b-1 M Privacy sip:b ", "c-1 N Ready sip:c ", "r-1 N Ready sip:r link1",
          "r-2 N Ready sip:r link1"}},
        {"a full table of the link replaces only its cameras", Message(true, {Cam("Add", "r", "3", "sip:r")}), "link1",
         true, {"updates", "Add r-3", "Remove r-1", "Remove r-2"},
         {"a-1 N Ready sip:a ", "b-1 M Privacy sip:b ", "c-1 N Ready sip:c ", "r-3 N Ready sip:r link1"}},
        {"another link may not remove or change it",
         Message(false, {Cam("Remove", "r", "3"), Cam("Change", "r", "3", nullptr, "Z")}), "link2", true, {},
         {"a-1 N Ready sip:a ", "b-1 M Privacy sip:b ", "c-1 N Ready sip:c ", "r-3 N Ready sip:r link1"}},
        {"adding a known key replaces the camera", Message(false, {Cam("Add", "a", "1", "sip:a", "New")}), nullptr, true,
         {"updates", "Add a-1"},
         {"a-1 New Ready sip:a ", "b-1 M Privacy sip:b ", "c-1 N Ready sip:c ", "r-3 N Ready sip:r link1"}},
        {"an Add without a text or a kind is skipped",
         Message(false, {"<Cameras><InfoType>Add</InfoType><AltId>d</AltId><CameraId>1</CameraId></Cameras>",
                         "<Cameras><InfoType>Other</InfoType><AltId>d</AltId><CameraId>2</CameraId></Cameras>",
                         "<Cameras><InfoType>Add</InfoType><AltId></AltId><CameraId>3</CameraId></Cameras>"}),
         nullptr, true, {},
         {"a-1 New Ready sip:a ", "b-1 M Privacy sip:b ", "c-1 N Ready sip:c ", "r-3 N Ready sip:r link1"}},
        {"a full table whose items are all refused empties the table",
         Message(true, {"<Cameras><InfoType>Add</InfoType><AltId>d</AltId><CameraId>1</CameraId></Cameras>"}), nullptr,
         true, {"full"}, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        ResetResult();
        EXPECT_EQ(Notify(step.doc, step.focusId), step.ok);
        EXPECT_EQ(Result(), step.result);
        // The flag and the presence of a camera table in the result must agree. A lone "full"
        // counts as a change, as in the last step, where the old cameras went and none came.
        EXPECT_EQ(changed, !step.result.empty());
        EXPECT_EQ(Table(), step.table);
    }
    ResetResult();
    const std::string noTable =
        "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
        "</ConfDataMessage>";
    // A message without a camera table is accepted and reports nothing, unlike a full table
    // without rows, which would be reported as "full".
    EXPECT_TRUE(Notify(noTable));
    EXPECT_EQ(Result(), Lines{});
    EXPECT_FALSE(changed);
}

TEST_F(KelCsConfDataCameraTest, EndpointsAndLinksComingAndGoing) {
    ASSERT_TRUE(Notify(Message(true, {Cam("Add", "a", "1"), Cam("Add", "a", "2"), Cam("Add", "b", "1", "sip:b")})));
    // This camera carries the URI of a direct participant, sip:a, but was learned over link1. That
    // lets the steps below tell removal by URI from removal by link.
    ASSERT_TRUE(Notify(Message(false, {Cam("Add", "r", "1", "sip:a")}), "link1", "c1"));
    ASSERT_TRUE(Notify(Message(false, {Cam("Add", "s", "1", "sip:s")}), "link2", "c2"));

    ResetResult();
    // A new endpoint is told of all cameras, the direct ones and those of both links.
    ASSERT_TRUE(KelCsConfDataCameraDataEndpointAdded(&data, &result));
    EXPECT_EQ(Result(), (Lines{"full", "Add a-1", "Add a-2", "Add b-1", "Add r-1", "Add s-1"}));

    ResetResult();
    ASSERT_TRUE(KelCsConfDataCameraDataCascadeAdded(&data, "c1", &result));
    EXPECT_EQ(Result(), (Lines{"full", "Add a-1", "Add a-2", "Add b-1", "Add s-1"}));  // not sent back over c1

    // The endpoint's direct cameras go; the indirect one with its URI stays.
    ResetResult();
    ASSERT_TRUE(KelCsConfDataCameraDataEndpointLeft(&data, "sip:a", &result, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(Result(), (Lines{"updates", "Remove a-1", "Remove a-2"}));
    ResetResult();
    // An unknown URI is no error: the call succeeds, the flag stays down and the result has no
    // table.
    ASSERT_TRUE(KelCsConfDataCameraDataEndpointLeft(&data, "sip:nobody", &result, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(Result(), Lines{});

    ResetResult();
    // The link is named by its focusId, link1, not by the c1 used above when it was added as a
    // cascade.
    ASSERT_TRUE(KelCsConfDataCameraDataCascadeLeft(&data, "link1", &result, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(Result(), (Lines{"updates", "Remove r-1"}));
    // Only r-1 went with link1. The camera of link2 stays, as does b-1, whose participant is still
    // there.
    EXPECT_EQ(Table(), (Lines{"b-1 N Ready sip:b ", "s-1 N Ready sip:s link2"}));

    // An empty table still gives a new endpoint a full (empty) table.
    KelCsConfDataCameraDataClear(&data);
    ResetResult();
    ASSERT_TRUE(KelCsConfDataCameraDataEndpointAdded(&data, &result));
    EXPECT_EQ(Result(), Lines{"full"});
}

TEST_F(KelCsConfDataCameraTest, PublishesChangeOnlyThePublishersCameras) {
    // Gives another participant, sip:b, a camera that the publisher below must not be able to
    // touch.
    ASSERT_TRUE(Notify(Message(false, {Cam("Add", "b", "1", "sip:b")})));
    ResetResult();
    // Of the five rows only a-1 names the publisher's URI. The second names sip:b, the third names
    // nobody, and the last two aim at b-1, which belongs to sip:b. The refused rows do not make
    // the call fail.
    ASSERT_TRUE(Publish(Message(false, {Cam("Add", "a", "1", "sip:a"), Cam("Add", "a", "2", "sip:b"),
                                        Cam("Add", "a", "3", nullptr), Cam("Remove", "b", "1"),
                                        Cam("Change", "b", "1", nullptr, "X")}),
                        "sip:a"));
    EXPECT_EQ(Result(), (Lines{"updates", "Add a-1"}));
    EXPECT_EQ(Table(), (Lines{"a-1 N Ready sip:a ", "b-1 N Ready sip:b "}));
    // A full publish replaces the publisher's own cameras, removals first.
    ResetResult();
    // The publisher had a-1 and now sends a-5 alone, so a-1 is removed. The result is "updates"
    // and has no removal of b-1: full covers the publisher's cameras, not the whole table.
    ASSERT_TRUE(Publish(Message(true, {Cam("Add", "a", "5", "sip:a")}), "sip:a"));
    EXPECT_EQ(Result(), (Lines{"updates", "Add a-5", "Remove a-1"}));
    ResetResult();
    // Without a publisher no owner can be matched, so the call is refused and the result stays
    // without a table.
    EXPECT_FALSE(Publish(Message(true, {Cam("Add", "a", "5", "sip:a")}), nullptr));
    EXPECT_EQ(Result(), Lines{});
}

TEST_F(KelCsConfDataCameraTest, TheTableKeepsEachCameraInTwoMaps) {
    KelCsConfDataCameraTable &table = data.table;
    // The first two cameras share altId and URI but differ in cameraId and origin, since only the
    // second has a focusId. The twin repeats the first one's key, a and 1, under another URI.
    KelCsConfDataCamera *direct = KelCsConfDataCameraCreate("a", "sip:a", nullptr, nullptr, "1", "", "", "", "", "",
                                                            alloc.Get());
    KelCsConfDataCamera *indirect = KelCsConfDataCameraCreate("a", "sip:a", "f", "c", "2", "", "", "", "", "",
                                                              alloc.Get());
    KelCsConfDataCamera *twin = KelCsConfDataCameraCreate("a", "sip:x", nullptr, nullptr, "1", "", "", "", "", "",
                                                          alloc.Get());
    ASSERT_TRUE(direct && indirect && twin);
    ASSERT_TRUE(KelCsConfDataCameraTableAdd(&table, direct, nullptr));
    ASSERT_TRUE(KelCsConfDataCameraTableAdd(&table, indirect, nullptr));
    KelCsConfDataCamera *existing = nullptr;
    // The key decides, not the URI. The refused twin stays with the caller, and the holder of the
    // key is handed back.
    EXPECT_FALSE(KelCsConfDataCameraTableAdd(&table, twin, &existing));
    EXPECT_EQ(existing, direct);
    EXPECT_EQ(KelCsConfDataCameraTableSize(&table), 2u);
    EXPECT_EQ(KelCsConfDataCameraTableFind(&table, "a", "2"), indirect);
    EXPECT_EQ(KelCsConfDataCameraTableFind(&table, "a", "3"), nullptr);

    KelList<KelVoidPtr> taken;
    KelListConstructDefault(&taken, KelMallocAllocatorGet());
    EXPECT_EQ(KelCsConfDataCameraTableRemoveByParticipantUri(&table, "sip:a", &taken), 1u);  // direct only
    // The table gives the removed camera away through the list, so the test must destroy it later.
    EXPECT_EQ(*KelListFront(&taken), direct);
    // The remaining camera has focusId "f", so "g" takes nothing and the list keeps its one entry.
    EXPECT_EQ(KelCsConfDataCameraTableRemoveByFocusId(&table, "g", &taken), 0u);
    EXPECT_EQ(KelCsConfDataCameraTableGetFirst(&table), indirect);
    // Drops the pointers only; the removed camera is still alive and is used again below.
    KelListDestruct(&taken);

    // A camera of no table is removed as a no-op; the twin now fits.
    EXPECT_TRUE(KelCsConfDataCameraTableRemove(&table, direct));
    ASSERT_TRUE(KelCsConfDataCameraTableAdd(&table, twin, nullptr));
    // The twin sits in the first table, so a removal through this second one must fail and leave
    // it where it is. Finding it by id afterwards confirms that.
    KelCsConfDataCameraTable other;
    ASSERT_NE(KelCsConfDataCameraTableConstruct(&other, alloc.Get()), nullptr);
    EXPECT_FALSE(KelCsConfDataCameraTableRemove(&other, twin));
    KelCsConfDataCameraTableDestruct(&other);
    EXPECT_EQ(KelCsConfDataCameraTableRemoveById(&table, "a", "1"), twin);
    EXPECT_EQ(KelCsConfDataCameraTableSize(&table), 1u);
    // Both cameras were taken out of the table and are the caller's to destroy. The indirect one
    // is still in the table and is left to the fixture.
    KelCsConfDataCameraDestroy(twin);
    KelCsConfDataCameraDestroy(direct);

    KelVector_KelCsConfDataParserCameraType list;
    KelVectorConstructDefault(&list, KelMallocAllocatorGet());
    // Only the indirect camera, with cascadeId "c", is left. It is not direct, it is skipped when
    // "c" itself is asked for, and null skips no link. The list is not emptied in between, so each
    // returned number counts the cameras of that one call.
    EXPECT_EQ(KelCsConfDataCameraTableGetListDirect(&table, &list), 0u);
    EXPECT_EQ(KelCsConfDataCameraTableGetListIndirect(&table, "c", &list), 0u);
    EXPECT_EQ(KelCsConfDataCameraTableGetListIndirect(&table, nullptr, &list), 1u);
    EXPECT_EQ(KelCsConfDataCameraTableGetListAll(&table, &list), 1u);
    KelVectorDestruct(&list);
}

TEST_F(KelCsConfDataCameraTest, StatusTextsAndControlWords) {
    // Null and empty text give 0, the four known texts 1 to 4, and everything else 5. The match is
    // case-sensitive, so "ready" is 5 and not 1.
    const std::pair<const char *, KelUint> statuses[] = {{"", 0},       {"Ready", 1}, {"Privacy", 2}, {"Locked", 3},
                                                         {"Error", 4},  {"ready", 5}, {"Other", 5}};
    for (const auto &[text, value] : statuses) {
        EXPECT_EQ(KelCsConfDataCameraStatusGetFromString(text), value) << text;
    }
    EXPECT_EQ(KelCsConfDataCameraStatusGetFromString(nullptr), 0u);
    EXPECT_STREQ(KelCsConfDataCameraStatusStr(2), "Privacy");
    // A number outside the known range still gives a printable text.
    EXPECT_STREQ(KelCsConfDataCameraStatusStr(9), "Unknown");
    KelString s;
    // Builds the text in the caller's string, which therefore has to be destructed before the rows
    // below construct it anew.
    ASSERT_NE(KelCsConfDataCameraStatusConstructString(&s, 3, alloc.Get()), nullptr);
    EXPECT_STREQ(KelStringGetCStr(&s), "Locked");
    KelStringDestruct(&s);

    struct Row {
        const char *list;
        KelUint count;
        const char *text;
        bool allowed;
    };
    // Runs of blanks and blanks at either end add no words, so the first list counts 2. A text is
    // allowed when it starts with a word of the list: "ViscaPlus" passes through "Visca", while
    // "Vis" is shorter than the word and fails. Case matters here too.
    const Row rows[] = {
        {"  Camera   Visca ", 2, "Visca", true}, {"Camera Visca", 2, "ViscaPlus", true},
        {"Camera Visca", 2, "Vis", false},        {"", 0, "Camera", false},
        {"Camera", 1, "camera", false},
    };
    for (const Row &row : rows) {
        ASSERT_NE(KelStringConstructCStr(&s, row.list, alloc.Get()), nullptr);
        EXPECT_EQ(KelCsConfDataCameraControlCount(&s), row.count) << row.list;
        EXPECT_EQ(KelCsConfDataCameraControlAllowed(&s, row.text), row.allowed) << row.list << " / " << row.text;
        KelStringDestruct(&s);
    }
    ASSERT_NE(KelStringConstructCStr(&s, "", alloc.Get()), nullptr);
    // The first word goes into an empty list without a leading blank; the second is set off by
    // exactly one.
    ASSERT_TRUE(KelCsConfDataCameraControlAdd(&s, "Camera"));
    ASSERT_TRUE(KelCsConfDataCameraControlAdd(&s, "Visca"));
    EXPECT_STREQ(KelStringGetCStr(&s), "Camera Visca");
    EXPECT_FALSE(KelCsConfDataCameraControlAllowed(&s, nullptr));
    KelStringDestruct(&s);
}

// Every allocation of the table refused in turn during updates over a
// filled table: the operation may fail, but what the result reports, applied
// to the table as it was, gives the table as it is.
TEST_F(KelCsConfDataCameraTest, AllocationFailuresKeepTableAndResultConsistent) {
    const std::string start = Message(true, {Cam("Add", "a", "1"), Cam("Add", "a", "2"), Cam("Add", "b", "1", "sip:b")});
    const std::string link = Message(false, {Cam("Add", "r", "1", "sip:r")});
    // The first update removes, changes, adds and replaces cameras from this side's router. The
    // second is a full table over link1, which removes r-1 and adds two others, so a refusal can
    // strike between removal and addition.
    const std::vector<std::pair<std::string, const char *>> updates = {
        {Message(false, {Cam("Remove", "a", "2"), Cam("Change", "b", "1", nullptr, "M", "Locked"),
                         Cam("Add", "c", "1", "sip:c"), Cam("Add", "a", "1", "sip:a", "Again")}),
         nullptr},
        {Message(true, {Cam("Add", "r", "2", "sip:r"), Cam("Add", "r", "3", "sip:r")}), "link1"},
    };
    for (const auto &[update, focusId] : updates) {
        SCOPED_TRACE(update);
        size_t n = 0;
        // Each round refuses one allocation further on than the last, beginning with the first,
        // until the update gets through without meeting the refusal. The limit of 2000 keeps a
        // fault from looping forever.
        for (bool done = false; !done && n < 2000; ++n) {
            // Lifts the refusal first, so that refilling the table cannot fail and each round
            // starts from the same content.
            alloc.FailNone();
            KelCsConfDataCameraDataClear(&data);
            ASSERT_TRUE(Notify(start));
            ASSERT_TRUE(Notify(link, "link1"));
            // The table as it was, kept apart to replay the result on.
            KelCsConfDataCameraData mirror;
            // The mirror uses malloc, so neither building it nor the replay can be hit by a
            // refusal or add to the counted calls.
            ASSERT_NE(KelCsConfDataCameraDataConstruct(&mirror, KelMallocAllocatorGet()), nullptr);
            KelCsConfDataParserMessage scratch;
            ASSERT_NE(KelCsConfDataMessageConstruct(&scratch, 0, 0), nullptr);
            KelBool ignored = false;
            for (const auto &[doc, focus] : {std::pair{start, (const char *)nullptr}, std::pair{link, "link1"}}) {
                KelCsConfDataParserMessage *m = KelCsConfDataMessageCreateFromXml(doc.data(), doc.size());
                // Fills the mirror with the same two notifies as the table. What they report goes
                // to a scratch message, which is rebuilt after each and not looked at.
                ASSERT_TRUE(KelCsConfDataCameraDataRecvdNotify(&mirror, m, focus, nullptr, &scratch, &ignored));
                KelCsConfDataParserMessageDestroy(m);
                KelCsConfDataParserMessageDestruct(&scratch);
                KelCsConfDataMessageConstruct(&scratch, 0, 0);
            }
            // Taken after the setup, so that the difference below covers the update alone.
            const size_t callsBefore = alloc.AllocationCalls();
            alloc.FailNth(n + 1);
            Notify(update, focusId);  // resets the result before the refusal can hit
            alloc.FailNone();
            // An update that makes 5 allocations ends the loop in the round with n at 5, since 5
            // is less than 6. With n at 4 the fifth is still refused and the loop goes on.
            done = alloc.AllocationCalls() - callsBefore < n + 1;  // the refusal was never reached
            // Replay what the result reports (a full result came from this
            // side's router, an update over the link's own focus).
            KelBool full = false;
            if (KelCsConfDataMessageHasCameraTable(&result, &full)) {
                ASSERT_TRUE(KelCsConfDataCameraDataRecvdNotify(&mirror, &result, full ? nullptr : focusId, nullptr,
                                                               &scratch, &ignored));
            }
            // Holds for a failed update too: a change made but not reported, or reported but not
            // made, would set the two apart. Without a reported table the mirror is untouched, so
            // the table must be as it was.
            EXPECT_EQ(TableOf(&mirror), Table()) << "allocation " << n + 1;
            KelCsConfDataParserMessageDestruct(&scratch);
            KelCsConfDataCameraDataDestruct(&mirror);
        }
        // The last round, without a refusal, is counted as well, so more than 3 rounds means that
        // at least three refusals were met. This guards against a loop that ends at once and tests
        // nothing.
        EXPECT_GT(n, 3u);
    }
}

}  // namespace
