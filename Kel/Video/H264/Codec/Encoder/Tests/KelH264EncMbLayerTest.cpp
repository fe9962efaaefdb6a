// Macroblock layers of whole slices, CAVLC and CABAC: random macroblocks of
// every kind written with our writers and read back by the decoder's
// macroblock parser, which must see the same syntax, levels and bit counts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecMbLayer.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncMbLayer.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSyntax.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncTestSupport.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

namespace {

// Random slices make a round trip: Fill draws a macroblock and notes what a parser should see, Run
// writes it and keeps the finished record, and Read parses the whole buffer, passing each
// macroblock to Skip or Compare. Writer and reader share the picture parameters and the buffer,
// and each tracks its own running QP and neighbours, so macroblocks must go through in address
// order from the same starting state. A smaller fixture then codes hand-made macroblocks and
// compares literal bit strings, which catches an error that writer and parser might share.
constexpr KelUint32 kW = 4, kH = 3, kNumMbs = kW * kH;

// Levels of one macroblock as the decoder lays them out.
struct Expected {
    KelInt16 luma[256];  // pitch 16
    KelInt16 cb[64], cr[64];  // pitch 8
    KelInt16 dcY[16], dcU[4], dcV[4];
    KelUint8 rem[16];  // the decoder's intra mode bytes
};

// Binds the shared helper to this slice's width, so writer and reader derive the same neighbour
// availability from an address.
KelUint8 Flags(KelUint32 mb) { return KelH264EncTest::Flags(mb, kW); }

// maxRef is the highest reference index, not a count: 1 means two references and 0 means one. It
// goes straight into num_ref_idx_l0_active_minus1.
struct SliceCase {
    const char *what;
    bool cabac, pSlice, t8x8, enhancement;
    KelUint8 maxRef;
};

// Good for one slice: construct, then call Run once. The layer records hold pointers to pps_ and
// into the macroblock vectors, so an object must not be copied and the vectors must not be
// resized.
class Slice {
public:
    Slice(const SliceCase &c, std::mt19937 &rng) : c_(c), rng_(rng) {
        KelInitPps(&pps_, 0, 0, c.cabac, 26, 0);
        pps_.transform_8x8_mode_flag = c.t8x8;
        // Draws an offset from -3 to 3.
        pps_.chroma_qp_index_offset = static_cast<KelInt8>(static_cast<int>(rng() % 7) - 3);
        enc_.pps = &pps_;
        enc_.mbList = encMbs_.data();
        enc_.widthMbs = kW;
        enc_.numMbs = kNumMbs;
        enc_.nalHeader.nal_ref_idc = 1;
        // Type 20 is the slice extension NAL unit of scalable streams; with it dependency_id
        // becomes 1. The decoder's layer takes a copy of this header below, so both sides choose
        // the same syntax.
        enc_.nalHeader.nal_unit_type = c.enhancement ? 20 : 1;
        enc_.nalHeader.dependency_id = c.enhancement;
        enc_.sMode = KEL_H264_SMODE_OneToTwo;
        dec_.pps = &pps_;
        dec_.mbs = decMbs_.data();
        dec_.mbWidth = kW;
        dec_.mbHeight = kH;
        dec_.numMbs = kNumMbs;
        dec_.nalHeader = enc_.nalHeader;
        dec_.lower = &decLower_;
        // Runs once the layer record is filled in, as it reads from it; the assignments that
        // follow then override the slice type and reference count for this case.
        KelInitSliceHeader(&enc_, &es_->slice.header);
        KelH264SliceHeader &h = es_->slice.header;
        h.slice_type = static_cast<KelUint8>((c.pSlice ? KEL_CODEC_SLICE_P : KEL_CODEC_SLICE_I) +
                                             (c.enhancement ? KEL_CODEC_SLICE_SVC_OFFSET : 0));
        h.num_ref_idx_l0_active_minus1 = c.maxRef;
        if (c.enhancement) h.adaptive_motion_prediction_flag = 1;
        es_->slice.qp = static_cast<KelUint8>(20 + rng() % 20);
        // Writing macroblocks moves slice.qp along, so the starting value is kept here for the
        // reader.
        sliceQp_ = es_->slice.qp;
    }

