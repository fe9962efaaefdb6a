// The core's vector and hash map beside std::vector and std::unordered_map,
// on the same data, with the same hash function on both sides, and the
// process-wide heap allocator behind the core containers (std uses the same
// heap through operator new). Each core case is BM_<Case>/ours, its std
// twin at the same size BM_<Case>/anchor.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUnordered.h"
#include "Kel/Utils/KelVector.h"

namespace {

using UintMap = KelUnordered<KelUint, KelVoidPtr>;
using UintPair = KelPair<KelUint, KelVoidPtr>;
using StringMap = KelUnordered<KelString, KelVoidPtr>;
using StringPair = KelPair<KelString, KelVoidPtr>;

// The object has static storage, so the heap thresholds are set and the allocator is ready before
// main runs. It is defined above the registration at the end of the file, and objects in one file
// are initialised in that order.
struct HeapAllocator {
    HeapAllocator() {
        // Fixed heap thresholds: otherwise glibc moves its mmap threshold as
        // blocks are freed, so whichever benchmark runs later gets its large
        // blocks from the heap instead of fresh pages, and the order of the
        // benchmarks decides the result.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        // The heap gives memory at its top back to the system only once more than 256 MiB lies
        // free there. Memory freed by one iteration is thus reused by the next one instead of
        // being faulted in again.
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
        KelAllocatorConstruct(&allocator, Allocate, Deallocate, kelSizeTMax, nullptr);
    }
    // The same calls the process-wide heap allocator makes (malloc and free),
    // without the Os library this module sits below.
    static void *Allocate(KelAllocator *, KelSizeT size) { return malloc(size); }
    // free finds the block's size by itself, so the size passed in by the container is ignored.
    static void Deallocate(KelAllocator *, void *block, KelSizeT) { free(block); }
    KelAllocator allocator;
};
HeapAllocator heapAllocator;

// The containers keep using this allocator after construction, so it has to outlive them. The
// static object does, as each map, vector and string here lives inside a benchmark run.
KelAllocator *Heap() { return &heapAllocator.allocator; }

// ---- data ----

// n distinct keys in random order, the same on every call.
const std::vector<KelUint> &UintKeys(KelSizeT n) {
    // Only the last size asked for is cached. A call with another n refills the same vector, so a
    // reference from an earlier call then shows the new keys. Each benchmark therefore asks for
    // one size only.
    static std::vector<KelUint> keys;
    if (keys.size() != n) {
        // The fixed seed restarts the sequence on each refill, so both sides of a pair get the
        // same keys even when other sizes ran in between.
        std::mt19937 rng(12345);
        std::unordered_set<KelUint> seen;
        keys.clear();
        while (keys.size() < n) {
            KelUint k = rng();
            // second is false for a number drawn before. Such a draw is dropped and the loop draws
            // again, so the vector ends with exactly n distinct keys.
            if (seen.insert(k).second) {
                keys.push_back(k);
            }
        }
    }
    return keys;
}

// The keys again, in another order, for lookups.
std::vector<KelUint> Shuffled(std::vector<KelUint> keys) {
    // The argument is a copy, so the cached keys keep their insertion order. The fixed seed gives
    // both sides of a pair the same lookup order, and hence the same pattern of memory access.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(777));
    return keys;
}

// Address-like texts of about 25 bytes: past std::string's inline buffer, so
// each key copy allocates on both sides.
const std::vector<std::string> &StringKeys(KelSizeT n) {
    static std::vector<std::string> keys;
    if (keys.size() != n) {
        keys.clear();
        for (KelUint k : UintKeys(n)) {
            char text[40];
            snprintf(text, sizeof(text), "user-%08x@example.com", k);
            keys.emplace_back(text);
        }
    }
    return keys;
}

// The + 1 keeps index 0 from becoming a null pointer. The find benchmarks count a hit only when
// its value is not zero, so a null value would look like a missing key.
KelVoidPtr ValueFor(KelSizeT i) { return reinterpret_cast<KelVoidPtr>(i + 1); }

// ---- hash functions, the same for both sides ----

KelUint32 HashUint(const KelUint *key) { return *key; }
struct StdHashUint {
    size_t operator()(KelUint key) const { return key; }
};

// KelStringHash's function over std::string bytes.
struct StdHashString {
    // Unsigned arithmetic wraps around, and an empty string hashes to 0. For "ab" the steps are
    // 97, then 97 * 33 + 98 = 3299. Going through signed char makes bytes from 0x80 up count as
    // negative numbers on each platform, whether plain char is signed or not.
    size_t operator()(const std::string &s) const {
        KelUint h = 0;
        for (char c : s) {
            h = h * 33U + static_cast<KelUint>(static_cast<KelInt>(static_cast<signed char>(c)));
        }
        return h;
    }
};

// ---- vector push-back ----

void KelVectorPushBack_VoidPtr(benchmark::State &state) {
    // range(0) is the size passed to Arg at registration.
    const KelSizeT n = static_cast<KelSizeT>(state.range(0));
    for (auto _ : state) {
        // A fresh vector in each iteration, with no reserve on either side, puts the cost of
        // growing from empty into the measured time.
        KelVector<KelVoidPtr> v;
        KelVectorConstructDefault(&v, Heap());
        for (KelSizeT i = 0; i < n; ++i) {
            KelVoidPtr value = ValueFor(i);
            // The element is passed by address, which is why the value needs a variable of its
            // own. The break below leaves only the inner loop, so the vector is still destructed.
            if (!KelVectorPushBack(&v, &value)) {
                state.SkipWithError("push-back failed");
                break;
            }
        }
        // Marks the storage pointer as used, so the compiler can't drop the push-backs as dead
        // work.
        benchmark::DoNotOptimize(v.begin);
        // Destruction is timed too. The std twin matches this because its vector goes out of scope
        // at the end of each iteration.
        KelVectorDestruct(&v);
    }
    // Counts elements rather than iterations, so rates can be compared across sizes: 10 iterations
    // at n = 1000 are 10000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void StdVectorPushBack_VoidPtr(benchmark::State &state) {
    const KelSizeT n = static_cast<KelSizeT>(state.range(0));
    for (auto _ : state) {
        std::vector<KelVoidPtr> v;
        for (KelSizeT i = 0; i < n; ++i) {
            v.push_back(ValueFor(i));
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// ---- KelUint keys ----

bool BuildUintMap(UintMap *m, const std::vector<KelUint> &keys) {
    if (!KelUnorderedConstruct(m, HashUint, 0, Heap(), Heap())) {
        return false;
    }
    for (KelSizeT i = 0; i < keys.size(); ++i) {
        UintPair pair = {keys[i], ValueFor(i)};
        // The keys are distinct, so an insert that reports nothing added can't be a duplicate and
        // counts as a failure.
        if (!KelUnorderedInsert(m, &pair).second) {
            return false;
        }
    }
    return true;
}

void KelUnorderedInsert_Uint(benchmark::State &state) {
    const std::vector<KelUint> &keys = UintKeys(static_cast<KelSizeT>(state.range(0)));
    for (auto _ : state) {
        // Construction, all inserts and destruction fall inside the timed loop, as they do for the
        // std map below.
        UintMap m;
        if (!BuildUintMap(&m, keys)) {
            state.SkipWithError("insert failed");
        }
        benchmark::DoNotOptimize(m.size);
        KelUnorderedDestruct(&m);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void StdUnorderedInsert_Uint(benchmark::State &state) {
    const std::vector<KelUint> &keys = UintKeys(static_cast<KelSizeT>(state.range(0)));
    for (auto _ : state) {
        // No reserve is called, so the map rehashes as it grows, and that cost is part of the
        // result.
        std::unordered_map<KelUint, KelVoidPtr, StdHashUint> m;
        for (KelSizeT i = 0; i < keys.size(); ++i) {
            m.emplace(keys[i], ValueFor(i));
        }
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void KelUnorderedFind_Uint(benchmark::State &state) {
    const std::vector<KelUint> &keys = UintKeys(static_cast<KelSizeT>(state.range(0)));
    // Looking keys up in insertion order could follow the order in which the nodes were allocated
    // and flatter the caches. The shuffle avoids that.
    const std::vector<KelUint> lookups = Shuffled(keys);
    UintMap m;
    if (!BuildUintMap(&m, keys)) {
        state.SkipWithError("insert failed");
        return;
    }
    // The end iterator can be taken once because the map doesn't change during the lookups.
    KelListIterator<UintPair> end = KelUnorderedEnd(&m);
    for (auto _ : state) {
        KelSizeT found = 0;
        for (KelUint k : lookups) {
            KelListIterator<UintPair> it = KelUnorderedFind(&m, &k);
            if (it.node != end.node) {
                // Reading the value makes each hit touch the entry itself, as a real caller would,
                // and not just locate it.
                found += reinterpret_cast<KelSizeT>(KelListIteratorContentOf<UintPair>(it)->second) != 0;
            }
        }
        // Each lookup key was inserted and each value is non-zero, so a smaller count means that
        // the map lost a key.
        if (found != lookups.size()) {
            state.SkipWithError("a key was not found");
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lookups.size()));
    // Comes after the timed loop, so releasing the map doesn't count towards the lookups.
    KelUnorderedDestruct(&m);
}

void StdUnorderedFind_Uint(benchmark::State &state) {
    const std::vector<KelUint> &keys = UintKeys(static_cast<KelSizeT>(state.range(0)));
    const std::vector<KelUint> lookups = Shuffled(keys);
    // Filled before timing, with the same keys, order and values as the core map.
    std::unordered_map<KelUint, KelVoidPtr, StdHashUint> m;
    for (KelSizeT i = 0; i < keys.size(); ++i) {
        m.emplace(keys[i], ValueFor(i));
    }
    for (auto _ : state) {
        KelSizeT found = 0;
        for (KelUint k : lookups) {
            auto it = m.find(k);
            if (it != m.end()) {
                found += reinterpret_cast<KelSizeT>(it->second) != 0;
            }
        }
        if (found != lookups.size()) {
            state.SkipWithError("a key was not found");
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lookups.size()));
}

// ---- string keys ----

// The keys as KelStrings, built once outside the timed loops.
struct KelStringKeys {
    std::vector<KelString> strings;
    explicit KelStringKeys(const std::vector<std::string> &texts) {
        // Sizing the vector once gives each string its final place before it is constructed there
        // through its address.
        strings.resize(texts.size());
        for (KelSizeT i = 0; i < texts.size(); ++i) {
            if (!KelStringConstructCStrLen(&strings[i], texts[i].data(), texts[i].size(), Heap())) {
                // A constructor has no benchmark state to report an error to, and a half-built set
                // of keys would be of no use.
                abort();
            }
        }
    }
    ~KelStringKeys() {
        for (KelString &s : strings) {
            KelStringDestruct(&s);
        }
    }
};

KelUint32 HashString(const KelString *key) { return KelStringHash(key); }

bool BuildStringMap(StringMap *m, const std::vector<KelString> &keys) {
    if (!KelUnorderedConstruct(m, HashString, 0, Heap(), Heap())) {
        return false;
    }
    for (KelSizeT i = 0; i < keys.size(); ++i) {
        // The pair is not destructed here, because its text still belongs to keys.
        StringPair pair = {keys[i], ValueFor(i)};  // a view of the key: Insert copies it
        if (!KelUnorderedInsert(m, &pair).second) {
            return false;
        }
    }
    return true;
}

void KelUnorderedInsert_String(benchmark::State &state) {
    // Converting the texts happens before the timed loop, so only the map's own key copies are
    // measured.
    KelStringKeys keys(StringKeys(static_cast<KelSizeT>(state.range(0))));
    for (auto _ : state) {
        StringMap m;
        if (!BuildStringMap(&m, keys.strings)) {
            state.SkipWithError("insert failed");
        }
        benchmark::DoNotOptimize(m.size);
        KelUnorderedDestruct(&m);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.strings.size()));
}

void StdUnorderedInsert_String(benchmark::State &state) {
    const std::vector<std::string> &keys = StringKeys(static_cast<KelSizeT>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, KelVoidPtr, StdHashString> m;
        for (KelSizeT i = 0; i < keys.size(); ++i) {
            // Copies the key into the new node, so each insert allocates for both the node and the
            // text.
            m.emplace(keys[i], ValueFor(i));
        }
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void KelUnorderedFind_String(benchmark::State &state) {
    const KelSizeT n = static_cast<KelSizeT>(state.range(0));
    KelStringKeys keys(StringKeys(n));
    std::vector<std::string> shuffledTexts = StringKeys(n);
    // Uses the same seed and length as the std twin, so both look the texts up in the same order.
    std::shuffle(shuffledTexts.begin(), shuffledTexts.end(), std::mt19937(777));
    KelStringKeys lookups(shuffledTexts);  // separate copies, as a caller's keys would be
    StringMap m;
    if (!BuildStringMap(&m, keys.strings)) {
        state.SkipWithError("insert failed");
        return;
    }
    KelListIterator<StringPair> end = KelUnorderedEnd(&m);
    for (auto _ : state) {
        KelSizeT found = 0;
        for (const KelString &k : lookups.strings) {
            // The lookup key has its own buffer, so a match has to be found by comparing bytes and
            // not by equal pointers.
            KelListIterator<StringPair> it = KelUnorderedFind(&m, &k);
            if (it.node != end.node) {
                found += reinterpret_cast<KelSizeT>(KelListIteratorContentOf<StringPair>(it)->second) != 0;
            }
        }
        if (found != n) {
            state.SkipWithError("a key was not found");
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    // Runs before keys and lookups release their strings on return.
    KelUnorderedDestruct(&m);
}

void StdUnorderedFind_String(benchmark::State &state) {
    const KelSizeT n = static_cast<KelSizeT>(state.range(0));
    const std::vector<std::string> &keys = StringKeys(n);
    // The copy gives the lookups buffers of their own here too, and leaves the cached keys in
    // insertion order.
    std::vector<std::string> lookups = keys;
    std::shuffle(lookups.begin(), lookups.end(), std::mt19937(777));
    std::unordered_map<std::string, KelVoidPtr, StdHashString> m;
    for (KelSizeT i = 0; i < keys.size(); ++i) {
        m.emplace(keys[i], ValueFor(i));
    }
    for (auto _ : state) {
        KelSizeT found = 0;
        for (const std::string &k : lookups) {
            auto it = m.find(k);
            if (it != m.end()) {
                found += reinterpret_cast<KelSizeT>(it->second) != 0;
            }
        }
        if (found != n) {
            state.SkipWithError("a key was not found");
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// Each pair (our container as BM_<Case>/ours, std's as BM_<Case>/anchor) at
// the same sizes; `make bench` interleaves their repetitions.
const int registered = [] {
    // One case: its name, the two functions to compare, and the sizes that each become a separate
    // benchmark.
    struct Pair {
        const char *name;
        void (*kelRun)(benchmark::State &);
        void (*stdRun)(benchmark::State &);
        std::vector<int64_t> sizes;
    };
    const Pair pairs[] = {
        {"BM_VectorPushBack_VoidPtr", KelVectorPushBack_VoidPtr, StdVectorPushBack_VoidPtr, {1000, 100000, 1000000}},
        {"BM_UnorderedInsert_Uint", KelUnorderedInsert_Uint, StdUnorderedInsert_Uint, {1000, 100000}},
        {"BM_UnorderedFind_Uint", KelUnorderedFind_Uint, StdUnorderedFind_Uint, {1000, 100000}},
        {"BM_UnorderedInsert_String", KelUnorderedInsert_String, StdUnorderedInsert_String, {1000, 100000}},
        {"BM_UnorderedFind_String", KelUnorderedFind_String, StdUnorderedFind_String, {1000, 100000}},
    };
    // The lambda runs during static initialisation, so the benchmarks are known before main starts
    // the library. The five cases have 11 sizes in total, which makes 22 benchmarks.
    for (const Pair &pair : pairs) {
        const std::string name = pair.name;
        for (int64_t n : pair.sizes) {
            // The library appends the argument to the name, as in BM_UnorderedFind_Uint/ours/1000.
            // Both sides of a size are registered next to each other.
            benchmark::RegisterBenchmark((name + "/ours").c_str(), pair.kelRun)->Arg(n);
            benchmark::RegisterBenchmark((name + "/anchor").c_str(), pair.stdRun)->Arg(n);
        }
    }
    // The value has no use; the variable exists so that its initialiser runs.
    return 0;
}();

}  // namespace
