// The whole encoder, picture by picture, beside libopenh264's encoder doing
// the same job (tools/KelOpenH264Harness.h):
// - BM_EncodeSvc/{ours,anchor}/<height>/<layers>/<threads>/<cabac>: one P
//   picture per iteration of a moving, noisy clip (the top layer's height
//   720 or 360; 1 to 3 spatial layers, each twice the one below; slice
//   threads; CAVLC or CABAC), fixed QP 28 on both sides, one reference
//   picture, one slice per thread, no denoising; anchor_plain without
//   libopenh264's background detection and adaptive quantisation. The counter
//   "bytes" is the average coded picture, so the two sides' rates can be
//   compared beside their times.
// - BM_EncodeSvc/ours_denoised/...: ours with the temporal denoiser the
//   encoder runs by default (the anchor has none), to show what it costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"

#if KEL_HAVE_OPENH264
#include "tools/KelOpenH264Harness.h"
#endif

namespace {

constexpr int kClipPictures = 30;
constexpr KelUint32 kQp = 28;

// kClipPictures I420 pictures: a drifting gradient with textured blocks
// moving at different speeds and uniform noise of +-4 that changes every
// picture (the camera's), from a fixed seed.
struct Clip {
    int width, height;
    std::vector<std::vector<KelUint8>> pictures;

    Clip(int w, int h) : width(w), height(h) {
        std::mt19937 rng(43);
        const int lumaSize = w * h;
        for (int t = 0; t < kClipPictures; ++t) {
            std::vector<KelUint8> p(static_cast<size_t>(lumaSize) * 3 / 2);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int v = 40 + ((x + 3 * t) * 160) / w + ((y * 40) / h);
                    for (int b = 0; b < 5; ++b) {
                        const int bs = w / 8, bx = (b * w / 5 + t * (b + 1) * w / 320) % (w - bs),
                                  by = (b * h / 6 + t * (2 - b % 3) * h / 240 + h) % (h - bs);
                        if (x >= bx && x < bx + bs && y >= by && y < by + bs)
                            v = ((((x - bx) / 8) ^ ((y - by) / 8)) & 1) ? 200 - 20 * b : 30 + 15 * b;
                    }
                    v += static_cast<int>(rng() % 9) - 4;
                    p[y * w + x] = static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            for (int c = 0; c < 2; ++c)
                for (int y = 0; y < h / 2; ++y)
                    for (int x = 0; x < w / 2; ++x)
                        p[lumaSize + c * lumaSize / 4 + y * (w / 2) + x] =
                            static_cast<KelUint8>(128 + (c ? 30 : -30) * (x + t) / w + ((y * 20) / h) - 10);
            pictures.push_back(std::move(p));
        }
    }
    // Forward, then backward: the motion has no jump when the clip repeats.
    const std::vector<KelUint8> &At(KelUint64 i) const {
        const int n = static_cast<int>(i % (2 * kClipPictures - 2));
        return pictures[n < kClipPictures ? n : 2 * kClipPictures - 2 - n];
    }
};

const Clip &ClipOf(int height) {
    static std::map<int, std::unique_ptr<Clip>> clips;
    std::unique_ptr<Clip> &c = clips[height];
    if (!c) c = std::make_unique<Clip>(height * 16 / 9, height);
    return *c;
}

struct Sink {
    KelDataBuffer perThread[kelH264EncMaxThreads];
    std::atomic<KelUint64> bytes{0};
};

KelDataBuffer *GetBuffer(KelUint32 t, KelUint32 *maxBytes, void *user) {
    auto *s = static_cast<Sink *>(user);
    *maxBytes = 1u << 20;
    return &s->perThread[t];
}

void Process(KelUint32, KelDataBuffer *b, void *user) {
    // Called on the slice threads.
    static_cast<Sink *>(user)->bytes.fetch_add(KelDataBufferGetLength(b), std::memory_order_relaxed);
}

void BM_EncodeSvcOurs(benchmark::State &state, bool denoise) {
    const Clip &clip = ClipOf(static_cast<int>(state.range(0)));
    const KelUint32 layers = static_cast<KelUint32>(state.range(1)), threads = static_cast<KelUint32>(state.range(2));
    if (!KelH264EncoderInitialize()) return state.SkipWithError("encoder module");
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelH264EncCfg cfg;
    KelH264EncCfgConstruct(&cfg, threads, static_cast<KelUint32>(clip.width), static_cast<KelUint32>(clip.height));
    KelH264EncCfgSetAnnexB(&cfg, true);
    KelH264EncCfgTFilterSetOn(&cfg, denoise);
    KelH264EncSLyrCfg sLyr;
    KelH264EncSLyrCfgConstructDefault(&sLyr);
    sLyr.qLyrCfg[0].ecMode = state.range(3) ? 1 : 0;
    sLyr.qLyrCfg[0].rateController.method = 0;
    sLyr.qLyrCfg[0].rateController.qpInit = kQp;
    const KelH264EncSLyrCfg *list[] = {&sLyr, &sLyr, &sLyr, nullptr};
    list[layers] = nullptr;
    KelH264Encoder enc;
    Sink sink;
    for (KelDataBuffer &b : sink.perThread) KelDataBufferConstruct(&b, 1u << 20, &heap);
    std::vector<KelYuv420Image> images(kClipPictures);
    for (int i = 0; i < kClipPictures; ++i) {
        KelYuv420Image &img = images[static_cast<size_t>(i)];
        KelYuv420ImageConstruct(&img, static_cast<KelUint32>(clip.width), static_cast<KelUint32>(clip.height), &heap,
                                &heap);
        const std::vector<KelUint8> &p = clip.pictures[static_cast<size_t>(i)];
        KelYuv420ImageCopyFromI420(&img, p.data(), static_cast<KelUint32>(clip.width),
                                   static_cast<KelUint32>(clip.height));
    }
    auto imageAt = [&](KelUint64 i) -> KelYuv420Image * {
        const int n = static_cast<int>(i % (2 * kClipPictures - 2));
        return &images[static_cast<size_t>(n < kClipPictures ? n : 2 * kClipPictures - 2 - n)];
    };
    if (!KelH264EncoderConstruct(&enc, &cfg, list, &heap)) {
        state.SkipWithError("the encoder refused the configuration");
    } else {
        // The IDR picture outside the timing, as on the anchor's side.
        KelUint64 n = 0;
        if (KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, imageAt(n++), GetBuffer, Process, &sink, 0, nullptr,
                                                0) != 0)
            state.SkipWithError("IDR picture failed");
        sink.bytes = 0;
        for (auto _ : state)
            if (KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, imageAt(n++), GetBuffer, Process, &sink, 0,
                                                    nullptr, 0) != 0) {
                state.SkipWithError("picture failed");
                break;
            }
        state.counters["bytes"] = benchmark::Counter(static_cast<double>(sink.bytes.load()) /
                                                     static_cast<double>(state.iterations() ? state.iterations() : 1));
        KelH264EncoderDestruct(&enc);
    }
    for (KelYuv420Image &img : images) KelYuv420ImageDestruct(&img);
    for (KelDataBuffer &b : sink.perThread) KelDataBufferDestruct(&b);
    KelMallocAllocatorDestruct(&heap);
    KelH264EncoderUninitialize();
}

