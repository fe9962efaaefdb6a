/*
 * Writes hand-filled H.264 VUI, HRD and VUI extension structures to a bitstream over a byte
 * vector, parses the bytes back, and compares bit counts and whole structures. Put and Get return
 * the number of bits handled, with 0 meaning refusal, so one number shows both success and
 * failure. Structures that are compared first go through their Construct function, because fields
 * the syntax leaves out must match too. Other cases build the bits by hand with KelPutBits and
 * KelPutUe32 to reach values just past a limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelH264HrdParams.h"
#include "Kel/Video/H264/Codec/Common/KelH264VuiParams.h"
#include "Kel/Video/H264/Codec/Common/KelH264VuiParamsExt.h"

namespace {

using Bytes = std::vector<KelUint8>;

// A bitstream over the first n bytes of buf.
KelBitstream Reader(Bytes &buf, size_t n) {
    // Serves for writing as well as reading: what Put writes shows up in buf. The vector must
    // therefore outlive the stream and must not be resized while it is in use.
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), n);
    return bs;
}

// Rounds up to whole bytes: 49 bits need 7 bytes, 48 need 6.
size_t BytesOf(KelUint bits) { return (bits + 7) / 8; }

KelH264HrdParams SampleHrd(KelUint8 cpbCntMinus1) {
    KelH264HrdParams h;
    KelH264HrdParamsConstruct(&h);
    h.cpb_cnt_minus1 = cpbCntMinus1;
    h.bit_rate_scale = 4;
    h.cpb_size_scale = 3;
    // The count is stored minus one, hence <=. Later entries stay as Construct left them, since
    // they are not written to the stream.
    for (KelUint i = 0; i <= cpbCntMinus1; ++i) {
        h.bit_rate_value_minus1[i] = 1000 * i + 7;
        // 0xFFFFFFFE plus one still fits in 32 bits, so its Exp-Golomb code has 31 leading zeros
        // and 63 bits in all. Index 5 is reached only by the 32-entry sample.
        h.cpb_size_value_minus1[i] = i == 5 ? 0xFFFFFFFEu : 2000 * i;
        h.cbr_flag[i] = i & 1;
    }
    // The four lengths differ, so fields swapped between Put and Get would show in the comparison.
    h.initial_cpb_removal_delay_length_minus1 = 23;
    h.cpb_removal_delay_length_minus1 = 22;
    h.dpb_output_delay_length_minus1 = 21;
    h.time_offset_length = 24;
    return h;
}

}  // namespace

TEST(KelH264VuiParams, AspectRatioOnlyIs49Bits) {
    KelH264VuiParams v;
    KelH264VuiParamsConstruct(&v);
    v.aspect_ratio_info_present_flag = 1;
    v.aspect_ratio_idc = 255;
    v.sar_width = 4;
    v.sar_height = 3;
    Bytes buf(16);
    KelBitstream bs = Reader(buf, buf.size());
    ASSERT_EQ(KelH264VuiParamsPut(&v, &bs), 49u);
    // 1, FF, 0004, 0003, eight zero flags.
    EXPECT_EQ((Bytes(buf.begin(), buf.begin() + 7)), (Bytes{0xFF, 0x80, 0x02, 0x00, 0x01, 0x80, 0x00}));
    KelH264VuiParams r;
    KelH264VuiParamsConstruct(&r);
    // Seven bytes are just enough for 49 bits, so parsing must succeed without a spare byte behind
    // the data.
    KelBitstream in = Reader(buf, 7);
    EXPECT_EQ(KelH264VuiParamsGet(&r, &in), 49u);
    EXPECT_EQ(std::memcmp(&r, &v, sizeof r), 0);

    // aspect_ratio_idc other than 255: no SAR fields.
    v.aspect_ratio_idc = 1;
    bs = Reader(buf, buf.size());
    // 1 flag, 8 bits of aspect_ratio_idc and 8 zero flags make 17. The SAR values are still set in
    // v but are not written.
    EXPECT_EQ(KelH264VuiParamsPut(&v, &bs), 17u);
}

TEST(KelH264VuiParams, FullRoundTripAndTruncation) {
    KelH264VuiParams v;
    KelH264VuiParamsConstruct(&v);
    v.aspect_ratio_info_present_flag = 1;
    v.aspect_ratio_idc = 255;
    v.sar_width = 16;
    v.sar_height = 11;
    v.overscan_info_present_flag = 1;
    v.overscan_appropriate_flag = 1;
    v.video_signal_type_present_flag = 1;
    v.video_format = 5;
    v.video_full_range_flag = 1;
    v.colour_description_present_flag = 1;
    v.colour_primaries = 1;
    v.transfer_characteristics = 6;
    v.matrix_coefficients = 9;
    v.chroma_loc_info_present_flag = 1;
    v.chroma_sample_loc_type_top_field = 2;
    v.chroma_sample_loc_type_bottom_field = 5;
    v.timing_info_present_flag = 1;
    v.num_units_in_tick = 1001;
    v.time_scale = 60000;
    v.fixed_frame_rate_flag = 1;
    v.nal_hrd_parameters_present_flag = 1;
    v.nalHrd = SampleHrd(2);
    v.vcl_hrd_parameters_present_flag = 1;
    v.vclHrd = SampleHrd(0);
    v.low_delay_hrd_flag = 1;
    v.pic_struct_present_flag = 1;
    v.bitstream_restriction_flag = 1;
    v.motion_vectors_over_pic_boundaries_flag = 1;
    v.max_bytes_per_pic_denom = 2;
    v.max_bits_per_mb_denom = 1;
    v.log2_max_mv_length_horizontal = 15;
    v.log2_max_mv_length_vertical = 14;
    v.num_reorder_frames = 3;
    v.max_dec_frame_buffering = 4;
    Bytes buf(256);
    KelBitstream bs = Reader(buf, buf.size());
    const KelUint bits = KelH264VuiParamsPut(&v, &bs);
    ASSERT_EQ(bits, bs.bitPosition);

    KelH264VuiParams r;
    KelH264VuiParamsConstruct(&r);
    KelBitstream in = Reader(buf, BytesOf(bits));
    ASSERT_EQ(KelH264VuiParamsGet(&r, &in), bits);
    EXPECT_EQ(std::memcmp(&r, &v, sizeof r), 0);

    // Every shorter input is refused, never read past.
    for (size_t n = 0; n < BytesOf(bits); ++n) {
        // Each cut is a vector of its own with n bytes, so reading too far would leave its storage
        // instead of landing on the rest of buf. The case n = 0 covers an empty stream.
        Bytes cut(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        KelBitstream c = Reader(cut, n);
        // Clears what the previous attempt may have stored before it was refused.
        KelH264VuiParamsConstruct(&r);
        EXPECT_EQ(KelH264VuiParamsGet(&r, &c), 0u) << n;
    }
}

TEST(KelH264HrdParams, CpbCounts) {
    // The two ends of the accepted range: 1 entry and 32 entries.
    for (KelUint8 n : {0, 31}) {
        KelH264HrdParams h = SampleHrd(n);
        Bytes buf(1024);
        KelBitstream bs = Reader(buf, buf.size());
        const KelUint bits = KelH264HrdParamsPut(&h, &bs);
        KelH264HrdParams r;
        KelH264HrdParamsConstruct(&r);
        KelBitstream in = Reader(buf, BytesOf(bits));
        ASSERT_EQ(KelH264HrdParamsGet(&r, &in), bits);
        EXPECT_EQ(std::memcmp(&r, &h, sizeof r), 0);
    }
    // cpb_cnt_minus1 32 (ue 000001 00001) is refused; so is a bad code.
    Bytes bad = {0x04, 0x20, 0, 0, 0, 0, 0, 0};
    // The bytes begin 00000100 001: five zeros, a one, then 00001, which gives 32 + 1 - 1 = 32.
    KelBitstream in = Reader(bad, bad.size());
    KelH264HrdParams r;
    EXPECT_EQ(KelH264HrdParamsGet(&r, &in), 0u);
    // 64 zero bits contain no one bit to end the Exp-Golomb prefix, so no value can be formed.
    Bytes zeros(8, 0);
    in = Reader(zeros, zeros.size());
    EXPECT_EQ(KelH264HrdParamsGet(&r, &in), 0u);
}

TEST(KelH264VuiParams, RefusedHrdStopsTheVui) {
    // Five absent parts, nal_hrd_parameters_present_flag 1, cpb_cnt_minus1 32,
    // then enough bits for the rest.
    Bytes buf(32);
    KelBitstream bs = Reader(buf, buf.size());
    KelPutBits(&bs, 0b000001, 6);
    KelPutUe32(&bs, 32);
    KelBitstream in = Reader(buf, buf.size());
    KelH264VuiParams r;
    KelH264VuiParamsConstruct(&r);
    EXPECT_EQ(KelH264VuiParamsGet(&r, &in), 0u);
    // The same with 31 is read.
    bs = Reader(buf, buf.size());
    KelPutBits(&bs, 0b000001, 6);
    // The codes for 31 and 32 differ only in their last bit (00000100000 and 00000100001), so this
    // write must clear the one left in buf by the first half.
    KelPutUe32(&bs, 31);
    for (int k = 0; k < 6; ++k) {
        KelPutBits(&bs, 0xFFFFFFFF, 32);  // every code 0, every flag 1
    }
    in = Reader(buf, buf.size());
    EXPECT_GT(KelH264VuiParamsGet(&r, &in), 0u);
    EXPECT_EQ(r.nalHrd.cpb_cnt_minus1, 31);
}

TEST(KelH264VuiParams, ValuesThatDoNotFitAreRefused) {
    // chroma_loc_info_present_flag 1, then ue 256 for the top field.
    KelH264VuiParams v;
    KelH264VuiParamsConstruct(&v);
    Bytes buf(16);
    KelBitstream bs = Reader(buf, buf.size());
    KelPutBits(&bs, 0b0001, 4);
    // 256 is the first value that needs nine bits; cut to eight it would become 0 and pass for a
    // legal value.
    KelPutUe32(&bs, 256);
    KelPutUe32(&bs, 0);
    // Supplies the flags after the chroma part, so the refusal cannot be put down to missing bits.
    KelPutBits(&bs, 0, 8);
    KelBitstream in = Reader(buf, buf.size());
    EXPECT_EQ(KelH264VuiParamsGet(&v, &in), 0u);
}

TEST(KelH264VuiParamsExt, EntryCountsAndRoundTrip) {
    KelH264VuiParamsExt ext;
    KelH264VuiParamsExtConstruct(&ext);
    ext.vui_ext_num_entries_minus1 = 23;
    for (KelUint i = 0; i < 24; ++i) {
        KelH264VuiParamsExtLyr &e = ext.entries[i];
        // The remainders keep the ids within 3, 4 and 3 bits, and the offset of 3 makes the
        // temporal id differ from the dependency id in each entry.
        e.vui_ext_dependency_id = i % 8;
        e.vui_ext_quality_id = i % 16;
        e.vui_ext_temporal_id = (i + 3) % 8;
        e.vui_ext_timing_info_present_flag = i & 1;
        // Values without their present flag are not in the stream and must be 0 here, or the final
        // memcmp would differ. The low delay flag below follows its HRD flag for the same reason.
        e.vui_ext_num_units_in_tick = e.vui_ext_timing_info_present_flag ? 1 : 0;
        e.vui_ext_time_scale = e.vui_ext_timing_info_present_flag ? 30 + i : 0;
        e.vui_ext_nal_hrd_parameters_present_flag = i % 3 == 0;
        if (e.vui_ext_nal_hrd_parameters_present_flag) {
            e.nalHrd = SampleHrd(1);
        }
        e.vui_ext_low_delay_hrd_flag = e.vui_ext_nal_hrd_parameters_present_flag;
        e.vui_ext_pic_struct_present_flag = 1;
    }
    Bytes buf(4096);
    KelBitstream bs = Reader(buf, buf.size());
    const KelUint bits = KelH264VuiParamsExtPut(&ext, &bs);
    ASSERT_GT(bits, 0u);
    KelH264VuiParamsExt r;
    KelH264VuiParamsExtConstruct(&r);
    KelBitstream in = Reader(buf, BytesOf(bits));
    ASSERT_EQ(KelH264VuiParamsExtGet(&r, &in), bits);
    EXPECT_EQ(std::memcmp(&r, &ext, sizeof r), 0);

    // 25 entries are refused, when read and when written.
    Bytes many(8);
    bs = Reader(many, many.size());
    KelPutUe32(&bs, 24);
    in = Reader(many, many.size());
    EXPECT_EQ(KelH264VuiParamsExtGet(&r, &in), 0u);
    ext.vui_ext_num_entries_minus1 = 24;
    bs = Reader(buf, buf.size());
    EXPECT_EQ(KelH264VuiParamsExtPut(&ext, &bs), 0u);
    // The count is checked before anything is written, so a refused Put leaves the stream at its
    // start.
    EXPECT_EQ(bs.bitPosition, 0u);
}

TEST(KelH264VuiParamsExt, Assign) {
    KelH264VuiParamsExt src;
    KelH264VuiParamsExtConstruct(&src);
    src.vui_ext_num_entries_minus1 = 4;
    // Index 4 is the last of the five entries counted, so a copy that stopped one short would be
    // noticed.
    src.entries[4].vui_ext_time_scale = 77;
    KelH264VuiParamsExt dst;
    KelH264VuiParamsExtConstruct(&dst);
    ASSERT_EQ(KelH264VuiParamsExtAssign(&dst, &src), &dst);
    EXPECT_EQ(dst.vui_ext_num_entries_minus1, 4);
    EXPECT_EQ(dst.entries[4].vui_ext_time_scale, 77u);
    src.vui_ext_num_entries_minus1 = 24;
    // A count of 25 entries is refused with nullptr, and dst keeps the count from the earlier
    // assignment.
    EXPECT_EQ(KelH264VuiParamsExtAssign(&dst, &src), nullptr);
    EXPECT_EQ(dst.vui_ext_num_entries_minus1, 4);
}