    void Run() {
        KelSlice *s = &es_->slice;
        KelBitstreamConstruct(&s->bs, buf_.data(), buf_.size());
        if (c_.cabac) {
            // No macroblock is written yet, so s->qp is still the slice QP. Read must initialise
            // its contexts from the same type and QP, or the two arithmetic coders part ways at
            // once.
            KelCtxVarsInit_(&s->ctxVars, s->header.slice_type, s->qp, 0);
            KelEncCabacInit_(&es_->cabac);
        }
        // Counts skipped macroblocks not yet written. The CAVLC writer raises it on a skip and
        // clears it when a coded macroblock puts the run into the stream.
        KelUint32 skipRun = 0;
        std::vector<KelUint32> bits(kNumMbs), runs(kNumMbs);
        for (KelUint32 a = 0; a < kNumMbs; ++a) {
            Fill(a);
            KelUint32 resBits = 0;
            if (c_.cabac) {
                bits[a] = KelPutMbDataCabac(&enc_, es_.get(), Flags(a), a, &resBits);
                // The end-of-slice flag follows every macroblock, skipped ones too, and is 1 only
                // after address 11, the last of 12.
                KelPutBacLast_(&es_->cabac, &s->bs, a + 1 == kNumMbs);
            } else {
                KelBitstream checkpoint{};
                // Saved before the call, because the writer resets the counter. After two skips a
                // coded macroblock has runs[a] = 2, which both bit-count checks need.
                runs[a] = skipRun;
                bits[a] = KelPutMbDataCavlc(&enc_, es_.get(), Flags(a), a, &resBits, &checkpoint, &skipRun);
                if (encMbs_[a].mode != KEL_CODEC_MB_PSKIP && c_.pSlice) {
                    // The checkpoint lies after a run and before a zero run.
                    const KelUint runBits = KelBitsUe16(static_cast<KelUint16>(runs[a]));
                    // bits[a] includes the run, so the position minus bits[a] is where this
                    // macroblock's output began. With a run of 3 (5 bits) and 4 bits of its own
                    // from position 0, the checkpoint is 9 - 9 + 5 = 5; with a run of 0 it is the
                    // start itself.
                    EXPECT_EQ(checkpoint.bitPosition, s->bs.bitPosition - bits[a] + (runs[a] ? runBits : 0));
                }
            }
            // Copied after writing, since the writer completes the record: Fill leaves the
            // pattern, QP delta and coefficient counts unset, and the QP it draws is replaced
            // where none is sent.
            expectedTotal_[a] = encMbs_[a];
        }
        if (c_.cabac) {
            KelEncCabacEnd_(&es_->cabac, &s->bs);
        } else {
            // Skips at the end of the slice have no coded macroblock to carry their run, so it is
            // written here; without it the reader would find too few macroblocks. CABAC codes a
            // flag per macroblock and has nothing pending.
            if (skipRun) KelPutUe16(&s->bs, static_cast<KelUint16>(skipRun));
            KelPutTrailingBits(&s->bs);
        }
        // Checked before reading back, as a full buffer would otherwise show up as confusing parse
        // errors.
        ASSERT_FALSE(KelEncBitsOverflowed(&s->bs));
        Read(bits, runs);
    }

private:
    // A non-zero level with magnitude 1 to mag and random sign. Zeros come from the callers, which
    // leave positions out.
    KelInt16 Level(int mag) {
        const int v = 1 + static_cast<int>(rng_() % mag);
        return static_cast<KelInt16>(rng_() & 1 ? -v : v);
    }

