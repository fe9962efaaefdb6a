// The intra mode decision: the 16x16 shortcuts and costs as tables of known
// numbers, the bounded search deciding as the full one, the tie orders, and
// the searches equal to their definitions (the codec's predictions tried
// mode by mode) on seeded random, extreme and flat pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecisionInternal.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

using KelH264EncTest::NewSlice;
using KelH264EncTest::SlicePtr;

// A picture of 3 x 3 macroblocks and the records the decision reads.
struct IntraPicture {
    static constexpr int kW = 3, kPitch = 48;
    std::vector<KelUint8> src = std::vector<KelUint8>(48 * 48, 128), rec = std::vector<KelUint8>(48 * 48, 128);
    std::vector<KelMb> mbs = std::vector<KelMb>(9);
    KelH264Pps pps{};
    KelH264EncSLyrData layer{};
    SlicePtr slice = NewSlice();
    IntraPicture(KelUint32 iCodingMode, KelUint8 qp) {
        layer.pps = &pps;
        layer.mbList = mbs.data();
        layer.widthMbs = kW;
        layer.iCodingMode = iCodingMode;
        slice->slice.qp = qp;
        for (KelMb &m : mbs) m.mode = KEL_CODEC_MB_INTRA16x16;
    }
    // Decides macroblock a with these neighbour flags (within a limit when
    // one is given).
    KelUint8 Decide(KelUint32 a, KelUint8 avail, KelUint32 *cost, const KelUint32 *limit = nullptr) {
        KelSetBlkNeighbors(slice->slice.blkNeighbors, avail);
        const int off = 16 * static_cast<int>(a / kW) * kPitch + 16 * static_cast<int>(a % kW);
        KelUint8 mode = 99;
        if (limit)
            KelChooseBestIntraLumaModeWithin_(slice.get(), &layer, &mbs[a], avail, src.data() + off, kPitch,
                                              rec.data() + off, kPitch, *limit, 0, cost, &mode);
        else
            KelChooseBestIntraLumaMode(slice.get(), &layer, &mbs[a], avail, src.data() + off, kPitch,
                                       rec.data() + off, kPitch, cost, &mode);
        return mode;
    }
};

constexpr KelUint8 kAll = KEL_MB_AVAIL_LEFT | KEL_MB_AVAIL_TOP | KEL_MB_AVAIL_TOP_LEFT | KEL_MB_AVAIL_TOP_RIGHT;

