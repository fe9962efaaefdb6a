// The encoder end to end: lavfi pictures with temporal noise in, an Annex B
// stream out. ffmpeg and our decoder must decode every picture of it to the
// encoder's own reconstruction, sample for sample (so every reference the
// encoder predicts from is the one a decoder holds), and the reconstruction
// must stay close to the source (drift anywhere shows as a PSNR drop).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestOpenH264.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"

namespace {

namespace fs = std::filesystem;
using Frame = std::vector<KelUint8>;  // packed I420

// n pictures of lavfi's testsrc2 with temporal noise, w x h.
std::vector<Frame> Generate(KelUint32 w, KelUint32 h, int n) {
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

// The caller's side: one output buffer per slice thread; each thread's
// slices are kept apart and appended thread by thread after the picture, which
// is macroblock order.
// The first n of 6 pictures made once per size (one ffmpeg run each).
std::vector<Frame> Source(KelUint32 w, KelUint32 h, int n) {
    static std::map<std::pair<KelUint32, KelUint32>, std::vector<Frame>> made;
    std::vector<Frame> &all = made[{w, h}];
    if (all.empty()) all = Generate(w, h, 6);
    if (all.size() < static_cast<size_t>(n)) return {};
    return std::vector<Frame>(all.begin(), all.begin() + n);
}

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

KelDataBuffer *GetBuffer(KelUint32 t, KelUint32 *maxBytes, void *user) {
    auto *o = static_cast<Output *>(user);
    *maxBytes = o->maxBytes;
    return &o->perThread[t];
}

void Process(KelUint32 t, KelDataBuffer *b, void *user) {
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

struct EncCase {
    const char *name;
    KelUint32 w, h;
    KelUint32 ecMode;  // 0 CAVLC, 1 CABAC
    KelUint qp;
    KelInt32 iCodingMode;
    int pictures;
    int idrAt;  // a picture coded as IDR on request (-1 none)
    double minPsnr;  // luma PSNR of every reconstruction against its source
    KelUint32 threads = 1;
    KelUint32 sliceBytes = 1u << 20;  // the largest slice the caller takes
    KelUint32 layers = 1;              // spatial layers, each twice the size of the one below
    int cutAt = -1;                    // from this picture on the pictures are inverted (a scene cut)
    bool dblkOffset = true;            // loop-filter offsets by QP
    KelInt32 transformSelection = 0;   // 8x8 transform rule (pictures of 900 macroblocks or more)
    KelUint32 walkPeriod = 0;          // intra walk refresh period asked for
    KelUint32 tMode = 0;               // temporal mode
    KelInt rcMethod = 0;               // rate control: 0 the fixed QP above, else the controller's QP
    KelUint32 kbps = 600;              // total target rate with rate control
    KelUint32 fps = 30;
    bool gdOn = false;                 // graceful degradation may drop input pictures
};

// The encoder's configuration for one case; sLyr is filled and listed.
KelH264EncCfg MakeCfg(const EncCase &c, KelH264EncSLyrCfg *sLyr) {
    KelH264EncCfg cfg;
    KelH264EncCfgConstruct(&cfg, c.threads, c.w, c.h);
    KelH264EncCfgSetAnnexB(&cfg, true);
    KelH264EncCfgSetGdOn(&cfg, c.gdOn);
    KelH264EncSLyrCfgConstructDefault(sLyr);
    sLyr->qLyrCfg[0].ecMode = c.ecMode;
    sLyr->qLyrCfg[0].rateController.method = c.rcMethod;
    sLyr->qLyrCfg[0].rateController.qpInit = c.qp;
    sLyr->tLyrCfg[0].iCodingMode = c.iCodingMode;
    sLyr->qLyrCfg[0].dblkOffsetEnabled = c.dblkOffset;
    sLyr->transformSelection = c.transformSelection;
    sLyr->tMode = c.tMode;
    return cfg;
}

// A packed I420 picture into the encoder's input picture.
void Load(KelYuv420Image *img, const Frame &f, KelUint32 w, KelUint32 h) {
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

// Encodes the pictures; recon[i] receives the encoder's reconstruction of
// each picture of layer i (cropped to the layer's size, packed I420).
std::vector<KelUint8> Encode(const EncCase &c, const std::vector<Frame> &src, std::vector<std::vector<Frame>> *recon,
                             std::vector<KelUint8> *base = nullptr, std::vector<size_t> *baseEnds = nullptr,
                             std::vector<size_t> *ends = nullptr) {
    Heap heap;
    KelH264EncSLyrCfg sLyr;
    const KelH264EncCfg cfg = MakeCfg(c, &sLyr);
    const KelH264EncSLyrCfg *list[] = {&sLyr, &sLyr, &sLyr, nullptr};
    list[c.layers] = nullptr;
    KelH264Encoder enc;
    EXPECT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr) << enc.status;
    if (c.walkPeriod) {
        EXPECT_NE(KelH264EncoderSetIMbWalkRefreshPeriod(&enc, c.walkPeriod), 0u);
    }
    EXPECT_EQ(KelH264EncoderSetRate(&enc, c.kbps), 0);
    EXPECT_EQ(KelH264EncoderSetFps(&enc, c.fps), 0);
    Output out;
    out.enc = &enc;
    out.maxBytes = c.sliceBytes;
    KelDataBufferConstruct(&out.buffer, 1024, &heap.a);
    for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, c.sliceBytes, &heap.a);
    for (KelUint32 i = 0; i < c.layers; ++i) {
        EXPECT_EQ(KelH264EncoderGetSeqParamSet(&enc, i, &out.buffer), 0);
        out.Append(out.buffer);
        if (i == 0) out.base = out.stream;
    }
    for (KelUint32 i = 0; i < c.layers; ++i) {
        KelUint32 count = 0;
        EXPECT_EQ(KelH264EncoderGetPicParamSets(&enc, i, &out.buffer, &count), 0);
        EXPECT_EQ(count, 1u);
        out.Append(out.buffer);
        if (i == 0) out.base.insert(out.base.end(), out.buffer.start, out.buffer.start + out.buffer.length);
    }
    recon->assign(c.layers, {});
    KelYuv420Image img;
    KelYuv420ImageConstruct(&img, c.w, c.h, &heap.a, &heap.a);
    for (size_t p = 0; p < src.size(); ++p) {
        Load(&img, src[p], c.w, c.h);
        const KelInt32 req = static_cast<int>(p) == c.idrAt ? 3 : 0;
        const KelInt32 types[3] = {req, req, req};
        EXPECT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, types, &img, GetBuffer, Process, &out, 0, nullptr, 0), 0);
        out.EndPicture(c.layers);
        // Temporal mode 1, as mode 0: every picture is a reference of temporal layer 0.
        if (c.tMode == 1 && c.idrAt < 0) {
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTemporalId(&enc, 0), 0u);
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTL0FrameIdx(&enc, 0), p);
        }
        // Temporal mode 2: pictures 0, 2, 4 ... are temporal layer 0, the others 2.
        if (c.tMode == 2 && c.idrAt < 0) {
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTemporalId(&enc, 0), p % 2 ? 2u : 0u);
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTL0FrameIdx(&enc, 0), p / 2);
        }
        // Temporal modes 3 and 4: cycles of four pictures of temporal layers 0, 3, 2, 3.
        if ((c.tMode == 3 || c.tMode == 4) && c.idrAt < 0) {
            static constexpr KelUint32 kTid[4] = {0, 3, 2, 3};
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTemporalId(&enc, 0), kTid[p % 4]);
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTL0FrameIdx(&enc, 0), p / 4);
        }
        EXPECT_EQ(KelH264EncoderCurrentSliceIsI(&enc, 0), p == 0 || static_cast<int>(p) == c.idrAt);
        if (c.rcMethod == 0) {
            EXPECT_EQ(KelH264EncoderCurrentSliceGetQp(&enc, 0), c.qp);
        }
        for (KelUint32 i = 0; i < c.layers; ++i) {
            const KelImage *rec = KelH264EncoderGetReconstruction(&enc, i);
            EXPECT_NE(rec, nullptr);
            if (!rec) break;
            const KelUint32 shift = c.layers - 1 - i, lw = (c.w >> shift) & ~1u, lh = (c.h >> shift) & ~1u;
            Frame r;
            for (int k = 0; k < 3; ++k) {
                const KelUint32 pw = k ? lw / 2 : lw, ph = k ? lh / 2 : lh;
                const KelUint8 *plane = k ? rec->chroma[k - 1] : rec->luma[0];
                const KelUint32 pitch = k ? rec->pitchC : rec->pitchY;
                for (KelUint32 y = 0; y < ph; ++y) r.insert(r.end(), plane + y * pitch, plane + y * pitch + pw);
            }
            (*recon)[i].push_back(r);
        }
    }
    if (c.sliceBytes >= (1u << 20) && c.threads == 1 && !c.gdOn) {
        EXPECT_EQ(out.slices, static_cast<int>(src.size() * c.layers));
    }
    if (c.sliceBytes < (1u << 20)) {
        EXPECT_GT(out.slices, 2 * static_cast<int>(src.size()));
        EXPECT_LE(out.largest + kelH264EncSliceMargin, c.sliceBytes);
    }
    KelYuv420ImageDestruct(&img);
    KelDataBufferDestruct(&out.buffer);
    for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
    KelH264EncoderDestruct(&enc);
    if (base) *base = out.base;
    if (baseEnds) *baseEnds = out.baseEnds;
    if (ends) *ends = out.ends;
    return out.stream;
}

