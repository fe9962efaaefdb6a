// G.711 throughput: our mu-law encoder beside a 64 KiB table indexed by the
// sample (the fastest plain form), and our expansion beside the same
// 256-entry table read in a bare loop. Bytes processed are input bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Kel/Audio/G711/KelG711Decoder.h"
#include "Kel/Audio/G711/KelG711Encode.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

constexpr size_t kSamples = 8000;  // one second

std::vector<int16_t> Input() {
    std::vector<int16_t> s(kSamples);
    uint32_t x = 1;
    for (int16_t &v : s) {
        // A linear congruential generator modulo 2^32 from a fixed start, so both encoders get the
        // same samples. The upper 16 bits are used because the low bits of such a generator repeat
        // after short periods. The first sample is 1015568748 >> 16 = 15496.
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(x >> 16);
    }
    return s;
}

void BM_MuLawEncodeOurs(benchmark::State &state) {
    const std::vector<int16_t> in = Input();
    std::vector<uint8_t> out(kSamples);
    for (auto _ : state) {
        KelG711MuLawEncode(in.data(), kSamples, out.data(), kSamples);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples * 2));
}
BENCHMARK(BM_MuLawEncodeOurs)->Name("BM_MuLawEncode/ours");

void BM_MuLawEncodeAnchor(benchmark::State &state) {
    std::vector<uint8_t> table(65536);
    for (int i = 0; i < 65536; ++i) {
        // Index and sample are the same 16 bits read as unsigned and signed: entry 65535 holds the
        // code of -1, and the lookup below finds it by the same cast.
        table[static_cast<uint16_t>(i)] = KelG711MuLawCompress(static_cast<int16_t>(i));
    }
    const std::vector<int16_t> in = Input();
    std::vector<uint8_t> out(kSamples);
    for (auto _ : state) {
        for (size_t i = 0; i < kSamples; ++i) {
            out[i] = table[static_cast<uint16_t>(in[i])];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples * 2));
}
BENCHMARK(BM_MuLawEncodeAnchor)->Name("BM_MuLawEncode/anchor");

void BM_MuLawDecodeOurs(benchmark::State &state) {
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelG711Decoder d;
    KelG711DecoderConstruct(&d, &heap);
    std::vector<uint8_t> in(kSamples);
    for (size_t i = 0; i < kSamples; ++i) {
        // As 37 is odd, any 256 consecutive inputs contain every byte value once, so the whole
        // table is used.
        in[i] = static_cast<uint8_t>(i * 37);
    }
    for (auto _ : state) {
        // The 16000 output bytes exceed the decoder's initial buffer, so the first call takes a
        // larger one and later calls reuse it.
        benchmark::DoNotOptimize(KelG711DecoderMuLawDecode(&d, in.data(), kSamples));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples));
    KelG711DecoderDestruct(&d);
}
BENCHMARK(BM_MuLawDecodeOurs)->Name("BM_MuLawDecode/ours");

void BM_MuLawDecodeAnchor(benchmark::State &state) {
    int16_t table[256];
    for (int i = 0; i < 256; ++i) {
        // Filled from the same function as the decoder's own table, so the two benchmarks differ
        // in buffer handling and not in the values.
        table[i] = KelG711MuLawExpand(static_cast<uint8_t>(i));
    }
    std::vector<uint8_t> in(kSamples);
    for (size_t i = 0; i < kSamples; ++i) {
        in[i] = static_cast<uint8_t>(i * 37);
    }
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        for (size_t i = 0; i < kSamples; ++i) {
            out[i] = table[in[i]];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_MuLawDecodeAnchor)->Name("BM_MuLawDecode/anchor");

}  // namespace
