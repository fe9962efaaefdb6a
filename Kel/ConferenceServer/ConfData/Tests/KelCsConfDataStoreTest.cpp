// The conference data store: one notify applied to all four parts with one
// result message; a failing part logged while the others still run; the
// argument checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataStore.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

const std::string kAllTables =
    "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>3</MessageId><MessageType>Notify</MessageType>"
    "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>a</AltId><CameraId>1</CameraId>"
    "<CameraName>n</CameraName><CameraType>t</CameraType><CameraControl>Camera</CameraControl><CameraSource>s"
    "</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>sip:a</ParticipantUri></Cameras></Updates>"
    "</CameraTable><RecorderTable><Full>false</Full><Updates><Recorders><InfoType>Add</InfoType><AltId>r</AltId>"
    "<RecorderId>1</RecorderId><RecorderName>n</RecorderName><RecorderType>t</RecorderType><RecorderControl>c"
    "</RecorderControl><RecorderSource>s</RecorderSource><RecorderStatus>Recording</RecorderStatus><ParticipantUri>"
    "sip:r</ParticipantUri></Recorders></Updates></RecorderTable><ParticipantTable><Full>true</Full><Updates>"
    "<Participants><InfoType>Add</InfoType><AltId>a</AltId><EndpointId>e</EndpointId><ParticipantUri>sip:a"
    "</ParticipantUri><ClientType>None</ClientType><Clearance>Owner</Clearance><Job>None</Job><VideoBlocked>false"
    "</VideoBlocked><AudioBlocked>true</AudioBlocked><ShareBlocked>false</ShareBlocked></Participants></Updates>"
    "</ParticipantTable><RouterTable><Full>true</Full><Updates><Routers><InfoType>Add</InfoType><RouterId>rt"
    "</RouterId><VideoBlockOnJoin><Indication>Active</Indication><Age>0</Age></VideoBlockOnJoin><AudioBlockOnJoin>"
    "<Indication>DC</Indication><Age>0</Age></AudioBlockOnJoin><ShareBlockOnJoin><Indication>DC</Indication><Age>0"
    "</Age></ShareBlockOnJoin><VideoOffOnJoin><Indication>DC</Indication><Age>0</Age></VideoOffOnJoin>"
    "<AudioOffOnJoin><Indication>Cleared</Indication><Age>0</Age></AudioOffOnJoin></Routers></Updates>"
    "</RouterTable></ConfDataMessage>";

class KelCsConfDataStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsConfDataInitialize());
        ASSERT_NE(KelCsConfDataConstruct(&store), nullptr);
        ASSERT_NE(KelCsConfDataMessageConstruct(&result, 0, 0), nullptr);
        message = KelCsConfDataMessageCreateFromXml(kAllTables.data(), kAllTables.size());
        ASSERT_NE(message, nullptr);
    }
    void TearDown() override {
        KelCsConfDataParserMessageDestroy(message);
        KelCsConfDataParserMessageDestruct(&result);
        KelCsConfDataDestruct(&store);
        KelCsConfDataUninitialize();
    }
    std::string Tables() {
        std::string out;
        KelBool full = false;
        if (KelCsConfDataMessageHasCameraTable(&result, &full)) out += full ? "C" : "c";
        if (KelCsConfDataMessageHasRecorderTable(&result, &full)) out += full ? "R" : "r";
        if (KelCsConfDataMessageHasRouterTable(&result, &full)) out += full ? "O" : "o";
        if (KelCsConfDataMessageHasParticipantTable(&result, &full)) out += full ? "P" : "p";
        return out;
    }
    KelCsConfData store;
    KelCsConfDataParserMessage result;
    KelCsConfDataParserMessage *message = nullptr;
};

TEST_F(KelCsConfDataStoreTest, ANotifyReachesEveryPart) {
    KelBool changed = false;
    ASSERT_TRUE(KelCsConfDataRecvdNotify(&store, message, nullptr, nullptr, &result, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(Tables(), "CrOP");
    EXPECT_EQ(KelCsConfDataCameraTableSize(&store.cameras.table), 1u);
    EXPECT_EQ(store.recorders.recordingCount, 1u);
    EXPECT_NE(KelCsConfDataRouterTableGetRecentVideoBlockOnJoin(&store.routers.table), nullptr);
    EXPECT_NE(KelCsConfDataParticipantTableFind(&store.participants.table, "a"), nullptr);

    // A new endpoint gets every table whole.
    KelCsConfDataParserMessageDestruct(&result);
    KelCsConfDataMessageConstruct(&result, 0, 0);
    ASSERT_TRUE(KelCsConfDataEndpointAdded(&store, &result));
    EXPECT_EQ(Tables(), "CROP");
    // The endpoint leaving takes its camera and participant with it.
    KelCsConfDataParserMessageDestruct(&result);
    KelCsConfDataMessageConstruct(&result, 0, 0);
    ASSERT_TRUE(KelCsConfDataEndpointLeft(&store, "sip:a", &result, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(Tables(), "cp");
    KelCsConfDataClear(&store);
    EXPECT_EQ(KelCsConfDataRouterTableSize(&store.routers.table), 0u);
}

TEST_F(KelCsConfDataStoreTest, AFailingPartDoesNotStopTheOthers) {
    keltest::LogCapture log("error@KelCsConfData");
    // The result already holds a camera table, so the camera part cannot add its own.
    KelVector_KelCsConfDataParserCameraType empty;
    KelVectorConstructDefault(&empty, KelMallocAllocatorGet());
    ASSERT_TRUE(KelCsConfDataMessageAddCameraTable(&result, false, &empty));
    KelVectorDestruct(&empty);
    KelBool changed = false;
    ASSERT_TRUE(KelCsConfDataRecvdNotify(&store, message, nullptr, nullptr, &result, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(Tables(), "crOP");
    const std::vector<std::string> lines = log.Messages("ERROR");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ConfDataRecvdNotify: CameraDataRecvdNotify failed.");
}

TEST_F(KelCsConfDataStoreTest, ArgumentsAreChecked) {
    KelBool changed = true;
    const std::string bare = "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify"
                             "</MessageType></ConfDataMessage>";
    KelCsConfDataParserMessage *none = KelCsConfDataMessageCreateFromXml(bare.data(), bare.size());
    ASSERT_TRUE(KelCsConfDataRecvdNotify(&store, none, nullptr, nullptr, &result, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(Tables(), "");
    KelCsConfDataParserMessageDestroy(none);
    EXPECT_FALSE(KelCsConfDataRecvdNotify(&store, message, nullptr, nullptr, &result, nullptr));
    EXPECT_FALSE(KelCsConfDataEndpointLeft(&store, nullptr, &result, &changed));
    EXPECT_FALSE(KelCsConfDataCascadeAdded(&store, nullptr, &result));
    EXPECT_FALSE(KelCsConfDataCascadeLeft(&store, "f", &result, nullptr));
    EXPECT_FALSE(KelCsConfDataRecvdPublish(&store, message, nullptr, &result, &changed));
    EXPECT_FALSE(KelCsConfDataEndpointAdded(nullptr, &result));
    EXPECT_EQ(Tables(), "");  // nothing touched
}

}  // namespace
