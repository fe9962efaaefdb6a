// The on-demand half-sample planes against one whole-picture portable call:
// tiles made in any order, by rectangles of any size (reaching past the
// planes' edges), of any set of planes, with every kernel form installed, on
// seeded random pictures with extreme samples; resets; several threads at
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelImageHalfPel.h"
#include "Platform/KelPlatformCpuFeatures.h"
#include "Kel/Video/H264/Codec/Common/Tests/KelH264TestAllocators.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using kelh264test::Allocators;

// Installs the kernels of a feature set for the scope, then the processor's.
struct ScopedKernels {
    explicit ScopedKernels(uint32_t features) {
        const KelH264KernelChoice c = KelH264KernelChoiceFromFeatures(features);
        KelH264KernelChoiceInstall(&c);
    }
    ~ScopedKernels() {
        const KelH264KernelChoice c = KelH264KernelChoiceFromFeatures(KelPlatformCpuFeatures());
        KelH264KernelChoiceInstall(&c);
    }
};

constexpr KelInt32 kB = kelImageHalfPelBorder;

// Random samples (kind 0), only 0 and 255 (1), or flat 255 with a few 0 (2), padded.
void Fill(KelImage *pic, std::mt19937 &rng, int kind) {
    for (KelUint32 y = 0; y < pic->height; ++y)
        for (KelUint32 x = 0; x < pic->width; ++x) {
            const KelUint32 r = rng();
            pic->luma[0][y * pic->pitchY + x] = static_cast<KelUint8>(kind == 0   ? r & 255
                                                                      : kind == 1 ? (r & 1) * 255
                                                                                  : (r % 16 ? 255 : 0));
        }
    KelImagePad(pic);
}

// The three planes over the picture and its half-sample border.
std::vector<KelUint8> Planes(const KelImage *pic) {
    std::vector<KelUint8> out;
    for (int k = 1; k < 4; ++k)
        for (KelInt32 y = -kB; y < static_cast<KelInt32>(pic->height) + kB; ++y) {
            const KelUint8 *row = pic->luma[k] + static_cast<intptr_t>(y) * pic->pitchY;
            out.insert(out.end(), row - kB, row + pic->width + kB);
        }
    return out;
}

// What one whole-picture portable call makes from pic's samples.
std::vector<KelUint8> WholePlanes(const KelImage *pic, KelAllocator *a) {
    KelImage whole;
    if (!KelImageConstruct(&whole, pic->width, pic->height, true, true, a)) return {};
    for (KelUint32 y = 0; y < pic->height; ++y)
        std::copy_n(pic->luma[0] + y * pic->pitchY, pic->width, whole.luma[0] + y * whole.pitchY);
    KelImagePad(&whole);
    const auto p = static_cast<KelInt32>(whole.pitchY);
    const intptr_t off = -static_cast<intptr_t>(kB) * p - kB;
    std::vector<KelInt16> scratch(static_cast<size_t>(p) + 16);
    KelImageCreateHalfPelImages_C_(whole.luma[0] + off, whole.luma[1] + off, whole.luma[2] + off, whole.luma[3] + off,
                                   p, whole.width + 2 * kB, whole.height + 2 * kB, scratch.data() + 8);
    std::vector<KelUint8> out = Planes(&whole);
    KelImageDestruct(&whole);
    return out;
}

KelImageHalfPelRect RandomRect(std::mt19937 &rng, const KelImage *pic) {
    const auto w = static_cast<KelInt32>(pic->width), h = static_cast<KelInt32>(pic->height);
    const KelInt32 x0 = -kB - 8 + static_cast<KelInt32>(rng() % static_cast<KelUint32>(w + 2 * kB + 16));
    const KelInt32 y0 = -kB - 8 + static_cast<KelInt32>(rng() % static_cast<KelUint32>(h + 2 * kB + 16));
    return {x0, y0, x0 + 1 + static_cast<KelInt32>(rng() % 40), y0 + 1 + static_cast<KelInt32>(rng() % 30)};
}

// The sets of planes asked for: horizontal and vertical, centre, all.
constexpr KelUint32 kPlaneSets[] = {kelImageHalfPelHV, kelImageHalfPelCentre, kelImageHalfPelAll};

