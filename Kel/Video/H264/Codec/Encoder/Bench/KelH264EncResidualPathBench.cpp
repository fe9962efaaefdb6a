// The encoder's residual path and intra coding:
// - BM_InterResidualPath: one inter macroblock's residue, fused transform
//   and quantisation with elimination, and reconstruction, the SSE2 kernels
//   (ours) beside their portable twins (anchor_portable); the second
//   argument 1 moves the source by at most one step from its prediction (no
//   levels survive, the usual P macroblock); ours_one_call runs the
//   encoder's own path: the residue, transforms and quantiser in one call
//   (AVX2 where the processor has it), the elimination after it and the
//   reconstruction that trusts the coded block pattern;
// - BM_Intra720p: intra coding of a 720p picture (mode decision of luma and
//   chroma, the intra residual paths and reconstruction; the fast 4x4 search,
//   and the full search in BM_Intra720pFullSearch) beside libopenh264's IDR
//   encode of the same picture through its API (anchor_openh264, one thread;
//   the argument only pairs the names).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncTestSupport.h"
#include "Platform/KelPlatformCpuFeatures.h"

#if KEL_HAVE_OPENH264
#include <wels/codec_api.h>
#endif

namespace {

// Inputs are set up from fixed seeds before the timed loops, so each iteration repeats the same
// work. For inter residue, the prediction lies in the slice workspace, and every stage hands its
// result to the next through that same KelH264EncSlice. For intra coding, macroblocks run in
// raster order because each predicts from neighbours already reconstructed in rec, so decision,
// coding and reconstruction cannot become separate passes over the picture. The libopenh264
// benchmark takes the same samples from Picture() and forces an intra picture on every iteration.
void BM_InterResidualPath(benchmark::State &state, uint32_t features, bool oneCall) {
    // AVX2 is added before the kernels are chosen, since all the selections below read the mask;
    // on a processor without it the one-call run keeps the registered SSE mask.
    if (oneCall && (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)) features |= KEL_CPU_FEATURE_AVX2;
    const KelEncResidualKernels rk = KelEncResidualKernelsFromFeatures(features);
    const KelTransQuantFn tq = KelTransQuantFromFeatures(features);
    const KelEncReconKernels k = KelEncReconKernelsFromFeatures(features);
    std::mt19937 rng(7);
    // Source near its prediction, as after motion compensation.
    auto s = std::make_unique<KelH264EncSlice>();
    s->slice.invTrans4x4Fn = KelSliceSelectInvTrans4x4Fn_(features, false);
    std::vector<KelUint8> y(16 * 64), cb(8 * 32), cr(8 * 32);
    // Luma prediction stays within 60 and 60 + 120 + 45 = 225, chroma within 100 and 163, so the
    // offsets added below cannot wrap in the cast to a byte.
    for (int i = 0; i < 256; ++i) s->ws.predY[i] = static_cast<KelUint8>(60 + (i % 16) * 8 + (i / 16) * 3);
    for (int i = 0; i < 64; ++i) s->ws.predCb[i] = s->ws.predCr[i] = static_cast<KelUint8>(100 + i);
    const bool still = state.range(1) != 0;
    // An odd spread n gives offsets from -(n / 2) to n / 2: 3 gives -1 to 1, 13 gives -6 to 6, and
    // 7 gives -3 to 3.
    const KelUint32 spreadY = still ? 3 : 13, spreadC = still ? 3 : 7;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            y[r * 64 + c] = static_cast<KelUint8>(s->ws.predY[16 * r + c] + static_cast<int>(rng() % spreadY) -
                                                  static_cast<int>(spreadY / 2));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            cb[r * 32 + c] = static_cast<KelUint8>(s->ws.predCb[8 * r + c] + static_cast<int>(rng() % spreadC) -
                                                   static_cast<int>(spreadC / 2));
            cr[r * 32 + c] = static_cast<KelUint8>(s->ws.predCr[8 * r + c] + static_cast<int>(rng() % spreadC) -
                                                   static_cast<int>(spreadC / 2));
        }
    std::vector<KelInt16> resY(256), resCb(64), resCr(64);
    // One block for three planes: luma takes 16 * 64 = 1024 bytes, Cb the 256 from 1024 and Cr the
    // 256 from 1280, matching the offsets in a.rec.
    std::vector<KelUint8> rec(16 * 64 + 2 * 8 * 32);
    KelEncReconArgs a{};
    // Coefficients and residues share the same buffers, so a write through one is seen through the
    // other.
    a.coef = a.res = {resY.data(), resCb.data(), resCr.data(), 16, 8};
    a.rec = {rec.data(), rec.data() + 1024, rec.data() + 1280, 64, 32};
    // Must equal the QPs given to the quantiser calls in the loop, or the levels would be scaled
    // back with another step size.
    a.qpY = a.qpC = 26;
    const KelUint8 t8 = static_cast<KelUint8>(state.range(0));
    a.transform8x8 = t8;
    for (auto _ : state) {
        if (oneCall) {
            rk.residueTransQuant(y.data(), cb.data(), cr.data(), 64, 32, s.get(), false, 26, 26, false, t8);
            // Has to run between the other two calls: it can still drop levels, and the
            // reconstruction goes by the block pattern left behind.
            KelTransQuantEliminateQuantised_(s.get(), 26, false, true);
            KelEncReconCodedWith_(k, s.get(), a);
        } else {
            rk.getResidue(y.data(), cb.data(), cr.data(), 64, 32, s.get(), false);
            tq(s.get(), 26, 26, false, &t8, true);
            KelEncReconWith_(k, s.get(), a, false);
        }
        benchmark::DoNotOptimize(rec.data());
    }
}
BENCHMARK_CAPTURE(BM_InterResidualPath, ours, KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2, false)
    ->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK_CAPTURE(BM_InterResidualPath, ours_one_call, KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2, true)
    ->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK_CAPTURE(BM_InterResidualPath, anchor_portable, 0u, false)->ArgsProduct({{0, 1}, {0, 1}});

