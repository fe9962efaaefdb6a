// Parsing only (parameter sets, slice headers, every macroblock layer and
// residual block, no reconstruction) of 720p x264 streams, CAVLC and CABAC
// (slices of at most 60000 bytes: the decoder takes NAL units up to 100000);
// no anchor parses without decoding, so these stand alone. Whole decoding
// below is paired with libopenh264's full decode of the same stream through
// its API and with ffmpeg's. The streams are made once at start-up with
// ffmpeg and x264 (30 pictures of a noisy test pattern, no B pictures).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestOpenH264.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecDecodeSupport.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecSliceLoop.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Streams {
    Bytes cavlc, cabac;
    std::string error;
};

Bytes ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

const Streams &Made() {
    static const Streams s = [] {
        Streams out;
        char dir[] = "/tmp/kelh264decbenchXXXXXX";
        if (!mkdtemp(dir)) return out.error = "no temporary folder", out;
        const std::string raw = std::string(dir) + "/src.yuv";
        const keltest::RunResult src = keltest::RunToEnd(
            {KelTestFindProgram("ffmpeg"), "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30,noise=alls=8:allf=t",
             "-frames:v", "30", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y", raw},
            "", {}, std::chrono::minutes(5));
        if (src.status != 0) return out.error = "ffmpeg is needed (scripts/setup installs it)", out;
        for (const bool cabac : {false, true}) {
            const std::string name = std::string(dir) + (cabac ? "/cabac.264" : "/cavlc.264");
            const keltest::RunResult enc = keltest::RunToEnd(
                {KelTestFindProgram("x264"), "--quiet", "--preset", "medium", "--bframes", "0", "--keyint", "30", "--bitrate", "3000", "--slice-max-size", "60000",
                 cabac ? "--cabac" : "--no-cabac", "--profile", cabac ? "main" : "baseline", "--input-res",
                 "1280x720", "--demuxer", "raw", "--fps", "30", "-o", name, raw},
                "", {}, std::chrono::minutes(5));
            if (enc.status != 0) return out.error = "x264 is needed (scripts/setup installs it)", out;
            (cabac ? out.cabac : out.cavlc) = ReadAll(name);
            std::remove(name.c_str());
        }
        std::remove(raw.c_str());
        rmdir(dir);
        return out;
    }();
    return s;
}

const Bytes &StreamOf(bool cabac) { return cabac ? Made().cabac : Made().cavlc; }

void BM_Parse(benchmark::State &state, bool cabac) {
    const Bytes &stream = StreamOf(cabac);
    if (stream.empty()) return state.SkipWithError(Made().error.c_str());
    for (auto _ : state) {
        KelH264DecTest::StreamParser parser;
        parser.Stream(stream.data(), stream.size());
        if (parser.macroblockFailures) return state.SkipWithError("a slice did not parse");
        benchmark::DoNotOptimize(parser.layers[0][0].mbs.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK_CAPTURE(BM_Parse, ours, false)->Name("BM_Parse720pCavlc/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, ours, true)->Name("BM_Parse720pCabac/ours")->Unit(benchmark::kMillisecond);

// Whole decoding (reconstruction, deblocking, reference marking) of the
// same streams, one thread; the anchor is libopenh264's decode below.
void BM_FullDecode(benchmark::State &state, bool cabac) {
    static const bool initialized = KelH264DecoderInitialize();
    if (!initialized) return state.SkipWithError("decoder module did not initialise");
    const Bytes &stream = StreamOf(cabac);
    if (stream.empty()) return state.SkipWithError(Made().error.c_str());
    for (auto _ : state) {
        const KelH264DecTest::DecodeRun run = KelH264DecTest::DecodeStream(stream, 1, false, 1, false);
        if (run.pictures.size() != 30 || !run.statuses.empty()) return state.SkipWithError("a picture did not decode");
        benchmark::DoNotOptimize(run.pictures.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK_CAPTURE(BM_FullDecode, ours, false)->Name("BM_Decode720pCavlc/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullDecode, ours, true)->Name("BM_Decode720pCabac/ours")->Unit(benchmark::kMillisecond);

// Beside ffmpeg, a child process: both sides report CPU seconds as manual
// time, for the 30 pictures alone. ffmpeg's own CPU time (user and system,
// from -benchmark) includes its start-up, so it decodes the stream once and
// five times in a row (each copy starts with its parameter sets and an IDR
// picture) and a quarter of the difference is its time for the 30 pictures.
// Our side is timed the same way (a decoder built for each run, its buffers
// first touched in it), so that neither side carries a start-up the other
// has shed.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The stream `copies` times back to back.
Bytes Repeated(const Bytes &stream, int copies) {
    Bytes out;
    out.reserve(stream.size() * static_cast<size_t>(copies));
    for (int i = 0; i < copies; ++i) out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// CPU seconds of one whole decode on this thread; negative when a picture
// did not decode.
double OurCpuSeconds(const Bytes &stream, size_t pictures) {
    const double start = ThreadCpuSeconds();
    const KelH264DecTest::DecodeRun run = KelH264DecTest::DecodeStream(stream, 1, false, 1, false);
    const double seconds = ThreadCpuSeconds() - start;
    return run.pictures.size() == pictures && run.statuses.empty() ? seconds : -1;
}

void BM_FullDecodeCpu(benchmark::State &state, bool cabac) {
    static const bool initialized = KelH264DecoderInitialize();
    if (!initialized) return state.SkipWithError("decoder module did not initialise");
    const Bytes &stream = StreamOf(cabac);
    if (stream.empty()) return state.SkipWithError(Made().error.c_str());
    const Bytes five = Repeated(stream, 5);
    for (auto _ : state) {
        const double one = OurCpuSeconds(stream, 30), many = OurCpuSeconds(five, 150);
        if (one < 0 || many < 0) return state.SkipWithError("a picture did not decode");
        state.SetIterationTime(std::max((many - one) / 4, 1e-6));
    }
}

// The stream `copies` times in a temporary file; empty on failure.
std::string WriteCopies(const Bytes &stream, int copies) {
    char path[] = "/tmp/kelh264decffXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    bool written = true;
    for (int i = 0; i < copies && written; ++i) {
        written = write(fd, stream.data(), stream.size()) == static_cast<ssize_t>(stream.size());
    }
    close(fd);
    if (!written) std::remove(path);
    return written ? path : std::string();
}

// ffmpeg's CPU seconds (user and system) decoding `path` on one thread;
// negative on failure.
double FfmpegUserSeconds(const std::string &path) {
    keltest::PeerOptions options;
    options.stderrToStdout = true;  // -benchmark reports on standard error
    const keltest::RunResult r =
        keltest::RunToEnd({KelTestFindProgram("ffmpeg"), "-hide_banner", "-nostdin", "-benchmark", "-threads", "1", "-i",
                           path, "-f", "null", "-"},
                          "", options);
    const size_t user = r.output.find("utime="), system = r.output.find("stime=");
    if (r.status != 0 || user == std::string::npos || system == std::string::npos) return -1;
    return std::stod(r.output.substr(user + 6)) + std::stod(r.output.substr(system + 6));
}

void BM_FfmpegDecode(benchmark::State &state, bool cabac) {
    const Bytes &stream = StreamOf(cabac);
    if (stream.empty()) return state.SkipWithError(Made().error.c_str());
    const std::string once = WriteCopies(stream, 1), five = WriteCopies(stream, 5);
    for (auto _ : state) {
        const double one = once.empty() ? -1 : FfmpegUserSeconds(once);
        const double many = five.empty() ? -1 : FfmpegUserSeconds(five);
        if (one < 0 || many < 0) {
            state.SkipWithError("ffmpeg did not run (scripts/setup installs it)");
            break;
        }
        // A floor of 1 us: the clock's steps can make the difference vanish.
        state.SetIterationTime(std::max((many - one) / 4, 1e-6));
    }
    if (!once.empty()) std::remove(once.c_str());
    if (!five.empty()) std::remove(five.c_str());
}
BENCHMARK_CAPTURE(BM_FullDecodeCpu, ours, false)
    ->Name("BM_Decode720pCavlcCpu/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullDecodeCpu, ours, true)
    ->Name("BM_Decode720pCabacCpu/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FfmpegDecode, anchor_ffmpeg, false)
    ->Name("BM_Decode720pCavlcCpu/anchor_ffmpeg")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FfmpegDecode, anchor_ffmpeg, true)
    ->Name("BM_Decode720pCabacCpu/anchor_ffmpeg")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Scalable decoding: the shared three-layer stream (320x180, 640x360 and
// 1280x720, CABAC) decoded to 1, 2 and 3 layers; no anchor decodes them.
void BM_DecodeSvc(benchmark::State &state) {
    static const bool initialized = KelH264DecoderInitialize();
    if (!initialized) return state.SkipWithError("decoder module did not initialise");
    static const Bytes stream = ReadAll((KelH264DecTest::SvcStreamDir() / "oh_s3t1_cabac_720p.264").string());
    if (stream.empty()) return state.SkipWithError("the shared SVC streams are not here");
    const auto layers = static_cast<KelUint32>(state.range(0));
    for (auto _ : state) {
        const KelH264DecTest::DecodeRun run = KelH264DecTest::DecodeStream(stream, layers, false, 3, false);
        if (run.pictures.size() != 15) return state.SkipWithError("a picture did not decode");
    }
}
BENCHMARK(BM_DecodeSvc)->Name("BM_DecodeSvc720p/ours")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

#if KEL_HAVE_OPENH264
void BM_Decode(benchmark::State &state, bool cabac) {
    const Bytes &stream = StreamOf(cabac);
    if (stream.empty()) return state.SkipWithError(Made().error.c_str());
    const std::vector<size_t> ends = KelH264DecTest::PictureEnds(stream);
    for (auto _ : state) {
        // As our side: the pictures are decoded and counted, not copied out.
        size_t frames = 0;
        const bool ok = KelTestOpenH264DecodeEach(stream, ends, [&frames](unsigned char *const planes[3],
                                                                          const SBufferInfo &) {
            benchmark::DoNotOptimize(planes[0]);
            ++frames;
        });
        if (!ok || frames != 30) return state.SkipWithError("libopenh264 did not decode every picture");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK_CAPTURE(BM_Decode, anchor, false)->Name("BM_Decode720pCavlc/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, anchor, true)->Name("BM_Decode720pCabac/anchor")->Unit(benchmark::kMillisecond);
#endif

}  // namespace
