#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelLpf.h"
#include "Platform/KelPlatformCpuFeatures.h"
#include "Kel/Video/Common/Tests/KelVideoTestSupport.h"

using namespace kelvideotest;

namespace {

// A picture of (w + 4) x (h + 4) samples in an exactly sized heap block, so a
// read past the block's end is caught by AddressSanitizer; the region is its
// inner w x h part, and the two-sample frame around it is what flags may open.
// With a negative pitch the rows are stored bottom-up.
struct Framed {
    size_t w, h, pitch;
    bool negative;
    std::unique_ptr<KelUint8[]> mem;
    Framed(size_t w_, size_t h_, bool negative_)
        : w(w_), h(h_), pitch(w_ + 4), negative(negative_), mem(new KelUint8[(w_ + 4) * (h_ + 4)]) {}
    // Sample (x, y) for x in -2..w+1, y in -2..h+1.
    KelUint8 &At(long x, long y) {
        const long row = negative ? static_cast<long>(h) + 1 - y : y + 2;
        return mem[static_cast<size_t>(row) * pitch + static_cast<size_t>(x + 2)];
    }
    KelUint8 *Region() { return &At(0, 0); }
    KelInt Pitch() const { return negative ? -static_cast<KelInt>(pitch) : static_cast<KelInt>(pitch); }
    void Fill(std::mt19937 &rng, int lo, int hi) {
        std::uniform_int_distribution<int> d(lo, hi);
        for (size_t i = 0; i < (w + 4) * (h + 4); ++i) mem[i] = static_cast<KelUint8>(d(rng));
    }
    // Random values into every sample a filter may not read.
    void Scramble(std::mt19937 &rng, bool left, bool right, bool top, bool bottom, int reach) {
        const long lw = static_cast<long>(w), lh = static_cast<long>(h);
        for (long y = -2; y < lh + 2; ++y) {
            for (long x = -2; x < lw + 2; ++x) {
                const bool rowOk = (y >= 0 && y < lh) || (top && y < 0 && y >= -reach) ||
                                   (bottom && y >= lh && y < lh + reach);
                const bool colOk = (x >= 0 && x < lw) || (left && x < 0 && x >= -reach) ||
                                   (right && x >= lw && x < lw + reach);
                if (!rowOk || !colOk) At(x, y) = static_cast<KelUint8>(rng());
            }
        }
    }
};

struct Out {
    std::vector<KelUint8> mem;
    size_t pitch;
    Out(size_t w, size_t h) : mem((w + 3) * h + 2 * kGuard, kGuardByte), pitch(w + 3) {}
    KelUint8 *Start() { return mem.data() + kGuard; }
    KelInt Pitch() const { return static_cast<KelInt>(pitch); }
};

enum class Filter { k3x3, kWhole, k5x5 };

// Runs the filter's two variants (the whole-frame filter's AVX2 form as the
// fourth run where the processor has it), each with different content in
// the samples it may not read; all four outputs must be equal.
void CheckFilter(Filter f, std::mt19937 &rng, uint32_t seed, size_t w, size_t h, bool left, bool right, bool top,
                 bool bottom, KelUint strength, int lo, int hi) {
    Framed src(w, h, (rng() & 1) != 0);
    src.Fill(rng, lo, hi);
    std::vector<KelUint8> first;
    for (int run = 0; run < 4; ++run) {
        src.Scramble(rng, f == Filter::k5x5 && left, f == Filter::k5x5 && right, top, bottom, f == Filter::k5x5 ? 2 : 1);
        Out out(w, h);
        const bool sse2 = run & 1;
        switch (f) {
            case Filter::k3x3:
                (sse2 ? KelLpf3x3_SSE2_ : KelLpf3x3_C_)(src.Region(), src.Pitch(), w, h, out.Start(), out.Pitch(), top,
                                                       bottom);
                break;
            case Filter::kWhole: {
                // The last run takes the AVX2 form where the processor has it.
                const bool avx2 = run == 3 && (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) != 0;
                (avx2 ? KelLpf3x3WholeFrame_AVX2_ : sse2 ? KelLpf3x3WholeFrame_SSE2_ : KelLpf3x3WholeFrame_C_)(
                    src.Region(), src.Pitch(), w, h, out.Start(), out.Pitch(), top, bottom);
                break;
            }
            case Filter::k5x5:
                (sse2 ? KelLpf5x5VariableStrength_SSE2_ : KelLpf5x5VariableStrength_C_)(
                    src.Region(), src.Pitch(), w, h, out.Start(), out.Pitch(), nullptr, left, right, top, bottom,
                    strength);
                break;
        }
        if (run == 0) {
            first = out.mem;
        } else {
            ASSERT_EQ(out.mem, first) << SeedText(seed) << " filter " << int(f) << " " << w << "x" << h << " flags "
                                      << left << right << top << bottom << " strength " << strength << " run " << run;
        }
    }
}

TEST(KelLpfTest, Sse2MatchesPortableAndReadsOnlyWhatItMay) {
    const uint32_t seed = Seed(1620);
    std::mt19937 rng(seed);
    for (size_t w = 1; w <= 40; ++w) {
        for (size_t h = 1; h <= 5; ++h) {
            for (int flags = 0; flags < 16; ++flags) {
                const bool left = flags & 1, right = flags & 2, top = flags & 4, bottom = flags & 8;
                const int hi = (flags + w) % 3 == 0 ? 1 : 255;  // some near-flat pictures too
                if (w >= 2 && !left && !right) {
                    CheckFilter(Filter::k3x3, rng, seed, w, h, false, false, top, bottom, 0, 0, hi);
                }
                if (!left && !right && (h >= 2 || top || bottom)) {
                    CheckFilter(Filter::kWhole, rng, seed, w, h, false, false, top, bottom, 0, 0, hi);
                }
                if (w >= 2 || right) {
                    const KelUint strength = (w * 7 + h) % 5 == 0 ? static_cast<KelUint>(rng()) : rng() % 11;
                    CheckFilter(Filter::k5x5, rng, seed, w, h, left, right, top, bottom, strength, 0, hi);
                }
            }
        }
    }
}

// The halving filter against the whole-frame filter followed by the 2x2
// mean, and its SSE2 and AVX2 twins against it, each run with different
// content where it may not read; widths cover the vector steps, their
// overlapping last step and the scalar edges.
TEST(KelLpfTest, HalveIsTheFilterThenTheMeanInEveryVariant) {
    const uint32_t seed = Seed(1622);
    std::mt19937 rng(seed);
    const bool avx2 = (KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX2) != 0;
    const KelLpf3x3WholeFrameHalveFn variants[] = {KelLpf3x3WholeFrameHalve_C_, KelLpf3x3WholeFrameHalve_SSE2_,
                                                   avx2 ? KelLpf3x3WholeFrameHalve_AVX2_ : nullptr};
    // Heights give runs of inner output rows of every parity (rows go in
    // pairs where both are inner) and runs across the AVX2 form's bands of 64
    // output rows (133, 134); widths several steps and a remainder, and the
    // AVX2 form's first and last steps overlapping (34, 35) or meeting (64, 65).
    for (size_t w : {1, 2, 3, 4, 5, 17, 18, 19, 20, 32, 33, 34, 35, 36, 37, 38, 49, 50, 64, 65, 67, 68, 69, 70, 100,
                     131, 165}) {
        for (size_t h : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 66, 67, 69, 133, 134}) {
            for (int flags = 0; flags < 4; ++flags) {
                const bool top = flags & 1, bottom = flags & 2;
                // Random, extremes only, and near-flat pictures.
                const int kind = static_cast<int>((w + h + flags) % 3);
                Framed src(w, h, (rng() & 1) != 0);
                src.Fill(rng, 0, kind == 2 ? 1 : 255);
                if (kind == 1)
                    for (auto &b : std::span(src.mem.get(), (w + 4) * (h + 4))) b = (b & 1) ? 255 : 0;
                src.Scramble(rng, false, false, top, bottom, 1);
                std::vector<KelUint8> filtered(w * h);
                KelLpf3x3WholeFrame_C_(src.Region(), src.Pitch(), w, h, filtered.data(), static_cast<KelInt>(w), top,
                                       bottom);
                Out expected(w / 2, h / 2);
                KelResizeBlk4To1_C_(filtered.data(), static_cast<KelInt>(w), expected.Start(), expected.Pitch(), w / 2,
                                    h / 2);
                for (const KelLpf3x3WholeFrameHalveFn fn : variants) {
                    if (!fn) continue;
                    src.Scramble(rng, false, false, top, bottom, 1);
                    Out out(w / 2, h / 2);
                    fn(src.Region(), src.Pitch(), w, h, out.Start(), out.Pitch(), top, bottom);
                    ASSERT_EQ(out.mem, expected.mem) << SeedText(seed) << " " << w << "x" << h << " flags " << top
                                                     << bottom << " variant " << (fn == variants[0] ? 0 : fn == variants[1] ? 1 : 2);
                }
            }
        }
    }
}

