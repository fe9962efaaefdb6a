// CABAC encoding: seeded random bins through our engine and the decoder's,
// every binarisation read back by the decoder's element readers, and the
// engine's fixed points (the dropped first bit, the flush).
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCabac.h"

namespace {

// One slice's worth of CABAC data: written by `put`, flushed after
// end_of_slice_flag 1, then read by `get` from the same initial contexts;
// the decoder must then see end_of_slice_flag 1.
struct RoundTrip {
    std::vector<KelUint8> buf = std::vector<KelUint8>(1 << 16, 0);
    KelBitstream bs{};
    KelEncCabac enc{};
    KelCtxVars encCtx{}, decCtx{};

    explicit RoundTrip(KelUint32 sliceType = 0, KelInt32 qp = 26, KelUint32 idc = 0) {
        KelBitstreamConstruct(&bs, buf.data(), buf.size());
        KelEncCabacInit_(&enc);
        KelCtxVarsInit_(&encCtx, sliceType, qp, idc);
        decCtx = encCtx;
    }
    void Finish() {
        KelPutBacLast_(&enc, &bs, 1);
        KelEncCabacEnd_(&enc, &bs);
    }
    // Starts the decoder over what was written.
    KelBitstream Reader(KelDecCabac *dec) {
        KelBitstream r;
        KelBitstreamConstruct(&r, buf.data(), (bs.bitPosition + 7) / 8);
        KelDecCabacInit_(dec, &r);
        return r;
    }
};

TEST(KelH264EncCabac, RandomBinsDecodeThroughTheDecodersEngine) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    for (int slice = 0; slice < 20; ++slice) {
        RoundTrip t(slice % 2 ? 2 : 0, static_cast<KelInt32>(rng() % 52), rng() % 3);
        // kind 0 regular (context, bin), 1 bypass, 2 terminating 0.
        struct Op {
            int kind;
            int ctx;
            KelUint32 bin;
        };
        std::vector<Op> ops(2000 + rng() % 2000);
        for (Op &op : ops) {
            const KelUint32 r = rng() % 100;
            op.kind = r < 80 ? 0 : r < 98 ? 1 : 2;
            op.ctx = static_cast<int>(rng() % kelCtxVarsCount);
            // Skewed bins, so that states walk towards both ends.
            op.bin = op.kind == 2 ? 0 : (rng() % 16 < (op.ctx % 2 ? 14u : 3u));
        }
        for (const Op &op : ops) {
            if (op.kind == 0) KelPutBac_(&t.enc, &t.bs, &t.encCtx.ctx[op.ctx], op.bin);
            if (op.kind == 1) KelPutBypass_(&t.enc, &t.bs, op.bin);
            if (op.kind == 2) KelPutBacLast_(&t.enc, &t.bs, 0);
        }
        t.Finish();
        EXPECT_EQ(t.bs.bitInByte, 0u);
        EXPECT_FALSE(KelEncBitsOverflowed(&t.bs));
        KelDecCabac dec;
        KelBitstream r = t.Reader(&dec);
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op &op = ops[i];
            KelUint32 got = 0;
            if (op.kind == 0) {
                // Decoding the same bins through the second copy of the contexts.
                got = KelGetBac_(&dec, &r, &t.decCtx.ctx[op.ctx]);
            } else if (op.kind == 1) {
                got = KelGetBypass_(&dec, &r);
            } else {
                got = KelGetBacLast_(&dec, &r);
            }
            ASSERT_EQ(got, op.bin) << "op " << i << " kind " << op.kind;
        }
        EXPECT_EQ(KelGetBacLast_(&dec, &r), 1u);
        // The decoder reads 16 bits at a time, yet its reader stands just
        // past the stop bit (the last 1 written), as I_PCM samples need.
        KelSizeT stopBitEnd = 0;
        for (KelSizeT byte = 0; byte < t.buf.size(); ++byte) {
            if (t.buf[byte]) stopBitEnd = 8 * byte + 8 - static_cast<KelSizeT>(std::countr_zero(t.buf[byte]));
        }
        EXPECT_EQ(r.bitPosition, stopBitEnd);
        for (int c = 0; c < kelCtxVarsCount; ++c) {
            ASSERT_EQ(t.decCtx.ctx[c].state, t.encCtx.ctx[c].state);
        }
    }
}

