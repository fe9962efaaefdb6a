// The caller's side of the encoder in end-to-end tests: lavfi source
// pictures, the output callbacks that put slices back in macroblock order,
// and the decoders that check a stream (ffmpeg and ours).
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCSTREAMSUPPORT_H
#define KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCSTREAMSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"

namespace KelH264EncTest {

// The encoder and our decoder run threads of their own: the modules they
// need are started first.
class CodecsStarted : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelH264EncoderInitialize());
        ASSERT_TRUE(KelH264DecoderInitialize());
    }
    void TearDown() override {
        KelH264DecoderUninitialize();
        KelH264EncoderUninitialize();
    }
};

namespace fs = std::filesystem;
using Frame = std::vector<KelUint8>;  // packed I420

// n pictures of lavfi's testsrc2 with temporal noise, w x h.
inline std::vector<Frame> Generate(KelUint32 w, KelUint32 h, int n) {
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) return {};
    const keltest::RunResult r = keltest::RunToEnd(
        {ffmpeg, "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25", "-vf", "noise=alls=6:allf=t",
         "-frames:v", std::to_string(n), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
        "", keltest::PeerOptions::Quiet());
    std::vector<Frame> frames;
    const size_t size = static_cast<size_t>(w) * h * 3 / 2;
    for (size_t at = 0; r.status == 0 && at + size <= r.output.size(); at += size)
        frames.emplace_back(r.output.begin() + static_cast<long>(at), r.output.begin() + static_cast<long>(at + size));
    return frames;
}

// The first n of 6 pictures made once per size (one ffmpeg run each).
inline std::vector<Frame> Source(KelUint32 w, KelUint32 h, int n) {
    static std::map<std::pair<KelUint32, KelUint32>, std::vector<Frame>> made;
    std::vector<Frame> &all = made[{w, h}];
    if (all.empty()) all = Generate(w, h, 6);
    if (all.size() < static_cast<size_t>(n)) return {};
    return std::vector<Frame>(all.begin(), all.begin() + n);
}

// The caller's side: one output buffer per slice thread; each thread's
// slices are kept apart and appended thread by thread after the picture, which
// is macroblock order.
struct Output {
    KelH264Encoder *enc = nullptr;
    KelDataBuffer buffer;  // parameter sets and the prefix NAL unit
    KelDataBuffer perThread[32];
    std::vector<KelUint8> pending[3][32];  // by layer and thread
    int firsts[3][32] = {}, lasts[3][32] = {};  // slices the queries called first / last
    KelUint32 maxBytes = 1u << 20;
    std::vector<KelUint8> stream;
    std::vector<KelUint8> base;  // the AVC base layer alone: its parameter sets and slices
    std::vector<size_t> baseEnds;  // end of each picture in base
    std::vector<size_t> ends;      // end of each picture in stream
    std::atomic<int> slices{0};
    std::atomic<KelUint32> largest{0};
    void Append(const KelDataBuffer &b) { stream.insert(stream.end(), b.start, b.start + b.length); }
    // The prefix NAL unit goes before the base layer's slices of a scalable stream.
    void EndPicture(KelUint32 layers) {
        for (KelUint32 i = 0; i < layers; ++i) {
            if (i == 0 && layers > 1) {
                EXPECT_EQ(KelH264EncoderGetPrefixNalUnit(enc, &buffer), 0);
                Append(buffer);
            }
            for (KelUint32 t = 0; t < 32; ++t) {
                // Each thread that delivered slices has one first and one last.
                if (!pending[i][t].empty()) {
                    EXPECT_EQ(firsts[i][t], 1) << "layer " << i << " thread " << t;
                    EXPECT_EQ(lasts[i][t], 1) << "layer " << i << " thread " << t;
                }
                firsts[i][t] = lasts[i][t] = 0;
            }
            for (std::vector<KelUint8> &p : pending[i]) {
                stream.insert(stream.end(), p.begin(), p.end());
                if (i == 0) base.insert(base.end(), p.begin(), p.end());
                p.clear();
            }
        }
        baseEnds.push_back(base.size());
        ends.push_back(stream.size());
    }
};

inline KelDataBuffer *GetBuffer(KelUint32 t, KelUint32 *maxBytes, void *user) {
    auto *o = static_cast<Output *>(user);
    *maxBytes = o->maxBytes;
    return &o->perThread[t];
}

inline void Process(KelUint32 t, KelDataBuffer *b, void *user) {
    auto *o = static_cast<Output *>(user);
    const auto n = static_cast<KelUint32>(KelDataBufferGetLength(b));
    const KelUint32 layer = KelH264EncoderCurrentSliceGetSQLyr(o->enc, t);
    o->firsts[layer][t] += KelH264EncoderCurrentSliceIsFirstSlice(o->enc, t);
    o->lasts[layer][t] += KelH264EncoderCurrentSliceIsLastSlice(o->enc, t);
    EXPECT_EQ(KelH264EncoderCurrentSliceGetDependencyId(o->enc, layer), layer);
    std::vector<KelUint8> &p = o->pending[layer][t];
    p.insert(p.end(), b->start, b->start + n);
    ++o->slices;
    KelUint32 seen = o->largest;
    while (n > seen && !o->largest.compare_exchange_weak(seen, n)) {
    }
}