constexpr KelUint32 kW = 80, kH = 45, kWidth = 16 * kW, kHeight = 16 * kH;

// A 720p picture: smooth gradients, edges and textured patches.
std::vector<KelUint8> Picture() {
    std::vector<KelUint8> p(kWidth * kHeight * 3 / 2);
    std::mt19937 rng(11);
    for (KelUint32 r = 0; r < kHeight; ++r)
        for (KelUint32 c = 0; c < kWidth; ++c) {
            // The gradient spans 20 to 219 and the noise -20 to 19, so v stays within 0 and 238;
            // the clamp below matters only if these ranges grow.
            int v = static_cast<int>((r / 3 + c / 5) % 200) + 20;
            if ((r / 64 + c / 96) % 3 == 0) v += static_cast<int>(rng() % 40) - 20;
            // Replaces gradient and noise in every second stripe of 160 columns. The bands are 16
            // rows high, so their edges fall on macroblock borders and each macroblock inside a
            // stripe is flat.
            if ((c / 160) % 2) v = (r % 32 < 16) ? 40 : 210;
            p[r * kWidth + c] = static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    for (KelUint32 i = 0; i < kWidth * kHeight / 2; ++i)
        p[kWidth * kHeight + i] = static_cast<KelUint8>(128 + ((i / 7) % 40) - 20);
    return p;
}

void BM_Intra720p(benchmark::State &state) {
    const std::vector<KelUint8> src = Picture();
    std::vector<KelUint8> rec(src.size());
    std::vector<KelMb> mbs(kW * kH);
    KelH264Pps pps{};
    KelH264EncSLyrData layer{};
    layer.pps = &pps;
    layer.mbList = mbs.data();
    layer.widthMbs = kW;
    layer.iCodingMode = static_cast<KelUint32>(state.range(0));
    auto es = std::make_unique<KelH264EncSlice>();
    KelSlice *s = &es->slice;
    KelSliceSetInvTrans4x4Fn(s, false);
    std::vector<KelInt16> resY(256), resCb(64), resCr(64);
    const KelUint8 qp = 28, qpC = 28;
    const KelInt32 pitchC = kWidth / 2;
    for (auto _ : state) {
        for (KelUint32 a = 0; a < kW * kH; ++a) {
            KelMb &mb = mbs[a];
            const KelUint8 avail = KelH264EncTest::Flags(a, kW);
            const KelUint32 mx = 16 * (a % kW), my = 16 * (a / kW);
            const KelUint8 *sy = src.data() + my * kWidth + mx;
            KelUint8 *ry = rec.data() + my * kWidth + mx;
            // Chroma moves at half the luma rate. Macroblock 81 has mx = my = 16, so its Cb starts
            // at 921600 + 8 * 640 + 8 = 926728, and its Cr 230400 bytes later.
            const size_t offC = kWidth * kHeight + (my / 2) * pitchC + mx / 2;
            const KelUint8 *su = src.data() + offC, *sv = su + kWidth * kHeight / 4;
            KelUint8 *ru = rec.data() + offC, *rv = ru + kWidth * kHeight / 4;
            s->qp = qp;
            KelSetBlkNeighbors(s->blkNeighbors, avail);
            KelUint32 cost = 0;
            KelUint8 mode = 0, chromaMode = 0;
            KelChooseBestIntraLumaMode(es.get(), &layer, &mb, avail, sy, kWidth, ry, kWidth, &cost, &mode);
            // The chosen chroma mode is not passed on; the predicted samples go into the
            // workspace, so this has to precede the chroma coding call, which receives only the
            // slice.
            KelIntraChromaPrediction(su, sv, pitchC, ru, rv, pitchC, avail, 1, &cost, &chromaMode, es->ws.predIntraCb,
                                     es->ws.predIntraCr);
            KelTransQuantReconIntraC_(su, sv, pitchC, resCb.data(), resCr.data(), 8, ru, rv, pitchC, es.get(), qpC);
            if (mode == KEL_CODEC_MB_INTRA16x16) {
                KelTransQuantReconIntra16x16Y_(sy, kWidth, resY.data(), 16, ry, kWidth, es.get(), qp);
            } else if (layer.iCodingMode != 0) {
                // Reached for a macroblock not coded as 16x16 when the argument is 1. With 0 no
                // further luma call follows, and the blocks stay as the mode decision, which is
                // also given ry, left them.
                KelEncCodeIntra4x4Blocks_(es.get(), &mb, sy, kWidth, ry, kWidth, resY.data(), qp);
            }
            mb.mode = mode;
        }
        benchmark::DoNotOptimize(rec.data());
    }
}
// The fast 4x4 search (the real-time setting) and the full search.
BENCHMARK(BM_Intra720p)->Name("BM_Intra720p/ours")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intra720p)->Name("BM_Intra720pFullSearch/ours")->Arg(0)->Unit(benchmark::kMillisecond);

