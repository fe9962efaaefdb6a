// The seed of a randomised peer or oracle test: KEL_TEST_SEED when set, else
// the test's fixed one; SeedText goes into every failure message.
#ifndef KEL_TESTING_PEERS_KELTESTSEED_H
#define KEL_TESTING_PEERS_KELTESTSEED_H

#include <cstdint>
#include <cstdlib>
#include <string>

namespace keltest {

inline uint32_t Seed(uint32_t fallback) {
    const char *env = std::getenv("KEL_TEST_SEED");
    return env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) : fallback;
}

inline std::string SeedText(uint32_t seed) { return "seed " + std::to_string(seed) + " (rerun with KEL_TEST_SEED)"; }

}  // namespace keltest

#endif
