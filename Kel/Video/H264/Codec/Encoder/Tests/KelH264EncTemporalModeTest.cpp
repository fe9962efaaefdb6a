// The encoder's temporal modes end to end: every mode's reference structure
// (one reference, a second temporal layer, cycles of four, long-term reference
// pictures) must reach ffmpeg, libopenh264 and our decoder as the very
// references the encoder predicted from, with 1 to 3 spatial layers and 1, 2
// and 4 slice threads; and the stream must say so in its own syntax.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSvcStreams.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncStreamSupport.h"

namespace {

using namespace KelH264EncTest;

class KelH264EncTemporalMode : public KelH264EncoderEndToEnd {};

// The reference-handling syntax of each coded slice of an AVC stream as
// ffmpeg's header tracer reads it, one line per slice: "fn=<frame_num>"
// followed by the list modification and marking elements in stream order
// (ref nal_ref_idc, ltrf long_term_reference_flag, idc/diff/ltpn the list
// modification, amm/mmco/dpn/ltfi/maxlt the marking).
std::vector<std::string> SliceSyntax(const std::vector<KelUint8> &avc) {
    const keltest::RunResult r = keltest::RunToEnd(
        {KelTestFindProgram("ffmpeg"), "-hide_banner", "-v", "trace", "-f", "h264", "-i", "pipe:0", "-c", "copy",
         "-bsf:v", "trace_headers", "-f", "null", "-"},
        std::string(avc.begin(), avc.end()), keltest::PeerOptions::MergedErrors());
    static const std::pair<const char *, const char *> kNames[] = {
        {"nal_ref_idc", "ref"},
        {"frame_num", "fn"},
        {"long_term_reference_flag", "ltrf"},
        {"modification_of_pic_nums_idc", "idc"},
        {"abs_diff_pic_num_minus1", "diff"},
        {"long_term_pic_num", "ltpn"},
        {"adaptive_ref_pic_marking_mode_flag", "amm"},
        {"memory_management_control_operation", "mmco"},
        {"difference_of_pic_nums_minus1", "dpn"},
        {"long_term_frame_idx", "ltfi"},
        {"max_long_term_frame_idx_plus1", "maxlt"},
    };
    std::vector<std::string> slices;
    std::string unit;
    int type = -1;
    auto flush = [&] {
        if (type == 1 || type == 5) slices.push_back(unit);
        unit.clear();
        type = -1;
    };
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.find("[trace_headers") == std::string::npos) continue;
        const size_t close = line.find(']');
        std::istringstream f(line.substr(close + 1));
        std::string pos, name, bits, eq, value;
        if (!(f >> pos >> name >> bits >> eq >> value) || eq != "=") continue;
        name = name.substr(0, name.find('['));
        // A NAL unit header starts with forbidden_zero_bit.
        if (name == "forbidden_zero_bit") flush();
        if (name == "nal_unit_type") type = std::stoi(value);
        for (const auto &[full, brief] : kNames)
            if (name == full) unit += (unit.empty() ? "" : " ") + std::string(brief) + "=" + value;
    }
    flush();
    return slices;
}

// Encodes the case's clip, checks that every decoder reproduces the
// encoder's reconstruction and that it stays near the source; returns the
// base layer alone (its parameter sets and slices).
std::vector<KelUint8> EncodeAndDecode(const EncCase &c) {
    const std::vector<Frame> src = Source(c.w, c.h, c.pictures);
    std::vector<std::vector<Frame>> recon;
    std::vector<KelUint8> base;
    std::vector<size_t> baseEnds;
    if (src.size() != static_cast<size_t>(c.pictures)) {
        ADD_FAILURE() << "the clip has " << src.size() << " pictures";
        return base;
    }
    const std::vector<KelUint8> stream = Encode(c, src, &recon, &base, &baseEnds);
    if (recon[c.layers - 1].size() != src.size()) {
        ADD_FAILURE() << "reconstructions of " << recon[c.layers - 1].size() << " pictures";
        return base;
    }
    CheckDecoders(c, src, stream, recon, base, baseEnds);
    const size_t luma = static_cast<size_t>(c.w) * c.h;
    for (size_t p = 0; p < src.size(); ++p)
        EXPECT_GT(LumaPsnr(recon[c.layers - 1][p], src[p], luma), c.minPsnr) << "picture " << p;
    return base;
}

