// Pixel kernels beside their portable twins and beside libyuv on the same
// frames, in megapixels per second (the "MPix/s" counter). libyuv runs twice:
// restricted to the instruction sets our variant uses (MaskCpuFlags) and
// unrestricted.
#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelLpf.h"
#include "Kel/Video/Common/KelPlanar.h"
#include "Kel/Video/Common/KelTFilter.h"
#include "Kel/Video/Common/KelVideoDispatch.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// One pair of test pictures plus an output area. b is a with 0 to 7 added to each pixel, so the
// two resemble neighbouring video frames. The sum is cut to a byte: 253 + 5 becomes 2, so a few
// pixels near white differ by about 250 instead of by at most 7.
struct Frame {
    int w, h;
    std::vector<uint8_t> a, b, out;
    // a must be declared before b and out, since members are built in declaration order and both
    // sizes come from a.size(). out has twice the frame's bytes because several cases write a
    // second plane at offset a.size() or chroma planes behind the luma.
    Frame(int w_, int h_) : w(w_), h(h_), a(static_cast<size_t>(w_) * h_), b(a.size()), out(a.size() * 2) {
        // The fixed seed gives the same pixels on every run, so results of two runs are
        // comparable.
        std::mt19937 rng(7);
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<uint8_t>(rng());
            b[i] = static_cast<uint8_t>(a[i] + (rng() & 7));
        }
    }
};

// Both frames are built on the first call, then shared by every benchmark, so a and b must stay
// unmodified, while out holds whatever the previous case left there. Any width other than 1280
// selects the 641x481 frame, whose odd sides make kernels deal with leftover columns and rows.
Frame &GetFrame(int w) {
    static Frame hd(1280, 720), vga(641, 481);
    return w == 1280 ? hd : vga;
}

void Rate(benchmark::State &state, const Frame &f) {
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * f.w * f.h / 1e6, benchmark::Counter::kIsRate);
}

// libyuv modes: 0 unrestricted, 2 up to SSSE3 (1 SSE2 only and 3 portable only
// are kept for experiments: libyuv has little SSE2 code, so 1 measures its C).
int LibyuvMask(int mode) {
    switch (mode) {
        case 1: return libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2;
        case 2: return libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3;
        case 3: return 1;
        // All bits set, so libyuv keeps every instruction set it detected. Mode 0 ends up here,
        // and the same value lifts an earlier restriction.
        default: return -1;
    }
}

// The benchmarks read only range(0), the width, and GetFrame supplies the matching height. The
// second number just appears in the reported name, so a new size needs a frame in GetFrame as
// well.
void Sizes(benchmark::internal::Benchmark *b) {
    b->Args({1280, 720})->Args({641, 481});
}