    // A random macroblock: its record, its levels and what the decoder
    // should see.
    void Fill(KelUint32 a) {
        KelMb &mb = encMbs_[a];
        mb = KelMb{};
        KelEncResidualWs &w = es_->ws;
        // One workspace serves all macroblocks in turn, so levels of the previous one must go
        // before new ones are drawn.
        std::memset(&w, 0, sizeof w);
        Expected &x = expected_[a];
        std::memset(&x, 0, sizeof x);
        KelSlice *s = &es_->slice;
        const KelUint32 kind = rng_() % (c_.pSlice ? 9 : 3);
        // One macroblock in four has levels up to 3000, to reach the long level codes as well as
        // the short ones.
        const int mag = (rng_() % 4 == 0) ? 3000 : 20;
        mb.qp = static_cast<KelUint8>(rng_() % 52);
        s->cbpY = static_cast<KelUint8>(rng_() % 16);
        // 0 means no chroma levels, 1 only DC, 2 DC and AC.
        s->cbpC = static_cast<KelUint8>(rng_() % 3);
        bool intra = false;
        if (c_.enhancement && rng_() % 4 == 0) {
            mb.baseModeFlag = 1;
            mb.mode = KEL_CODEC_MB_P_BL;
            mb.transform8x8 = c_.t8x8 && (rng_() & 1);
            mb.residualPredFlag = rng_() & 1;
        } else if (kind == 0) {
            mb.mode = KEL_CODEC_MB_INTRA4x4;
            intra = true;
            for (int k = 0; k < 16; ++k) {
                const KelUint8 m = static_cast<KelUint8>(rng_() % 9);
                if (rng_() & 1) {
                    // 0x80 marks a block that uses its predicted mode; no remainder is sent for it
                    // and the decoder keeps the same byte.
                    mb.intraPredModes[k] = 0x80;
                    x.rem[k] = 0x80;
                } else {
                    // rem_intra4x4_pred_mode is the mode minus bit 6 (set when
                    // the mode is above the predicted one).
                    const bool above = m > 0 && (rng_() & 1);
                    mb.intraPredModes[k] = static_cast<KelUint8>(m | (above ? 0x40 : 0));
                    x.rem[k] = static_cast<KelUint8>((m - (above ? 1 : 0)) & 7);
                    // A remainder has three bits, so mode 8 cannot be sent as not above the
                    // prediction; it is replaced by mode 7 with bit 6 set, remainder 6. Otherwise
                    // mode 5 gives remainder 5, or 4 when bit 6 is set.
                    if (!above && m == 8) mb.intraPredModes[k] = 0x47, x.rem[k] = 6;
                }
            }
            mb.intraChromaPredMode = static_cast<KelUint8>(rng_() % 4);
        } else if (kind == 1 || kind == 2) {
            mb.mode = KEL_CODEC_MB_INTRA16x16;
            intra = true;
            // Intra 16x16 signals its luma pattern within mb_type, which has room only for all
            // four 8x8 blocks or none.
            s->cbpY = (rng_() & 1) ? 15 : 0;
            mb.intraPredModes[0] = static_cast<KelUint8>(rng_() % 4);
            mb.intraChromaPredMode = static_cast<KelUint8>(rng_() % 4);
            // The luma DC levels are sent whatever the pattern, so they are drawn even when cbpY
            // is 0.
            for (int i = 0; i < 16; ++i)
                if (rng_() % 3 == 0) w.dcIntraY[i] = x.dcY[i] = Level(mag);
        } else if (kind == 3) {
            mb.mode = KEL_CODEC_MB_PSKIP;
            s->cbpY = s->cbpC = 0;
        } else {
            mb.mode = KEL_CODEC_MB_P;
            // Type 4 is the 8x8 split with every reference index implied to be 0, so it is drawn
            // only when there is more than one reference.
            mb.mbType = static_cast<KelUint8>(rng_() % (c_.maxRef ? 5 : 4));
            if (mb.mbType >= 3)
                for (KelUint8 &t : mb.subMbType) t = static_cast<KelUint8>(rng_() % 4 == 0 ? rng_() % 4 : 0);
            // The 8x8 transform cannot span partitions smaller than 8x8, so it needs every
            // sub-type to be 0.
            const bool noSub = mb.mbType < 3 || (!mb.subMbType[0] && !mb.subMbType[1] && !mb.subMbType[2] &&
                                                !mb.subMbType[3]);
            mb.transform8x8 = c_.t8x8 && noSub && (rng_() & 1);
            for (KelInt8 &r : mb.refIdx) r = static_cast<KelInt8>(mb.mbType == 4 ? 0 : rng_() % (c_.maxRef + 1));
            // The stream carries one index per partition, and Compare looks at all four 8x8
            // blocks. The blocks of a partition must therefore agree: 0 with 1 and 2 with 3 for
            // type 1, 0 with 2 and 1 with 3 for type 2, all four for type 0.
            if (mb.mbType == 1) mb.refIdx[1] = mb.refIdx[0], mb.refIdx[3] = mb.refIdx[2];
            if (mb.mbType == 2) mb.refIdx[2] = mb.refIdx[0], mb.refIdx[3] = mb.refIdx[1];
            if (mb.mbType == 0) mb.refIdx[1] = mb.refIdx[2] = mb.refIdx[3] = mb.refIdx[0];
            for (KelMv &d : mb.mvd) {
                // Mostly -12 to 12, and -600 to 600 for one vector in four, so long codes occur
                // too.
                const int range = rng_() % 4 == 0 ? 600 : 12;
                d = {static_cast<KelInt16>(static_cast<int>(rng_() % (2 * range + 1)) - range),
                     static_cast<KelInt16>(static_cast<int>(rng_() % (2 * range + 1)) - range)};
            }
            if (c_.enhancement) {
                mb.residualPredFlag = rng_() & 1;
                for (KelUint8 &f : mb.motionPredFlag) f = rng_() % 4 == 0;
            }
        }
        // A skip carries no levels; its expected arrays and the workspace stay zero.
        if (mb.mode == KEL_CODEC_MB_PSKIP) return;
        // Levels under the pattern, in the writer's layouts and the decoder's.
        KelInt16 *y = intra ? w.coefIntraY : w.coefY;
        KelInt16 *cb = intra ? w.coefIntraCb : w.coefCb, *cr = intra ? w.coefIntraCr : w.coefCr;
        KelInt16 *dcb = intra ? w.dcIntraCb : w.dcCb, *dcr = intra ? w.dcIntraCr : w.dcCr;
        const bool i16 = mb.mode == KEL_CODEC_MB_INTRA16x16 && !mb.baseModeFlag;
        for (int g = 0; g < 4; ++g) {
            if (!(s->cbpY >> g & 1)) continue;
            for (int i = 0; i < 64; ++i) {
                const int r = i / 8, col = i % 8;
                if (i16 && r % 4 == 0 && col % 4 == 0) continue;  // each block's DC is in the DC block
                // Position 63 is always filled, so a set pattern bit never stands for an all-zero
                // block. It is no block's DC position, so the test above does not drop it.
                if (rng_() % 4 == 0 || i == 63) {
                    y[64 * g + i] = Level(mag);
                    // The writer holds each 8x8 block as 64 consecutive levels, the decoder the
                    // macroblock as rows of 16. For g = 3 and i = 10 the row is 1 and the column
                    // 2: y[202] goes to luma[(8 + 1) * 16 + 8 + 2] = luma[154].
                    x.luma[(8 * (g / 2) + r) * 16 + 8 * (g % 2) + col] = y[64 * g + i];
                }
            }
        }
        for (int k = 0; k < 2; ++k) {
            KelInt16 *blocks = k ? cr : cb;
            KelInt16 *dc = k ? dcr : dcb;
            KelInt16 *plane = k ? x.cr : x.cb;
            KelInt16 *xdc = k ? x.dcV : x.dcU;
            for (int i = 0; i < 4 && s->cbpC >= 1; ++i)
                if (rng_() & 1) dc[i] = xdc[i] = Level(mag);
            for (int b = 0; b < 4 && s->cbpC == 2; ++b) {
                // The 77 is not copied to the expected plane, so a writer that coded it would fail
                // the comparison.
                blocks[16 * b] = 77;  // a block's own DC term is never coded
                for (int i = 1; i < 16; ++i) {
                    if (rng_() % 3 == 0) {
                        blocks[16 * b + i] = Level(mag);
                        // From 16 levels per 4x4 block to rows of 8: b = 3 and i = 6 give 4 + 32 +
                        // 8 + 2 = 46, which is row 5, column 6.
                        plane[4 * (b & 1) + 32 * (b >> 1) + 8 * (i / 4) + i % 4] = blocks[16 * b + i];
                    }
                }
            }
        }
    }

