// Whole streams through KelH264DecoderDecode, picture for picture against
// independent decoders: ffmpeg's framemd5 (run here) on the x264 fixtures,
// and the reference decoder's per-picture digests of the shared SVC streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecDecodeSupport.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecTestSupport.h"
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Testing/KelTestOpenH264.h"
#if KEL_HAVE_OPENH264
#include "tools/KelOpenH264Harness.h"
#endif
#include "Kel/Video/H264/Codec/Decoder/KelH264DecFrameInterpolation.h"

namespace {

using namespace KelH264DecTest;

class KelH264DecDecodeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(KelH264DecoderInitialize()); }
    void TearDown() override { KelH264DecoderUninitialize(); }
};

fs::path SvcDir() { return SvcStreamDir(); }

// Counts the pictures whose digest differs; reports the first few.
void ExpectSamePictures(const DecodeRun &run, const std::vector<std::string> &expected) {
    for (const auto &[st, n] : run.statuses)
        ADD_FAILURE() << "status " << st << " (" << KelH264StatusGetString(st) << ") " << n << " times";
    EXPECT_EQ(run.pictures.size(), expected.size());
    int reported = 0;
    for (size_t i = 0; i < run.pictures.size() && i < expected.size(); ++i)
        if (run.pictures[i].md5 != expected[i] && reported++ < 3) ADD_FAILURE() << "picture " << i << " differs";
}

TEST_F(KelH264DecDecodeTest, X264StreamsEqualFfmpegPictureForPicture) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    for (const char *name : {"cavlc.264", "cavlc8x8.264", "cabac.264", "cabac8x8.264", "ref1.264", "slices.264",
                             "slicesize.264"}) {
        SCOPED_TRACE(name);
        const fs::path path = FixtureDir() / name;
        bool ran = false;
        const std::vector<std::string> expected = FfmpegFrameMd5(path, &ran);
        ASSERT_TRUE(ran);
        ExpectSamePictures(DecodeStream(ReadFile(path), 1), expected);
    }
}

#if KEL_HAVE_OPENH264
// libopenh264's decoder as a second independent decoder of the x264 streams.
// Its chroma is not exact with a positive chroma_qp_index_offset; x264 writes
// offsets of 0 or below into these streams, so every sample is compared.
TEST_F(KelH264DecDecodeTest, X264StreamsEqualLibopenh264PictureForPicture) {
    for (const char *name : {"cavlc.264", "cavlc8x8.264", "cabac.264", "cabac8x8.264", "ref1.264", "slices.264",
                             "slicesize.264"}) {
        SCOPED_TRACE(name);
        const std::vector<KelUint8> stream = ReadFile(FixtureDir() / name);
        const DecodeRun ours = DecodeStream(stream, 1, true);
        const std::vector<uint8_t> theirs = KelTestOpenH264Decode(stream, PictureEnds(stream));
        ASSERT_FALSE(ours.pictures.empty());
        const size_t size = ours.pictures[0].i420.size();
        ASSERT_EQ(theirs.size(), size * ours.pictures.size());
        for (size_t k = 0; k < ours.pictures.size(); ++k)
            EXPECT_TRUE(std::equal(ours.pictures[k].i420.begin(), ours.pictures[k].i420.end(), theirs.begin() + k * size))
                << "picture " << k;
    }
}

// Hierarchical-P streams of libopenh264 thinned to their lower temporal
// layers, as a router thins them: the dropped reference pictures leave
// frame_num gaps, which the SPS allows. The "non-existing" frames fill the
// sliding window and may head list 0, but no macroblock predicts from them:
// every picture left decodes without error to the full stream's picture.
TEST_F(KelH264DecDecodeTest, FrameNumGapsOfThinnedTemporalLayersDecode) {
    constexpr int kWidth = 160, kHeight = 96, kPictures = 48;
    struct Case {
        int temporalLayers, kept, refFrames;
    };
    for (const Case c : {Case{2, 1, 1}, Case{3, 1, 1}, Case{3, 2, 1}, Case{4, 1, 1}, Case{4, 3, 1}, Case{3, 1, 4},
                         Case{4, 2, 4}}) {
        SCOPED_TRACE(testing::Message() << c.temporalLayers << " temporal layers, " << c.kept << " kept, " << c.refFrames << " references");
        std::vector<uint8_t> full, thinned;
        for (int kept : {c.temporalLayers, c.kept}) {
            kelopenh264::SvcSettings settings;
            settings.width = kWidth;
            settings.height = kHeight;
            settings.temporalLayers = c.temporalLayers;
            settings.keptTemporalLayers = kept;
            settings.refFrames = c.refFrames;
            kelopenh264::SvcEncoder enc;
            ASSERT_TRUE(enc.Open(settings));
            std::vector<uint8_t> &out = kept == c.kept ? thinned : full;
            std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
            for (int k = 0; k < kPictures; ++k) {
                // A pattern moving 3 samples right and 1 down per picture.
                for (int r = 0; r < kHeight; ++r)
                    for (int x = 0; x < kWidth; ++x)
                        y[r * kWidth + x] = static_cast<uint8_t>(((x - 3 * k) & 63) * 2 + ((r - k) & 31) + (x * r) / 97);
                for (int r = 0; r < kHeight / 2; ++r)
                    for (int x = 0; x < kWidth / 2; ++x) {
                        u[r * kWidth / 2 + x] = static_cast<uint8_t>(128 + ((x + k) & 31));
                        v[r * kWidth / 2 + x] = static_cast<uint8_t>(96 + ((r + k) & 63));
                    }
                ASSERT_GT(enc.Encode(y.data(), u.data(), v.data(), kWidth, kWidth / 2, &out), 0);
            }
        }
        if (c.kept == c.temporalLayers) continue;
        const DecodeRun all = DecodeStream(full, 1);
        ASSERT_EQ(all.pictures.size(), static_cast<size_t>(kPictures));
        ASSERT_TRUE(all.statuses.empty());
        const DecodeRun run = DecodeStream(thinned, 1);
        for (const auto &[st, n] : run.statuses) ADD_FAILURE() << "status " << st << " " << n << " times";
        const size_t step = size_t{1} << (c.temporalLayers - c.kept);
        ASSERT_EQ(run.pictures.size(), kPictures / step);
        for (size_t k = 0; k < run.pictures.size(); ++k)
            EXPECT_EQ(run.pictures[k].md5, all.pictures[k * step].md5) << "picture " << k;
    }
}
#endif

// Expected digests of one operating point: line i is "i width height md5".
std::vector<std::string> FixtureMd5s(const fs::path &file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream e(line);
        int i, w, h;
        std::string md5;
        if (e >> i >> w >> h >> md5) out.push_back(md5);
    }
    return out;
}

