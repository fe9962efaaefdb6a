// The standard's reference software as the oracle of decoder tests: its
// encoder makes streams with tools no encoder of ours writes, and its
// decoder gives the pictures they must decode to.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_TESTS_KELH264DECREFERENCESUPPORT_H
#define KEL_VIDEO_H264_CODEC_DECODER_TESTS_KELH264DECREFERENCESUPPORT_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Kel/Security/KelMd5.h"
#include "Kel/Testing/KelTestSvcStreams.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecDecodeSupport.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecTestSupport.h"

namespace KelH264DecTest {

// A folder of its own under the system's temporary folder, removed at the end.
class ScratchDir {
public:
    explicit ScratchDir(const char *what) {
        static std::atomic<int> count{0};
        path_ = fs::temp_directory_path() /
                ("kel-dec-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void WriteBytes(const fs::path &path, const Bytes &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Md5Text(const KelUint8 *data, size_t n) {
    KelMd5Ctx md5;
    KelMd5CtxConstruct(&md5);
    KelMd5CtxUpdate(&md5, data, static_cast<KelUint32>(n));
    KelUint8 sum[16];
    KelMd5CtxFinal(&md5, sum);
    KelMd5CtxDestruct(&md5);
    static const char *hex = "0123456789abcdef";
    std::string text;
    for (KelUint8 b : sum) text += {hex[b >> 4], hex[b & 15]};
    return text;
}

// The reference decoder's pictures of the stream's top layer, as digests;
// *ran false without the decoder.
inline std::vector<std::string> ReferenceDecoderMd5s(const Bytes &stream, KelUint32 width, KelUint32 height, bool *ran) {
    *ran = false;
    const fs::path reference = KelTestSvcReferenceDecoder();
    if (reference.empty()) return {};
    ScratchDir dir("refdec");
    WriteBytes(dir / "in.264", stream);
    const keltest::RunResult r = keltest::RunToEnd(
        {reference.string(), (dir / "in.264").string(), (dir / "out.yuv").string()}, "", keltest::PeerOptions::Quiet());
    const Bytes yuv = ReadFile(dir / "out.yuv");
    *ran = true;
    EXPECT_EQ(r.status, 0) << "the reference decoder refused the stream";
    std::vector<std::string> out;
    const size_t n = size_t{width} * height * 3 / 2;
    for (size_t at = 0; at + n <= yuv.size(); at += n) out.push_back(Md5Text(yuv.data() + at, n));
    return out;
}

// Pictures for the reference encoder, as raw I420. Texture: a pattern
// moving 2 samples right and 1 down per picture, with noise from the seed.
// Cells: black and white samples from the seed, moving 1 row down per
// picture, on grey chroma. Mandelbrot: ffmpeg's zooming fractal (made by
// ReferenceEncode with ffmpeg; MovingPictures gives nothing for it).
enum class Source { Texture, Cells, Mandelbrot };
inline Bytes MovingPictures(KelUint32 width, KelUint32 height, KelUint32 count, uint32_t seed,
                            Source kind = Source::Texture) {
    Bytes out;
    if (kind == Source::Mandelbrot) return out;
    uint32_t state = seed;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 29);  // 0..7
    };
    auto cell = [&](uint32_t cx, uint32_t cy) {
        uint32_t h = (cx * 73856093u) ^ (cy * 19349663u) ^ seed;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return (h >> 15) & 1;
    };
    for (KelUint32 k = 0; k < count; ++k) {
        for (KelUint32 y = 0; y < height; ++y)
            for (KelUint32 x = 0; x < width; ++x) {
                if (kind == Source::Cells) {
                    out.push_back(cell(x, y + 1000 - k) ? 255 : 0);
                    continue;
                }
                const int u = static_cast<int>(x) - 2 * static_cast<int>(k), v = static_cast<int>(y) - static_cast<int>(k);
                const int texture = ((u & 31) * 4 + (v & 15) * 5 + ((u * v) >> 6) % 40) & 0xFF;
                out.push_back(static_cast<KelUint8>(std::min(255, 16 + texture * 3 / 4 + noise())));
            }
        for (int c = 0; c < 2; ++c)
            for (KelUint32 y = 0; y < height / 2; ++y)
                for (KelUint32 x = 0; x < width / 2; ++x)
                    out.push_back(kind == Source::Cells ? 128
                                                        : static_cast<KelUint8>(c ? 96 + ((y + k) & 63) : 128 + ((x + 2 * k) & 31)));
    }
    return out;
}

// One layer of a reference-encoder run: its settings beyond the size, rate
// and files ("QP 32\nInterLayerPred 0\n..." lines).
struct ReferenceLayer {
    std::string settings;
};

// The reference encoder's stream of `count` pictures of width x height (the
// same source pictures for every layer, so each layer above the first is a
// quality layer), with the main settings given beyond the files and layers ("GOPSize
// 4\n..." lines). Empty when the encoder (or, for the fractal, ffmpeg) is
// not there or fails (a failure is reported). *reconstruction, when given, gets the top layer's pictures as
// the encoder reconstructed them.
inline Bytes ReferenceEncode(KelUint32 width, KelUint32 height, KelUint32 count, const std::string &mainSettings,
                             const std::vector<ReferenceLayer> &layers, Source source = Source::Texture,
                             Bytes *reconstruction = nullptr) {
    const fs::path encoder = KelTestSvcReferenceEncoder();
    if (encoder.empty()) return {};
    ScratchDir dir("refenc");
    if (source == Source::Mandelbrot) {
        const std::string ffmpeg = KelTestFindProgram("ffmpeg");
        if (ffmpeg.empty()) return {};
        const keltest::RunResult f = keltest::RunToEnd(
            {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
             "mandelbrot=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30,format=yuv420p",
             "-frames:v", std::to_string(count), "-f", "rawvideo", "-y", (dir / "in.yuv").string()},
            "");
        EXPECT_EQ(f.status, 0) << "ffmpeg could not make the pictures";
        if (f.status != 0) return {};
    } else {
        WriteBytes(dir / "in.yuv", MovingPictures(width, height, count, 7, source));
    }
    std::string main = "OutputFile " + (dir / "out.264").string() + "\nFramesToBeEncoded " + std::to_string(count) +
                       "\nNumLayers " + std::to_string(layers.size()) + "\n" + mainSettings;
    for (size_t l = 0; l < layers.size(); ++l) {
        const std::string name = "layer" + std::to_string(l);
        main += "\nLayerCfg " + (dir / (name + ".cfg")).string();
        const std::string layer = "SourceWidth " + std::to_string(width) + "\nSourceHeight " + std::to_string(height) +
                                  "\nFrameRateIn 30\nFrameRateOut 30\nInputFile " + (dir / "in.yuv").string() +
                                  "\nReconFile " + (dir / (name + ".yuv")).string() + "\n" + layers[l].settings + "\n";
        WriteBytes(dir / (name + ".cfg"), Bytes(layer.begin(), layer.end()));
    }
    main += "\n";
    WriteBytes(dir / "main.cfg", Bytes(main.begin(), main.end()));
    const keltest::RunResult r = keltest::RunToEnd({encoder.string(), "-pf", (dir / "main.cfg").string()}, "",
                                                   keltest::PeerOptions::MergedErrors(), std::chrono::seconds(120));
    EXPECT_EQ(r.status, 0) << "the reference encoder failed:\n" << r.output;
    if (r.status != 0) return {};
    if (reconstruction) *reconstruction = ReadFile(dir / ("layer" + std::to_string(layers.size() - 1) + ".yuv"));
    return ReadFile(dir / "out.264");
}

// The base layer of an SVC stream as plain AVC, without the pictures of
// temporal levels above maxT (a base-layer slice takes its prefix unit's
// level): the units of the scalable extension go, the rest stays.
inline Bytes BaseLayerUpToLevel(const Bytes &s, KelUint32 maxT) {
    Bytes out;
    bool dropNext = false;
    for (const auto &[at, size] : AnnexBUnits(s)) {
        const KelUint8 type = s[at + 3] & 0x1F;
        bool drop = type == 14 || type == 15 || type == 20;
        if (type == 14) dropNext = (s[at + 6] >> 5) > maxT;
        if (type == 1 || type == 5) {
            drop = dropNext;
            dropNext = false;
        }
        if (!drop) out.insert(out.end(), s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + size));
    }
    return out;
}

}  // namespace KelH264DecTest

#endif