    // Plays the decoder's slice loop over the written bytes. The header is copied rather than
    // parsed, so the buffer starts directly with macroblock data.
    void Read(const std::vector<KelUint32> &bits, const std::vector<KelUint32> &runs) {
        auto s = std::make_unique<KelSlice>();
        const KelSlice &es = es_->slice;
        s->header = es.header;
        s->qp = sliceQp_;
        // The size is the written bits rounded up to bytes, 9 bits giving 2, so that reading too
        // far is noticed at the end.
        KelBitstreamConstruct(&s->bs, buf_.data(), (es.bs.bitPosition + 7) / 8);
        const bool isP = c_.pSlice;
        if (c_.cabac) {
            KelCtxVarsInit_(&s->ctxVars, s->header.slice_type, s->qp, 0);
            // Takes its first bits from the stream, so the bitstream must be constructed before
            // it.
            KelDecCabacInit_(&s->cabac, &s->bs);
        }
        s->qpPrev = 0;
        KelUint32 a = 0;
        while (a < kNumMbs) {
            if (isP && !c_.cabac) {
                KelBool ok = true;
                const KelUint32 run = KelH264ReadUe_(&s->bs, &ok);
                ASSERT_TRUE(ok);
                KelUint32 want = 0;
                while (a + want < kNumMbs && encMbs_[a + want].mode == KEL_CODEC_MB_PSKIP) ++want;
                // The run must equal the number of skipped macroblocks that follow in the
                // encoder's list. It may reach the end of the slice, and then no macroblock data
                // comes after it.
                EXPECT_EQ(run, want) << "mb " << a;
                for (KelUint32 k = 0; k < run; ++k) Skip(a++, s.get());
                if (a == kNumMbs) break;
            }
            KelMb *mb = &decMbs_[a];
            bool skipped = false;
            if (c_.cabac) {
                KelInitNeighborMbCabac(mb, Flags(a), kW, s.get());
                if (isP) skipped = KelGetBac_(&s->cabac, &s->bs, &s->ctxVars.ctx[KEL_CTX_MB_SKIP + s->ctxIncSkip]);
            } else {
                KelInitNeighborMbCavlc(mb, Flags(a), kW, s->mvCache, s->refIdxCache);
            }
            if (skipped) {
                ASSERT_EQ(encMbs_[a].mode, KEL_CODEC_MB_PSKIP) << "mb " << a;
                Skip(a, s.get());
            } else {
                SCOPED_TRACE("mb " + std::to_string(a) + " mode " + std::to_string(encMbs_[a].mode));
                KelSetBlkNeighbors(s->blkNeighbors, Flags(a));
                // A base-mode macroblock's kind comes from the layer below
                // before it is parsed (inter-layer prediction).
                if (encMbs_[a].baseModeFlag) mb->mode = encMbs_[a].mode;
                const KelUint32 r = c_.cabac ? KelGetMbDataCabac(&dec_, s.get(), a, Flags(a))
                                             : KelGetMbDataCavlc(&dec_, s.get(), a, Flags(a));
                ASSERT_NE(r, 0u);
                if (!c_.cabac) {
                    // The loop has already read the run, while the writer's count includes it, so
                    // its length is added back: 4 bits and a run of 3 make 4 + 5 = 9. A run of 0
                    // still costs one bit.
                    const KelUint runBits = isP ? KelBitsUe16(static_cast<KelUint16>(runs[a])) : 0;
                    EXPECT_EQ(r + runBits, bits[a]);
                }
                Compare(a, s.get());
                // Tells the next macroblock's CABAC parse whether this one sent a non-zero QP
                // delta. A delta is sent only for intra 16x16 or a non-zero pattern, hence the
                // first condition.
                s->qpPrev = (mb->mode == KEL_CODEC_MB_INTRA16x16 || mb->cbp) && mb->mbQpDelta != 0;
            }
            ++a;
            if (c_.cabac) {
                // a has been advanced, so it now equals the number of macroblocks read, matching
                // the a + 1 the writer tested.
                ASSERT_EQ(KelGetBacLast_(&s->cabac, &s->bs), a == kNumMbs ? 1u : 0u);
            }
        }
        EXPECT_FALSE(KelH264PastEnd_(&s->bs));
    }

