// The decoder object: configuration limits, construction and its refusals,
// the layer lists when the number of layers to decode changes, the image
// information and the layer geometry getters.
#include <gtest/gtest.h>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"

namespace {

// Brackets each test with the decoder's global initialisation and its counterpart, and lends it an
// allocator that outlives the decoders built in the test body.
class KelH264DecoderTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(KelH264DecoderInitialize()); }
    void TearDown() override { KelH264DecoderUninitialize(); }
    // GoogleTest builds a new fixture object for each test, so BlocksLive counts only the current
    // test's blocks.
    KelTestAllocator alloc_;
};

TEST_F(KelH264DecoderTest, ConfigurationSettersKeepTheirLimits) {
    KelH264DecCfg cfg;
    KelH264DecCfgConstruct(&cfg);
    EXPECT_EQ(KelH264DecCfgGetMaxThreads(&cfg), 1u);
    EXPECT_EQ(KelH264DecCfgGetMaxSLyrs(&cfg), 6u);
    EXPECT_EQ(KelH264DecCfgGetDecLoopMode(&cfg), 1u);
    EXPECT_EQ(KelH264DecCfgGetMaxDRFrames(&cfg), 1u);
    // The setters treat excess differently: 33 threads and 7 layers leave the old values 1 and 6
    // in place, while 9 DR frames are cut to 6.
    KelH264DecCfgSetMaxThreads(&cfg, 33);
    KelH264DecCfgSetMaxSLyrs(&cfg, 7);
    KelH264DecCfgSetMaxDRFrames(&cfg, 9);
    EXPECT_EQ(KelH264DecCfgGetMaxThreads(&cfg), 1u);
    EXPECT_EQ(KelH264DecCfgGetMaxSLyrs(&cfg), 6u);
    EXPECT_EQ(KelH264DecCfgGetMaxDRFrames(&cfg), 6u);
    EXPECT_EQ(KelH264DecCfgGetMaxThreads(nullptr), 0u);
}

TEST_F(KelH264DecoderTest, ConstructionRefusesOutOfRangeConfigurations) {
    struct Case {
        KelUint32 threads, layers;
    };
    // Each case breaks one limit, just below or just above the range, and keeps the other value at
    // a valid 1.
    for (const Case c : {Case{0, 1}, Case{33, 1}, Case{1, 0}, Case{1, 7}}) {
        // Filled directly, because the setters would not let the values above the limits through
        // to the constructor.
        KelH264DecCfg cfg{c.threads, c.layers, 1, false, 0, 1};
        KelH264Decoder d;
        EXPECT_EQ(KelH264DecoderConstruct(&d, &cfg, alloc_.Get()), nullptr) << c.threads << " " << c.layers;
    }
    // A refused construction leaves no block behind, although no destruct was called.
    EXPECT_EQ(alloc_.BlocksLive(), 0u);
}

TEST_F(KelH264DecoderTest, OneLayerDecodesEveryLoop) {
    KelH264DecCfg cfg{1, 1, 0, false, 0, 1};
    KelH264Decoder d;
    ASSERT_NE(KelH264DecoderConstruct(&d, &cfg, alloc_.Get()), nullptr);
    // With a single layer the decoder holds loop mode 2; LayersToDecodeRelinkEveryList sees 1 with
    // three layers.
    EXPECT_EQ(d.decLoopMode, 2u);
    EXPECT_EQ(KelH264DecoderGetActiveCodecVersion(&d), 2u);
    // A refused version returns false, an accepted one true.
    EXPECT_FALSE(KelH264DecoderSetActiveCodecVersion(&d, 4));
    EXPECT_TRUE(KelH264DecoderSetActiveCodecVersion(&d, 3));
    KelH264DecoderDestruct(&d);
    EXPECT_EQ(alloc_.BlocksLive(), 0u);
}

TEST_F(KelH264DecoderTest, ConstructionUndoesEverythingWhenAnAllocationFails) {
    KelH264DecCfg cfg{2, 3, 1, false, 0, 2};
    keltest::FailEachAllocation(&alloc_, [&](size_t) {
        KelH264Decoder d;
        // Null means that construction failed and has to have cleaned up by itself, so the decoder
        // is not destructed. True is returned only after a full construct and destruct.
        if (!KelH264DecoderConstruct(&d, &cfg, alloc_.Get())) return false;
        KelH264DecoderDestruct(&d);
        return true;
    });
}

TEST_F(KelH264DecoderTest, LayersToDecodeRelinkEveryList) {
    KelH264DecCfg cfg{1, 3, 1, false, 0, 2};
    KelH264Decoder d;
    ASSERT_NE(KelH264DecoderConstruct(&d, &cfg, alloc_.Get()), nullptr);
    // Three layers were configured, so 0 and 4 lie just outside the range, and a refusal must
    // leave the count at 3.
    EXPECT_EQ(KelH264DecoderSetNumSLyrsToDecode(&d, 0, 1), KEL_H264_STATUS_InvalidSLyr);
    EXPECT_EQ(KelH264DecoderSetNumSLyrsToDecode(&d, 4, 1), KEL_H264_STATUS_InvalidSLyr);
    EXPECT_EQ(d.numSLyrsToDecode, 3u);
    // Going down to one layer first cuts the links. Without this step the checks below could pass
    // on links left over from construction.
    ASSERT_EQ(KelH264DecoderSetNumSLyrsToDecode(&d, 1, 2), KEL_H264_STATUS_Success);
    EXPECT_EQ(d.sqLyrDataList[0]->upper, nullptr);
    ASSERT_EQ(KelH264DecoderSetNumSLyrsToDecode(&d, 3, 1), KEL_H264_STATUS_Success);
    // The main list and both buffered rows must be chained alike: upper runs 0, 1, 2, null, and
    // lower runs back the other way.
    for (KelH264DecSLyrData **row : {static_cast<KelH264DecSLyrData **>(d.sqLyrDataList), d.sqLyrDataRListBuff[0],
                                     d.sqLyrDataRListBuff[1]}) {
        EXPECT_EQ(row[0]->upper, row[1]);
        EXPECT_EQ(row[1]->upper, row[2]);
        EXPECT_EQ(row[2]->upper, nullptr);
        EXPECT_EQ(row[2]->lower, row[1]);
        EXPECT_EQ(row[0]->lower, nullptr);
    }
    EXPECT_EQ(d.decLoopMode, 1u);
    KelH264DecoderDestruct(&d);
}

