// The macroblock layer on hand-built macroblocks (CAVLC) and the CABAC engine
// against an arithmetic encoder written from the standard's encoding process:
// element values, I_PCM, and every refusal of a value out of range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestH264StreamWriter.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecMbLayer.h"

namespace {

using KelTestH264::BitWriter;
using Bytes = std::vector<KelUint8>;

// One macroblock picture (1x1) of a base or an enhancement layer.
struct Mb {
    KelH264Pps pps{};
    KelMb mb{};
    KelUint8 sliceMap = 0;
    KelH264DecSLyrData layer{};
    KelH264DecSLyrData lower{};
    std::unique_ptr<KelSlice> slice = std::make_unique<KelSlice>();
    Bytes bytes;

    Mb(KelUint8 sliceType, KelUint8 qp) {
        *slice = KelSlice{};
        // The layer points into this same object, so an Mb has to stay where it was built; moving
        // it would leave these pointers on the old one.
        layer.pps = &pps;
        layer.mbs = &mb;
        layer.mbWidth = layer.mbHeight = 1;
        layer.numMbs = 1;
        layer.sliceMap = &sliceMap;
        slice->header.slice_type = sliceType;
        // The header starts zeroed, and a range of 0 to 0 would cover just the first coefficient,
        // so the full range 0 to 15 is set.
        slice->header.scan_idx_end = 15;
        slice->qp = qp;
        KelSetBlkNeighbors(slice->blkNeighbors, 0);
        KelInitNeighborMbCavlc(&mb, 0, 1, slice->mvCache, slice->refIdxCache);
    }
    // Parses one macroblock from the written bits, beginning `skip` bits in. The tests read the
    // result as a bit count, with 0 as refusal. Parsing changes the slice and the macroblock (the
    // QP, for one), so each case builds a fresh Mb.
    KelUint32 Cavlc(const BitWriter &w, KelUint skip = 0) {
        bytes = w.Bytes();
        bytes.insert(bytes.end(), {0x80, 0, 0, 0});
        KelBitstreamConstruct(&slice->bs, bytes.data(), bytes.size());
        KelSkipBits(&slice->bs, skip);
        return KelGetMbDataCavlc(&layer, slice.get(), 0, 0);
    }
};

TEST(KelH264DecMbLayer, IPcmAlignsAndTakesItsSamples) {
    Mb m(KEL_CODEC_SLICE_I, 30);
    BitWriter w;
    w.U(0, 4);   // the macroblock starts 4 bits into its byte
    w.Ue(25);    // 9 bits: ends 5 bits into the next byte
    w.AlignZero();
    for (int i = 0; i < 384; ++i) w.U(static_cast<uint32_t>(i * 7 % 256), 8);
    // 4 + 9 = 13 bits leave 3 alignment bits before bit 16, and 3 + 384 * 8 = 3075. The 9 bits of
    // mb_type are not in this sum, whereas the Intra 16x16 test does count its mb_type.
    EXPECT_EQ(m.Cavlc(w, 4), 3075u);
    EXPECT_EQ(m.mb.mode, KEL_CODEC_MB_IPCM);
    EXPECT_EQ(m.slice->lumaLevels[0][17], 17 * 7 % 256);
    // The samples come as 256 luma, 64 Cb and 64 Cr, so Cr starts at 320 and this is the last one,
    // number 383.
    EXPECT_EQ((&m.slice->chromaLevelsV[0][0])[63], (320 + 63) * 7 % 256);
}

TEST(KelH264DecMbLayer, Intra16x16TypesCarryTheirPatterns) {
    Mb m(KEL_CODEC_SLICE_I, 30);
    BitWriter w;
    // 13 = 1 + prediction 0 + 4 * chroma 0 + 12 for a luma pattern of 15. The code for 13 takes 7
    // bits.
    w.Ue(13);  // Intra 16x16, prediction 0, luma pattern 15, chroma 0
    w.Ue(0);   // intra_chroma_pred_mode
    w.Se(0);   // mb_qp_delta
    // With no neighbours the predicted coefficient count is 0, and in that table the single bit 1
    // means no coefficients.
    for (int b = 0; b < 17; ++b) w.Code("1");  // DC and 16 AC blocks without coefficients
    const KelUint32 bits = m.Cavlc(w);
    EXPECT_EQ(bits, 7u + 1 + 1 + 17);
    EXPECT_EQ(m.mb.mode, KEL_CODEC_MB_INTRA16x16);
    EXPECT_EQ(m.mb.cbp, 15);
}

TEST(KelH264DecMbLayer, QpDeltaWrapsWithinTheRange) {
    struct Case {
        KelInt32 delta;
        KelUint8 qp;  // 0: refused
    };
    // From QP 40, -26 gives 14 and 25 gives 65 - 52 = 13. The deltas 26 and -27 would also wrap to
    // valid QPs (14 and 13), so the range check must be on the delta, not on the result.
    for (const Case c : {Case{-26, 14}, Case{25, 13}, Case{26, 0}, Case{-27, 0}}) {
        Mb m(KEL_CODEC_SLICE_I, 40);
        BitWriter w;
        w.Ue(1);  // Intra 16x16 without residual patterns
        w.Ue(0);
        w.Se(c.delta);
        w.Code("1");  // DC block without coefficients
        const KelUint32 bits = m.Cavlc(w);
        EXPECT_EQ(bits != 0, c.qp != 0) << c.delta;
        if (c.qp) {
            EXPECT_EQ(m.slice->qp, c.qp) << c.delta;
        }
    }
}

TEST(KelH264DecMbLayer, RefusesValuesOutOfRange) {
    struct Case {
        const char *rule;
        KelUint8 sliceType;
        void (*write)(BitWriter &);
    };
    const Case cases[] = {
        {"I mb_type 26", KEL_CODEC_SLICE_I, [](BitWriter &w) { w.Ue(26); }},
        {"P mb_type 31", KEL_CODEC_SLICE_P, [](BitWriter &w) { w.Ue(31); }},
        {"mb_type 256 (wraps to 0 in 8 bits)", KEL_CODEC_SLICE_I, [](BitWriter &w) { w.Ue(256); }},
        {"sub_mb_type 4", KEL_CODEC_SLICE_P,
         [](BitWriter &w) {
             w.Ue(3);
             w.Ue(4);
         }},
        {"coded_block_pattern code 48", KEL_CODEC_SLICE_I,
         [](BitWriter &w) {
             w.Ue(0);
             // One flag for each 4x4 block, saying that its predicted mode is used, so no mode
             // bits follow.
             for (int i = 0; i < 16; ++i) w.Code("1");
             w.Ue(0);
             w.Ue(48);
         }},
        {"data ends inside the macroblock", KEL_CODEC_SLICE_I, [](BitWriter &w) {
             // 40 leading zeros call for 40 more bits after the first 1, but the bytes Cavlc
             // appends hold just 31 behind theirs.
             w.U(0, 20);
             w.U(0, 20);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        Mb m(c.sliceType, 30);
        BitWriter w;
        c.write(w);
        EXPECT_EQ(m.Cavlc(w), 0u);
    }
}

TEST(KelH264DecMbLayer, EnhancementMacroblocks) {
    {
        SCOPED_TRACE("base_mode_flag without a lower layer");
        Mb m(KEL_CODEC_SLICE_EI, 30);
        m.layer.nalHeader.dependency_id = 1;
        // The flag is inferred from the header, so no bit is written for it. The refusal has to
        // come from the null `lower`.
        m.slice->header.default_base_mode_flag = 1;
        EXPECT_EQ(m.Cavlc(BitWriter{}), 0u);
    }
    {
        SCOPED_TRACE("an empty scan range ends the macroblock after its prediction");
        Mb m(KEL_CODEC_SLICE_EI, 30);
        m.layer.nalHeader.quality_id = 1;
        m.layer.lower = &m.lower;
        m.slice->header.scan_idx_start = 5;
        m.slice->header.scan_idx_end = 4;
        BitWriter w;
        w.Ue(0);
        for (int i = 0; i < 16; ++i) w.Code("1");
        w.Ue(0);
        // Type, 16 prediction flags and chroma mode make 18 bits; no pattern, QP delta or
        // coefficients are read after them.
        EXPECT_EQ(m.Cavlc(w), 1u + 16 + 1);
        EXPECT_EQ(m.mb.cbp, 0);
    }
    {
        SCOPED_TRACE("base mode takes all four motion prediction flags");
        Mb m(KEL_CODEC_SLICE_EP, 30);
        m.layer.nalHeader.dependency_id = 1;
        m.layer.lower = &m.lower;
        // No mb_type is coded in base mode, so the test sets the kind itself. It matters for the
        // next element: code 0 means pattern 0 for inter but 47 for intra.
        m.mb.mode = KEL_CODEC_MB_P_BL;
        m.slice->header.default_base_mode_flag = 1;
        BitWriter w;
        w.Ue(0);  // coded_block_pattern 0 (inter column)
        EXPECT_GT(m.Cavlc(w), 0u);
        for (KelUint8 f : m.mb.motionPredFlag) EXPECT_EQ(f, 1);
    }
}

// ---- CABAC ----

// The arithmetic encoder of the standard (clause 9.3.4.2), for test streams.
class CabacWriter {
public:
    // Takes the contexts by value: the encoder adapts its own copy, and the decoder must start
    // from an equal, unadapted set.
    explicit CabacWriter(KelCtxVars ctx) : ctx_(ctx) {}
    void Bin(int slot, int bin) {
        KelCtxVar &c = ctx_.ctx[slot];
        // Field by field as the standard writes it, apart from the decoder's
        // one-byte moves.
        KelUint32 idx = KelCtxVarStateIdx_(c), mps = KelCtxVarMps_(c);
        // Bits 6 and 7 of the range pick one of four columns: 256 gives 0 and 510 gives 3. This
        // relies on Renorm keeping the range at 256 or more between bins.
        const KelUint32 lps = tblRLps[idx][(range_ >> 6) & 3];
        range_ -= lps;
        if (static_cast<KelUint32>(bin) != mps) {
            // The less probable symbol owns the upper part of the interval, so the base moves up
            // by what the other symbol keeps.
            low_ += range_;
            range_ = lps;
            // Tested on the old state, before the transition: only a miss in state 0 swaps the
            // more probable symbol.
            if (idx == 0) mps = 1 - mps;
            idx = transIdxLPS[idx];
        } else {
            idx = transIdxMPS[idx];
        }
        c = KelCtxVarOf_(idx, mps);
        Renorm();
    }
    Bytes Finish() {
        // A range of 2 makes Renorm shift seven times, which pushes out the settled bits of
        // `low_`; the next lines write the rest, the last bit forced to 1.
        range_ = 2;
        Renorm();
        Put((low_ >> 9) & 1);
        w_.U(((low_ >> 7) & 3) | 1, 2);
        w_.AlignZero();
        Bytes b = w_.Bytes();
        b.insert(b.end(), 8, 0);
        return b;
    }

private:
    void Renorm() {
        while (range_ < 256) {
            if (low_ < 256) {
                Put(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                Put(1);
            } else {
                // Between 256 and 511 the next bit is still open, since a later carry may change
                // it. It is counted, and Put settles it.
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    void Put(KelUint32 b) {
        // The first bit out of the 10-bit register carries no data and is dropped, but bits
        // outstanding behind it are still written.
        if (first_) {
            first_ = false;
        } else {
            w_.U(b, 1);
        }
        // Open bits are the opposite of the bit that settles them: with two outstanding, Put(1)
        // writes 1, 0, 0.
        for (; outstanding_ > 0; --outstanding_) w_.U(1 - b, 1);
    }
    KelCtxVars ctx_;
    BitWriter w_;
    KelUint32 low_ = 0, range_ = 510, outstanding_ = 0;
    bool first_ = true;
};

KelCtxVars Contexts(KelUint32 qp) {
    KelCtxVars c{};
    KelCtxVarsInit_(&c, KEL_CODEC_SLICE_P, static_cast<KelInt32>(qp), 0);
    return c;
}

TEST(KelH264DecCabac, BinsRoundTripThroughTheEncoder) {
    const uint32_t seed = keltest::Seed(37u);
    std::mt19937 rng(seed);
    std::vector<std::pair<int, int>> bins(5000);
    for (auto &[slot, bin] : bins) {
        slot = static_cast<int>(rng() % kelCtxVarsCount);
        bin = (rng() % 8) < 6 ? 1 : 0;  // skewed, so states move both ways
    }
    CabacWriter w(Contexts(30));
    for (auto [slot, bin] : bins) w.Bin(slot, bin);
    Bytes b = w.Finish();
    KelCtxVars ctx = Contexts(30);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, b.data(), b.size());
    KelDecCabac cabac;
    KelDecCabacInit_(&cabac, &bs);
    // Stops at the first mismatch, because after one wrong bin the decoder's state no longer
    // follows the encoder's.
    for (size_t i = 0; i < bins.size(); ++i)
        ASSERT_EQ(KelGetBac_(&cabac, &bs, &ctx.ctx[bins[i].first]), static_cast<KelUint32>(bins[i].second))
            << "bin " << i << " (" << keltest::SeedText(seed) << ")";
}

// Decodes one element from the bins of slot group `first` written as given.
template <typename Decode>
auto DecodeBins(const std::vector<std::pair<int, int>> &bins, Decode decode) {
    // Writer and reader must start from the same QP, or their states differ from the first bin.
    CabacWriter w(Contexts(26));
    for (auto [slot, bin] : bins) w.Bin(slot, bin);
    Bytes b = w.Finish();
    KelCtxVars ctx = Contexts(26);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, b.data(), b.size());
    KelDecCabac cabac;
    KelDecCabacInit_(&cabac, &bs);
    return decode(&cabac, &bs, &ctx);
}

TEST(KelH264DecCabac, QpDeltaAndReferenceIndexUnaryCodes) {
    const int q = KEL_CTX_MB_QP_DELTA;
    auto qpDelta = [](KelDecCabac *c, KelBitstream *bs, KelCtxVars *ctx) {
        return KelGetAeMbQpDelta_(c, bs, &ctx->ctx[KEL_CTX_MB_QP_DELTA], 0);
    };
    // The count k of ones maps to (k + 1) / 2 when odd and -k / 2 when even: 1, 2, 3 give 1, -1,
    // 2. The first bin has its own slot, the second uses q + 2 and all later ones q + 3.
    EXPECT_EQ(DecodeBins({{q, 1}, {q + 2, 0}}, qpDelta), 1);
    EXPECT_EQ(DecodeBins({{q, 1}, {q + 2, 1}, {q + 3, 0}}, qpDelta), -1);
    EXPECT_EQ(DecodeBins({{q, 1}, {q + 2, 1}, {q + 3, 1}, {q + 3, 0}}, qpDelta), 2);
    std::vector<std::pair<int, int>> longCode = {{q, 1}, {q + 2, 1}};
    // 62 ones in all, past the 52 that the lowest delta, -26, needs.
    for (int i = 0; i < 60; ++i) longCode.push_back({q + 3, 1});
    EXPECT_EQ(DecodeBins(longCode, qpDelta), kelCabacBadQpDelta);

    const int r = KEL_CTX_REF_IDX;
    auto refIdx = [](KelDecCabac *c, KelBitstream *bs, KelCtxVars *ctx) {
        return KelGetAeRefIdx_(c, bs, &ctx->ctx[KEL_CTX_REF_IDX], 0);
    };
    EXPECT_EQ(DecodeBins({{r, 1}, {r + 4, 1}, {r + 5, 0}}, refIdx), 2u);
    std::vector<std::pair<int, int>> longRef = {{r, 1}, {r + 4, 1}};
    // 42 ones without an end, while a reference index goes no higher than 31.
    for (int i = 0; i < 40; ++i) longRef.push_back({r + 5, 1});
    EXPECT_EQ(DecodeBins(longRef, refIdx), kelCabacBadRefIdx);
}

TEST(KelH264DecCabac, PMacroblockTypes) {
    const int t = KEL_CTX_MB_TYPE;
    auto type = [](KelDecCabac *c, KelBitstream *bs, KelCtxVars *ctx) {
        return KelGetAeMbTypeP_(c, bs, &ctx->ctx[KEL_CTX_MB_TYPE]);
    };
    EXPECT_EQ(DecodeBins({{t, 0}, {t + 1, 1}, {t + 3, 1}}, type), 1u);  // P_L0_L0_16x8
    // Intra types in P slices follow the five inter ones, so I_NxN, type 0, becomes 5 + 0. Its
    // suffix starts at t + 3, the slot that the third bin above also uses.
    EXPECT_EQ(DecodeBins({{t, 1}, {t + 3, 0}}, type), 5u);  // intra prefix, I_NxN
}

}  // namespace