TEST(KelLpfTest, SharpenSse2MatchesPortableAlsoInPlace) {
    const uint32_t seed = Seed(1621);
    std::mt19937 rng(seed);
    for (size_t w : {1, 2, 3, 23, 24, 25, 31, 32, 33, 40, 64}) {
        for (size_t h : {2, 3, 4, 7}) {
            for (KelUint shift : {0u, 1u, 3u, 6u, 15u, 40u}) {
                std::vector<KelUint8> src(w * h);
                for (auto &b : src) b = static_cast<KelUint8>(rng() % ((shift & 1) ? 256 : 8) * ((shift & 1) ? 1 : 32));
                std::vector<KelUint8> lp1(w * h), lp2(w * h), d1(w * h), d2(w * h);
                KelSharpen_C_(src.data(), w, w, h, lp1.data(), w, d1.data(), w, shift);
                KelSharpen_SSE2_(src.data(), w, w, h, lp2.data(), w, d2.data(), w, shift);
                ASSERT_EQ(d1, d2) << SeedText(seed) << " " << w << "x" << h << " shift " << shift;
                ASSERT_EQ(lp1, lp2);
                std::vector<KelUint8> inPlace = src;
                KelSharpen_SSE2_(inPlace.data(), w, w, h, lp2.data(), w, inPlace.data(), w, shift);
                ASSERT_EQ(inPlace, d1) << SeedText(seed) << " in place " << w << "x" << h;
            }
        }
    }
}

