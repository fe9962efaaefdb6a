// Motion estimation benchmarks:
// - BM_GetQPel: the quarter-sample average of a block, the SSE2 kernel
//   (ours) beside the portable one (anchor_portable: the aim is the kernel's
//   gain, at least 3x).
// - BM_MotionEstimation720p{Diamond,Hme}: the motion estimation of one 720p
//   P picture (every macroblock's decision, update and compensation; the
//   second with the hierarchical pre-search) beside libopenh264's whole
//   encode of the same picture pair (one layer, lowest complexity, the same
//   fixed QP). Aim: our estimation at most half the anchor's time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestOpenH264.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationHme_.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264MeTestSupport.h"

namespace {

void BM_GetQPel(benchmark::State &state, KelGetQPelFn fn) {
    const KelUint32 w = static_cast<KelUint32>(state.range(0));
    std::vector<KelUint8> a(64 * 17), b(64 * 17), d(16 * 16);
    std::mt19937 rng(1);
    for (auto &v : a) v = static_cast<KelUint8>(rng());
    for (auto &v : b) v = static_cast<KelUint8>(rng());
    for (auto _ : state) {
        fn(a.data() + 1, b.data() + 3, 64, d.data(), 16, w, w);
        benchmark::DoNotOptimize(d.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_GetQPel, ours, KelGetQPel_SSE2_)->Arg(16)->Arg(8)->Arg(4);
BENCHMARK_CAPTURE(BM_GetQPel, anchor_portable, KelGetQPel_C_)->Arg(16)->Arg(8)->Arg(4);

constexpr KelUint32 kW = 1280, kH = 720, kQp = 28;

const std::vector<KelUint8> &Reference() {
    static const std::vector<KelUint8> pic = [] {
        std::vector<KelUint8> p = KelH264MeTest::TestSrc2(kW, kH, 5);
        return p.empty() ? KelH264MeTest::Synthetic(kW, kH, 5) : p;
    }();
    return pic;
}

// A camera-like motion field: a pan with a few moving regions.
KelMv Motion(KelUint32 x, KelUint32 y) {
    if ((x / 10 + y / 9) % 3 == 1) return {static_cast<KelInt16>(4 * 6 + 1), static_cast<KelInt16>(-4 * 3 + 2)};
    return {static_cast<KelInt16>(4 * 2 + 2), static_cast<KelInt16>(4 * 1 + 3)};
}

// Camera noise (seeded, +-2): the P_Skip shortcut alone does not settle
// the picture, as with a real camera.
void AddNoise(KelH264MeTest::Scene *s) {
    std::mt19937 rng(9);
    auto noisy = [&](KelUint8 *p, KelUint32 pitch, KelUint32 w, KelUint32 h) {
        for (KelUint32 y = 0; y < h; ++y)
            for (KelUint32 x = 0; x < w; ++x) {
                const int v = p[y * pitch + x] + static_cast<int>(rng() % 5) - 2;
                p[y * pitch + x] = static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    };
    noisy(s->input.luma[0], s->input.pitchY, kW, kH);
    noisy(s->input.chroma[0], s->input.pitchC, kW / 2, kH / 2);
    noisy(s->input.chroma[1], s->input.pitchC, kW / 2, kH / 2);
    KelImagePad(&s->input);
}

void BM_MotionEstimation(benchmark::State &state, KelUint32 method) {
    KelH264MeTest::Scene s(Reference(), kW, kH, Motion);
    if (!s.ok) {
        state.SkipWithError("no memory");
        return;
    }
    AddNoise(&s);
    s.layer.meMethod = method;
    s.layer.meSearchRangeX = s.layer.meSearchRangeY = 16;
    s.layer.earlySkipOn = true;
    KelInitME(&s.layer, s.slice.get());
    std::unique_ptr<KelH264MeTest::Pyramid> pyramid;
    if (method == KEL_ME_HIERARCHICAL) {
        // The default pre-search: two levels, steps 1 and 1, range 8.
        pyramid = std::make_unique<KelH264MeTest::Pyramid>(s, 2, 1, 8, static_cast<KelInt32>(kQp));
        if (!pyramid->ok) {
            state.SkipWithError("no memory");
            return;
        }
    }
    s.slice->me.sadCalls = 0;
    for (auto _ : state) {
        if (pyramid) {
            KelMEHmeDownscale_(&s.input, pyramid->inChain);
            KelMEHmeDownscale_(pyramid->inChain, pyramid->inChain->hmeLower);
            pyramid->Run();
        }
        s.Decide(kQp);
        benchmark::ClobberMemory();
    }
    // SAD calls of the decisions per macroblock (the pre-search not counted).
    state.counters["sads_per_mb"] = static_cast<double>(s.slice->me.sadCalls) /
                                    static_cast<double>(state.iterations() * s.layer.numMbs);
}
BENCHMARK_CAPTURE(BM_MotionEstimation, ours, KEL_ME_DIAMOND)
    ->Name("BM_MotionEstimation720pDiamond/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MotionEstimation, ours_hme, KEL_ME_HIERARCHICAL)
    ->Name("BM_MotionEstimation720pHme/ours")
    ->Unit(benchmark::kMillisecond);

#if KEL_HAVE_OPENH264
// libopenh264 encodes the reference (IDR) and the moved picture (P) with a
// fixed QP, one thread, one layer, its lowest complexity.
void BM_OpenH264PicturePair(benchmark::State &state) {
    KelH264MeTest::Scene s(Reference(), kW, kH, Motion);
    if (!s.ok) {
        state.SkipWithError("no memory");
        return;
    }
    AddNoise(&s);
    std::vector<KelUint8> pics[2];
    for (int k = 0; k < 2; ++k) {
        const KelImage *img = k == 0 ? &s.ref : &s.input;
        std::vector<KelUint8> &p = pics[k];
        p.resize(kW * kH * 3 / 2);
        for (KelUint32 y = 0; y < kH; ++y) std::memcpy(&p[y * kW], img->luma[0] + y * img->pitchY, kW);
        for (int c = 0; c < 2; ++c)
            for (KelUint32 y = 0; y < kH / 2; ++y)
                std::memcpy(&p[kW * kH + c * (kW / 2) * (kH / 2) + y * (kW / 2)], img->chroma[c] + y * img->pitchC, kW / 2);
    }
    ISVCEncoder *enc = nullptr;
    if (WelsCreateSVCEncoder(&enc) != 0 || !enc) {
        state.SkipWithError("libopenh264 encoder unavailable");
        return;
    }
    SEncParamExt param;
    enc->GetDefaultParams(&param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = kW;
    param.iPicHeight = kH;
    param.iRCMode = RC_OFF_MODE;
    param.fMaxFrameRate = 30;
    param.iTemporalLayerNum = 1;
    param.iSpatialLayerNum = 1;
    param.iComplexityMode = LOW_COMPLEXITY;
    param.iMultipleThreadIdc = 1;
    param.iEntropyCodingModeFlag = 0;
    param.bEnableFrameSkip = false;
    param.iNumRefFrame = 1;
    param.sSpatialLayers[0].iVideoWidth = kW;
    param.sSpatialLayers[0].iVideoHeight = kH;
    param.sSpatialLayers[0].fFrameRate = 30;
    param.sSpatialLayers[0].iDLayerQp = kQp;
    param.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (enc->InitializeExt(&param) != 0) {
        WelsDestroySVCEncoder(enc);
        state.SkipWithError("libopenh264 encoder refused the settings");
        return;
    }
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = kW;
    src.iPicHeight = kH;
    src.iStride[0] = kW;
    src.iStride[1] = src.iStride[2] = kW / 2;
    long long ts = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            if (k == 0) enc->ForceIntraFrame(true);
            src.pData[0] = pics[k].data();
            src.pData[1] = pics[k].data() + kW * kH;
            src.pData[2] = pics[k].data() + kW * kH + (kW / 2) * (kH / 2);
            src.uiTimeStamp = ts += 33;
            SFrameBSInfo info{};
            if (enc->EncodeFrame(&src, &info) != cmResultSuccess) state.SkipWithError("encode failed");
            benchmark::DoNotOptimize(info.iFrameSizeInBytes);
        }
    }
    enc->Uninitialize();
    WelsDestroySVCEncoder(enc);
}
BENCHMARK(BM_OpenH264PicturePair)->Name("BM_MotionEstimation720pDiamond/anchor_openh264")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenH264PicturePair)->Name("BM_MotionEstimation720pHme/anchor_openh264")->Unit(benchmark::kMillisecond);
#endif

}  // namespace
