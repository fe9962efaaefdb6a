// Capture-format conversions and scaling beside their portable twins and
// beside libyuv on the same 1280x720 frame, in megapixels per second.
// libyuv modes (last argument): 0 unrestricted, 1 SSE2 only, 2 up to SSSE3,
// 3 portable only.
#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <random>
#include <vector>

#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPlanar.h"
#include "Kel/Video/Common/KelResize.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"

namespace {

constexpr int kW = 1280, kH = 720;

struct Buffers {
    std::vector<uint8_t> packed, y, u, v;
    Buffers() : packed(kW * kH * 4), y(kW * kH), u(kW * kH / 4), v(kW * kH / 4) {
        std::mt19937 rng(11);
        for (auto &b : packed) b = static_cast<uint8_t>(rng());
        for (auto &b : y) b = static_cast<uint8_t>(rng());
        for (auto &b : u) b = static_cast<uint8_t>(rng());
        for (auto &b : v) b = static_cast<uint8_t>(rng());
    }
};
Buffers &B() {
    static Buffers b;
    return b;
}

void Rate(benchmark::State &state) {
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

int Mask(int mode) {
    switch (mode) {
        case 1: return libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2;
        case 2: return libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3;
        case 3: return 1;
        default: return -1;
    }
}
void Modes(benchmark::internal::Benchmark *b) {
    for (int m = 0; m < 4; ++m) b->Arg(m);
}

template <KelPackedToI420Fn Fn, int Bpp>
void BM_ToI420(benchmark::State &state) {
    Buffers &b = B();
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
    for (auto _ : state) {
        Fn(y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, b.packed.data(), kW * Bpp, kW, kH);
        benchmark::DoNotOptimize(y.data());
    }
    Rate(state);
}
BENCHMARK(BM_ToI420<KelYUY2ToI420_C_, 2>);
BENCHMARK(BM_ToI420<KelYUY2ToI420_SSE2_, 2>);
BENCHMARK(BM_ToI420<KelYUY2ToI420_SSSE3_, 2>);
BENCHMARK(BM_ToI420<KelUYVYToI420_C_, 2>);
BENCHMARK(BM_ToI420<KelUYVYToI420_SSE2_, 2>);
BENCHMARK(BM_ToI420<KelUYVYToI420_SSSE3_, 2>);
BENCHMARK(BM_ToI420<KelRawToI420_C_, 3>);

template <KelRgbToI420Fn Fn>
void BM_RgbToI420(benchmark::State &state) {
    Buffers &b = B();
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
    for (auto _ : state) {
        Fn(y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, b.packed.data(), kW * 4, kW, kH);
        benchmark::DoNotOptimize(y.data());
    }
    Rate(state);
}
BENCHMARK(BM_RgbToI420<KelBGRAToI420_C_>);
BENCHMARK(BM_RgbToI420<KelBGRAToI420_SSE2_>);

template <KelI420ToRgbFn Fn>
void BM_I420ToRgb(benchmark::State &state) {
    Buffers &b = B();
    std::vector<uint8_t> out(kW * kH * 4);
    for (auto _ : state) {
        Fn(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, out.data(), kW * 4, kW, kH, 0);
        benchmark::DoNotOptimize(out.data());
    }
    Rate(state);
}
BENCHMARK(BM_I420ToRgb<KelI420ToBGRA_C_>);
BENCHMARK(BM_I420ToRgb<KelI420ToBGRA_SSE2_>);

template <KelI420ToPackedFn Fn>
void BM_I420ToPacked(benchmark::State &state) {
    Buffers &b = B();
    std::vector<uint8_t> out(kW * kH * 2);
    for (auto _ : state) {
        Fn(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, out.data(), kW * 2, kW, kH, 0);
        benchmark::DoNotOptimize(out.data());
    }
    Rate(state);
}
BENCHMARK(BM_I420ToPacked<KelI420ToYUY2_C_>);
BENCHMARK(BM_I420ToPacked<KelI420ToYUY2_SSE2_>);

template <KelPlanarUVDeinterlaceFn Fn>
void BM_Nv12(benchmark::State &state) {
    Buffers &b = B();
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
    for (auto _ : state) {
        KelPlanarCopy_SSE2_(b.y.data(), kW, y.data(), kW, kW, kH);
        Fn(b.packed.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW / 2, kH / 2);
        benchmark::DoNotOptimize(u.data());
    }
    Rate(state);
}
BENCHMARK(BM_Nv12<KelPlanarUVDeinterlace_C_>);
BENCHMARK(BM_Nv12<KelPlanarUVDeinterlace_SSE2_>);
BENCHMARK(BM_Nv12<KelPlanarUVDeinterlace_SSSE3_>);

void BM_LibyuvConvert(benchmark::State &state, int which) {
    Buffers &b = B();
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4), out(kW * kH * 4);
    libyuv::MaskCpuFlags(Mask(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        switch (which) {
            case 0: libyuv::YUY2ToI420(b.packed.data(), kW * 2, y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW, kH); break;
            case 1: libyuv::UYVYToI420(b.packed.data(), kW * 2, y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW, kH); break;
            case 2: libyuv::NV12ToI420(b.y.data(), kW, b.packed.data(), kW, y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW, kH); break;
            case 3: libyuv::ARGBToI420(b.packed.data(), kW * 4, y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW, kH); break;
            case 4: libyuv::RGB24ToI420(b.packed.data(), kW * 3, y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW, kH); break;
            case 5: libyuv::I420ToARGB(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, out.data(), kW * 4, kW, kH); break;
            default: libyuv::I420ToYUY2(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, out.data(), kW * 2, kW, kH); break;
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(out.data());
    }
    libyuv::MaskCpuFlags(-1);
    Rate(state);
}
BENCHMARK_CAPTURE(BM_LibyuvConvert, YUY2ToI420, 0)->Apply(Modes);
BENCHMARK_CAPTURE(BM_LibyuvConvert, UYVYToI420, 1)->Apply(Modes);
BENCHMARK_CAPTURE(BM_LibyuvConvert, NV12ToI420, 2)->Apply(Modes);
BENCHMARK_CAPTURE(BM_LibyuvConvert, BGRAToI420, 3)->Apply(Modes);
BENCHMARK_CAPTURE(BM_LibyuvConvert, RGB24ToI420, 4)->Apply(Modes);
BENCHMARK_CAPTURE(BM_LibyuvConvert, I420ToBGRA, 5)->Apply(Modes);
BENCHMARK_CAPTURE(BM_LibyuvConvert, I420ToYUY2, 6)->Apply(Modes);

void ScaleArgs(benchmark::internal::Benchmark *b) {
    for (int dw : {640, 320, 960}) b->Args({dw, 0});
}
void ScaleModes(benchmark::internal::Benchmark *b) {
    for (int dw : {640, 320, 960})
        for (int m = 0; m < 4; ++m) b->Args({dw, m});
}

void BM_Scale(benchmark::State &state) {
    KelOsInitialize();
    Buffers &b = B();
    const int dw = static_cast<int>(state.range(0)), dh = dw * 9 / 16;
    std::vector<uint8_t> y(dw * dh), u(dw * dh / 4), v(dw * dh / 4);
    for (auto _ : state) {
        KelI420Resize(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, kW, kH, y.data(), dw, u.data(), dw / 2,
                      v.data(), dw / 2, dw, dh, KelMallocAllocatorGetDefault());
        benchmark::DoNotOptimize(y.data());
    }
    Rate(state);
}
BENCHMARK(BM_Scale)->Apply(ScaleArgs);

void BM_LibyuvScale(benchmark::State &state) {
    Buffers &b = B();
    const int dw = static_cast<int>(state.range(0)), dh = dw * 9 / 16;
    std::vector<uint8_t> y(dw * dh), u(dw * dh / 4), v(dw * dh / 4);
    libyuv::MaskCpuFlags(Mask(static_cast<int>(state.range(1))));
    for (auto _ : state) {
        libyuv::I420Scale(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, kW, kH, y.data(), dw, u.data(),
                          dw / 2, v.data(), dw / 2, dw, dh, libyuv::kFilterBox);
        benchmark::DoNotOptimize(y.data());
    }
    libyuv::MaskCpuFlags(-1);
    Rate(state);
}
BENCHMARK(BM_LibyuvScale)->Apply(ScaleModes);

}  // namespace
