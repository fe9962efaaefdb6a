// The caller's side of the encoder in end-to-end tests: lavfi source
// pictures, the output callbacks that put slices back in macroblock order,
// and the decoders that check a stream (ffmpeg and ours).
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCSTREAMSUPPORT_H
#define KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCSTREAMSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestOpenH264.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSvcStreams.h"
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

// The same with the clock held: every slice thread takes no time, so the
// threads' macroblock ranges stay where they start.
class CodecsStartedOnHeldClock : public CodecsStarted {
  protected:
    void SetUp() override {
        CodecsStarted::SetUp();
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
    }
    void TearDown() override {
        KelTimeSetTestClock_(false, 0);
        CodecsStarted::TearDown();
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

// The first n pictures of a clip made once per size (at least 6; one ffmpeg
// run each, again when a longer clip is asked for).
inline std::vector<Frame> Source(KelUint32 w, KelUint32 h, int n) {
    static std::map<std::pair<KelUint32, KelUint32>, std::vector<Frame>> made;
    std::vector<Frame> &all = made[{w, h}];
    if (all.size() < static_cast<size_t>(n)) all = Generate(w, h, std::max(n, 6));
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
    std::vector<size_t> sliceStarts[3][32];  // where each slice starts in pending
    int firsts[3][32] = {}, lasts[3][32] = {};  // slices the queries called first / last
    KelUint32 maxBytes = 1u << 20;
    std::vector<KelUint8> stream;
    std::vector<KelUint8> base;  // the AVC base layer alone: its parameter sets and slices
    std::vector<size_t> baseEnds;  // end of each picture in base
    std::vector<size_t> ends;      // end of each picture in stream
    std::atomic<int> slices{0};
    std::atomic<KelUint32> largest{0};
    void Append(const KelDataBuffer &b) { stream.insert(stream.end(), b.start, b.start + b.length); }
    // The layers' SPS, then their PPS, at the stream's start (the SPS and PPS
    // of layer 0 also start the base layer's stream).
    void ParameterSets(KelUint32 layers) {
        for (KelUint32 i = 0; i < layers; ++i) {
            EXPECT_EQ(KelH264EncoderGetSeqParamSet(enc, i, &buffer), 0);
            Append(buffer);
            if (i == 0) base = stream;
        }
        for (KelUint32 i = 0; i < layers; ++i) {
            KelUint32 count = 0;
            EXPECT_EQ(KelH264EncoderGetPicParamSets(enc, i, &buffer, &count), 0);
            EXPECT_EQ(count, 1u);
            Append(buffer);
            if (i == 0) base.insert(base.end(), buffer.start, buffer.start + buffer.length);
        }
    }
    // The prefix NAL unit goes before each of the base layer's slices of a
    // scalable stream (a router thinning the stream drops each slice with its
    // prefix).
    void EndPicture(KelUint32 layers) {
        for (KelUint32 i = 0; i < layers; ++i) {
            std::vector<KelUint8> prefix;
            if (i == 0 && layers > 1) {
                EXPECT_EQ(KelH264EncoderGetPrefixNalUnit(enc, &buffer), 0);
                prefix.assign(buffer.start, buffer.start + buffer.length);
            }
            for (KelUint32 t = 0; t < 32; ++t) {
                // Each thread that delivered slices has one first and one last.
                if (!pending[i][t].empty()) {
                    EXPECT_EQ(firsts[i][t], 1) << "layer " << i << " thread " << t;
                    EXPECT_EQ(lasts[i][t], 1) << "layer " << i << " thread " << t;
                }
                firsts[i][t] = lasts[i][t] = 0;
            }
            for (KelUint32 t = 0; t < 32; ++t) {
                std::vector<KelUint8> &p = pending[i][t];
                std::vector<size_t> &starts = sliceStarts[i][t];
                for (size_t k = 0; k < starts.size(); ++k) {
                    const size_t end = k + 1 < starts.size() ? starts[k + 1] : p.size();
                    stream.insert(stream.end(), prefix.begin(), prefix.end());
                    stream.insert(stream.end(), p.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                                  p.begin() + static_cast<std::ptrdiff_t>(end));
                }
                if (i == 0) base.insert(base.end(), p.begin(), p.end());
                p.clear();
                starts.clear();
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
    o->sliceStarts[layer][t].push_back(p.size());
    p.insert(p.end(), b->start, b->start + n);
    ++o->slices;
    KelUint32 seen = o->largest;
    while (n > seen && !o->largest.compare_exchange_weak(seen, n)) {
    }
}

// A packed I420 picture into the encoder's input picture.
inline void Load(KelYuv420Image *img, const Frame &f, KelUint32 w, KelUint32 h) {
    ASSERT_TRUE(KelYuv420ImageCopyFromI420(img, f.data(), w, h));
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

// The AVC base layer of an Annex B stream: every NAL unit but the prefix,
// subset SPS and scalable-extension slices (types 14, 15 and 20), start
// codes kept.
inline std::vector<KelUint8> AvcBaseLayer(const std::vector<KelUint8> &s) {
    std::vector<size_t> starts;  // each start code's first zero byte
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    std::vector<KelUint8> base;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        size_t header = starts[k];
        while (s[header] == 0) ++header;
        const KelUint8 type = header + 1 < end ? s[header + 1] & 0x1F : 0;
        if (type != 14 && type != 15 && type != 20)
            base.insert(base.end(), s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
    }
    return base;
}

// The standard's reference decoder over an Annex B stream: its pictures,
// packed I420, or nothing with *ran false when the decoder is not beside the
// checkout. *status is the decoder's exit status.
inline std::vector<Frame> ReferenceDecode(const std::vector<KelUint8> &stream, size_t frameSize, bool *ran,
                                          int *status) {
    *ran = false;
    const fs::path reference = KelTestSvcReferenceDecoder();
    if (reference.empty()) return {};
    const fs::path dir = fs::temp_directory_path() / ("kel-enc-ref-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream f(dir / "in.264", std::ios::binary);
        f.write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    const keltest::RunResult r = keltest::RunToEnd(
        {reference.string(), (dir / "in.264").string(), (dir / "out.yuv").string()}, "", keltest::PeerOptions::Quiet());
    *ran = true;
    *status = r.status;
    std::ifstream f(dir / "out.yuv", std::ios::binary);
    const std::vector<KelUint8> yuv((std::istreambuf_iterator<char>(f)), {});
    f.close();
    fs::remove_all(dir);
    std::vector<Frame> frames;
    for (size_t at = 0; at + frameSize <= yuv.size(); at += frameSize)
        frames.emplace_back(yuv.begin() + static_cast<long>(at), yuv.begin() + static_cast<long>(at + frameSize));
    return frames;
}

// The reference decoder over the stream's AVC base layer.
inline std::vector<Frame> ReferenceDecodeBase(const std::vector<KelUint8> &stream, size_t frameSize, bool *ran,
                                              int *status) {
    return ReferenceDecode(AvcBaseLayer(stream), frameSize, ran, status);
}

// The reference decoder over the stream's layer of dependency_id d and
// quality_id q (the AVC base layer for both 0; else without the slices of
// the layers above: a higher dependency layer or quality layer of d).
inline std::vector<Frame> ReferenceDecodeDq(const std::vector<KelUint8> &stream, KelUint32 d, KelUint32 q,
                                            size_t frameSize, bool *ran, int *status) {
    if (d == 0 && q == 0) return ReferenceDecodeBase(stream, frameSize, ran, status);
    std::vector<size_t> starts;  // each start code's first zero byte
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
    std::vector<KelUint8> sub;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        size_t header = starts[k];
        while (stream[header] == 0) ++header;
        bool above = false;
        if (header + 3 < end && (stream[header + 1] & 0x1F) == 20) {
            const KelUint32 nd = (stream[header + 3] >> 4) & 7, nq = stream[header + 3] & 15;
            above = nd > d || (nd == d && nq > q);
        }
        if (!above) sub.insert(sub.end(), stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
    }
    return ReferenceDecode(sub, frameSize, ran, status);
}

// The reference decoder over the stream's dependency layer d with all its
// quality layers.
inline std::vector<Frame> ReferenceDecodeLayer(const std::vector<KelUint8> &stream, KelUint32 d, size_t frameSize,
                                               bool *ran, int *status) {
    return d == 0 ? ReferenceDecodeBase(stream, frameSize, ran, status)
                  : ReferenceDecodeDq(stream, d, 15, frameSize, ran, status);
}

// Our decoder over the stream, NAL unit by NAL unit: the pictures of layer
// `layer` (packed I420, cropped) and the statuses other than success.
inline std::vector<Frame> OurDecode(const std::vector<KelUint8> &s, KelUint32 layers, KelUint32 layer,
                             std::vector<KelH264Status> *errors, KelUint32 codecVersion = 2) {
    Heap heap;
    KelH264DecCfg cfg{1, std::max<KelUint32>(3, layers), 2, true, 0, 0};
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
    // Changes to the configuration made last (the temporal filter is off
    // unless one switches it on: the source comparison wants the picture as given).
    void (*tune)(KelH264EncCfg *, KelH264EncSLyrCfg *) = nullptr;
    int requestAt[2] = {-1, -1};       // pictures of other frame types asked for (-1 none)
    KelInt32 requestType[2] = {};      // their types (temporal mode 4: 1 and 2 long-term pictures)
    // The measured packet overhead the rate control takes instead of the
    // table (user data: the Output); null for the table.
    KelH264EncGetPacketOverheadFn overhead = nullptr;
    KelInt32 idrPicId = -1;  // the first IDR picture's idr_pic_id (-1: the one the encoder draws)
    bool holdRanges = false;  // the slice threads keep their starting ranges
};

// The encoder's configuration for one case; sLyr is filled and listed.
inline KelH264EncCfg MakeCfg(const EncCase &c, KelH264EncSLyrCfg *sLyr) {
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
    KelH264EncCfgTFilterSetOn(&cfg, false);
    if (c.tune) c.tune(&cfg, sLyr);
    return cfg;
}

// The encoder's last reconstruction of layer i of `layers` (cropped to the
// layer's size, packed I420; empty before the first picture).
inline Frame Reconstruction(KelH264Encoder *enc, KelUint32 i, KelUint32 layers, KelUint32 w, KelUint32 h) {
    const KelImage *rec = KelH264EncoderGetReconstruction(enc, i);
    Frame r;
    if (!rec) return r;
    const KelUint32 shift = layers - 1 - i, lw = (w >> shift) & ~1u, lh = (h >> shift) & ~1u;
    for (int k = 0; k < 3; ++k) {
        const KelUint32 pw = k ? lw / 2 : lw, ph = k ? lh / 2 : lh;
        const KelUint8 *plane = k ? rec->chroma[k - 1] : rec->luma[0];
        const KelUint32 pitch = k ? rec->pitchC : rec->pitchY;
        for (KelUint32 y = 0; y < ph; ++y) r.insert(r.end(), plane + y * pitch, plane + y * pitch + pw);
    }
    return r;
}

// Encodes the pictures; recon[i] receives the encoder's reconstruction of
// each picture of layer i (cropped to the layer's size, packed I420) and
// firstIdrPicId the idr_pic_id of the first picture.
inline std::vector<KelUint8> Encode(const EncCase &c, const std::vector<Frame> &src, std::vector<std::vector<Frame>> *recon,
                             std::vector<KelUint8> *base = nullptr, std::vector<size_t> *baseEnds = nullptr,
                             std::vector<size_t> *ends = nullptr, KelUint32 *firstIdrPicId = nullptr) {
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
    if (c.overhead) KelH264EncoderSetGetPacketOverheadCallback(&enc, c.overhead);
    if (c.idrPicId >= 0) {
        EXPECT_EQ(KelH264EncoderSetNextIdrPicId_(&enc, static_cast<KelUint16>(c.idrPicId)), 0);
    }
    KelH264EncoderHoldThreadRanges_(&enc, c.holdRanges);
    Output out;
    out.enc = &enc;
    out.maxBytes = c.sliceBytes;
    KelDataBufferConstruct(&out.buffer, 1024, &heap.a);
    for (KelDataBuffer &b : out.perThread) KelDataBufferConstruct(&b, c.sliceBytes, &heap.a);
    out.ParameterSets(c.layers);
    recon->assign(c.layers, {});
    KelYuv420Image img;
    KelYuv420ImageConstruct(&img, c.w, c.h, &heap.a, &heap.a);
    for (size_t p = 0; p < src.size(); ++p) {
        Load(&img, src[p], c.w, c.h);
        KelInt32 req = static_cast<int>(p) == c.idrAt ? 3 : 0;
        for (int k = 0; k < 2; ++k)
            if (static_cast<int>(p) == c.requestAt[k]) req = c.requestType[k];
        const KelInt32 types[3] = {req, req, req};
        EXPECT_EQ(KelH264EncoderEncodeFromYuv420Image(&enc, types, &img, GetBuffer, Process, &out, 0, nullptr, 0), 0);
        out.EndPicture(c.layers);
        if (p == 0 && firstIdrPicId) *firstIdrPicId = KelH264EncoderCurrentSliceGetEffectiveIdrPicId(&enc, 0);
        // Temporal mode 1, as mode 0: every picture is a reference of temporal layer 0.
        if (c.tMode == 1 && c.idrAt < 0 && c.requestAt[0] < 0) {
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTemporalId(&enc, 0), 0u);
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTL0FrameIdx(&enc, 0), p);
        }
        // Temporal mode 2: pictures 0, 2, 4 ... are temporal layer 0, the others 2.
        if (c.tMode == 2 && c.idrAt < 0 && c.requestAt[0] < 0) {
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTemporalId(&enc, 0), p % 2 ? 2u : 0u);
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTL0FrameIdx(&enc, 0), p / 2);
        }
        // Temporal modes 3 and 4: cycles of four pictures of temporal layers 0, 3, 2, 3.
        if ((c.tMode == 3 || (c.tMode == 4 && c.fps > 10)) && c.idrAt < 0 && c.requestAt[0] < 0) {
            static constexpr KelUint32 kTid[4] = {0, 3, 2, 3};
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTemporalId(&enc, 0), kTid[p % 4]);
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTL0FrameIdx(&enc, 0), p / 4);
        }
        // Mode 4 at 10 pictures/s or fewer: the cycle's odd positions are left
        // out, so long-term pictures and temporal layer 2 alternate.
        if (c.tMode == 4 && c.fps <= 10 && c.idrAt < 0 && c.requestAt[0] < 0) {
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTemporalId(&enc, 0), p % 2 ? 2u : 0u);
            EXPECT_EQ(KelH264EncoderCurrentSliceGetTL0FrameIdx(&enc, 0), p / 2);
        }
        EXPECT_EQ(KelH264EncoderCurrentSliceIsI(&enc, 0), p == 0 || static_cast<int>(p) == c.idrAt);
        if (c.rcMethod == 0) {
            EXPECT_EQ(KelH264EncoderCurrentSliceGetQp(&enc, 0), c.qp);
        }
        for (KelUint32 i = 0; i < c.layers; ++i) {
            Frame r = Reconstruction(&enc, i, c.layers, c.w, c.h);
            EXPECT_FALSE(r.empty());
            if (r.empty()) break;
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

class KelH264EncoderEndToEnd : public CodecsStarted {};

// Every picture of the stream decodes to the encoder's reconstruction: in
// ffmpeg (which skips the scalable extension's units) and libopenh264 on the
// base layer, in our decoder on every layer.
inline void CheckDecoders(const EncCase &c, const std::vector<Frame> &src, const std::vector<KelUint8> &stream,
                          const std::vector<std::vector<Frame>> &recon, const std::vector<KelUint8> &base,
                          const std::vector<size_t> &baseEnds) {
    static_cast<void>(base);
    static_cast<void>(baseEnds);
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
}

}  // namespace KelH264EncTest

#endif
