// The seed of a randomised test. Every run draws the same inputs unless
// KEL_TEST_SEED names another seed (decimal), so a failure seen once can be
// replayed; put SeedText(seed) in the failure message (SCOPED_TRACE) so the
// seed of a failing run is on record.
#ifndef KEL_TESTING_KELTESTSEED_H
#define KEL_TESTING_KELTESTSEED_H

#include <cstdint>
#include <cstdlib>
#include <string>

namespace keltest {

// The seed a randomised test uses when neither it nor the environment names one.
inline constexpr uint32_t kDefaultSeed = 20261214u;

// KEL_TEST_SEED when it is set to a decimal number, else the given seed.
inline uint32_t Seed(uint32_t fallback = kDefaultSeed) {
    const char *env = std::getenv("KEL_TEST_SEED");
    if (env == nullptr || *env == '\0') {
        return fallback;
    }
    char *end = nullptr;
    const unsigned long value = std::strtoul(env, &end, 10);
    return *end == '\0' ? static_cast<uint32_t>(value) : fallback;
}

inline std::string SeedText(uint32_t seed) { return "seed " + std::to_string(seed) + " (rerun with KEL_TEST_SEED)"; }

}  // namespace keltest

#endif
