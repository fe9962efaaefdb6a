// Capture-format conversions and scaling of one 1280x720 frame, in megapixels
// per second, beside libyuv and libswscale doing the same work on the same
// input. Names follow scripts/benchratio:
//
//   BM_<Case>/ours                 the variant this processor's dispatch picks
//   BM_<Case>/ours_portable        our portable variant
//   BM_<Case>/ours_sse2            our SSE2 variant (where the dispatch picks SSSE3)
//   BM_<Case>/ours_ssse3           our SSSE3 variant (where the dispatch picks AVX2)
//   BM_<Case>/anchor_libyuv        libyuv, every instruction set it finds
//   BM_<Case>/anchor_libyuv_ssse3  libyuv limited to SSE2 and SSSE3
//   BM_<Case>/anchor_libyuv_c      libyuv's portable code
//   BM_<Case>/anchor_swscale       libswscale (SWS_BILINEAR), every instruction set
//   BM_<Case>/anchor_swscale_sse2  libswscale limited to SSE2
//
// libyuv's ARGB and RGB24 are our BGRA and 24BG (B, G, R in memory).
#include <benchmark/benchmark.h>

#include <libyuv.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPlanar.h"
#include "Kel/Video/Common/KelResample.h"
#include "Kel/Video/Common/KelResize.h"
#include "Kel/Video/Common/KelVideoDispatch.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Both sides are even, so the 4:2:0 chroma planes are exactly kW / 2 by kH / 2: 640x360, or
// 230,400 samples each beside 921,600 of luma.
constexpr int kW = 1280, kH = 720;

// One set of planes serves all the cases. The packed buffers have room for 4 bytes per pixel, the
// widest format used, and narrower formats fill only the front: YUY2 takes 1,843,200 of the
// 3,686,400 bytes. The planar outputs fit a full I420 frame, and so also the 720x1280 rotated one
// and the smaller scaled ones.
struct Buffers {
    std::vector<uint8_t> packed, y, u, v;      // inputs
    std::vector<uint8_t> oy, ou, ov, opacked;  // outputs
    Buffers()
        : packed(kW * kH * 4), y(kW * kH), u(kW * kH / 4), v(kW * kH / 4), oy(kW * kH), ou(kW * kH / 4),
          ov(kW * kH / 4), opacked(kW * kH * 4) {
        // The fixed seed gives the same input bytes in each run, which keeps results comparable.
        // Only the low 8 bits of each draw are kept.
        std::mt19937 rng(11);
        for (auto *plane : {&packed, &y, &u, &v}) {
            for (auto &b : *plane) b = static_cast<uint8_t>(rng());
        }
    }
};
// The buffers are built on the first call. The work closures call B() when they run rather than
// when they are registered, so registration allocates no frames.
Buffers &B() {
    static Buffers b;
    return b;
}