void WithMultipleReferences(KelH264EncCfg *cfg, KelH264EncSLyrCfg *) { KelH264EncCfgSetMultiRefFrames(cfg, true); }
void WithAllReferences(KelH264EncCfg *cfg, KelH264EncSLyrCfg *) { KelH264EncCfgSetAllRef(cfg, true); }

// Temporal modes by entropy coder, threads, layers and slice size, and with
// the top temporal layer's pictures marked as references too; each stream
// decodes to the encoder's reconstruction in every decoder.
TEST_F(KelH264EncTemporalMode, EveryDecoderHoldsTheEncodersReferences) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    // name, w, h, CABAC, QP, intra mode, pictures, IDR at, PSNR floor, threads, slice bytes, layers, cut,
    // filter offsets, 8x8 rule, walk period, temporal mode.
    EncCase cases[] = {
        {"mode 0 CABAC 2 threads", 160, 96, 1, 28, 1, 3, -1, 33, 2, 1u << 20, 1, -1, true, 0, 0, 0},
        {"mode 1 CAVLC 2 layers", 160, 96, 0, 28, 1, 5, -1, 33, 1, 1u << 20, 2, -1, true, 0, 0, 1},
        {"mode 2 CABAC 4 threads 500-byte slices", 160, 96, 1, 28, 1, 5, -1, 33, 4, 500, 1, -1, true, 0, 0, 2},
        {"mode 3 CAVLC 3 layers 4 threads 400-byte slices", 256, 160, 0, 28, 1, 5, -1, 31, 4, 400, 3, -1, true, 0,
         0, 3},
        {"mode 4 CABAC 2 layers 2 threads 500-byte slices", 160, 96, 1, 28, 1, 9, -1, 33, 2, 500, 2, -1, true, 0,
         0, 4},
        {"mode 4 CAVLC 3 layers 4 threads 400-byte slices", 256, 160, 0, 28, 1, 6, -1, 31, 4, 400, 3, -1, true, 0,
         0, 4},
        {"mode 4 CAVLC 10 pictures/s", 160, 96, 0, 28, 1, 6, -1, 33, 1, 1u << 20, 1, -1, true, 0, 0, 4, 0, 600, 10},
        {"mode 4 CABAC 4 threads IDR inside a cycle", 160, 96, 1, 30, 1, 10, 6, 32, 4, 1u << 20, 1, -1, true, 0, 0,
         4},
        {"mode 3 CAVLC 2 threads all references", 160, 96, 0, 28, 1, 9, -1, 33, 2, 1u << 20, 1, -1, true, 0, 0, 3},
        {"mode 4 CABAC 2 layers all references, IDR inside a cycle", 160, 96, 1, 28, 1, 12, 7, 33, 1, 1u << 20, 2, -1,
         true, 0, 0, 4},
    };
    cases[8].tune = cases[9].tune = WithAllReferences;
    for (const EncCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<KelUint8> base = EncodeAndDecode(c);
        // Modes 0 and 1 code every picture as a reference, and so does mode
        // 4 without its odd positions, and every mode with all references;
        // the others leave the pictures of their top temporal layer
        // unreferenced.
        int refs = 0, slices = 0;
        for (const std::string &s : SliceSyntax(base)) {
            ++slices;
            refs += s.rfind("ref=0", 0) != 0;
        }
        if (c.tMode <= 1 || (c.tMode == 4 && c.fps <= 10) || c.tune == WithAllReferences)
            EXPECT_EQ(refs, slices);
        else
            EXPECT_LT(refs, slices);
    }
}

