// Enhancement layers that predict their residual from the layer below: the
// decision on one macroblock, and whole 2- and 3-layer streams that our
// decoder must decode, every layer of every picture, to the encoder's own
// reconstruction, while the prediction is actually used and pays off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSvcStreams.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncMbEl.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncStreamSupport.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264MeTestSupport.h"

namespace {

using KelH264EncTest::Frame;

// Plain blocks and 16-byte aligned ones (the pictures).
using Heap = KelH264MeTest::Allocators;

// ---- The decision on one macroblock ----

// An enhancement layer of 2 x 2 macroblocks over a lower layer of one, whose
// residual picture holds a constant residual v.
struct Pair {
    Heap heap;
    KelImage residue{};
    KelMb lowerMbs[1]{};
    KelMb upperMbs[4]{};
    KelH264EncSLyrData lower{};
    KelH264EncSLyrData upper{};
    std::unique_ptr<KelH264EncSlice> slice{new KelH264EncSlice{}};
    explicit Pair(KelInt16 v) {
        EXPECT_NE(KelImageConstructResidue(&residue, 16, 16, false, heap.Get()), nullptr);
        for (KelUint32 r = 0; r < 16; ++r)
            for (KelUint32 x = 0; x < 16; ++x) residue.resLuma[0][r * residue.pitchY + x] = v;
        for (KelInt16 *c : residue.resChroma)
            for (KelUint32 r = 0; r < 8; ++r)
                for (KelUint32 x = 0; x < 8; ++x) c[r * residue.pitchC + x] = v;
        KelMbListInit(lowerMbs, 1);
        KelMbListInit(upperMbs, 4);
        lowerMbs[0].mode = KEL_CODEC_MB_P;
        lowerMbs[0].cbp = 1;
        lower.residueImage = &residue;
        lower.mbList = lowerMbs;
        lower.widthMbs = lower.heightMbs = 1;
        lower.numMbs = 1;
        lower.upper = &upper;
        upper.lower = &lower;
        upper.dependencyId = 1;
        upper.dqId = 16;
        upper.sMode = KEL_H264_SMODE_OneToTwo;
        upper.mbList = upperMbs;
        upper.widthMbs = upper.heightMbs = 2;
        upper.numMbs = 4;
    }
    ~Pair() { KelImageDestruct(&residue); }
};

TEST(KelH264EncEl, ResidualPredictionOnlyWhereItLowersTheLumaSad) {
    struct Case {
        const char *name;
        KelInt16 baseResidual;   // constant residual of the lower macroblock
        KelInt32 srcMinusPred;   // constant source minus prediction
        KelUint8 lowerMode;
        KelUint8 lowerCbp;
        KelUint8 lowerResidualPred;
        bool idr;
        bool off;
        KelUint8 want;
    };
    static const Case cases[] = {
        // Levels in the lower right 8x8 group (bit 3), the quadrant under
        // the macroblock.
        {"predicted residual equals the difference", 3, 3, KEL_CODEC_MB_P, 8, 0, false, false, 1},
        {"smaller but still lower", 1, 3, KEL_CODEC_MB_P, 8, 0, false, false, 1},
        // |3 - 6| = |3|: a tie keeps the flag 0.
        {"a tie", 6, 3, KEL_CODEC_MB_P, 8, 0, false, false, 0},
        {"worse", -2, 3, KEL_CODEC_MB_P, 8, 0, false, false, 0},
        {"lower macroblock skipped", 3, 3, KEL_CODEC_MB_PSKIP, 0, 0, false, false, 0},
        {"lower macroblock without levels", 3, 3, KEL_CODEC_MB_P, 0, 0, false, false, 0},
        // Levels only in other groups: the quadrant's residual is zero.
        {"quadrant without levels", 3, 3, KEL_CODEC_MB_P, 7, 0, false, false, 0},
        {"lower macroblock without levels but predicting its own", 3, 3, KEL_CODEC_MB_P, 0, 1, false, false, 1},
        {"lower macroblock intra", 3, 3, KEL_CODEC_MB_INTRA16x16, 8, 0, false, false, 0},
        {"IDR picture", 3, 3, KEL_CODEC_MB_P, 8, 0, true, false, 0},
        {"switched off", 3, 3, KEL_CODEC_MB_P, 8, 0, false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(c.baseResidual);
        p.lowerMbs[0].mode = c.lowerMode;
        p.lowerMbs[0].cbp = c.lowerCbp;
        p.lowerMbs[0].residualPredFlag = c.lowerResidualPred;
        p.upper.isIdr = c.idr;
        p.upper.residualPredOff = c.off;
        KelEncResidualWs &w = p.slice->ws;
        std::memset(w.predY, 100, sizeof w.predY);
        KelUint8 src[16 * 16];
        std::memset(src, 100 + c.srcMinusPred, sizeof src);
        // Macroblock 3 lies over the lower macroblock's bottom-right quadrant.
        KelMb *mb = &p.upperMbs[3];
        mb->residualPredFlag = 1;
        EXPECT_EQ(KelEncMbElResidualPred_(p.slice.get(), &p.upper, mb, src, 16), c.want);
        EXPECT_EQ(mb->residualPredFlag, c.want);
        if (!c.want) continue;
        EXPECT_EQ(p.slice->slice.mbX, 1u);
        EXPECT_EQ(p.slice->slice.mbY, 1u);
        for (KelInt16 v : w.blResidualY) ASSERT_EQ(v, c.baseResidual);
        for (KelInt16 v : w.blResidualCr) ASSERT_EQ(v, c.baseResidual);
    }
}

// After a macroblock is coded: which 4x4 blocks of an enhancement inter
// macroblock carry a total residual (an 8x8 transform block as one, in every
// codec version), and the lower layer keeping an inter macroblock's residual.
TEST(KelH264EncEl, KeepsResidualBlocksAndTheResidualForAbove) {
    struct Case {
        const char *name;
        KelUint8 transform8x8;
        KelUint32 codecVersion;
        KelUint8 want[16];
    };
    // One non-zero sample, in the 4x4 block at row 1, column 2 (the upper
    // right quadrant, which the coded block pattern names).
    static const Case cases[] = {
        {"4x4 transform", 0, 3, {0, 0, 0, 0, 0, 0, 1, 0}},
        {"8x8 transform, codec version 2", 1, 2, {0, 0, 1, 1, 0, 0, 1, 1}},
        {"8x8 transform, codec version 3", 1, 3, {0, 0, 1, 1, 0, 0, 1, 1}},
    };
    KelInt16 res[256 + 2 * 64] = {};
    res[16 * 5 + 9] = -2;
    res[256 + 7] = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(0);
        p.slice->slice.codecVersion = c.codecVersion;
        KelMb *mb = &p.upperMbs[2];
        mb->mode = KEL_CODEC_MB_P;
        mb->transform8x8 = c.transform8x8;
        p.slice->slice.cbpY = 2;
        KelEncMbElKeepForUpper_(&p.upper, p.slice.get(), 2, res);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(mb->resNonZero[k] != 0, c.want[k] != 0) << "block " << k;
        // A predicted residual counts without own luma levels; without
        // either, the luma residual is zero.
        p.slice->slice.cbpY = 0;
        mb->residualPredFlag = 1;
        KelEncMbElKeepForUpper_(&p.upper, p.slice.get(), 2, res);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(mb->resNonZero[k] != 0, c.want[k] != 0) << "predicted, block " << k;
        mb->residualPredFlag = 0;
        KelEncMbElKeepForUpper_(&p.upper, p.slice.get(), 2, res);
        for (KelUint8 e : mb->resNonZero) EXPECT_EQ(e, 0) << "no luma levels";
        p.slice->slice.cbpY = 2;
        // A skipped macroblock has none.
        mb->mode = KEL_CODEC_MB_PSKIP;
        std::memset(mb->resNonZero, 0, sizeof mb->resNonZero);
        KelEncMbElKeepForUpper_(&p.upper, p.slice.get(), 2, res);
        for (KelUint8 e : mb->resNonZero) EXPECT_EQ(e, 0);
    }
    Pair p(9);
    // Without levels or a predicted residual the layer above reads none of
    // it: none is kept.
    KelEncMbElKeepForUpper_(&p.lower, p.slice.get(), 0, res);
    EXPECT_EQ(p.residue.resLuma[0][5 * p.residue.pitchY + 9], 9);
    EXPECT_EQ(p.residue.resChroma[0][7], 9);
    // With luma levels (the record's coded block pattern) it is.
    p.slice->slice.cbpY = 1;
    KelEncMbElKeepForUpper_(&p.lower, p.slice.get(), 0, res);
    EXPECT_EQ(p.residue.resLuma[0][5 * p.residue.pitchY + 9], -2);
    EXPECT_EQ(p.residue.resLuma[0][0], 0);
    EXPECT_EQ(p.residue.resChroma[0][7], 4);
    EXPECT_EQ(p.residue.resChroma[1][0], 0);
    // Intra macroblocks keep nothing there.
    p.lowerMbs[0].mode = KEL_CODEC_MB_INTRA16x16;
    res[0] = 1;
    KelEncMbElKeepForUpper_(&p.lower, p.slice.get(), 0, res);
    EXPECT_EQ(p.residue.resLuma[0][0], 0);
}

// ---- Whole streams ----

// The first pictures of lavfi's testsrc2 with temporal noise, made once per
// size.
const std::vector<Frame> &Pictures(KelUint32 w, KelUint32 h, int n) {
    static std::map<std::pair<KelUint32, KelUint32>, std::vector<Frame>> made;
    std::vector<Frame> &all = made[{w, h}];
    if (all.empty()) all = KelH264EncTest::Generate(w, h, n);
    return all;
}

struct StreamCase {
    const char *name;
    KelUint32 layers;
    KelUint32 ecMode;  // 0 CAVLC, 1 CABAC
    KelUint32 threads;
    KelInt32 transformSelection;
    KelUint32 codecVersion;
    KelUint qp = 30;
    KelUint32 sliceBytes = 1u << 20;  // the largest slice the caller takes
    KelUint32 tMode = 0;
    int cutAt = -1;  // from this picture on the pictures are inverted (a scene cut)
    bool residualPred = true;
    KelInt32 decLoopMode = 0;  // 2: multi-loop decoding, lower layers' intra prediction not constrained
    KelUint32 qualityMask = 0;  // spatial layers (bit s) with a quality layer above their base
    KelUint qpQuality = 26;     // that quality layer's QP
    KelInt rcMethod = 0;        // rate control: 0 the fixed QPs above, else the controller's QPs
    KelUint32 kbps = 600;       // total target rate with rate control
};

// The SQ layers of a case, from the base up: each spatial layer's base, then
// its quality layer where it has one.
struct SqLayer {
    KelUint32 d, q;
};
std::vector<SqLayer> SqLayers(const StreamCase &c) {
    std::vector<SqLayer> out;
    for (KelUint32 d = 0; d < c.layers; ++d) {
        out.push_back({d, 0});
        if (c.qualityMask & (1u << d)) out.push_back({d, 1});
    }
    return out;
}

// What one encoding leaves, by layer and picture.
struct Coded {
    std::vector<KelUint8> stream;
    std::vector<std::vector<Frame>> recon;
    std::vector<std::vector<size_t>> bytes;
    std::vector<std::vector<KelUint32>> predicted;  // macroblocks with residual prediction
    std::vector<std::vector<KelUint32>> intraBl;    // I_BL macroblocks
};

// The caller's side of the encoder: slices kept by layer and thread, put in
// macroblock order (thread by thread) after each picture.
struct Sink {
    KelH264Encoder *enc = nullptr;
    KelUint32 maxBytes = 1u << 20;
    KelDataBuffer perThread[8];
    std::vector<KelUint8> pending[6][8];
};

KelDataBuffer *SinkBuffer(KelUint32 t, KelUint32 *maxBytes, void *user) {
    auto *s = static_cast<Sink *>(user);
    *maxBytes = s->maxBytes;
    return &s->perThread[t];
}

void SinkSlice(KelUint32 t, KelDataBuffer *b, void *user) {
    auto *s = static_cast<Sink *>(user);
    std::vector<KelUint8> &p = s->pending[KelH264EncoderCurrentSliceGetSQLyr(s->enc, t)][t];
    p.insert(p.end(), b->start, b->start + KelDataBufferGetLength(b));
}

// The layer's reconstruction, cropped and packed.
Frame Packed(const KelImage *rec, KelUint32 w, KelUint32 h) {
    Frame f;
    for (int k = 0; k < 3; ++k) {
        const KelUint8 *plane = k ? rec->chroma[k - 1] : rec->luma[0];
        const KelUint32 pitch = k ? rec->pitchC : rec->pitchY;
        for (KelUint32 y = 0; y < (k ? h / 2 : h); ++y) f.insert(f.end(), plane + y * pitch, plane + y * pitch + (k ? w / 2 : w));
    }
    return f;
}

KelUint32 LayerSize(KelUint32 top, KelUint32 layers, KelUint32 i) { return top >> (layers - 1 - i); }

Coded EncodeStream(const StreamCase &c, KelUint32 w, KelUint32 h, const std::vector<Frame> &src) {
    Heap heap;
    KelH264EncCfg cfg;
    KelH264EncCfgConstruct(&cfg, c.threads, w, h);
    KelH264EncCfgSetAnnexB(&cfg, true);
    KelH264EncCfgSetGdOn(&cfg, false);
    cfg.activeCodecVersion = static_cast<KelInt32>(c.codecVersion);
    cfg.decLoopMode = c.decLoopMode;
    KelH264EncSLyrCfg sLyr;
    KelH264EncSLyrCfgConstructDefault(&sLyr);
    sLyr.qLyrCfg[0].ecMode = c.ecMode;
    sLyr.qLyrCfg[0].rateController.method = c.rcMethod;
    sLyr.qLyrCfg[0].rateController.qpInit = c.qp;
    sLyr.transformSelection = c.transformSelection;
    // The diamond search in every layer: which macroblocks of the lower
    // layers end up intra at the scene cut (and so where I_BL is chosen)
    // follows the motion search.
    sLyr.tLyrCfg[0].meCfg.basic.method = 1;
    // The lower layers keep their unit levels: residual prediction needs a
    // lower residual to predict from (elimination drops most of it on these
    // small, smooth pictures).
    for (KelH264EncTLyrCfg &t : sLyr.tLyrCfg) t.meCfg.basic.isCoeffZeroingOn = false;
    sLyr.tMode = c.tMode;
    KelH264EncSLyrCfg sLyrs[3] = {sLyr, sLyr, sLyr};
    for (KelUint32 d = 0; d < 3; ++d) {
        if (!(c.qualityMask & (1u << d))) continue;
        sLyrs[d].numQLyrs = 2;
        sLyrs[d].qLyrCfg[1] = sLyr.qLyrCfg[0];
        sLyrs[d].qLyrCfg[1].rateController.qpInit = c.qpQuality;
    }
    const KelH264EncSLyrCfg *list[] = {&sLyrs[0], &sLyrs[1], &sLyrs[2], nullptr};
    list[c.layers] = nullptr;
    const std::vector<SqLayer> sq = SqLayers(c);
    const auto n = static_cast<KelUint32>(sq.size());
    KelH264Encoder enc;
    Coded out;
    EXPECT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.heap), nullptr) << enc.status;
    if (!enc.constructed) return out;
    KelH264EncoderSetResidualPrediction_(&enc, c.residualPred);
    if (c.rcMethod != 0) {
        EXPECT_EQ(KelH264EncoderSetRate(&enc, c.kbps), 0);
    }
    Sink sink;
    sink.enc = &enc;
    sink.maxBytes = c.sliceBytes;
    KelDataBuffer unit;
    KelDataBufferConstruct(&unit, 1024, &heap.heap);
    for (KelDataBuffer &b : sink.perThread) KelDataBufferConstruct(&b, 1u << 20, &heap.heap);
    auto append = [&](const KelDataBuffer &b) { out.stream.insert(out.stream.end(), b.start, b.start + b.length); };
    EXPECT_EQ(KelH264EncoderGetNumSQLyrs(&enc), n);
    for (KelUint32 i = 0; i < n; ++i) {
        EXPECT_EQ(KelH264EncoderGetSeqParamSet(&enc, i, &unit), 0);
        append(unit);
    }
    for (KelUint32 i = 0; i < n; ++i) {
        EXPECT_EQ(KelH264EncoderGetPicParamSets(&enc, i, &unit, nullptr), 0);
        append(unit);
    }
    out.recon.assign(n, {});
    out.bytes.assign(n, {});
    out.predicted.assign(n, {});
    out.intraBl.assign(n, {});
    KelYuv420Image img;
    KelYuv420ImageConstruct(&img, w, h, &heap.heap, &heap.heap);
    for (const Frame &f : src) {
        KelUint8 *planes[3] = {KelYuv420ImageGetStartPixelY(&img), KelYuv420ImageGetStartPixelU(&img),
                               KelYuv420ImageGetStartPixelV(&img)};
        const KelInt32 pitches[3] = {KelYuv420ImageGetPitchY(&img), KelYuv420ImageGetPitchU(&img),
                                     KelYuv420ImageGetPitchV(&img)};
        for (size_t k = 0, at = 0; k < 3; ++k)
            for (KelUint32 r = 0; r < (k ? h / 2 : h); at += k ? w / 2 : w, ++r)
                std::memcpy(planes[k] + r * pitches[k], &f[at], k ? w / 2 : w);
        const KelInt32 types[3] = {0, 0, 0};
        EXPECT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, types, &img, SinkBuffer, SinkSlice, &sink, 0, nullptr, 0), 0);
        for (KelUint32 i = 0; i < n; ++i) {
            const size_t before = out.stream.size();
            if (i == 0 && n > 1) {
                EXPECT_EQ(KelH264EncoderGetPrefixNalUnit(&enc, &unit), 0);
                append(unit);
            }
            for (std::vector<KelUint8> &p : sink.pending[i]) {
                out.stream.insert(out.stream.end(), p.begin(), p.end());
                p.clear();
            }
            out.bytes[i].push_back(out.stream.size() - before);
            KelUint32 predicted = 0, intraBl = 0;
            KelH264EncoderInterLayerMbs_(&enc, i, &predicted, &intraBl);
            out.predicted[i].push_back(predicted);
            out.intraBl[i].push_back(intraBl);
            out.recon[i].push_back(Packed(KelH264EncoderGetReconstruction(&enc, i), LayerSize(w, c.layers, sq[i].d),
                                          LayerSize(h, c.layers, sq[i].d)));
        }
    }
    KelYuv420ImageDestruct(&img);
    KelDataBufferDestruct(&unit);
    for (KelDataBuffer &b : sink.perThread) KelDataBufferDestruct(&b);
    KelH264EncoderDestruct(&enc);
    return out;
}