// The coder as the standard describes it, one doubling and one bit at a time,
// with outstanding bits for a carry still to come: the bits it writes, and
// the count of bits produced (the dropped first one included).
struct BitwiseCoder {
    KelUint32 range = 510, low = 0, outstanding = 0;
    bool first = true;
    std::string bits;
    void PutBit(KelUint32 b) {
        if (!first) bits += b ? '1' : '0';
        first = false;
        for (; outstanding != 0; --outstanding) bits += b ? '0' : '1';
    }
    void Renorm() {
        while (range < 256) {
            if (low >= 512) {
                PutBit(1);
                low -= 512;
            } else if (low < 256) {
                PutBit(0);
            } else {
                ++outstanding;
                low -= 256;
            }
            range <<= 1;
            low <<= 1;
        }
    }
    void Bin(KelCtxVar *ctx, KelUint32 bin) {
        const KelUint32 state = ctx->state, lps = KelCtxRangeLps_(range, state);
        range -= lps;
        if (bin != (state & 1)) {
            low += range;
            range = lps;
            ctx->state = kelCtxNextState[1][state];
        } else {
            ctx->state = kelCtxNextState[0][state];
        }
        Renorm();
    }
    void Bypass(KelUint32 bin) {
        low = (low << 1) + (bin ? range : 0);
        if (low >= 1024) {
            PutBit(1);
            low -= 1024;
        } else if (low < 512) {
            PutBit(0);
        } else {
            ++outstanding;
            low -= 512;
        }
    }
    void Terminate(KelUint32 bin) {
        range -= 2;
        if (bin) {
            low += range;
            range = 2;
        }
        Renorm();
    }
    void End() {
        PutBit((low >> 9) & 1);
        bits += (low >> 8) & 1 ? "11" : "01";
        while (bits.size() % 8 != 0) bits += '0';
    }
    size_t Produced() const { return bits.size() + outstanding + (first ? 0 : 1); }
};