TEST(KelH264IntraModeDecision, SixteenByShortcutsAndCosts) {
    // No neighbours, 16x16 chosen (search off): DC 128, three quarters of the SAD.
    {
        IntraPicture p(2, 30);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) p.src[r * 48 + c] = static_cast<KelUint8>(128 + ((r + c) % 2 ? 7 : -5));
        KelUint32 cost = 0;
        EXPECT_EQ(p.Decide(0, 0, &cost), KEL_CODEC_MB_INTRA16x16);
        const KelUint32 sad = 128 * 7 + 128 * 5;
        EXPECT_EQ(cost, sad - (sad >> 2));
        EXPECT_EQ(p.mbs[0].intraPredModes[0], 2);
        EXPECT_EQ(p.mbs[0].mode, KEL_CODEC_MB_INTRA16x16);  // no 4x4 search ran
        // The fast analysis with every block flat chooses 16x16 too: half the SAD.
        IntraPicture q(1, 30);
        for (int i = 0; i < 256; ++i) q.src[(i / 16) * 48 + i % 16] = 140;
        EXPECT_EQ(q.Decide(0, 0, &cost), KEL_CODEC_MB_INTRA16x16);
        EXPECT_EQ(cost, 12u * 256 - 2 * ((12u * 256) >> 2));
    }
    // 12 flat blocks skip the fast 4x4 search; 11 do not.
    for (const int flat : {12, 11}) {
        IntraPicture p(1, 30);
        std::mt19937 rng(5);
        for (int b = 0; b < 16; ++b) {
            const int x = KelEncBlkX_(b), y = KelEncBlkY_(b);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    p.src[(16 + y + r) * 48 + 16 + x + c] =
                        static_cast<KelUint8>(b < flat ? 90 : (r * 4 + c) % 2 ? 200 : static_cast<int>(rng() % 60));
        }
        p.mbs[4].mode = 77;
        KelUint32 cost = 0;
        p.Decide(4, kAll, &cost);
        EXPECT_EQ(p.mbs[4].mode == KEL_CODEC_MB_INTRA4x4, flat == 11) << flat << " flat blocks";
    }
    // All sixteen blocks vertical: coded as 16x16 even when 4x4 is cheaper.
    {
        IntraPicture p(0, 20);
        for (int c = 0; c < 16; ++c) {
            const auto v = static_cast<KelUint8>(c * 13 % 200);
            p.rec[15 * 48 + 16 + c] = v;  // the row above macroblock 4
            for (int r = 0; r < 16; ++r) p.src[(16 + r) * 48 + 16 + c] = v;
        }
        p.rec[15 * 48 + 32] = 255;  // above-right differs: only vertical fits every block
        for (int r = 0; r < 16; ++r) p.rec[(16 + r) * 48 + 15] = static_cast<KelUint8>(r * 9);
        KelUint32 cost = 0;
        EXPECT_EQ(p.Decide(4, kAll, &cost), KEL_CODEC_MB_INTRA16x16);
        EXPECT_EQ(p.mbs[4].intraPredModes[0], 0);
        EXPECT_EQ(cost, 0u);
    }
}

// Sources and neighbours of every kind the search meets: noise, smooth
// ramps, edges.
std::vector<KelUint8> IntraEdgePicture(std::mt19937 &rng, int kind) {
    std::vector<KelUint8> p(48 * 48);
    const int amp = 1 + static_cast<int>(rng() % 120);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            int v = 0;
            if (kind == 0) v = static_cast<int>(rng() % 256);
            else if (kind == 1) v = 60 + x * 2 + y + static_cast<int>(rng() % 9);
            else v = ((x / 5 + y / 7) % 2 ? 40 : 40 + amp) + static_cast<int>(rng() % 5);
            p[static_cast<size_t>(y * 48 + x)] = static_cast<KelUint8>(v > 255 ? 255 : v);
        }
    return p;
}

// The search within a limit (the P picture's intra candidate) decides as the
// full one wherever the full one's choice is within the limit; past it,
// what it returns costs more than the limit.
TEST(KelH264IntraModeDecision, BoundedSearchDecidesAsTheFullOne) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    int cut = 0, kept4x4 = 0;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const KelUint32 iCodingMode = round % 2;  // full search on the reconstruction, fast on the source
        const KelUint8 qp = static_cast<KelUint8>(rng() % 52);
        const std::vector<KelUint8> src = IntraEdgePicture(rng, round % 3), rec = IntraEdgePicture(rng, (round + 1) % 3);
        IntraPicture full(iCodingMode, qp);
        full.src = src, full.rec = rec;
        KelUint32 fullCost = 0;
        const KelUint8 fullMode = full.Decide(4, kAll, &fullCost);
        // Limits below, at and above the full search's cost.
        const KelUint32 limits[] = {0, fullCost / 2, fullCost - (fullCost > 0), fullCost, fullCost + 1,
                                    fullCost * 2, 0xFFFFFFFFu};
        for (const KelUint32 limit : limits) {
            IntraPicture b(iCodingMode, qp);
            b.src = src, b.rec = rec;
            KelUint32 cost = 0;
            const KelUint8 mode = b.Decide(4, kAll, &cost, &limit);
            if (fullMode == KEL_CODEC_MB_INTRA4x4 && fullCost > limit) {
                // 4x4 lost to the limit; what is left costs more still.
                ASSERT_EQ(mode, KEL_CODEC_MB_INTRA16x16) << "limit " << limit;
                ASSERT_GT(cost, limit);
                ++cut;
                continue;
            }
            ASSERT_EQ(mode, fullMode) << "limit " << limit;
            ASSERT_EQ(cost, fullCost) << "limit " << limit;
            if (fullMode == KEL_CODEC_MB_INTRA4x4) {
                ++kept4x4;
                ASSERT_EQ(std::memcmp(b.mbs[4].intraPredModes, full.mbs[4].intraPredModes,
                                      sizeof full.mbs[4].intraPredModes),
                          0);
                ASSERT_EQ(std::memcmp(b.slice->ws.predIntra4x4, full.slice->ws.predIntra4x4,
                                      sizeof full.slice->ws.predIntra4x4),
                          0);
                ASSERT_EQ(b.rec, full.rec);  // the full search's reconstruction
            } else {
                ASSERT_EQ(b.mbs[4].intraPredModes[0], full.mbs[4].intraPredModes[0]);
                ASSERT_EQ(std::memcmp(b.slice->ws.predIntra16x16, full.slice->ws.predIntra16x16,
                                      sizeof full.slice->ws.predIntra16x16),
                          0);
            }
        }
    }
    // Both outcomes occurred.
    EXPECT_GT(cut, 50);
    EXPECT_GT(kept4x4, 50);
}

