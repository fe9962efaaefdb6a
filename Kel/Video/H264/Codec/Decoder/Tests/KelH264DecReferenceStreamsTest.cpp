// Streams the standard's reference encoder makes here, with tools and
// structures no encoder of ours writes, decoded against the reference
// decoder (and ffmpeg where it decodes them).
#include <gtest/gtest.h>

#include <set>

#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecReferenceSupport.h"

namespace {

using namespace KelH264DecTest;

class KelH264DecReferenceStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(KelH264DecoderInitialize());
        if (KelTestSvcReferenceEncoder().empty() || KelTestSvcReferenceDecoder().empty()) {
            KEL_TEST_SVC_STREAMS_MISSING() << "no reference encoder and decoder beside the shared streams";
        }
    }
    void TearDown() override { KelH264DecoderUninitialize(); }
};

void ExpectPictures(const DecodeRun &run, const std::vector<std::string> &expected) {
    for (const auto &[st, n] : run.statuses)
        ADD_FAILURE() << "status " << st << " (" << KelH264StatusGetString(st) << ") " << n << " times";
    ASSERT_EQ(run.pictures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.pictures[i].md5, expected[i]) << "picture " << i;
}

// Hierarchical P of three and four temporal levels thinned to level 0: the
// thinned-out reference pictures leave frame_num gaps (allowed by the SPS),
// whose "non-existing" frames fill the sliding window, and each picture's
// marking removes the ones it names (MMCO 1) before its list modification
// reaches back past them. Every picture left decodes to ffmpeg's and the
// reference decoder's pictures. Before the non-existing frames were
// released when marking removed them, they used up the picture pool and the
// seventh picture was refused with a missing reference.
TEST_F(KelH264DecReferenceStreamsTest, FrameNumGapsOfAThinnedHierarchyDecode) {
    const bool haveFfmpeg = !KelTestFindProgram("ffmpeg").empty();
    struct Case {
        int gopSize, symbolMode;
        size_t pictures;  // of level 0 in 25
    };
    for (const Case c : {Case{4, 1, 7}, Case{8, 1, 4}, Case{4, 0, 7}}) {
        SCOPED_TRACE(testing::Message() << "GOP " << c.gopSize << ", SymbolMode " << c.symbolMode);
        const Bytes full = ReferenceEncode(
            176, 144, 25,
            "FrameRate 30.0\nGOPSize " + std::to_string(c.gopSize) +
                "\nIntraPeriod -1\nNumberReferenceFrames 1\nBaseLayerMode 1\nCgsSnrRefinement 0\nSearchMode 4\n"
                "SearchRange 16\nLoopFilterDisable 0",
            {{"SymbolMode " + std::to_string(c.symbolMode) + "\nQP 32\nInterLayerPred 0\nDisableBSlices 1"}});
        ASSERT_FALSE(full.empty());
        const Bytes thinned = BaseLayerUpToLevel(full, 0);
        bool ran = false;
        const std::vector<std::string> expected = ReferenceDecoderMd5s(thinned, 176, 144, &ran);
        ASSERT_EQ(expected.size(), c.pictures);
        if (haveFfmpeg) {
            ScratchDir dir("gaps");
            WriteBytes(dir / "t0.264", thinned);
            EXPECT_EQ(FfmpegFrameMd5(dir / "t0.264", &ran), expected);
        }
        ExpectPictures(DecodeStream(thinned, 1), expected);
    }
}

}  // namespace

