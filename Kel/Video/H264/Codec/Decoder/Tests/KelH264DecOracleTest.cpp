// The decoder's parsers against ffmpeg on x264 streams (Fixtures/make_fixtures.sh:
// CAVLC and CABAC, with and without the 8x8 transform, weighted prediction,
// three references, four slices and size-limited slices): every picture
// parameter set and slice header field ffmpeg's trace_headers shows, and per
// picture every macroblock's kind, partitioning and QP as "-debug mb_type+qp"
// prints them, parsed by a test-side slice loop over our readers.
#include <gtest/gtest.h>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecTestSupport.h"

namespace {

using namespace KelH264DecTest;

const char *const kFixtures[] = {"ref1.264", "cavlc.264", "cavlc8x8.264", "cabac.264", "cabac8x8.264", "slices.264", "slicesize.264"};

// Every field of ours that the trace also shows, under the same name.
void ExpectSameFields(const Fields &ours, const Fields &trace, const std::string &where) {
    int compared = 0;
    for (const auto &[name, value] : trace) {
        const auto it = ours.find(name == "slice_type" ? "slice_type%5" : name);
        if (it == ours.end()) continue;
        ++compared;
        EXPECT_EQ(it->second, name == "slice_type" ? value % 5 : value) << where << name;
    }
    EXPECT_GE(compared, 8) << where << "too few fields compared";
}

class KelH264DecOracle : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    }
};

TEST_P(KelH264DecOracle, HeadersEqualFfmpegTrace) {
    const fs::path path = FixtureDir() / GetParam();
    const Parsed ours = ParseStream(ReadFile(path));
    EXPECT_TRUE(ours.errors.empty()) << ours.errors.front();
    bool ran = false;
    const std::vector<TraceSection> trace = FfmpegTrace(path, &ran);
    ASSERT_TRUE(ran);
    std::vector<const Fields *> pps, slices;
    for (const TraceSection &s : trace) {
        if (s.heading == "Picture Parameter Set") pps.push_back(&s.values);
        if (s.heading == "Slice Header") slices.push_back(&s.values);
    }
    ASSERT_EQ(ours.pps.size(), pps.size());
    ASSERT_EQ(ours.slices.size(), slices.size());
    ASSERT_FALSE(slices.empty());
    for (size_t i = 0; i < pps.size(); ++i) ExpectSameFields(ours.pps[i], *pps[i], "PPS " + std::to_string(i) + ": ");
    for (size_t i = 0; i < slices.size(); ++i)
        ExpectSameFields(ours.slices[i], *slices[i], "slice " + std::to_string(i) + ": ");
}

TEST_P(KelH264DecOracle, MacroblockKindsAndQpsEqualFfmpegMaps) {
    const fs::path path = FixtureDir() / GetParam();
    const Parsed ours = ParseStream(ReadFile(path));
    EXPECT_TRUE(ours.errors.empty()) << ours.errors.front();
    ASSERT_FALSE(ours.pictures.empty());
    const KelUint32 mbW = 20, mbH = 12;  // 320x180 fixtures
    ASSERT_EQ(ours.pictures[0].size(), static_cast<size_t>(mbW) * mbH);
    bool ran = false;
    const std::vector<Picture> maps = FfmpegMbMaps(path, mbW, mbH, &ran);
    ASSERT_TRUE(ran);
    ASSERT_EQ(maps.size(), ours.pictures.size());
    for (size_t p = 0; p < maps.size(); ++p) {
        int mismatches = 0;
        for (size_t m = 0; m < maps[p].size() && mismatches < 5; ++m) {
            const MbView &a = ours.pictures[p][m], &b = maps[p][m];
            if (a == b) continue;
            ++mismatches;
            ADD_FAILURE() << GetParam() << " picture " << p << " macroblock " << m << ": ours " << a.qp << a.kind
                          << a.part << ", ffmpeg " << b.qp << b.kind << b.part;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(X264, KelH264DecOracle, ::testing::ValuesIn(kFixtures),
                         [](const auto &info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

}  // namespace

namespace {

// The parser the fuzz target and the benchmark run takes every fixture whole.
TEST(KelH264DecStreamParser, TakesEveryFixture) {
    for (const char *name : kFixtures) {
        const Bytes stream = ReadFile(FixtureDir() / name);
        ASSERT_FALSE(stream.empty()) << name;
        KelH264DecTest::StreamParser parser;
        parser.Stream(stream.data(), stream.size());
        EXPECT_EQ(parser.macroblockFailures, 0u) << name;
        EXPECT_EQ(parser.layers[0][0].data.numMbs, 240u) << name;
    }
}

}  // namespace
