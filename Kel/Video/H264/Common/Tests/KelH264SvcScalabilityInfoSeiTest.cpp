/*
 * Exercises the scalability information SEI message and the DQ table built from it. Records are
 * filled in memory, written to bytes by WriteSei and parsed back by ReadSei, so most checks cover
 * writer and reader together. Layer records belong to the message that holds them and come from
 * its allocator, so a message is constructed before use and destructed before that allocator goes
 * out of scope. The refusal cases change one field at a time in a message that is otherwise
 * accepted, and undo the previous change first. The last test feeds layer records straight into
 * the DQ table, without any bitstream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Common/KelH264SvcDqTable.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"

namespace {

using Bytes = std::vector<KelUint8>;
using LyrCfg = KelH264SvcScalabilityInfoSeiLyrCfg;

// Writes the message (type byte, size, payload, trailing bits) into an SEI RBSP.
Bytes WriteSei(const KelH264SvcScalabilityInfoSei &s, KelUint *bits = nullptr, KelSizeT room = 8192) {
    // room is the whole space the writer gets, so a test can pass a small value to provoke a
    // refusal.
    Bytes out(room);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, out.data(), out.size());
    KelPutBits(&bs, 24, 8);
    // Returns the bits written for the size and payload, without the type byte put before it, or 0
    // when the message is refused. A refusal becomes an empty vector, so callers must check for
    // that before indexing the result.
    const KelUint n = KelH264SvcScalabilityInfoSeiSetRbsp(&bs, &s);
    if (bits != nullptr) {
        *bits = n;
    }
    if (n == 0) {
        return {};
    }
    KelPutTrailingBits(&bs);
    // Cuts the buffer down to the bytes used. With a one-byte size the layout is type, size,
    // payload, then one byte of trailing bits.
    out.resize(bs.byteIndex);
    return out;
}

// Parses a type 24 message from offset 0 into s, which the caller must already have constructed
// with its own allocator. The local allocator serves the data buffer alone, so the buffer is
// destructed before the function returns.
KelH264Status ReadSei(const Bytes &bytes, KelH264SvcScalabilityInfoSei *s) {
    KelTestAllocator alloc;
    KelDataBuffer b;
    KelDataBufferConstruct(&b, bytes.size(), alloc.Get());
    KelDataBufferWriteBytes(&b, bytes.data(), bytes.size());
    KelH264Status st = KelH264SeiGetRbsp(&b, 0, 24, s);
    KelDataBufferDestruct(&b);
    return st;
}

// Switches on nearly all optional parts of a layer record, so a round trip passes through many
// branches of the writer and reader. Values that depend on i differ between layers, which shows up
// records stored under the wrong index.
void FillRich(LyrCfg *l, KelUint i) {
    l->priority_id = static_cast<KelUint8>(i + 1);
    l->discardable_flag = i & 1;
    l->profile_level_info_present_flag = 1;
    l->layer_profile_level_idc = 31;
    l->bitrate_info_present_flag = 1;
    l->avg_bitrate = static_cast<KelUint16>(100 + i);
    l->max_bitrate_layer = 200;
    l->max_bitrate_layer_representation = 300;
    l->max_bitrate_calc_window = 1000;
    l->frm_rate_info_present_flag = 1;
    l->constant_frm_rate_idc = 0;
    // The rate is stored in units of 1/256 frame per second: 7680 / 256 = 30.
    l->avg_frm_rate = 7680;
    l->frm_size_info_present_flag = 1;
    l->frm_width_in_mbs_minus1 = 21;
    l->frm_height_in_mbs_minus1 = static_cast<KelUint16>(17 + i);
    // Layer 0 has no lower layer to depend on, so only later layers carry dependency information.
    l->layer_dependency_info_present_flag = i == 0 ? 0 : 1;
    if (i > 0) {
        l->num_directly_dependent_layers = 1;
        l->directly_dependent_layer_id_delta_minus1[0] = 0;
        // Holds the layer id that the delta resolves to. For layer 1 with delta_minus1 0 this is 1
        // - (0 + 1) = 0.
        l->depLyrId[0] = static_cast<KelUint16>(l->layer_id - 1);
    }
    l->parameter_sets_info_present_flag = 1;
    l->num_seq_parameter_sets = 0;
    // The round trip expects entry 0 back although the count above is 0: layer 1 must answer SPS
    // id 1.
    l->seq_parameter_set_id_delta[0] = static_cast<KelUint16>(i);
    l->num_subset_seq_parameter_sets = 0;
    l->subset_seq_parameter_set_id_delta[0] = 0;
    l->num_pic_parameter_sets_minus1 = 0;
    l->pic_parameter_set_id_delta[0] = static_cast<KelUint16>(i + 2);
    l->sub_region_layer_flag = 1;
    l->base_region_layer_id = 0;
    l->horizontal_offset = 16;
    l->region_width = 320;
    l->sub_pic_layer_flag = 1;
    l->roi_id = 3;
    l->exact_sample_value_match_flag = 1;
    l->iroi_division_info_present_flag = 1;
    // With the grid off, the region is given by its first macroblock and size. num_rois_minus1 is
    // left as constructed, since the writer refuses a list of two regions.
    l->iroi_grid_flag = 0;
    l->first_mb_in_roi = 5;
    l->roi_width_in_mbs_minus1 = 2;
    l->bitstream_restriction_info_present_flag = 1;
    l->max_dec_frame_buffering = 4;
    l->log2_max_mv_length_vertical = 9;
    l->layer_conversion_flag = 1;
    l->conversion_type_idc = 1;
    // Only index 1 is filled, so a reader that stored the rewriting data under index 0 would fail
    // the record comparison.
    l->rewriting_info_flag[1] = 1;
    l->rewriting_profile_level_idc[1] = 0x4213;
    l->rewriting_max_bitrate[1] = 512;
}

}  // namespace

TEST(KelH264SvcScalabilityInfoSei, ConstructAndLookups) {
    KelTestAllocator alloc;
    KelH264SvcScalabilityInfoSei s;
    ASSERT_NE(KelH264SvcScalabilityInfoSeiConstruct(&s, 3, alloc.Get()), nullptr);
    for (KelUint i = 0; i < 3; ++i) {
        const LyrCfg *l = KelH264SvcScalabilityInfoSeiGetLyrCfgConst(&s, i);
        // Construction numbers the layers in order and spreads them over temporal ids first: layer
        // i gets T = i and D = 0 while i is below 8.
        EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetLyrId(l), i);
        EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetTId(l), i);
        EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetDId(l), 0);
    }
    KelH264SvcScalabilityInfoSeiDestruct(&s);
    ASSERT_NE(KelH264SvcScalabilityInfoSeiConstruct(&s, 9, alloc.Get()), nullptr);
    // After eight temporal ids the dependency id steps up, so layer 8 = 1 * 8 + 0 has D = 1 and T
    // = 0.
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetLyrCfg(&s, 8)->temporal_id, 0);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetLyrCfg(&s, 8)->dependency_id, 1);
    // Valid indexes run from 0 to 8 here; the first one past the end gives null.
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetLyrCfg(&s, 9), nullptr);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetLyrCfgByTDQ(&s, 1, 1, 0), nullptr);  // would be layer 9
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetLyrCfgByTDQ(&s, 0, 1, 0), KelH264SvcScalabilityInfoSeiGetLyrCfg(&s, 8));
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetLyrCfgByTDQ(&s, 7, 7, 7), nullptr);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetLyrCfgByLyrId(&s, 4), KelH264SvcScalabilityInfoSeiGetLyrCfg(&s, 4));
    // A count must lie between 1 and the number of records held. The three refused calls leave the
    // count at 9, as the check after them shows.
    EXPECT_FALSE(KelH264SvcScalabilityInfoSeiSetNumLyrs(&s, 25));
    EXPECT_FALSE(KelH264SvcScalabilityInfoSeiSetNumLyrs(&s, 0));
    EXPECT_FALSE(KelH264SvcScalabilityInfoSeiSetNumLyrs(&s, 10));  // only 9 records exist
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetNumLyrs(&s), 9u);
    EXPECT_TRUE(KelH264SvcScalabilityInfoSeiSetNumLyrs(&s, 2));
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetNumLyrs(&s), 2u);
    // 24 layers is the most a message can be constructed with; see Refusals, which uses exactly
    // that.
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiConstruct(&s, 25, alloc.Get()), nullptr);
    KelH264SvcScalabilityInfoSeiDestruct(&s);
    // Allocation failure part-way frees what was built.
    alloc.FailNth(3);
    // The third allocation fails while five layers are being built. Construct must release the
    // earlier blocks itself, because s is not destructed after a failure. The zero count also
    // shows that the two messages built before it were fully freed.
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiConstruct(&s, 5, alloc.Get()), nullptr);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
    alloc.FailNone();

    // Null records answer the documented values.
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetLyrId(nullptr), 255);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetQId(nullptr), 255);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetFrmWidthInMbs(nullptr), 0u);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetDepLyrId(nullptr), nullptr);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetNumLyrs(nullptr), 0u);
}

TEST(KelH264SvcScalabilityInfoSei, WriteReadRoundTrip) {
    KelTestAllocator alloc;
    KelH264SvcScalabilityInfoSei w;
    ASSERT_NE(KelH264SvcScalabilityInfoSeiConstruct(&w, 2, alloc.Get()), nullptr);
    w.temporal_id_nesting_flag = 1;
    w.priority_layer_info_present_flag = 1;
    // Minus-one counts: two dependency entries, the second of which has two priority ids. Using
    // index 1 in both dimensions shows that the tables are indexed by entry and then by priority.
    w.pr_num_dId_minus1 = 1;
    w.pr_dependency_id[1] = 5;
    w.pr_num_minus1[1] = 1;
    w.pr_id[1][1] = 9;
    w.pr_profile_level_idc[1][1] = 0x53001E;
    w.pr_max_bitrate[1][0] = 77;
    w.priority_id_setting_flag = 1;
    std::strcpy(w.priority_id_setting_uri, "urn:example:priority");
    FillRich(w.lyrCfg[0], 0);
    FillRich(w.lyrCfg[1], 1);
    KelUint bits = 0;
    Bytes sei = WriteSei(w, &bits);
    ASSERT_GT(bits, 0u);

    KelH264SvcScalabilityInfoSei r;
    // Starts with one layer on purpose, so that reading two has to grow the record.
    ASSERT_NE(KelH264SvcScalabilityInfoSeiConstruct(&r, 1, alloc.Get()), nullptr);
    ASSERT_EQ(ReadSei(sei, &r), 0u);
    // The reader's count is the writer's minus the size byte.
    KelBitstream payload;
    // Skips the type byte and the single size byte, and leaves off the trailing byte, hence + 2
    // and - 3. This works only while the payload is shorter than 255 bytes and needs one size
    // byte.
    KelBitstreamConstruct(&payload, sei.data() + 2, sei.size() - 3);
    KelH264SvcScalabilityInfoSei again;
    KelH264SvcScalabilityInfoSeiConstruct(&again, 1, alloc.Get());
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetRbsp(&again, &payload), bits - 8);
    KelH264SvcScalabilityInfoSeiDestruct(&again);

    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetNumLyrs(&r), 2u);
    for (KelUint i = 0; i < 2; ++i) {
        // Compares whole records, unused list entries included, so anything the message does not
        // carry must have the same default on both sides.
        EXPECT_EQ(std::memcmp(r.lyrCfg[i], w.lyrCfg[i], sizeof(LyrCfg)), 0) << i;
    }
    EXPECT_EQ(std::memcmp(r.pr_id, w.pr_id, sizeof r.pr_id), 0);
    EXPECT_EQ(std::memcmp(r.pr_profile_level_idc, w.pr_profile_level_idc, sizeof r.pr_profile_level_idc), 0);
    EXPECT_STREQ(r.priority_id_setting_uri, w.priority_id_setting_uri);
    const LyrCfg *l1 = KelH264SvcScalabilityInfoSeiGetLyrCfgConst(&r, 1);
    // 7680 / 256 = 30, and the width is 21 + 1 = 22 macroblocks. The parameter set ids are the
    // deltas FillRich gave layer 1: i = 1 and i + 2 = 3.
    EXPECT_DOUBLE_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetAvgFrmRate(l1), 30.0);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetFrmWidthInMbs(l1), 22u);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetSpsId(l1), 1);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiLyrCfgGetPpsId(l1), 3);
    EXPECT_TRUE(KelH264SvcScalabilityInfoSeiLyrCfgIsLyrDepInfoPresent(l1));

    // Copies.
    KelH264SvcScalabilityInfoSei c;
    // ConstructCopy builds c from raw storage, while Assign below needs a destination that is
    // already constructed.
    ASSERT_NE(KelH264SvcScalabilityInfoSeiConstructCopy(&c, &r), nullptr);
    EXPECT_EQ(std::memcmp(c.lyrCfg[1], r.lyrCfg[1], sizeof(LyrCfg)), 0);
    EXPECT_STREQ(c.priority_id_setting_uri, w.priority_id_setting_uri);
    KelH264SvcScalabilityInfoSei a;
    ASSERT_NE(KelH264SvcScalabilityInfoSeiConstruct(&a, 1, alloc.Get()), nullptr);
    ASSERT_EQ(KelH264SvcScalabilityInfoSeiAssign(&a, &r), &a);
    // The destination began with one record and must grow to hold both.
    EXPECT_EQ(a.numLyrCfgAllocated, 2);
    EXPECT_EQ(std::memcmp(a.lyrCfg[0], r.lyrCfg[0], sizeof(LyrCfg)), 0);

    // Each of the four owns its own layer records, so each is destructed separately.
    for (KelH264SvcScalabilityInfoSei *p : {&w, &r, &c, &a}) {
        KelH264SvcScalabilityInfoSeiDestruct(p);
    }
}

TEST(KelH264SvcScalabilityInfoSei, LargePayloadSizeBytes) {
    // Enough layers with parameter-set lists to pass 300 bytes.
    KelTestAllocator alloc;
    KelH264SvcScalabilityInfoSei w;
    ASSERT_NE(KelH264SvcScalabilityInfoSeiConstruct(&w, 1, alloc.Get()), nullptr);
    LyrCfg *l = w.lyrCfg[0];
    l->parameter_sets_info_present_flag = 1;
    // 199 means 200 ids are written, at nine bits each 1,800 bits or 225 bytes. That puts the
    // payload near 300 bytes while the missing part still fits into the URI.
    l->num_pic_parameter_sets_minus1 = 199;
    for (KelUint i = 0; i < 256; ++i) {
        l->pic_parameter_set_id_delta[i] = 15;  // nine bits each
    }
    l->bitrate_info_present_flag = 1;
    // Bring the payload to exactly 300 bytes with the URI.
    w.priority_id_setting_flag = 1;
    KelUint bits = 0;
    std::strcpy(w.priority_id_setting_uri, "");
    Bytes probe = WriteSei(w, &bits);
    // bits covers the size field too, so one byte is taken off. One is right only while the probe
    // payload stays below 255 bytes.
    const KelSizeT base = bits / 8 - 1;  // payload bytes with an empty URI
    ASSERT_LT(base, 300u);
    // The URI array has 100 bytes including the terminator, so it can add at most 99 characters.
    ASSERT_LE(300u - base, 99u);
    // Each character adds exactly one byte to the payload, so 300 - base of them bring it to 300.
    std::memset(w.priority_id_setting_uri, 'x', 300 - base);
    w.priority_id_setting_uri[300 - base] = 0;
    Bytes sei = WriteSei(w, &bits);
    // Two size bytes plus 300 payload bytes.
    EXPECT_EQ(bits, 8u * 302);
    // Sizes of 255 and more are coded as 0xFF bytes, each worth 255, followed by the remainder:
    // 255 + 0x2D = 255 + 45 = 300.
    EXPECT_EQ(sei[1], 0xFF);
    EXPECT_EQ(sei[2], 0x2D);
    KelBitstream in;
    // Starts at the first size byte, past the type byte.
    KelBitstreamConstruct(&in, sei.data() + 1, sei.size() - 1);
    KelUint32 size = 0;
    KelH264SeiGetSizeFromBs(&in, &size);
    EXPECT_EQ(size, 300u);
    KelH264SvcScalabilityInfoSei r;
    KelH264SvcScalabilityInfoSeiConstruct(&r, 1, alloc.Get());
    EXPECT_EQ(ReadSei(sei, &r), 0u);
    EXPECT_STREQ(r.priority_id_setting_uri, w.priority_id_setting_uri);
    // A buffer too small for the moved payload is refused.
    EXPECT_TRUE(WriteSei(w, &bits, 302).empty());
    EXPECT_EQ(bits, 0u);
    KelH264SvcScalabilityInfoSeiDestruct(&r);
    KelH264SvcScalabilityInfoSeiDestruct(&w);
}

TEST(KelH264SvcScalabilityInfoSei, Refusals) {
    KelTestAllocator alloc;
    KelH264SvcScalabilityInfoSei w;
    // 24 layers is the accepted maximum, so the growth check below covers the largest message.
    ASSERT_NE(KelH264SvcScalabilityInfoSeiConstruct(&w, 24, alloc.Get()), nullptr);
    KelH264SvcScalabilityInfoSei r;
    KelH264SvcScalabilityInfoSeiConstruct(&r, 2, alloc.Get());
    // 24 layers are read, growing the record.
    ASSERT_EQ(ReadSei(WriteSei(w), &r), 0u);
    EXPECT_EQ(r.numLyrCfgAllocated, 24);
    // num_layers_minus1 24 is refused (hand-made: flags 000, ue(24)).
    Bytes bad = {24, 0x01, 0x00, 0x00, 0x80};
    {
        Bytes sei(16);
        KelBitstream bs;
        KelBitstreamConstruct(&bs, sei.data(), sei.size());
        KelPutBits(&bs, 24, 8);
        // The announced size is two bytes: three flags, nine bits for ue(24) and two zero bits
        // make 14, and the trailing bits fill up the remaining two.
        KelPutBits(&bs, 2, 8);
        KelPutBits(&bs, 0, 3);
        // The field is a minus-one count, so 24 announces 25 layers, one more than allowed.
        KelPutUe32(&bs, 24);
        KelPutBits(&bs, 0, 2);
        KelPutTrailingBits(&bs);
        sei.resize(bs.byteIndex);
        // Replaces the initial bytes, so the message parsed below is the one built here.
        bad = sei;
    }
    EXPECT_EQ(ReadSei(bad, &r), KEL_H264_STATUS_InvalidSei);

    // A region list other than one region: refused by writer and reader.
    KelH264SvcScalabilityInfoSeiDestruct(&w);
    KelH264SvcScalabilityInfoSeiConstruct(&w, 1, alloc.Get());
    w.lyrCfg[0]->iroi_division_info_present_flag = 1;
    w.lyrCfg[0]->num_rois_minus1 = 1;
    // A nonzero start value shows that the 0 checked below was really stored by the refused call.
    KelUint bits = 7;
    EXPECT_TRUE(WriteSei(w, &bits).empty());
    EXPECT_EQ(bits, 0u);
    // A URI without a terminator within 100 bytes.
    w.lyrCfg[0]->iroi_division_info_present_flag = 0;
    w.priority_id_setting_flag = 1;
    // Fills the array to its last byte, leaving no room for a terminator.
    std::memset(w.priority_id_setting_uri, 'a', sizeof w.priority_id_setting_uri);
    EXPECT_TRUE(WriteSei(w).empty());
    // An unaligned bitstream.
    Bytes out(64);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, out.data(), out.size());
    // Three bits leave the write position in the middle of a byte.
    KelPutBits(&bs, 1, 3);
    // The URI and region flags are both off again, so the alignment is the only reason left to
    // refuse.
    w.priority_id_setting_flag = 0;
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiSetRbsp(&bs, &w), 0u);

    // Reading 5 layers into 2 grows to 5; then 2 layers keeps 5 allocated.
    KelH264SvcScalabilityInfoSeiDestruct(&w);
    KelH264SvcScalabilityInfoSeiDestruct(&r);
    KelH264SvcScalabilityInfoSeiConstruct(&w, 5, alloc.Get());
    KelH264SvcScalabilityInfoSeiConstruct(&r, 2, alloc.Get());
    ASSERT_EQ(ReadSei(WriteSei(w), &r), 0u);
    EXPECT_EQ(r.numLyrCfgAllocated, 5);
    // Lowers the count only; w still holds five records, of which two are written.
    KelH264SvcScalabilityInfoSeiSetNumLyrs(&w, 2);
    ASSERT_EQ(ReadSei(WriteSei(w), &r), 0u);
    // The allocated number does not shrink with a smaller message. Loops over the layers must
    // therefore use GetNumLyrs and not this field.
    EXPECT_EQ(r.numLyrCfgAllocated, 5);
    EXPECT_EQ(KelH264SvcScalabilityInfoSeiGetNumLyrs(&r), 2u);

    // A dependency delta that points below layer id 0 is refused.
    w.lyrCfg[0]->layer_dependency_info_present_flag = 1;
    // A direct dependency lies at least one id lower (delta_minus1 + 1), so layer 0 would point to
    // -1 or below.
    w.lyrCfg[0]->num_directly_dependent_layers = 1;
    EXPECT_EQ(ReadSei(WriteSei(w), &r), KEL_H264_STATUS_InvalidSei);
    // A source layer delta beyond the layer id is refused.
    w.lyrCfg[0]->layer_dependency_info_present_flag = 0;
    // This delta is tested with the dependency information switched off. For layer 0 a delta of 1
    // gives 0 - 1 = -1, which names no layer.
    w.lyrCfg[0]->layer_dependency_info_src_layer_id_delta = 1;
    EXPECT_EQ(ReadSei(WriteSei(w), &r), KEL_H264_STATUS_InvalidSei);
    KelH264SvcScalabilityInfoSeiDestruct(&w);
    KelH264SvcScalabilityInfoSeiDestruct(&r);
}

// Follows the table from its default content through several rebuilds. Each Create call replaces
// the earlier content, so the checks after it depend on the layer fields set just before.
TEST(KelH264SvcDqTable, BuildsLevels) {
    KelTestAllocator alloc;
    KelH264SvcDqTable t;
    ASSERT_NE(KelH264SvcDqTableConstruct(&t), nullptr);
    // A fresh table has eight temporal levels, each listing DQ id 0 alone.
    EXPECT_EQ(KelH264SvcDqTableGetNumTLyrs(&t), 8);
    for (int tl = 0; tl < 8; ++tl) {
        EXPECT_EQ(KelH264SvcDqTableGetNumSLyrs(&t, tl), 1);
        EXPECT_EQ(KelH264SvcDqTableGetDQId(&t, tl, 0), 0);
    }
    // Out-of-range levels give a count of 0 and a lookup result of -1, so callers can loop or test
    // without checking the level first.
    EXPECT_EQ(KelH264SvcDqTableGetNumSLyrs(&t, 8), 0);
    EXPECT_EQ(KelH264SvcDqTableGetNumSLyrs(&t, -1), 0);
    EXPECT_EQ(KelH264SvcDqTableGetSQLyr(&t, 8, 0), -1);
    EXPECT_EQ(KelH264SvcDqTableGetDQId(&t, -1, 0), -1);
    EXPECT_EQ(KelH264SvcDqTableGetNumTLyrs(nullptr), 0);

    // (T, D, Q) = (0,0,0), (1,0,0), (0,1,0), (1,1,0).
    KelH264SvcScalabilityInfoSei s;
    KelH264SvcScalabilityInfoSeiConstruct(&s, 4, alloc.Get());
    const int tdq[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        s.lyrCfg[i]->temporal_id = static_cast<KelUint8>(tdq[i][0]);
        s.lyrCfg[i]->dependency_id = static_cast<KelUint8>(tdq[i][1]);
        s.lyrCfg[i]->quality_id = static_cast<KelUint8>(tdq[i][2]);
    }
    KelH264SvcDqTableCreate(&t, &s, nullptr);
    // The highest temporal id is 1, which makes two levels. Each level lists the layers with that
    // temporal id: D = 0 and D = 1.
    EXPECT_EQ(KelH264SvcDqTableGetNumTLyrs(&t), 2);
    for (int tl = 0; tl < 2; ++tl) {
        EXPECT_EQ(KelH264SvcDqTableGetNumSLyrs(&t, tl), 2);
        EXPECT_EQ(KelH264SvcDqTableGetDQId(&t, tl, 0), 0);
        // The DQ id is D * 16 + Q, so D = 1 with Q = 0 gives 16.
        EXPECT_EQ(KelH264SvcDqTableGetDQId(&t, tl, 1), 16);
    }
    // The reverse lookup: from a DQ id back to its position within the level.
    EXPECT_EQ(KelH264SvcDqTableGetSQLyr(&t, 1, 16), 1);
    EXPECT_EQ(KelH264SvcDqTableGetDQId(&t, 0, 2), -1);

    // The layer (1,1,0) not present.
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnp;
    // This is a layer id. Construct numbered the records 0 to 3, and changing their T and D left
    // those ids alone, so 3 names (1,1,0).
    const KelUint16 ids[] = {3};
    KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(&lnp, 1, ids);
    KelH264SvcDqTableCreate(&t, &s, &lnp);
    // Level 1 loses DQ id 16 and keeps only DQ id 0.
    EXPECT_EQ(KelH264SvcDqTableGetNumSLyrs(&t, 1), 1);
    EXPECT_EQ(KelH264SvcDqTableGetSQLyr(&t, 1, 16), -1);

    // Quality layers at level 0, and DQ id 0 listed even when absent.
    const int dq[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        s.lyrCfg[i]->temporal_id = 0;
        s.lyrCfg[i]->dependency_id = static_cast<KelUint8>(dq[i][0]);
        s.lyrCfg[i]->quality_id = static_cast<KelUint8>(dq[i][1]);
    }
    KelH264SvcDqTableCreate(&t, &s, nullptr);
    EXPECT_EQ(KelH264SvcDqTableGetNumSLyrs(&t, 0), 4);
    const int expect[] = {0, 1, 16, 17};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(KelH264SvcDqTableGetDQId(&t, 0, i), expect[i]);
    }
    KelH264SvcScalabilityInfoSeiSetNumLyrs(&s, 1);  // only (0, 0, 1)
    KelH264SvcDqTableCreate(&t, &s, nullptr);
    // The one remaining layer has DQ id 1, yet two entries are expected, because DQ id 0 is added
    // in front.
    EXPECT_EQ(KelH264SvcDqTableGetNumSLyrs(&t, 0), 2);
    EXPECT_EQ(KelH264SvcDqTableGetDQId(&t, 0, 0), 0);
    EXPECT_EQ(KelH264SvcDqTableGetDQId(&t, 0, 1), 1);
    KelH264SvcScalabilityInfoSeiDestruct(&s);
}