TEST(KelH264IntraModeDecision, TieOrders) {
    // Flat neighbours and source: every prediction is exact, so with lambda
    // 0 the first mode tried wins.
    std::vector<KelUint8> pic(16 * 16, 90);
    const KelUint8 *src = pic.data() + 4 * 16 + 4;
    KelUint8 pred[256], pred2[64];
    KelUint32 cost = 1;
    KelUint8 mode = 99;
    struct Case {
        KelUint8 avail;
        KelUint8 predMode;
        KelUint32 lambda;
        KelUint16 mask;
        KelUint8 want;
    } cases4[] = {
        {15, 2, 0, 0x1FF, 0}, {15, 2, 0, 0, 0},  // vertical tried even outside the mask
        {8, 2, 0, 0, 1},                          // only left: horizontal always tried
        {0, 2, 0, 0x1FF, 2},                      // nothing: DC
        {15, 2, 1, 0x1FF, 2},                     // the predicted mode costs no bits
        {15, 8, 1, 0, 8},                         // and joins the mask
        {13, 5, 1, 0, 5},
    };
    for (const Case &c : cases4) {
        KelIntra4x4Prediction(src, 16, src, 16, c.avail, c.lambda, &cost, &mode, pred, c.predMode, c.mask);
        EXPECT_EQ(mode, c.want) << "avail " << int(c.avail) << " predicted " << int(c.predMode);
        EXPECT_EQ(cost, c.avail ? 0u : 16u * (128 - 90));  // DC 128 without neighbours
    }
    std::vector<KelUint8> big(48 * 48, 90);
    const KelUint8 *m = big.data() + 16 * 48 + 16;
    KelIntra16x16Prediction(m, 48, m, 48, 15, 0, &cost, &mode, pred, 15);
    EXPECT_EQ(mode, 0);
    KelIntra16x16Prediction(m, 48, m, 48, 8, 0, &cost, &mode, pred, 15);
    EXPECT_EQ(mode, 1);
    KelIntraChromaPrediction(m, m, 48, m, m, 48, 15, 0, &cost, &mode, pred, pred2);
    EXPECT_EQ(mode, 2);
    KelIntraChromaPrediction(m, m, 48, m, m, 48, 8, 0, &cost, &mode, pred, pred2);
    EXPECT_EQ(mode, 1);
    // With lambda, DC's one-bit code wins the chroma tie: 2 x 64 x 0 + 1.
    KelIntraChromaPrediction(m, m, 48, m, m, 48, 15, 3, &cost, &mode, pred, pred2);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(cost, 3u);
}