std::vector<Frame> FfmpegDecode(const std::vector<KelUint8> &stream, size_t frameSize) {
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
std::vector<Frame> OurDecode(const std::vector<KelUint8> &s, KelUint32 layers, KelUint32 layer,
                             std::vector<KelH264Status> *errors) {
    Heap heap;
    KelH264DecCfg cfg{1, 3, 2, true, 0, 0};
    KelH264Decoder d;
    std::vector<Frame> pictures;
    if (!KelH264DecoderConstruct(&d, &cfg, &heap.a)) return pictures;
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

double LumaPsnr(const Frame &a, const Frame &b, size_t lumaSize) {
    double se = 0;
    for (size_t i = 0; i < lumaSize; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(lumaSize) / se);
}

// The encoder and our decoder run threads of their own: the modules they
// need are started first.
class KelH264EncoderEndToEnd : public ::testing::Test {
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

TEST_F(KelH264EncoderEndToEnd, DecodersReproduceTheReconstruction) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    static const EncCase cases[] = {
        {"CAVLC 160x96 QP 26", 160, 96, 0, 26, 1, 4, -1, 35},
        {"CABAC 160x96 QP 30 fast intra", 160, 96, 1, 30, 2, 4, 3, 34},
        {"CAVLC cropped 168x100 QP 12 full intra", 168, 100, 0, 12, 0, 4, -1, 45},
        {"CABAC cropped 120x72 QP 40", 120, 72, 1, 40, 1, 3, 2, 26},
        {"CAVLC 8x8 transform always", 640, 368, 0, 26, 1, 2, -1, 33, 2, 1u << 20, 1, -1, true, 1},
        {"CABAC 8x8 transform unless high levels", 640, 368, 1, 24, 1, 2, -1, 34, 4, 1u << 20, 1, -1, true, 2},
        {"CABAC 8x8 transform by RD cost", 640, 368, 1, 30, 1, 2, -1, 32, 2, 1u << 20, 1, -1, true, 3},
        {"CABAC intra walk refresh every 7th macroblock", 160, 96, 1, 28, 1, 4, -1, 33, 2, 1u << 20, 1, -1, true, 0, 7},
        {"CAVLC temporal mode 1", 160, 96, 0, 26, 1, 5, 3, 34, 1, 1u << 20, 1, -1, true, 0, 0, 1},
        {"CABAC 2 layers temporal mode 1, 2 threads", 160, 96, 1, 28, 1, 4, -1, 33, 2, 600, 2, -1, true, 0, 5, 1},
        {"CAVLC temporal mode 2, 2 threads", 160, 96, 0, 28, 1, 4, -1, 33, 2, 1u << 20, 1, -1, true, 0, 0, 2},
        {"CABAC temporal mode 3, 2 threads", 160, 96, 1, 28, 1, 6, -1, 33, 2, 1u << 20, 1, -1, true, 0, 0, 3},
        {"CAVLC 2 layers temporal mode 3, 4 threads, 500-byte slices", 160, 96, 0, 28, 1, 6, -1, 33, 4, 500, 2, -1, true, 0, 0, 3},
        {"CAVLC QP 40 no filter offsets", 120, 72, 0, 40, 1, 4, -1, 26, 1, 1u << 20, 1, -1, false},
        {"CAVLC QP 51", 64, 48, 0, 51, 1, 3, -1, 18.5},
        {"CABAC QP 0", 64, 48, 1, 0, 1, 3, -1, 56},
        {"CAVLC 300-byte slices", 160, 96, 0, 22, 1, 4, 2, 37, 1, 300},
        {"CABAC 700-byte slices", 160, 96, 1, 26, 2, 4, -1, 34, 1, 700},
        {"CABAC 4 threads 700-byte slices", 160, 96, 1, 28, 1, 4, 3, 33, 4, 700},
        {"CAVLC 8 threads", 160, 96, 0, 30, 2, 4, -1, 32, 8},
        {"2 layers CAVLC", 160, 96, 0, 26, 1, 4, 2, 34, 1, 1u << 20, 2},
        {"CAVLC scene cut", 160, 96, 0, 26, 1, 4, -1, 34, 1, 1u << 20, 1, 2},
        {"CABAC scene cut full intra", 160, 96, 1, 30, 0, 4, -1, 32, 1, 1u << 20, 1, 2},
        {"3 layers CABAC 2 threads 700-byte slices", 256, 160, 1, 28, 1, 3, -1, 31, 2, 700, 3},
        {"2 layers CAVLC 8x8 transform in the top layer, QP 36", 640, 368, 0, 36, 1, 1, -1, 26, 2, 1u << 20, 2, -1, true,
         1},
    };
    for (const EncCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Frame> src = Source(c.w, c.h, c.pictures);
        ASSERT_EQ(src.size(), static_cast<size_t>(c.pictures));
        for (int p = std::max(c.cutAt, 0); c.cutAt >= 0 && p < c.pictures; ++p)
            for (KelUint8 &v : src[static_cast<size_t>(p)]) v = static_cast<KelUint8>(255 - v);
        std::vector<std::vector<Frame>> recon;
        std::vector<KelUint8> base;
        std::vector<size_t> baseEnds;
        const std::vector<KelUint8> stream = Encode(c, src, &recon, &base, &baseEnds);
        const size_t luma = static_cast<size_t>(c.w) * c.h;
        ASSERT_EQ(recon[c.layers - 1].size(), src.size());
        if (c.tMode >= 2) {
            // Every second picture is a non-reference picture of a temporal layer above 0.
            int nonRef = 0;
            for (size_t i = 0; i + 4 < stream.size(); ++i)
                if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
                    (stream[i + 4] & 31) == 1)
                    nonRef += (stream[i + 4] & 0x60) == 0;
            EXPECT_GT(nonRef, 0);
        }
        // ffmpeg skips the scalable extension's units and decodes the base layer.
        const std::vector<Frame> ff = FfmpegDecode(stream, recon[0][0].size());
        ASSERT_EQ(ff.size(), src.size()) << "ffmpeg decoded a different number of pictures";
        for (size_t p = 0; p < src.size(); ++p) EXPECT_TRUE(ff[p] == recon[0][p]) << "ffmpeg, picture " << p;
#if KEL_HAVE_OPENH264
        // libopenh264 on the base layer alone.
        const std::vector<uint8_t> oh = KelTestOpenH264Decode(base, baseEnds);
        ASSERT_EQ(oh.size(), src.size() * recon[0][0].size());
        for (size_t p = 0; p < src.size(); ++p)
            EXPECT_TRUE(std::equal(recon[0][p].begin(), recon[0][p].end(), oh.begin() + static_cast<long>(p * recon[0][0].size())))
                << "libopenh264, picture " << p;
#endif
        // Our decoder decodes every layer.
        for (KelUint32 i = 0; i < c.layers; ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            std::vector<KelH264Status> errors;
            const std::vector<Frame> ours = OurDecode(stream, i + 1, i, &errors);
            // Units of the layers above the ones asked for are refused as such.
            if (i + 1 < c.layers) std::erase(errors, KEL_H264_STATUS_InvalidSLyr);
            EXPECT_TRUE(errors.empty()) << "first status " << (errors.empty() ? 0 : errors[0]) << " of "
                                        << errors.size();
            ASSERT_EQ(ours.size(), src.size());
            for (size_t p = 0; p < src.size(); ++p) EXPECT_TRUE(ours[p] == recon[i][p]) << "our decoder, picture " << p;
        }
        for (size_t p = 0; p < src.size(); ++p)
            EXPECT_GT(LumaPsnr(recon[c.layers - 1][p], src[p], luma), c.minPsnr) << "picture " << p;
    }
}

// The NAL units of an Annex B stream: type, the two bytes after the header
// byte (the scalable extension's flags) and size with the start code.
struct Nal {
    int type;
    KelUint8 ext1, ext2;
    size_t bytes;
};
std::vector<Nal> NalUnits(const std::vector<KelUint8> &s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) starts.push_back(i);
    starts.push_back(s.size());
    std::vector<Nal> units;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const size_t at = starts[k] + 4;
        if (at + 2 >= s.size()) continue;
        units.push_back({s[at] & 31, s[at + 1], s[at + 2], starts[k + 1] - starts[k]});
    }
    return units;
}

