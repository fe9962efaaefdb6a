// Parameter sets, prefix NAL units and slice headers: known bits, and every
// unit read back by the decoder's readers with the same values and lengths.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntax.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSyntax.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

namespace {

// The writer `bs` works directly in the storage of `bytes`, so `bytes` must not be resized and a
// Buffer must not be copied once constructed.
struct Buffer {
    std::vector<KelUint8> bytes = std::vector<KelUint8>(1024, 0);
    KelBitstream bs{};
    Buffer() { KelBitstreamConstruct(&bs, bytes.data(), bytes.size()); }
    // Bits are numbered from the most significant bit of the first byte: bit 42 is in byte 5,
    // shifted down by 7 - 2 = 5. The range must stay within the 1024 bytes, as nothing here checks
    // it.
    std::string Bits(size_t from, size_t n) const {
        std::string s;
        for (size_t i = from; i < from + n; ++i) s += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
    // A reader over what was written, at bit `from`.
    KelBitstream Reader(size_t from) {
        // The reader ends at the last byte written, rounded up, so it can't run on into the
        // buffer's unused zeros. It shares this Buffer's storage and must not outlive it.
        KelBitstream r;
        KelBitstreamConstruct(&r, bytes.data(), (bs.bitPosition + 7) / 8);
        KelBitstreamSetPosition_(&r, from);
        return r;
    }
};

TEST(KelH264EncSyntax, PictureParameterSetsReadBack) {
    struct Case {
        const char *what;
        KelUint8 initQp, cabac, cip, t8x8;
        KelInt8 chromaOffset;
        const char *afterHeader;  // the RBSP's bits up to the stop bit
    } cases[] = {
        // ids 0 0, flags 0 0, groups 0, refs 0 0, weights 0 00, qp se(0),
        // qs se(0), offset se(0), 1 0 0, stop bit.
        {"no tail", 26, 0, 0, 0, 0, "1" "1" "0" "0" "1" "1" "1" "0" "00" "1" "1" "1" "1" "0" "0" "1"},
        // initQp 20: pic_init_qp_minus26 -6 as code 12 (0001101).
        {"initQp 20", 20, 0, 0, 0, 0, "1" "1" "0" "0" "1" "1" "1" "0" "00" "0001101" "1" "1" "1" "0" "0" "1"},
        // With the 8x8 transform the tail 1, 0, se(0) follows.
        {"8x8 tail", 26, 1, 1, 1, 0, "1" "1" "1" "0" "1" "1" "1" "0" "00" "1" "1" "1" "1" "1" "0" "1" "0" "1" "1"},
        {"chroma offset", 30, 1, 0, 0, -3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KelH264Pps pps;
        KelInitPps(&pps, 0, 0, c.cabac, c.initQp, c.cip);
        // KelInitPps takes no argument for the 8x8 transform or the chroma offsets, so they are
        // set after it.
        pps.transform_8x8_mode_flag = c.t8x8;
        // The two offsets are kept equal because the second one is sent only in the 8x8 tail;
        // without that tail it is inferred from the first.
        pps.chroma_qp_index_offset = pps.second_chroma_qp_index_offset = c.chromaOffset;
        Buffer b;
        const KelUint bits = KelPutPpsByteStreamNal(&b.bs, &pps, true);
        EXPECT_EQ(bits, b.bs.bitPosition);
        EXPECT_EQ(b.bs.bitInByte, 0u);
        // A four-byte start code, then the header byte 0x28: nal_ref_idc 1, nal_unit_type 8. The
        // RBSP therefore starts at bit 40.
        EXPECT_EQ(b.Bits(0, 40), "00000000" "00000000" "00000000" "00000001" "00101000");
        if (c.afterHeader) {
            EXPECT_EQ(b.Bits(40, std::string(c.afterHeader).size()), c.afterHeader);
        }
        auto list = std::make_unique<KelH264PpsList>();
        KelBitstream r = b.Reader(40);
        KelH264Pps *slot = nullptr;
        // The reader's length includes the trailing bits. In the first case 17 bits up to the stop
        // bit and 7 alignment zeros make 24, and the whole unit has 64.
        EXPECT_EQ(KelGetPpsRbsp(&r, list.get(), &slot), static_cast<int>(bits - 40));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->pic_init_qp_minus26, c.initQp - 26);
        EXPECT_EQ(slot->entropy_coding_mode_flag, c.cabac);
        EXPECT_EQ(slot->constrained_intra_pred_flag, c.cip);
        EXPECT_EQ(slot->transform_8x8_mode_flag, c.t8x8);
        EXPECT_EQ(slot->chroma_qp_index_offset, c.chromaOffset);
        EXPECT_EQ(slot->deblocking_filter_control_present_flag, 1);
    }
}

// A layer with its parameter sets, and the decoder's view of them.
struct Layer {
    KelH264Sps sps{};
    KelH264Pps pps{};
    KelH264EncSLyrData enc{};
    std::unique_ptr<KelH264SpsList> spsList = std::make_unique<KelH264SpsList>();
    std::unique_ptr<KelH264PpsList> ppsList = std::make_unique<KelH264PpsList>();
    KelH264DecSLyrData dec{}, decLower{};
    std::unique_ptr<KelSlice> encSlice = std::make_unique<KelSlice>();
    std::unique_ptr<KelSlice> decSlice = std::make_unique<KelSlice>();
    Buffer out;

