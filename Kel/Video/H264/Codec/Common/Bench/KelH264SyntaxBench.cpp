// NAL splitting and emulation prevention (strip and insert) in bytes per
// second, on a zero-heavy 100 KB payload and on real x264 output, each beside
// a plain anchor on the same input: a memchr-based start-code scan for the
// split, a byte loop into a second buffer for the escape insertion. Then SPS
// and scalability-information SEI writing and reading per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"

namespace {

using Bytes = std::vector<KelUint8>;

// An RBSP of n bytes, three quarters zeros and small values.
Bytes ZeroHeavy(size_t n) {
    // The fixed seed gives the same bytes on every call, so timings from different runs compare
    // like with like.
    std::mt19937 rng(17);
    Bytes x(n);
    for (auto &b : x) {
        const unsigned r = rng() % 8;
        // Five of eight draws give 0, two give 0 to 3 and one gives any byte. Two zeros followed
        // by a small value, the pattern that needs an escape byte, therefore come up often.
        b = r < 5 ? 0 : r < 7 ? static_cast<KelUint8>(rng() % 4) : static_cast<KelUint8>(rng());
    }
    // A nonzero last byte keeps the payload from ending in zeros that would run into the next
    // start code. It requires n to be at least 1.
    x.back() = 0x80;
    return x;
}

// Returns the payload with escape bytes inserted. KelMakeRbsp works in place and makes the data
// longer, so the buffer is given twice the payload plus some room.
Bytes Escape(const Bytes &rbsp) {
    Bytes buf(2 * rbsp.size() + 16);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    for (KelUint8 b : rbsp) {
        KelPutBits(&bs, b, 8);
    }
    KelMakeRbsp(&bs);
    // After the insertion byteIndex is the escaped length, and the unused rest of the buffer is
    // cut off.
    buf.resize(bs.byteIndex);
    return buf;
}

// A byte stream of NAL units of the payload, each with a start code.
Bytes ZeroHeavyStream() {
    Bytes out;
    for (int i = 0; i < 4; ++i) {
        Bytes nal = Escape(ZeroHeavy(25 * 1024));
        // The start code and the NAL header byte are added after escaping, because an escaped
        // start code could no longer be found. Four payloads of 25 * 1024 bytes make the 100 KB,
        // not counting the escapes.
        out.insert(out.end(), {0, 0, 0, 1, 0x65});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

Bytes X264Stream() {
    Bytes out;
    // Two steps up from the source file leads from the Bench directory to its parent, where the
    // fixtures lie under Tests.
    const auto dir = std::filesystem::path(KelTestSourcePath(__FILE__)).parent_path().parent_path() / "Tests" / "Fixtures";
    for (const char *name : {"baseline_sar.264", "main_crop.264", "high_hrd.264", "high_cbr_crop.264"}) {
        std::ifstream f(dir / name, std::ios::binary);
        out.insert(out.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
}

// Both inputs are built on the first call and kept for the whole run. Benchmarks fetch theirs
// before the timed loop, so the building is not measured.
const Bytes &Input(int which) {
    static const Bytes zeros = ZeroHeavyStream();
    static const Bytes x264 = X264Stream();
    return which == 0 ? zeros : x264;
}

void Label(benchmark::State &state) { state.SetLabel(state.range(0) == 0 ? "zero-heavy 100 KB" : "x264 output"); }

// Split and strip every NAL unit of the stream.
void BM_NalSplitStrip(benchmark::State &state) {
    const Bytes &in = Input(static_cast<int>(state.range(0)));
    // The bitstream is set up over writable memory, and the shared input is const, so each
    // benchmark run works on its own copy.
    Bytes stream = in;
    Bytes payload(in.size());
    size_t units = 0;
    for (auto _ : state) {
        KelBitstream src, dst;
        KelBitstreamConstruct(&src, stream.data(), stream.size());
        KelBool more = true;
        while (more) {
            // The target is rewound for every unit, so each payload overwrites the one before.
            // Stripping only removes bytes, so a buffer as large as the whole stream is enough.
            KelBitstreamConstruct(&dst, payload.data(), payload.size());
            KelUint8 r, t;
            // The call clears more when the stream is used up, which ends the loop. An error ends
            // it early.
            if (KelGetNalUnit(&src, &dst, &r, &t, &more, true) != KEL_H264_STATUS_Success) {
                break;
            }
            ++units;
        }
        benchmark::DoNotOptimize(payload.data());
    }
    benchmark::DoNotOptimize(units);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    Label(state);
}

// Anchor: find the start codes with memchr, nothing copied.
void BM_NalSplitMemchrAnchor(benchmark::State &state) {
    const Bytes &in = Input(static_cast<int>(state.range(0)));
    size_t units = 0;
    for (auto _ : state) {
        const KelUint8 *p = in.data();
        const KelUint8 *end = p + in.size();
        while (p + 2 < end) {
            // The search stops two bytes before the end, so p[1] and p[2] are readable at any zero
            // it finds.
            const void *z = std::memchr(p, 0, static_cast<size_t>(end - 2 - p));
            if (z == nullptr) {
                break;
            }
            p = static_cast<const KelUint8 *>(z);
            if (p[1] == 0 && p[2] == 1) {
                ++units;
                p += 3;
            } else {
                // Advances by one byte only, since the next zero may begin the start code: in 00
                // 00 00 01 the first zero fails because p[2] is 0, and the second one matches.
                ++p;
            }
        }
        benchmark::DoNotOptimize(units);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    Label(state);
}

// Escape insertion of the stream's bytes (taken as one RBSP), in place.
void BM_MakeRbsp(benchmark::State &state) {
    const Bytes &in = Input(static_cast<int>(state.range(0)));
    Bytes buf(2 * in.size() + 16);
    for (auto _ : state) {
        // The insertion changes the buffer, so every round needs fresh input. This copy is inside
        // the timed loop and counts towards the result.
        std::memcpy(buf.data(), in.data(), in.size());
        KelBitstream bs;
        KelBitstreamConstruct(&bs, buf.data(), buf.size());
        // Moves the position, counted in bits, past the copied bytes, so that they count as
        // already written without going through KelPutBits.
        KelBitstreamSetPosition_(&bs, 8 * in.size());
        KelMakeRbsp(&bs);
        benchmark::DoNotOptimize(bs.bitPosition);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    Label(state);
}

// Anchor: the same escaping as a byte loop into a second buffer.
void BM_EscapeLoopAnchor(benchmark::State &state) {
    const Bytes &in = Input(static_cast<int>(state.range(0)));
    Bytes out(2 * in.size() + 16);
    for (auto _ : state) {
        size_t n = 0;
        int zeros = 0;
        for (KelUint8 x : in) {
            // Puts a 3 before any byte up to 3 that follows two zeros: 00 00 01 becomes 00 00 03
            // 01. The count restarts after the 3, so 00 00 00 00 becomes 00 00 03 00 00, and zeros
            // never goes above 2.
            if (zeros == 2 && x <= 3) {
                out[n++] = 3;
                zeros = 0;
            }
            out[n++] = x;
            zeros = x == 0 ? zeros + 1 : 0;
        }
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    Label(state);
}

// The argument picks the input, 0 for the zero-heavy stream and 1 for the x264 output. The names
// pair each measured routine with its anchor in the results.
BENCHMARK(BM_NalSplitStrip)->Name("BM_NalSplit/ours")->Arg(0)->Arg(1);
BENCHMARK(BM_NalSplitMemchrAnchor)->Name("BM_NalSplit/anchor")->Arg(0)->Arg(1);
BENCHMARK(BM_MakeRbsp)->Name("BM_MakeRbsp/ours")->Arg(0)->Arg(1);
BENCHMARK(BM_EscapeLoopAnchor)->Name("BM_MakeRbsp/anchor")->Arg(0)->Arg(1);

KelH264Sps SampleSps() {
    KelH264Sps sps;
    // The picture is given in pixels and in macroblocks of 16, and the two must agree: 80 * 16 =
    // 1280 and 45 * 16 = 720.
    KelInitSps(&sps, 83, 1, false, 1280, 720, 80, 45, 2, 30);
    sps.vui_parameters_present_flag = 1;
    sps.vui.aspect_ratio_info_present_flag = 1;
    // The value 255 says that the aspect ratio is written out as a width and a height, so the 4
    // and 3 below become part of the coded data.
    sps.vui.aspect_ratio_idc = 255;
    sps.vui.sar_width = 4;
    sps.vui.sar_height = 3;
    return sps;
}

void BM_SpsWrite(benchmark::State &state) {
    const KelH264Sps sps = SampleSps();
    Bytes buf(256);
    for (auto _ : state) {
        KelBitstream bs;
        KelBitstreamConstruct(&bs, buf.data(), buf.size());
        benchmark::DoNotOptimize(KelPutSpsByteStreamNal(&bs, &sps, true));
        // The escape pass is timed together with the writing, as both are needed for a finished
        // NAL unit.
        KelMakeRbsp(&bs);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SpsRead(benchmark::State &state) {
    const KelH264Sps sps = SampleSps();
    Bytes buf(256);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    // Written once, without a start code or an escape pass, because the reader below takes the
    // bare payload.
    KelPutSpsRbsp(&bs, &sps);
    buf.resize(bs.byteIndex);
    KelH264Sps r;
    for (auto _ : state) {
        // Reading moves the position forward, so each round has to start the bitstream again.
        KelBitstreamConstruct(&bs, buf.data(), buf.size());
        KelUint bits;
        benchmark::DoNotOptimize(KelGetSpsRbsp(&bs, &r, true, &bits));
    }
    state.SetItemsProcessed(state.iterations());
}

void *Allocate(KelAllocator *, KelSizeT n) { return std::malloc(n); }
void Deallocate(KelAllocator *, void *p, KelSizeT) { std::free(p); }

void BM_ScalabilityInfoSeiWriteRead(benchmark::State &state) {
    KelAllocator a;
    KelAllocatorConstruct(&a, Allocate, Deallocate, kelSizeTMax, nullptr);
    KelH264SvcScalabilityInfoSei s, r;
    KelH264SvcScalabilityInfoSeiConstruct(&s, 9, &a);
    KelH264SvcScalabilityInfoSeiConstruct(&r, 9, &a);
    for (KelUint i = 0; i < 9; ++i) {
        KelH264SvcScalabilityInfoSeiLyrCfg *l = s.lyrCfg[i];
        l->frm_rate_info_present_flag = 1;
        // The rate is in frames per 256 seconds, so 7680 / 256 = 30 frames a second.
        l->avg_frm_rate = 7680;
        l->frm_size_info_present_flag = 1;
        // Sizes are stored minus one: 79 + 1 = 80 and 44 + 1 = 45 macroblocks, which is 1280 x
        // 720.
        l->frm_width_in_mbs_minus1 = 79;
        l->frm_height_in_mbs_minus1 = 44;
        l->parameter_sets_info_present_flag = 1;
        // Layer 0 depends on nothing. Each higher layer has the flag set and lists one layer, as
        // the comparison yields 0 or 1.
        l->layer_dependency_info_present_flag = i > 0;
        l->num_directly_dependent_layers = i > 0;
    }
    Bytes buf(4096);
    for (auto _ : state) {
        KelBitstream bs;
        KelBitstreamConstruct(&bs, buf.data(), buf.size());
        const KelUint bits = KelH264SvcScalabilityInfoSeiSetRbsp(&bs, &s);
        // Reading starts after the first byte the writer put out, so the length in bytes is one
        // less than bits / 8.
        KelBitstreamConstruct(&bs, buf.data() + 1, bits / 8 - 1);
        benchmark::DoNotOptimize(KelH264SvcScalabilityInfoSeiGetRbsp(&r, &bs));
    }
    state.SetItemsProcessed(state.iterations());
    // Both records were built with the local allocator a, so they are released while it still
    // exists.
    KelH264SvcScalabilityInfoSeiDestruct(&s);
    KelH264SvcScalabilityInfoSeiDestruct(&r);
}

BENCHMARK(BM_SpsWrite);
BENCHMARK(BM_SpsRead);
BENCHMARK(BM_ScalabilityInfoSeiWriteRead);

}  // namespace
