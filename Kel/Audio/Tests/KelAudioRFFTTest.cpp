/*
 * Checks a real-input FFT whose spectrum is packed into as many floats as the input. Small cases
 * pin the refused lengths, the index tables and hand-computed spectra; larger ones compare random
 * input with FFTW and then invert it back. A last test sets the vector stage kernels against the
 * portable ones bit for bit. The transform tests share a fixture that constructs the FFT on a test
 * allocator, and they must check its ok flag before transforming.
 */
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Kel/Audio/KelAudioRFFT.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Platform/KelPlatformCpuFeatures.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

// The allocator is declared first because the constructor call that initialises ok uses both it
// and fft. The destructor body runs before the members are destroyed, so the FFT is destructed
// while its allocator still exists.
struct Fft {
    KelTestAllocator t;
    KelAudioRFFT fft{};
    bool ok;
    explicit Fft(KelUint n) : ok(KelAudioRFFTConstruct(&fft, n, t.Get()) != nullptr) {}
    ~Fft() {
        if (ok) {
            KelAudioRFFTDestruct(&fft);
        }
    }
};

TEST(KelAudioRFFT, RefusesBadLengths) {
    // 0 and 1 are too short, 3, 6 and 100 are not powers of two, and 8192 is one but exceeds the
    // 4096 accepted below.
    for (KelUint n : {0u, 1u, 3u, 6u, 100u, 8192u}) {
        Fft f(n);
        EXPECT_FALSE(f.ok) << n;
        EXPECT_EQ(0u, f.fft.length);
        EXPECT_EQ(nullptr, f.fft.bitReverse);
        EXPECT_EQ(0u, f.t.BlocksLive());
    }
    Fft big(4096);
    EXPECT_TRUE(big.ok);
}

TEST(KelAudioRFFT, FailedAllocationsReleaseEverything) {
    for (size_t nth = 1; nth <= 30; ++nth) {
        KelTestAllocator t;
        t.FailNth(nth);
        // Left uninitialised, so the zero length checked after a failure must have been written by
        // the construct call.
        KelAudioRFFT fft;
        if (KelAudioRFFTConstruct(&fft, 1024, t.Get()) != nullptr) {
            KelAudioRFFTDestruct(&fft);
        } else {
            EXPECT_EQ(0u, fft.length);
        }
        EXPECT_EQ(0u, t.BlocksLive()) << nth;
    }
}

TEST(KelAudioRFFT, TablesForEight) {
    Fft f(8);
    ASSERT_TRUE(f.ok);
    // Each index with its three bits reversed: 3 is 011, which reads backwards as 110, so entry 3
    // is 6.
    const KelUint32 br[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // These equal twice the bit-reversed bin, with bins above 4 folded to 8 minus the bin: entry 5
    // has bin 5, folded to 3, giving 6.
    const KelUint32 inv[8] = {0, 8, 4, 4, 2, 6, 6, 2};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(br[i], f.fft.bitReverse[i]);
        EXPECT_EQ(inv[i], f.fft.inverseIndex[i]);
    }
    EXPECT_EQ(3u, f.fft.log2Length);
}

TEST(KelAudioRFFT, KnownSpectra) {
    Fft f(8);
    ASSERT_TRUE(f.ok);
    float out[8];
    const float impulse[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(KelAudioRFFTForwardTransform(&f.fft, impulse, 8, out));
    // An impulse has the value 1 + 0i in each bin. Packed, that is the real bin 0, then real and
    // imaginary pairs for bins 1 to 3, then the real bin 4.
    const float impulseWant[8] = {1, 1, 0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(impulseWant[i], out[i], 1e-6) << i;
    }
    float cosine[8];
    for (int i = 0; i < 8; ++i) {
        cosine[i] = static_cast<float>(std::cos(2 * M_PI * i / 8));
    }
    ASSERT_TRUE(KelAudioRFFTForwardTransform(&f.fft, cosine, 8, out));
    for (int i = 0; i < 8; ++i) {
        // One cosine cycle over 8 samples puts 8 / 2 = 4 in the real part of bin 1, which is
        // packed at index 1.
        EXPECT_NEAR(i == 1 ? 4.0 : 0.0, out[i], 1e-6) << i;
    }
    KelAudioRFFTScaleForward(&f.fft, true);
    const float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(KelAudioRFFTForwardTransform(&f.fft, ones, 8, out));
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(i == 0 ? 1.0 : 0.0, out[i], 1e-7) << i;
    }
    float keep[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(KelAudioRFFTForwardTransform(&f.fft, ones, 4, keep));
    EXPECT_FALSE(KelAudioRFFTInverseTransform(&f.fft, ones, 16, keep));
    EXPECT_EQ(9.0f, keep[0]);
}

// Error energy relative to the energy of want. An all-zero want divides by 1 instead, giving the
// absolute error; got must be at least as long as want.
double RelativeRms(const std::vector<double> &want, const std::vector<float> &got) {
    double err = 0, ref = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        err += (want[i] - got[i]) * (want[i] - got[i]);
        ref += want[i] * want[i];
    }
    return std::sqrt(err / (ref > 0 ? ref : 1));
}