namespace {

// A quality layer (CGS, 176x144 over 176x144) with coefficient level
// prediction (the encoder's AvcRewriteFlag sets tcoeff_level_prediction_flag)
// over three kinds of pictures, with one and with four pictures a group
// (hierarchical P: our decoder gives the pictures in decoding order, so they
// are compared as a set), and with the 8x8 transform (where a macroblock
// without luma levels of its own sums the lower one's 8x8 levels). With CAVLC every picture equals the reference
// decoder's; with CABAC, which the decoder does not read for such layers,
// the layer is refused with an error and no picture of it comes out; without
// the flag CABAC decodes as the reference decoder does. Before level
// prediction was built, the layer over the cells decoded without an error to
// wrong pictures (over the texture it ended in an error by chance).
TEST_F(KelH264DecReferenceStreamsTest, CoefficientLevelPredictionDecodesAsTheReferenceDecoder) {
    enum class Expect { Equal, Refused };
    struct Case {
        Source source;
        int gopSize, symbolMode;
        bool transform8x8;
        bool levelPrediction;
        Expect expect;
    };
    const Case cases[] = {
        {Source::Texture, 1, 0, false, true, Expect::Equal},     {Source::Cells, 1, 0, false, true, Expect::Equal},
        {Source::Texture, 4, 0, false, true, Expect::Equal},     {Source::Cells, 4, 0, false, true, Expect::Equal},
        {Source::Mandelbrot, 1, 0, true, true, Expect::Equal},   {Source::Mandelbrot, 4, 0, true, true, Expect::Equal},
        {Source::Texture, 1, 1, false, true, Expect::Refused},   {Source::Cells, 1, 1, false, true, Expect::Refused},
        {Source::Texture, 1, 1, false, false, Expect::Equal},    {Source::Cells, 1, 1, false, false, Expect::Equal},
    };
    const char *names[] = {"texture", "cells", "fractal"};
    const bool haveFfmpeg = !KelTestFindProgram("ffmpeg").empty();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << names[static_cast<int>(c.source)] << ", GOP " << c.gopSize << ", SymbolMode "
                                        << c.symbolMode << ", 8x8 " << c.transform8x8 << ", tcoeff_level_prediction_flag "
                                        << c.levelPrediction);
        if (c.source == Source::Mandelbrot && !haveFfmpeg) continue;
        const std::string layer = "SymbolMode " + std::to_string(c.symbolMode) + "\nDisableBSlices 1\nEnable8x8Transform " +
                                  (c.transform8x8 ? "1" : "0") + "\n";
        const Bytes stream = ReferenceEncode(
            176, 144, 8,
            "FrameRate 30.0\nGOPSize " + std::to_string(c.gopSize) +
                "\nIntraPeriod -1\nNumberReferenceFrames 1\nBaseLayerMode 1\nCgsSnrRefinement 0\nSearchMode 4\n"
                "SearchRange 16\nLoopFilterDisable 0",
            {{layer + "QP 32\nInterLayerPred 0"},
             {layer + "QP 26\nInterLayerPred 2\nAvcRewriteFlag " + (c.levelPrediction ? "1" : "0")}},
            c.source);
        ASSERT_FALSE(stream.empty());
        bool ran = false;
        const std::vector<std::string> expected = ReferenceDecoderMd5s(stream, 176, 144, &ran);
        ASSERT_EQ(expected.size(), 8u);
        const DecodeRun run = DecodeStream(stream, 2);
        if (c.expect == Expect::Refused) {
            EXPECT_GT(run.statuses.count(KEL_H264_STATUS_UnsupportedPredType), 0u);
            EXPECT_TRUE(run.pictures.empty()) << run.pictures.size() << " pictures of the refused layer";
        } else if (c.gopSize == 1) {
            ExpectPictures(run, expected);
        } else {
            for (const auto &[st, n] : run.statuses)
                ADD_FAILURE() << "status " << st << " (" << KelH264StatusGetString(st) << ") " << n << " times";
            ASSERT_EQ(run.pictures.size(), expected.size());
            const std::set<std::string> pictures(expected.begin(), expected.end());
            for (size_t i = 0; i < run.pictures.size(); ++i)
                EXPECT_TRUE(pictures.count(run.pictures[i].md5)) << "picture " << i << " (in decoding order)";
        }
    }
}

}  // namespace