// Enhancement layers predict from the layer below (no_inter_layer_pred_flag
// 0). In an IDR picture (I_BL where it does better than ordinary intra) the
// enhancement layer costs clearly less than the same picture coded alone at
// that size, at about the same quality. That our decoder decodes such layers
// exactly, P pictures with base-mode macroblocks included, is checked by the
// table above.
TEST_F(KelH264EncoderEndToEnd, InterLayerIntraPredictionShrinksEnhancementIdr) {
    const std::vector<Frame> src = Source(160, 96, 3);
    ASSERT_EQ(src.size(), 3u);
    for (const KelUint32 ecMode : {0u, 1u}) {
        SCOPED_TRACE(ecMode ? "CABAC" : "CAVLC");
        // Pictures 0 and 1 are IDR pictures, picture 2 a P picture.
        const EncCase layered{"2 layers", 160, 96, ecMode, 36, 1, 3, 1, 20, 1, 1u << 20, 2};
        EncCase alone = layered;
        alone.layers = 1;
        std::vector<std::vector<Frame>> reconLayered, reconAlone;
        size_t enhIdr = 0, idrAlone = 0;
        int pictures = 0;
        for (const Nal &u : NalUnits(Encode(layered, src, &reconLayered))) {
            if (u.type != 20) continue;
            const bool idr = (u.ext1 & 0x40) != 0;
            EXPECT_EQ(idr, pictures < 2) << "picture " << pictures;
            EXPECT_EQ(u.ext2 & 0x80, 0) << "no_inter_layer_pred_flag, picture " << pictures;
            if (idr) enhIdr += u.bytes;
            ++pictures;
        }
        EXPECT_EQ(pictures, 3);
        for (const Nal &u : NalUnits(Encode(alone, src, &reconAlone)))
            if (u.type == 5) idrAlone += u.bytes;
        EXPECT_LT(enhIdr * 100, idrAlone * 93) << "enhancement IDR " << enhIdr << " bytes, alone " << idrAlone;
        for (size_t p = 0; p < 2; ++p) {
            const double layeredPsnr = LumaPsnr(reconLayered[1][p], src[p], 160 * 96);
            const double alonePsnr = LumaPsnr(reconAlone[0][p], src[p], 160 * 96);
            EXPECT_GT(layeredPsnr, alonePsnr - 0.3) << "picture " << p;
        }
    }
}