// A packed I420 picture into the encoder's input picture.
inline void Load(KelYuv420Image *img, const Frame &f, KelUint32 w, KelUint32 h) {
    KelUint8 *planes[3] = {KelYuv420ImageGetStartPixelY(img), KelYuv420ImageGetStartPixelU(img),
                           KelYuv420ImageGetStartPixelV(img)};
    const KelInt32 pitches[3] = {KelYuv420ImageGetPitchY(img), KelYuv420ImageGetPitchU(img),
                                 KelYuv420ImageGetPitchV(img)};
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        const KelUint32 pw = k ? w / 2 : w, ph = k ? h / 2 : h;
        for (KelUint32 r = 0; r < ph; ++r, at += pw) std::memcpy(planes[k] + r * pitches[k], &f[at], pw);
    }
}

struct Heap {
    KelAllocator a;
    Heap() { KelMallocAllocatorConstruct(&a); }
    ~Heap() { KelMallocAllocatorDestruct(&a); }
};

inline std::vector<Frame> FfmpegDecode(const std::vector<KelUint8> &stream, size_t frameSize) {
    const fs::path p = fs::temp_directory_path() / ("kel-enc-" + std::to_string(::getpid()) + ".h264");
    {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    const keltest::RunResult r =
        keltest::RunToEnd({KelTestFindProgram("ffmpeg"), "-v", "error", "-threads", "1", "-f", "h264", "-i", p.string(), "-f",
                           "rawvideo", "-pix_fmt", "yuv420p", "-"},
                          "", keltest::PeerOptions::Quiet());
    fs::remove(p);
    std::vector<Frame> frames;
    for (size_t at = 0; r.status == 0 && at + frameSize <= r.output.size(); at += frameSize)
        frames.emplace_back(r.output.begin() + static_cast<long>(at), r.output.begin() + static_cast<long>(at + frameSize));
    return frames;
}

// Our decoder over the stream, NAL unit by NAL unit: the pictures of layer
// `layer` (packed I420, cropped) and the statuses other than success.
inline std::vector<Frame> OurDecode(const std::vector<KelUint8> &s, KelUint32 layers, KelUint32 layer,
                             std::vector<KelH264Status> *errors, KelUint32 codecVersion = 2) {
    Heap heap;
    KelH264DecCfg cfg{1, 3, 2, true, 0, 0};
    KelH264Decoder d;
    std::vector<Frame> pictures;
    if (!KelH264DecoderConstruct(&d, &cfg, &heap.a)) return pictures;
    KelH264DecoderSetActiveCodecVersion(&d, codecVersion);
    KelH264DecoderSetNumSLyrsToDecode(&d, layers, 2);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) starts.push_back(i);
    starts.push_back(s.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        KelDataBuffer nal;
        KelDataBufferConstruct(&nal, starts[k + 1] - starts[k], &heap.a);
        KelDataBufferWriteBytes(&nal, s.data() + starts[k], starts[k + 1] - starts[k]);
        KelUint32 done = 0;
        const KelH264Status st = KelH264DecoderDecode(&d, &nal, false, 0, &done);
        KelDataBufferDestruct(&nal);
        if (st != KEL_H264_STATUS_Success) errors->push_back(st);
        if (done != layer + 1) continue;
        KelYuv420Image img;
        KelYuv420ImageConstructDefault(&img, &heap.a);
        KelH264DecodedImageInfo info;
        KelH264DecodedImageInfoConstructDefault(&info);
        KelBool interpolated = false;
        if (KelH264DecoderGetYuv420Image(&d, layer, &img, &info, &interpolated) == KEL_H264_STATUS_Success) {
            Frame f;
            const KelUint32 w = KelYuv420ImageGetWidth(&img), h = KelYuv420ImageGetHeight(&img);
            const KelUint8 *planes[3] = {KelYuv420ImageGetStartPixelY(&img), KelYuv420ImageGetStartPixelU(&img),
                                         KelYuv420ImageGetStartPixelV(&img)};
            const KelInt32 pitches[3] = {KelYuv420ImageGetPitchY(&img), KelYuv420ImageGetPitchU(&img),
                                         KelYuv420ImageGetPitchV(&img)};
            for (int c = 0; c < 3; ++c)
                for (KelUint32 r = 0; r < (c ? h / 2 : h); ++r)
                    f.insert(f.end(), planes[c] + static_cast<KelInt64>(r) * pitches[c],
                             planes[c] + static_cast<KelInt64>(r) * pitches[c] + (c ? w / 2 : w));
            pictures.push_back(f);
        }
        KelYuv420ImageDestruct(&img);
    }
    KelH264DecoderDestruct(&d);
    return pictures;
}

inline double LumaPsnr(const Frame &a, const Frame &b, size_t lumaSize) {
    double se = 0;
    for (size_t i = 0; i < lumaSize; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(lumaSize) / se);
}

}  // namespace KelH264EncTest

#endif