// Every sample of `r` (clipped to the planes) of the set `planes` equals the
// whole call's.
bool SameInside(const KelImage *pic, const std::vector<KelUint8> &want, KelImageHalfPelRect r,
                KelUint32 planes = kelImageHalfPelAll) {
    const KelInt32 gw = static_cast<KelInt32>(pic->width) + 2 * kB, gh = static_cast<KelInt32>(pic->height) + 2 * kB;
    const KelInt32 x0 = std::max(r.x0, -kB), x1 = std::min(r.x1, gw - kB);
    const KelInt32 y0 = std::max(r.y0, -kB), y1 = std::min(r.y1, gh - kB);
    const int first = planes & kelImageHalfPelHV ? 1 : 3, last = planes & kelImageHalfPelCentre ? 3 : 2;
    for (int k = first; k <= last; ++k)
        for (KelInt32 y = y0; y < y1; ++y)
            for (KelInt32 x = x0; x < x1; ++x) {
                const size_t i = static_cast<size_t>((k - 1) * gh + y + kB) * gw + static_cast<size_t>(x + kB);
                if (pic->luma[k][static_cast<intptr_t>(y) * pic->pitchY + x] != want[i]) return false;
            }
    return true;
}

TEST(KelImageHalfPel, TilesInAnyOrderMatchTheWholePlanes) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    struct Variant {
        const char *name;
        uint32_t features;
    };
    const Variant variants[] = {{"portable", 0},
                                {"SSE2", KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2},
                                {"AVX2", KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2 | KEL_CPU_FEATURE_AVX2}};
    // One tile and less, a partial last tile column and row, several of both;
    // last tile columns of 124 and 60 samples, as the usual picture sizes
    // give, and of 12; a last tile row of 4 (one thread makes the tiles
    // down a column in one call, through it).
    const KelUint32 sizes[][2] = {{16, 16}, {48, 32}, {208, 72}, {336, 120}, {64, 24}, {128, 16}, {80, 20}};
    for (const Variant &v : variants) {
        if ((v.features & KEL_CPU_FEATURE_AVX2) && !(KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2)) continue;
        SCOPED_TRACE(v.name);
        ScopedKernels kernels(v.features);
        for (const auto &size : sizes)
            for (int kind = 0; kind < 6; ++kind) {
                // Kinds 3 to 5: the same samples, tiles made by one thread alone.
                SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + ", kind " +
                             std::to_string(kind));
                Allocators a;
                KelImage pic;
                ASSERT_TRUE(KelImageConstruct(&pic, size[0], size[1], true, true, a.Get()));
                KelImageHalfPelSetOneThread(&pic, kind >= 3);
                Fill(&pic, rng, kind % 3);
                const std::vector<KelUint8> want = WholePlanes(&pic, a.Get());
                ASSERT_FALSE(want.empty());
                for (int k = 1; k < 4; ++k)  // stale bytes a missed tile would show
                    std::fill_n(pic.lumaBuf[k], static_cast<size_t>(pic.pitchY) * (pic.height + 64), 0x5A);
                for (int n = 0; n < 36; ++n) {
                    const KelImageHalfPelRect need = RandomRect(rng, &pic);
                    const KelUint32 planes = kPlaneSets[n % 3];
                    const KelImageHalfPelRect r = KelImageHalfPelEnsure(&pic, need, planes);
                    ASSERT_TRUE(r.x0 <= need.x0 && r.y0 <= need.y0 && r.x1 >= need.x1 && r.y1 >= need.y1);
                    ASSERT_TRUE(SameInside(&pic, want, r, planes)) << "rectangle " << n << ", planes " << planes;
                }
                KelImageHalfPelEnsureAll(&pic);
                EXPECT_EQ(Planes(&pic), want);
                KelImageDestruct(&pic);
            }
    }
}