// Graceful degradation: at a target far below what the pictures need, the
// QP stays high and input pictures are dropped (no slice, no callback); the
// pictures that are coded still decode to the reconstruction, and the rate
// comes closer to the target than without dropping.
TEST_F(KelH264EncoderEndToEnd, GracefulDegradationDropsPictures) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const std::vector<Frame> src = Generate(160, 96, 40);
    ASSERT_EQ(src.size(), 40u);
    double kbps[2] = {};
    for (const bool gdOn : {false, true}) {
        SCOPED_TRACE(gdOn ? "degradation on" : "degradation off");
        EncCase c{"", 160, 96, 0, 26, 1, 40, -1, 0};
        c.rcMethod = 1;
        c.kbps = 30;
        c.gdOn = gdOn;
        std::vector<std::vector<Frame>> recon;
        std::vector<size_t> ends;
        const std::vector<KelUint8> stream = Encode(c, src, &recon, nullptr, nullptr, &ends);
        ASSERT_EQ(ends.size(), src.size());
        std::vector<Frame> coded;  // the reconstructions of the pictures that left the encoder
        int dropped = 0;
        for (size_t p = 0; p < src.size(); ++p) {
            const bool none = p > 0 && ends[p] == ends[p - 1];
            dropped += none;
            if (!none) coded.push_back(recon[0][p]);
        }
        if (gdOn)
            EXPECT_GT(dropped, 5);
        else
            EXPECT_EQ(dropped, 0);
        kbps[gdOn] = 8.0 * static_cast<double>(ends.back() - ends[9]) * c.fps / 30 / 1000;
        std::vector<KelH264Status> errors;
        const std::vector<Frame> ours = OurDecode(stream, 1, 0, &errors);
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(ours.size(), coded.size());
        for (size_t p = 0; p < coded.size(); ++p) EXPECT_TRUE(ours[p] == coded[p]) << "coded picture " << p;
    }
    EXPECT_LT(kbps[1], kbps[0]);
}
// The total rate is shared out by the layers' chained weights, within a cap
// on the top layer's rate.
TEST_F(KelH264EncoderEndToEnd, RateSharesOfTheLayers) {
    struct Case {
        KelUint32 layers;
        KelInt ratios[3];
        KelInt cap;
        KelUint32 kbps;
        KelUint32 want[3];
    };
    static const Case cases[] = {
        {1, {0, 0, 0}, 0, 600, {600, 0, 0}},
        {2, {100, 200, 0}, 0, 600, {200, 400, 0}},
        {3, {0, 0, 0}, 0, 700, {100, 200, 400}},   // unset: 100 for layer 0, 200 above
        {3, {0, 0, 0}, 350, 700, {50, 100, 200}},  // the top layer's cap limits the total
        {2, {100, 50, 0}, 0, 300, {200, 100, 0}},
    };
    for (const Case &c : cases) {
        Heap heap;
        KelH264EncSLyrCfg sLyr[3];
        const EncCase e{"", 160, 96, 0, 26, 1, 1, -1, 0};
        const KelH264EncCfg cfg = MakeCfg(e, &sLyr[0]);
        sLyr[1] = sLyr[0];
        sLyr[2] = sLyr[0];
        for (KelUint32 i = 0; i < 3; ++i) sLyr[i].qLyrCfg[0].rateController.bitRateRatio = c.ratios[i];
        sLyr[c.layers - 1].qLyrCfg[0].rateController.maxTargetLayerRate = c.cap;
        const KelH264EncSLyrCfg *list[] = {&sLyr[0], &sLyr[1], &sLyr[2], nullptr};
        list[c.layers] = nullptr;
        KelH264Encoder enc;
        ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
        ASSERT_EQ(KelH264EncoderSetRate(&enc, c.kbps), 0);
        // The shares follow the rate from the next picture on.
        KelYuv420Image img;
        KelYuv420ImageConstruct(&img, 160, 96, &heap.a, &heap.a);
        Output out;
        out.enc = &enc;
        for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, 1u << 16, &heap.a);
        EXPECT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, GetBuffer, Process, &out, 0, nullptr, 0), 0);
        for (KelUint32 i = 0; i < 3; ++i) EXPECT_EQ(enc.sqLyrRate[i][0], c.want[i]) << "layer " << i;
        for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
        KelYuv420ImageDestruct(&img);
        KelH264EncoderDestruct(&enc);
    }
}