TEST_F(KelH264DecDecodeTest, SharedStreamsBaseLayersEqualTheReference) {
    if (!fs::exists(SvcDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    for (const char *name : {"avc_baseline_cavlc_slices4", "avc_high_cabac_8x8_wp", "oh_s2t1_cavlc", "oh_s2t2_cabac",
                             "oh_s3t1_cabac_720p", "oh_s3t2_cavlc", "jsvm_s2_cavlc", "jsvm_s2t2_cabac", "jsvm_mgs_cabac",
                             "jsvm_cgs3_cavlc", "jsvm_mgs_key_cavlc"}) {
        SCOPED_TRACE(name);
        const DecodeRun run = DecodeStream(ReadFile(SvcDir() / (std::string(name) + ".264")), 1);
        DecodeRun slicesOnly = run;
        // Enhancement units of layers not decoded are refused (6) by design;
        // parameter sets the base layer never uses may be refused too.
        slicesOnly.statuses.erase(KEL_H264_STATUS_InvalidSLyr);
        slicesOnly.statuses.erase(KEL_H264_STATUS_UnsupportedSps);
        slicesOnly.statuses.erase(KEL_H264_STATUS_UnsupportedPps);
        ExpectSamePictures(slicesOnly, FixtureMd5s(SvcDir() / (std::string(name) + ".d0.md5")));
    }
}

}  // namespace

namespace {

// Enhancement layers coded without inter-layer prediction decode as
// pictures of their own.
TEST_F(KelH264DecDecodeTest, IndependentEnhancementLayersEqualTheReference) {
    if (!fs::exists(SvcDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    struct Case {
        const char *stream;
        KelUint32 layers;
        const char *op;
    };
    for (const Case &c : {Case{"oh_s2t1_cavlc", 2, "d1"}, Case{"oh_s3t2_cavlc", 2, "d1"}, Case{"oh_s3t2_cavlc", 3, "d2"},
                          Case{"oh_s2t2_cabac", 2, "d1"}, Case{"oh_s3t1_cabac_720p", 3, "d2"}}) {
        SCOPED_TRACE(std::string(c.stream) + " " + c.op);
        DecodeRun run = DecodeStream(ReadFile(SvcDir() / (std::string(c.stream) + ".264")), c.layers);
        run.statuses.erase(KEL_H264_STATUS_InvalidSLyr);
        ExpectSamePictures(run, FixtureMd5s(SvcDir() / (std::string(c.stream) + "." + c.op + ".md5")));
    }
}

// The units of a stream whose temporal_id is at most t (a base-layer slice
// goes with its prefix unit).
std::vector<KelUint8> TemporalLayers(const std::vector<KelUint8> &s, KelUint32 t) {
    std::vector<KelUint8> out;
    bool dropNext = false;
    for (const auto &[at, size] : AnnexBUnits(s)) {
        const KelUint8 *u = s.data() + at + 3;
        const KelUint8 type = u[0] & 0x1F;
        bool drop = false;
        if (type == 14 || type == 20) {
            drop = (u[3] >> 5) > t;
            if (type == 14) dropNext = drop;
        } else if (type == 1 || type == 5) {
            drop = dropNext;
            dropNext = false;
        }
        if (!drop) out.insert(out.end(), s.begin() + at, s.begin() + at + size);
    }
    return out;
}

// Layers predicted from the layer below (base mode, motion, residual and
// intra prediction; same-size quality layers, dyadic spatial layers, a
// dyadic layer over a same-size one, key pictures predicted from base
// representations), fed the whole stream: the layers above the one decoded
// are refused (6).
TEST_F(KelH264DecDecodeTest, InterLayerPredictedLayersEqualTheReference) {
    if (!fs::exists(SvcDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    struct Case {
        const char *stream;
        KelUint32 layers;
        const char *op;
        KelUint32 maxTemporalId;
    };
    for (const Case &c : {Case{"jsvm_s2_cavlc", 2, "d1", 7}, Case{"jsvm_cgs3_cavlc", 2, "d1", 7},
                          Case{"jsvm_mgs_cabac", 2, "d0q1", 7}, Case{"jsvm_s2t2_cabac", 2, "d1t0", 0},
                          Case{"jsvm_cgs3_cavlc", 3, "d2", 7}, Case{"jsvm_mgs_cabac", 3, "d1", 7},
                          Case{"jsvm_mgs_key_cavlc", 2, "d0q1", 7}, Case{"jsvm_mgs_key_cavlc", 2, "d0q1t0", 0},
                          Case{"jsvm_s2t2_cabac", 2, "d1", 7}}) {
        SCOPED_TRACE(std::string(c.stream) + " " + c.op);
        DecodeRun run = DecodeStream(TemporalLayers(ReadFile(SvcDir() / (std::string(c.stream) + ".264")), c.maxTemporalId),
                                     c.layers);
        run.statuses.erase(KEL_H264_STATUS_InvalidSLyr);
        ExpectSamePictures(run, FixtureMd5s(SvcDir() / (std::string(c.stream) + "." + c.op + ".md5")));
    }
}

}  // namespace

namespace {

// MD5 of the picture of a layer, the decoded one or the latest R frame's;
// empty when there is none.
std::string OutputMd5(KelH264Decoder *d, KelAllocator *heap, KelUint32 layer, bool rFrame) {
    KelYuv420Image img;
    KelYuv420ImageConstructDefault(&img, heap);
    KelH264DecodedImageInfo info;
    KelH264DecodedImageInfoConstructDefault(&info);
    KelBool interpolated = false;
    const KelH264Status st = rFrame ? KelH264DecoderGetRYuv420Image(d, layer, &img)
                                    : KelH264DecoderGetYuv420Image(d, layer, &img, &info, &interpolated);
    std::string md5 = st == KEL_H264_STATUS_Success ? TakePicture(&img, false).md5 : std::string();
    KelYuv420ImageDestruct(&img);
    return md5;
}

// A decoder fed unit by unit; each call's status kept.
class Feeder {
public:
    explicit Feeder(KelUint32 threads = 1, KelUint32 layers = 1) {
        KelMallocAllocatorConstruct(&heap_);
        KelH264DecCfg cfg{threads, layers, 2, true, 0, 0};
        ok_ = KelH264DecoderConstruct(&d_, &cfg, &heap_) != nullptr;
    }
    ~Feeder() {
        if (ok_) KelH264DecoderDestruct(&d_);
        KelMallocAllocatorDestruct(&heap_);
    }
    bool Ok() const { return ok_; }
    KelH264Decoder *Decoder() { return &d_; }
    KelH264Status Feed(const std::vector<KelUint8> &bytes, KelUint32 *done = nullptr) {
        KelDataBuffer nal;
        KelDataBufferConstruct(&nal, bytes.size(), &heap_);
        KelDataBufferWriteBytes(&nal, bytes.data(), bytes.size());
        KelUint32 layers = 0;
        const KelH264Status st = KelH264DecoderDecode(&d_, &nal, false, 0, &layers);
        KelDataBufferDestruct(&nal);
        if (done) *done = layers;
        return st;
    }
    std::string Picture() { return OutputMd5(&d_, &heap_, 0, false); }

private:
    KelAllocator heap_;
    KelH264Decoder d_;
    bool ok_ = false;
};

// The units of a stream, each with its start code.
std::vector<std::vector<KelUint8>> Units(const std::vector<KelUint8> &s) {
    std::vector<std::vector<KelUint8>> out;
    for (const auto &[at, size] : AnnexBUnits(s)) out.emplace_back(s.begin() + at, s.begin() + at + size);
    return out;
}
KelUint8 TypeOf(const std::vector<KelUint8> &unit) { return unit[3] & 0x1F; }

TEST_F(KelH264DecDecodeTest, RefusesWhatItCannotDecode) {
    const auto cavlc = Units(ReadFile(FixtureDir() / "cavlc.264"));
    const auto slices = Units(ReadFile(FixtureDir() / "slices.264"));
    ASSERT_GT(cavlc.size(), 6u);
    auto upToFirstSlice = [](Feeder &f, const std::vector<std::vector<KelUint8>> &units) {
        size_t k = 0;
        for (; TypeOf(units[k]) != 5; ++k) f.Feed(units[k]);
        return k;
    };
    {
        SCOPED_TRACE("a buffer above 100000 bytes");
        Feeder f;
        std::vector<KelUint8> big(100001, 0x55);
        big[0] = big[1] = 0, big[2] = 1, big[3] = 0x65;
        EXPECT_EQ(f.Feed(big), KEL_H264_STATUS_BitstreamTooLarge);
    }
    {
        SCOPED_TRACE("output before any picture, and of the R row without R frames");
        Feeder f;
        KelYuv420Image img{};
        KelH264DecodedImageInfo info;
        KelH264DecodedImageInfoConstructDefault(&info);
        EXPECT_EQ(KelH264DecoderGetYuv420Image(f.Decoder(), 0, &img, &info, nullptr), KEL_H264_STATUS_NoDecodedImage);
        EXPECT_EQ(KelH264DecoderGetRYuv420Image(f.Decoder(), 0, &img), KEL_H264_STATUS_DecodedImageBufferReset);
        EXPECT_EQ(KelH264DecoderGetRYuv420Image(f.Decoder(), 1, &img), KEL_H264_STATUS_InvalidSLyr);
    }
    {
        SCOPED_TRACE("a second output of one access unit");
        Feeder f;
        const size_t k = upToFirstSlice(f, cavlc);
        KelUint32 done = 0;
        EXPECT_EQ(f.Feed(cavlc[k], &done), KEL_H264_STATUS_Success);
        EXPECT_EQ(done, 1u);
        EXPECT_FALSE(f.Picture().empty());
        EXPECT_TRUE(f.Picture().empty());  // 56
    }
    {
        SCOPED_TRACE("a layer that did not arrive");
        Feeder f(1, 2);
        KelH264DecoderSetNumSLyrsToDecode(f.Decoder(), 2, 2);
        const size_t k = upToFirstSlice(f, cavlc);
        KelYuv420Image img{};
        KelH264DecodedImageInfo info;
        KelH264DecodedImageInfoConstructDefault(&info);
        KelUint32 done = 0;
        ASSERT_EQ(f.Feed(cavlc[k], &done), KEL_H264_STATUS_Success);
        EXPECT_EQ(done, 1u);
        EXPECT_EQ(KelH264DecoderGetYuv420Image(f.Decoder(), 1, &img, &info, nullptr), KEL_H264_STATUS_CannotConcealIdr);
        ASSERT_EQ(f.Feed(cavlc[k + 1], &done), KEL_H264_STATUS_Success);
        EXPECT_EQ(KelH264DecoderGetYuv420Image(f.Decoder(), 1, &img, &info, nullptr), KEL_H264_STATUS_CannotConceal);
    }
    {
        SCOPED_TRACE("a slice whose macroblocks were decoded already");
        Feeder f;
        const size_t k = upToFirstSlice(f, slices);
        EXPECT_EQ(f.Feed(slices[k]), KEL_H264_STATUS_Success);
        EXPECT_EQ(f.Feed(slices[k]), KEL_H264_STATUS_DuplicateSlice);
        EXPECT_EQ(f.Feed(slices[k + 1]), KEL_H264_STATUS_Success);  // the picture goes on
    }
    {
        SCOPED_TRACE("an IDR picture of P slices");
        Feeder f;
        const size_t k = upToFirstSlice(f, cavlc);
        EXPECT_EQ(f.Feed(cavlc[k]), KEL_H264_STATUS_Success);
        std::vector<KelUint8> p = cavlc[k + 1];
        ASSERT_EQ(TypeOf(p), 1);
        p[3] = static_cast<KelUint8>((p[3] & 0xE0) | 5);
        const KelH264Status st = f.Feed(p);
        EXPECT_TRUE(st == KEL_H264_STATUS_UnsupportedSliceType || st == KEL_H264_STATUS_InvalidBitstream) << st;
    }
    {
        SCOPED_TRACE("a picture beyond level 5.1's size");
        // 65536 x 65536 would be 0 in 32 bits: the count is taken in 64 bits.
        for (const auto &[w, h] : {std::pair<KelUint16, KelUint16>{544, 2}, {2, 544}, {200, 200}}) {
            Feeder f;
            const size_t k = upToFirstSlice(f, cavlc);
            KelH264Sps sps;
            KelH264SpsConstruct(&sps);
            KelInitSps(&sps, 66, 0, false, 16u * w, 16u * h, w, h, 1, 30.0f);
            // The slice's header fields follow the fixture's parameter set.
            std::vector<KelUint8> bytes(256, 0);
            KelBitstream bs;
            KelBitstreamConstruct(&bs, bytes.data(), bytes.size());
            const KelUint bits = KelPutSpsByteStreamNal(&bs, &sps, true);
            bytes.resize((bits + 7) / 8);
            ASSERT_EQ(f.Feed(bytes), KEL_H264_STATUS_Success);
            const KelH264Status st = f.Feed(cavlc[k]);
            EXPECT_TRUE(st == KEL_H264_STATUS_UnsupportedResolution) << w << "x" << h << ": " << st;
        }
    }
    if (fs::exists(SvcDir())) {
        SCOPED_TRACE("a new picture size outside an IDR picture");
        Feeder f;
        const size_t k = upToFirstSlice(f, cavlc);
        EXPECT_EQ(f.Feed(cavlc[k]), KEL_H264_STATUS_Success);
        const auto other = Units(ReadFile(SvcDir() / "avc_baseline_cavlc_slices4.264"));
        for (const auto &u : other) {
            if (TypeOf(u) != 7) continue;
            EXPECT_EQ(f.Feed(u), KEL_H264_STATUS_Success);
        }
        EXPECT_EQ(f.Feed(cavlc[k + 1]), KEL_H264_STATUS_SpsChangeNotIdr);
    }
}

// A fuzzed stream (a selector byte, then the stream) whose layer records
// change kind between dependency and quality layers: a rebuilt record frees
// only the frame list it built, and the records that shared it let go.
TEST_F(KelH264DecDecodeTest, RebuildingALayerLeavesNoDanglingFrameList) {
    const std::vector<KelUint8> input = ReadFile(FixtureDir() / "regress-rebuilt-layer.bin");
    ASSERT_GT(input.size(), 1u);
    const DecodeRun run = DecodeStream(std::vector<KelUint8>(input.begin() + 1, input.end()), 1 + (input[0] & 1), false, 2);
    EXPECT_FALSE(run.statuses.empty());  // it is broken; what matters is that ASan stays quiet
}

// Pictures of several slices decoded by one thread per slice equal one thread.
TEST_F(KelH264DecDecodeTest, SlicesOnSeveralThreadsEqualOneThread) {
    const std::vector<KelUint8> stream = ReadFile(FixtureDir() / "slices.264");
    const DecodeRun one = DecodeStream(stream, 1);
    ASSERT_FALSE(one.pictures.empty());
    Feeder f(4);
    ASSERT_TRUE(f.Ok());
    std::vector<std::string> md5s;
    std::vector<std::vector<KelUint8>> picture;
    const auto units = Units(stream);
    auto flush = [&] {
        std::vector<std::thread> threads;
        std::vector<KelH264Status> st(picture.size());
        for (size_t i = 0; i < picture.size(); ++i) threads.emplace_back([&, i] {
            // A call finding every context busy (51) tries again.
            while ((st[i] = f.Feed(picture[i])) == KEL_H264_STATUS_NoThreadAvailable) std::this_thread::yield();
        });
        for (std::thread &t : threads) t.join();
        for (KelH264Status s : st) EXPECT_EQ(s, KEL_H264_STATUS_Success);
        if (!picture.empty()) md5s.push_back(f.Picture());
        picture.clear();
    };
    for (const auto &u : units) {
        const KelUint8 type = TypeOf(u);
        if (type != 1 && type != 5) {
            f.Feed(u);
            continue;
        }
        // first_mb_in_slice 0 (its ue code is the bit 1) starts a picture.
        if ((u[4] & 0x80) && !picture.empty()) flush();
        picture.push_back(u);
    }
    flush();
    ASSERT_EQ(md5s.size(), one.pictures.size());
    for (size_t i = 0; i < md5s.size(); ++i) EXPECT_EQ(md5s[i], one.pictures[i].md5) << "picture " << i;
}

// The slice that starts a picture filters its rows as it goes; the other
// slices' rows are filtered when the picture is whole. Arriving last, after
// the slices below it, or first, it gives the same pictures.
TEST_F(KelH264DecDecodeTest, SlicesInAnyOrderGiveTheSamePictures) {
    const std::vector<KelUint8> stream = ReadFile(FixtureDir() / "slices.264");
    const DecodeRun inOrder = DecodeStream(stream, 1);
    ASSERT_FALSE(inOrder.pictures.empty());
    Feeder f(1);
    ASSERT_TRUE(f.Ok());
    std::vector<std::string> md5s;
    std::vector<std::vector<KelUint8>> picture;
    auto flush = [&] {
        for (size_t i = picture.size(); i-- > 0;) EXPECT_EQ(f.Feed(picture[i]), KEL_H264_STATUS_Success);
        if (!picture.empty()) md5s.push_back(f.Picture());
        picture.clear();
    };
    size_t slices = 0;
    for (const auto &u : Units(stream)) {
        const KelUint8 type = TypeOf(u);
        if (type != 1 && type != 5) {
            f.Feed(u);
            continue;
        }
        if ((u[4] & 0x80) && !picture.empty()) flush();
        picture.push_back(u);
        ++slices;
    }
    flush();
    ASSERT_GT(slices, md5s.size());  // pictures of several slices
    ASSERT_EQ(md5s.size(), inOrder.pictures.size());
    for (size_t i = 0; i < md5s.size(); ++i) EXPECT_EQ(md5s[i], inOrder.pictures[i].md5) << "picture " << i;
}

}  // namespace

namespace {

// Luma PSNR of two packed I420 pictures of one size.
double LumaPsnr(const std::vector<KelUint8> &a, const std::vector<KelUint8> &b, size_t lumaSize) {
    double se = 0;
    for (size_t i = 0; i < lumaSize && i < a.size() && i < b.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
    const double mse = se / double(lumaSize);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct ConcealRun {
    std::vector<DecodedPicture> pictures;
    std::vector<bool> concealed;
    std::vector<KelH264Status> statuses;  // of every picture request
};

// Decodes the first `count` access units of a two-layer stream without the
// enhancement units of the access units in `drop`, taking the top picture
// after each access unit.
ConcealRun DecodeDropping(const std::vector<KelUint8> &stream, const std::set<int> &drop, int count) {
    ConcealRun run;
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelH264DecCfg cfg{1, 3, 2, true, 0, 0};
    KelH264Decoder d;
    if (!KelH264DecoderConstruct(&d, &cfg, &heap)) return run;
    KelH264DecoderSetNumSLyrsToDecode(&d, 2, 2);
    auto take = [&] {
        KelYuv420Image img;
        KelYuv420ImageConstructDefault(&img, &heap);
        KelH264DecodedImageInfo info;
        KelH264DecodedImageInfoConstructDefault(&info);
        KelBool interpolated = false;
        const KelH264Status st = KelH264DecoderGetYuv420Image(&d, 1, &img, &info, &interpolated);
        run.statuses.push_back(st);
        if (st == KEL_H264_STATUS_Success) {
            run.pictures.push_back(TakePicture(&img, true));
            run.concealed.push_back(info.concealed);
        }
        KelYuv420ImageDestruct(&img);
    };
    int au = -1;
    KelUint8 previous = 0;
    for (const auto &[at, size] : AnnexBUnits(stream)) {
        const KelUint8 type = stream[at + 3] & 0x1F;
        if (type == 14 || ((type == 1 || type == 5) && previous != 14)) {
            if (au >= 0) take();
            if (++au == count) break;
        }
        previous = type;
        if (type == 20 && drop.count(au)) continue;
        KelDataBuffer nal;
        KelDataBufferConstruct(&nal, size, &heap);
        KelDataBufferWriteBytes(&nal, stream.data() + at, size);
        KelH264DecoderDecode(&d, &nal, false, 0, nullptr);
        KelDataBufferDestruct(&nal);
    }
    if (au < count) take();
    KelH264DecoderDestruct(&d);
    KelMallocAllocatorDestruct(&heap);
    return run;
}

// No oracle for concealment: a missing enhancement picture predicted from
// the layer below must stay close to the source (made here by ffmpeg as the
// streams' sources were), and the pictures after it, predicted from the
// concealed one, too.
TEST_F(KelH264DecDecodeTest, MissingEnhancementPicturesAreConcealedFromTheLayerBelow) {
    if (!fs::exists(SvcDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const keltest::RunResult src = keltest::RunToEnd(
        {KelTestFindProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=640x360:rate=30,noise=alls=6:allf=t,format=yuv420p", "-frames:v", "30", "-f", "rawvideo", "-"},
        "");
    const size_t frame = 640 * 360 * 3 / 2;
    ASSERT_EQ(src.output.size(), 30 * frame);
    for (const char *name : {"jsvm_s2_cavlc", "oh_s2t1_cavlc"}) {
        SCOPED_TRACE(name);
        const auto stream = ReadFile(SvcDir() / (std::string(name) + ".264"));
        const ConcealRun full = DecodeDropping(stream, {}, 16);
        // An IDR picture cannot be concealed: 44, and no picture.
        const ConcealRun idr = DecodeDropping(stream, {0}, 1);
        ASSERT_FALSE(idr.statuses.empty());
        EXPECT_EQ(idr.statuses[0], KEL_H264_STATUS_CannotConcealIdr);
        const ConcealRun run = DecodeDropping(stream, {5, 12, 13}, 16);
        ASSERT_EQ(full.pictures.size(), 16u);
        ASSERT_EQ(run.pictures.size(), 16u);
        for (size_t au = 0; au < run.pictures.size(); ++au) {
            const std::vector<KelUint8> source(src.output.begin() + au * frame, src.output.begin() + (au + 1) * frame);
            const double ours = LumaPsnr(run.pictures[au].i420, source, 640 * 360);
            const double decoded = LumaPsnr(full.pictures[au].i420, source, 640 * 360);
            const bool concealed = au == 5 || au == 12 || au == 13;
            EXPECT_EQ(run.concealed[au], concealed) << au;
            if (concealed) EXPECT_GT(ours, decoded - 6.0) << au << ": " << ours << " dB, decoded " << decoded;
            else EXPECT_GT(ours, decoded - 4.0) << au << ": " << ours << " dB, decoded " << decoded;
        }
    }
}

}  // namespace

namespace {

// An SEI unit of one message.
std::vector<KelUint8> SeiUnit(KelUint8 payloadType, const std::vector<KelUint8> &payload) {
    std::vector<KelUint8> u = {0, 0, 0, 1, 6, payloadType, static_cast<KelUint8>(payload.size())};
    u.insert(u.end(), payload.begin(), payload.end());
    u.push_back(0x80);
    return u;
}
std::vector<KelUint8> UserData(const std::string &uuid, const std::string &text) {
    std::vector<KelUint8> p(uuid.begin(), uuid.end());
    p.resize(16);
    p.insert(p.end(), text.begin(), text.end());
    return p;
}

TEST_F(KelH264DecDecodeTest, SeiSetsTheCodecVersionAndTheLayerTable) {
    struct Case {
        const char *text;
        KelH264Status status;
        KelUint32 version;  // after the unit, starting from 2
    };
    // The number is the payload's text before its first ':' (the payload
    // has no terminating zero).
    for (const Case &c : {Case{"3:talvo", KEL_H264_STATUS_Success, 3}, Case{"1:", KEL_H264_STATUS_Success, 1},
                          Case{"0x3:", KEL_H264_STATUS_Success, 3}, Case{"0:", KEL_H264_STATUS_Success, 2},
                          Case{"4:", KEL_H264_STATUS_UnsupportedCodecVersion, 2},
                          Case{"3", KEL_H264_STATUS_Success, 2}, Case{"x:", KEL_H264_STATUS_UnsupportedCodecVersion, 2}}) {
        SCOPED_TRACE(c.text);
        Feeder f;
        ASSERT_TRUE(f.Ok());
        EXPECT_EQ(f.Feed(SeiUnit(5, UserData("TalvoCodecVerNum", c.text))), c.status);
        EXPECT_EQ(KelH264DecoderGetActiveCodecVersion(f.Decoder()), c.version);
    }
    {
        Feeder f;
        // Another encoder's user data and messages of kinds the decoder does
        // not use (a picture timing, a recovery point) are skipped.
        EXPECT_EQ(f.Feed(SeiUnit(5, UserData("x264 something..", "3:"))), KEL_H264_STATUS_Success);
        EXPECT_EQ(KelH264DecoderGetActiveCodecVersion(f.Decoder()), 2u);
        EXPECT_EQ(f.Feed(SeiUnit(1, {0x80})), KEL_H264_STATUS_Success);
        EXPECT_EQ(f.Feed(SeiUnit(6, {0x84, 0x00})), KEL_H264_STATUS_Success);
        // The messages after a skipped one are still read.
        std::vector<KelUint8> both = SeiUnit(6, {0x84, 0x00});
        both.pop_back();  // the trailing bits go after the second message
        const std::vector<KelUint8> version = UserData("TalvoCodecVerNum", "3:");
        both.push_back(5);
        both.push_back(static_cast<KelUint8>(version.size()));
        both.insert(both.end(), version.begin(), version.end());
        both.push_back(0x80);
        EXPECT_EQ(f.Feed(both), KEL_H264_STATUS_Success);
        EXPECT_EQ(KelH264DecoderGetActiveCodecVersion(f.Decoder()), 3u);
        // A scalability message its parser does not take whole: 49.
        EXPECT_EQ(f.Feed(SeiUnit(24, {0xFF, 0xFF, 0xFF})), KEL_H264_STATUS_InvalidSei);
        EXPECT_FALSE(f.Decoder()->dqTableValid);
    }
    if (fs::exists(SvcDir())) {
        // The JSVM streams open with a scalability message: layers are then
        // found in its table, and a layer it does not list is refused (6)
        // before anything else is looked at.
        const auto units = Units(ReadFile(SvcDir() / "jsvm_s2_cavlc.264"));
        ASSERT_EQ(TypeOf(units[0]), 6);
        Feeder f(1, 2);
        ASSERT_TRUE(f.Ok());
        KelH264DecoderSetNumSLyrsToDecode(f.Decoder(), 2, 2);
        EXPECT_EQ(f.Feed(units[0]), KEL_H264_STATUS_Success);
        EXPECT_TRUE(f.Decoder()->dqTableValid);
        std::vector<KelUint8> absent;
        for (const auto &u : units)
            if (TypeOf(u) == 20) {
                absent = u;
                break;
            }
        ASSERT_FALSE(absent.empty());
        // A listed layer whose lower layer has not arrived: 2, not 6.
        EXPECT_EQ(f.Feed(absent), KEL_H264_STATUS_MissingBaseLayer);
        absent[6] = static_cast<KelUint8>((absent[6] & 0x80) | (3 << 4));  // dependency_id 3, quality_id 0
        EXPECT_EQ(f.Feed(absent), KEL_H264_STATUS_InvalidSLyr);
    }
}

}  // namespace

namespace {

// Bits of an RBSP, most significant first.
struct Bits {
    std::vector<bool> v;
    void Put(KelUint32 value, int n) {
        for (int i = n - 1; i >= 0; --i) v.push_back((value >> i) & 1);
    }
    void Ue(KelUint32 value) {
        const KelUint32 x = value + 1;
        int n = 0;
        while ((x >> n) > 1) ++n;
        Put(0, n);
        Put(x, n + 1);
    }
};

std::vector<KelUint8> Unescape(const std::vector<KelUint8> &nal) {
    std::vector<KelUint8> out;
    for (size_t i = 0; i < nal.size(); ++i) {
        if (i >= 2 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0 && out.size() >= 2 && out[out.size() - 1] == 0 &&
            out[out.size() - 2] == 0)
            continue;
        out.push_back(nal[i]);
    }
    return out;
}
std::vector<KelUint8> Escape(const std::vector<KelUint8> &rbsp) {
    std::vector<KelUint8> out = {0, 0, 0, 1};
    int zeros = 0;
    for (KelUint8 b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The enhancement slice `unit` (start code included) turned into a skipped
// slice of `count` macroblocks from `first`: the header is read by a
// decoder that has seen `before`, cut at slice_skip_flag and finished anew.
std::vector<KelUint8> SkippedSlice(const std::vector<std::vector<KelUint8>> &before, const std::vector<KelUint8> &unit,
                                   KelUint32 first, KelUint32 count) {
    Feeder f(1, 2);
    KelH264DecoderSetNumSLyrsToDecode(f.Decoder(), 2, 2);
    for (const auto &u : before) f.Feed(u);
    KelH264Decoder *d = f.Decoder();
    std::vector<KelUint8> rbsp = Unescape(std::vector<KelUint8>(unit.begin() + 3, unit.end()));
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelSlice s;
    std::vector<KelUint8> out;
    if (KelSliceConstruct(&s, &heap)) {
        KelBitstreamConstruct(&s.bs, rbsp.data() + 4, rbsp.size() - 4);
        KelH264DecSLyrData *layer = d->sqLyrDataList[1];
        KelUint bits = 0;
        const KelH264Status st = KelGetSliceHeaderSvc(d->subsetSpsList, d->ppsList, layer, &s, &bits);
        if ((st == KEL_H264_STATUS_Success || st == KEL_H264_STATUS_SpsChanged) && layer->sps) {
            const KelH264SliceHeader &h = s.header;
            const KelH264Sps *sps = layer->sps;
            KelUint32 tail = 1 + (h.adaptive_base_mode_flag ? 0 : 1);
            if (!h.default_base_mode_flag) tail += 1 + (h.adaptive_motion_prediction_flag ? 0 : 1);
            tail += 1 + (h.adaptive_residual_prediction_flag ? 0 : 1);
            const KelUint32 tcoeff = sps->adaptive_tcoeff_level_prediction_flag ? 1 : 0;
            tail += tcoeff + (sps->slice_header_restriction_flag ? 0 : 8);
            const KelUint32 skipAt = 8 * 4 + bits - tail - 1;  // slice_skip_flag
            Bits b;
            // first_mb_in_slice is the header's first element: rewritten.
            for (int i = 0; i < 32; ++i) b.v.push_back((rbsp[i / 8] >> (7 - i % 8)) & 1);
            b.Ue(first);
            KelBitstream old;
            KelBitstreamConstruct(&old, rbsp.data() + 4, rbsp.size() - 4);
            KelBool ok = true;
            KelH264ReadUe_(&old, &ok);  // the old first_mb_in_slice
            for (KelUint32 i = 32 + static_cast<KelUint32>(old.bitPosition); i < skipAt; ++i)
                b.v.push_back((rbsp[i / 8] >> (7 - i % 8)) & 1);
            b.Put(1, 1);
            b.Ue(count - 1);
            if (tcoeff) b.Put(0, 1);
            b.Put(1, 1);
            while (b.v.size() % 8) b.v.push_back(false);
            std::vector<KelUint8> bytes(b.v.size() / 8);
            for (size_t i = 0; i < b.v.size(); ++i)
                if (b.v[i]) bytes[i / 8] |= static_cast<KelUint8>(0x80 >> (i % 8));
            out = Escape(bytes);
        }
        KelSliceDestruct(&s);
    }
    KelMallocAllocatorDestruct(&heap);
    return out;
}

// A skipped slice infers every macroblock from the layer below: decoded in
// two halves at once, it gives what decoding it in one piece gives, stays
// close to the source, refuses overlapping a decoded macroblock (25) and is
// clipped at the picture's end.
TEST_F(KelH264DecDecodeTest, SkippedSlicesInferTheirMacroblocksFromTheLayerBelow) {
    if (!fs::exists(SvcDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    const auto units = Units(ReadFile(SvcDir() / "jsvm_s2_cavlc.264"));
    // Access unit 3's enhancement slice.
    size_t at = 0;
    int seen = 0;
    for (size_t i = 0; i < units.size(); ++i)
        if (TypeOf(units[i]) == 20 && seen++ == 3) at = i;
    ASSERT_GT(at, 0u);
    const std::vector<std::vector<KelUint8>> before(units.begin(), units.begin() + static_cast<long>(at));
    const KelUint32 numMbs = 40 * 23;
    struct Case {
        KelUint32 first, count;
        KelH264Status status;  // of the skipped slice
    };
    const std::vector<KelUint8> whole = SkippedSlice(before, units[at], 0, numMbs);
    ASSERT_FALSE(whole.empty());
    auto decode = [&](const std::vector<std::vector<KelUint8>> &slices, std::vector<KelH264Status> *statuses,
                      KelUint32 threads) {
        Feeder f(threads, 2);
        KelH264DecoderSetNumSLyrsToDecode(f.Decoder(), 2, 2);
        for (const auto &u : before) f.Feed(u);
        for (const auto &sl : slices) statuses->push_back(f.Feed(sl));
        return f.Picture();
    };
    std::vector<KelH264Status> st;
    const std::string reference = decode({whole}, &st, 1);
    EXPECT_EQ(st[0], KEL_H264_STATUS_Success);
    ASSERT_FALSE(reference.empty());
    // Two slices, an odd count each side, on up to two threads: the same picture.
    for (KelUint32 threads : {1u, 2u}) {
        st.clear();
        const std::string split =
            decode({SkippedSlice(before, units[at], 0, 301), SkippedSlice(before, units[at], 301, numMbs - 301)}, &st,
                   threads);
        EXPECT_EQ(st, (std::vector<KelH264Status>{KEL_H264_STATUS_Success, KEL_H264_STATUS_Success}));
        EXPECT_EQ(split, reference) << threads;
    }
    // Overlap: 25. A count past the picture's end is clipped to it.
    st.clear();
    decode({SkippedSlice(before, units[at], 0, 400), SkippedSlice(before, units[at], 399, numMbs)}, &st, 1);
    EXPECT_EQ(st, (std::vector<KelH264Status>{KEL_H264_STATUS_Success, KEL_H264_STATUS_DuplicateSlice}));
    st.clear();
    EXPECT_EQ(decode({SkippedSlice(before, units[at], 0, 400), SkippedSlice(before, units[at], 400, 60000)}, &st, 1),
              reference);
    EXPECT_EQ(st, (std::vector<KelH264Status>{KEL_H264_STATUS_Success, KEL_H264_STATUS_Success}));
}

}  // namespace

namespace {

struct Output {
    DecodedPicture picture;
    bool interpolated;
    KelUint32 timestamp;
};

// Decodes the half-rate (temporal level 0) pictures of the two-layer CABAC
// stream with frame interpolation on, access unit k stamped k * step, and
// takes every picture the decoder hands out (two calls per access unit).
std::vector<Output> DecodeInterpolating(KelUint32 step, std::vector<KelH264Status> *seconds) {
    std::vector<Output> out;
    const std::vector<KelUint8> stream = TemporalLayers(ReadFile(SvcDir() / "jsvm_s2t2_cabac.264"), 0);
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelH264DecCfg cfg{1, 2, 2, true, 1, 0};
    KelH264Decoder d;
    if (!KelH264DecoderConstruct(&d, &cfg, &heap)) return out;
    KelH264DecoderSetNumSLyrsToDecode(&d, 2, 2);
    auto take = [&](KelH264Status *status) {
        KelYuv420Image img;
        KelYuv420ImageConstructDefault(&img, &heap);
        KelH264DecodedImageInfo info;
        KelH264DecodedImageInfoConstructDefault(&info);
        KelBool interpolated = false;
        const KelH264Status st = KelH264DecoderGetYuv420Image(&d, 1, &img, &info, &interpolated);
        if (status) *status = st;
        if (st == KEL_H264_STATUS_Success)
            out.push_back({TakePicture(&img, true), interpolated != 0, info.timestamp});
        KelYuv420ImageDestruct(&img);
        return st == KEL_H264_STATUS_Success && interpolated;
    };
    int au = -1;
    KelUint8 previous = 0;
    auto finish = [&] {
        if (take(nullptr)) {
            KelH264Status second = KEL_H264_STATUS_Success;
            take(&second);
        }
        KelH264Status third = KEL_H264_STATUS_Success;
        take(&third);
        seconds->push_back(third);
    };
    for (const auto &[at, size] : AnnexBUnits(stream)) {
        const KelUint8 type = stream[at + 3] & 0x1F;
        if (type == 14 || ((type == 1 || type == 5) && previous != 14)) {
            if (au >= 0) finish();
            ++au;
        }
        previous = type;
        KelDataBuffer nal;
        KelDataBufferConstruct(&nal, size, &heap);
        KelDataBufferWriteBytes(&nal, stream.data() + at, size);
        KelH264DecoderDecode(&d, &nal, false, 1000 + static_cast<KelUint32>(au) * step, nullptr);
        KelDataBufferDestruct(&nal);
    }
    finish();
    KelH264DecoderDestruct(&d);
    KelMallocAllocatorDestruct(&heap);
    return out;
}

// Pictures 3,000 ticks apart get an averaged picture between them, handed
// out first with the halfway timestamp (rounded up); 3,600 apart get none.
// The averaged pictures of the half-rate stream stand in for the dropped
// pictures: PSNR against the source's pictures in between.
TEST_F(KelH264DecDecodeTest, FrameInterpolationInsertsAveragedPictures) {
    if (!fs::exists(SvcDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    std::vector<KelH264Status> after;
    const std::vector<Output> none = DecodeInterpolating(3600, &after);
    ASSERT_EQ(none.size(), 15u);
    for (const Output &o : none) EXPECT_FALSE(o.interpolated);
    for (KelH264Status st : after) EXPECT_EQ(st, KEL_H264_STATUS_NoDecodedImage);  // a further call: 56
    after.clear();
    const std::vector<Output> outs = DecodeInterpolating(3001, &after);
    ASSERT_EQ(outs.size(), 29u);
    const keltest::RunResult src = keltest::RunToEnd(
        {KelTestFindProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=640x360:rate=30,noise=alls=6:allf=t,format=yuv420p", "-frames:v", "30", "-f", "rawvideo", "-"},
        "");
    const size_t frame = 640 * 360 * 3 / 2;
    ASSERT_EQ(src.output.size(), 30 * frame);
    for (size_t k = 0; k < outs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(outs[k].interpolated, k % 2 == 1);
        if (k % 2 == 0) {
            EXPECT_EQ(outs[k].timestamp, 1000 + 3001 * (k / 2));
            continue;
        }
        EXPECT_EQ(outs[k].timestamp, 1000 + 3001 * (k / 2) + 1501);
        const auto &a = outs[k - 1].picture.i420, &b = outs[k + 1].picture.i420, &m = outs[k].picture.i420;
        ASSERT_EQ(m.size(), a.size());
        bool average = true;
        for (size_t i = 0; i < m.size() && average; ++i) average = m[i] == ((a[i] + b[i] + 1) >> 1);
        EXPECT_TRUE(average);
        const std::vector<KelUint8> source(src.output.begin() + k * frame, src.output.begin() + (k + 1) * frame);
        const double between = LumaPsnr(m, source, 640 * 360);
        EXPECT_GT(between, 27.0) << between;
    }
}

}  // namespace

namespace {

// The interpolation window on its own: 2,340 to 3,599 ticks inclusive, taken
// modulo 2^32 (across the timestamp's wrap), and a ring image the owner
// still holds is not written again.
TEST(KelH264DecFrameInterpolation, WindowAndRing) {
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelYuv420Image a, b;
    ASSERT_TRUE(KelYuv420ImageConstruct(&a, 16, 16, &heap, &heap));
    ASSERT_TRUE(KelYuv420ImageConstruct(&b, 16, 16, &heap, &heap));
    std::memset(KelYuv420ImageGetStartPixelY(&a), 10, 16);
    std::memset(KelYuv420ImageGetStartPixelY(&b), 13, 16);
    struct Case {
        KelUint32 interval;
        bool averaged;
    };
    for (const Case &c : {Case{2339, false}, Case{2340, true}, Case{3000, true}, Case{3599, true}, Case{3600, false}}) {
        SCOPED_TRACE(c.interval);
        KelH264DecFrameInterpolation fi;
        ASSERT_TRUE(KelH264DecFrameInterpolationConstruct_(&fi, &heap));
        KelH264DecodedImageInfo first, second;
        KelH264DecodedImageInfoConstructDefault(&first);
        KelH264DecodedImageInfoConstructDefault(&second);
        first.timestamp = 0xFFFFF000u;
        second.timestamp = first.timestamp + c.interval;  // wraps
        EXPECT_EQ(KelH264DecFrameInterpolationInterpolate_(&fi, &a, &first), 0u);
        EXPECT_EQ(KelH264DecFrameInterpolationGetNumImagesReady_(&fi), 0u);
        EXPECT_EQ(KelH264DecFrameInterpolationInterpolate_(&fi, &b, &second), 0u);
        EXPECT_EQ(KelH264DecFrameInterpolationGetNumImagesReady_(&fi), c.averaged ? 1u : 0u);
        if (c.averaged) {
            KelYuv420Image mid;
            KelYuv420ImageConstructDefault(&mid, &heap);
            KelH264DecodedImageInfo info;
            KelH264DecFrameInterpolationGetInterpolatedImage_(&fi, &mid, &info);
            EXPECT_TRUE(info.interpolated);
            EXPECT_EQ(info.timestamp, first.timestamp + (c.interval + 1) / 2);
            EXPECT_EQ(KelYuv420ImageGetStartPixelY(&mid)[0], 12);  // (10 + 13 + 1) >> 1
            // Held by us: the next averaged picture goes to another image.
            const KelUint8 *held = KelYuv420ImageGetStartPixelY(&mid);
            KelH264DecodedImageInfo third = second;
            third.timestamp = second.timestamp + c.interval;
            EXPECT_EQ(KelH264DecFrameInterpolationInterpolate_(&fi, &a, &third), 0u);
            EXPECT_EQ(held[0], 12);
            EXPECT_NE(KelYuv420ImageGetStartPixelY(&fi.ring[fi.current].image), held);
            KelYuv420ImageDestruct(&mid);
        }
        KelH264DecFrameInterpolationDestruct_(&fi);
    }
    KelYuv420ImageDestruct(&a);
    KelYuv420ImageDestruct(&b);
    KelMallocAllocatorDestruct(&heap);
}

}  // namespace

namespace {

// A decoder with R rows (single-loop mode but R frames, as its owner runs
// it), fed unit by unit with an R flag and a timestamp.
class RFeeder {
public:
    RFeeder(KelUint32 layers, KelUint32 rows) {
        KelMallocAllocatorConstruct(&heap_);
        KelH264DecCfg cfg{1, layers, 1, true, 0, rows};
        ok_ = KelH264DecoderConstruct(&d_, &cfg, &heap_) != nullptr;
    }
    ~RFeeder() {
        if (ok_) KelH264DecoderDestruct(&d_);
        KelMallocAllocatorDestruct(&heap_);
    }
    bool Ok() const { return ok_; }
    KelH264Status Feed(const std::vector<KelUint8> &s, std::pair<size_t, size_t> unit, bool r, KelUint32 ts,
                       KelUint32 *done) {
        KelDataBuffer nal;
        KelDataBufferConstruct(&nal, unit.second, &heap_);
        KelDataBufferWriteBytes(&nal, s.data() + unit.first, unit.second);
        const KelH264Status st = KelH264DecoderDecode(&d_, &nal, r, ts, done);
        KelDataBufferDestruct(&nal);
        return st;
    }
    std::string Picture(KelUint32 layer, bool rFrame) { return OutputMd5(&d_, &heap_, layer, rFrame); }

private:
    KelAllocator heap_;
    KelH264Decoder d_;
    bool ok_ = false;
};

// Temporal level 0 decoded as R frames in one or two R rows: the pictures
// stay those of the reference decoder, and the latest R frame's picture is
// the one of the last level-0 access unit.
TEST_F(KelH264DecDecodeTest, RFramesInOneAndTwoRowsKeepThePictures) {
    if (!fs::exists(SvcDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    const std::vector<KelUint8> s = ReadFile(SvcDir() / "jsvm_s2t2_cabac.264");
    const auto units = AnnexBUnits(s);
    const auto infos = UnitInfos(s, units);
    const std::vector<std::string> want = FixtureMd5s(SvcDir() / "jsvm_s2t2_cabac.d1.md5");
    for (KelUint32 rows : {1u, 2u}) {
        SCOPED_TRACE(rows);
        RFeeder f(2, rows);
        ASSERT_TRUE(f.Ok());
        std::vector<std::string> got;
        std::string lastR;
        for (size_t k = 0; k < units.size(); ++k) {
            KelUint32 done = 0;
            const KelH264Status st = f.Feed(s, units[k], infos[k].level0, 3000 * infos[k].accessUnit, &done);
            ASSERT_EQ(st, KEL_H264_STATUS_Success) << "unit " << k;
            if (done != 2) continue;
            got.push_back(f.Picture(1, false));
            if (infos[k].level0) lastR = got.back();
            EXPECT_EQ(f.Picture(1, true), lastR) << "picture " << got.size() - 1;
        }
        EXPECT_EQ(got, want);
    }
}

// One row: an R frame newer than the one in flight takes its row over, an
// older one is ignored; newer and older are taken modulo 2^32, across the
// timestamp wrap too.
TEST_F(KelH264DecDecodeTest, RFrameTakeoverComparesTimestampsAcrossTheWrap) {
    if (!fs::exists(SvcDir())) KEL_TEST_SVC_STREAMS_MISSING() << "no shared SVC streams";
    const std::vector<KelUint8> s = ReadFile(SvcDir() / "jsvm_s2t2_cabac.264");
    const auto units = AnnexBUnits(s);
    const auto infos = UnitInfos(s, units);
    const std::vector<std::string> want = FixtureMd5s(SvcDir() / "jsvm_s2t2_cabac.d1.md5");
    // Units of the IDR access unit (with the parameter sets before it) and
    // the base layer and enhancement layer units of access unit 3 (picture 2).
    std::vector<size_t> first, base, enhancement;
    for (size_t k = 0; k < units.size(); ++k) {
        const KelUint8 type = s[units[k].first + 3] & 0x1F;
        if (infos[k].accessUnit <= 1) first.push_back(k);
        if (infos[k].accessUnit == 3) (type == 20 ? enhancement : base).push_back(k);
    }
    ASSERT_FALSE(base.empty());
    ASSERT_FALSE(enhancement.empty());
    struct Case {
        const char *name;
        KelUint32 idr, abandoned, newer, older;
    } cases[] = {
        {"plain", 1000, 0x2000, 0x3000, 0x2800},
        {"across the wrap", 0xFFFFF000u, 0xFFFFFF00u, 0x00000100u, 0xFFFFFE00u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RFeeder f(2, 1);
        ASSERT_TRUE(f.Ok());
        KelUint32 done = 0;
        for (size_t k : first) ASSERT_EQ(f.Feed(s, units[k], true, c.idr, &done), KEL_H264_STATUS_Success);
        ASSERT_EQ(f.Picture(1, false), want[0]);
        // A frame whose enhancement layer never comes, then a newer one.
        for (size_t k : base) ASSERT_EQ(f.Feed(s, units[k], true, c.abandoned, &done), KEL_H264_STATUS_Success);
        for (size_t k : base) ASSERT_EQ(f.Feed(s, units[k], true, c.newer, &done), KEL_H264_STATUS_Success);
        EXPECT_EQ(done, 1u);
        // An older frame has no effect at all.
        for (size_t k : base) {
            done = 7;
            EXPECT_EQ(f.Feed(s, units[k], true, c.older, &done), KEL_H264_STATUS_Success);
            EXPECT_EQ(done, 0u);
        }
        // An enhancement layer of a frame that is not in flight has no base.
        for (size_t k : enhancement) EXPECT_EQ(f.Feed(s, units[k], true, c.older, &done), KEL_H264_STATUS_MissingBaseLayer);
        for (size_t k : enhancement) ASSERT_EQ(f.Feed(s, units[k], true, c.newer, &done), KEL_H264_STATUS_Success);
        EXPECT_EQ(done, 2u);
        EXPECT_EQ(f.Picture(1, false), want[2]);
        EXPECT_EQ(f.Picture(1, true), want[2]);
    }
}

}  // namespace

namespace {

// An x264 stream of testsrc2 made by ffmpeg here (empty without libx264).
std::vector<KelUint8> X264Stream(const std::string &params, int frames) {
    const keltest::RunResult r = keltest::RunToEnd(
        {KelTestFindProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=176x144:rate=30", "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v",
         "libx264", "-preset", "medium", "-x264-params", params, "-f", "h264", "-"},
        "");
    if (r.status != 0) return {};
    return {r.output.begin(), r.output.end()};
}

// ffmpeg's digests of the pictures of a stream given on its input.
std::set<std::string> FfmpegDigests(const std::vector<KelUint8> &stream) {
    const keltest::RunResult r =
        keltest::RunToEnd({KelTestFindProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-threads", "1", "-f",
                           "h264", "-i", "-", "-f", "framemd5", "-"},
                          std::string(stream.begin(), stream.end()));
    std::set<std::string> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.rfind(',');
        if (line.empty() || line[0] == '#' || comma == std::string::npos) continue;
        std::string md5 = line.substr(comma + 1);
        while (!md5.empty() && md5.front() == ' ') md5.erase(md5.begin());
        out.insert(md5);
    }
    return out;
}

// B slices are refused. A refused reference picture (B-pyramid) leaves no
// picture after it trustworthy until the next IDR: none is output and the
// missing reference is reported; a refused non-reference B picture costs
// only itself. Every picture output is one ffmpeg decodes.
TEST_F(KelH264DecDecodeTest, PicturesAfterARefusedReferenceWaitForTheNextIdr) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    struct Case {
        const char *params;
        size_t pictures;  // I and P pictures of the stream
        size_t output;    // at least
        bool refRefused;
    };
    static constexpr const char *kGop = "keyint=10:min-keyint=10:scenecut=0:b-adapt=0:bframes=3:ref=4:";
    const Case cases[] = {
        // I B B B P B B B P P: per GOP the IDR and the P picture decoded before the first B.
        {"b-pyramid=normal", 10, 6, true},
        {"b-pyramid=none", 10, 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        const std::vector<KelUint8> stream = X264Stream(std::string(kGop) + c.params, 25);
        if (stream.empty()) GTEST_SKIP() << "ffmpeg cannot encode with libx264";
        const std::set<std::string> right = FfmpegDigests(stream);
        ASSERT_EQ(right.size(), 25u);
        const DecodeRun run = DecodeStream(stream, 1);
        EXPECT_GT(run.statuses.count(KEL_H264_STATUS_UnsupportedSliceType), 0u);
        EXPECT_EQ(run.statuses.count(KEL_H264_STATUS_MissingRefFrame) > 0, c.refRefused);
        EXPECT_GE(run.pictures.size(), c.output);
        EXPECT_LE(run.pictures.size(), c.pictures);
        for (size_t i = 0; i < run.pictures.size(); ++i) EXPECT_TRUE(right.count(run.pictures[i].md5)) << i;
    }
}

// An x264 B-pyramid stream with its B pictures dropped and its SPS changed
// to allow frame_num gaps: each dropped reference B picture becomes a
// "non-existing" frame. P pictures that x264 predicted partly from one are
// refused with the missing reference, never decoded from stale samples;
// the others (and every picture after an IDR) decode to ffmpeg's pictures.
TEST_F(KelH264DecDecodeTest, NonExistingFramesOfAFrameNumGapAreNeverPredictedFrom) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const std::vector<KelUint8> stream =
        X264Stream("keyint=12:min-keyint=12:scenecut=0:b-adapt=0:bframes=3:ref=2:b-pyramid=normal", 25);
    if (stream.empty()) GTEST_SKIP() << "ffmpeg cannot encode with libx264";
    const std::set<std::string> right = FfmpegDigests(stream);
    ASSERT_EQ(right.size(), 25u);
    std::vector<KelUint8> thinned;
    for (const auto &[at, size] : AnnexBUnits(stream)) {
        std::vector<KelUint8> unit(stream.begin() + at, stream.begin() + at + size);
        // Exp-Golomb and single bits from bit `pos` of the unit (after its
        // start code); no emulation prevention this early in these units.
        size_t pos = 8 * 4;
        auto bit = [&] { return (unit[pos / 8] >> (7 - pos % 8)) & 1; };
        auto ue = [&] {
            int zeros = 0;
            while (!bit()) ++zeros, ++pos;
            ++pos;
            KelUint32 v = 0;
            for (int i = 0; i < zeros; ++i, ++pos) v = 2 * v + bit();
            return (1u << zeros) - 1 + v;
        };
        const int type = unit[3] & 31;
        if (type == 1) {
            ue();                           // first_mb_in_slice
            if (ue() % 5 == 1) continue;    // B slice
        }
        if (type == 7) {  // High profile: set gaps_in_frame_num_value_allowed_flag
            ASSERT_EQ(unit[4], 100);
            pos += 24;
            ue(), ue(), ue(), ue();  // id, chroma format, bit depths
            pos += 1;
            ASSERT_EQ(bit(), 0);  // no scaling matrices
            ++pos;
            ue();  // log2_max_frame_num_minus4
            if (ue() == 0) ue();  // pic_order_cnt_type 0: log2_max_pic_order_cnt_lsb_minus4
            ue();  // max_num_ref_frames
            unit[pos / 8] |= static_cast<KelUint8>(0x80 >> (pos % 8));
        }
        thinned.insert(thinned.end(), unit.begin(), unit.end());
    }
    const DecodeRun run = DecodeStream(thinned, 1);
    // I B B B P B B B P P, twice, and I: at least each IDR and the P picture before the first B.
    EXPECT_GE(run.pictures.size(), 5u);
    EXPECT_GT(run.statuses.count(KEL_H264_STATUS_MissingRefFrame), 0u);
    for (size_t i = 0; i < run.pictures.size(); ++i) EXPECT_TRUE(right.count(run.pictures[i].md5)) << i;
}

}  // namespace