TEST(KelLpfTest, FlatPicturesStayFlat) {
    for (KelUint8 v : {0, 77, 255}) {
        std::vector<KelUint8> src(36 * 9, v), lp(src.size()), dst(src.size());
        // The region is rows 2..6, columns 2..33: outside rows and columns exist.
        KelUint8 *r = src.data() + 2 * 36 + 2;
        for (int flags = 0; flags < 16; ++flags) {
            const bool left = flags & 1, right = flags & 2, top = flags & 4, bottom = flags & 8;
            for (auto fn : {KelLpf3x3_C_, KelLpf3x3_SSE2_, KelLpf3x3WholeFrame_C_, KelLpf3x3WholeFrame_SSE2_}) {
                std::fill(dst.begin(), dst.end(), 1);
                fn(r, 36, 32, 5, dst.data(), 36, top, bottom);
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 32; ++x) ASSERT_EQ(dst[y * 36 + x], v);
            }
            for (auto fn : {KelLpf5x5VariableStrength_C_, KelLpf5x5VariableStrength_SSE2_}) {
                fn(r, 36, 32, 5, dst.data(), 36, nullptr, left, right, top, bottom, 10);
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 32; ++x) ASSERT_EQ(dst[y * 36 + x], v);
            }
        }
        KelSharpen_SSE2_(src.data(), 36, 36, 9, lp.data(), 36, dst.data(), 36, 0);
        EXPECT_EQ(dst, src);
    }
}

TEST(KelLpfTest, KernelValues) {
    // 2 x 2, both flags false: open corners.
    const KelUint8 s[4] = {40, 0, 0, 0};
    KelUint8 d[4];
    KelLpf3x3_C_(s, 2, 2, 2, d, 2, false, false);
    EXPECT_EQ(d[0], (2 * 40 + 0 + 0 + 2) >> 2);
    EXPECT_EQ(d[1], (2 * 0 + 40 + 0 + 2) >> 2);
    EXPECT_EQ(d[2], (0 + 0 + 40 + 2) >> 2);
    // Height 1 copies.
    const KelUint8 row[5] = {1, 200, 3, 90, 5};
    KelUint8 out[5];
    KelLpf3x3_C_(row, 5, 5, 1, out, 5, false, false);
    EXPECT_EQ(memcmp(row, out, 5), 0);

    // 5x5 strength 10 on a single bright sample.
    std::vector<KelUint8> pic(9 * 9, 0), res(9 * 9, 0);
    pic[4 * 9 + 4] = 255;
    KelLpf5x5VariableStrength_C_(pic.data(), 9, 9, 9, res.data(), 9, nullptr, false, false, false, false, 10);
    EXPECT_EQ(res[4 * 9 + 4], 16);
    EXPECT_EQ(res[2 * 9 + 2], 10);
    EXPECT_EQ(res[6 * 9 + 5], 10);
    EXPECT_EQ(res[1 * 9 + 4], 0);
    KelLpf5x5VariableStrength_C_(pic.data(), 9, 9, 9, res.data(), 9, nullptr, false, false, false, false, 0);
    EXPECT_EQ(res, pic);

    // Whole frame: first and last row and column unchanged with flags false.
    std::mt19937 rng(5);
    std::vector<KelUint8> p(20 * 6), q(20 * 6);
    for (auto &b : p) b = static_cast<KelUint8>(rng());
    KelLpf3x3WholeFrame_C_(p.data(), 20, 20, 6, q.data(), 20, false, false);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(q[x], p[x]);
        EXPECT_EQ(q[5 * 20 + x], p[5 * 20 + x]);
    }
    for (int y = 0; y < 6; ++y) {
        EXPECT_EQ(q[y * 20], p[y * 20]);
        EXPECT_EQ(q[y * 20 + 19], p[y * 20 + 19]);
    }

    // Sharpening a bright dot with shift 0 clamps both ways.
    std::vector<KelUint8> dot(7 * 7, 100), lp(7 * 7), sh(7 * 7);
    dot[3 * 7 + 3] = 255;
    KelSharpen_C_(dot.data(), 7, 7, 7, lp.data(), 7, sh.data(), 7, 0);
    EXPECT_EQ(sh[3 * 7 + 3], 255);
    EXPECT_LT(sh[2 * 7 + 3], 100);
    EXPECT_EQ(sh[0], 100);
}

}  // namespace