// With rate control the stream follows the target rate: 45 moving pictures
// with noise; the rate of the last 30 (once the controller has settled)
// stays within a band around the target, and a decoder still reproduces the
// reconstruction picture for picture although the QP moves.
TEST_F(KelH264EncoderEndToEnd, RateControlFollowsTheTarget) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    static const EncCase cases[] = {
        {"CAVLC normal 150 kbit/s", 160, 96, 0, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 0, 1, 150},
        {"CABAC hierarchical 400 kbit/s", 160, 96, 1, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 0, 2, 400},
        {"CABAC temporal mode 2 250 kbit/s", 160, 96, 1, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 2, 1, 250},
        {"CAVLC temporal mode 3 200 kbit/s", 160, 96, 0, 26, 1, 45, -1, 20, 1, 1u << 20, 1, -1, true, 0, 0, 3, 1, 200},
        {"CAVLC normal 80 kbit/s 15 fps", 160, 96, 0, 26, 1, 45, -1, 18, 1, 1u << 20, 1, -1, true, 0, 0, 0, 1, 80, 15},
        {"CABAC 2 layers 2 threads 300 kbit/s", 320, 192, 1, 26, 1, 45, -1, 20, 2, 1u << 20, 2, -1, true, 0, 0, 0, 1, 300},
    };
    static std::vector<Frame> moving[2];
    for (const EncCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Frame> &src = moving[c.w == 320];
        if (src.empty()) src = Generate(c.w, c.h, c.pictures);
        ASSERT_EQ(src.size(), static_cast<size_t>(c.pictures));
        std::vector<std::vector<Frame>> recon;
        std::vector<size_t> ends;
        const std::vector<KelUint8> stream = Encode(c, src, &recon, nullptr, nullptr, &ends);
        ASSERT_EQ(ends.size(), src.size());
        const size_t settled = 15;
        const double kbps =
            8.0 * static_cast<double>(ends.back() - ends[settled - 1]) * c.fps / (src.size() - settled) / 1000;
        EXPECT_GT(kbps, 0.75 * c.kbps);
        EXPECT_LT(kbps, 1.25 * c.kbps);
        const std::vector<Frame> ff = FfmpegDecode(stream, recon[0][0].size());
        ASSERT_EQ(ff.size(), src.size()) << "ffmpeg decoded a different number of pictures";
        for (size_t p = 0; p < src.size(); ++p) EXPECT_TRUE(ff[p] == recon[0][p]) << "ffmpeg, picture " << p;
        std::vector<KelH264Status> errors;
        const std::vector<Frame> ours = OurDecode(stream, c.layers, c.layers - 1, &errors);
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(ours.size(), src.size());
        for (size_t p = 0; p < src.size(); ++p)
            EXPECT_TRUE(ours[p] == recon[c.layers - 1][p]) << "our decoder, picture " << p;
    }
}

}  // namespace