// Mode 4 with multiple references: the pictures after a cycle's first ones
// list the latest long-term picture second, the long-term pictures from the
// second on the one before as well (list modification by long-term picture
// number); every decoder holds the same two references. Switched on while
// coding, the encoder lists the second reference from the next picture.
TEST_F(KelH264EncTemporalMode, ModeFourListsALongTermPictureSecond) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    EncCase cases[] = {
        {"mode 4 CAVLC 1 layer", 160, 96, 0, 28, 1, 10, -1, 33, 1, 1u << 20, 1, -1, true, 0, 0, 4},
        {"mode 4 CABAC 2 layers 2 threads 500-byte slices", 160, 96, 1, 28, 1, 10, -1, 33, 2, 500, 2, -1, true, 0, 0,
         4},
    };
    for (EncCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.tune = WithMultipleReferences;
        const std::vector<KelUint8> base = EncodeAndDecode(c);
        // Without the second reference only the cycle's first pictures name a
        // long-term picture; with it, the others add one after their
        // short-term reference, and the second long-term picture the first.
        EncCase single = c;
        single.tune = nullptr;
        const std::vector<KelUint8> one = EncodeAndDecode(single);
        const auto count = [](const std::vector<KelUint8> &avc, const std::string &what) {
            int n = 0;
            for (const std::string &s : SliceSyntax(avc))
                for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
            return n;
        };
        EXPECT_GT(count(base, "ltpn="), count(one, "ltpn=") + 3);
    }
    // On a running encoder.
    Heap heap;
    KelH264EncSLyrCfg sLyr;
    EncCase c = cases[0];
    c.tune = nullptr;
    const KelH264EncCfg cfg = MakeCfg(c, &sLyr);
    const KelH264EncSLyrCfg *list[] = {&sLyr, nullptr};
    KelH264Encoder enc;
    ASSERT_NE(KelH264EncoderConstruct(&enc, &cfg, list, &heap.a), nullptr) << enc.status;
    EXPECT_FALSE(KelH264EncoderIsMultiRefFrames(&enc));
    EXPECT_EQ(KelH264EncoderSetMultiRefFrames(&enc, true), 0);
    EXPECT_TRUE(KelH264EncoderIsMultiRefFrames(&enc));
    EXPECT_TRUE(KelH264EncoderGetSLyrData_(&enc, 0)->multiRef);
    EXPECT_EQ(KelH264EncoderSetMultiRefFrames(&enc, false), 0);
    EXPECT_FALSE(KelH264EncoderGetSLyrData_(&enc, 0)->multiRef);
    KelH264EncoderDestruct(&enc);
}