    // Does for a skipped macroblock what the parser does for a coded one: later macroblocks read
    // this record as a neighbour, so it must be reset and given a mode and QP.
    void Skip(KelUint32 a, KelSlice *s) {
        EXPECT_EQ(encMbs_[a].mode, KEL_CODEC_MB_PSKIP) << "mb " << a;
        KelMb *mb = &decMbs_[a];
        KelMbReset_(mb);
        mb->mode = KEL_CODEC_MB_PSKIP;
        mb->qp = s->qp;
        s->qpPrev = 0;
        // The writer must have replaced the random QP from Fill with the running one, since a skip
        // sends no delta.
        EXPECT_EQ(encMbs_[a].qp, s->qp);
    }

    void Compare(KelUint32 a, const KelSlice *s) {
        const KelMb &e = expectedTotal_[a], &d = decMbs_[a];
        const Expected &x = expected_[a];
        EXPECT_EQ(d.baseModeFlag, e.baseModeFlag);
        EXPECT_EQ(d.residualPredFlag, e.residualPredFlag);
        EXPECT_EQ(d.cbp, e.cbp);
        EXPECT_EQ(d.qp, e.qp);
        EXPECT_EQ(d.mbQpDelta, e.mbQpDelta);
        EXPECT_EQ(d.transform8x8, e.transform8x8);
        // These counts pick the CAVLC tables of neighbouring blocks, so a wrong one would also
        // spoil later macroblocks.
        EXPECT_EQ(0, std::memcmp(d.totalCoeff, e.totalCoeff, sizeof d.totalCoeff));
        // A base-mode macroblock sends no type, prediction modes or motion, so there is nothing of
        // that kind to compare.
        if (!e.baseModeFlag) {
            EXPECT_EQ(d.mbType, e.mbType);
            if (e.mode < KEL_CODEC_MB_INTER) {
                EXPECT_EQ(d.intraChromaPredMode, e.intraChromaPredMode);
                if (e.mode == KEL_CODEC_MB_INTRA4x4) {
                    // Compared with the syntax bytes from Fill, as the encoder's record holds real
                    // modes with a marker bit.
                    EXPECT_EQ(0, std::memcmp(d.intraPredModes, x.rem, 16));
                }
            } else {
                EXPECT_EQ(0, std::memcmp(d.subMbType, e.subMbType, 4));
                EXPECT_EQ(0, std::memcmp(d.motionPredFlag, e.motionPredFlag, 4));
                for (int b = 0; b < 4; ++b) {
                    // A block whose motion is predicted from the layer below sends no reference
                    // index.
                    if (!e.motionPredFlag[b]) {
                        EXPECT_EQ(d.refIdx[b], e.refIdx[b]) << "8x8 block " << b;
                    }
                }
            }
        }
        // Whole arrays are compared, zeros included, so a level in the wrong place fails as surely
        // as a missing one.
        EXPECT_EQ(0, std::memcmp(&s->lumaLevels[0][0], x.luma, sizeof x.luma));
        EXPECT_EQ(0, std::memcmp(&s->chromaLevelsU[0][0], x.cb, sizeof x.cb));
        EXPECT_EQ(0, std::memcmp(&s->chromaLevelsV[0][0], x.cr, sizeof x.cr));
        EXPECT_EQ(0, std::memcmp(s->dcY, x.dcY, sizeof x.dcY));
        EXPECT_EQ(0, std::memcmp(s->dcU, x.dcU, sizeof x.dcU));
        EXPECT_EQ(0, std::memcmp(s->dcV, x.dcV, sizeof x.dcV));
    }