namespace {

// Construction refusals and the sizes and thread counts a configuration
// gives.
TEST_F(KelH264EncoderEndToEnd, ConstructionSizesThreadsAndRefusals) {
    struct Case {
        const char *name;
        KelUint32 w, h, threads, layers;
        KelUint32 sMode, numQLyrs;
        KelInt32 status;  // 0: built
        KelUint16 codedW, codedH;
        KelUint32 maxThreadsUsed;
    };
    static const Case cases[] = {
        {"160x96, 8 threads", 160, 96, 8, 1, 1, 1, 0, 10, 6, 6},
        {"16 rows high", 64, 16, 8, 1, 1, 1, 0, 4, 1, 1},
        {"1280x720, 3 layers", 1280, 720, 4, 3, 1, 1, 0, 80, 48, 4},
        {"33 threads", 160, 96, 33, 1, 1, 1, 1, 0, 0, 0},
        {"3 quality layers", 160, 96, 1, 1, 1, 3, 7, 0, 0, 0},
        {"spatial mode 2", 160, 96, 1, 2, 2, 1, 13, 0, 0, 0},
        {"no layer", 160, 96, 1, 0, 1, 1, 3, 0, 0, 0},
    };
    Heap heap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelH264EncCfg cfg;
        KelH264EncCfgConstruct(&cfg, 1, c.w, c.h);
        cfg.maxThreads = c.threads;
        KelH264EncSLyrCfg sLyr;
        KelH264EncSLyrCfgConstructDefault(&sLyr);
        sLyr.sMode = c.sMode;
        sLyr.numQLyrs = static_cast<KelUint8>(c.numQLyrs);
        const KelH264EncSLyrCfg *list[] = {&sLyr, &sLyr, &sLyr, nullptr};
        list[c.layers] = nullptr;
        KelH264Encoder enc;
        KelH264Encoder *built = KelH264EncoderConstruct(&enc, &cfg, list, &heap.a);
        EXPECT_EQ(enc.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(built, nullptr);
            continue;
        }
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(enc.cfg.codedWidthMbs, c.codedW);
        EXPECT_EQ(enc.cfg.codedHeightMbs, c.codedH);
        EXPECT_LE(enc.numThreadsUsed, c.maxThreadsUsed);
        EXPECT_GE(enc.numThreadsUsed, 1u);
        for (KelUint32 i = 0; i < c.layers; ++i) {
            EXPECT_EQ(enc.sLyrCfg[i].width, c.w >> (c.layers - 1 - i));
            EXPECT_EQ(enc.sLyrCfg[i].height, c.h >> (c.layers - 1 - i));
        }
        KelH264EncoderDestruct(&enc);
    }
    EXPECT_EQ(KelH264EncoderGetCodecVersion(), 3);
}

// NAL unit types of the units in an Annex B stream.
std::vector<int> NalTypes(const std::vector<KelUint8> &s) {
    std::vector<int> types;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) types.push_back(s[i + 4] & 31);
    return types;
}