// The 16x16 and chroma searches (costed without building every
// prediction) decide, cost and predict as trying each mode's prediction of
// the codec in the documented order would; the fast search's flatness
// analysis, its per-block codes and the flatness test in each of their
// forms give what its four tests per block define.
TEST(KelH264IntraModeDecision, SearchesEqualTheirDefinitions) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    auto sad = [](const KelUint8 *a, int ap, const KelUint8 *b, int bp, int n) {
        KelUint32 s = 0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) s += static_cast<KelUint32>(std::abs(a[r * ap + c] - b[r * bp + c]));
        return s;
    };
    int skipped = 0, searched = 0;
    std::vector<KelIntra16x16PredictionFn> lumaForms = {KelIntra16x16Prediction, KelIntra16x16PredictionBaseline_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) lumaForms.push_back(KelIntra16x16Prediction_AVX2_);
    EXPECT_EQ(KelIntra16x16PredictionFromFeatures(0), KelIntra16x16PredictionBaseline_);
    EXPECT_EQ(KelIntra16x16PredictionFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2),
              KelIntra16x16Prediction_AVX2_);
    std::vector<KelIntraChromaPredictionFn> chromaForms = {KelIntraChromaPrediction, KelIntraChromaPredictionBaseline_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) chromaForms.push_back(KelIntraChromaPrediction_AVX2_);
    EXPECT_EQ(KelIntraChromaPredictionFromFeatures(0), KelIntraChromaPredictionBaseline_);
    EXPECT_EQ(KelIntraChromaPredictionFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2),
              KelIntraChromaPrediction_AVX2_);
    std::vector<KelIntraIsFlatFn> flatForms = {KelIntraIsFlat_, KelIntraIsFlatBaseline_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) flatForms.push_back(KelIntraIsFlat_AVX2_);
    std::vector<KelIntraFlatCodesFn> codeForms = {KelIntraFlatCodesBaseline_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) codeForms.push_back(KelIntraFlatCodes_AVX2_);
    EXPECT_EQ(KelIntraFlatCodesFromFeatures(0), KelIntraFlatCodesBaseline_);
    EXPECT_EQ(KelIntraIsFlatFromFeatures(0), KelIntraIsFlatBaseline_);
    EXPECT_EQ(KelIntraIsFlatFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2), KelIntraIsFlat_AVX2_);
    for (int round = 0; round < 96; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<KelUint8> src = IntraEdgePicture(rng, round % 3), rec = IntraEdgePicture(rng, (round + 1) % 3);
        const KelUint8 *s = src.data() + 16 * 48 + 16, *nb = rec.data() + 16 * 48 + 16;
        const KelUint32 lambda = rng() % 3 ? static_cast<KelUint32>(rng() % 40) : 0;
        for (KelUint8 avail = 0; avail < 16; ++avail) {
            const KelUint16 mask = static_cast<KelUint16>(avail % 4 ? rng() % 16 : 15);
            // 16x16: vertical, horizontal, plane, DC; the first always tried.
            KelUint32 best = 0xFFFFFFFFu;
            KelUint8 want = 2, p[256], wantPred[256];
            const KelUint8 order[4] = {0, 1, 3, 2};
            bool first = true;
            for (const KelUint8 m : order) {
                if (KelIntraL16x16Compensate_(nb, 48, p, 16, avail, m) != KEL_H264_STATUS_Success) continue;
                if (!first && !((mask >> m) & 1)) continue;
                first = false;
                const KelUint32 c = sad(s, 48, p, 16, 16);
                if (c < best) best = c, want = m, std::memcpy(wantPred, p, 256);
            }
            KelUint32 cost = 0;
            KelUint8 mode = 99, pred[256];
            for (size_t f = 0; f < lumaForms.size(); ++f) {
                lumaForms[f](s, 48, nb, 48, avail, lambda, &cost, &mode, pred, mask);
                ASSERT_EQ(mode, want) << "form " << f << " avail " << int(avail) << " mask " << mask;
                ASSERT_EQ(cost, best) << "form " << f;
                ASSERT_EQ(std::memcmp(pred, wantPred, 256), 0) << "form " << f;
            }
            // Chroma: vertical, horizontal, plane, DC, with their mode bits.
            static constexpr KelUint32 kBits[4] = {1, 3, 3, 5};
            const KelUint8 *su = s + 16, *sv = s + 24, *ru = nb + 16, *rv = nb + 24;
            best = 0xFFFFFFFFu;
            want = 0;
            KelUint8 pu[64], pv[64], wantU[64], wantV[64], gotU[64], gotV[64];
            for (const KelUint8 m : {2, 1, 3, 0}) {
                if (KelIntraC8x8Compensate_(ru, 48, pu, 8, avail, m) != KEL_H264_STATUS_Success ||
                    KelIntraC8x8Compensate_(rv, 48, pv, 8, avail, m) != KEL_H264_STATUS_Success)
                    continue;
                const KelUint32 c = sad(su, 48, pu, 8, 8) + sad(sv, 48, pv, 8, 8) + kBits[m] * lambda;
                if (c < best) best = c, want = m, std::memcpy(wantU, pu, 64), std::memcpy(wantV, pv, 64);
            }
            for (size_t f = 0; f < chromaForms.size(); ++f) {
                chromaForms[f](su, sv, 48, ru, rv, 48, avail, lambda, &cost, &mode, gotU, gotV);
                ASSERT_EQ(mode, want) << "chroma form " << f << ", avail " << int(avail);
                ASSERT_EQ(cost, best) << "chroma form " << f;
                ASSERT_EQ(std::memcmp(gotU, wantU, 64), 0) << "chroma form " << f;
                ASSERT_EQ(std::memcmp(gotV, wantV, 64), 0) << "chroma form " << f;
            }
        }
        // Flatness: sources near the threshold (ramps with noise of a few
        // levels) so that every outcome of the tests occurs.
        std::vector<KelUint8> flat(48 * 48);
        const int noise = 1 + static_cast<int>(rng() % 8), dx = static_cast<int>(rng() % 3), dy = static_cast<int>(rng() % 3);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                flat[static_cast<size_t>(y * 48 + x)] =
                    static_cast<KelUint8>(std::min(255, 40 + dx * x + dy * y + static_cast<int>(rng() % noise)));
        const KelUint8 *f = flat.data() + 16 * 48 + 16;
        const KelUint32 qp = rng() % 52;
        const int t = tblThreshDir[qp];
        auto isFlat = [t](int a, int b, int c, int d) { return std::abs(3 * a - b - c - d) < t ? 1 : 0; };
        static constexpr KelUint16 kMasks[16] = {0x1FF, 0x005, 0x006, 0x004, 0x074, 0x005, 0x006, 0x004,
                                                 0x18C, 0x005, 0x006, 0x004, 0x1FC, 0x005, 0x006, 0x004};
        KelUint16 wantMasks[16];
        KelUint8 wantCodes[16];
        int nVert = 0, nHor = 0, nBoth = 0;
        for (int b = 0; b < 16; ++b) {
            const KelUint8 *q = f + KelEncBlkY_(b) * 48 + KelEncBlkX_(b);
            auto at = [&](int r, int c) { return static_cast<int>(q[r * 48 + c]); };
            const int vert = isFlat(at(0, 0), at(1, 0), at(2, 0), at(3, 0)) & isFlat(at(0, 2), at(1, 2), at(2, 2), at(3, 2));
            const int hor = isFlat(at(0, 0), at(0, 1), at(0, 2), at(0, 3)) & isFlat(at(2, 0), at(2, 1), at(2, 2), at(2, 3));
            const int dr = isFlat(at(0, 0), at(1, 1), at(2, 2), at(3, 3)), dl = isFlat(at(0, 3), at(1, 2), at(2, 1), at(3, 0));
            nVert += vert, nHor += hor, nBoth += vert & hor;
            wantCodes[b] = static_cast<KelUint8>(vert | hor << 1 | dr << 2 | dl << 3);
            wantMasks[b] = kMasks[wantCodes[b]];
        }
        for (const KelIntraFlatCodesFn codesForm : codeForms) {
            KelUint8 codes[16];
            codesForm(f, 48, t, codes);
            ASSERT_EQ(std::memcmp(codes, wantCodes, sizeof codes), 0);
        }
        const bool wantSkip = nBoth >= 12 || nVert >= 12 || nHor >= 12;
        KelUint16 masks[16], mask16 = 0xBEEF;
        ASSERT_EQ(KelIntraAnalyseFlatness_(f, 48, qp, masks, &mask16), wantSkip);
        ASSERT_EQ(std::memcmp(masks, wantMasks, sizeof masks), 0);
        if (wantSkip)
            EXPECT_EQ(mask16, nBoth >= 12 ? 4 : nVert >= 12 ? 5 : 6);
        else
            EXPECT_EQ(mask16, 0xBEEF);
        // The answer alone (it may stop early) is the same, with the same
        // 16x16 modes, in each of its forms this processor runs.
        for (const KelIntraIsFlatFn isFlatForm : flatForms) {
            KelUint16 quick16 = 0xBEEF;
            ASSERT_EQ(isFlatForm(f, 48, qp, &quick16), wantSkip);
            EXPECT_EQ(quick16, mask16);
        }
        ++(wantSkip ? skipped : searched);
    }
    EXPECT_GT(skipped, 10);
    EXPECT_GT(searched, 10);
}