    SliceCase c_;
    // A reference, so successive slices continue one random sequence; a copy would give every
    // trial of a case the same slice. The generator must outlive this object.
    std::mt19937 &rng_;
    KelH264Pps pps_{};
    std::vector<KelMb> encMbs_ = std::vector<KelMb>(kNumMbs);
    std::vector<KelMb> decMbs_ = std::vector<KelMb>(kNumMbs);
    std::vector<KelMb> expectedTotal_ = std::vector<KelMb>(kNumMbs);
    std::vector<Expected> expected_ = std::vector<Expected>(kNumMbs);
    KelH264EncSLyrData enc_{};
    KelH264DecSLyrData dec_{}, decLower_{};
    std::unique_ptr<KelH264EncSlice> es_ = std::make_unique<KelH264EncSlice>();
    std::vector<KelUint8> buf_ = std::vector<KelUint8>(1 << 17, 0);
    KelUint8 sliceQp_ = 26;
};

// Eleven cases of 25 slices draw from one seed, which the trace prints so that a failure can be
// reproduced.
TEST(KelH264EncMbLayer, SlicesReadBackThroughTheDecoder) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const SliceCase cases[] = {
        {"CAVLC I", false, false, false, false, 0},
        {"CAVLC I 8x8 mode", false, false, true, false, 0},
        {"CAVLC P", false, true, false, false, 0},
        {"CAVLC P two references, 8x8", false, true, true, false, 1},
        {"CAVLC P five references", false, true, false, false, 4},
        {"CABAC I", true, false, true, false, 0},
        {"CABAC P", true, true, false, false, 0},
        {"CABAC P references, 8x8", true, true, true, false, 2},
        {"CAVLC EP", false, true, true, true, 1},
        {"CABAC EP", true, true, true, true, 1},
        {"CABAC EI", true, false, false, true, 0},
    };
    for (const SliceCase &c : cases) {
        for (int trial = 0; trial < 25; ++trial) {
            SCOPED_TRACE(std::string(c.what) + " trial " + std::to_string(trial));
            Slice slice(c, rng);
            slice.Run();
            // A fatal assertion inside Run only returns from that function, so the loop has to
            // check for itself and stop at the first bad slice.
            if (HasFatalFailure() || HasFailure()) return;
        }
    }
}

}  // namespace