// Reconfiguration in place or by a rebuild, a teardown by an empty layer list,
// and a slice that cannot fit its buffer.
TEST_F(KelH264EncoderEndToEnd, ReconfigurationAndSlicesThatDoNotFit) {
    Heap heap;
    const EncCase c{"", 64, 48, 0, 0, 1, 1, -1, 0};
    KelH264EncSLyrCfg sLyr;
    KelH264EncCfg cfg = MakeCfg(c, &sLyr);
    const KelH264EncSLyrCfg *list[] = {&sLyr, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
    Output out;
    out.enc = &enc;
    KelDataBufferConstruct(&out.buffer, 1024, &heap.a);
    for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, 1u << 16, &heap.a);
    KelYuv420Image img;
    KelYuv420ImageConstruct(&img, 96, 64, &heap.a, &heap.a);
    std::mt19937 rng(7);
    const auto fill = [&] {
        for (KelPlane *p : {KelYuv420ImageGetY(&img), KelYuv420ImageGetU(&img), KelYuv420ImageGetV(&img)})
            for (KelUint32 r = 0; r < p->record->height; ++r)
                for (KelUint32 x = 0; x < p->record->width; ++x)
                    p->startPixel[r * p->record->pitch + x] = static_cast<KelUint8>(rng() & 255);
    };
    fill();
    const auto encode = [&](KelUint32 maxBytes) {
        out.maxBytes = maxBytes;
        out.stream.clear();
        const KelInt32 st = KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, GetBuffer, Process, &out, 0,
                                                                nullptr, 0);
        out.EndPicture(1);
        return st;
    };
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{5});
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{1});

    // A single noise macroblock at QP 0 takes far more than 60 bytes: the
    // picture fails, and the next one starts again from an IDR picture.
    fill();
    EXPECT_EQ(encode(60), 4);
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{5});

    KelBool rebuilt = true;
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 0);
    EXPECT_FALSE(rebuilt);
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{1});

    KelH264EncCfgSetResolution(&cfg, 96, 64);
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 0);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(enc.cfg.codedWidthMbs, 6);
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{5});

    const KelH264EncSLyrCfg *none[] = {nullptr};
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, none, &rebuilt), 3);
    EXPECT_EQ(encode(1u << 16), 2);
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 0);
    EXPECT_EQ(encode(1u << 16), 0);
    EXPECT_EQ(NalTypes(out.stream), std::vector<int>{5});
    cfg.activeCodecVersion = 4;
    EXPECT_EQ(KelH264EncoderSetEncCfgs(&enc, &cfg, list, &rebuilt), 58);

    KelYuv420ImageDestruct(&img);
    KelDataBufferDestruct(&out.buffer);
    for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
    KelH264EncoderDestruct(&enc);
}

}  // namespace

