// Whole streams through KelH264DecoderDecode, picture for picture against
// independent decoders: ffmpeg's framemd5 (run here) on the x264 fixtures,
// and the reference decoder's per-picture digests of the shared SVC streams.
#include <gtest/gtest.h>

#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecDecodeSupport.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecTestSupport.h"

namespace {

using namespace KelH264DecTest;

class KelH264DecDecodeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(KelH264DecoderInitialize()); }
    void TearDown() override { KelH264DecoderUninitialize(); }
};

fs::path SvcDir() { return "/work/shared/h264-svc"; }

// Counts the pictures whose digest differs; reports the first few.
void ExpectSamePictures(const DecodeRun &run, const std::vector<std::string> &expected) {
    for (const auto &[st, n] : run.statuses)
        ADD_FAILURE() << "status " << st << " (" << KelH264StatusGetString(st) << ") " << n << " times";
    EXPECT_EQ(run.pictures.size(), expected.size());
    int reported = 0;
    for (size_t i = 0; i < run.pictures.size() && i < expected.size(); ++i)
        if (run.pictures[i].md5 != expected[i] && reported++ < 3) ADD_FAILURE() << "picture " << i << " differs";
}

TEST_F(KelH264DecDecodeTest, X264StreamsEqualFfmpegPictureForPicture) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    for (const char *name : {"cavlc.264", "cavlc8x8.264", "cabac.264", "cabac8x8.264", "ref1.264", "slices.264",
                             "slicesize.264"}) {
        SCOPED_TRACE(name);
        const fs::path path = FixtureDir() / name;
        bool ran = false;
        const std::vector<std::string> expected = FfmpegFrameMd5(path, &ran);
        ASSERT_TRUE(ran);
        ExpectSamePictures(DecodeStream(ReadFile(path), 1), expected);
    }
}

// Expected digests of one operating point: line i is "i width height md5".
std::vector<std::string> FixtureMd5s(const fs::path &file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream e(line);
        int i, w, h;
        std::string md5;
        if (e >> i >> w >> h >> md5) out.push_back(md5);
    }
    return out;
}

TEST_F(KelH264DecDecodeTest, SharedStreamsBaseLayersEqualTheReference) {
    if (!fs::exists(SvcDir())) GTEST_SKIP() << "no shared SVC streams";
    for (const char *name : {"avc_baseline_cavlc_slices4", "avc_high_cabac_8x8_wp", "oh_s2t1_cavlc", "oh_s2t2_cabac",
                             "oh_s3t1_cabac_720p", "oh_s3t2_cavlc", "jsvm_s2_cavlc", "jsvm_s2t2_cabac", "jsvm_mgs_cabac",
                             "jsvm_cgs3_cavlc", "jsvm_mgs_key_cavlc"}) {
        SCOPED_TRACE(name);
        const DecodeRun run = DecodeStream(ReadFile(SvcDir() / (std::string(name) + ".264")), 1);
        DecodeRun slicesOnly = run;
        // Enhancement units of layers not decoded are refused (6) by design;
        // parameter sets the base layer never uses may be refused too.
        slicesOnly.statuses.erase(KEL_H264_STATUS_InvalidSLyr);
        slicesOnly.statuses.erase(KEL_H264_STATUS_UnsupportedSps);
        slicesOnly.statuses.erase(KEL_H264_STATUS_UnsupportedPps);
        ExpectSamePictures(slicesOnly, FixtureMd5s(SvcDir() / (std::string(name) + ".d0.md5")));
    }
}

}  // namespace

namespace {

// Enhancement layers coded without inter-layer prediction decode as
// pictures of their own.
TEST_F(KelH264DecDecodeTest, IndependentEnhancementLayersEqualTheReference) {
    if (!fs::exists(SvcDir())) GTEST_SKIP() << "no shared SVC streams";
    struct Case {
        const char *stream;
        KelUint32 layers;
        const char *op;
    };
    for (const Case &c : {Case{"oh_s2t1_cavlc", 2, "d1"}, Case{"oh_s3t2_cavlc", 2, "d1"}, Case{"oh_s3t2_cavlc", 3, "d2"},
                          Case{"oh_s2t2_cabac", 2, "d1"}, Case{"oh_s3t1_cabac_720p", 3, "d2"}}) {
        SCOPED_TRACE(std::string(c.stream) + " " + c.op);
        DecodeRun run = DecodeStream(ReadFile(SvcDir() / (std::string(c.stream) + ".264")), c.layers);
        run.statuses.erase(KEL_H264_STATUS_InvalidSLyr);
        ExpectSamePictures(run, FixtureMd5s(SvcDir() / (std::string(c.stream) + "." + c.op + ".md5")));
    }
}

}  // namespace
