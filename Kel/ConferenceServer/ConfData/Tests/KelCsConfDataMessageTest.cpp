// Conference-data messages: built, written and read back; each kind's items
// appended from plain values and read back; tables added once; the
// participant texts; list growth; what is refused and logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// Each test runs between KelCsConfDataInitialize and KelCsConfDataUninitialize. The usual path is
// to build a message on the stack, write it with Text, read that text back with Reread and compare
// the two. A message constructed in place ends with KelCsConfDataParserMessageDestruct, one
// returned by Reread with KelCsConfDataParserMessageDestroy.
class KelCsConfDataMessageTest : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running, so no test works on a library that
    // did not start. TearDown still runs after such a failure.
    void SetUp() override { ASSERT_TRUE(KelCsConfDataInitialize()); }
    void TearDown() override { KelCsConfDataUninitialize(); }
    static std::string Text(const KelCsConfDataParserMessage *m) {
        KelString s;
        EXPECT_NE(KelCsConfDataMessageEncodeToXml(&s, m), nullptr);
        // The copy is made by length and before KelStringDestruct, because the characters belong
        // to s and may not be used after it.
        std::string out(KelStringGetCStr(&s), s.length);
        KelStringDestruct(&s);
        return out;
    }
    // Returns null when the text does not read, so callers assert on the result before using it.
    // The message it returns belongs to the caller.
    static KelCsConfDataParserMessage *Reread(const KelCsConfDataParserMessage *m) {
        const std::string text = Text(m);
        return KelCsConfDataMessageCreateFromXml(text.data(), text.size());
    }
};

// Ties a vector to the scope of a test. The destructor also runs when an ASSERT macro returns
// early, so the items added so far are released on that path too.
template <typename T>
struct List {
    List() { KelVectorConstructDefault(&v, KelMallocAllocatorGet()); }
    ~List() { KelVectorDestruct(&v); }
    KelVector<T> v;
};

// Building a std::string from a null pointer is undefined, so null gets a text of its own. That
// also keeps a missing value apart from an empty one: null gives "(null)", while "" stays "".
std::string OrNull(const char *s) { return s == nullptr ? "(null)" : s; }

TEST_F(KelCsConfDataMessageTest, AnEmptyMessage) {
    KelCsConfDataParserMessage m;
    ASSERT_EQ(KelCsConfDataMessageConstruct(&m, 0, KELCSCONFDATA_MESSAGE_NOTIFY), &m);
    // Identifier 0 and the type are written even though nothing else is set, and no element
    // appears for a table that was not added. The comparison is on the exact text, so a change in
    // element order or spacing shows up here.
    EXPECT_EQ(Text(&m), std::string("<KelCsConfDataParser:ConfDataMessage xmlns:KelCsConfDataParser=\"") +
                            kKelCsConfDataNamespace +
                            "\"><Version>1.0.1.0</Version><MessageId>0</MessageId><MessageType>Notify</MessageType>"
                            "</KelCsConfDataParser:ConfDataMessage>");
    // With no camera table and no activate value, the answer lies in the returned false. The value
    // left in flag is not checked after either call.
    KelBool flag = true;
    EXPECT_FALSE(KelCsConfDataMessageHasCameraTable(&m, &flag));
    EXPECT_FALSE(KelCsConfDataMessageSubGetActivate(&m, &flag));
    // The activate value can be added once. The second call, with false, is refused, and the read
    // that follows still gives the true of the first call.
    EXPECT_TRUE(KelCsConfDataMessageSubAddActivate(&m, true));
    EXPECT_FALSE(KelCsConfDataMessageSubAddActivate(&m, false));
    ASSERT_TRUE(KelCsConfDataMessageSubGetActivate(&m, &flag));
    EXPECT_TRUE(flag);
    KelCsConfDataParserMessageDestruct(&m);
    // A null message is answered, not dereferenced: the constructor and the version give null, the
    // type and the identifier give 0. Since 0 is also a usable identifier, a 0 from these getters
    // does not by itself tell that the message was null.
    EXPECT_EQ(KelCsConfDataMessageConstruct(nullptr, 0, 0), nullptr);
    EXPECT_EQ(KelCsConfDataMessageGetType(nullptr), 0u);
    EXPECT_EQ(KelCsConfDataMessageGetId(nullptr), 0u);
    EXPECT_EQ(KelCsConfDataMessageGetVersion(nullptr), nullptr);
    // Text and length are both needed: null with length 4 and a real text with length 0 each give
    // null.
    EXPECT_EQ(KelCsConfDataMessageCreateFromXml(nullptr, 4), nullptr);
    EXPECT_EQ(KelCsConfDataMessageCreateFromXml("<x/>", 0), nullptr);
}