namespace {

// Run-time controls: their refusals, what they store, and the walk
// refresh's period rule.
TEST_F(KelH264EncoderEndToEnd, RunTimeControls) {
    Heap heap;
    const EncCase c{"", 160, 96, 0, 26, 1, 1, -1, 0};
    KelH264EncSLyrCfg sLyr;
    KelH264EncCfg cfg = MakeCfg(c, &sLyr);
    const KelH264EncSLyrCfg *list[] = {&sLyr, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
    EXPECT_EQ(KelH264EncoderSetFps(&enc, 123), 0);
    EXPECT_EQ(enc.fps, 30u);
    EXPECT_EQ(KelH264EncoderSetFps(&enc, 0), 1);
    EXPECT_EQ(KelH264EncoderSetFps(&enc, 15), 0);
    EXPECT_EQ(enc.fps, 15u);
    EXPECT_EQ(KelH264EncoderSetRate(&enc, 0), 1);
    EXPECT_EQ(KelH264EncoderSetSQLyrRate(&enc, 3, 0, 100), 6);
    EXPECT_EQ(KelH264EncoderSetSQLyrRate(&enc, 0, 2, 100), 7);
    EXPECT_EQ(KelH264EncoderSetSQLyrRate(&enc, 0, 0, 0), 1);
    EXPECT_EQ(enc.sqLyrRate[0][0], 600u);  // one layer takes the whole rate
    EXPECT_EQ(KelH264EncoderSetPacketOverhead(&enc, 6, 0, 1), 6);
    EXPECT_EQ(KelH264EncoderSetPacketOverhead(&enc, 0, 4, 1), 8);
    EXPECT_EQ(KelH264EncoderSetPacketOverhead(&enc, 5, 3, 99), 0);
    EXPECT_EQ(enc.packetOverhead[5][3], 99u);
    EXPECT_EQ(KelH264EncoderSetQp(&enc, 0, 1, 30, 44), 7);
    EXPECT_EQ(KelH264EncoderSetQp(&enc, 3, 0, 30, 44), 6);
    EXPECT_EQ(KelH264EncoderSetQp(&enc, 0, 0, 30, 45), 0);
    EXPECT_EQ(enc.sLyrCfg[0].qLyrCfg[0].rateController.qpMax, 45u);
    EXPECT_EQ(KelH264EncoderSetISkipMode(&enc, 3, 0, 1), 6);
    EXPECT_EQ(KelH264EncoderSetISkipMode(&enc, 0, 4, 1), 8);
    EXPECT_EQ(KelH264EncoderSetICodingMode(&enc, 0, 2, 2), 0);
    EXPECT_EQ(KelH264EncoderGetICodingMode(&enc, 0, 2), 2);
    EXPECT_EQ(KelH264EncoderMeCfgSetSearchRange(&enc, 1, 3, 24, 12), 0);
    EXPECT_EQ(KelH264EncoderMeCfgGetSearchRangeX(&enc, 1, 3), 24);
    EXPECT_EQ(KelH264EncoderMeCfgGetSearchRangeY(&enc, 1, 3), 12);
    EXPECT_EQ(KelH264EncoderMeCfgSet4x4(&enc, 0, 0, false), 0);
    EXPECT_FALSE(KelH264EncoderMeCfgIs4x4(&enc, 0, 0));
    EXPECT_TRUE(enc.cfgChanged);

    struct Period {
        KelUint32 numMbs, asked, used;
    };
    static const Period periods[] = {{99, 50, 50}, {100, 50, 51}, {100, 0, 0}, {6, 2, 5}, {1, 1, 1}};
    for (const Period &p : periods)
        EXPECT_EQ(KelH264EncSLyrDataSetIMbRefreshPeriod_(p.numMbs, p.asked), p.used) << p.numMbs << " " << p.asked;
    // 0 modulo every period from 600 to 616 (their least common multiple).
    EXPECT_EQ(KelH264EncSLyrDataSetIMbRefreshPeriod_(0, 600), 617u);
    EXPECT_EQ(KelH264EncoderSetIMbWalkRefreshPeriod(&enc, 7), 7u);  // 60 macroblocks: 60 mod 7 = 4
    EXPECT_FALSE(KelH264EncoderGetIMbWalkRefresh(&enc));
    // 60 mod 50, 51 and 52 share a factor with the period; 60 mod 53 does not.
    EXPECT_EQ(KelH264EncoderSetIMbWalkRefresh(&enc, true), 53u);
    EXPECT_TRUE(KelH264EncoderGetIMbWalkRefresh(&enc));
    EXPECT_EQ(KelH264EncoderSetIMbWalkRefresh(&enc, false), 0u);
    EXPECT_FALSE(KelH264EncoderGetIMbWalkRefresh(&enc));

    KelH264EncCfg got;
    EXPECT_EQ(KelH264EncoderGetEncCfg(&enc, &got), 0);
    EXPECT_EQ(got.codedWidthMbs, 10);
    KelH264EncSLyrCfg gotLyr;
    KelH264EncSLyrCfg *gotList[] = {&gotLyr, nullptr};
    EXPECT_EQ(KelH264EncoderGetEncSLyrCfgs(&enc, gotList), 0);
    EXPECT_EQ(gotLyr.width, 160u);
    EXPECT_EQ(gotLyr.tLyrCfg[1].meCfg.basic.searchRangeX, enc.sLyrCfg[0].tLyrCfg[1].meCfg.basic.searchRangeX);
    EXPECT_EQ(KelH264EncoderUseInvTrans4x4WithErr(&enc), &enc);
    EXPECT_FALSE(enc.invTrans4x4NoErr);
    KelH264EncoderUseInvTrans4x4WithNoErr(&enc);
    EXPECT_TRUE(enc.invTrans4x4NoErr);
    KelH264EncoderDestruct(&enc);
}

}  // namespace

namespace {

// Setters called from another thread while pictures are coded on four slice
// threads: they wait for the picture in progress (TSan checks the rest).
TEST_F(KelH264EncoderEndToEnd, SettersFromAnotherThreadWhileCoding) {
    Heap heap;
    const EncCase c{"", 160, 96, 1, 28, 1, 1, -1, 0, 4, 400};
    KelH264EncSLyrCfg sLyr;
    KelH264EncCfg cfg = MakeCfg(c, &sLyr);
    const KelH264EncSLyrCfg *list[] = {&sLyr, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr);
    Output out;
    out.enc = &enc;
    out.maxBytes = c.sliceBytes;
    KelDataBufferConstruct(&out.buffer, 1024, &heap.a);
    for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, c.sliceBytes, &heap.a);
    const std::vector<Frame> src = Source(c.w, c.h, 6);
    if (src.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    KelYuv420Image img;
    KelYuv420ImageConstruct(&img, c.w, c.h, &heap.a, &heap.a);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (KelUint32 i = 0; !done; ++i) {
            KelH264EncoderSetICodingMode(&enc, 0, 0, static_cast<KelInt32>(i % 3));
            KelH264EncoderMeCfgSetSearchRange(&enc, 0, 0, 8 + static_cast<KelInt32>(i % 3) * 8, 8);
            KelH264EncoderSetIMbWalkRefreshPeriod(&enc, i % 2 ? 5 : 0);
            std::this_thread::yield();
        }
    });
    for (const Frame &f : src) {
        Load(&img, f, c.w, c.h);
        EXPECT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, GetBuffer, Process, &out, 0, nullptr, 0), 0);
        out.EndPicture(1);
    }
    done = true;
    setter.join();
    // Whatever the settings were per picture, every picture decodes.
    std::vector<KelH264Status> errors;
    KelYuv420ImageDestruct(&img);
    for (KelDataBuffer &b : out.perThread) KelDataBufferDestruct(&b);
    KelDataBuffer ps;
    KelDataBufferConstruct(&ps, 1024, &heap.a);
    std::vector<KelUint8> stream;
    ASSERT_EQ(KelH264EncoderGetSeqParamSet(&enc, 0, &ps), 0);
    stream.insert(stream.end(), ps.start, ps.start + ps.length);
    KelUint32 count = 0;
    ASSERT_EQ(KelH264EncoderGetPicParamSets(&enc, 0, &ps, &count), 0);
    stream.insert(stream.end(), ps.start, ps.start + ps.length);
    stream.insert(stream.end(), out.stream.begin(), out.stream.end());
    EXPECT_EQ(OurDecode(stream, 1, 0, &errors).size(), src.size());
    EXPECT_TRUE(errors.empty());
    KelDataBufferDestruct(&ps);
    KelDataBufferDestruct(&out.buffer);
    KelH264EncoderDestruct(&enc);
}

}  // namespace