// Mode 4 in the stream's own syntax (one slice per picture): the IDR picture
// is long-term picture 0; every fourth picture becomes the next long-term
// picture (indices 1, 0, 1 ...) by memory management operations 4 and 6 and
// predicts from the one before; the pictures of positions 1 and 2 name the
// latest long-term picture by list modification, position 3 predicts from
// position 2's short-term picture. An IDR picture asked for in the middle of
// a cycle starts the cycle again; a long-term picture asked for (type 1)
// starts one early; one of type 2 takes over the latest long-term index and
// predicts from the one before it.
TEST_F(KelH264EncTemporalMode, LongTermPicturesInTheStream) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    struct Case {
        const char *name;
        int idrAt;
        int requestAt[2];
        KelInt32 requestType[2];
        std::vector<const char *> then;  // the pictures after kStart
    };
    // The first six pictures after the first IDR picture, the same in every case.
    static const char *const kStart[] = {
        "ref=3 fn=0 ltrf=1",
        "ref=0 fn=1 idc=2 ltpn=0 idc=3",
        "ref=3 fn=1 idc=2 ltpn=0 idc=3 amm=0",
        "ref=0 fn=2",
        "ref=3 fn=2 idc=2 ltpn=0 idc=3 amm=1 mmco=4 maxlt=2 mmco=6 ltfi=1 mmco=0",
        "ref=0 fn=3 idc=2 ltpn=1 idc=3",
    };
    static const Case cases[] = {
        {"IDR on request at position 1",
         13,
         {-1, -1},
         {0, 0},
         {
             "ref=3 fn=3 idc=2 ltpn=1 idc=3 amm=0",
             "ref=0 fn=4",
             "ref=3 fn=4 idc=2 ltpn=1 idc=3 amm=1 mmco=4 maxlt=2 mmco=6 ltfi=0 mmco=0",
             "ref=0 fn=5 idc=2 ltpn=0 idc=3",
             "ref=3 fn=5 idc=2 ltpn=0 idc=3 amm=0",
             "ref=0 fn=6",
             "ref=3 fn=6 idc=2 ltpn=0 idc=3 amm=1 mmco=4 maxlt=2 mmco=6 ltfi=1 mmco=0",
             "ref=3 fn=0 ltrf=1",
             "ref=0 fn=1 idc=2 ltpn=0 idc=3",
             "ref=3 fn=1 idc=2 ltpn=0 idc=3 amm=0",
         }},
        {"type 2 at position 2, type 1 at position 3",
         -1,
         {6, 9},
         {2, 1},
         {
             "ref=3 fn=3 idc=2 ltpn=0 idc=3 amm=1 mmco=4 maxlt=2 mmco=6 ltfi=1 mmco=0",
             "ref=0 fn=4 idc=2 ltpn=1 idc=3",
             "ref=3 fn=4 idc=2 ltpn=1 idc=3 amm=0",
             "ref=3 fn=5 idc=2 ltpn=1 idc=3 amm=1 mmco=4 maxlt=2 mmco=6 ltfi=0 mmco=0",
             "ref=0 fn=6 idc=2 ltpn=0 idc=3",
             "ref=3 fn=6 idc=2 ltpn=0 idc=3 amm=0",
         }},
    };
    for (const Case &t : cases) {
        std::vector<std::string> expected(std::begin(kStart), std::end(kStart));
        expected.insert(expected.end(), t.then.begin(), t.then.end());
        for (const KelUint32 ecMode : {0u, 1u}) {
            SCOPED_TRACE(std::string(t.name) + (ecMode ? ", CABAC" : ", CAVLC"));
            const int pictures = static_cast<int>(expected.size());
            EncCase c{"", 160, 96, ecMode, 30, 1, pictures, t.idrAt, 32, 1, 1u << 20, 1, -1, true, 0, 0, 4};
            for (int k = 0; k < 2; ++k) c.requestAt[k] = t.requestAt[k], c.requestType[k] = t.requestType[k];
            const std::vector<std::string> slices = SliceSyntax(EncodeAndDecode(c));
            ASSERT_EQ(slices.size(), expected.size());
            for (size_t p = 0; p < slices.size(); ++p) EXPECT_EQ(slices[p], expected[p]) << "picture " << p;
        }
    }
}

