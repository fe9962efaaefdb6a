// Received audio frames handed to the user interface (out-event 2810).
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"

namespace {

struct Raised {
    uint32_t event;
    std::vector<uint8_t> data;
};

void Record(uint32_t event, const void *data, uint32_t length, void *user) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    static_cast<std::vector<Raised> *>(user)->push_back({event, std::vector<uint8_t>(bytes, bytes + length)});
}

uint32_t WordAt(const std::vector<uint8_t> &d, size_t at) {
    uint32_t v = 0;
    memcpy(&v, d.data() + at, sizeof v);
    return v;
}

class AcquiredAudio : public ::testing::Test {
protected:
    void SetUp() override {
        logic_.allocator = alloc_.Get();
        logic_.outEventCb = Record;
        logic_.outEventCbData = &raised_;
    }
    KelTestAllocator alloc_;
    AppLogic_ logic_;
    std::vector<Raised> raised_;
};

TEST_F(AcquiredAudio, PcmFrameOfAnAudioSourceIsRaisedWithItsSamples) {
    KelPcmFrame pcm;
    ASSERT_NE(KelPcmFrameConstruct(&pcm, 16, 48000, 2, alloc_.Get()), nullptr);
    const KelInt16 samples[6] = {1, -1, 300, -300, 32767, -32768};  // three per channel
    ASSERT_TRUE(KelPcmFrameSetSamples(&pcm, 6, samples));
    KelAudioFrame frame;
    ASSERT_NE(KelAudioFrameConstruct(&frame, &pcm, 0, KelTimeMsecs(1234), alloc_.Get()), nullptr);
    AppLogicSendAcquiredAudioFrame(&logic_, KEL_SOURCETYPE_AUDIO, "scip:alice@127.0.0.1:5060", 7, 99, &frame);
    ASSERT_EQ(raised_.size(), 1u);
    EXPECT_EQ(raised_[0].event, static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_ACQUIRED_AUDIO_FRAME));
    const std::vector<uint8_t> &d = raised_[0].data;
    ASSERT_EQ(d.size(), sizeof samples + 292);
    EXPECT_STREQ(reinterpret_cast<const char *>(d.data()), "scip:alice@127.0.0.1:5060");
    EXPECT_EQ(WordAt(d, 260), 7u);
    EXPECT_EQ(WordAt(d, 264), 99u);
    EXPECT_EQ(WordAt(d, 268), 1234u);
    EXPECT_EQ(WordAt(d, 272), 16u);
    EXPECT_EQ(WordAt(d, 276), 48000u);
    EXPECT_EQ(WordAt(d, 280), 2u);
    EXPECT_EQ(WordAt(d, 284), 3u);
    EXPECT_EQ(memcmp(d.data() + 288, samples, sizeof samples), 0);
    KelAudioFrameDestruct(&frame);
    KelPcmFrameDestruct(&pcm);
    EXPECT_EQ(alloc_.BlocksLive(), 0u) << "the record is freed after the event";
}

TEST_F(AcquiredAudio, WrongSourceFormatSizeOrMemoryRaisesNothing) {
    KelPcmFrame pcm;
    ASSERT_NE(KelPcmFrameConstruct(&pcm, 16, 8000, 1, alloc_.Get()), nullptr);
    const KelInt16 samples[4] = {1, 2, 3, 4};
    ASSERT_TRUE(KelPcmFrameSetSamples(&pcm, 4, samples));
    KelAudioFrame frame;
    ASSERT_NE(KelAudioFrameConstruct(&frame, &pcm, 0, 0, alloc_.Get()), nullptr);

    AppLogicSendAcquiredAudioFrame(&logic_, KEL_SOURCETYPE_VIDEO, "", 1, 0, &frame);
    EXPECT_TRUE(raised_.empty()) << "a video source";

    const KelUint8 coded[8] = {};
    const KelMediaFormat speex = KelMediaFormatFourCC_("SPX ");
    KelAudioFrame codedFrame;
    ASSERT_NE(KelAudioFrameConstructFromContiguousBuffer(&codedFrame, coded, sizeof coded, &speex, 0, 0, alloc_.Get()),
              nullptr);
    AppLogicSendAcquiredAudioFrame(&logic_, KEL_SOURCETYPE_AUDIO, "", 1, 0, &codedFrame);
    EXPECT_TRUE(raised_.empty()) << "a coded frame";
    KelAudioFrameDestruct(&codedFrame);

    auto *own = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(&frame));
    const KelUint kept = own->numberOfSamples;
    own->numberOfSamples = kept + 2;  // claims more than the buffer holds
    AppLogicSendAcquiredAudioFrame(&logic_, KEL_SOURCETYPE_AUDIO, "", 1, 0, &frame);
    EXPECT_TRUE(raised_.empty()) << "a size mismatch";
    own->numberOfSamples = kept;

    alloc_.FailNth(1);
    AppLogicSendAcquiredAudioFrame(&logic_, KEL_SOURCETYPE_AUDIO, "", 1, 0, &frame);
    EXPECT_TRUE(raised_.empty()) << "no memory for the record";
    alloc_.FailNone();

    AppLogicSendAcquiredAudioFrame(&logic_, KEL_SOURCETYPE_AUDIO, "", 1, 0, &frame);
    EXPECT_EQ(raised_.size(), 1u);
    KelAudioFrameDestruct(&frame);
    KelPcmFrameDestruct(&pcm);
}

}  // namespace
