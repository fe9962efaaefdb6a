// The parameter-set, prefix and slice-header readers on hand-built RBSPs:
// stored values, defaults of absent fields, and a refusal (with the list slot
// and the status it leaves) for every value out of range and every header
// cut short.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Kel/Testing/KelTestH264StreamWriter.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntax.h"

namespace {

using KelTestH264::BitWriter;
using Bytes = std::vector<KelUint8>;

// A PPS RBSP; tail: the optional transform_8x8 / scaling / second offset part.
struct PpsSpec {
    // The defaults make an acceptable PPS, so a case names just the fields it changes. sliceGroups
    // and refIdxDefault are written as the "minus 1" codes: sliceGroups 1 means two groups.
    KelUint32 ppsId = 0, spsId = 0, entropy = 0, sliceGroups = 0, refIdxDefault = 0;
    KelInt32 initQp = 0, chromaOffset = 0;
    KelUint32 deblockingControl = 1, weighted = 0;
    // Without the tail, t8x8, scaling and secondOffset are not written at all, whatever they hold.
    bool tail = false;
    KelUint32 t8x8 = 0, scaling = 0;
    KelInt32 secondOffset = 0;
    bool stopBit = true;
};

// Writes the fields in the order of the standard's syntax and checks no range, so it can build
// sets the reader must refuse. For more than one slice group the group map is left out, which
// suits only a case refused at that field.
Bytes WritePps(const PpsSpec &p) {
    BitWriter w;
    w.Ue(p.ppsId);
    w.Ue(p.spsId);
    w.U(p.entropy, 1);
    w.U(0, 1);
    w.Ue(p.sliceGroups);
    w.Ue(p.refIdxDefault);
    w.Ue(0);
    w.U(p.weighted, 1);
    w.U(0, 2);
    w.Se(p.initQp);
    w.Se(0);
    w.Se(p.chromaOffset);
    w.U(p.deblockingControl, 1);
    // These two zeros are constrained_intra_pred_flag and redundant_pic_cnt_present_flag; with the
    // latter 0, WriteSlice needs no redundant_pic_cnt.
    w.U(0, 1);
    w.U(0, 1);
    if (p.tail) {
        w.U(p.t8x8, 1);
        w.U(p.scaling, 1);
        w.Se(p.secondOffset);
    }
    if (p.stopBit) w.Trailing();
    return w.Bytes();
}

// Returns the bits read, or 0 for a refusal. The bytes are taken by value so that they live as
// long as the reader.
int ReadPps(Bytes b, KelH264PpsList *list, KelH264Pps **slot) {
    KelBitstream bs;
    KelBitstreamConstruct(&bs, b.data(), b.size());
    return KelGetPpsRbsp(&bs, list, slot);
}

TEST(KelH264DecSyntax, PictureParameterSets) {
    struct Case {
        const char *what;
        PpsSpec spec;
        bool accepted;
        KelInt8 chroma, second;
        KelUint8 t8x8;
    };
    // chroma_qp_index_offset is clamped to -12..12 and also serves as the second offset when the
    // tail is absent, while a second offset that is sent is stored unclamped. The largest valid
    // pic_init_qp_minus26 is 25, for QP 51; 26 would give 52.
    const Case cases[] = {
        {"offset 13 without the tail: both 12", {.chromaOffset = 13}, true, 12, 12, 0},
        {"offset -20 clamps to -12", {.chromaOffset = -20}, true, -12, -12, 0},
        {"the tail's second offset 15 is kept", {.chromaOffset = 13, .tail = true, .t8x8 = 1, .secondOffset = 15}, true, 12, 15, 1},
        {"two slice groups", {.sliceGroups = 1}, false, 0, 0, 0},
        {"scaling matrices", {.tail = true, .scaling = 1}, false, 0, 0, 0},
        {"SPS id 32", {.spsId = 32}, false, 0, 0, 0},
        {"pic_init_qp_minus26 of 26", {.initQp = 26}, false, 0, 0, 0},
        {"32 default references", {.refIdxDefault = 32}, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto list = std::make_unique<KelH264PpsList>();
        KelH264Pps *slot = nullptr;
        const int bits = ReadPps(WritePps(c.spec), list.get(), &slot);
        // The slot is named even for a refused set, and valid[0] tells the two apart. Fatal
        // because slot is dereferenced below.
        ASSERT_EQ(slot, &list->pps[0]);
        EXPECT_EQ(bits > 0, c.accepted);
        EXPECT_EQ(list->valid[0], c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(slot->chroma_qp_index_offset, c.chroma);
        EXPECT_EQ(slot->second_chroma_qp_index_offset, c.second);
        EXPECT_EQ(slot->transform_8x8_mode_flag, c.t8x8);
    }
    // An identifier beyond the list names no slot; a set cut before its stop
    // bit runs past the data.
    auto list = std::make_unique<KelH264PpsList>();
    // Starts at a real entry, so the nullptr expected below shows that the reader cleared it.
    KelH264Pps *slot = &list->pps[3];
    EXPECT_EQ(ReadPps(WritePps({.ppsId = 256}), list.get(), &slot), 0);
    EXPECT_EQ(slot, nullptr);
    Bytes cut = WritePps({.chromaOffset = 3});
    // Twelve bits come before the chroma offset, whose value 3 is coded as the five bits 00110.
    // Two bytes keep four of those five, so the data ends inside that code.
    cut.resize(2);
    EXPECT_EQ(ReadPps(cut, list.get(), &slot), 0);
    EXPECT_FALSE(list->valid[0]);
}

// Parameter sets for the slice-header cases: SPS 0 (Baseline, 22x18
// macroblocks, frame_num and POC lsb of 8 bits, POC type 0) and PPS 0.
struct Lists {
    std::unique_ptr<KelH264SpsList> sps = std::make_unique<KelH264SpsList>();
    std::unique_ptr<KelH264PpsList> pps = std::make_unique<KelH264PpsList>();

    // The SPS is filled in directly and marked valid, while the PPS goes through the reader under
    // test, so p must describe an acceptable set.
    explicit Lists(const PpsSpec &p = {}, KelUint8 profile = KEL_H264_PROFILE_BASELINE) {
        KelH264Sps &s = sps->sps[0];
        KelInitSps(&s, profile, 0, false, 352, 288, 22, 18, 4, 30.0f);
        // Set after KelInitSps so that they override its values: type 0 puts an lsb in each slice
        // header, and 4 + 4 makes it the 8 bits WriteSlice writes.
        s.pic_order_cnt_type = 0;
        s.log2_max_pic_order_cnt_lsb_minus4 = 4;
        sps->valid[0] = true;
        KelH264Pps *slot = nullptr;
        EXPECT_GT(ReadPps(WritePps(p), pps.get(), &slot), 0);
    }
};

// A P or I slice header of PPS 0, fields in bitstream order; afterRefs
// replaces the list modification and marking flags when given.
struct SliceSpec {
    // slice_type 5 to 9 repeat 0 to 4 with the promise that the whole picture is of that type; 5
    // is P.
    KelUint32 firstMb = 0, sliceType = 5, ppsId = 0, frameNum = 1, poc = 2;
    bool override = false;
    KelUint32 numRefMinus1 = 0;
    // Called with the writer right after the reference count. It must write every field up to
    // slice_qp_delta, the weights included if the PPS asks for them.
    std::function<void(BitWriter &)> afterRefs{};  // list modification, weights, marking
    KelInt32 qpDelta = 0;
    KelUint32 deblockingIdc = 0;
    bool slicedata = true;
    size_t cut = 0;  // bytes kept, 0 for all
};

Bytes WriteSlice(const SliceSpec &s) {
    BitWriter w;
    w.Ue(s.firstMb);
    w.Ue(s.sliceType);
    w.Ue(s.ppsId);
    // Both widths must match the SPS in Lists; with another width every later field would be read
    // from the wrong bits.
    w.U(s.frameNum, 8);
    w.U(s.poc, 8);
    if (s.sliceType % 5 == 0) {
        w.U(s.override, 1);
        if (s.override) w.Ue(s.numRefMinus1);
    }
    if (s.afterRefs) {
        s.afterRefs(w);
    } else {
        if (s.sliceType % 5 == 0) w.U(0, 1);  // ref_pic_list_modification_flag_l0
        // Present in the syntax only for a non-zero nal_ref_idc, which ReadSlice gives by default.
        w.U(0, 1);                             // adaptive_ref_pic_marking_mode_flag
    }
    w.Se(s.qpDelta);
    w.Ue(s.deblockingIdc);
    // Value 1 turns the deblocking filter off and has no offsets after it; other values are
    // followed by the alpha and beta offsets.
    if (s.deblockingIdc != 1) {
        w.Se(0);
        w.Se(0);
    }
    if (s.slicedata) w.U(0xA5A5, 16);
    w.Trailing();
    Bytes b = w.Bytes();
    // Cut last, so the shortened header also loses its trailing bits.
    if (s.cut) b.resize(s.cut);
    return b;
}

struct Result {
    KelH264Status status;
    std::unique_ptr<KelSlice> slice;
    KelH264DecSLyrData layer{};
};

// Each call starts with an empty layer record, so an accepted header comes back as SpsChanged
// rather than Success. NAL type 1 is not IDR, so the header has no idr_pic_id.
std::unique_ptr<Result> ReadSlice(const Lists &lists, Bytes rbsp, KelUint8 nalRefIdc = 2) {
    auto r = std::make_unique<Result>();
    r->slice = std::make_unique<KelSlice>();
    *r->slice = KelSlice{};
    KelBitstreamConstruct(&r->slice->bs, rbsp.data(), rbsp.size());
    r->layer.nalHeader.nal_ref_idc = nalRefIdc;
    r->layer.nalHeader.nal_unit_type = 1;
    KelUint bits = 0;
    r->status = KelGetSliceHeaderAvc(lists.sps.get(), lists.pps.get(), &r->layer, r->slice.get(), &bits);
    r->slice->bs = KelBitstream{};  // the bytes go away with this call
    return r;
}

TEST(KelH264DecSyntax, SliceHeaderStatuses) {
    struct Case {
        const char *what;
        SliceSpec spec;
        KelH264Status status;
    };
    // Makes a hook that writes count marking operations of one kind. Operation 1 is followed by a
    // picture number difference. No closing 0 is written, so the list fits a case refused at an
    // operation.
    auto ops = [](int count, KelUint32 op) {
        return [count, op](BitWriter &w) {
            w.U(0, 1);  // no list modification
            w.U(1, 1);  // adaptive marking
            for (int i = 0; i < count; ++i) {
                w.Ue(op);
                if (op == 1) w.Ue(0);
            }
        };
    };
    // Slice QP is 26 + pic_init_qp_minus26 + slice_qp_delta, so a delta of 26 gives 52, one above
    // the limit. In the cut header the fields up to the override flag take 1 + 5 + 1 + 8 + 8 + 1 =
    // 24 bits, exactly the three bytes kept, so the next flag is missing.
    const Case cases[] = {
        {"a P slice of a new SPS", {}, KEL_H264_STATUS_SpsChanged},
        {"slice_type 6 (B)", {.sliceType = 6}, KEL_H264_STATUS_UnsupportedSliceType},
        {"slice_type 10", {.sliceType = 10}, KEL_H264_STATUS_InvalidBitstream},
        {"a PPS that was never sent", {.ppsId = 1}, KEL_H264_STATUS_UnsupportedPps},
        {"PPS id 256", {.ppsId = 256}, KEL_H264_STATUS_InvalidBitstream},
        {"16 references", {.override = true, .numRefMinus1 = 16}, KEL_H264_STATUS_InvalidBitstream},
        {"slice QP 52", {.qpDelta = 26}, KEL_H264_STATUS_InvalidQp},
        {"deblocking idc 7", {.deblockingIdc = 7}, KEL_H264_STATUS_InvalidBitstream},
        {"marking operation 7", {.afterRefs = ops(1, 7)}, KEL_H264_STATUS_InvalidBitstream},
        {"weight denominator 8",
         {.afterRefs =
              [](BitWriter &w) {
                  w.U(0, 1);
                  // The luma denominator is a log2 from 0 to 7, so 8 is the first value out of
                  // range.
                  w.Ue(8);
                  w.Ue(0);
              }},
         KEL_H264_STATUS_InvalidBitstream},
        {"a header cut short", {.slicedata = false, .cut = 3}, KEL_H264_STATUS_InvalidBitstream},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The PPS turns weighted prediction on by looking for "weight" in the case's label.
        // Rewording that label would drop the weight table from the syntax and change what the
        // case tests.
        Lists lists({.weighted = c.spec.afterRefs && std::string(c.what).find("weight") != std::string::npos});
        EXPECT_EQ(ReadSlice(lists, WriteSlice(c.spec))->status, c.status);
    }
}

TEST(KelH264DecSyntax, SliceHeaderValues) {
    {
        SCOPED_TRACE("QP below 0 wraps in the slice and is refused");
        Lists lists({.initQp = -26});
        // 26 - 26 - 1 is -1, which the unsigned 8-bit qp of the slice holds as 255. The layer's
        // sliceQp keeps its initial 0, as the refusal comes before it is set.
        auto r = ReadSlice(lists, WriteSlice({.qpDelta = -1}));
        EXPECT_EQ(r->status, KEL_H264_STATUS_InvalidQp);
        EXPECT_EQ(r->slice->qp, 255);
        EXPECT_EQ(r->layer.sliceQp, 0u);
    }
    {
        SCOPED_TRACE("slice_type 6 keeps 1");
        Lists lists;
        // Types above 4 are stored less 5, so 6 becomes 1, even though the slice is refused.
        EXPECT_EQ(ReadSlice(lists, WriteSlice({.sliceType = 6}))->slice->header.slice_type, 1);
    }
    {
        SCOPED_TRACE("17 marking operations: 16 kept, the 17th read as slice_qp_delta");
        Lists lists;
        SliceSpec s;
        // Sixteen operations with differences 0 to 15 and no closing 0: the reader must stop
        // because its table is full.
        s.afterRefs = [](BitWriter &w) {
            w.U(0, 1);
            w.U(1, 1);
            for (int i = 0; i < 16; ++i) {
                w.Ue(1);
                w.Ue(i);
            }
        };
        // The 17th operation's code (1) is the delta +1 of the real header.
        s.qpDelta = 1;
        // Signed +1 and unsigned 1 share the code 010, so the same bits could be a 17th operation
        // or the delta. A QP of 26 + 1 = 27 shows they were read as the delta.
        auto r = ReadSlice(lists, WriteSlice(s));
        EXPECT_EQ(r->status, KEL_H264_STATUS_SpsChanged);
        EXPECT_EQ(r->layer.refPicState.memoryManagementControlOperation[15], 1);
        EXPECT_EQ(r->layer.refPicState.differenceOfPicNumsMinus1[15], 15);
        EXPECT_EQ(r->slice->qp, 27);
    }
    {
        SCOPED_TRACE("first_mb_in_slice beyond the picture leaves no macroblock to decode");
        Lists lists;
        // The picture has 22 x 18 = 396 macroblocks. The header itself is accepted, so a slice
        // loop has to test numMbsToEnd before it starts.
        auto r = ReadSlice(lists, WriteSlice({.firstMb = 70000}));
        EXPECT_EQ(r->status, KEL_H264_STATUS_SpsChanged);
        EXPECT_LT(r->slice->numMbsToEnd, 0);
    }
    {
        SCOPED_TRACE("weights of two references");
        Lists lists({.weighted = 1});
        SliceSpec s{.override = true, .numRefMinus1 = 1};
        // Denominators 5 and 3 come first. Reference 0 then sends luma -7 and 9 but no chroma;
        // reference 1 sends no luma, then the chroma pairs 2, -3 and 4, -5. The last 0 is the
        // marking flag.
        s.afterRefs = [](BitWriter &w) {
            w.U(0, 1);
            w.Ue(5);
            w.Ue(3);
            w.U(1, 1);
            w.Se(-7);
            w.Se(9);
            w.U(0, 1);
            w.U(0, 1);
            w.U(1, 1);
            w.Se(2);
            w.Se(-3);
            w.Se(4);
            w.Se(-5);
            w.U(0, 1);
        };
        auto r = ReadSlice(lists, WriteSlice(s));
        ASSERT_EQ(r->status, KEL_H264_STATUS_SpsChanged);
        const KelPredWeightTable &t = r->layer.predWeightTable;
        EXPECT_EQ(t.lumaWeight[0], -7);
        EXPECT_EQ(t.lumaOffset[0], 9);
        // A weight not sent defaults to 1 shifted by the denominator: 1 << 5 = 32 for luma here
        // and 1 << 3 = 8 for chroma below.
        EXPECT_EQ(t.lumaWeight[1], 32);
        EXPECT_EQ(t.chromaWeight[0][0], 8);
        EXPECT_EQ(t.chromaWeight[1][1], 4);
        EXPECT_EQ(t.chromaOffset[1][1], -5);
    }
    {
        SCOPED_TRACE("an SVC slice of a High SPS");
        Lists lists;
        // Only the profile is changed, to High. The scalable reader has to refuse it, although the
        // parameter sets are otherwise those the AVC cases accept.
        lists.sps->sps[0].profile_idc = 100;
        auto r = std::make_unique<Result>();
        Bytes b = WriteSlice({});
        KelSlice slice{};
        KelBitstreamConstruct(&slice.bs, b.data(), b.size());
        r->layer.nalHeader.dependency_id = 1;
        KelUint bits = 0;
        EXPECT_EQ(KelGetSliceHeaderSvc(lists.sps.get(), lists.pps.get(), &r->layer, &slice, &bits),
                  KEL_H264_STATUS_UnsupportedSps);
    }
}

TEST(KelH264DecSyntax, PrefixNalUnits) {
    struct Case {
        const char *what;
        KelUint8 refIdc;
        const char *bits;
        KelH264Status status;
        KelUint8 storeFlag;
    };
    // With a non-zero nal_ref_idc the first bit is store_ref_base_pic_flag and, with no marking
    // between them, the second is the extension flag. So 101 stores 1, has no extension and then
    // stops, while 01 stores 0 and announces an extension.
    const Case cases[] = {
        {"nal_ref_idc 0 reads only the stop bit", 0, "10000000", KEL_H264_STATUS_Success, 0},
        {"store_ref_base_pic_flag, no marking (IDR)", 1, "10100000", KEL_H264_STATUS_Success, 1},
        {"the additional extension flag", 1, "01100000", KEL_H264_STATUS_UnsupportedPrefixNalExt, 0},
        {"cut inside the marking", 1, "", KEL_H264_STATUS_InvalidBitstream, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        w.Code(c.bits);
        Bytes b = w.Bytes();
        KelBitstream bs;
        KelBitstreamConstruct(&bs, b.data(), b.size());
        KelH264DecSLyrData layer{};
        layer.nalHeader.nal_ref_idc = c.refIdc;
        // For an IDR picture the base picture marking is absent even when store_ref_base_pic_flag
        // is 1, so the bit strings above need none.
        layer.nalHeader.idr_flag = 1;
        EXPECT_EQ(KelGetPrefixNalUnitRbsp(&bs, &layer), c.status);
        // The stored flag is compared only after success; what a refused prefix leaves in the
        // layer is not tested.
        if (c.status == KEL_H264_STATUS_Success) {
            EXPECT_EQ(layer.store_ref_base_pic_flag, c.storeFlag);
        }
    }
}

}  // namespace