void Rate(benchmark::State &state) {
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

// The loop shared by every side of a case, so the cost of calling through std::function is the
// same for all. ClobberMemory makes the compiler treat the output buffers as read, which keeps the
// stores from being dropped.
void Run(benchmark::State &state, const std::function<void()> &work) {
    for (auto _ : state) {
        work();
        benchmark::ClobberMemory();
    }
    Rate(state);
}

// One libyuv instruction-set limit: role suffix and mask.
struct LibyuvMode {
    const char *role;
    int mask;
};
// libyuv ANDs the mask with the features it detects, so a mask can only take instruction sets
// away: -1 keeps every bit, while 1 keeps no instruction-set bit and leaves the C code.
const LibyuvMode kLibyuvModes[] = {
    {"anchor_libyuv", -1},
    {"anchor_libyuv_ssse3", libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3},
    {"anchor_libyuv_c", 1},
};

struct SwsMode {
    const char *role;
    int flags;  // for av_force_cpu_flags; -1: every flag found
};
// Unlike the libyuv masks, a forced value replaces the detected flags as a whole, so the older
// sets are listed along with SSE2.
const SwsMode kSwsModes[] = {
    {"anchor_swscale", -1},
    {"anchor_swscale_sse2", AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2},
};

// The benchmark's name: case, role, then the case's arguments (if any), so
// that every side of a case pairs.
std::string Name(const std::string &name, const char *role, const std::string &args) {
    // The arguments bring their own slash: "BM_ScaleFrom1280x720", "ours" and "/640x360" give
    // "BM_ScaleFrom1280x720/ours/640x360".
    return name + "/" + role + args;
}

// Only registers the work, which runs later from the library's main loop. The closure therefore
// holds its own copy of it.
void AddOurs(const std::string &name, const char *role, std::function<void()> work, const std::string &args = "") {
    benchmark::RegisterBenchmark(Name(name, role, args).c_str(),
                                 [work](benchmark::State &state) { Run(state, work); });
}

void AddLibyuv(const std::string &name, std::function<void()> work, const std::string &args = "") {
    for (const LibyuvMode &m : kLibyuvModes) {
        const int mask = m.mask;
        benchmark::RegisterBenchmark(Name(name, m.role, args).c_str(), [work, mask](benchmark::State &state) {
            // The mask is global to libyuv, so it is set inside the benchmark body. Set at
            // registration, the last mode would apply to all of them.
            libyuv::MaskCpuFlags(mask);
            Run(state, work);
            // Puts back the full feature set, so the limit does not leak into the next benchmark.
            libyuv::MaskCpuFlags(-1);
        });
    }
}

// libswscale from a whole picture of one format and size into another.
struct SwsPicture {
    // Format and size go to sws_getContext, while the callback supplies the addresses and strides
    // once the benchmark runs. It fills only the planes its format has.
    AVPixelFormat format;
    int w, h;
    std::function<void(uint8_t *planes[4], int strides[4])> planes;
};

void AddSwscale(const std::string &name, SwsPicture from, SwsPicture to, const std::string &args = "") {
    for (const SwsMode &m : kSwsModes) {
        const int flags = m.flags;
        benchmark::RegisterBenchmark(Name(name, m.role, args).c_str(), [from, to, flags](benchmark::State &state) {
            // libswscale chooses its routines while the context is built, so the limit has to be
            // in force around sws_getContext.
            av_force_cpu_flags(flags);
            SwsContext *ctx = sws_getContext(from.w, from.h, from.format, to.w, to.h, to.format, SWS_BILINEAR,
                                             nullptr, nullptr, nullptr);
            // Lifted before the null check, so the failure path leaves the flags restored as well.
            av_force_cpu_flags(-1);
            if (ctx == nullptr) {
                // SkipWithError only marks the benchmark as failed; the return is what keeps
                // sws_scale from running with a null context.
                state.SkipWithError("sws_getContext failed");
                return;
            }
            // Zeroed because a packed picture sets one entry, NV12 two and I420 three; the rest
            // must stay null and 0.
            uint8_t *src[4] = {}, *dst[4] = {};
            int srcStride[4] = {}, dstStride[4] = {};
            from.planes(src, srcStride);
            to.planes(dst, dstStride);
            // Each iteration converts the whole picture as a single slice from row 0. Building the
            // context and looking up the planes stay outside the timing.
            Run(state, [&] { sws_scale(ctx, src, srcStride, 0, from.h, dst, dstStride); });
            sws_freeContext(ctx);
        });
    }
}

// Planes of the shared buffers for libswscale.
SwsPicture Packed(AVPixelFormat f, int bytesPerPixel, bool output) {
    // The values are captured by copy because the closure outlives this call. The rows have no
    // padding: 2560 bytes for YUY2, 3840 for BGR24 and 5120 for BGRA.
    return SwsPicture{f, kW, kH, [bytesPerPixel, output](uint8_t *p[4], int s[4]) {
                          p[0] = output ? B().opacked.data() : B().packed.data();
                          s[0] = kW * bytesPerPixel;
                      }};
}
// A scaled output passes its own size, and its rows are then packed at that width in the front of
// the full-size planes: 640x360 uses strides 640, 320 and 320. The width must be even for the
// chroma stride to come out right.
SwsPicture I420(bool output, int w = kW, int h = kH) {
    return SwsPicture{AV_PIX_FMT_YUV420P, w, h, [output, w](uint8_t *p[4], int s[4]) {
                          Buffers &b = B();
                          p[0] = output ? b.oy.data() : b.y.data();
                          p[1] = output ? b.ou.data() : b.u.data();
                          p[2] = output ? b.ov.data() : b.v.data();
                          s[0] = w;
                          s[1] = s[2] = w / 2;
                      }};
}
// Luma comes from the y plane and the interleaved chroma from the front of the packed buffer. A
// chroma row holds 640 pairs of 2 bytes, so its stride equals the luma stride.
SwsPicture Nv12() {
    return SwsPicture{AV_PIX_FMT_NV12, kW, kH, [](uint8_t *p[4], int s[4]) {
                          p[0] = B().y.data();
                          p[1] = B().packed.data();
                          s[0] = s[1] = kW;
                      }};
}

// Turns a kernel into a work closure. The bytes per pixel only set the source stride, which lets
// the 2-byte and 3-byte formats share this function.
std::function<void()> ToI420(KelPackedToI420Fn fn, int bytesPerPixel) {
    return [fn, bytesPerPixel] {
        Buffers &b = B();
        fn(b.oy.data(), kW, b.ou.data(), kW / 2, b.ov.data(), kW / 2, b.packed.data(), kW * bytesPerPixel, kW, kH);
    };
}
std::function<void()> RgbToI420(KelRgbToI420Fn fn) {
    return [fn] {
        Buffers &b = B();
        fn(b.oy.data(), kW, b.ou.data(), kW / 2, b.ov.data(), kW / 2, b.packed.data(), kW * 4, kW, kH);
    };
}
// The opposite direction: the random input planes are read and opacked is written, so the packed
// input stays unchanged for the other cases.
std::function<void()> I420ToRgb(KelI420ToRgbFn fn) {
    return [fn] {
        Buffers &b = B();
        fn(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, b.opacked.data(), kW * 4, kW, kH, 0);
    };
}
std::function<void()> I420ToPacked(KelI420ToPackedFn fn) {
    return [fn] {
        Buffers &b = B();
        fn(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, b.opacked.data(), kW * 2, kW, kH, 0);
    };
}
// Two kernels make up this conversion, and both run in one iteration so that the work matches
// libyuv's single call. Luma is copied, then 640x360 chroma pairs are split into two planes. Both
// kernels take the source first, whereas the packed-to-I420 kernels take the destination first.
std::function<void()> Nv12ToI420(KelPlanarCopyFn copy, KelPlanarUVDeinterlaceFn split) {
    return [copy, split] {
        Buffers &b = B();
        copy(b.y.data(), kW, b.oy.data(), kW, kW, kH);
        split(b.packed.data(), kW, b.ou.data(), kW / 2, b.ov.data(), kW / 2, kW / 2, kH / 2);
    };
}

// Our variants of one case: the dispatched one, the portable one, and the
// SSE2 one when the dispatch picks something else.
template <typename Fn, typename Make>
void AddOursVariants(const std::string &name, Fn chosen, Fn portable, Fn sse2, Make make) {
    // The same make wraps each variant, so they differ in the kernel alone.
    AddOurs(name, "ours", make(chosen));
    AddOurs(name, "ours_portable", make(portable));
    // Compared by address: when the dispatch already picked the SSE2 kernel, "ours" measures it
    // and a second entry would repeat it.
    if (sse2 != chosen) AddOurs(name, "ours_sse2", make(sse2));
}

void RegisterConversions() {
    // A local choice, independent of the shared dispatch. The closures copy the function pointers
    // out of it, so it may go away when this function returns.
    const KelVideoKernelChoice c = KelVideoKernelChoiceFromFeatures(KelPlatformCpuFeatures());
    // These fix the bytes per pixel, giving AddOursVariants the one-argument factory it expects.
    auto packed2 = [](KelPackedToI420Fn fn) { return ToI420(fn, 2); };
    auto packed3 = [](KelPackedToI420Fn fn) { return ToI420(fn, 3); };

    AddOursVariants<KelPackedToI420Fn>("BM_YUY2ToI420", c.yuy2ToI420Fn, KelYUY2ToI420_C_, KelYUY2ToI420_SSE2_, packed2);
    // Reads and writes the same buffers with the same strides as our kernel. The case name must
    // match the other sides exactly, or they no longer pair.
    AddLibyuv("BM_YUY2ToI420", [] {
        Buffers &b = B();
        libyuv::YUY2ToI420(b.packed.data(), kW * 2, b.oy.data(), kW, b.ou.data(), kW / 2, b.ov.data(), kW / 2, kW, kH);
    });
    AddSwscale("BM_YUY2ToI420", Packed(AV_PIX_FMT_YUYV422, 2, false), I420(true));

    AddOursVariants<KelPackedToI420Fn>("BM_UYVYToI420", c.uyvyToI420Fn, KelUYVYToI420_C_, KelUYVYToI420_SSE2_, packed2);
    AddLibyuv("BM_UYVYToI420", [] {
        Buffers &b = B();
        libyuv::UYVYToI420(b.packed.data(), kW * 2, b.oy.data(), kW, b.ou.data(), kW / 2, b.ov.data(), kW / 2, kW, kH);
    });
    AddSwscale("BM_UYVYToI420", Packed(AV_PIX_FMT_UYVY422, 2, false), I420(true));

    // Written out by hand because AddOursVariants handles one kernel per variant and this case
    // needs two.
    AddOurs("BM_NV12ToI420", "ours", Nv12ToI420(c.planarCopyFn, c.planarUVDeinterlaceFn));
    AddOurs("BM_NV12ToI420", "ours_portable", Nv12ToI420(KelPlanarCopy_C_, KelPlanarUVDeinterlace_C_));
    if (c.planarUVDeinterlaceFn != KelPlanarUVDeinterlace_SSE2_) {
        AddOurs("BM_NV12ToI420", "ours_sse2", Nv12ToI420(KelPlanarCopy_SSE2_, KelPlanarUVDeinterlace_SSE2_));
    }
    AddLibyuv("BM_NV12ToI420", [] {
        Buffers &b = B();
        libyuv::NV12ToI420(b.y.data(), kW, b.packed.data(), kW, b.oy.data(), kW, b.ou.data(), kW / 2, b.ov.data(),
                           kW / 2, kW, kH);
    });
    AddSwscale("BM_NV12ToI420", Nv12(), I420(true));

    AddOursVariants<KelRgbToI420Fn>("BM_BGRAToI420", c.bgraToI420Fn, KelBGRAToI420_C_, KelBGRAToI420_SSE2_, RgbToI420);
    if (c.bgraToI420Fn != KelBGRAToI420_SSSE3_) AddOurs("BM_BGRAToI420", "ours_ssse3", RgbToI420(KelBGRAToI420_SSSE3_));
    AddLibyuv("BM_BGRAToI420", [] {
        Buffers &b = B();
        libyuv::ARGBToI420(b.packed.data(), kW * 4, b.oy.data(), kW, b.ou.data(), kW / 2, b.ov.data(), kW / 2, kW, kH);
    });
    AddSwscale("BM_BGRAToI420", Packed(AV_PIX_FMT_BGRA, 4, false), I420(true));

    // The case carries libyuv's name. The same B, G, R bytes are called 24BG in our kernels and
    // BGR24 in libswscale, whose own RGB24 has the opposite order.
    AddOursVariants<KelPackedToI420Fn>("BM_RGB24ToI420", c.bg24ToI420Fn, Kel24BGToI420_C_, Kel24BGToI420_SSE2_,
                                       packed3);
    if (c.bg24ToI420Fn != Kel24BGToI420_SSSE3_) AddOurs("BM_RGB24ToI420", "ours_ssse3", packed3(Kel24BGToI420_SSSE3_));
    AddLibyuv("BM_RGB24ToI420", [] {
        Buffers &b = B();
        libyuv::RGB24ToI420(b.packed.data(), kW * 3, b.oy.data(), kW, b.ou.data(), kW / 2, b.ov.data(), kW / 2, kW,
                            kH);
    });
    AddSwscale("BM_RGB24ToI420", Packed(AV_PIX_FMT_BGR24, 3, false), I420(true));

    AddOursVariants<KelI420ToRgbFn>("BM_I420ToBGRA", c.i420ToBgraFn, KelI420ToBGRA_C_, KelI420ToBGRA_SSE2_, I420ToRgb);
    AddLibyuv("BM_I420ToBGRA", [] {
        Buffers &b = B();
        libyuv::I420ToARGB(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, b.opacked.data(), kW * 4, kW, kH);
    });
    AddSwscale("BM_I420ToBGRA", I420(false), Packed(AV_PIX_FMT_BGRA, 4, true));

    AddOursVariants<KelI420ToPackedFn>("BM_I420ToYUY2", c.i420ToYuy2Fn, KelI420ToYUY2_C_, KelI420ToYUY2_SSE2_,
                                       I420ToPacked);
    AddLibyuv("BM_I420ToYUY2", [] {
        Buffers &b = B();
        libyuv::I420ToYUY2(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, b.opacked.data(), kW * 2, kW, kH);
    });
    AddSwscale("BM_I420ToYUY2", I420(false), Packed(AV_PIX_FMT_YUYV422, 2, true));
}

// 1280x720 to dw x dh: our resizer as the capture path uses it, libyuv's box
// filter and libswscale's bilinear filter (at 2:1 and 4:1 a low-pass over
// 4x4 and 8x8 taps).
void RegisterScaling() {
    // Both calls run at registration, before any benchmark body, so the dispatch is already filled
    // in when the resizer and the box kernel are used.
    KelOsInitialize();
    KelVideoKernelsSelectForProcessor();  // the resizer calls its kernels through the dispatch
    for (int dw : {640, 320, 960}) {
        // Exact for all three widths: 360, 180 and 540. Width and height stay even, so the halved
        // chroma sizes lose nothing.
        const int dh = dw * 9 / 16;
        std::string args = "/";  // built stepwise: GCC 12 warns falsely on "/" + std::string
        args += std::to_string(dw);
        args += 'x';
        args += std::to_string(dh);
        AddOurs(
            "BM_ScaleFrom1280x720", "ours",
            [dw, dh] {
                Buffers &b = B();
                // The output strides are those of the small picture. Anything the resizer
                // allocates through the allocator passed here falls within the timed work.
                KelI420Resize(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, kW, kH, b.oy.data(), dw,
                              b.ou.data(), dw / 2, b.ov.data(), dw / 2, dw, dh, KelMallocAllocatorGetDefault());
            },
            args);
        // True for 640 alone, so "ours_box" appears only in the 640x360 case.
        if (dw == kW / 2) {
            // At 2:1 the resizer low-passes (4x4 taps) where libyuv's box takes
            // the mean of 2x2: our box kernel on the same planes is the like
            // for like pair.
            AddOurs(
                "BM_ScaleFrom1280x720", "ours_box",
                [dw, dh] {
                    Buffers &b = B();
                    // The kernel pointer is atomic. Relaxed order is enough, since only the
                    // pointer itself is needed and it was selected during registration.
                    const KelResizeBlk4To1Fn box = resizeBlk4To1Fn.load(std::memory_order_relaxed);
                    box(b.y.data(), kW, b.oy.data(), dw, dw, dh);
                    // The sizes passed are those of the destination: at 640x360, each 640x360
                    // chroma plane becomes 320x180.
                    box(b.u.data(), kW / 2, b.ou.data(), dw / 2, dw / 2, dh / 2);
                    box(b.v.data(), kW / 2, b.ov.data(), dw / 2, dw / 2, dh / 2);
                },
                args);
        }
        AddLibyuv(
            "BM_ScaleFrom1280x720",
            [dw, dh] {
                Buffers &b = B();
                libyuv::I420Scale(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, kW, kH, b.oy.data(), dw,
                                  b.ou.data(), dw / 2, b.ov.data(), dw / 2, dw, dh, libyuv::kFilterBox);
            },
            args);
        AddSwscale("BM_ScaleFrom1280x720", I420(false), I420(true, dw, dh), args);
    }
}

// Rotated capture (YUY2 by 90 degrees into I420), the horizontal resampling
// kernels (1280 to 960 columns of 720 rows; libyuv's bilinear horizontal-only
// scale as the anchor) and the two-pass resizer's general path (1280x720 to
// 800x450) beside libyuv's bilinear I420 scale.
void RegisterRotationAndResampling() {
    const KelVideoKernelChoice c = KelVideoKernelChoiceFromFeatures(KelPlatformCpuFeatures());
    auto rotate = [](KelPackedToI420RotationFn fn) {
        return [fn] {
            Buffers &b = B();
            // The output is 720 wide and 1280 high, so its strides come from kH, while the size
            // arguments remain those of the unrotated source.
            fn(b.oy.data(), kH, b.ou.data(), kH / 2, b.ov.data(), kH / 2, b.packed.data(), kW * 2, kW, kH, 90);
        };
    };
    AddOursVariants<KelPackedToI420RotationFn>("BM_YUY2ToI420Rotate90", c.yuy2ToI420WithRotationFn,
                                               KelYUY2ToI420WithRotation_C_, KelYUY2ToI420WithRotation_SSE2_, rotate);
    AddLibyuv("BM_YUY2ToI420Rotate90", [] {
        Buffers &b = B();
        // Takes the source length in bytes, 1,843,200 here. The crop starts at 0, 0 and equals the
        // source size, so the whole frame is rotated.
        libyuv::ConvertToI420(b.packed.data(), kW * kH * 2, b.oy.data(), kH, b.ou.data(), kH / 2, b.ov.data(), kH / 2,
                              0, 0, kW, kH, kW, kH, libyuv::kRotate90, libyuv::FOURCC_YUY2);
    });

    constexpr int kNarrow = 960;
    auto horizontal = [](KelResampleHorizontalFn fn) {
        return [fn] {
            Buffers &b = B();
            // opacked serves here as a plain 8-bit plane; 960x720 needs 691,200 bytes of it.
            fn(b.y.data(), kW, kW, kH, b.opacked.data(), kNarrow, kNarrow);
        };
    };
    AddOursVariants<KelResampleHorizontalFn>("BM_ResampleCubicHorizontal", c.resampleCubicHorizontalFn,
                                             KelResampleCubicHorizontal_C_, KelResampleCubicHorizontal_SSE2_,
                                             horizontal);
    AddOursVariants<KelResampleHorizontalFn>("BM_ResampleLinearHorizontal", c.resampleLinearHorizontalFn,
                                             KelResampleLinearHorizontal_C_, KelResampleLinearHorizontal_SSE2_,
                                             horizontal);
    // One libyuv measurement is registered under both names, so the cubic and the linear kernel
    // each have a partner. Source and destination height are both kH, which leaves only the
    // columns to resample.
    for (const char *name : {"BM_ResampleCubicHorizontal", "BM_ResampleLinearHorizontal"}) {
        AddLibyuv(name, [] {
            Buffers &b = B();
            libyuv::ScalePlane(b.y.data(), kW, kW, kH, b.opacked.data(), kNarrow, kNarrow, kH,
                               libyuv::kFilterBilinear);
        });
    }

    // Calls KelI420Resize_ directly instead of KelI420Resize. Both directions shrink by 1.6, and
    // the chroma planes go from 640x360 to 400x225.
    AddOurs("BM_ResizeGeneral1280x720To800x450", "ours", [] {
        Buffers &b = B();
        KelI420Resize_(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, kW, kH, b.oy.data(), 800, b.ou.data(),
                       400, b.ov.data(), 400, 800, 450, KelMallocAllocatorGetDefault());
    });
    AddLibyuv("BM_ResizeGeneral1280x720To800x450", [] {
        Buffers &b = B();
        libyuv::I420Scale(b.y.data(), kW, b.u.data(), kW / 2, b.v.data(), kW / 2, kW, kH, b.oy.data(), 800,
                          b.ou.data(), 400, b.ov.data(), 400, 800, 450, libyuv::kFilterBilinear);
    });
}

// The initialiser runs before main, which is how the benchmarks come to be registered; the bool
// only gives the call a place. It stands after the mode tables because the registration loops read
// them.
const bool kRegistered = [] {
    RegisterConversions();
    RegisterScaling();
    RegisterRotationAndResampling();
    return true;
}();

}  // namespace