namespace {

// One CAVLC P slice of coded and skipped 16x16 macroblocks, for the exact bits.
struct SmallSlice {
    KelH264Pps pps{};
    std::vector<KelMb> mbs = std::vector<KelMb>(8);
    KelH264EncSLyrData layer{};
    std::unique_ptr<KelH264EncSlice> es = std::make_unique<KelH264EncSlice>();
    std::vector<KelUint8> buf = std::vector<KelUint8>(256, 0);
    KelUint32 skipRun = 0;

    SmallSlice() {
        KelInitPps(&pps, 0, 0, 0, 26, 0);
        layer.pps = &pps;
        layer.mbList = mbs.data();
        layer.widthMbs = 8;
        layer.numMbs = 8;
        es->slice.header.slice_type = KEL_CODEC_SLICE_P;
        // KelInitSliceHeader is not used here, so the scan range is set by hand; 15 is the last of
        // a block's sixteen positions.
        es->slice.header.scan_idx_end = 15;
        KelBitstreamConstruct(&es->slice.bs, buf.data(), buf.size());
    }
    std::string Bits(KelSizeT from, KelSizeT to) const {
        std::string s;
        // Bits are stored highest first: bit 9 is buf[1] shifted right by 6. The range excludes
        // to.
        for (KelSizeT i = from; i < to; ++i) s += (buf[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
    // P_L0_16x16 with a zero mvd and the given pattern at QP qp.
    KelUint32 Put(KelUint32 a, KelUint16 mode, KelUint8 qp, KelUint8 cbpY, KelBitstream *checkpoint) {
        mbs[a] = KelMb{};
        mbs[a].mode = mode;
        mbs[a].qp = qp;
        es->slice.cbpY = cbpY;
        es->slice.cbpC = 0;
        std::memset(&es->ws, 0, sizeof es->ws);
        // A single level of 1 gives the pattern something to code, so a QP delta is sent.
        if (cbpY) es->ws.coefY[0] = 1;
        KelUint32 res = 0;
        // All eight macroblocks lie in one row, so the left neighbour is the only one there can
        // be. skipRun persists between calls, as in a real slice.
        return KelPutMbDataCavlc(&layer, es.get(), a ? KEL_MB_AVAIL_LEFT : 0, a, &res, checkpoint, &skipRun);
    }
};

TEST(KelH264EncMbLayer, SkipRunsAndCheckpoints) {
    SmallSlice t;
    KelBitstream cp{};
    // The writer returns 1 for a skip although the stream does not move, so its result is not
    // always the advance in position.
    for (KelUint32 a = 0; a < 3; ++a) EXPECT_EQ(t.Put(a, KEL_CODEC_MB_PSKIP, 26, 0, &cp), 1u);
    EXPECT_EQ(t.es->slice.bs.bitPosition, 0u);  // nothing written for skipped macroblocks
    EXPECT_EQ(t.skipRun, 3u);
    // mb_skip_run 3 is 00100; the macroblock's own bits start after it:
    // mb_type 0, mvd 0 0, coded_block_pattern 0 (code 0), each the bit 1; no
    // mb_qp_delta.
    t.es->slice.qp = 26;
    // 5 bits of run and 4 of its own make 9. QP 40 is asked for, but an empty pattern leaves no
    // way to send it.
    EXPECT_EQ(t.Put(3, KEL_CODEC_MB_P, 40, 0, &cp), 9u);
    EXPECT_EQ(t.Bits(0, 9), "00100" "1" "1" "1" "1");
    EXPECT_EQ(cp.bitPosition, 5u);
    EXPECT_EQ(t.skipRun, 0u);
    EXPECT_EQ(t.mbs[3].qp, 26);  // no residual: the last coded QP
    // Right after it, a run of 0 (the bit 1) lies after the checkpoint.
    const KelSizeT before = t.es->slice.bs.bitPosition;
    t.Put(4, KEL_CODEC_MB_P, 26, 0, &cp);
    EXPECT_EQ(cp.bitPosition, before);
}

// A delta must lie in -26 to 25, and QPs count modulo 52, so a difference outside that range is
// moved by 52 and still leads to the same QP.
TEST(KelH264EncMbLayer, QpDeltasWrapIntoTheirRange) {
    struct Case {
        KelUint8 last, qp;
        KelInt8 delta;
        const char *code;
    } cases[] = {
        {14, 40, -26, "00000110101"},  // 26 becomes -26: code 52
        {36, 10, -26, "00000110101"},  // -26 stays
        {26, 27, 1, "010"},
        {51, 0, 1, "010"},             // -51 becomes 1
    };
    for (const Case &c : cases) {
        // A fresh slice for each case, so every code starts at bit 0.
        SmallSlice t;
        KelBitstream cp{};
        t.es->slice.qp = c.last;
        // mb_skip_run 0, mb_type 0, mvd 0 0 (1 each), pattern 1 (inter code 2:
        // 011), then mb_qp_delta.
        t.Put(0, KEL_CODEC_MB_P, c.qp, 1, &cp);
        EXPECT_EQ(t.mbs[0].mbQpDelta, c.delta);
        EXPECT_EQ(t.Bits(0, 7), "1" "1" "1" "1" "011");
        const std::string code = c.code;
        // The fixed part takes 4 + 3 = 7 bits, so the delta starts at bit 7. A delta of -26 has
        // code number 52, sent as five zeros and 53 in binary; 1 has code number 1, sent as 010.
        EXPECT_EQ(t.Bits(7, 7 + code.size()), code);
        // The next macroblock's delta counts from this value, so it must be the real QP even after
        // wrapping.
        EXPECT_EQ(t.es->slice.qp, c.qp);
    }
}

}  // namespace