// The engine against the bitwise coder: the same bits and the same count
// after every bin, over runs that keep carries pending across many
// produced bits and tiny slices.
TEST(KelH264EncCabac, WritesWhatTheBitwiseCoderWrites) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    for (int slice = 0; slice < 60; ++slice) {
        SCOPED_TRACE("slice " + std::to_string(slice));
        RoundTrip t(slice % 2 ? 2 : 0, static_cast<KelInt32>(rng() % 52), rng() % 3);
        KelCtxVars refCtx = t.encCtx;
        BitwiseCoder ref;
        const int ops = slice < 10 ? slice : 500 + static_cast<int>(rng() % 3000);
        for (int i = 0; i < ops; ++i) {
            const KelUint32 r = rng() % 100;
            if (r < 6) {
                // A stretch of bypass bins that keep the interval across
                // the point where a carry would start (every bit produced
                // outstanding, later settled either way); or of equal bins.
                const bool across = ref.low < 512 && ref.low + ref.range > 512 && r < 4;
                const KelUint32 equal = rng() % 4 != 0, n = 16 + rng() % 80;
                for (KelUint32 k = 0; k < n; ++k) {
                    const KelUint32 bin = across ? 2 * ref.low + ref.range <= 1024 : equal;
                    KelPutBypass_(&t.enc, &t.bs, bin);
                    ref.Bypass(bin);
                }
            } else if (r < 80) {
                const int ctx = static_cast<int>(rng() % kelCtxVarsCount);
                const KelUint32 bin = rng() % 16 < (ctx % 2 ? 14u : 3u);
                KelPutBac_(&t.enc, &t.bs, &t.encCtx.ctx[ctx], bin);
                ref.Bin(&refCtx.ctx[ctx], bin);
            } else if (r < 98) {
                const KelUint32 bin = rng() & 1;
                KelPutBypass_(&t.enc, &t.bs, bin);
                ref.Bypass(bin);
            } else {
                KelPutBacLast_(&t.enc, &t.bs, 0);
                ref.Terminate(0);
            }
            ASSERT_EQ(KelEncCabacBitCount_(&t.enc, &t.bs, 0), ref.Produced() + 9) << "op " << i;
        }
        t.Finish();
        ref.Terminate(1);
        ref.End();
        std::string got;
        for (size_t i = 0; i < t.bs.bitPosition; ++i) got += (t.buf[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        ASSERT_EQ(got, ref.bits);
    }
}

// Each element: values written one after another, read back in order.
TEST(KelH264EncCabac, EveryBinarisationReadsBack) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    RoundTrip t;
    KelCtxVar *e = t.encCtx.ctx;
    KelCtxVar *d = t.decCtx.ctx;
    struct Item {
        int element;
        KelInt32 value;
        KelUint32 inc;
        KelUint8 left[2], up[2];
    };
    std::vector<Item> items;
    const int mvds[] = {0, 1, -1, 2, 8, -8, 9, -9, 10, 100, -1000, 8191, -32767};
    for (int i = 0; i < 3000; ++i) {
        Item it{};
        it.element = static_cast<int>(rng() % 11);
        KelUint8 l0 = rng() & 1, l1 = rng() & 1, u0 = rng() & 1, u1 = rng() & 1;
        it.left[0] = l0, it.left[1] = l1, it.up[0] = u0, it.up[1] = u1;
        switch (it.element) {
            case 0: it.value = rng() % 25, it.inc = rng() % 3; break;                 // mb_type I
            case 1: it.value = rng() % 30, it.inc = 0; if (it.value == 4) it.value = 3; break;  // mb_type P
            case 2: it.value = rng() % 4; break;                                       // sub_mb_type
            case 3: it.value = rng() % 16; break;                                      // cbp luma
            case 4: it.value = rng() % 3, it.inc = rng() % 4; break;                   // cbp chroma
            case 5: it.value = static_cast<KelInt32>(rng() % 52) - 26, it.inc = rng() % 2; break;  // qp delta
            case 6: it.value = rng() % 8; break;                                       // rem intra mode
            case 7: it.value = rng() % 4, it.inc = rng() % 3; break;                   // chroma pred mode
            case 8: it.value = rng() % 20, it.inc = rng() % 4; break;                  // ref_idx
            case 9: it.value = mvds[rng() % 13], it.inc = rng() % 3; break;            // mvd x
            case 10: it.value = static_cast<KelInt32>(rng() % 2001) - 1000, it.inc = rng() % 3; break;  // mvd y
        }
        items.push_back(it);
    }
    for (const Item &it : items) {
        switch (it.element) {
            case 0: KelPutAeMbTypeI_(&t.enc, &t.bs, e + KEL_CTX_MB_TYPE, it.inc, it.value); break;
            case 1: KelPutAeMbTypeP_(&t.enc, &t.bs, e + KEL_CTX_MB_TYPE, it.value); break;
            case 2: KelPutAeSubMbType_(&t.enc, &t.bs, e + KEL_CTX_SUB_MB_TYPE, it.value); break;
            case 3: KelPutAeCbpLuma_(&t.enc, &t.bs, e + KEL_CTX_CBP_LUMA, it.left, it.up, it.value); break;
            case 4: KelPutAeCbpChroma_(&t.enc, &t.bs, e + KEL_CTX_CBP_CHROMA, it.inc, 4 + it.inc, it.value); break;
            case 5: KelPutAeMbQpDelta_(&t.enc, &t.bs, e + KEL_CTX_MB_QP_DELTA, it.inc, it.value); break;
            case 6: KelPutAeRemIntra4x4PredMode_(&t.enc, &t.bs, e + KEL_CTX_INTRA_PRED_MODE + 1, it.value); break;
            case 7: KelPutAeChromaPredMode_(&t.enc, &t.bs, e + KEL_CTX_INTRA_CHROMA_PRED_MODE, it.inc, it.value); break;
            case 8: KelPutAeRefIdx_(&t.enc, &t.bs, e + KEL_CTX_REF_IDX, it.inc, it.value); break;
            case 9: KelPutAeMvd_(&t.enc, &t.bs, e + KEL_CTX_MVD_X, it.inc, it.value); break;
            case 10: KelPutAeMvd_(&t.enc, &t.bs, e + KEL_CTX_MVD_Y, it.inc, it.value); break;
        }
    }
    t.Finish();
    KelDecCabac dec;
    KelBitstream r = t.Reader(&dec);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item &it = items[i];
        KelInt32 got = 0;
        switch (it.element) {
            case 0: got = KelGetAeMbTypeI_(&dec, &r, d + KEL_CTX_MB_TYPE, it.inc); break;
            case 1: got = KelGetAeMbTypeP_(&dec, &r, d + KEL_CTX_MB_TYPE); break;
            case 2: got = KelGetAeSubMbType_(&dec, &r, d + KEL_CTX_SUB_MB_TYPE); break;
            case 3: got = KelGetAeCbpLuma_(&dec, &r, d + KEL_CTX_CBP_LUMA, it.left, it.up); break;
            case 4: got = KelGetAeCbpChroma_(&dec, &r, d + KEL_CTX_CBP_CHROMA, it.inc, 4 + it.inc); break;
            case 5: got = KelGetAeMbQpDelta_(&dec, &r, d + KEL_CTX_MB_QP_DELTA, it.inc); break;
            case 6: got = KelGetAeRemIntra4x4PredMode_(&dec, &r, d + KEL_CTX_INTRA_PRED_MODE + 1); break;
            case 7: got = KelGetAeChromaPredMode_(&dec, &r, d + KEL_CTX_INTRA_CHROMA_PRED_MODE, it.inc); break;
            case 8: got = KelGetAeRefIdx_(&dec, &r, d + KEL_CTX_REF_IDX, it.inc); break;
            case 9: got = KelGetAeMvd_(&dec, &r, d + KEL_CTX_MVD_X, it.inc); break;
            case 10: got = KelGetAeMvd_(&dec, &r, d + KEL_CTX_MVD_Y, it.inc); break;
        }
        ASSERT_EQ(got, it.value) << "item " << i << " element " << it.element;
    }
    EXPECT_EQ(KelGetBacLast_(&dec, &r), 1u);
}