// Our decoder with layers 0 .. layer: that layer's pictures. Units of the
// layers above are refused as such.
std::vector<Frame> DecodeLayer(const std::vector<KelUint8> &s, KelUint32 layer, KelUint32 codecVersion) {
    std::vector<KelH264Status> errors;
    std::vector<Frame> pictures = KelH264EncTest::OurDecode(s, layer + 1, layer, &errors, codecVersion);
    std::erase(errors, KEL_H264_STATUS_InvalidSLyr);
    EXPECT_TRUE(errors.empty()) << "first status " << (errors.empty() ? 0 : errors[0]) << " of " << errors.size();
    return pictures;
}

using KelH264EncTest::LumaPsnr;

class KelH264EncElStream : public ::testing::Test {
  protected:
    void SetUp() override {
        if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
        ASSERT_TRUE(KelH264EncoderInitialize());
        ASSERT_TRUE(KelH264DecoderInitialize());
    }
    void TearDown() override {
        if (IsSkipped()) return;
        KelH264DecoderUninitialize();
        KelH264EncoderUninitialize();
    }
};

// Every layer of every picture (IDR, then P pictures that predict residuals
// wherever it pays) decodes to the encoder's reconstruction: the residual
// each lower layer kept, its up-sampling, the flag's coding, the skip rule
// and the deblocking strengths of residual-predicted macroblocks all agree
// with a decoder's. The lower layers use the 8x8 transform too where the
// case asks for it, so its up-sampling by transform block is exercised.
TEST_F(KelH264EncElStream, EveryLayerDecodesToTheReconstruction) {
    static const StreamCase cases[] = {
        {"2 layers CAVLC 1 thread", 2, 0, 1, 0, 2},
        {"2 layers CABAC 4 threads 8x8 transform codec version 3", 2, 1, 4, 1, 3, 26},
        {"2 layers CAVLC 8x8 transform by RD cost codec version 2", 2, 0, 1, 3, 2, 34},
        {"3 layers CABAC 1 thread", 3, 1, 1, 0, 2},
        {"3 layers CAVLC 4 threads 8x8 transform codec version 3", 3, 0, 4, 1, 3},
        // Macroblocks taken back at a slice's end are coded again in the next
        // slice; every second picture is a non-reference picture.
        {"2 layers CABAC 2 threads 300-byte slices temporal mode 1", 2, 1, 2, 0, 2, 28, 300, 1},
        // Intra macroblocks in the lower P pictures: I_BL above them.
        {"2 layers CAVLC scene cut", 2, 0, 1, 0, 2, 30, 1u << 20, 0, 2},
        {"3 layers CABAC 2 threads scene cut", 3, 1, 2, 0, 2, 30, 1u << 20, 0, 2},
        {"2 layers CABAC scene cut for multi-loop decoders", 2, 1, 1, 0, 2, 30, 1u << 20, 0, 2, true, 2},
        // The rate controller's QPs, which vary by macroblock.
        {"3 layers CAVLC 2 threads rate control", 3, 0, 2, 0, 3, 30, 1u << 20, 0, -1, true, 0, 0, 26, 1, 400},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        const KelUint32 w = c.layers == 2 ? 160 : 320, h = c.layers == 2 ? 96 : 192;
        std::vector<Frame> src = Pictures(w, h, 4);
        ASSERT_EQ(src.size(), 4u);
        for (size_t p = c.cutAt < 0 ? src.size() : static_cast<size_t>(c.cutAt); p < src.size(); ++p)
            for (KelUint8 &v : src[p]) v = static_cast<KelUint8>(255 - v);
        const Coded coded = EncodeStream(c, w, h, src);
        if (c.sliceBytes < (1u << 20)) {
            // More enhancement slices than pictures.
            size_t slices = 0;
            for (size_t i = 0; i + 4 < coded.stream.size(); ++i)
                slices += coded.stream[i] == 0 && coded.stream[i + 1] == 0 && coded.stream[i + 2] == 1 &&
                          (coded.stream[i + 3] & 31) == 20;
            EXPECT_GT(slices, 2 * src.size());
        }
        for (KelUint32 i = 0; i < c.layers; ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            ASSERT_EQ(coded.recon[i].size(), src.size());
            // Residual prediction is used in each enhancement P picture (not
            // at the cut), I_BL in the P picture at the cut.
            for (size_t p = 1; i > 0 && p < src.size(); ++p) {
                if (static_cast<int>(p) == c.cutAt) {
                    // Only over lower layers with constrained intra prediction.
                    EXPECT_EQ(coded.intraBl[i][p] > 0, c.decLoopMode != 2) << "picture " << p;
                } else {
                    EXPECT_GT(coded.predicted[i][p], 0u) << "picture " << p;
                }
            }
            const std::vector<Frame> ours = DecodeLayer(coded.stream, i, c.codecVersion);
            ASSERT_EQ(ours.size(), src.size());
            for (size_t p = 0; p < src.size(); ++p) EXPECT_TRUE(ours[p] == coded.recon[i][p]) << "picture " << p;
            // The standard's reference decoder, where it is beside the checkout.
            bool ran = false;
            int status = -1;
            const std::vector<Frame> ref = KelH264EncTest::ReferenceDecodeLayer(coded.stream, i, coded.recon[i][0].size(), &ran, &status);
            if (!ran) continue;
            EXPECT_EQ(status, 0) << "reference decoder";
            ASSERT_EQ(ref.size(), src.size()) << "reference decoder";
            for (size_t p = 0; p < src.size(); ++p) EXPECT_TRUE(ref[p] == coded.recon[i][p]) << "reference decoder, picture " << p;
        }
        for (size_t p = 0; p < src.size(); ++p)
            EXPECT_GT(LumaPsnr(coded.recon[c.layers - 1][p], src[p], static_cast<size_t>(w) * h), 30.0) << p;
    }
}

