// Layer 0 coded with the hierarchical motion pre-search end to end: the
// streams decode to the encoder's reconstruction in every decoder whatever
// the layers, threads, entropy coder and temporal mode; the pre-search finds
// motion the diamond search alone cannot reach; and the rate controller
// measures the pictures with the pre-search's SADs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelMbAnalysis.h"
#include "Kel/Video/H264/Codec/Encoder/KelRC.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncStreamSupport.h"

namespace {

using namespace KelH264EncTest;

class KelH264EncHme : public KelH264EncoderEndToEnd {};

constexpr int kPanX = 24, kPanY = 12;  // samples per picture, beyond the diamond search's 8

// n pictures w x h of a smooth random texture (values on a 16-sample grid,
// interpolated, with finer detail on a 4-sample grid) panning by (kPanX,
// kPanY) samples per picture, with a little noise; chroma follows the luma
// texture.
std::vector<Frame> Pan(KelUint32 w, KelUint32 h, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    struct Grid {
        KelUint32 step, gw;
        std::vector<int> v;
        int At(KelUint32 x, KelUint32 y) const {
            const KelUint32 gx = x / step, gy = y / step;
            const int fx = static_cast<int>(x % step), fy = static_cast<int>(y % step), s = static_cast<int>(step);
            auto g = [&](KelUint32 a, KelUint32 b) { return v[static_cast<size_t>(b) * gw + a]; };
            const int top = g(gx, gy) * (s - fx) + g(gx + 1, gy) * fx;
            const int bottom = g(gx, gy + 1) * (s - fx) + g(gx + 1, gy + 1) * fx;
            return (top * (s - fy) + bottom * fy) / (s * s);
        }
    };
    auto make = [&](KelUint32 step, int lo, int span) {
        Grid g{step, (w + kPanX * n) / step + 3, {}};
        g.v.resize(static_cast<size_t>(g.gw) * ((h + kPanY * n) / step + 3));
        for (int &x : g.v) x = lo + static_cast<int>(rng() % static_cast<unsigned>(span));
        return g;
    };
    const Grid coarse = make(16, 30, 180), fine = make(4, -15, 31);
    auto tex = [&](KelUint32 x, KelUint32 y) { return std::clamp(coarse.At(x, y) + fine.At(x, y), 0, 255); };
    std::vector<Frame> frames;
    for (int p = 0; p < n; ++p) {
        Frame f;
        const KelUint32 ox = static_cast<KelUint32>(kPanX * p), oy = static_cast<KelUint32>(kPanY * p);
        for (KelUint32 y = 0; y < h; ++y)
            for (KelUint32 x = 0; x < w; ++x)
                f.push_back(static_cast<KelUint8>(std::clamp<int>(tex(x + ox, y + oy) + static_cast<int>(rng() % 5) - 2, 0, 255)));
        for (int c = 0; c < 2; ++c)
            for (KelUint32 y = 0; y < h / 2; ++y)
                for (KelUint32 x = 0; x < w / 2; ++x)
                    f.push_back(static_cast<KelUint8>(c ? 255 - tex(2 * x + ox, 2 * y + oy) / 2 : 64 + tex(2 * x + ox, 2 * y + oy) / 2));
        frames.push_back(f);
    }
    return frames;
}

void Hierarchical(KelH264EncCfg *, KelH264EncSLyrCfg *s) { s->tLyrCfg[0].meCfg.basic.method = 2; }
void Diamond(KelH264EncCfg *, KelH264EncSLyrCfg *s) { s->tLyrCfg[0].meCfg.basic.method = 1; }
// One level below the input, searched on a sparse grid of 2 x 2 blocks.
void OneLevelSparse(KelH264EncCfg *, KelH264EncSLyrCfg *s) {
    s->tLyrCfg[0].meCfg.basic.method = 2;
    s->tLyrCfg[0].meCfg.hme = KelHMeCfg{2, 2, 12, 12, 1};
}

struct HmeRow {
    EncCase c;
    bool pan;  // the panning texture, else lavfi's testsrc2
};

// Base layer bit-exact in ffmpeg and libopenh264, every layer in our decoder.
TEST_F(KelH264EncHme, StreamsDecodeToTheReconstruction) {
    if (Source(320, 192, 6).empty()) GTEST_SKIP() << "ffmpeg with lavfi needed (apt-get install ffmpeg)";
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    // name, w, h, ecMode, qp, iCodingMode, pictures, idrAt, minPsnr, threads,
    // sliceBytes, layers, cutAt, dblkOffset, transformSelection, walk, tMode, rcMethod, kbps, fps, gd, tune
    const HmeRow rows[] = {
        {{"1 layer CAVLC", 320, 192, 0, 28, 1, 6, -1, 30, 1, 1u << 20, 1, -1, true, 0, 0, 0, 0, 600, 30, false,
          Hierarchical},
         true},
        {{"1 layer CABAC 4 threads mode 3 rate 2", 320, 192, 1, 28, 1, 9, -1, 24, 4, 1u << 20, 1, -1, true, 0, 0, 3,
          2, 800, 30, false, Hierarchical},
         true},
        {{"2 layers CAVLC 2 threads mode 4 shared rate", 320, 192, 0, 30, 1, 9, -1, 24, 2, 1u << 20, 2, -1, true, 0,
          0, 4, 3, 900, 30, false, Hierarchical},
         true},
        {{"3 layers CABAC 4 threads 700-byte slices IDR", 320, 192, 1, 30, 1, 6, 3, 24, 4, 700, 3, -1, true, 0, 0, 0,
          0, 600, 30, false, Hierarchical},
         true},
        {{"2 layers CABAC 1 thread one sparse level rate 2", 320, 192, 1, 30, 1, 6, -1, 24, 1, 1u << 20, 2, -1, true,
          0, 0, 2, 2, 700, 30, false, OneLevelSparse},
         false},
        {{"1 layer CAVLC 2 threads degradation", 320, 192, 0, 34, 1, 8, -1, 20, 2, 1u << 20, 1, -1, true, 0, 0, 3, 2,
          60, 30, true, Hierarchical},
         false},
    };
    for (const HmeRow &r : rows) {
        SCOPED_TRACE(r.c.name);
        const std::vector<Frame> src = r.pan ? Pan(r.c.w, r.c.h, r.c.pictures, seed) : Source(r.c.w, r.c.h, r.c.pictures);
        std::vector<std::vector<Frame>> recon;
        std::vector<KelUint8> base;
        std::vector<size_t> baseEnds;
        const std::vector<KelUint8> stream = Encode(r.c, src, &recon, &base, &baseEnds);
        // Graceful degradation may drop input pictures: the checks take the coded ones.
        const size_t coded = recon[0].size();
        ASSERT_GT(coded, 0u);
        const std::vector<Frame> codedSrc(src.begin(), src.begin() + static_cast<long>(coded));
        if (!r.c.gdOn) {
            ASSERT_EQ(coded, src.size());
            const size_t luma = static_cast<size_t>(r.c.w) * r.c.h;
            for (size_t p = 0; p < src.size(); ++p)
                EXPECT_GE(LumaPsnr(recon[r.c.layers - 1][p], src[p], luma), r.c.minPsnr) << "picture " << p;
        }
        CheckDecoders(r.c, codedSrc, stream, recon, base, baseEnds);
    }
}

struct Coded {
    size_t bytes = 0;  // of the P pictures
    double psnr = 0;  // mean luma PSNR of the P pictures
};

Coded EncodeWith(void (*tune)(KelH264EncCfg *, KelH264EncSLyrCfg *), KelUint32 threads, const std::vector<Frame> &src,
                 std::vector<KelUint8> *stream = nullptr) {
    EncCase c{"pan", 320, 192, 0, 30, 1, static_cast<int>(src.size()), -1, 0, threads};
    c.tune = tune;
    std::vector<std::vector<Frame>> recon;
    std::vector<KelUint8> base;
    std::vector<size_t> baseEnds;
    std::vector<size_t> ends;
    const std::vector<KelUint8> s = Encode(c, src, &recon, &base, &baseEnds, &ends);
    CheckDecoders(c, src, s, recon, base, baseEnds);
    Coded r;
    r.bytes = s.size() - ends[0];
    for (size_t p = 1; p < src.size(); ++p) r.psnr += LumaPsnr(recon[0][p], src[p], 320 * 192);
    r.psnr /= static_cast<double>(src.size() - 1);
    if (stream) *stream = s;
    return r;
}

// A pan of 24 x 12 samples per picture is beyond the diamond search's 8 x 8
// window around its predictors: without the pre-search only the chain of
// neighbouring predictors carries the motion across the picture, and every
// slice start breaks it. The pre-search's candidates bring each macroblock's
// search there, so the same QP costs no more bits at the same quality, and far
// fewer with four slices.
TEST_F(KelH264EncHme, PreSearchReachesLargeMotion) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    if (Source(320, 192, 6).empty()) GTEST_SKIP() << "ffmpeg with lavfi needed (apt-get install ffmpeg)";
    const std::vector<Frame> src = Pan(320, 192, 5, seed);
    for (KelUint32 threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Coded diamond = EncodeWith(Diamond, threads, src);
        const Coded hme = EncodeWith(Hierarchical, threads, src);
        EXPECT_LE(hme.bytes * 100, diamond.bytes * (threads == 1 ? 100 : 85))
            << "P pictures: hierarchical " << hme.bytes << " bytes, diamond " << diamond.bytes;
        EXPECT_GE(hme.psnr + 0.2, diamond.psnr);
    }
}