// One message with all four tables built from plain values, written,
// read back, and every value read through the list readers.
TEST_F(KelCsConfDataMessageTest, EveryKindThroughText) {
    List<KelCsConfDataParserCameraType> cameras;
    ASSERT_TRUE(KelCsConfDataMessageCameraListAdd(&cameras.v, KELCSCONFDATA_ITEM_ADD, "ep", "cam", "Desk", "PTZ",
                                                  "Visca", "Local", "On", "sip:a"));
    // The second camera has only its two identifiers. Null marks the values not given, and the
    // empty URI is there to show that it ends up the same way.
    ASSERT_TRUE(KelCsConfDataMessageCameraListAdd(&cameras.v, KELCSCONFDATA_ITEM_REMOVE, "ep", "cam2", nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, ""));
    List<KelCsConfDataParserRecorderType> recorders;
    ASSERT_TRUE(KelCsConfDataMessageRecorderListAdd(&recorders.v, KELCSCONFDATA_ITEM_CHANGE, "ep", "rec", "R",
                                                    nullptr, nullptr, nullptr, "Recording", nullptr));
    List<KelCsConfDataParserParticipantType> participants;
    // Numbers and flags are passed by pointer so that null can mean "not given", which 0 or false
    // could not express. The value seven lies outside the named clearances, which run from 0 to 3.
    const KelUint guest = 1, moderator = 3, lecturer = 1, seven = 7;
    const KelBool yes = true, no = false;
    ASSERT_TRUE(KelCsConfDataMessageParticipantListAdd(&participants.v, KELCSCONFDATA_ITEM_ADD, "p1", "e1", "u1",
                                                       &guest, &moderator, &lecturer, &yes, nullptr, &no, "sip:p"));
    // Covers the odd inputs in one item: an empty endpoint, a null user, an empty URI and a
    // clearance of 7 that has no name.
    ASSERT_TRUE(KelCsConfDataMessageParticipantListAdd(&participants.v, KELCSCONFDATA_ITEM_ADD, "p2", "", nullptr,
                                                       nullptr, &seven, nullptr, nullptr, nullptr, nullptr, ""));
    List<KelCsConfDataParserRouterType> routers;
    // After the router's identifier come five pairs of indication and age. The first three are
    // null, the fourth is cleared with no age, and the fifth is active with the age -42, which
    // shows that negative ages survive.
    const KelUint active = KELCSCONFDATA_ONJOIN_ACTIVE, cleared = KELCSCONFDATA_ONJOIN_CLEARED;
    const KelInt64 age = -42;
    ASSERT_TRUE(KelCsConfDataMessageRouterListAdd(&routers.v, KELCSCONFDATA_ITEM_ADD, "rt", nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, &cleared, nullptr, &active, &age));

    KelCsConfDataParserMessage m;
    ASSERT_NE(KelCsConfDataMessageConstruct(&m, 77, KELCSCONFDATA_MESSAGE_PUB), nullptr);
    ASSERT_TRUE(KelCsConfDataMessageAddCameraTable(&m, true, &cameras.v));
    ASSERT_TRUE(KelCsConfDataMessageAddRecorderTable(&m, false, &recorders.v));
    ASSERT_TRUE(KelCsConfDataMessageAddParticipantTable(&m, true, &participants.v));
    ASSERT_TRUE(KelCsConfDataMessageAddRouterTable(&m, false, &routers.v));
    // A table is added once; the first stays.
    List<KelCsConfDataParserCameraType> other;
    // This table differs from the first in its item and its full flag. Had it replaced the first,
    // the reads below would not find a full table with two cameras.
    ASSERT_TRUE(KelCsConfDataMessageCameraListAdd(&other.v, 0, "x", "y", nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr));
    EXPECT_FALSE(KelCsConfDataMessageAddCameraTable(&m, false, &other.v));

    KelCsConfDataParserMessage *back = Reread(&m);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(KelCsConfDataParserMessageEqual(&m, back));
    EXPECT_EQ(KelCsConfDataMessageGetId(back), 77u);
    EXPECT_EQ(KelCsConfDataMessageGetType(back), KELCSCONFDATA_MESSAGE_PUB);
    EXPECT_STREQ(KelCsConfDataMessageGetVersion(back), "1.0.1.0");

    KelBool full = false;
    ASSERT_TRUE(KelCsConfDataMessageHasCameraTable(back, &full));
    EXPECT_TRUE(full);
    KelVector_KelCsConfDataParserCameraType *cams = nullptr;
    ASSERT_TRUE(KelCsConfDataMessageGetCameraTable(back, &cams));
    ASSERT_EQ(KelCsConfDataMessageCameraListGetNumCameras(cams), 2u);
    KelUint type = 9;
    const char *alt, *id, *name, *ctype, *control, *source, *status, *uri;
    ASSERT_TRUE(KelCsConfDataMessageCameraListGetInfo(cams, 0, &type, &alt, &id, &name, &ctype, &control, &source,
                                                      &status, &uri));
    EXPECT_EQ(type, KELCSCONFDATA_ITEM_ADD);
    // Strings can be built straight from these pointers only because camera 0 was given all eight
    // texts; a null among them would be undefined here.
    EXPECT_EQ(std::vector<std::string>({alt, id, name, ctype, control, source, status, uri}),
              (std::vector<std::string>{"ep", "cam", "Desk", "PTZ", "Visca", "Local", "On", "sip:a"}));
    // Outputs the caller does not want may be null, as for type, control, source and status here,
    // and the call still succeeds.
    ASSERT_TRUE(KelCsConfDataMessageCameraListGetInfo(cams, 1, &type, &alt, &id, &name, nullptr, nullptr, nullptr,
                                                      nullptr, &uri));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(uri, nullptr);  // an empty URI is not written
    // The list holds two cameras, so index 2 is one past the end and is refused. The next call
    // uses a valid index but passes null for the identifier's output, which is refused as well:
    // unlike the name and the outputs after it, that one is required.
    EXPECT_FALSE(KelCsConfDataMessageCameraListGetInfo(cams, 2, &type, &alt, &id, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr));
    EXPECT_FALSE(KelCsConfDataMessageCameraListGetInfo(cams, 0, &type, &alt, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr));

    // full still holds true from the camera table, so the false checked next shows that this call
    // really wrote it.
    ASSERT_TRUE(KelCsConfDataMessageHasRecorderTable(back, &full));
    EXPECT_FALSE(full);
    KelVector_KelCsConfDataParserRecorderType *recs = nullptr;
    ASSERT_TRUE(KelCsConfDataMessageGetRecorderTable(back, &recs));
    ASSERT_TRUE(KelCsConfDataMessageRecorderListGetInfo(recs, 0, &type, &alt, &id, &name, &ctype, nullptr, nullptr,
                                                        &status, &uri));
    EXPECT_EQ(type, KELCSCONFDATA_ITEM_CHANGE);
    EXPECT_EQ(OrNull(name) + "/" + OrNull(ctype) + "/" + OrNull(status) + "/" + OrNull(uri),
              "R/(null)/Recording/(null)");

    KelVector_KelCsConfDataParserParticipantType *parts = nullptr;
    ASSERT_TRUE(KelCsConfDataMessageGetParticipantTable(back, &parts));
    ASSERT_EQ(KelCsConfDataMessageParticipantListGetNumParticipants(parts), 2u);
    const char *endpoint, *user;
    const KelUint *client, *clearance, *job;
    const KelBool *video, *audio, *share;
    // Optional numbers and flags come back as pointers, null when the item has none. That is how
    // the unset audio flag (null) differs from the share flag, which is present and false.
    ASSERT_TRUE(KelCsConfDataMessageParticipantListGetInfo(parts, 0, &type, &alt, &endpoint, &user, &client,
                                                           &clearance, &job, &video, &audio, &share, &uri));
    EXPECT_EQ(OrNull(endpoint) + OrNull(user) + OrNull(uri), "e1u1sip:p");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(*client, 1u);
    EXPECT_EQ(*clearance, 3u);
    EXPECT_EQ(*job, 1u);
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(*video);
    EXPECT_EQ(audio, nullptr);
    ASSERT_NE(share, nullptr);
    EXPECT_FALSE(*share);
    ASSERT_TRUE(KelCsConfDataMessageParticipantListGetInfo(parts, 1, &type, &alt, &endpoint, &user, &client,
                                                           &clearance, &job, nullptr, nullptr, nullptr, &uri));
    // The empty endpoint and URI read back as null, just like the user that was never given, so
    // empty and missing cannot be told apart after a round trip.
    EXPECT_EQ(endpoint, nullptr);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(uri, nullptr);
    EXPECT_EQ(client, nullptr);
    ASSERT_NE(clearance, nullptr);
    EXPECT_EQ(*clearance, 0u);  // written as "Unknown", which reads as None
    EXPECT_EQ(job, nullptr);

    KelVector_KelCsConfDataParserRouterType *routs = nullptr;
    ASSERT_TRUE(KelCsConfDataMessageGetRouterTable(back, &routs));
    const char *router;
    const KelUint *ind[5];
    const KelInt64 *ages[5];
    ASSERT_TRUE(KelCsConfDataMessageRouterListGetInfo(routs, 0, &type, &router, &ind[0], &ages[0], &ind[1], &ages[1],
                                                      &ind[2], &ages[2], &ind[3], &ages[3], &ind[4], &ages[4]));
    EXPECT_STREQ(router, "rt");
    // Pairs 0 to 2 were added without an indication, so both their indication and their age are
    // null. Pair 3 had an indication but no age, and its age below is a real 0, not null.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ind[i], nullptr) << i;
        EXPECT_EQ(ages[i], nullptr) << i;
    }
    ASSERT_NE(ind[3], nullptr);
    EXPECT_EQ(*ind[3], KELCSCONFDATA_ONJOIN_CLEARED);
    EXPECT_EQ(*ages[3], 0);  // no age given
    ASSERT_NE(ind[4], nullptr);
    EXPECT_EQ(*ind[4], KELCSCONFDATA_ONJOIN_ACTIVE);
    EXPECT_EQ(*ages[4], -42);

    // The tables and texts checked above were reached through back, so it is destroyed only after
    // the last check.
    KelCsConfDataParserMessageDestroy(back);
    KelCsConfDataParserMessageDestruct(&m);
}