// Where motion compensation leaves the same residual in both layers (here a
// fade: every picture a little brighter than the one before), residual
// prediction makes the enhancement P pictures smaller, at about the same
// quality, than the same stream without it.
TEST_F(KelH264EncElStream, ResidualPredictionShrinksEnhancementPictures) {
    std::vector<Frame> src = Pictures(160, 96, 4);
    ASSERT_EQ(src.size(), 4u);
    for (size_t p = 0; p < src.size(); ++p)
        for (size_t i = 0; i < 160 * 96; ++i) src[p][i] = static_cast<KelUint8>(std::min<size_t>(255, src[p][i] + 3 * p));
    for (const KelUint32 ecMode : {0u, 1u}) {
        SCOPED_TRACE(ecMode ? "CABAC" : "CAVLC");
        StreamCase c{"on", 2, ecMode, 1, 0, 2};
        const Coded on = EncodeStream(c, 160, 96, src);
        c.residualPred = false;
        const Coded off = EncodeStream(c, 160, 96, src);
        ASSERT_EQ(on.bytes[1].size(), src.size());
        ASSERT_EQ(off.bytes[1].size(), src.size());
        size_t bytesOn = 0, bytesOff = 0;
        double psnrOn = 0, psnrOff = 0;
        for (size_t p = 1; p < src.size(); ++p) {
            EXPECT_GT(on.predicted[1][p], 0u);
            EXPECT_EQ(off.predicted[1][p], 0u);
            // The lower layer is the same either way.
            EXPECT_TRUE(on.recon[0][p] == off.recon[0][p]);
            bytesOn += on.bytes[1][p];
            bytesOff += off.bytes[1][p];
            psnrOn += LumaPsnr(on.recon[1][p], src[p], 160 * 96);
            psnrOff += LumaPsnr(off.recon[1][p], src[p], 160 * 96);
        }
        EXPECT_LT(bytesOn * 100, bytesOff * 97) << bytesOn << " bytes against " << bytesOff;
        EXPECT_GT(psnrOn, psnrOff - 3 * 0.2) << psnrOn / 3 << " dB against " << psnrOff / 3;
    }
}

