// Quality layers above quality_id 1 against the standard's reference
// decoder. No encoder at hand writes them, so the test makes them from the
// shared MGS streams: each quality_id 1 slice is repeated as quality_id 2
// (and 3), each copy refining the one below it again, which is a valid
// stream whose pictures only a decoder that chains the refinements the
// standard's way gets right.
#include <gtest/gtest.h>

#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecReferenceSupport.h"

namespace {

using namespace KelH264DecTest;

class KelH264DecMgsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(KelH264DecoderInitialize()); }
    void TearDown() override { KelH264DecoderUninitialize(); }
};

// The stream with every quality_id 1 slice repeated up to quality_id `top`
// (all but the top copy marked as predicted from), without the units of
// dependency layers above maxD or of temporal levels above maxT (a prefix
// unit takes its base-layer slice with it). The scalability information
// SEI goes: it would not list the new layers.
Bytes WithQualityLayers(const Bytes &s, KelUint32 top, KelUint32 maxD, KelUint32 maxT) {
    Bytes out;
    bool dropNext = false;
    for (const auto &[at, size] : AnnexBUnits(s)) {
        Bytes u(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + size));
        while (u.size() > 4 && u.back() == 0) u.pop_back();  // the next start code's leading zero
        const KelUint8 type = u[3] & 0x1F;
        bool drop = type == 6;
        if (type == 14 || type == 20) {
            const KelUint32 d = (u[5] >> 4) & 7, t = u[6] >> 5;
            drop = d > maxD || t > maxT;
            if (type == 14) dropNext = drop;
        } else if (type == 1 || type == 5) {
            drop = dropNext;
            dropNext = false;
        }
        if (drop) continue;
        const bool refined = type == 20 && (u[5] & 0x0F) == 1;
        for (KelUint32 q = 1; q <= (refined ? top : 1); ++q) {
            if (refined) {
                u[5] = static_cast<KelUint8>((u[5] & 0xF0) | q);
                u[6] = static_cast<KelUint8>(q < top ? u[6] & ~0x08 : u[6]);  // discardable_flag
            }
            out.push_back(0);
            out.insert(out.end(), u.begin(), u.end());
        }
    }
    return out;
}

// quality_id 2 and 3 over key pictures (whose base representation stays the
// reference of the next key picture), over CABAC without key pictures, and
// the key pictures alone: every picture equals the reference decoder's.
// Before the refinements were chained in the coefficients, intra base-layer
// macroblocks took the refinement below them as their prediction and key
// pictures came out wrong (pictures 0-3 and 18-21 of the first case).
TEST_F(KelH264DecMgsTest, QualityLayersAboveOneEqualTheReferenceDecoder) {
    if (!fs::exists(SvcStreamDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    if (KelTestSvcReferenceDecoder().empty()) KEL_TEST_SVC_STREAMS_MISSING() << "no reference decoder beside them";
    struct Case {
        const char *stream;
        KelUint32 top;   // highest quality_id
        KelUint32 maxT;  // highest temporal level kept
        size_t pictures;
    };
    static const Case cases[] = {
        {"jsvm_mgs_key_cavlc", 2, 7, 30},
        {"jsvm_mgs_key_cavlc", 3, 7, 30},
        {"jsvm_mgs_key_cavlc", 2, 0, 15},
        {"jsvm_mgs_cabac", 2, 7, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " quality_id " + std::to_string(c.top) + " temporal level " +
                     std::to_string(c.maxT));
        const Bytes stream = WithQualityLayers(ReadFile(SvcStreamDir() / (std::string(c.stream) + ".264")), c.top, 0, c.maxT);
        bool ran = false;
        const std::vector<std::string> expected = ReferenceDecoderMd5s(stream, 320, 180, &ran);
        ASSERT_TRUE(ran);
        ASSERT_EQ(expected.size(), c.pictures);
        const DecodeRun run = DecodeStream(stream, c.top + 1, false, c.top + 1);
        for (const auto &[st, n] : run.statuses)
            ADD_FAILURE() << "status " << st << " (" << KelH264StatusGetString(st) << ") " << n << " times";
        ASSERT_EQ(run.pictures.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.pictures[i].md5, expected[i]) << "picture " << i;
    }
}

// A dependency layer predicted from quality_id 1 while quality_id 2 refines
// the same picture: the samples it names are gone (the refinement writes
// over them), so its slices are refused with an error, never decoded from
// the wrong layer.
TEST_F(KelH264DecMgsTest, ALayerOverARefinedQualityLayerIsRefused) {
    if (!fs::exists(SvcStreamDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    const Bytes stream = WithQualityLayers(ReadFile(SvcStreamDir() / "jsvm_mgs_cabac.264"), 2, 7, 7);
    const DecodeRun run = DecodeStream(stream, 4, false, 4);
    EXPECT_GT(run.statuses.count(KEL_H264_STATUS_IllegalDependency), 0u);
    for (const DecodedPicture &p : run.pictures) EXPECT_NE(p.width, 640u) << "a picture of the refused layer";
}

}  // namespace