TEST_F(KelCsConfDataMessageTest, ParticipantTexts) {
    struct Row {
        const KelUint *(*read)(const char *);
        const char *(*write)(KelUint);
        std::vector<std::string> names;
    };
    // A name's position in its row is its number. "Admin" is at index 2 of the clearances, so it
    // must read as 2, and 2 must be written as "Admin".
    const Row rows[] = {
        {KelCsConfDataMessageClientTypePtr, KelCsConfDataMessageClientTypeStr,
         {"None", "Guest", "Recorder", "Legacy", "Control"}},
        {KelCsConfDataMessageClearancePtr, KelCsConfDataMessageClearanceStr, {"None", "Owner", "Admin", "Moderator"}},
        {KelCsConfDataMessageJobPtr, KelCsConfDataMessageJobStr, {"None", "Lecturer"}},
    };
    for (const Row &row : rows) {
        for (KelUint i = 0; i < row.names.size(); ++i) {
            EXPECT_EQ(*row.read(row.names[i].c_str()), i) << row.names[i];
            EXPECT_EQ(row.write(i), row.names[i]);
        }
        // The first number past the names, such as 4 for the four clearances, is written as
        // "Unknown". That text is in no list and reads as 0, so such a number does not survive a
        // round trip.
        EXPECT_STREQ(row.write(static_cast<KelUint>(row.names.size())), "Unknown");
        EXPECT_EQ(*row.read("guest"), 0u);  // case matters
        EXPECT_EQ(*row.read("Unknown"), 0u);
        // Null gives a null pointer, while a text that is not in the list gives a pointer to 0.
        // Callers can thus tell "no value" from "not recognised".
        EXPECT_EQ(row.read(nullptr), nullptr);
    }
    // "Moderator" is a clearance, not a client type, so the names of one kind are not accepted by
    // another.
    EXPECT_EQ(*KelCsConfDataMessageClientTypePtr("Moderator"), 0u);
}