// With the hierarchical rate-control methods the pre-processing measures
// each macroblock: the zero vector's SAD and, where the pre-search vector
// does better, its SAD; the controller's picture SAD is the sum of those.
// Without the pre-search (diamond search) both are the zero vector's.
TEST_F(KelH264EncHme, RateControlReadsThePreSearchSads) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    const std::vector<Frame> src = Pan(320, 192, 4, seed);
    for (int method : {2, 1}) {
        SCOPED_TRACE("motion method " + std::to_string(method));
        EncCase c{"rc", 320, 192, 0, 30, 1, 4, -1, 0, 2};
        c.rcMethod = 2;
        c.kbps = 800;
        Heap heap;
        KelH264EncSLyrCfg sLyr;
        KelH264EncCfg cfg = MakeCfg(c, &sLyr);
        sLyr.tLyrCfg[0].meCfg.basic.method = method;
        const KelH264EncSLyrCfg *list[] = {&sLyr, nullptr};
        KelH264Encoder enc;
        ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr) << enc.status;
        ASSERT_EQ(KelH264EncoderSetRate(&enc, c.kbps), 0);
        Output out;
        out.enc = &enc;
        for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, out.maxBytes, &heap.a);
        KelYuv420Image img;
        KelYuv420ImageConstruct(&img, c.w, c.h, &heap.a, &heap.a);
        const KelH264EncSLyrData *y = KelH264EncoderGetSLyrData_(&enc, 0);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(y->meMethod, static_cast<KelUint32>(method));
        for (size_t p = 0; p < src.size(); ++p) {
            Load(&img, src[p], c.w, c.h);
            ASSERT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, GetBuffer, Process, &out, 0, nullptr, 0), 0);
            out.EndPicture(1);
            // The first P picture is measured against the IDR picture before
            // any background marks exist; from the second on the records hold
            // this picture's measures.
            if (p < 2) continue;
            SCOPED_TRACE("picture " + std::to_string(p));
            KelUint64 pred = 0, zero = 0;
            KelUint32 moved = 0;
            for (KelUint32 k = 0; k < y->numMbs; ++k) {
                const KelMbAnalysis &a = y->mbInfo[k];
                EXPECT_LE(a.predSad, a.zeroSad);
                if (a.predMv) {
                    ++moved;
                    EXPECT_LT(a.predSad, a.zeroSad);
                }
                pred += a.predSad;
                zero += a.zeroSad;
            }
            EXPECT_EQ(static_cast<KelUint64>(y->rc->sadSum), std::min<KelUint64>(pred, INT32_MAX));
            if (method == 2) {
                // Most macroblocks move with the pan, and the pre-search says by how much.
                EXPECT_GT(moved * 2, y->numMbs);
                EXPECT_LT(pred * 3, zero * 2);
            } else {
                EXPECT_EQ(moved, 0u);
                EXPECT_EQ(pred, zero);
            }
        }
        KelYuv420ImageDestruct(&img);
        for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
        KelH264EncoderDestruct(&enc);
    }
}

}  // namespace