// The operating points below the top temporal level of layer `at` (what a
// router thinning the stream leaves, made by the streams' extraction script)
// decode in the reference decoder, each picture one of the layer's
// reconstructions in order.
void CheckTemporalPoints(const std::vector<KelUint8> &stream, SqLayer at, const std::vector<Frame> &recon) {
    namespace fs = std::filesystem;
    const std::string python = KelTestFindProgram("python3");
    const fs::path reference = KelTestSvcReferenceDecoder();
    if (python.empty() || reference.empty()) {
        KEL_TEST_SVC_STREAMS_MISSING() << "no reference decoder (or python3) for the operating points";
    }
    const fs::path dir = fs::temp_directory_path() / ("kel-enc-points-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "all.264", std::ios::binary)
        .write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
    const std::string script =
        "import sys; sys.path.insert(0, sys.argv[1]); import extract_layer as x; "
        "data = open(sys.argv[2] + '/all.264', 'rb').read(); "
        "[open('%s/point_%d.264' % (sys.argv[2], t), 'wb').write(x.extract(data, int(sys.argv[3]), int(sys.argv[4]), t)) "
        "for t in range(3)]";
    ASSERT_EQ(keltest::RunToEnd({python, "-c", script, KelTestSvcStreamDir().string(), dir.string(), std::to_string(at.d),
                                 std::to_string(at.q)},
                                "", keltest::PeerOptions::Quiet())
                  .status,
              0);
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE("temporal level " + std::to_string(t));
        const std::string out = (dir / "out.yuv").string();
        fs::remove(out);
        const keltest::RunResult r = keltest::RunToEnd(
            {reference.string(), (dir / ("point_" + std::to_string(t) + ".264")).string(), out}, "",
            keltest::PeerOptions::MergedErrors());
        EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 400 ? r.output.size() - 400 : 0);
        std::ifstream f(out, std::ios::binary);
        const std::vector<KelUint8> yuv((std::istreambuf_iterator<char>(f)), {});
        const size_t bytes = recon[0].size();
        EXPECT_GT(yuv.size(), 0u);
        size_t next = 0;
        for (size_t p = 0; p + 1 <= yuv.size() / bytes; ++p) {
            const Frame picture(yuv.begin() + static_cast<std::ptrdiff_t>(p * bytes),
                                yuv.begin() + static_cast<std::ptrdiff_t>((p + 1) * bytes));
            while (next < recon.size() && recon[next] != picture) ++next;
            EXPECT_LT(next, recon.size()) << "picture " << p << " is none of the reconstructions";
            ++next;
        }
    }
    fs::remove_all(dir);
}