TEST(KelH264IntraModeDecision, ConstrainedIntraNeighbours) {
    std::vector<KelMb> mbs(9);
    for (KelMb &m : mbs) m.mode = KEL_CODEC_MB_INTRA4x4;
    mbs[3].mode = KEL_CODEC_MB_INTRA_BL;  // left of 4: intra from the base layer
    mbs[1].mode = KEL_CODEC_MB_P;         // above
    EXPECT_EQ(KelIntraConstrainAvail_(mbs.data(), 4, 3, -1, 15), 2 | 1);
    EXPECT_EQ(KelIntraConstrainAvail_(mbs.data(), 4, 3, 0, 15), 1);      // above-left lies in intra macroblock 0
    EXPECT_EQ(KelIntraConstrainAvail_(mbs.data(), 4, 3, 3, 15), 15);     // inside the macroblock
    EXPECT_EQ(KelIntraConstrainAvail_(mbs.data(), 4, 3, 5, 15), 8 | 2);  // above-right in macroblock 2
    EXPECT_EQ(KelIntraConstrainAvail_(mbs.data(), 4, 3, 2, 15), 4 | 2);  // left and above-left in 3
}

}  // namespace

namespace {

// The 4x4 search decides, costs and predicts as trying the codec's
// prediction of each mode in the documented order would (the first mode the
// neighbours allow always, the others when in the mask or predicted), on
// noise, on extremes (0 and 255 only) and on flat areas where many modes
// tie, under every combination of neighbours; every form of this processor
// and the one chosen for it.
TEST(KelH264IntraModeDecision, FourByFourSearchEqualsItsDefinition) {
    std::vector<KelIntra4x4PredictionFn> forms = {KelIntra4x4Prediction};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back(KelIntra4x4Prediction_AVX2_);
    EXPECT_EQ(KelIntra4x4PredictionFromFeatures(0), KelIntra4x4Prediction);
    EXPECT_EQ(KelIntra4x4PredictionFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2),
              KelIntra4x4Prediction_AVX2_);
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelUint8> src(12 * 12), nb(12 * 12);
    for (int round = 0; round < 96; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (std::vector<KelUint8> *pic : {&src, &nb})
            for (KelUint8 &v : *pic)
                v = static_cast<KelUint8>(round % 3 == 0   ? (rng() & 1) * 255
                                          : round % 3 == 1 ? rng() % 256
                                                           : 100 + rng() % 3);
        const KelUint8 *s = src.data() + 4 * 12 + 4, *n = nb.data() + 4 * 12 + 4;
        for (KelUint8 avail = 0; avail < 16; ++avail) {
            const KelUint32 lambda = rng() % 4 ? static_cast<KelUint32>(rng() % 59) : 0;
            const KelUint8 predMode = static_cast<KelUint8>(rng() % 9);
            const KelUint16 mask = static_cast<KelUint16>(rng() % 3 ? rng() % 512 : 0x1FF);
            KelUint32 best = 0xFFFFFFFFu;
            KelUint8 want = 2, p[16], wantPred[16];
            bool first = true;
            for (const KelUint8 m : {0, 3, 7, 1, 8, 4, 5, 6, 2}) {
                if (KelIntraL4x4Compensate_(n, 12, p, 4, avail, m) != KEL_H264_STATUS_Success) continue;
                if (!first && m != predMode && !((mask >> m) & 1)) continue;
                first = false;
                KelUint32 c = m == predMode ? 0 : 4 * lambda;
                for (int i = 0; i < 16; ++i) c += static_cast<KelUint32>(std::abs(s[(i / 4) * 12 + i % 4] - p[i]));
                if (c < best) best = c, want = m, std::memcpy(wantPred, p, 16);
            }
            for (size_t f = 0; f < forms.size(); ++f) {
                KelUint32 cost = 0;
                KelUint8 mode = 99, pred[16];
                forms[f](s, 12, n, 12, avail, lambda, &cost, &mode, pred, predMode, mask);
                ASSERT_EQ(mode, want) << "form " << f << " avail " << int(avail) << " mask " << mask
                                      << " predicted " << int(predMode);
                ASSERT_EQ(cost, best) << "form " << f;
                ASSERT_EQ(std::memcmp(pred, wantPred, 16), 0) << "form " << f;
            }
        }
    }
}

