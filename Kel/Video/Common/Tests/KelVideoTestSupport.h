// Shared helpers of the video kernel tests: seeded random data and regions
// with guard bytes, odd pitches (negative too) and unaligned starts, so a
// processor variant can be run beside its portable twin on identical inputs.
#ifndef KEL_VIDEO_COMMON_TESTS_KELVIDEOTESTSUPPORT_H
#define KEL_VIDEO_COMMON_TESTS_KELVIDEOTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace kelvideotest {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// The seed policy of every randomised test (Kel/Testing/KelTestSeed.h).
using keltest::Seed;
using keltest::SeedText;

// A region of rows x width elements of T inside a buffer with guard bytes on
// both sides; the pitch may exceed the width, be negative (start on the last
// row in memory) and the start may be misaligned by a few bytes.
template <typename T>
struct Region {
    std::vector<uint8_t> mem;
    T *start = nullptr;
    int pitch = 0;  // in elements
    size_t rows = 0, width = 0;

    Region() = default;
    Region(size_t width_, size_t rows_, size_t extra, bool negative, size_t misalign)
        : rows(rows_), width(width_) {
        const size_t absPitch = width + extra;
        misalign = misalign / sizeof(T) * sizeof(T);  // elements keep their natural alignment
        mem.assign(2 * kGuard + (rows ? rows : 1) * absPitch * sizeof(T) + misalign + 16, kGuardByte);
        uint8_t *base = mem.data() + kGuard + misalign;
        // Rows alternate with gap bytes that must stay untouched as well.
        if (negative && rows > 0) {
            start = reinterpret_cast<T *>(base + (rows - 1) * absPitch * sizeof(T));
            pitch = -static_cast<int>(absPitch);
        } else {
            start = reinterpret_cast<T *>(base);
            pitch = static_cast<int>(absPitch);
        }
    }
    T *RowPtr(size_t r) { return start + static_cast<ptrdiff_t>(pitch) * static_cast<ptrdiff_t>(r); }
    T &At(size_t x, size_t r) { return RowPtr(r)[x]; }
    template <typename Rng, typename Dist>
    void Fill(Rng &rng, Dist dist) {
        for (size_t r = 0; r < rows; ++r) {
            for (size_t x = 0; x < width; ++x) {
                At(x, r) = static_cast<T>(dist(rng));
            }
        }
    }
    // Random bytes everywhere between the guards (rows and the gaps between them).
    void FillAll(std::mt19937 &rng) {
        for (size_t i = kGuard; i + kGuard < mem.size(); ++i) {
            mem[i] = static_cast<uint8_t>(rng());
        }
    }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (mem[i] != kGuardByte || mem[mem.size() - 1 - i] != kGuardByte) {
                return false;
            }
        }
        return true;
    }
};

// Random geometry for a region: extra pitch, sign and misalignment.
struct Layout {
    size_t extra;
    bool negative;
    size_t misalign;
};
inline Layout RandomLayout(std::mt19937 &rng) {
    return Layout{rng() % 19, (rng() & 1) != 0, rng() % 16};
}

inline bool Has(uint32_t feature) { return (KelPlatformCpuFeatures() & feature) != 0; }

}  // namespace kelvideotest

#endif