// Block distortion over every whole 16x16 block of the frame.
template <KelDistortionFn Fn, int W, int H>
void BM_Distortion(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KelUint total = 0;
        // Only blocks that fit completely are visited. With 16x16 blocks, 1280x720 gives 80 x 45 =
        // 3600 calls and 641x481 gives 40 x 30 = 1200, leaving out the last column and row.
        for (int y = 0; y + H <= f.h; y += H)
            for (int x = 0; x + W <= f.w; x += W)
                total += Fn(f.a.data() + y * f.w + x, f.w, f.b.data() + y * f.w + x, f.w);
        // Without a use of the total the compiler could drop the calls whose results go nowhere.
        benchmark::DoNotOptimize(total);
    }
    Rate(state, f);
}
// The part of the name before the slash is the case and the part after it is the role. Rows to be
// compared must share the case name exactly.
BENCHMARK(BM_Distortion<KelSAD16x16Blk_C_, 16, 16>)->Name("BM_SAD16x16/anchor_portable")->Apply(Sizes);
// In these static registrations "ours" is a variant fixed by name, not the one the dispatch would
// pick on this processor.
BENCHMARK(BM_Distortion<KelSAD16x16Blk_SSE2_, 16, 16>)->Name("BM_SAD16x16/ours")->Apply(Sizes);
BENCHMARK(BM_Distortion<KelSAD8x8Blk_C_, 8, 8>)->Name("BM_SAD8x8/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Distortion<KelSAD8x8Blk_SSE_, 8, 8>)->Name("BM_SAD8x8/ours")->Apply(Sizes);
BENCHMARK(BM_Distortion<KelSAD4x4Blk_C_, 4, 4>)->Name("BM_SAD4x4/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Distortion<KelSAD4x4Blk_SSE_, 4, 4>)->Name("BM_SAD4x4/ours")->Apply(Sizes);
BENCHMARK(BM_Distortion<KelSSD16x16Blk_C_, 16, 16>)->Name("BM_SSD16x16/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Distortion<KelSSD16x16Blk_SSE2_, 16, 16>)->Name("BM_SSD16x16/ours")->Apply(Sizes);
BENCHMARK(BM_Distortion<KelSSD8x8Blk_C_, 8, 8>)->Name("BM_SSD8x8/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Distortion<KelSSD8x8Blk_SSE2_, 8, 8>)->Name("BM_SSD8x8/ours")->Apply(Sizes);
BENCHMARK(BM_Distortion<KelSATD16x16Blk, 16, 16>)->Name("BM_SATD16x16/ours")->Apply(Sizes);

// libyuv's sum of squared errors over the whole plane: what the 16x16 SSD
// over every block adds up to.
template <int Mode>
void BM_LibyuvSumSquareErrorPlane(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    // The mask is global to libyuv, so it is set before the loop, where it costs no measured time,
    // and it affects every later libyuv call until changed.
    libyuv::MaskCpuFlags(LibyuvMask(Mode));
    for (auto _ : state) {
        // The plane call has no block limit. At 1280x720 it covers the same pixels as the 16x16
        // blocks; at 641x481 it reads 308321 pixels against their 307200.
        benchmark::DoNotOptimize(libyuv::ComputeSumSquareErrorPlane(f.a.data(), f.w, f.b.data(), f.w, f.w, f.h));
    }
    // Lifts the restriction again; otherwise later libyuv cases would be measured with the reduced
    // instruction sets.
    libyuv::MaskCpuFlags(-1);
    Rate(state, f);
}
BENCHMARK(BM_LibyuvSumSquareErrorPlane<0>)->Name("BM_SSD16x16/anchor_libyuv")->Apply(Sizes);
BENCHMARK(BM_LibyuvSumSquareErrorPlane<2>)->Name("BM_SSD16x16/anchor_libyuv_ssse3")->Apply(Sizes);

// The kernel is a template argument, so each variant gets its own loop with a call target known at
// compile time. N is the block side and must match the kernel's block size, because it sets the
// step in both directions.
template <KelAddFn Fn, int N>
void BM_Add(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    // Filled before the loop so that allocation is not timed. Offsets and stride for res count
    // 16-bit elements, not bytes, which is why f.w serves for all three buffers.
    std::vector<KelInt16> res(static_cast<size_t>(f.w) * f.h, -3);
    for (auto _ : state) {
        for (int y = 0; y + N <= f.h; y += N)
            for (int x = 0; x + N <= f.w; x += N)
                Fn(f.a.data() + y * f.w + x, f.w, res.data() + y * f.w + x, f.w, f.out.data() + y * f.w + x, f.w);
        // The results go to memory, not into a value, so this makes the compiler assume that out
        // is read and keep the stores.
        benchmark::ClobberMemory();
    }
    Rate(state, f);
}
BENCHMARK(BM_Add<KelAdd16x16_C_, 16>)->Name("BM_Add/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Add<KelAdd16x16_SSE2_, 16>)->Name("BM_Add/ours")->Apply(Sizes);

template <KelLpf3x3Fn Fn>
void BM_Lpf3x3WholeFrame(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Reads a and writes out, so every iteration filters the same untouched input instead of
        // its own previous result.
        Fn(f.a.data(), f.w, f.w, f.h, f.out.data(), f.w, false, false);
        benchmark::ClobberMemory();
    }
    Rate(state, f);
}
BENCHMARK(BM_Lpf3x3WholeFrame<KelLpf3x3WholeFrame_C_>)->Name("BM_Lpf3x3WholeFrame/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Lpf3x3WholeFrame<KelLpf3x3WholeFrame_SSE2_>)->Name("BM_Lpf3x3WholeFrame/ours")->Apply(Sizes);

template <KelLpf5x5VariableStrengthFn Fn>
void BM_Lpf5x5(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Fn(f.a.data(), f.w, f.w, f.h, f.out.data(), f.w, nullptr, false, false, false, false, 6);
        benchmark::ClobberMemory();
    }
    Rate(state, f);
}
BENCHMARK(BM_Lpf5x5<KelLpf5x5VariableStrength_C_>)->Name("BM_Lpf5x5/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Lpf5x5<KelLpf5x5VariableStrength_SSE2_>)->Name("BM_Lpf5x5/ours")->Apply(Sizes);

template <KelTFilterProcessFn Fn>
void BM_TFilter(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    KelTFilter tf;
    // Constructed once outside the loop; the same object then goes through all blocks and
    // iterations, so construction is not part of the measured time.
    KelTFilterConstruct(&tf);
    KelUint8 scratch[256];
    const int cw = f.w / 2;
    for (auto _ : state) {
        KelUint flags = 0;
        for (int y = 0; y + 16 <= f.h; y += 16)
            for (int x = 0; x + 16 <= f.w; x += 16) {
                KelUint32 dc;
                const uint8_t *c = f.a.data(), *r = f.b.data();
                uint8_t *o = f.out.data();
                // Chroma has no buffers of its own: it is addressed inside the same frame with
                // half the stride, the second chroma block 8 bytes after the first. For w = 1280,
                // y = 16, x = 32, ly is 20512 and cy is 8 * 640 + 16 = 5136. The output areas
                // overlap in the same way, so out is a workload here, not a viewable picture.
                const size_t ly = static_cast<size_t>(y) * f.w + x, cy = static_cast<size_t>(y / 2) * cw + x / 2;
                flags += Fn(&tf, c + ly, c + cy, c + cy + 8, f.w, cw, r + ly, r + cy, r + cy + 8, f.w, cw, o + ly,
                            o + cy, o + cy + 8, f.w, cw, &dc, 0, 255, 0, 0, scratch);
            }
        benchmark::DoNotOptimize(flags);
    }
    Rate(state, f);
}
BENCHMARK(BM_TFilter<KelTFilterProcessYuv420Blk16x16_C_>)->Name("BM_TFilter/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_TFilter<KelTFilterProcessYuv420Blk16x16_SSE2_>)->Name("BM_TFilter/ours")->Apply(Sizes);

template <KelPlanarUV422To420Fn Fn>
void BM_UV422To420(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The height passed is half the frame's, 360 for 720 rows and 240 for 481, while Rate
        // still counts all f.w * f.h pixels.
        Fn(f.a.data(), f.w, f.out.data(), f.w, f.w, f.h / 2);
        benchmark::ClobberMemory();
    }
    Rate(state, f);
}
BENCHMARK(BM_UV422To420<KelPlanarUV422To420_C_>)->Name("BM_UV422To420/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_UV422To420<KelPlanarUV422To420_SSE2_>)->Name("BM_UV422To420/ours")->Apply(Sizes);

template <KelI420FlipVerticalFn Fn>
void BM_I420FlipVertical(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    // Lays three planes one behind the other in out: luma, then two areas of a quarter each,
    // together 1.5 frames of the 2 available. At 641x481 a quarter is 77080 bytes, enough for 320
    // x 240 = 76800 chroma pixels. Fn gets no separate destination, so each iteration works on
    // what the last one left.
    uint8_t *y = f.out.data(), *u = y + f.a.size(), *v = u + f.a.size() / 4;
    for (auto _ : state) {
        Fn(y, f.w, u, f.w / 2, v, f.w / 2, f.w, f.h);
        benchmark::ClobberMemory();
    }
    Rate(state, f);
}
BENCHMARK(BM_I420FlipVertical<KelI420FlipVertical_C_>)->Name("BM_I420FlipVertical/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_I420FlipVertical<KelI420FlipVertical_SSE2_>)->Name("BM_I420FlipVertical/ours")->Apply(Sizes);

template <KelPlanarUVDeinterlaceRotationFn Fn>
void BM_SplitRotate90(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    const int pairs = f.w / 2;
    for (auto _ : state) {
        // After a quarter turn a row is as long as the source was high, so both destination
        // strides are f.h. Each plane takes pairs * f.h bytes, at most half a frame, so the second
        // one at a.size() cannot touch the first.
        Fn(f.a.data(), f.w, f.out.data(), f.h, f.out.data() + f.a.size(), f.h, pairs, f.h, 90);
        benchmark::ClobberMemory();
    }
    Rate(state, f);
}
BENCHMARK(BM_SplitRotate90<KelPlanarUVDeinterlaceRotation_C_>)->Name("BM_SplitRotate90/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_SplitRotate90<KelPlanarUVDeinterlaceRotation_SSE2_>)->Name("BM_SplitRotate90/ours")->Apply(Sizes);

template <KelDiffFn Fn>
void BM_Diff8x8(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    std::vector<KelInt16> res(static_cast<size_t>(f.w) * f.h);
    for (auto _ : state) {
        for (int y = 0; y + 8 <= f.h; y += 8)
            for (int x = 0; x + 8 <= f.w; x += 8)
                Fn(f.a.data() + y * f.w + x, f.w, f.b.data() + y * f.w + x, f.w, res.data() + y * f.w + x, f.w);
        benchmark::ClobberMemory();
    }
    Rate(state, f);
}
BENCHMARK(BM_Diff8x8<KelDiff8x8_C_>)->Name("BM_Diff8x8/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Diff8x8<KelDiff8x8_SSE2_>)->Name("BM_Diff8x8/ours")->Apply(Sizes);

template <KelLpf3x3Fn Fn>
void BM_Lpf3x3(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Same arguments as in BM_Lpf3x3WholeFrame, since both kernels have the same function
        // type; the rows of the two cases can therefore be compared directly.
        Fn(f.a.data(), f.w, f.w, f.h, f.out.data(), f.w, false, false);
        benchmark::ClobberMemory();
    }
    Rate(state, f);
}
BENCHMARK(BM_Lpf3x3<KelLpf3x3_C_>)->Name("BM_Lpf3x3/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Lpf3x3<KelLpf3x3_SSE2_>)->Name("BM_Lpf3x3/ours")->Apply(Sizes);

template <KelSharpenFn Fn>
void BM_Sharpen(benchmark::State &state) {
    Frame &f = GetFrame(static_cast<int>(state.range(0)));
    // Working plane of full frame size, allocated outside the loop so that only the kernel is
    // timed.
    std::vector<KelUint8> lowPass(f.a.size());
    for (auto _ : state) {
        Fn(f.a.data(), f.w, f.w, f.h, lowPass.data(), f.w, f.out.data(), f.w, 2);
        benchmark::ClobberMemory();
    }
    Rate(state, f);
}
BENCHMARK(BM_Sharpen<KelSharpen_C_>)->Name("BM_Sharpen/anchor_portable")->Apply(Sizes);
BENCHMARK(BM_Sharpen<KelSharpen_SSE2_>)->Name("BM_Sharpen/ours")->Apply(Sizes);

// Copy, rotation, chroma split, mirror and the fixed-ratio plane reductions,
// named by role so that
// scripts/benchratio pairs them (output rate counted in source pixels):
//
//   BM_<Case>/ours[/size]                 the variant this processor's dispatch picks
//   BM_<Case>/ours_portable, ours_sse2    our other variants
//   BM_<Case>/anchor_libyuv               libyuv, every instruction set it finds
//   BM_<Case>/anchor_libyuv_ssse3         libyuv limited to SSE2 and SSSE3
//
// Like for like: the box (mean of 2x2) against libyuv's box; the 4:1 and 4:3
// reductions (4x4 taps) against libyuv's box at the same ratio. The 2:1
// low-pass kernel (4x4 taps) has no libyuv counterpart and pairs with our
// portable variant (anchor_portable).
using PlaneWork = std::function<void(Frame &)>;

// The size text is chosen by the same test on 1280 as in GetFrame, so name and frame agree. The
// result looks like BM_CopyPlane/ours/1280x720, whereas cases registered through Sizes end in
// /1280/720.
std::string PlaneName(const char *name, const char *role, int w) {
    return std::string(name) + "/" + role + "/" + (w == 1280 ? "1280x720" : "641x481");
}

void AddPlane(const char *name, const char *role, const PlaneWork &work) {
    for (int w : {1280, 641}) {
        // The lambda runs long after this function has returned, so it must hold its own copies of
        // work and w. The call through std::function happens once per frame, which is little
        // beside a whole plane of pixels.
        benchmark::RegisterBenchmark(PlaneName(name, role, w).c_str(), [work, w](benchmark::State &state) {
            Frame &f = GetFrame(w);
            for (auto _ : state) {
                work(f);
                benchmark::ClobberMemory();
            }
            Rate(state, f);
        });
    }
}

void AddPlaneLibyuv(const char *name, const PlaneWork &work) {
    const std::pair<const char *, int> modes[] = {{"anchor_libyuv", LibyuvMask(0)},
                                                  {"anchor_libyuv_ssse3", LibyuvMask(2)}};
    for (const auto &[role, mask] : modes) {
        // The init-capture copies the mask, because a structured binding cannot be captured by
        // plain name before C++20.
        AddPlane(name, role, [work, mask = mask](Frame &f) {
            // AddPlane owns the timing loop, so the mask is set and lifted in every iteration and
            // both calls are part of the measured time. In return, no restriction outlives a
            // frame.
            libyuv::MaskCpuFlags(mask);
            work(f);
            libyuv::MaskCpuFlags(-1);
        });
    }
}

// Our variants of one plane case: dispatched, portable, SSE2 (when the
// dispatch picks another).
// A case without a libyuv counterpart pairs with our portable variant.
template <typename Fn, typename Make>
void AddPlaneVariants(const char *name, Fn chosen, Fn portable, Fn sse2, Make make, bool portableIsAnchor = false) {
    // make wraps a kernel into the work for one frame. Using the same make for all variants
    // guarantees that they get identical arguments and differ only in the kernel.
    AddPlane(name, "ours", make(chosen));
    AddPlane(name, portableIsAnchor ? "anchor_portable" : "ours_portable", make(portable));
    // Skipped when the dispatch already chose the SSE2 kernel, which would otherwise be measured
    // twice under two names.
    if (sse2 != chosen) AddPlane(name, "ours_sse2", make(sse2));
}

void RegisterPlaneCases() {
    // The processor is queried once, at registration, so all "ours" rows of a run come from the
    // same choice.
    const KelVideoKernelChoice c = KelVideoKernelChoiceFromFeatures(KelPlatformCpuFeatures());
    AddPlaneVariants<KelPlanarCopyFn>("BM_CopyPlane", c.planarCopyFn, KelPlanarCopy_C_, KelPlanarCopy_SSE2_,
                                      [](KelPlanarCopyFn fn) {
                                          return [fn](Frame &f) { fn(f.a.data(), f.w, f.out.data(), f.w, f.w, f.h); };
                                      });
    AddPlaneLibyuv("BM_CopyPlane", [](Frame &f) { libyuv::CopyPlane(f.a.data(), f.w, f.out.data(), f.w, f.w, f.h); });

    AddPlaneVariants<KelPlanarRotationFn>("BM_Rotate90Plane", c.planarRotationFn, KelPlanarRotation_C_,
                                          KelPlanarRotation_SSE2_, [](KelPlanarRotationFn fn) {
                                              return [fn](Frame &f) {
                                                  // The turned plane is f.h wide and f.w high, hence
                                                  // the destination stride f.h: 1280x720 becomes 720
                                                  // wide and 1280 high.
                                                  fn(f.a.data(), f.w, f.out.data(), f.h, f.w, f.h, 90);
                                              };
                                          });
    AddPlaneLibyuv("BM_Rotate90Plane", [](Frame &f) {
        libyuv::RotatePlane(f.a.data(), f.w, f.out.data(), f.h, f.w, f.h, libyuv::kRotate90);
    });

    // Interleaved chroma of f.w / 2 pairs a row split into two planes.
    AddPlaneVariants<KelPlanarUVDeinterlaceFn>(
        "BM_SplitUVPlane", c.planarUVDeinterlaceFn, KelPlanarUVDeinterlace_C_, KelPlanarUVDeinterlace_SSE2_,
        [](KelPlanarUVDeinterlaceFn fn) {
            return [fn](Frame &f) {
                const int pairs = f.w / 2;
                // The second plane starts one full frame into out, well clear of the first, which
                // needs only pairs * f.h bytes. With a width of 641 there are 320 pairs; the odd
                // last byte of a row is not part of any pair, but the stride still steps over it.
                fn(f.a.data(), f.w, f.out.data(), pairs, f.out.data() + f.a.size(), pairs, pairs, f.h);
            };
        });
    AddPlaneLibyuv("BM_SplitUVPlane", [](Frame &f) {
        const int pairs = f.w / 2;
        libyuv::SplitUVPlane(f.a.data(), f.w, f.out.data(), pairs, f.out.data() + f.a.size(), pairs, pairs, f.h);
    });

    // Mirror has no SSE2 variant.
    AddPlaneVariants<KelPlanarMirrorFn>("BM_MirrorPlane", c.planarMirrorFn, KelPlanarMirror_C_, c.planarMirrorFn,
                                        [](KelPlanarMirrorFn fn) {
                                            return [fn](Frame &f) { fn(f.a.data(), f.w, f.out.data(), f.w, f.w, f.h); };
                                        });
    AddPlaneLibyuv("BM_MirrorPlane",
                   [](Frame &f) { libyuv::MirrorPlane(f.a.data(), f.w, f.out.data(), f.w, f.w, f.h); });

    AddPlaneVariants<KelResizeBlk4To1Fn>("BM_Box2To1Plane", c.resizeBlk4To1Fn, KelResizeBlk4To1_C_,
                                         KelResizeBlk4To1_SSE2_, [](KelResizeBlk4To1Fn fn) {
                                             return [fn](Frame &f) {
                                                 fn(f.a.data(), f.w, f.out.data(), f.w / 2, f.w / 2, f.h / 2);
                                             };
                                         });
    AddPlaneLibyuv("BM_Box2To1Plane", [](Frame &f) {
        // The source sides are rounded down to even, 641x481 to 640x480, so the ratio to the
        // 320x240 output is exactly 2:1. With odd sides libyuv would step by a fraction and not
        // take its 2:1 path. The stride stays f.w.
        libyuv::ScalePlane(f.a.data(), f.w, f.w & ~1, f.h & ~1, f.out.data(), f.w / 2, f.w / 2, f.h / 2,
                           libyuv::kFilterBox);
    });

    // The 2x2 mean twice (4:1), as the pre-search's pyramid makes its coarsest level.
    AddPlaneVariants<KelResizeBlk4To1Fn>("BM_Box4To1Plane", c.resizeBlk4To1TwiceFn, KelResizeBlk4To1Twice_C_,
                                         KelResizeBlk4To1Twice_SSE2_, [](KelResizeBlk4To1Fn fn) {
                                             return [fn](Frame &f) {
                                                 fn(f.a.data(), f.w, f.out.data(), f.w / 4, f.w / 4, f.h / 4);
                                             };
                                         });

    AddPlaneVariants<KelLpfResizeBlk4To1Fn>("BM_LowPass2To1Plane", c.lpfResizeBlk4To1Fn, KelLpfResizeBlk4To1_C_,
                                            KelLpfResizeBlk4To1_SSE2_, [](KelLpfResizeBlk4To1Fn fn) {
                                                return [fn](Frame &f) {
                                                    fn(f.a.data(), f.w, f.out.data(), f.w / 2, f.w / 2, f.h / 2,
                                                       false, false);
                                                };
                                            },
                                            true);

    // Static because the lambdas below use it without capturing it, after this function has
    // returned. The size is that of the larger frame, so a bigger one in GetFrame would call for
    // more here.
    static std::vector<KelUint8> work(1280 * 720);
    AddPlaneVariants<KelResizeBlk16To1Fn>("BM_Block4To1Plane", c.resizeBlk16To1Fn, KelResizeBlk16To1_C_,
                                          KelResizeBlk16To1_SSE2_, [](KelResizeBlk16To1Fn fn) {
                                              return [fn](Frame &f) {
                                                  fn(f.a.data(), f.w, f.out.data(), f.w / 4, work.data(), f.w / 4,
                                                     f.h / 4);
                                              };
                                          });
    AddPlaneLibyuv("BM_Block4To1Plane", [](Frame &f) {
        // Sides are cut to multiples of four, 641x481 to 640x480, which makes the reduction to
        // 160x120 exactly 4:1.
        libyuv::ScalePlane(f.a.data(), f.w, f.w / 4 * 4, f.h / 4 * 4, f.out.data(), f.w / 4, f.w / 4, f.h / 4,
                           libyuv::kFilterBox);
    });

    // Output sides are multiples of three: 4:3 of the largest multiple of four.
    AddPlaneVariants<KelResizeBlk16To9Fn>("BM_Block4To3Plane", c.resizeBlk16To9Fn, KelResizeBlk16To9_C_,
                                          KelResizeBlk16To9_SSE2_, [](KelResizeBlk16To9Fn fn) {
                                              return [fn](Frame &f) {
                                                  // Dividing first drops the remainder: 641 / 4 * 3 is
                                                  // 480 and 481 / 4 * 3 is 360, while 1280x720 gives
                                                  // 960x540.
                                                  const int ow = f.w / 4 * 3, oh = f.h / 4 * 3;
                                                  fn(f.a.data(), f.w, f.out.data(), ow, ow, oh);
                                              };
                                          });
    AddPlaneLibyuv("BM_Block4To3Plane", [](Frame &f) {
        const int ow = f.w / 4 * 3, oh = f.h / 4 * 3;
        libyuv::ScalePlane(f.a.data(), f.w, f.w / 4 * 4, f.h / 4 * 4, f.out.data(), ow, ow, oh, libyuv::kFilterBox);
    });
}

// The initializer runs during static initialization, before main, just like the BENCHMARK
// registrations above, so the plane cases are known when the benchmarks start. Whatever
// RegisterPlaneCases calls must therefore work without relying on globals of other source files
// being initialized.
const bool kPlaneCasesRegistered = [] {
    RegisterPlaneCases();
    return true;
}();

}  // namespace
