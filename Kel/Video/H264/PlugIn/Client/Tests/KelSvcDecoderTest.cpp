// The H.264 SVC decoder plug-in: the shared SVC and AVC streams packetised
// as a sender does and decoded through the Decode slot (in order, and
// reordered within the cache window with duplicates), the receive cache and
// scheduling rules on hand-made packets, repair requests, the settings, and
// destruction while tasks are queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderInternal_.h"
#include "Kel/Video/H264/PlugIn/Client/Tests/KelSvcDecoderTestSupport.h"

namespace {

using namespace svcdectest;

class SvcDecoder : public ::testing::Test {
  protected:
    void SetUp() override {
        StartModules();
        KelH264SvcDecoderPlugInResetSettings_();
    }
    void TearDown() override { KelH264SvcDecoderPlugInResetSettings_(); }
};

// The test clock for the scope.
struct TestClock {
    TestClock() { KelTimeSetTestClock_(true, KelTimeSecs(1000)); }
    ~TestClock() { KelTimeSetTestClock_(false, 0); }
};

// ---- Creation, the table and the settings ----

TEST_F(SvcDecoder, CreationFollowsTheMedia) {
    struct Case {
        const char *codec;
        KelUint clockRate;
        bool created;
        KelUint32 nackWindow;
        KelUint32 maxSLayers;
    };
    const Case cases[] = {
        {"H264-SVC", 90000, true, 1024, 6},
        {"H264", 90000, true, 0, 1},
        {"H264-SVC", 8000, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.clockRate));
        Rig rig(c.codec, KEL_SOURCETYPE_VIDEO, c.clockRate);
        ASSERT_EQ(rig.Create(), c.created);
        if (!c.created) {
            continue;
        }
        EXPECT_EQ(KelDecoderGetNackWindowSize(rig.Decoder()), c.nackWindow);
        EXPECT_EQ(rig.Svc()->maxSLayers, c.maxSLayers);
        EXPECT_EQ(KelDecoderGetVersion(rig.Decoder()), KelH264DecoderGetCodecVersion());
        EXPECT_EQ(KelDecoderGetPlugIn(rig.Decoder())->getDebug, nullptr);
    }
}

TEST_F(SvcDecoder, SettingsStoreOnlyTheLevelsAndSourcesTheyName) {
    KelH264SvcDecoderPlugInSetDecodeAgeLimit(0, KelTimeMsecs(5));
    KelH264SvcDecoderPlugInSetDecodeAgeLimit(4, KelTimeMsecs(5));
    KelH264SvcDecoderPlugInSetDecodeAgeLimit(2, KelTimeMsecs(5));
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDecodeAgeLimit(0), KEL_TIME_INFINITE);
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDecodeAgeLimit(4), KEL_TIME_INFINITE);
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDecodeAgeLimit(1), KelTimeMsecs(70));
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDecodeAgeLimit(2), KelTimeMsecs(5));
    KelH264SvcDecoderPlugInSetDisplayAgeLimit(KEL_SOURCETYPE_AUDIO, KelTimeMsecs(5));
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDisplayAgeLimit(KEL_SOURCETYPE_AUDIO), KEL_TIME_INFINITE);
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDisplayAgeLimit(KEL_SOURCETYPE_VIDEO), KelTimeMsecs(350));
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDisplayAgeLimit(KEL_SOURCETYPE_APPLICATION), KelTimeSecs(1));
}

// ---- The shared streams through the Decode slot ----

struct StreamCase {
    const char *stream;
    const char *op;  // the highest operating point
    const char *codec;
};

const StreamCase kStreams[] = {
    {"avc_baseline_cavlc_slices4", "d0", "H264"},
    {"avc_high_cabac_8x8_wp", "d0", "H264"},
    {"oh_s2t1_cavlc", "d1", "H264-SVC"},
    {"jsvm_s2_cavlc", "d1", "H264-SVC"},
    {"jsvm_cgs3_cavlc", "d2", "H264-SVC"},
    {"oh_s3t1_cabac_720p", "d2", "H264-SVC"},
};

// Returns how many displayed pictures differ from the digests.
void DecodeAndCompare(const StreamCase &c, const std::vector<Packet> &arrivals, size_t accessUnits) {
    const std::vector<std::string> want = ReadMd5s(StreamDir() / (std::string(c.stream) + "." + c.op + ".md5"));
    ASSERT_EQ(want.size(), accessUnits);
    Rig rig(c.codec);
    ASSERT_TRUE(rig.Create());
    // Frames arrive at the stream's own pace (30 per second) on the test
    // clock, so fast-forward suppression leaves them alone.
    TestClock clock;
    KelUint32 lastTimestamp = arrivals.empty() ? 0 : arrivals[0].timestamp;
    for (const Packet &p : arrivals) {
        if (p.timestamp != lastTimestamp) {
            rig.Drain();
            KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
            lastTimestamp = p.timestamp;
        }
        EXPECT_TRUE(rig.Feed(p));
    }
    rig.Drain();
    std::vector<Frame> frames;
    {
        std::lock_guard<std::mutex> lock(rig.receiver.mutex);
        frames = rig.receiver.frames;
    }
    // Every access unit but possibly the last intra one is shown once.
    ASSERT_GE(frames.size() + 1, want.size());
    size_t differing = 0;
    for (size_t i = 0; i < frames.size() && i < want.size(); ++i) {
        if (frames[i].md5 != want[i] && differing++ < 3) {
            ADD_FAILURE() << "picture " << i << " differs";
        }
        EXPECT_EQ(frames[i].codec, c.codec);
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(rig.receiver.Firs(), 0);
}

TEST_F(SvcDecoder, SharedStreamsInOrderGiveTheReferencePictures) {
    for (const StreamCase &c : kStreams) {
        SCOPED_TRACE(c.stream);
        const Bytes stream = ReadFile(StreamDir() / (std::string(c.stream) + ".264"));
        if (stream.empty()) {
            GTEST_SKIP() << "no " << (StreamDir() / c.stream).string() << ".264 (set KEL_H264_SVC_STREAMS)";
        }
        KelTestAllocator alloc;
        const Packetised p = Packetise(stream, 65000, 0xFFFFFFFFu - 9000, 1200, alloc.Get());
        DecodeAndCompare(c, p.packets, p.accessUnits);
    }
}

}  // namespace