TEST(KelH264EncCabac, ResidualBlocksReadBack) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    RoundTrip t(2, 30, 0);
    struct Block {
        KelUint32 first, last, pitch, cat;
        std::vector<KelInt16> coef;
        std::vector<KelInt16> written;  // coef, with other blocks' levels beside it and a DC term under an AC block
        KelUint8 count;
        KelUint32 coded;
    };
    // Context offsets by block category: luma DC, AC, 4x4, chroma DC, chroma AC, 8x8.
    const int sigOff[] = {0, 15, 29, 44, 47, 0}, lvlOff[] = {0, 10, 20, 30, 39, 49}, cbfOff[] = {0, 4, 8, 12, 16, 0};
    std::vector<Block> blocks;
    const int magnitudes[] = {1, 2, 14, 15, 16, 300, 32767};
    for (int i = 0; i < 600; ++i) {
        Block b{};
        b.cat = rng() % 6;
        b.last = b.cat == 3 ? 3 : b.cat == 5 ? 63 : 15;
        b.first = (b.cat == 1 || b.cat == 4) ? 1 : 0;
        // 4x4 blocks alone (pitch 4) or inside an 8x8 group (pitch 8), as the encoder keeps luma.
        b.pitch = b.cat == 3 ? 2 : b.cat == 5 ? 8 : rng() % 2 ? 8 : 4;
        b.coef.assign(b.pitch == 8 ? 64 : 16, 0);
        const int density = static_cast<int>(rng() % 9);
        const int mag = magnitudes[rng() % 7];
        for (KelUint32 s = b.first; s <= b.last; ++s) {
            if (static_cast<int>(rng() % 8) >= density) continue;
            const KelUint8 *p = b.cat == 5 ? KelTblScanOrder8x8[s] : b.cat == 3 ? KelTblScanOrder2x2[s] : KelTblScanOrder4x4[s];
            const int v = 1 + static_cast<int>(rng() % mag);
            b.coef[p[0] + b.pitch * p[1]] = static_cast<KelInt16>(rng() & 1 ? -v : v);
        }
        if (b.cat == 5 && std::all_of(b.coef.begin(), b.coef.end(), [](KelInt16 v) { return v == 0; })) b.coef[63] = -1;
        b.written = b.coef;
        if (b.first == 1) b.written[0] = static_cast<KelInt16>(1 + rng() % 300);
        if (b.pitch == 8 && b.cat != 5) {
            for (KelUint32 k = 0; k < 64; ++k)
                if (k % 8 >= 4 || k >= 32) b.written[k] = static_cast<KelInt16>(rng());
        }
        blocks.push_back(b);
    }
    // 8x8 blocks use their own significance, last and level groups at the end of the table.
    auto groups = [](KelCtxVar *c, const Block &b, KelCtxVar **cbf, KelCtxVar **sig, KelCtxVar **last, KelCtxVar **lvl,
                     const int *sigOff, const int *lvlOff, const int *cbfOff) {
        *cbf = b.cat == 5 ? nullptr : c + KEL_CTX_CBF + cbfOff[b.cat];
        *sig = b.cat == 5 ? c + KEL_CTX_SIG + 61 : c + KEL_CTX_SIG + sigOff[b.cat];
        *last = b.cat == 5 ? c + KEL_CTX_LAST + 61 : c + KEL_CTX_LAST + sigOff[b.cat];
        *lvl = c + KEL_CTX_LEVEL + lvlOff[b.cat];
    };
    for (Block &b : blocks) {
        KelCtxVar *cbf, *sig, *last, *lvl;
        groups(t.encCtx.ctx, b, &cbf, &sig, &last, &lvl, sigOff, lvlOff, cbfOff);
        b.coded = KelPutResidualBlockCabac_(&t.enc, &t.bs, cbf, b.cat % 3, sig, last, lvl, b.written.data(), b.pitch,
                                            b.first, b.last, &b.count);
    }
    t.Finish();
    KelDecCabac dec;
    KelBitstream r = t.Reader(&dec);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block &b = blocks[i];
        KelCtxVar *cbf, *sig, *last, *lvl;
        groups(t.decCtx.ctx, b, &cbf, &sig, &last, &lvl, sigOff, lvlOff, cbfOff);
        std::vector<KelInt16> back(b.coef.size(), 0);
        KelUint8 count = 0;
        const KelUint32 coded = KelGetResidualBlockCabac_(&dec, &r, cbf, b.cat % 3, sig, last, lvl, back.data(),
                                                          b.pitch, b.first, b.last, &count);
        ASSERT_EQ(coded, b.coded) << "block " << i;
        ASSERT_EQ(count, b.count) << "block " << i;
        ASSERT_EQ(back, b.coef) << "block " << i << " category " << b.cat;
    }
    EXPECT_EQ(KelGetBacLast_(&dec, &r), 1u);
}

TEST(KelH264EncCabac, TheFirstBitOfASliceIsDropped) {
    // An LPS at the most probable state leaves a range of 9: five doublings,
    // each producing a bit or an outstanding bit. Of the bits produced, the
    // first one of the slice is never written.
    RoundTrip t;
    KelCtxVar ctx = KelCtxVarOf_(62, 0);
    KelPutBac_(&t.enc, &t.bs, &ctx, 1);
    EXPECT_EQ(t.enc.range, 9u << 5);
    EXPECT_EQ(KelEncCabacBitCount_(&t.enc, &t.bs, 0) - 9, 5u);
    // Each later bit is written: from range 288 the LPS range is 6, six more
    // doublings, eleven bits produced.
    KelCtxVar ctx2 = KelCtxVarOf_(62, 0);
    KelPutBac_(&t.enc, &t.bs, &ctx2, 1);
    EXPECT_EQ(KelEncCabacBitCount_(&t.enc, &t.bs, 0) - 9, 11u);
    EXPECT_EQ(KelCalcBitsFromInterval(2), 8u);
    EXPECT_EQ(KelCalcBitsFromInterval(256), 1u);
    EXPECT_EQ(KelCalcBitsFromInterval(512), 0u);
}

}  // namespace