TEST(KelImageHalfPel, AResetMakesTheTilesAgainFromNewSamples) {
    std::mt19937 rng(7);
    Allocators a;
    KelImage pic;
    ASSERT_TRUE(KelImageConstruct(&pic, 64, 48, true, true, a.Get()));
    Fill(&pic, rng, 0);
    KelImageHalfPelEnsureAll(&pic);
    const KelUint32 epoch = pic.halfPelEpoch;
    Fill(&pic, rng, 0);
    KelImageHalfPelEnsureAll(&pic);  // made: nothing changes
    const std::vector<KelUint8> want = WholePlanes(&pic, a.Get());
    EXPECT_NE(Planes(&pic), want);
    KelImageHalfPelReset(&pic);
    EXPECT_EQ(pic.halfPelEpoch, epoch + 1);
    KelImageHalfPelEnsureAll(&pic);
    EXPECT_EQ(Planes(&pic), want);
    KelImageDestruct(&pic);

    // Planes without tile states are their owner's: readable everywhere.
    KelImage view;
    KelImageInit(&view, 32, 32);
    const KelImageHalfPelRect r = KelImageHalfPelEnsure(&view, {0, 0, 8, 8}, kelImageHalfPelAll);
    EXPECT_TRUE(r.x0 <= -kelImageHalfPelFar && r.x1 >= kelImageHalfPelFar);
}

TEST(KelImageHalfPel, ASetOfPlanesIsMadeAlone) {
    for (const bool oneThread : {false, true}) {
        SCOPED_TRACE(oneThread ? "one thread" : "any threads");
        std::mt19937 rng(11);
        Allocators a;
        KelImage pic;
        ASSERT_TRUE(KelImageConstruct(&pic, 208, 72, true, true, a.Get()));
        KelImageHalfPelSetOneThread(&pic, oneThread);
        Fill(&pic, rng, 0);
        const std::vector<KelUint8> want = WholePlanes(&pic, a.Get());
        const size_t planeBytes = static_cast<size_t>(pic.pitchY) * (pic.height + 64);
        for (int k = 1; k < 4; ++k) std::fill_n(pic.lumaBuf[k], planeBytes, 0x5A);
        const KelImageHalfPelRect all = {-kelImageHalfPelFar, -kelImageHalfPelFar, kelImageHalfPelFar,
                                         kelImageHalfPelFar};
        KelImageHalfPelEnsure(&pic, all, kelImageHalfPelHV);
        EXPECT_TRUE(SameInside(&pic, want, all, kelImageHalfPelHV));
        EXPECT_FALSE(SameInside(&pic, want, {0, 0, 8, 8}, kelImageHalfPelCentre));  // left as it was
        // The centre plane afterwards, and the other two not made again.
        for (int k = 1; k < 3; ++k) std::fill_n(pic.lumaBuf[k], planeBytes, 0x5A);
        KelImageHalfPelEnsureAll(&pic);
        EXPECT_TRUE(SameInside(&pic, want, all, kelImageHalfPelCentre));
        EXPECT_FALSE(SameInside(&pic, want, {0, 0, 8, 8}, kelImageHalfPelHV));
        KelImageDestruct(&pic);
    }
}

TEST(KelImageHalfPel, ThreadsAskingAtOnceGetTheWholePlanes) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    Allocators a;
    KelImage pic;
    ASSERT_TRUE(KelImageConstruct(&pic, 320, 176, true, true, a.Get()));
    for (int round = 0; round < 3; ++round) {
        Fill(&pic, rng, round % 3);
        KelImageHalfPelReset(&pic);
        const std::vector<KelUint8> want = WholePlanes(&pic, a.Get());
        std::vector<std::thread> threads;
        std::vector<int> bad(4, 0);
        for (unsigned t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                std::mt19937 own(seed + 17 * t + static_cast<unsigned>(round));
                for (int n = 0; n < 200; ++n) {
                    // The sets in turn, so that one thread's claims of a
                    // tile's two states meet another's.
                    const KelUint32 planes = kPlaneSets[(n + t) % 3];
                    const KelImageHalfPelRect r = KelImageHalfPelEnsure(&pic, RandomRect(own, &pic), planes);
                    // Read back what the rectangle promises (another thread's tiles included).
                    if (n % 20 == 0 && !SameInside(&pic, want, r, planes)) ++bad[t];
                }
            });
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(bad, std::vector<int>(4, 0));
        KelImageHalfPelEnsureAll(&pic);
        EXPECT_EQ(Planes(&pic), want) << "round " << round;
    }
    KelImageDestruct(&pic);
}

}  // namespace