// Every operating point a router can extract (each spatial layer with each
// temporal level, the layers above 1 thinned away) decodes in the standard's
// reference decoder, the fewer temporal levels the fewer pictures, and each
// layer's pictures are the encoder's reconstruction. Pictures of several
// slices need a prefix NAL unit before each base-layer slice: the thinning
// drops each slice with its prefix.
TEST_F(KelH264EncTemporalMode, EveryOperatingPointDecodesInTheReferenceDecoder) {
    const std::filesystem::path reference = KelTestSvcReferenceDecoder();
    if (reference.empty())
        KEL_TEST_SVC_STREAMS_MISSING() << "no reference decoder under " << KelTestSvcStreamDir();
    const std::string python = KelTestFindProgram("python3");
    if (python.empty() || KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "python3 or ffmpeg is missing";
    char folder[] = "/tmp/kel-h264-points-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path dir = folder;
    EncCase cases[] = {
        {"mode 2 CAVLC 2 layers", 160, 96, 0, 28, 1, 8, -1, 30, 1, 1u << 20, 2, -1, true, 0, 0, 2},
        {"mode 3 CAVLC 2 layers 2 threads", 160, 96, 0, 28, 1, 8, -1, 30, 2, 1u << 20, 2, -1, true, 0, 0, 3},
        {"mode 4 CABAC 2 layers 4 threads 400-byte slices", 160, 96, 1, 28, 1, 8, -1, 30, 4, 400, 2, -1, true, 0, 0,
         4},
        // A long-term picture listed second (multiple references).
        {"mode 4 CAVLC 2 layers multiple references", 160, 96, 0, 28, 1, 10, -1, 30, 1, 1u << 20, 2, -1, true, 0, 0,
         4},
        // The top temporal layer's pictures marked as references too.
        {"mode 3 CABAC 2 layers all references", 160, 96, 1, 28, 1, 9, -1, 30, 1, 1u << 20, 2, -1, true, 0, 0, 3},
        {"mode 4 CAVLC 2 layers all references", 160, 96, 0, 28, 1, 10, -1, 30, 1, 1u << 20, 2, -1, true, 0, 0, 4},
    };
    cases[3].tune = WithMultipleReferences;
    cases[4].tune = cases[5].tune = WithAllReferences;
    for (const EncCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> src = Source(c.w, c.h, c.pictures);
        std::vector<std::vector<Frame>> recon;
        const std::vector<KelUint8> stream = Encode(c, src, &recon);
        ASSERT_EQ(recon[0].size(), src.size());
        std::ofstream(dir / "all.264", std::ios::binary).write(reinterpret_cast<const char *>(stream.data()),
                                                               static_cast<std::streamsize>(stream.size()));
        // Every operating point in one run of the extraction script.
        const std::string script =
            "import sys; sys.path.insert(0, sys.argv[1]); import extract_layer as x; "
            "data = open(sys.argv[2] + '/all.264', 'rb').read(); "
            "[open('%s/point_%d_%d.264' % (sys.argv[2], d, t), 'wb').write(x.extract(data, d, 0 if d == 0 else 15, t)) "
            "for d in range(int(sys.argv[3])) for t in range(4)]";
        ASSERT_EQ(keltest::RunToEnd({python, "-c", script, KelTestSvcStreamDir().string(), dir.string(),
                                     std::to_string(c.layers)},
                                    "", keltest::PeerOptions::Quiet())
                      .status,
                  0);
        for (KelUint32 d = 0; d < c.layers; ++d) {
            size_t fewer = 0;
            for (int t = 0; t <= 3; ++t) {
                SCOPED_TRACE(testing::Message() << "dependency layer " << d << ", temporal level " << t);
                const std::string point = (dir / ("point_" + std::to_string(d) + "_" + std::to_string(t) + ".264")).string();
                const std::string out = (dir / "out.yuv").string();
                std::filesystem::remove(out);
                const keltest::RunResult r =
                    keltest::RunToEnd({reference.string(), point, out}, "", keltest::PeerOptions::MergedErrors());
                EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 400 ? r.output.size() - 400 : 0);
                std::ifstream f(out, std::ios::binary);
                const std::vector<KelUint8> yuv((std::istreambuf_iterator<char>(f)), {});
                const size_t frameBytes = recon[d][0].size();
                ASSERT_EQ(yuv.size() % frameBytes, 0u);
                const size_t pictures = yuv.size() / frameBytes;
                EXPECT_GE(pictures, fewer);
                EXPECT_GT(pictures, 0u);
                fewer = pictures;
                if (t == 3) {
                    EXPECT_EQ(pictures, src.size());
                }
                // Each decoded picture is the next of the reconstructions it kept.
                size_t next = 0;
                for (size_t p = 0; p < pictures; ++p) {
                    const Frame picture(yuv.begin() + static_cast<std::ptrdiff_t>(p * frameBytes),
                                        yuv.begin() + static_cast<std::ptrdiff_t>((p + 1) * frameBytes));
                    while (next < recon[d].size() && recon[d][next] != picture) ++next;
                    EXPECT_LT(next, recon[d].size()) << "picture " << p << " is none of the reconstructions";
                    ++next;
                }
            }
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
