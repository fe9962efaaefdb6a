/*
 * Checks the SPS code from both ends: records filled by KelInitSps are written and their bytes
 * inspected or read back, while hand-built streams probe what the reader refuses. WriteRbsp and
 * Read wrap a fresh bit stream around each call, so no position carries over between steps. RawSps
 * emits the syntax itself instead of calling the SPS writer, which lets a test send values out of
 * range and keeps a mistake shared by writer and reader from hiding. Refusals are compared by
 * status number, so a case fails even when the reader rejects the stream for another reason.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"

namespace {

using Bytes = std::vector<KelUint8>;

// Writes the record and returns exactly the bytes produced. The checks are EXPECT rather than
// ASSERT because a gtest ASSERT can only be used in a function returning void.
Bytes WriteRbsp(const KelH264Sps &sps, KelUint *bits = nullptr) {
    Bytes buf(4096);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    KelUint n = KelPutSpsRbsp(&bs, &sps);
    // The stream starts at bit 0, so the returned count and the position must agree; a gap would
    // mean some field was written but not counted.
    EXPECT_EQ(n, bs.bitPosition);
    EXPECT_EQ(n % 8, 0u);
    if (bits != nullptr) {
        *bits = n;
    }
    // Dropping the unused tail matters to callers, which look for the stop bit in the last byte
    // and cut the stream at each length.
    buf.resize(n / 8);
    return buf;
}

// The bytes are taken by value, which gives the bit stream a writable pointer of its own and
// leaves the caller's buffer alone. The count starts at 0, so that is what `bits` reports if the
// reader fails without setting it.
KelH264SpsStatus Read(Bytes bytes, KelH264Sps *sps, bool subset, KelUint *bits = nullptr) {
    KelBitstream bs;
    KelBitstreamConstruct(&bs, bytes.data(), bytes.size());
    KelUint n = 0;
    KelH264SpsStatus s = KelGetSpsRbsp(&bs, sps, subset, &n);
    if (bits != nullptr) {
        *bits = n;
    }
    return s;
}

// An SPS RBSP built field by field; `edit` may change the syntax on the way.
struct RawSps {
    KelUint8 profile = 66;
    KelUint32 id = 0;
    // Kept at 32 bits, wider than the legal ranges need, so that a case can send a value such as
    // 65537 and show that the reader tests it before narrowing. These five are sent only for
    // profiles 100 and 83.
    KelUint32 chromaFormat = 1, lumaDepth = 0, chromaDepth = 0, bypass = 0, scaling = 0;
    // Written as it stands into the field that holds the logarithm minus 4, so 4 means 2^8 = 256
    // frame numbers and 12 is the largest legal value.
    KelUint32 log2MaxFrameNum = 4;
    KelUint32 pocType = 2;
    KelUint32 numRefFrames = 1;
    // 22 by 18 macroblocks, that is 352x288 luma samples, which is the size the cropping cases are
    // worked out against.
    KelUint32 widthMbsMinus1 = 21, heightMbsMinus1 = 17;
    KelUint32 frameMbsOnly = 1;
    bool crop = false;
    // Left, right, top, bottom, in units of two luma samples for 4:2:0 frames. With a width of
    // 352, left 100 and right 75 remove 350 columns and leave 2; right 76 removes all 352 and must
    // be refused.
    KelUint32 crop4[4] = {0, 0, 0, 0};
    // Subset extension.
    KelUint32 ess = 0;
    // These defaults equal the layer's own phases, which Build writes as 1 and 1, so an `ess` of 1
    // passes until a case changes them.
    KelUint32 refPhaseX = 1, refPhaseY = 1;
    KelInt32 offsets[4] = {0, 0, 0, 0};
    KelUint32 ext2 = 0;
    std::function<void(KelBitstream *)> vui;  // writes the VUI when set

    // Emits the fields in bitstream order, so steps cannot be swapped. A `chromaFormat` of 3, a
    // `scaling` of 1 or a `frameMbsOnly` of 0 calls for further syntax that is not emitted here;
    // such records serve only to be refused at that field.
    Bytes Build() const {
        Bytes buf(256);
        KelBitstream bs;
        KelBitstreamConstruct(&bs, buf.data(), buf.size());
        KelPutBits(&bs, profile, 8);
        KelPutBits(&bs, 0, 8);
        KelPutBits(&bs, 30, 8);
        KelPutUe32(&bs, id);
        if (profile == 100 || profile == 83) {
            KelPutUe32(&bs, chromaFormat);
            KelPutUe32(&bs, lumaDepth);
            KelPutUe32(&bs, chromaDepth);
            KelPutBits(&bs, bypass, 1);
            KelPutBits(&bs, scaling, 1);
        }
        KelPutUe32(&bs, log2MaxFrameNum);
        KelPutUe32(&bs, pocType);
        // Type 1 would need its own list of fields, so `pocType` has to be 0 or 2 for the rest to
        // line up.
        if (pocType == 0) {
            KelPutUe32(&bs, 2);  // log2_max_pic_order_cnt_lsb_minus4
        }
        KelPutUe32(&bs, numRefFrames);
        KelPutBits(&bs, 0, 1);
        KelPutUe32(&bs, widthMbsMinus1);
        KelPutUe32(&bs, heightMbsMinus1);
        KelPutBits(&bs, frameMbsOnly, 1);
        KelPutBits(&bs, 1, 1);
        KelPutBits(&bs, crop, 1);
        if (crop) {
            for (KelUint32 c : crop4) {
                KelPutUe32(&bs, c);
            }
        }
        // An empty std::function tests false, so the flag and the call below cannot disagree.
        KelPutBits(&bs, vui ? 1 : 0, 1);
        if (vui) {
            vui(&bs);
        }
        if (profile == 83) {
            KelPutBits(&bs, 1, 1);
            KelPutBits(&bs, ess, 2);
            KelPutBits(&bs, 1, 1);
            KelPutBits(&bs, 1, 2);
            if (ess == 1) {
                KelPutBits(&bs, refPhaseX, 1);
                KelPutBits(&bs, refPhaseY, 2);
                for (KelInt32 o : offsets) {
                    // Signed values travel as unsigned code numbers: by the standard's mapping 6
                    // becomes 11 and -4 becomes 8.
                    KelPutUe32(&bs, KelSeCodeNumber_(o));
                }
            }
            KelPutBits(&bs, 0, 2);  // no tcoeff level prediction, no slice header restriction
            KelPutBits(&bs, 0, 1);  // no SVC VUI
            KelPutBits(&bs, ext2, 1);
        }
        KelPutTrailingBits(&bs);
        // The trailing bits end on a byte boundary, so the byte index is the full length with no
        // partial byte left over.
        buf.resize(bs.byteIndex);
        return buf;
    }
};

}  // namespace

// Pins the level and the cropping that KelInitSps derives. Size, rate and the entropy flag all
// count: 352x288 gives level 12 at 15 fps, 13 at 30, and 22 at 30 with `cabac` set.
TEST(KelH264Sps, InitLevelsAndCropping) {
    struct Case {
        KelUint w, h;
        float fps;
        bool cabac;
        KelUint8 level;
        KelUint8 crop, right, bottom;
    } cases[] = {
        {176, 144, 30, false, 12, 0, 0, 0},   {176, 144, 7.5f, false, 12, 0, 0, 0},
        {352, 288, 30, false, 13, 0, 0, 0},   {352, 288, 15, false, 12, 0, 0, 0},
        {352, 288, 30, true, 22, 0, 0, 0},    {640, 480, 30, false, 30, 0, 0, 0},
        {1280, 720, 30, false, 40, 0, 0, 0},  {1920, 1080, 30, false, 50, 1, 0, 4},
        {350, 288, 30, false, 13, 1, 1, 0},   {345, 288, 30, false, 13, 1, 4, 0},
    };
    for (const Case &c : cases) {
        KelH264Sps sps;
        // Rounds up to whole macroblocks, and cropping hides the excess. 1080 rows need 68
        // macroblocks, or 1088 rows; the 8 extra make a bottom offset of 4. 345 columns need 352;
        // the 7 extra round up to an offset of 4, leaving 344.
        const KelUint16 wm = static_cast<KelUint16>((c.w + 15) / 16), hm = static_cast<KelUint16>((c.h + 15) / 16);
        KelInitSps(&sps, 66, 0, c.cabac, c.w, c.h, wm, hm, 1, c.fps);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.fps);
        EXPECT_EQ(sps.level_idc, c.level);
        EXPECT_EQ(sps.frame_cropping_flag, c.crop);
        EXPECT_EQ(sps.frame_crop_right_offset, c.right);
        EXPECT_EQ(sps.frame_crop_bottom_offset, c.bottom);
        EXPECT_EQ(sps.frame_crop_left_offset, 0);
        EXPECT_EQ(sps.pic_order_cnt_type, 2);
        EXPECT_EQ(sps.log2_max_frame_num_minus4, 4);
        EXPECT_EQ(sps.pic_width_in_mbs_minus1, wm - 1);
    }
}

TEST(KelH264Sps, BaselineBytesAndNalHeader) {
    KelH264Sps sps;
    KelInitSps(&sps, 66, 0, false, 352, 288, 22, 18, 1, 30);
    Bytes rbsp = WriteRbsp(sps);
    ASSERT_GE(rbsp.size(), 3u);
    EXPECT_EQ(rbsp[0], 0x42);
    // The three top bits are constraint flags 0 to 2, all set for this baseline record.
    EXPECT_EQ(rbsp[1], 0xE0);
    EXPECT_EQ(rbsp[2], 13);

    Bytes buf(64);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    const KelUint bits = KelPutSpsByteStreamNal(&bs, &sps, true);
    // 40 bits are the four-byte start code plus the one-byte NAL header; the rest is the RBSP at
    // its plain length.
    EXPECT_EQ(bits, 40u + 8 * rbsp.size());
    // 0x27 is reference idc 1 with NAL type 7, an SPS; 0x42 is profile 66 again.
    EXPECT_EQ((Bytes(buf.begin(), buf.begin() + 6)), (Bytes{0, 0, 0, 1, 0x27, 0x42}));
    KelInitSps(&sps, 83, 1, false, 352, 288, 22, 18, 1, 30);
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    KelPutSpsByteStreamNal(&bs, &sps, false);
    // Without a start code the NAL header comes first. 0x2F keeps reference idc 1 but has type 15,
    // the subset SPS, chosen by profile 83.
    EXPECT_EQ(buf[0], 0x2F);
    EXPECT_EQ(buf[2], 0x80);  // constraint_set0 only
}

TEST(KelH264Sps, SubsetExtensionBits) {
    KelH264Sps sps;
    KelInitSps(&sps, 83, 0, false, 176, 144, 11, 9, 1, 30);
    KelUint bits = 0;
    Bytes rbsp = WriteRbsp(sps, &bits);
    // The stop bit is the last 1 bit; the extension's 10 bits come before it.
    ASSERT_EQ(bits % 8, 0u);
    // Counts back from the end over the zero padding. If the last byte is 0x80, it has 7 trailing
    // zeros and the stop bit is at `bits` - 8. The byte cannot be zero, since __builtin_ctz is
    // undefined for 0.
    const KelUint stopBit = bits - 1 - static_cast<KelUint>(__builtin_ctz(rbsp.back()));
    KelBitstream bs;
    KelBitstreamConstruct(&bs, rbsp.data(), rbsp.size());
    KelSkipBits(&bs, stopBit - 10);
    // 1 00 1 01 0 0 0 0, then the stop bit.
    EXPECT_EQ(KelGetBits(&bs, 11), 0b1001010000'1u);
}

TEST(KelH264Sps, WriteReadRoundTrip) {
    for (KelUint8 profile : {66, 77, 100, 83}) {
        for (bool crop : {false, true}) {
            KelH264Sps sps;
            // 31 is the highest legal id. The cropped size, 1918x1080 in 120 by 68 macroblocks,
            // gives a right offset of 1 and a bottom offset of 4; 1920x1088 fills the macroblocks
            // and needs none.
            KelInitSps(&sps, profile, 31, profile == 100, crop ? 1918 : 1920, crop ? 1080 : 1088, 120, 68, 16, 25);
            sps.vui_parameters_present_flag = 1;
            sps.vui.aspect_ratio_info_present_flag = 1;
            // 255 is the value for which H.264 sends an explicit sample aspect width and height;
            // with another value the two fields below would not be in the stream.
            sps.vui.aspect_ratio_idc = 255;
            sps.vui.sar_width = 4;
            sps.vui.sar_height = 3;
            if (profile == 83) {
                sps.seq_tcoeff_level_prediction_flag = 1;
                sps.adaptive_tcoeff_level_prediction_flag = 1;
                sps.svc_vui_parameters_present_flag = 1;
                sps.svcVui.vui_ext_num_entries_minus1 = 1;
                // Only the second entry is changed, so a reader that mixes up the entries, or
                // stops after the first, fails the comparison.
                sps.svcVui.entries[1].vui_ext_dependency_id = 1;
                sps.svcVui.entries[1].vui_ext_timing_info_present_flag = 1;
                sps.svcVui.entries[1].vui_ext_time_scale = 60;
            }
            KelUint bits = 0;
            Bytes rbsp = WriteRbsp(sps, &bits);
            KelH264Sps r;
            // The filler makes a field the reader forgets to set differ from the written record
            // instead of matching by luck. The bytewise comparison at the end covers the whole
            // structure.
            std::memset(&r, 0xA5, sizeof r);
            KelUint readBits = 0;
            ASSERT_EQ(Read(rbsp, &r, profile == 83, &readBits), KEL_H264_SPS_STATUS_Success);
            if (profile != 83) {
                // Subset-only fields are neither written nor read.
                sps.inter_layer_deblocking_filter_control_present_flag = 0;
                sps.chroma_phase_x_plus1_flag = 0;
                sps.chroma_phase_y_plus1 = 0;
            } else {
                // Not written: the reader takes the layer's own phases.
                sps.seq_ref_layer_chroma_phase_x_plus1_flag = sps.chroma_phase_x_plus1_flag;
                sps.seq_ref_layer_chroma_phase_y_plus1 = sps.chroma_phase_y_plus1;
            }
            EXPECT_EQ(readBits, bits);
            EXPECT_EQ(std::memcmp(&r, &sps, sizeof r), 0) << int(profile) << " " << crop;
        }
    }
}

TEST(KelH264Sps, Refusals) {
    KelH264Sps sps;
    struct Case {
        const char *name;
        // Changes the default record just before it is built, so each case differs from a valid
        // stream only in what it names.
        std::function<void(RawSps &)> edit;
        bool subset;
        // 0 is success. Several cases come in pairs on either side of a limit, such as 16 and 17
        // references. Others would look valid if cut to a narrower type: id 256 becomes 0 in 8
        // bits, and a crop offset of 65536 becomes 0 in 16.
        KelH264SpsStatus status;
    } cases[] = {
        {"valid", [](RawSps &) {}, false, 0},
        {"id 31", [](RawSps &r) { r.id = 31; }, false, 0},
        {"id 32", [](RawSps &r) { r.id = 32; }, false, 1},
        {"id 256 is not 0", [](RawSps &r) { r.id = 256; }, false, 1},
        {"chroma 4:4:4", [](RawSps &r) { r.profile = 100; r.chromaFormat = 3; }, false, 2},
        {"luma 10 bits", [](RawSps &r) { r.profile = 100; r.lumaDepth = 2; }, false, 3},
        {"chroma 9 bits", [](RawSps &r) { r.profile = 100; r.chromaDepth = 1; }, false, 4},
        {"bypass", [](RawSps &r) { r.profile = 100; r.bypass = 1; }, false, 5},
        {"scaling", [](RawSps &r) { r.profile = 100; r.scaling = 1; }, false, 6},
        {"frame num 12", [](RawSps &r) { r.log2MaxFrameNum = 12; }, false, 0},
        {"frame num 13", [](RawSps &r) { r.log2MaxFrameNum = 13; }, false, 7},
        {"frame num 2^16 + 1", [](RawSps &r) { r.log2MaxFrameNum = 65537; }, false, 7},
        {"fields", [](RawSps &r) { r.frameMbsOnly = 0; }, false, 8},
        {"subset of profile 66", [](RawSps &) {}, true, 9},
        {"subset", [](RawSps &r) { r.profile = 83; }, true, 0},
        {"ess 1 right/bottom", [](RawSps &r) { r.profile = 83; r.ess = 1; r.offsets[2] = -4; r.offsets[3] = 6; }, true, 0},
        {"ess 1 left", [](RawSps &r) { r.profile = 83; r.ess = 1; r.offsets[0] = 2; }, true, 10},
        {"ess 1 phase", [](RawSps &r) { r.profile = 83; r.ess = 1; r.refPhaseY = 2; }, true, 10},
        {"ess 1 offset beyond 16 bits", [](RawSps &r) { r.profile = 83; r.ess = 1; r.offsets[2] = 40000; }, true, 12},
        {"ess 2", [](RawSps &r) { r.profile = 83; r.ess = 2; }, true, 10},
        {"extension 2", [](RawSps &r) { r.profile = 83; r.ext2 = 1; }, true, 11},
        {"16 refs", [](RawSps &r) { r.numRefFrames = 16; }, false, 0},
        {"17 refs", [](RawSps &r) { r.numRefFrames = 17; }, false, 12},
        {"width 2^16 MBs", [](RawSps &r) { r.widthMbsMinus1 = 65536; }, false, 12},
        {"crop leaves 2 columns", [](RawSps &r) { r.crop = true; r.crop4[0] = 100; r.crop4[1] = 75; }, false, 0},
        {"crop leaves nothing", [](RawSps &r) { r.crop = true; r.crop4[0] = 100; r.crop4[1] = 76; }, false, 12},
        {"crop rows", [](RawSps &r) { r.crop = true; r.crop4[2] = 144; }, false, 12},
        {"crop offset wraps 16 bits", [](RawSps &r) { r.crop = true; r.crop4[3] = 65536; }, false, 12},
        {"poc type 0", [](RawSps &r) { r.pocType = 0; }, false, 0},
        {"vui with 32 CPBs",
         [](RawSps &r) {
             r.vui = [](KelBitstream *bs) {
                 KelPutBits(bs, 0b000001, 6);  // no SAR..timing; NAL HRD present
                 // This is the count-minus-one field, one above the standard's limit of 31.
                 KelPutUe32(bs, 32);
                 // 32 bytes of ones keep the stream from ending right after the count.
                 for (int k = 0; k < 8; ++k) {
                     KelPutBits(bs, 0xFFFFFFFF, 32);
                 }
             };
         },
         false, 12},
        {"vui with 1 CPB",
         [](RawSps &r) {
             r.vui = [](KelBitstream *bs) {
                 KelPutBits(bs, 0b000001, 6);
                 KelH264HrdParams h;
                 KelH264HrdParamsConstruct(&h);
                 KelH264HrdParamsPut(&h, bs);
                 // The low delay bit is present only because an HRD was sent; without one the
                 // standard has three flags here, and the fields after the VUI would shift.
                 KelPutBits(bs, 0, 4);  // vcl HRD, low delay, pic struct, restriction
             };
         },
         false, 0},
    };
    for (const Case &c : cases) {
        RawSps raw;
        c.edit(raw);
        EXPECT_EQ(Read(raw.Build(), &sps, c.subset), c.status) << c.name;
    }
    // An SPS id of 32 leaves the record untouched.
    std::memset(&sps, 0x5A, sizeof sps);
    KelH264Sps before = sps;
    RawSps raw;
    raw.id = 32;
    EXPECT_EQ(Read(raw.Build(), &sps, false), 1u);
    EXPECT_EQ(std::memcmp(&sps, &before, sizeof sps), 0);
}

TEST(KelH264Sps, BrokenAndTruncatedInput) {
    KelH264Sps sps;
    KelInitSps(&sps, 83, 5, false, 640, 360, 40, 23, 2, 30);
    sps.vui_parameters_present_flag = 1;
    sps.vui.timing_info_present_flag = 1;
    sps.vui.num_units_in_tick = 1;
    sps.vui.time_scale = 60;
    Bytes rbsp = WriteRbsp(sps);
    KelH264Sps r;
    ASSERT_EQ(Read(rbsp, &r, true), 0u);
    // Each proper prefix must fail, from the empty buffer up to one that lacks only the last byte,
    // so running out of data may not pass for zero bits.
    for (size_t n = 0; n < rbsp.size(); ++n) {
        Bytes cut(rbsp.begin(), rbsp.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_NE(Read(cut, &r, true), 0u) << n;
    }
    // 32 zero bits where the id is: a broken code, not id 0.
    Bytes zeros = {66, 0, 30, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(Read(zeros, &r, false), KEL_H264_SPS_STATUS_GeneralError);
}
