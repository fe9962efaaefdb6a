// The main of a fuzz target in the unit build: the compiler there (gcc) has
// no libFuzzer, so the target's LLVMFuzzerTestOneInput runs on inputs chosen
// deterministically instead of by coverage. Every file of the corpus folders
// named on the command line runs once, whole; then a fixed number of inputs
// made from them by a seeded generator (a slice of a corpus file, a few bytes
// flipped, inserted, removed or copied from another file), so that the
// parsers' error paths run in every ctest run, under ASan and UBSan, without a
// second build of the libraries. A crash, a sanitizer report or the target's
// own abort fails the test; the seed is printed so that a failure replays.
//
//   <target> [-runs=N] [-max_len=BYTES] <corpus folder or file>...
//
// KEL_TEST_SEED (decimal) names another seed, KEL_FUZZ_REPLAY_RUNS another
// number of generated inputs. Real fuzzing stays with libFuzzer (make fuzz).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Defined by the targets that set up a module once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

using Input = std::vector<uint8_t>;

bool ReadFile(const std::filesystem::path &path, Input *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The corpus files under each argument, sorted so that every run sees them in one order.
bool CollectCorpus(const std::vector<std::string> &roots, std::vector<std::filesystem::path> *files) {
    for (const std::string &root : roots) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(root, ec)) {
            files->emplace_back(root);
            continue;
        }
        if (!std::filesystem::is_directory(root, ec)) {
            std::fprintf(stderr, "fuzz replay: no corpus at %s\n", root.c_str());
            return false;
        }
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root, ec)) {
            if (entry.is_regular_file()) {
                files->push_back(entry.path());
            }
        }
    }
    std::sort(files->begin(), files->end());
    return true;
}

// One generated input: a slice of a corpus input (or random bytes when the
// corpus is empty) with a few mutations of the kinds that reach parsers'
// bounds checks: flipped bits, bytes set to edge values, bytes inserted,
// removed or spliced in from another input.
Input Generate(std::mt19937 &rng, const std::vector<Input> &corpus, size_t maxLen) {
    auto below = [&rng](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
    Input out;
    if (corpus.empty()) {
        out.resize(below(maxLen + 1));
        for (uint8_t &b : out) {
            b = static_cast<uint8_t>(rng());
        }
        return out;
    }
    const Input &base = corpus[below(corpus.size())];
    // Usually the input's start (where headers are), now and then a slice from inside it.
    const size_t start = below(4) == 0 ? below(base.size()) : 0;
    const size_t length = std::min(base.size() - start, maxLen);
    out.assign(base.begin() + static_cast<std::ptrdiff_t>(start),
               base.begin() + static_cast<std::ptrdiff_t>(start + length));
    static constexpr uint8_t kEdges[] = {0x00, 0x01, 0x7f, 0x80, 0xff, '<', '>', '"', '\r', '\n', ':', '0'};
    const size_t mutations = 1 + below(8);
    for (size_t m = 0; m < mutations; ++m) {
        const size_t at = below(out.size() + 1);
        switch (below(6)) {
        case 0:
            if (at < out.size()) {
                out[at] ^= static_cast<uint8_t>(1u << below(8));
            }
            break;
        case 1:
            if (at < out.size()) {
                out[at] = kEdges[below(std::size(kEdges))];
            }
            break;
        case 2:
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
            break;
        case 3:
            if (at < out.size()) {
                const size_t n = std::min(out.size() - at, 1 + below(16));
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            break;
        case 4:
            out.resize(at);  // a truncated input
            break;
        default: {
            const Input &other = corpus[below(corpus.size())];
            const size_t from = below(other.size());
            const size_t n = std::min(other.size() - from, 1 + below(64));
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at),
                       other.begin() + static_cast<std::ptrdiff_t>(from),
                       other.begin() + static_cast<std::ptrdiff_t>(from + n));
            break;
        }
        }
        if (out.size() > maxLen) {
            out.resize(maxLen);
        }
    }
    return out;
}

bool NumberOption(const char *arg, const char *name, unsigned long *value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) {
        return false;
    }
    *value = std::strtoul(arg + n, nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned long runs = 256;
    unsigned long maxLen = 4096;
    if (const char *env = std::getenv("KEL_FUZZ_REPLAY_RUNS"); env != nullptr && *env != '\0') {
        runs = std::strtoul(env, nullptr, 10);
    }
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        if (!NumberOption(argv[i], "-runs=", &runs) && !NumberOption(argv[i], "-max_len=", &maxLen)) {
            roots.emplace_back(argv[i]);
        }
    }
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }

    std::vector<std::filesystem::path> files;
    if (!CollectCorpus(roots, &files)) {
        return 2;
    }
    std::vector<Input> corpus;
    for (const auto &path : files) {
        Input input;
        if (!ReadFile(path, &input)) {
            std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
            return 2;
        }
        // Printed before the run, so that a crash names its input.
        std::fprintf(stderr, "fuzz replay: %s\n", path.c_str());
        LLVMFuzzerTestOneInput(input.data(), input.size());
        corpus.push_back(std::move(input));
    }

    const uint32_t seed = keltest::Seed();
    std::fprintf(stderr, "fuzz replay: %lu generated inputs, %s\n", runs, keltest::SeedText(seed).c_str());
    std::mt19937 rng(seed);
    for (unsigned long i = 0; i < runs; ++i) {
        const Input input = Generate(rng, corpus, maxLen);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("fuzz replay: %zu corpus inputs and %lu generated inputs passed (%s)\n", corpus.size(), runs,
                keltest::SeedText(seed).c_str());
    return 0;
}