// Every length against FFTW (double precision), then the round trip in both
// scale settings, in place and out of place.
TEST(KelAudioRFFT, MatchesFftwAndRoundTripsAtEveryLength) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (KelUint n = 2; n <= 4096; n *= 2) {
        Fft f(n);
        ASSERT_TRUE(f.ok);
        std::vector<float> x(n), spec(n), back(n);
        for (auto &v : x) {
            v = dist(rng);
        }
        std::vector<double> in(x.begin(), x.end());
        std::vector<fftw_complex> ref(n / 2 + 1);
        fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), ref.data(), FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        std::vector<double> want(n);
        // Bins 0 and n/2 of a real signal have no imaginary part, so they take one slot each at
        // the ends. For n = 8, bin 3 lands in slots 5 and 6; for n = 2 the loop does not run.
        want[0] = ref[0][0];
        for (KelUint k = 1; k < n / 2; ++k) {
            want[2 * k - 1] = ref[k][0];
            want[2 * k] = ref[k][1];
        }
        want[n - 1] = ref[n / 2][0];
        ASSERT_TRUE(KelAudioRFFTForwardTransform(&f.fft, x.data(), n, spec.data()));
        const double err = RelativeRms(want, spec);
        EXPECT_LT(err, 2e-6) << "n " << n << " seed " << seed;
        ASSERT_TRUE(KelAudioRFFTInverseTransform(&f.fft, spec.data(), n, back.data()));
        std::vector<double> xd(x.begin(), x.end());
        EXPECT_LT(RelativeRms(xd, back), 2e-6) << "n " << n << " seed " << seed;

        KelAudioRFFTScaleForward(&f.fft, true);
        std::vector<float> inplace = x;
        ASSERT_TRUE(KelAudioRFFTForwardTransform(&f.fft, inplace.data(), n, inplace.data()));
        for (KelUint i = 0; i < n; ++i) {
            // spec still holds the unscaled spectrum, so dividing it by n predicts the scaled
            // result.
            ASSERT_NEAR(spec[i] / n, inplace[i], 1e-6 + 1e-6 * std::fabs(spec[i] / n)) << n << " " << i;
        }
        ASSERT_TRUE(KelAudioRFFTInverseTransform(&f.fft, inplace.data(), n, inplace.data()));
        EXPECT_LT(RelativeRms(xd, inplace), 2e-6) << "n " << n << " seed " << seed;
    }
}

}  // namespace

// Each stage kernel against its portable twin on random work areas: the same
// bits for every stage length of every transform length.
TEST(KelAudioRFFT, VectorStagesMatchPortable) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    const KelUint32 sse2Word = KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2;
    const KelAudioRFFTKernels portable = KelAudioRFFTKernelsFromFeatures(0);
    ASSERT_EQ(&KelAudioRFFTForwardStage_C_, portable.forwardStage);
    ASSERT_EQ(&KelAudioRFFTInverseStage_C_, portable.inverseStage);
    std::vector<KelAudioRFFTKernels> variants = {KelAudioRFFTKernelsFromFeatures(sse2Word)};
    ASSERT_EQ(&KelAudioRFFTForwardStage_SSE2_, variants[0].forwardStage);
    ASSERT_EQ(&KelAudioRFFTInverseStage_SSE2_, variants[0].inverseStage);
    const KelAudioRFFTKernels avx = KelAudioRFFTKernelsFromFeatures(sse2Word | KEL_CPU_FEATURE_AVX);
    ASSERT_EQ(&KelAudioRFFTForwardStage_AVX_, avx.forwardStage);
    // Kernel selection can be checked on any machine, but the AVX code may only run where the CPU
    // reports the feature.
    if ((KelPlatformCpuFeatures() & KEL_CPU_FEATURE_AVX) != 0) {
        variants.push_back(avx);
    }
    for (const KelAudioRFFTKernels &variant : variants) {
        for (KelUint n = 4; n <= kelAudioRFFTMaxLength; n *= 2) {
            for (KelUint d = 4; d <= n; d *= 2) {
                std::vector<float> twiddles(d + 1), a(2 * n + 8), b;
                for (auto &t : twiddles) {
                    t = value(rng) / 1000.0f;
                }
                for (auto &v : a) {
                    v = value(rng);
                }
                b = a;
                portable.forwardStage(a.data(), n, d, twiddles.data());
                variant.forwardStage(b.data(), n, d, twiddles.data());
                // Comparing bytes is stricter than comparing floats, since it tells 0.0 from -0.0.
                // It covers the whole buffer, so a stray write by one kernel within it shows up
                // too.
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "forward n " << n << " d " << d;
                // The inverse continues from the forward output, which was just shown to be
                // identical in both buffers.
                portable.inverseStage(a.data(), n, d, twiddles.data());
                variant.inverseStage(b.data(), n, d, twiddles.data());
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "inverse n " << n << " d " << d;
            }
        }
    }
}