TEST_F(KelCsConfDataMessageTest, ListsGrowByDoublingAndRemove) {
    List<KelCsConfDataParserRouterType> routers;
    // Capacity after each add: sizes 1 and 2 fit in the first 2, the third item doubles it to 4,
    // and the fifth doubles it to 8.
    const std::vector<size_t> capacities = {2, 2, 4, 4, 8};
    for (size_t i = 0; i < capacities.size(); ++i) {
        // The identifier is a temporary string that ends with this statement. The identifiers read
        // back later show that the list does not depend on the caller's text.
        ASSERT_TRUE(KelCsConfDataMessageRouterListAdd(&routers.v, KELCSCONFDATA_ITEM_ADD,
                                                      std::to_string(i).c_str(), nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(KelVectorCapacity(&routers.v), capacities[i]) << i;
    }
    // Five routers have indexes 0 to 4, so 5 is refused. Removing index 1 then moves the later
    // ones down in order, which gives "0234" below.
    EXPECT_FALSE(KelCsConfDataMessageRouterListRemove(&routers.v, 5));
    ASSERT_TRUE(KelCsConfDataMessageRouterListRemove(&routers.v, 1));
    ASSERT_EQ(KelCsConfDataMessageRouterListGetNumRouters(&routers.v), 4u);
    std::string ids;
    for (KelUint i = 0; i < 4; ++i) {
        KelUint type;
        const char *id;
        ASSERT_TRUE(KelCsConfDataMessageRouterListGetInfo(&routers.v, i, &type, &id, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr));
        ids += id;
    }
    EXPECT_EQ(ids, "0234");
    EXPECT_EQ(KelCsConfDataMessageRouterListGetNumRouters(nullptr), 0u);
    // A router without an identifier is refused when added, whereas the camera below is accepted
    // with an empty one.
    EXPECT_FALSE(KelCsConfDataMessageRouterListAdd(&routers.v, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr));
    // Items without their identifiers read, but are not reported whole.
    List<KelCsConfDataParserCameraType> cameras;
    ASSERT_TRUE(KelCsConfDataMessageCameraListAdd(&cameras.v, 0, "", "c", nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr));
    KelUint type;
    const char *alt, *id;
    EXPECT_FALSE(KelCsConfDataMessageCameraListGetInfo(&cameras.v, 0, &type, &alt, &id, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr));
    EXPECT_STREQ(id, "c");
}

TEST_F(KelCsConfDataMessageTest, AMissingTableIsLogged) {
    // The capture has to exist before the calls whose messages it collects.
    keltest::LogCapture log("error@KelCsConfData");
    KelCsConfDataParserMessage m;
    ASSERT_NE(KelCsConfDataMessageConstruct(&m, 1, KELCSCONFDATA_MESSAGE_NOTIFY), nullptr);
    KelVector_KelCsConfDataParserCameraType *cameras = nullptr;
    KelVector_KelCsConfDataParserRecorderType *recorders = nullptr;
    KelVector_KelCsConfDataParserParticipantType *participants = nullptr;
    KelVector_KelCsConfDataParserRouterType *routers = nullptr;
    EXPECT_FALSE(KelCsConfDataMessageGetCameraTable(&m, &cameras));
    EXPECT_FALSE(KelCsConfDataMessageGetRecorderTable(&m, &recorders));
    EXPECT_FALSE(KelCsConfDataMessageGetParticipantTable(&m, &participants));
    EXPECT_FALSE(KelCsConfDataMessageGetRouterTable(&m, &routers));
    // Adding from a null list is refused too, but without a log line: five calls fail here and
    // four messages are expected. The comparison covers the whole list in order, so an extra
    // message would fail the test.
    EXPECT_FALSE(KelCsConfDataMessageAddRouterTable(&m, true, nullptr));
    EXPECT_EQ(log.Messages("ERROR"),
              (std::vector<std::string>{"ConfDataMessageGetCameraTable failed - no camera table in message.",
                                        "ConfDataMessageGetRecorderTable failed - no recorder table in message.",
                                        "ConfDataMessageGetParticipantTable failed - no participant table in message.",
                                        "ConfDataMessageGetRouterTable failed - no router table in message."}));
    KelCsConfDataParserMessageDestruct(&m);
}

}  // namespace