TEST_F(KelH264DecoderTest, FrameResetWaitsForBusySlices) {
    KelH264DecCfg cfg{1, 1, 1, false, 0, 1};
    KelH264Decoder d;
    ASSERT_NE(KelH264DecoderConstruct(&d, &cfg, alloc_.Get()), nullptr);
    // Marks the slice as still in use, which is enough for the reset to be refused.
    d.slices[0]->isIdle = 0;
    EXPECT_EQ(KelH264DecoderFrameReset(&d), KEL_H264_STATUS_NoThreadAvailable);
    d.slices[0]->isIdle = 1;
    // Both fields get values other than their reset state, so the checks below show that the reset
    // cleared them.
    d.layersDone = 2;
    d.outputTaken = true;
    EXPECT_EQ(KelH264DecoderFrameReset(&d), KEL_H264_STATUS_Success);
    EXPECT_EQ(d.layersDone, 0u);
    EXPECT_FALSE(d.outputTaken);
    KelH264DecoderDestruct(&d);
}

TEST_F(KelH264DecoderTest, ImageInformationRefusesLayersBeyondSix) {
    KelH264DecodedImageInfo info;
    KelH264DecodedImageInfoConstructDefault(&info);
    EXPECT_TRUE(KelH264DecodedImageInfoGetDisplay(&info));
    // 255 stands for no QP: it is the default of an unset layer and also the answer for an index
    // beyond 5 or a null object.
    EXPECT_EQ(KelH264DecodedImageInfoGetQp(&info, 0), 255);
    EXPECT_EQ(KelH264DecodedImageInfoSetQp(&info, 5, 30), KEL_H264_STATUS_Success);
    EXPECT_EQ(KelH264DecodedImageInfoGetQp(&info, 5), 30);
    EXPECT_EQ(KelH264DecodedImageInfoSetQp(&info, 6, 30), KEL_H264_STATUS_InvalidSQLyr);
    EXPECT_EQ(KelH264DecodedImageInfoGetQp(&info, 6), 255);
    EXPECT_EQ(KelH264DecodedImageInfoSetTimestamp(nullptr, 1), KEL_H264_STATUS_GeneralError);
    EXPECT_EQ(KelH264DecodedImageInfoGetQp(nullptr, 0), 255);
}

TEST_F(KelH264DecoderTest, SampleAspectRatioFollowsTheVui) {
    KelH264DecCfg cfg{1, 1, 1, false, 0, 1};
    KelH264Decoder d;
    ASSERT_NE(KelH264DecoderConstruct(&d, &cfg, alloc_.Get()), nullptr);
    KelInt16 w = -1, h = -1;
    // The layer index is checked against the single configured layer; a valid layer without an SPS
    // gives a different status.
    EXPECT_EQ(KelH264DecoderVuiGetSampleAspectRatio(&d, 0, &w, &h), KEL_H264_STATUS_SpsNotAssigned);
    EXPECT_EQ(KelH264DecoderVuiGetSampleAspectRatio(&d, 1, &w, &h), KEL_H264_STATUS_InvalidSLyr);
    KelH264Sps sps{};
    sps.vui_parameters_present_flag = 1;
    // The explicit 7:5 ratio counts only with aspect_ratio_idc 255; the other cases must ignore
    // it.
    sps.vui.sar_width = 7;
    sps.vui.sar_height = 5;
    sps.frame_crop_bottom_offset = 4;
    d.curList[0]->sps = &sps;
    struct Case {
        KelUint8 idc;
        KelInt16 w, h;
    };
    // 5 and 16 come from the standard's table, 16 being its last entry. 17 is reserved and 0 is
    // unspecified, and both give 0:0 with a success status.
    for (const Case c : {Case{5, 40, 33}, Case{16, 2, 1}, Case{255, 7, 5}, Case{17, 0, 0}, Case{0, 0, 0}}) {
        sps.vui.aspect_ratio_idc = c.idc;
        EXPECT_EQ(KelH264DecoderVuiGetSampleAspectRatio(&d, 0, &w, &h), KEL_H264_STATUS_Success);
        EXPECT_EQ(w, c.w) << int(c.idc);
        EXPECT_EQ(h, c.h) << int(c.idc);
    }
    KelUint16 l, r, t, b;
    EXPECT_EQ(KelH264DecoderGetSLyrCropOffsets(&d, 0, &l, &r, &t, &b), KEL_H264_STATUS_Success);
    // The SPS offset of 4 comes back doubled, as 8.
    EXPECT_EQ(b, 8);
    // The SPS is a local of this test, so it is detached before the decoder is destructed.
    d.curList[0]->sps = nullptr;
    KelH264DecoderDestruct(&d);
}

}  // namespace