TEST(KelH264IntraModeDecision, FourByFourPredictionsEqualTheCodecs) {
    std::vector<KelIntra4x4PredictFn> forms = {KelIntra4x4Predict_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back(KelIntra4x4Predict_AVX2_);
    EXPECT_EQ(KelIntra4x4PredictFromFeatures(0), KelIntra4x4Predict_);
    EXPECT_EQ(KelIntra4x4PredictFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2), KelIntra4x4Predict_AVX2_);
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelUint8> pic(12 * 12);
    for (int round = 0; round < 64; ++round) {
        for (KelUint8 &v : pic) v = static_cast<KelUint8>(round % 4 == 0 ? (rng() & 1) * 255 : rng() % 256);
        const KelUint8 *nb = pic.data() + 4 * 12 + 4;
        for (KelUint8 avail = 0; avail < 16; ++avail)
            for (KelUint8 m = 0; m < 9; ++m) {
                KelUint8 want[16], got[16];
                if (KelIntraL4x4Compensate_(nb, 12, want, 4, avail, m) != KEL_H264_STATUS_Success) continue;
                for (size_t f = 0; f < forms.size(); ++f) {
                    forms[f](nb, 12, avail, m, got);
                    ASSERT_EQ(std::memcmp(want, got, 16), 0)
                        << "form " << f << " mode " << int(m) << " avail " << int(avail);
                }
            }
    }
}

}  // namespace