// Quality layers (quality_id 1 over a spatial layer's base, at a lower QP):
// every SQ layer decodes, in our decoder and in the standard's reference
// decoder, to the encoder's reconstruction: a base alone, a base with its
// quality layer (I_BL over the base's intra macroblocks, base mode and own
// motion over its inter ones, from the quality layer's own references), and
// the spatial layers above predicted from a quality layer. The quality layer
// is the better picture of the two.
TEST_F(KelH264EncElStream, QualityLayersDecodeToTheReconstruction) {
    static const StreamCase cases[] = {
        {"1 layer and its quality layer CAVLC", 1, 0, 1, 0, 2, 34, 1u << 20, 0, -1, true, 0, 1, 28},
        {"1 layer and its quality layer CABAC 2 threads 400-byte slices temporal mode 2", 1, 1, 2, 0, 2, 32, 400, 2,
         -1, true, 0, 1, 26},
        {"2 layers, a quality layer over the top, CABAC, scene cut", 2, 1, 1, 0, 2, 32, 1u << 20, 0, 2, true, 0, 2,
         26},
        {"2 layers, a quality layer over each, CAVLC, 4 threads, scene cut", 2, 0, 4, 0, 3, 32, 1u << 20, 0, 2, true,
         0, 3, 28},
        {"2 layers, a quality layer over the top, CABAC, rate control", 2, 1, 2, 0, 2, 32, 1u << 20, 0, -1, true, 0,
         2, 26, 1, 500},
        // References in the temporal layers, long-term ones in mode 4: the
        // quality layer repeats its base's marking and list modification.
        {"1 layer and its quality layer CAVLC temporal mode 3", 1, 0, 1, 0, 2, 34, 1u << 20, 3, -1, true, 0, 1, 28},
        {"2 layers, a quality layer over each, CABAC, temporal mode 4", 2, 1, 1, 0, 2, 32, 1u << 20, 4, -1, true, 0,
         3, 26},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        const KelUint32 w = 160, h = 96;
        std::vector<Frame> src = Pictures(w, h, 4);
        ASSERT_EQ(src.size(), 4u);
        for (size_t p = c.cutAt < 0 ? src.size() : static_cast<size_t>(c.cutAt); p < src.size(); ++p)
            for (KelUint8 &v : src[p]) v = static_cast<KelUint8>(255 - v);
        const Coded coded = EncodeStream(c, w, h, src);
        const std::vector<SqLayer> sq = SqLayers(c);
        ASSERT_EQ(coded.recon.size(), sq.size());
        for (KelUint32 i = 0; i < sq.size(); ++i) {
            SCOPED_TRACE("dependency layer " + std::to_string(sq[i].d) + " quality layer " + std::to_string(sq[i].q));
            ASSERT_EQ(coded.recon[i].size(), src.size());
            if (sq[i].q > 0 && sq[i].d == 0) {
                EXPECT_GT(coded.intraBl[i][0], 0u) << "I_BL over the base's intra";
            }
            std::vector<KelH264Status> errors;
            const std::vector<Frame> ours = KelH264EncTest::OurDecode(coded.stream, i + 1, i, &errors, c.codecVersion);
            std::erase(errors, KEL_H264_STATUS_InvalidSLyr);
            EXPECT_TRUE(errors.empty()) << "first status " << (errors.empty() ? 0 : errors[0]);
            ASSERT_EQ(ours.size(), src.size());
            for (size_t p = 0; p < src.size(); ++p) EXPECT_TRUE(ours[p] == coded.recon[i][p]) << "picture " << p;
            // Against the source (the top spatial layer's size).
            for (size_t p = 0; c.rcMethod == 0 && sq[i].q > 0 && sq[i].d + 1 == c.layers && p < src.size(); ++p) {
                EXPECT_GT(LumaPsnr(coded.recon[i][p], src[p], static_cast<size_t>(w) * h),
                          LumaPsnr(coded.recon[i - 1][p], src[p], static_cast<size_t>(w) * h) + 1.0)
                    << "picture " << p;
            }
            bool ran = false;
            int status = -1;
            const std::vector<Frame> ref =
                KelH264EncTest::ReferenceDecodeDq(coded.stream, sq[i].d, sq[i].q, coded.recon[i][0].size(), &ran, &status);
            if (!ran) continue;
            EXPECT_EQ(status, 0) << "reference decoder";
            ASSERT_EQ(ref.size(), src.size()) << "reference decoder";
            for (size_t p = 0; p < src.size(); ++p)
                EXPECT_TRUE(ref[p] == coded.recon[i][p]) << "reference decoder, picture " << p;
            // (This sink puts one prefix NAL unit before a base picture's
            // slices: thinning needs one slice per picture.)
            if (c.tMode >= 2 && c.threads == 1 && c.sliceBytes >= (1u << 20))
                CheckTemporalPoints(coded.stream, sq[i], coded.recon[i]);
        }
    }
}

}  // namespace