#if KEL_HAVE_OPENH264
void BM_Intra720pOpenH264(benchmark::State &state) {
    std::vector<KelUint8> src = Picture();
    ISVCEncoder *enc = nullptr;
    if (WelsCreateSVCEncoder(&enc) != 0 || !enc) {
        state.SkipWithError("libopenh264 encoder");
        return;
    }
    SEncParamExt p;
    enc->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = kWidth;
    p.iPicHeight = kHeight;
    p.fMaxFrameRate = 30;
    p.iTargetBitrate = 8000000;
    // Rate control picks the quantiser here, while BM_Intra720p codes at a fixed QP of 28, so the
    // pair compares times and not equal bit rates.
    p.iRCMode = RC_QUALITY_MODE;
    p.uiIntraPeriod = 1;
    p.iMultipleThreadIdc = 1;
    p.iSpatialLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = kWidth;
    p.sSpatialLayers[0].iVideoHeight = kHeight;
    p.sSpatialLayers[0].fFrameRate = 30;
    p.sSpatialLayers[0].iSpatialBitrate = 8000000;
    p.bEnableFrameSkip = false;
    if (enc->InitializeExt(&p) != 0) {
        state.SkipWithError("libopenh264 encoder init");
        WelsDestroySVCEncoder(enc);
        return;
    }
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = kWidth;
    pic.iPicHeight = kHeight;
    // The picture only points into src, which therefore has to outlive the loop; the strides are
    // 1280 for luma and 640 for chroma.
    pic.iStride[0] = kWidth;
    pic.iStride[1] = pic.iStride[2] = kWidth / 2;
    pic.pData[0] = src.data();
    pic.pData[1] = src.data() + kWidth * kHeight;
    pic.pData[2] = pic.pData[1] + kWidth * kHeight / 4;
    SFrameBSInfo info{};
    long long t = 0;
    for (auto _ : state) {
        // Timestamps are in milliseconds and have to advance: a step of 33 matches the 30 pictures
        // per second configured above.
        pic.uiTimeStamp = t += 33;
        enc->ForceIntraFrame(true);
        enc->EncodeFrame(&pic, &info);
        benchmark::DoNotOptimize(info.iFrameSizeInBytes);
    }
    enc->Uninitialize();
    WelsDestroySVCEncoder(enc);
}
BENCHMARK(BM_Intra720pOpenH264)->Name("BM_Intra720p/anchor_openh264")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intra720pOpenH264)
    ->Name("BM_Intra720pFullSearch/anchor_openh264")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