// The macroblock's sixteen 4x4 searches give the same sum, modes,
// predictions, reconstruction and stop in every form this processor runs,
// on the reconstruction and on the source, with neighbours of all kinds
// (4x4 ones with their modes), masks and stops.
TEST(KelH264IntraModeDecision, FourByFourBlocksFormsAgree) {
    const KelUint32 seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    std::vector<KelIntra4x4BlocksFn> forms = {KelIntra4x4BlocksBaseline_};
    if (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) forms.push_back(KelIntra4x4Blocks_AVX2_);
    EXPECT_EQ(KelIntra4x4BlocksFromFeatures(0), KelIntra4x4BlocksBaseline_);
    EXPECT_EQ(KelIntra4x4BlocksFromFeatures(KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2), KelIntra4x4Blocks_AVX2_);
    int stopped = 0, searched = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const KelUint32 iCodingMode = round % 2;
        const KelUint8 qp = static_cast<KelUint8>(rng() % 52);
        const KelUint8 avail = static_cast<KelUint8>(rng() % 16);
        const std::vector<KelUint8> src = IntraEdgePicture(rng, round % 3), rec = IntraEdgePicture(rng, (round + 1) % 3);
        std::vector<KelMb> mbs(9);
        for (KelMb &m : mbs) {
            m.mode = rng() % 2 ? KEL_CODEC_MB_INTRA4x4 : KEL_CODEC_MB_INTRA16x16;
            for (KelUint8 &v : m.intraPredModes) v = static_cast<KelUint8>(rng() % 9);
        }
        KelUint16 masks[16];
        for (KelUint16 &m : masks) m = static_cast<KelUint16>(rng() % 3 ? 0x1FF : rng() % 0x200);
        const KelUint32 lambda = static_cast<KelUint32>(rng() % 40);
        const KelUint64 fixed = 24ull * lambda, stop = rng() % 2 ? ~0ull : fixed + rng() % 3000;
        KelUint64 wantSum = 0;
        bool wantPlain = false;
        IntraPicture want(iCodingMode, qp);
        for (size_t f = 0; f < forms.size(); ++f) {
            IntraPicture p(iCodingMode, qp);
            p.src = src, p.rec = rec, p.mbs = mbs;
            p.layer.mbList = p.mbs.data();
            p.pps.constrained_intra_pred_flag = round % 5 == 0;
            KelSetBlkNeighbors(p.slice->slice.blkNeighbors, avail);
            const int off = 16 * IntraPicture::kPitch + 16;
            bool isPlain = false;
            const KelUint64 sum = forms[f](p.slice.get(), &p.layer, &p.mbs[4], p.src.data() + off, IntraPicture::kPitch,
                                           p.rec.data() + off, IntraPicture::kPitch, masks, lambda, fixed, stop,
                                           &isPlain);
            if (f == 0) {
                wantSum = sum, wantPlain = isPlain;
                want.rec = p.rec, want.mbs = p.mbs;
                std::memcpy(want.slice->ws.predIntra4x4, p.slice->ws.predIntra4x4, sizeof want.slice->ws.predIntra4x4);
                std::memcpy(want.slice->slice.intra4x4Avail, p.slice->slice.intra4x4Avail,
                            sizeof want.slice->slice.intra4x4Avail);
                ++(sum >= stop ? stopped : searched);
                continue;
            }
            ASSERT_EQ(sum, wantSum) << "form " << f;
            ASSERT_EQ(isPlain, wantPlain) << "form " << f;
            ASSERT_EQ(std::memcmp(p.mbs[4].intraPredModes, want.mbs[4].intraPredModes, sizeof want.mbs[4].intraPredModes),
                      0);
            ASSERT_EQ(std::memcmp(p.slice->ws.predIntra4x4, want.slice->ws.predIntra4x4,
                                  sizeof want.slice->ws.predIntra4x4),
                      0);
            ASSERT_EQ(p.rec, want.rec);
            if (iCodingMode == 1)
                ASSERT_EQ(std::memcmp(p.slice->slice.intra4x4Avail, want.slice->slice.intra4x4Avail,
                                      sizeof want.slice->slice.intra4x4Avail),
                          0);
        }
    }
    EXPECT_GT(stopped, 10);
    EXPECT_GT(searched, 10);
}