#if KEL_HAVE_OPENH264
void BM_EncodeSvcAnchor(benchmark::State &state, bool analysis) {
    const Clip &clip = ClipOf(static_cast<int>(state.range(0)));
    kelopenh264::SvcSettings s;
    s.width = clip.width;
    s.height = clip.height;
    s.layers = static_cast<int>(state.range(1));
    s.threads = static_cast<int>(state.range(2));
    s.cabac = state.range(3) != 0;
    s.qp = static_cast<int>(kQp);
    s.analysis = analysis;
    kelopenh264::SvcEncoder enc;
    if (!enc.Open(s)) return state.SkipWithError("libopenh264 refused the configuration");
    const int lumaSize = clip.width * clip.height;
    auto encode = [&](KelUint64 i) {
        const KelUint8 *p = clip.At(i).data();
        return enc.Encode(p, p + lumaSize, p + lumaSize * 5 / 4, clip.width, clip.width / 2);
    };
    KelUint64 n = 0;
    if (encode(n++) < 0) return state.SkipWithError("IDR picture failed");
    KelUint64 bytes = 0;
    for (auto _ : state) {
        const long b = encode(n++);
        if (b < 0) {
            state.SkipWithError("picture failed");
            break;
        }
        bytes += static_cast<KelUint64>(b);
    }
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes) /
                                                 static_cast<double>(state.iterations() ? state.iterations() : 1));
}
#endif

// (top layer's height, spatial layers, threads, CABAC)
void Cases(benchmark::internal::Benchmark *b) {
    b->Args({720, 1, 1, 0})->Args({720, 2, 1, 0})->Args({720, 3, 1, 0})->Args({720, 3, 1, 1});
    b->Args({720, 1, 2, 0})->Args({720, 1, 4, 0})->Args({720, 1, 8, 0})->Args({720, 3, 4, 1});
    b->Args({360, 1, 1, 0})->Args({360, 3, 1, 0});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_EncodeSvcOurs, ours, false)->Name("BM_EncodeSvc/ours")->Apply(Cases);
BENCHMARK_CAPTURE(BM_EncodeSvcOurs, ours_denoised, true)->Name("BM_EncodeSvc/ours_denoised")->Apply(Cases);
#if KEL_HAVE_OPENH264
BENCHMARK_CAPTURE(BM_EncodeSvcAnchor, anchor, true)->Name("BM_EncodeSvc/anchor")->Apply(Cases);
BENCHMARK_CAPTURE(BM_EncodeSvcAnchor, anchor_plain, false)->Name("BM_EncodeSvc/anchor_plain")->Apply(Cases);
#endif

}  // namespace