    Layer(bool svc, KelUint8 cabac) {
        KelInitSps(&sps, svc ? 83 : 66, 0, cabac, 320, 240, 20, 15, 4, 30.0f);
        KelInitPps(&pps, 0, 0, cabac, 26, 0);
        // The lists hold copies while `enc` points at the members themselves. A test that changes
        // `sps` or `pps` afterwards must copy it into the list again, or writer and reader work
        // from different parameter sets.
        spsList->sps[0] = sps;
        spsList->valid[0] = true;
        ppsList->pps[0] = pps;
        ppsList->valid[0] = true;
        enc.sps = &sps;
        enc.pps = &pps;
        dec.lower = &decLower;
        // The slice is written into the storage of `out`, and `enc` points into this object, so a
        // Layer has to stay where it was built.
        KelBitstreamConstruct(&encSlice->bs, out.bytes.data(), out.bytes.size());
    }
    // Writes the header (and a byte of slice data after it), then reads it
    // back: the decoder's status and header length.
    KelH264Status RoundTrip(bool svc, KelUint *written, KelUint *read) {
        *written = svc ? KelPutSliceHeaderSvc(&enc, encSlice.get(), false)
                       : KelPutSliceHeaderAvc(&enc, encSlice.get(), false);
        EXPECT_EQ(*written, encSlice->bs.bitPosition);
        // This comes after the length check, so `written` counts the header alone. The header may
        // end inside a byte; the ones after it stand for slice data that the reader must leave
        // unread.
        KelPutBits(&encSlice->bs, 0xFF, 8);
        // The slice header readers start behind the NAL unit header, so its fields are handed over
        // instead of parsed.
        dec.nalHeader = enc.nalHeader;
        decSlice->header = KelH264SliceHeader{};
        KelBitstreamConstruct(&decSlice->bs, out.bytes.data(), (encSlice->bs.bitPosition + 7) / 8);
        // Skips the one-byte NAL unit header, or for SVC that byte and its three-byte extension.
        // The reader's count starts here, which is why the tests add 8 or 32 to `read` before
        // comparing it with `written`.
        KelBitstreamSetPosition_(&decSlice->bs, svc ? 32 : 8);
        return svc ? KelGetSliceHeaderSvc(spsList.get(), ppsList.get(), &dec, decSlice.get(), read)
                   : KelGetSliceHeaderAvc(spsList.get(), ppsList.get(), &dec, decSlice.get(), read);
    }
};

// SpsChanged counts as success too: the tests go on to compare the header fields after either
// status.
bool Accepted(KelH264Status s) { return s == KEL_H264_STATUS_Success || s == KEL_H264_STATUS_SpsChanged; }

TEST(KelH264EncSyntax, AvcSliceHeadersReadBack) {
    struct Case {
        const char *what;
        KelUint8 refIdc, nalType, sliceType, qp, idc, tMode, tid, refs;
        bool modification, marking;
        KelUint8 expectIdc;
    } cases[] = {
        {"IDR I", 3, 5, KEL_CODEC_SLICE_I, 26, 0, 0, 0, 0, false, false, 0},
        {"P with list ops", 2, 1, KEL_CODEC_SLICE_P, 31, 2, 0, 0, 3, true, true, 2},
        {"non-reference P", 0, 1, KEL_CODEC_SLICE_P, 12, 0, 0, 0, 1, false, false, 0},
        {"deblocking off", 2, 1, KEL_CODEC_SLICE_P, 40, 1, 4, 3, 1, false, false, 1},
        // Temporal mode 3 and temporal_id 2: idc 2 is sent as 0.
        {"substitution", 2, 1, KEL_CODEC_SLICE_P, 26, 2, 3, 2, 1, false, false, 0},
        {"no substitution below temporal layer 2", 2, 1, KEL_CODEC_SLICE_P, 26, 2, 3, 1, 1, false, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Layer l(false, 0);
        l.enc.nalHeader.nal_ref_idc = c.refIdc;
        l.enc.nalHeader.nal_unit_type = c.nalType;
        l.enc.nalHeader.temporal_id = c.tid;
        l.enc.tMode = c.tMode;
        l.enc.frameNum = 77;
        // 300 doesn't fit in eight bits, so an idr_pic_id cut to a byte would come back as 44.
        l.enc.idrPicId = 300;
        KelRefPicSyntax &rs = l.enc.refPicState;
        if (c.modification) {
            // Operation 0 steps back by 4 + 1 from picture number 77 to 72, operation 1 steps
            // forward by 0 + 1 to 73, and 3 ends the list.
            rs.refPicListModificationFlagL0 = 1;
            rs.modificationOfPicNumsIdc[0] = 0, rs.absDiffPicNumMinus1[0] = 4;
            rs.modificationOfPicNumsIdc[1] = 1, rs.absDiffPicNumMinus1[1] = 0;
            rs.modificationOfPicNumsIdc[2] = 3;
        }
        if (c.marking) {
            // Operation 1 drops the short-term picture 2 + 1 before the current one, 77 - 3 = 74,
            // from the references; 0 ends the list.
            rs.adaptiveRefPicMarkingModeFlag = 1;
            rs.memoryManagementControlOperation[0] = 1, rs.differenceOfPicNumsMinus1[0] = 2;
            rs.memoryManagementControlOperation[1] = 0;
        }
        // The header is initialised from `enc`, so the layer's state has to be complete before
        // this call, and the case's own header values have to follow it.
        KelInitSliceHeader(&l.enc, &l.encSlice->header);
        KelH264SliceHeader &h = l.encSlice->header;
        h.first_mb_in_slice = 20;
        h.slice_type = c.sliceType;
        // The field holds the count less one, so a case with 3 here has four active references.
        h.num_ref_idx_l0_active_minus1 = c.refs;
        h.disable_deblocking_filter_idc = c.idc;
        // The offsets differ in sign and size, so swapping them or losing a sign shows up in the
        // comparison.
        h.slice_alpha_c0_offset_div2 = -2;
        h.slice_beta_offset_div2 = 3;
        l.encSlice->qp = c.qp;
        KelUint written = 0, read = 0;
        ASSERT_TRUE(Accepted(l.RoundTrip(false, &written, &read)));
        EXPECT_EQ(read + 8, written);
        const KelH264SliceHeader &d = l.decSlice->header;
        EXPECT_EQ(d.first_mb_in_slice, 20);
        EXPECT_EQ(d.slice_type, c.sliceType);
        EXPECT_EQ(d.frame_num, 77 % 256);
        EXPECT_EQ(l.decSlice->qp, c.qp);
        // The test sets only the slice's QP; the writer derives the delta from the parameter set's
        // 26 and stores it in the header. QP 12 gives -14.
        EXPECT_EQ(h.slice_qp_delta, c.qp - 26);
        EXPECT_EQ(d.disable_deblocking_filter_idc, c.expectIdc);
        EXPECT_EQ(h.disable_deblocking_filter_idc, c.idc);  // the header keeps its own value
        // With idc 1 the filter is off and the offsets aren't sent, so there is nothing to
        // compare.
        if (c.idc != 1) {
            EXPECT_EQ(d.slice_alpha_c0_offset_div2, -2);
            EXPECT_EQ(d.slice_beta_offset_div2, 3);
        }
        if (c.nalType == 5) {
            EXPECT_EQ(l.dec.idr_pic_id, 300);
        }
        if (c.sliceType == KEL_CODEC_SLICE_P) {
            EXPECT_EQ(d.num_ref_idx_l0_active_minus1, c.refs);
        }
        EXPECT_EQ(l.dec.refPicState.refPicListModificationFlagL0, c.modification);
        if (c.modification) {
            EXPECT_EQ(l.dec.refPicState.absDiffPicNumMinus1[0], 4);
        }
        // Marking syntax exists only in reference pictures. An IDR picture carries other flags in
        // its place, so its adaptive flag stays 0.
        if (c.refIdc) {
            EXPECT_EQ(l.dec.refPicState.adaptiveRefPicMarkingModeFlag, c.marking);
        }
        if (c.marking) {
            EXPECT_EQ(l.dec.refPicState.differenceOfPicNumsMinus1[0], 2);
        }
    }
}

TEST(KelH264EncSyntax, SvcSliceHeadersReadBack) {
    struct Case {
        const char *what;
        KelUint8 refIdc, idr, dependencyId, qualityId, noIlp, sliceType, ilIdc, restriction, store, tMode, tid;
    } cases[] = {
        {"EI spatial IDR", 3, 1, 1, 0, 0, KEL_CODEC_SLICE_EI, 2, 0, 0, 0, 0},
        {"EP spatial", 2, 0, 1, 0, 0, KEL_CODEC_SLICE_EP, 2, 0, 1, 3, 2},
        {"EP quality", 2, 0, 0, 1, 0, KEL_CODEC_SLICE_EP, 1, 0, 0, 4, 3},
        {"EP no inter-layer prediction", 0, 0, 1, 0, 1, KEL_CODEC_SLICE_EP, 2, 0, 0, 2, 1},
        {"header restriction", 2, 0, 2, 0, 0, KEL_CODEC_SLICE_EP, 1, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Layer l(true, 1);
        l.sps.slice_header_restriction_flag = c.restriction;
        // The constructor copied the SPS before the restriction flag was set; without this second
        // copy the reader would expect fields that the writer leaves out.
        l.spsList->sps[0] = l.sps;
        KelH264NalUnitHeader &n = l.enc.nalHeader;
        n.nal_ref_idc = c.refIdc;
        n.nal_unit_type = 20;
        n.idr_flag = c.idr;
        n.dependency_id = c.dependencyId;
        n.quality_id = c.qualityId;
        n.no_inter_layer_pred_flag = c.noIlp;
        n.temporal_id = c.tid;
        n.output_flag = 1;
        l.enc.tMode = c.tMode;
        l.enc.frameNum = 5;
        l.enc.store_ref_base_pic_flag = c.store;
        // A layer's DQId is 16 * dependency_id + quality_id, so dependency layer 2 refers to 16
        // and layer 1 to 0. The test for 0 matters: 16 * (0 - 1) = -16 would become 240 in a byte.
        l.enc.ref_layer_dq_id = static_cast<KelUint8>(c.dependencyId ? 16 * (c.dependencyId - 1) : 0);
        l.enc.disable_inter_layer_deblocking_filter_idc = c.ilIdc;
        l.enc.inter_layer_slice_alpha_c0_offset_div2 = 1;
        l.enc.inter_layer_slice_beta_offset_div2 = -1;
        l.decLower.store_ref_base_pic_flag = c.store;
        KelInitSliceHeader(&l.enc, &l.encSlice->header);
        KelH264SliceHeader &h = l.encSlice->header;
        h.slice_type = c.sliceType;
        h.disable_deblocking_filter_idc = 2;
        l.encSlice->qp = 33;
        KelUint written = 0, read = 0;
        ASSERT_TRUE(Accepted(l.RoundTrip(true, &written, &read)));
        EXPECT_EQ(read + 32, written);
        const KelH264SliceHeader &d = l.decSlice->header;
        EXPECT_EQ(d.slice_type, c.sliceType);
        EXPECT_EQ(l.decSlice->qp, 33);
        // Idc 2 is sent as 0 from temporal mode 3 and temporal_id 2 on, as in the AVC headers.
        // Here that covers "EP spatial" and "EP quality".
        EXPECT_EQ(d.disable_deblocking_filter_idc, c.tMode >= 3 && c.tid >= 2 ? 0 : 2);
        // The prediction flags are sent only when inter-layer prediction is allowed. The test
        // never sets them, so these are the encoder's own choices: base mode and residual
        // prediction decided per macroblock, motion prediction fixed to on.
        if (!c.noIlp) {
            EXPECT_EQ(d.adaptive_base_mode_flag, 1);
            EXPECT_EQ(d.adaptive_motion_prediction_flag, 0);
            EXPECT_EQ(d.default_motion_prediction_flag, 1);
            EXPECT_EQ(d.adaptive_residual_prediction_flag, 1);
            // The reference layer and the inter-layer deblocking fields are sent only at
            // quality_id 0; a quality layer's header omits them.
            if (c.qualityId == 0) {
                EXPECT_EQ(l.dec.ref_layer_dq_id, l.enc.ref_layer_dq_id);
                EXPECT_EQ(l.dec.disable_inter_layer_deblocking_filter_idc, c.ilIdc);
                if (c.ilIdc != 1) {
            EXPECT_EQ(l.dec.inter_layer_slice_alpha_c0_offset_div2, 1);
        }
            }
        }
        // The flag is in the header only under all three conditions, so other cases don't compare
        // it.
        if (c.qualityId == 0 && c.refIdc && !c.restriction) {
            EXPECT_EQ(l.dec.store_ref_base_pic_flag, c.store);
        }
        // The full range 0 to 15 means that the slice carries all sixteen coefficients of a 4x4
        // block.
        EXPECT_EQ(d.scan_idx_start, 0);
        EXPECT_EQ(d.scan_idx_end, 15);
    }
}

TEST(KelH264EncSyntax, PrefixNalUnits) {
    KelH264EncSLyrData layer{};
    layer.nalHeader.nal_ref_idc = 0;
    layer.nalHeader.output_flag = 1;
    layer.nalHeader.temporal_id = 2;
    {
        Buffer b;
        // A non-reference prefix unit is its header and the SVC extension.
        EXPECT_EQ(KelPutPrefixNalUnit(&b.bs, &layer, false), 32u);
        Buffer c;
        // The last argument adds a four-byte start code: 32 + 32 = 64 bits.
        EXPECT_EQ(KelPutPrefixNalUnit(&c.bs, &layer, true), 64u);
        // 0x0E is nal_ref_idc 0 with nal_unit_type 14, in the first byte because `b` was written
        // without a start code.
        EXPECT_EQ(b.bytes[0], 0x0E);
    }
    layer.nalHeader.nal_ref_idc = 3;
    layer.store_ref_base_pic_flag = 1;
    // Set on purpose to a value the writer doesn't send: it must write 0 and also clear the field,
    // as checked below.
    layer.refPicState.adaptiveRefBasePicMarkingModeFlag = 1;
    Buffer b;
    const KelUint bits = KelPutPrefixNalUnit(&b.bs, &layer, false);
    // store 1, base marking mode 0, extension flag 0, stop bit: one byte.
    EXPECT_EQ(bits, 40u);
    EXPECT_EQ(b.Bits(32, 8), "10010000");
    EXPECT_EQ(layer.refPicState.adaptiveRefBasePicMarkingModeFlag, 0);
    KelH264DecSLyrData dec{};
    dec.nalHeader = layer.nalHeader;
    KelBitstream r = b.Reader(32);
    EXPECT_EQ(KelGetPrefixNalUnitRbsp(&r, &dec), KEL_H264_STATUS_Success);
    EXPECT_EQ(dec.store_ref_base_pic_flag, 1);
}

TEST(KelH264EncSyntax, SliceEnds) {
    struct Case {
        KelUint startBits;
        // With CABAC no stop bit is added here, since ending the arithmetic code already writes
        // it; that is why an aligned start costs exactly 16 bits.
        KelBool cabac;
        KelUint bits;
    } cases[] = {
        {0, true, 16},   // aligned: one cabac_zero_word
        {3, true, 21},   // 5 bits to the boundary, then two zero bytes
        {0, false, 8},   // rbsp_trailing_bits: 1000 0000
        {5, false, 3},
    };
    for (const Case &c : cases) {
        Buffer b;
        // Moves the writer to the case's start position: 0 bits write nothing, 3 write 111 and 5
        // write 00111. The expected count leaves these out, so 5 + 3 = 8 ends on the byte
        // boundary.
        KelPutBits(&b.bs, 0x7, c.startBits);
        EXPECT_EQ(KelPutSliceTrailingBits(&b.bs, c.cabac), c.bits);
        EXPECT_EQ(b.bs.bitInByte, 0u);
    }
}

}  // namespace
