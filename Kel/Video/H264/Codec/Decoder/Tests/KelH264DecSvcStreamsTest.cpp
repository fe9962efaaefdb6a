// Every NAL unit of the shared SVC and AVC test streams (made by OpenH264 and
// the SVC reference encoder, see their README) goes through our readers:
// parameter sets into their lists, prefix units, base-layer and scalable
// slice headers; the layer sizes and DQ ids seen equal the README's table,
// and every macroblock of the base layers parses.
#include <gtest/gtest.h>

#include <set>

#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecTestSupport.h"

namespace {

using namespace KelH264DecTest;

const fs::path kSvcDir = SvcStreamDir();

// One stream file, named without its extension, and the exact set of layers its slices must show.
struct Stream {
    const char *name;
    // DQ id (16 D + Q) and picture size of each layer.
    std::vector<std::tuple<int, int, int>> layers;
};

// DQ id 1 is quality layer 1 over the base, hence the same size; 32 is dependency layer 2. Sizes
// are whole macroblocks before cropping, so a height of 368 is 23 rows of 16.
const Stream kStreams[] = {
    {"oh_s2t1_cavlc", {{0, 320, 192}, {16, 640, 368}}},
    {"oh_s2t2_cabac", {{0, 320, 192}, {16, 640, 368}}},
    {"oh_s3t1_cabac_720p", {{0, 320, 192}, {16, 640, 368}, {32, 1280, 720}}},
    {"oh_s3t2_cavlc", {{0, 160, 96}, {16, 320, 192}, {32, 640, 368}}},
    {"jsvm_s2_cavlc", {{0, 320, 192}, {16, 640, 368}}},
    {"jsvm_s2t2_cabac", {{0, 320, 192}, {16, 640, 368}}},
    {"jsvm_mgs_cabac", {{0, 320, 192}, {1, 320, 192}, {16, 640, 368}}},
    {"jsvm_cgs3_cavlc", {{0, 320, 192}, {16, 320, 192}, {32, 640, 368}}},
    {"jsvm_mgs_key_cavlc", {{0, 320, 192}, {1, 320, 192}}},
    {"avc_baseline_cavlc_slices4", {{0, 640, 368}}},
    {"avc_high_cabac_8x8_wp", {{0, 640, 368}}},
};

TEST(KelH264DecSvcStreams, EveryNalUnitParses) {
    if (!fs::exists(kSvcDir)) KEL_TEST_SVC_STREAMS_MISSING() << "the shared SVC streams are not here";
    for (const Stream &st : kStreams) {
        SCOPED_TRACE(st.name);
        const Bytes bytes = ReadFile(kSvcDir / (std::string(st.name) + ".264"));
        ASSERT_FALSE(bytes.empty());
        // The lists and layer records are new for each stream, so a slice can't be accepted by
        // means of a parameter set left from the stream before.
        auto sps = std::make_unique<KelH264SpsList>();
        auto subset = std::make_unique<KelH264SpsList>();
        auto pps = std::make_unique<KelH264PpsList>();
        KelH264DecSLyrData layers[3][2] = {};
        // A set, since every slice of a layer adds the same entry again.
        std::set<std::tuple<int, int, int>> seen;
        KelSlice slice{};
        int index = 0;
        for (Nal &n : SplitStream(bytes)) {
            SCOPED_TRACE("NAL " + std::to_string(index++) + " type " + std::to_string(n.type));
            KelBitstream bs;
            KelBitstreamConstruct(&bs, n.rbsp.data(), n.rbsp.size());
            KelNalUnitHeaderSvc svc{};
            if (n.type == 14 || n.type == 20) {
                // Fatal, because after a failed extension header neither the layer ids nor the
                // read position mean anything. It ends the whole test, including the streams still
                // to come.
                ASSERT_EQ(KelGetNalUnitHeaderSvc(&bs, &svc), KEL_H264_STATUS_Success);
            }
            // These two bounds guard the indexing of layers[3][2] below; a stream with more layers
            // needs a larger array.
            ASSERT_LT(svc.dependency_id, 3);
            ASSERT_LT(svc.quality_id, 2);
            KelH264DecSLyrData &l = layers[svc.dependency_id][svc.quality_id];
            // Links each record to the one it predicts from, so D 1, Q 0 gets the base and D 0, Q
            // 1 gets quality 0 of the same dependency layer.
            l.lower = svc.quality_id ? &layers[svc.dependency_id][0] : svc.dependency_id ? &layers[svc.dependency_id - 1][0] : nullptr;
            l.nalHeader = {n.refIdc, n.type, static_cast<KelUint8>(n.type == 5 || svc.idr_flag), svc.priority_id,
                           svc.no_inter_layer_pred_flag, svc.dependency_id, svc.quality_id, svc.temporal_id,
                           svc.use_ref_base_pic_flag, svc.discardable_flag, svc.output_flag};
            KelH264Sps *spsSlot = nullptr;
            KelH264Pps *ppsSlot = nullptr;
            switch (n.type) {
            // The parameter-set readers return the number of bits read, or 0 for a refusal.
            case 7: EXPECT_GT(KelGetSpsRbspToTheList(&bs, sps.get(), &spsSlot, false), 0); break;
            case 15:
                // Scalable Baseline (83) and Scalable High (86) subset sets.
                EXPECT_GT(KelGetSpsRbspToTheList(&bs, subset.get(), &spsSlot, true), 0);
                break;
            case 8: EXPECT_GT(KelGetPpsRbsp(&bs, pps.get(), &ppsSlot), 0); break;
            case 14: EXPECT_EQ(KelGetPrefixNalUnitRbsp(&bs, &l), KEL_H264_STATUS_Success); break;
            case 1:
            case 5:
            case 20: {
                // The slice takes over the reader where the NAL header parsing left it; clearing
                // the header keeps fields of the slice before out of this one.
                slice.bs = bs;
                slice.header = KelH264SliceHeader{};
                KelUint bits = 0;
                const KelH264Status s = n.type == 20
                                            ? KelGetSliceHeaderSvc(subset.get(), pps.get(), &l, &slice, &bits)
                                            : KelGetSliceHeaderAvc(sps.get(), pps.get(), &l, &slice, &bits);
                // SpsChanged is the normal answer for the first slice of a layer, not a failure.
                EXPECT_TRUE(s == KEL_H264_STATUS_Success || s == KEL_H264_STATUS_SpsChanged)
                    << KelH264StatusGetString(s);
                // l.sps is followed only after an accepted header. With pic_width_in_mbs_minus1 of
                // 39 and a height field of 22 the entry is 640 x 368.
                if (s == KEL_H264_STATUS_Success || s == KEL_H264_STATUS_SpsChanged)
                    seen.insert({svc.dependency_id * 16 + svc.quality_id, 16 * (l.sps->pic_width_in_mbs_minus1 + 1),
                                 16 * (l.sps->pic_height_in_map_units_minus1 + 1)});
                // The record keeps its size in macroblocks for later headers. No macroblock
                // storage is set up, as this loop reads slice headers and leaves the slice data
                // alone.
                if (s == KEL_H264_STATUS_SpsChanged) {
                    l.mbWidth = static_cast<KelUint16>(l.sps->pic_width_in_mbs_minus1 + 1);
                    l.mbHeight = static_cast<KelUint16>(l.sps->pic_height_in_map_units_minus1 + 1);
                }
                break;
            }
            default: break;
            }
        }
        // Comparing whole sets fails both on a layer that never appeared and on one the table
        // doesn't list.
        std::set<std::tuple<int, int, int>> expected;
        for (const auto &layer : st.layers)
            expected.insert(layer);
        EXPECT_EQ(seen, expected);
        // The base layer's macroblocks (our slice loop skips the scalable units).
        const Parsed base = ParseStream(bytes);
        // ParseStream starts again from the raw bytes and uses nothing from the loop above. The
        // message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(base.errors.empty()) << base.errors.front();
        // Without this, a stream in which no picture was found would pass with no errors.
        EXPECT_FALSE(base.pictures.empty());
    }
}

}  // namespace
