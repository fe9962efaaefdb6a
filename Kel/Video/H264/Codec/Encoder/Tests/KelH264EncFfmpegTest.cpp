// Streams written entirely by the encoder's writers (our SPS, PPS, slice
// headers and macroblock layers with residual levels, CAVLC and CABAC, with
// and without the 8x8 transform) decoded by ffmpeg: it must decode every
// picture without an error, its trace_headers must show the header values we
// wrote, and its per-macroblock QP map must show the QP of every macroblock
// (so every mb_qp_delta and every skipped macroblock) as we coded it. With
// deblocking off, its decoded pictures must also equal, sample by sample, our
// reconstruction of the levels we wrote, for inter and intra macroblocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestH264StreamWriter.h"
#include "Kel/Testing/KelTestOpenH264.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncMbLayer.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSyntax.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncTestSupport.h"

namespace {

namespace fs = std::filesystem;
// The picture is 5 by 4 macroblocks, so 20 in all and 80 x 64 luma samples. The sizes below, the
// SPS, the rows parsed from the QP log and the lavfi test pictures all follow from these
// constants.
constexpr KelUint32 kW = 5, kH = 4, kNumMbs = kW * kH;

// Neighbour flags for a macroblock address at this picture width. They depend on the position
// alone, which holds because every picture here is a single slice.
KelUint8 Flags(KelUint32 mb) { return KelH264EncTest::Flags(mb, kW); }

// What a writer hands to the checks: the byte stream together with the values a decoder is
// expected to report for it.
struct Written {
    std::vector<uint8_t> stream;
    // Filled by WriteStream alone. The sample-exact writers leave it empty, because their check
    // compares pictures instead.
    std::vector<std::vector<int>> qps;  // per picture, per macroblock
    // One entry per slice in coding order, added by BeginSlice once the header has been written.
    std::vector<int> sliceQpDelta;
    int picInitQpMinus26 = 0;
    // EndSlice adds the entries, so the first one covers the SPS and PPS as well as the IDR
    // picture. The libopenh264 check receives them along with the stream.
    std::vector<size_t> ends;  // end of each picture in stream
};

// Appends a unit our writer produced (its one-byte NAL header first) as a
// byte-stream NAL unit with emulation prevention.
void Append(Written *w, const std::vector<KelUint8> &buf, KelSizeT bits) {
    // The low five bits are nal_unit_type and the bits above them nal_ref_idc: the IDR header 0x25
    // gives reference 1 and type 5.
    const KelUint8 head = buf[0];
    // The bit count includes the header byte and is rounded up to whole bytes: 17 bits make 3
    // bytes, of which the last 2 are the payload. Copying them out lets the caller reuse buf for
    // the next unit.
    std::vector<uint8_t> rbsp(buf.begin() + 1, buf.begin() + static_cast<long>((bits + 7) / 8));
    KelTestH264::AppendNal(&w->stream, head >> 5, head & 31, rbsp);
}

// A stream of single-slice pictures written by our writers: SPS and PPS,
// then slices macroblock by macroblock.
struct EncStream {
    // Calls must come in order: the constructor writes the SPS and PPS, then each picture takes
    // BeginSlice, PutMb for addresses 0 to kNumMbs - 1, and EndSlice. A unit reaches this stream
    // only when it is complete.
    Written out;
    KelH264Sps sps;
    KelH264Pps pps;
    // Scratch space for one NAL unit at a time, header byte first. EndSlice checks that a slice
    // did not outgrow it.
    std::vector<KelUint8> buf = std::vector<KelUint8>(1 << 16, 0);
    // One entry per macroblock, kept from picture to picture, so a caller resets an entry before
    // filling it. The layer holds a pointer to the elements, so the vector must not be resized.
    std::vector<KelMb> mbs = std::vector<KelMb>(kNumMbs);
    KelH264EncSLyrData layer{};
    // Must be declared before s, whose initialiser points into this object.
    std::unique_ptr<KelH264EncSlice> es = std::make_unique<KelH264EncSlice>();
    KelSlice *s = &es->slice;
    // Skipped macroblocks counted but not yet written, for CAVLC only. The count lives outside
    // PutMb because a run spans several calls.
    KelUint32 skipRun = 0;

    EncStream(bool cabac, bool t8x8, int chromaOffset, KelUint8 initQp = 26) {
        KelInitSps(&sps, 100, 0, cabac, 16 * kW, 16 * kH, static_cast<KelUint16>(kW), static_cast<KelUint16>(kH), 1,
                   30.0f);
        KelInitPps(&pps, 0, 0, cabac, initQp, 0);
        // These fields are set after KelInitPps has filled the structure and before the PPS is
        // written below, so the stream carries them.
        pps.transform_8x8_mode_flag = t8x8;
        // Cb and Cr get the same offset, which is why the reconstructions can use a single chroma
        // QP for both planes.
        pps.chroma_qp_index_offset = pps.second_chroma_qp_index_offset = static_cast<KelInt8>(chromaOffset);
        out.picInitQpMinus26 = pps.pic_init_qp_minus26;
        KelBitstream bs;
        KelBitstreamConstruct(&bs, buf.data(), buf.size());
        Append(&out, buf, KelPutSpsByteStreamNal(&bs, &sps, false));
        KelBitstreamConstruct(&bs, buf.data(), buf.size());
        Append(&out, buf, KelPutPpsByteStreamNal(&bs, &pps, false));
        // The layer points at members of this very object, so an EncStream has to stay where it
        // was constructed.
        layer.sps = &sps;
        layer.pps = &pps;
        layer.mbList = mbs.data();
        layer.widthMbs = kW;
        layer.numMbs = kNumMbs;
    }
    // Read from the PPS that went into the stream, so the path taken for slice data agrees with
    // what the decoder was told.
    bool Cabac() const { return pps.entropy_coding_mode_flag; }
    // Picture pic (the first an IDR) as one slice of the given type and QP.
    void BeginSlice(int pic, KelUint8 sliceType, KelUint8 qp, KelUint8 deblockingIdc = 1) {
        layer.nalHeader = {};
        layer.nalHeader.nal_ref_idc = 1;
        // Type 5 is an IDR slice and type 1 a non-IDR slice. Every picture is a reference, so
        // frame_num goes up by one per picture, starting from 0 at the IDR.
        layer.nalHeader.nal_unit_type = pic == 0 ? 5 : 1;
        layer.frameNum = static_cast<KelUint16>(pic);
        // Each slice starts at bit 0 of a zeroed buffer, with nothing left of the previous
        // picture's bytes.
        std::fill(buf.begin(), buf.end(), 0);
        KelBitstreamConstruct(&s->bs, buf.data(), buf.size());
        KelInitSliceHeader(&layer, &s->header);
        // The caller's choices go in after KelInitSliceHeader, which would otherwise have the last
        // word, and before the header is written. slice_qp_delta is recorded only after that, as
        // the value the header structure then holds.
        s->header.slice_type = sliceType;
        s->header.disable_deblocking_filter_idc = deblockingIdc;
        s->qp = qp;
        KelPutSliceHeaderAvc(&layer, s, false);
        out.sliceQpDelta.push_back(s->header.slice_qp_delta);
        if (Cabac()) {
            // CABAC slice data starts on a byte boundary, padded with one bits. The context
            // variables start from the slice type and slice QP, so both must already be final
            // here, and the arithmetic coder starts afresh for every slice.
            KelPutAlignBits(&s->bs, 8, true);
            KelCtxVarsInit_(&s->ctxVars, s->header.slice_type, s->qp, 0);
            KelEncCabacInit_(&es->cabac);
        }
        // The first macroblock of a slice has no predecessor in it, so state about an earlier
        // mb_qp_delta must not cross the slice boundary. The same goes for the skip run.
        es->prevMbQpDeltaCounts = false;
        skipRun = 0;
    }
    // Writes macroblock a from mbs[a], the workspace's levels and the slice's cbpY / cbpC.
    void PutMb(KelUint32 a) {
        KelUint32 resBits = 0;
        if (Cabac()) {
            KelPutMbDataCabac(&layer, es.get(), Flags(a), a, &resBits);
            // CABAC codes an end-of-slice flag after every macroblock, and it is set only for
            // address 19. CAVLC has no such flag: there the decoder stops when the slice data runs
            // out.
            KelPutBacLast_(&es->cabac, &s->bs, a + 1 == kNumMbs);
        } else {
            KelBitstream checkpoint;
            // skipRun is passed by address so that a run of skipped macroblocks carries over to
            // the next call. The residual bit count and the checkpoint are results this test has
            // no use for.
            KelPutMbDataCavlc(&layer, es.get(), Flags(a), a, &resBits, &checkpoint, &skipRun);
        }
    }
    void EndSlice() {
        if (Cabac()) {
            KelEncCabacEnd_(&es->cabac, &s->bs);
            KelPutSliceTrailingBits(&s->bs, true);
        } else {
            // Skipped macroblocks at the end of a picture have no coded macroblock after them to
            // carry their run. If the last three are skipped, the 3 is written here; without it
            // the slice would describe only 17 macroblocks.
            if (skipRun) KelPutUe16(&s->bs, static_cast<KelUint16>(skipRun));
            KelPutSliceTrailingBits(&s->bs, false);
        }
        // Checked after the trailing bits, when the slice has its full length, and before its
        // bytes are copied into the stream.
        EXPECT_FALSE(KelEncBitsOverflowed(&s->bs));
        Append(&out, buf, s->bs.bitPosition);
        out.ends.push_back(out.stream.size());
    }
};

// An IDR picture of intra macroblocks, then P pictures of every kind, with
// random levels and QPs. Intra prediction stays DC everywhere, which any
// neighbourhood allows.
Written WriteStream(bool cabac, bool t8x8, std::mt19937 &rng) {
    // The initial QP lies in 20 to 31, so pic_init_qp_minus26 takes both signs (-6 to 5). The
    // chroma offset lies in -2 to 2.
    const auto initQp = static_cast<KelUint8>(20 + rng() % 12);
    EncStream wr(cabac, t8x8, static_cast<int>(rng() % 5) - 2, initQp);
    wr.layer.idrPicId = 7;
    KelSlice *s = wr.s;
    for (int pic = 0; pic < 3; ++pic) {
        const bool idr = pic == 0;
        // All three deblocking settings are allowed here, because this stream is checked for QPs
        // and header values and not for samples.
        const auto deblockingIdc = static_cast<KelUint8>(rng() % 3);
        wr.BeginSlice(pic, idr ? KEL_CODEC_SLICE_I : KEL_CODEC_SLICE_P, static_cast<KelUint8>(15 + rng() % 30),
                      deblockingIdc);
        std::vector<int> qps;
        for (KelUint32 a = 0; a < kNumMbs; ++a) {
            KelMb &mb = wr.mbs[a];
            // Both the macroblock and the workspace start from zero, so a level not drawn below is
            // 0 and nothing leaks over from the previous macroblock.
            mb = KelMb{};
            std::memset(&wr.es->ws, 0, sizeof wr.es->ws);
            KelEncResidualWs &w = wr.es->ws;
            // Kinds 0 and 1 are intra, 2 is skipped, 3 and 4 are inter. An IDR picture draws only
            // from the first two, and a P picture makes two in five macroblocks inter.
            const KelUint32 kind = idr ? rng() % 2 : rng() % 5;
            // QPs from 10 to 49 put neighbours up to 39 apart, more than mb_qp_delta can carry
            // (-26 to 25). The difference has to wrap modulo 52: going from 10 to 49 is coded as
            // -13.
            mb.qp = static_cast<KelUint8>(10 + rng() % 40);
            s->cbpY = static_cast<KelUint8>(rng() % 16);
            s->cbpC = static_cast<KelUint8>(rng() % 3);
            bool intra = true;
            if (kind == 0) {
                mb.mode = KEL_CODEC_MB_INTRA4x4;
                // 0x80 tells the writer to use the predicted mode. No Intra 4x4 block here departs
                // from DC, and missing, inter or Intra 16x16 neighbours count as DC, so every
                // prediction comes out as DC.
                for (KelUint8 &m : mb.intraPredModes) m = 0x80;
            } else if (kind == 1) {
                mb.mode = KEL_CODEC_MB_INTRA16x16;
                mb.intraPredModes[0] = 2;
                // The macroblock type of Intra 16x16 can only say that all AC blocks are coded or
                // none, so the luma pattern is 15 or 0.
                s->cbpY = (rng() & 1) ? 15 : 0;
                // The DC levels of Intra 16x16 are coded whatever the pattern says, so they are
                // drawn even when cbpY is 0.
                for (int i = 0; i < 16; ++i)
                    if (rng() % 3 == 0) w.dcIntraY[i] = static_cast<KelInt16>(static_cast<int>(rng() % 61) - 30);
            } else if (kind == 2) {
                mb.mode = KEL_CODEC_MB_PSKIP;
                s->cbpY = s->cbpC = 0;
            } else {
                intra = false;
                mb.mode = KEL_CODEC_MB_P;
                // Types 3 and 4 are split into four 8x8 parts, each of which needs a sub-type of
                // its own. Types 0 to 2 have none.
                mb.mbType = static_cast<KelUint8>(rng() % 5);
                if (mb.mbType >= 3)
                    for (KelUint8 &t : mb.subMbType) t = static_cast<KelUint8>(rng() % 4);
                // The 8x8 transform may be chosen only if no partition is smaller than 8x8, that
                // is for types 0 to 2 or when all four sub-types are 0. Otherwise the syntax has
                // no place for the transform flag.
                const bool noSub = mb.mbType < 3 || (!mb.subMbType[0] && !mb.subMbType[1] && !mb.subMbType[2] &&
                                                    !mb.subMbType[3]);
                mb.transform8x8 = t8x8 && noSub && (rng() & 1);
                for (KelMv &d : mb.mvd)
                    d = {static_cast<KelInt16>(static_cast<int>(rng() % 9) - 4),
                         static_cast<KelInt16>(static_cast<int>(rng() % 9) - 4)};
            }
            if (mb.mode != KEL_CODEC_MB_PSKIP) {
                // Intra and inter levels live in separate arrays of the workspace, so they have to
                // go where the writer looks for this macroblock's mode.
                KelInt16 *y = intra ? w.coefIntraY : w.coefY;
                const bool i16 = mb.mode == KEL_CODEC_MB_INTRA16x16;
                for (int i = 0; i < 256; ++i) {
                    // Levels are stored as four 8x8 blocks of 64, each in rows of 8. Index 100 is
                    // block 1, row 4, column 4: the DC position of a 4x4 block, which Intra 16x16
                    // skips because that level travels in dcIntraY.
                    const int g = i / 64, r = (i % 64) / 8, c = i % 8;
                    if (!(s->cbpY >> g & 1) || (i16 && r % 4 == 0 && c % 4 == 0)) continue;
                    // The last position of each coded 8x8 block is always drawn, so long runs up
                    // to the final coefficient are common. The draw can still give 0.
                    if (rng() % 5 == 0 || i % 64 == 63)
                        y[i] = static_cast<KelInt16>(static_cast<int>(rng() % 41) - 20);
                }
                // Chroma AC levels exist only for pattern 2. Each 4x4 block has 16 entries, and
                // entry 0 is left alone because its DC level goes into the separate DC arrays,
                // which patterns 1 and 2 both use.
                for (int i = 0; i < 64 && s->cbpC == 2; ++i)
                    if (rng() % 4 == 0 && i % 16) {
                        (intra ? w.coefIntraCb : w.coefCb)[i] = static_cast<KelInt16>(static_cast<int>(rng() % 21) - 10);
                        (intra ? w.coefIntraCr : w.coefCr)[i] = static_cast<KelInt16>(static_cast<int>(rng() % 21) - 10);
                    }
                for (int i = 0; i < 4 && s->cbpC; ++i) {
                    (intra ? w.dcIntraCb : w.dcCb)[i] = static_cast<KelInt16>(static_cast<int>(rng() % 21) - 10);
                    (intra ? w.dcIntraCr : w.dcCr)[i] = static_cast<KelInt16>(static_cast<int>(rng() % 21) - 10);
                }
            }
            wr.PutMb(a);
            // Read after PutMb, not before. A skipped macroblock, or one that codes no
            // mb_qp_delta, keeps the previous QP in the decoder, so the random value set above
            // need not be the one that counts.
            qps.push_back(mb.qp);
        }
        wr.EndSlice();
        wr.out.qps.push_back(qps);
    }
    return wr.out;
}

fs::path WriteFile(const std::vector<uint8_t> &bytes, const std::string &name) {
    // The process id keeps test processes that run side by side from overwriting each other's
    // file. The caller removes it.
    const fs::path p = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".h264");
    // The stream object is closed when the function returns, so all bytes are in the file before
    // ffmpeg opens it.
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
}

// Per decoded picture, each macroblock's QP from "-debug qp" (rows of
// two-digit QPs), from the decoder instance that logged last.
std::vector<std::vector<int>> FfmpegQps(const fs::path &stream, bool *ok, std::string *log) {
    // One thread keeps the rows of a picture together and in order, -xerror turns a decoding error
    // into a failing exit status, and merged errors are needed because ffmpeg logs to its error
    // stream.
    const keltest::RunResult r = keltest::RunToEnd({KelTestFindProgram("ffmpeg"), "-hide_banner", "-threads", "1",
                                                    "-xerror", "-debug", "qp", "-i", stream.string(), "-f", "null",
                                                    "-"},
                                                   "", keltest::PeerOptions::MergedErrors());
    *ok = r.status == 0;
    *log = r.output;
    // ffmpeg may open one decoder to probe the stream and another to decode it, and both log rows.
    // Keying by the instance in the log prefix keeps their pictures apart.
    std::map<std::string, std::vector<std::vector<int>>> pictures;
    std::map<std::string, std::vector<int>> rows;
    std::string last, line;
    std::istringstream in(r.output);
    while (std::getline(in, line)) {
        const size_t at = line.find("[h264 @ ");
        const size_t close = line.find("] ", at);
        if (at == std::string::npos || close == std::string::npos) continue;
        const std::string instance = line.substr(at, close - at), body = line.substr(close + 2);
        // A row must start with ten characters that are digits or spaces, two per macroblock;
        // other decoder messages fail this. "26 831 940" reads as 26, 8, 31, 9, 40, since
        // std::stoi skips the leading space of a one-digit QP.
        if (body.size() < 2 * kW || body.find_first_not_of("0123456789 ") < 2 * kW) continue;
        std::vector<int> row;
        for (KelUint32 k = 0; k < kW; ++k) row.push_back(std::stoi(body.substr(2 * k, 2)));
        last = instance;
        std::vector<int> &acc = rows[instance];
        acc.insert(acc.end(), row.begin(), row.end());
        // Four rows of five make one picture. The accumulator is then emptied for the instance's
        // next picture.
        if (acc.size() == kNumMbs) {
            pictures[instance].push_back(acc);
            acc.clear();
        }
    }
    // If no row was found, last is empty and the lookup yields an empty list, which the caller's
    // size check reports together with the log.
    return pictures[last];
}

// trace_headers values of the packets, section by section.
std::vector<std::map<std::string, long long>> FfmpegTrace(const fs::path &stream) {
    // The packets are copied, not decoded: the bitstream filter parses the headers and prints each
    // field at trace level.
    const keltest::RunResult r = keltest::RunToEnd({KelTestFindProgram("ffmpeg"), "-hide_banner", "-loglevel", "trace",
                                                    "-i", stream.string(), "-c:v", "copy", "-bsf:v", "trace_headers",
                                                    "-f", "null", "-"},
                                                   "", keltest::PeerOptions::MergedErrors());
    std::vector<std::map<std::string, long long>> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("[trace_headers", 0) != 0) continue;
        line = line.substr(line.find("] ") + 2);
        std::istringstream e(line);
        long position;
        std::string name, bits, eq;
        long long value;
        // A field line reads as bit position, name, bits, "=" and value. Lines of another shape,
        // such as section titles, fail the extraction and are passed over.
        if (e >> position >> name >> bits >> eq >> value && eq == "=") {
            // Bit position 0 is the first field of a unit, so it opens a new map. A name repeated
            // within one unit keeps its last value.
            if (position == 0 || out.empty()) out.emplace_back();
            out.back()[name] = value;
        }
    }
    return out;
}

TEST(KelH264EncFfmpeg, DecodesOurStreamsWithTheQpsWeCoded) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    // One generator runs through both cases, so the second stream depends on how much the first
    // one drew. Repeating a failure takes the reported seed and the same order of cases.
    std::mt19937 rng(seed);
    struct Case {
        const char *what;
        bool cabac, t8x8;
    } cases[] = {{"CAVLC", false, false}, {"CABAC 8x8", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Written w = WriteStream(c.cabac, c.t8x8, rng);
        const fs::path file = WriteFile(w.stream, std::string("kel-enc-") + (c.cabac ? "cabac" : "cavlc"));
        bool ok = false;
        std::string log;
        const std::vector<std::vector<int>> qps = FfmpegQps(file, &ok, &log);
        EXPECT_TRUE(ok) << log.substr(0, 4000);
        // The picture counts must agree before the loop, which indexes both lists with the same
        // number.
        ASSERT_EQ(qps.size(), w.qps.size()) << log.substr(0, 4000);
        for (size_t p = 0; p < qps.size(); ++p) EXPECT_EQ(qps[p], w.qps[p]) << "picture " << p;

        // The header values ffmpeg read.
        const auto sections = FfmpegTrace(file);
        int slices = 0;
        for (const auto &sec : sections) {
            // Units are recognised by a field they contain: the PPS by its initial QP, a slice by
            // its QP delta. The transform flag sits in an optional tail of the PPS, so its absence
            // counts as 0.
            if (sec.count("pic_init_qp_minus26")) {
                EXPECT_EQ(sec.at("pic_init_qp_minus26"), w.picInitQpMinus26);
                EXPECT_EQ(sec.at("entropy_coding_mode_flag"), c.cabac);
                EXPECT_EQ(sec.count("transform_8x8_mode_flag") ? sec.at("transform_8x8_mode_flag") : 0, c.t8x8);
            }
            // Slices are matched to the recorded deltas in order, and the bound keeps the index
            // inside that list. The count after the loop makes sure all three were seen.
            if (sec.count("slice_qp_delta") && slices < static_cast<int>(w.sliceQpDelta.size())) {
                EXPECT_EQ(sec.at("slice_qp_delta"), w.sliceQpDelta[slices]) << "slice " << slices;
                EXPECT_EQ(sec.at("first_mb_in_slice"), 0);
                ++slices;
            }
        }
        EXPECT_EQ(slices, 3);
        fs::remove(file);
    }
}


// ---- Sample-exact reconstruction ----

// A picture in yuv420p, planes back to back.
using Frame = std::vector<KelUint8>;
// 5120 luma and 1280 samples per chroma plane: Cb starts at 5120, Cr at 6400, and a picture takes
// 7680 bytes.
constexpr size_t kLuma = 256 * kNumMbs, kChroma = 64 * kNumMbs;

KelUint8 Clip(int v) { return static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Adds a residual block (n x n, pitch n) to the picture at (x, y) of a plane.
void AddBlock(Frame *f, size_t plane, int planeWidth, int x, int y, const KelInt16 *res, int n) {
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            // With a plane 80 wide, the block at (4, 8) starts at offset 644. The sum is formed as
            // an int and clipped afterwards, so 250 + 10 becomes 255 instead of wrapping around.
            KelUint8 &p = (*f)[plane + static_cast<size_t>((y + r) * planeWidth + x + c)];
            p = Clip(p + res[r * n + c]);
        }
}

// The chroma residual of macroblock a (DC and AC levels of Cb, then Cr).
void AddChromaResidual(Frame *f, KelUint32 a, std::array<const KelInt16 *, 2> dcs, std::array<const KelInt16 *, 2> acs,
                       KelUint8 cbpC, int qpC) {
    if (cbpC == 0) return;
    for (int k = 0; k < 2; ++k) {
        KelInt16 dc[4];
        // The four DC levels pass through their own 2x2 transform first, which yields one
        // dequantised DC value for each 4x4 block of the plane.
        KelDequantInvTrans2x2Dc_(dcs[k], dc, qpC);
        for (int b = 0; b < 4; ++b) {
            // With pattern 1 only DC was sent, so the AC levels stay zero and each block gets a
            // flat residual. The DC value goes in separately below, already dequantised, so it
            // must not be scaled a second time.
            KelInt16 ac[16] = {};
            if (cbpC == 2) std::memcpy(ac, acs[k] + 16 * b, sizeof ac);
            KelInt16 res[16];
            KelDequantInvTrans4x4NoDcDequant_(ac, 4, res, 4, qpC, dc[b], KelInvTrans4x4_C_);
            // Macroblock 7 is in column 2, row 1, so its chroma starts at (16, 8) and its block 3
            // at (20, 12).
            AddBlock(f, kLuma + (k ? kChroma : 0), 8 * kW, 8 * static_cast<int>(a % kW) + 4 * (b % 2),
                     8 * static_cast<int>(a / kW) + 4 * (b / 2), res, 4);
        }
    }
}

// The sum is clipped to 0..51 before the lookup: QP 3 with offset -6 uses 0, and QP 50 with offset
// 6 uses 51. The table also has entries for negative indices, hence the constant added to reach
// entry 0.
int ChromaQpOf(int qp, int offset) { return KelTblQPItoQPC[std::clamp(qp + offset, 0, 51) + KelQpOffsetCMax]; }

// The residual of one inter macroblock, reconstructed with the codec's
// dequantisers and inverse transforms onto its prediction.
void AddResidual(Frame *f, KelUint32 a, const KelEncResidualWs &w, KelUint8 cbpY, KelUint8 cbpC, bool t8x8,
                 int qp, int qpC) {
    const int mx = 16 * static_cast<int>(a % kW), my = 16 * static_cast<int>(a / kW);
    for (int g = 0; g < 4; ++g) {
        // Bit g of the pattern covers 8x8 block g. A block whose bit is clear was not sent, so its
        // prediction stands as it is.
        if (!(cbpY >> g & 1)) continue;
        const int gx = mx + 8 * (g % 2), gy = my + 8 * (g / 2);
        if (t8x8) {
            KelInt16 res[64];
            KelDequantInvTrans8x8_(w.coefY + 64 * g, 8, res, 8, qp);
            AddBlock(f, 0, 16 * kW, gx, gy, res, 8);
            continue;
        }
        for (int q = 0; q < 4; ++q) {
            KelInt16 res[16];
            // The four 4x4 blocks lie inside the 8x8 block's rows of 8, so block 3 starts at 32 +
            // 4 = 36 and is read with pitch 8.
            KelDequantInvTrans4x4_(w.coefY + 64 * g + 32 * (q / 2) + 4 * (q % 2), 8, res, 4, qp, KelInvTrans4x4_C_);
            AddBlock(f, 0, 16 * kW, gx + 4 * (q % 2), gy + 4 * (q / 2), res, 4);
        }
    }
    AddChromaResidual(f, a, {w.dcCb, w.dcCr}, {w.coefCb, w.coefCr}, cbpC, qpC);
}

// A flat IDR picture (Intra 16x16 DC without residual: every sample 128),
// then P pictures of zero-vector P_L0_16x16 and P_Skip macroblocks with
// random levels, deblocking off: the reconstruction is the previous picture
// plus each macroblock's residual.
Written WriteReconStream(bool cabac, bool t8x8, std::mt19937 &rng, std::vector<Frame> *frames) {
    EncStream wr(cabac, t8x8, static_cast<int>(rng() % 13) - 6);
    KelSlice *s = wr.s;
    // The frame is carried from picture to picture. Starting at 128 it already equals the decoded
    // IDR picture, and each P picture adds its residual on top. No vector difference is ever set,
    // so every vector, including the inferred one of P_Skip, is zero.
    Frame frame(kLuma + 2 * kChroma, 128);
    for (int pic = 0; pic < 4; ++pic) {
        const bool idr = pic == 0;
        wr.BeginSlice(pic, idr ? KEL_CODEC_SLICE_I : KEL_CODEC_SLICE_P, static_cast<KelUint8>(10 + rng() % 35));
        for (KelUint32 a = 0; a < kNumMbs; ++a) {
            KelMb &mb = wr.mbs[a];
            mb = KelMb{};
            std::memset(&wr.es->ws, 0, sizeof wr.es->ws);
            KelEncResidualWs &w = wr.es->ws;
            // Macroblocks without a residual may take any QP, since nothing is scaled with it.
            // Inter macroblocks draw again from a narrower range below.
            mb.qp = static_cast<KelUint8>(rng() % 52);
            s->cbpY = s->cbpC = 0;
            if (idr) {
                mb.mode = KEL_CODEC_MB_INTRA16x16;
                mb.intraPredModes[0] = 2;
            } else if (rng() % 4 == 0) {
                mb.mode = KEL_CODEC_MB_PSKIP;
            } else {
                mb.mode = KEL_CODEC_MB_P;
                mb.transform8x8 = t8x8 && (rng() & 1);
                s->cbpY = static_cast<KelUint8>(rng() % 16);
                s->cbpC = static_cast<KelUint8>(rng() % 3);
                // Levels shrink as the QP grows, so that every sum of the
                // inverse transforms stays within 16 bits as in a conforming
                // stream.
                mb.qp = static_cast<KelUint8>(rng() % 41);
                // The range halves every 6 QP steps, as the quantiser step doubles: 24 for QP 0 to
                // 5, 6 for QP 12, and 1 from QP 24 on, where std::max keeps it from falling to 0.
                const int range = std::max(1, 24 >> (mb.qp / 6));
                auto level = [&] { return static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range); };
                for (int i = 0; i < 256; ++i)
                    if ((s->cbpY >> (i / 64) & 1) && rng() % 4 == 0) w.coefY[i] = level();
                for (int i = 0; i < 4 && s->cbpC; ++i) w.dcCb[i] = level(), w.dcCr[i] = level();
                for (int i = 0; i < 64 && s->cbpC == 2; ++i)
                    if (i % 16 && rng() % 4 == 0) w.coefCb[i] = level(), w.coefCr[i] = level();
            }
            // The patterns are copied before writing because PutMb works on the slice that holds
            // them. The reconstruction then uses the patterns as chosen here.
            const KelUint8 cbpY = s->cbpY, cbpC = s->cbpC;
            wr.PutMb(a);
            // The writer clears the 8x8 flag of a macroblock without luma levels.
            if (mb.mode == KEL_CODEC_MB_P)
                AddResidual(&frame, a, w, cbpY, cbpC, mb.transform8x8, mb.qp,
                            ChromaQpOf(mb.qp, wr.pps.chroma_qp_index_offset));
        }
        wr.EndSlice();
        frames->push_back(frame);
    }
    return wr.out;
}

// ffmpeg's decode of the stream must equal our pictures in every sample.
void ExpectFfmpegDecodesTo(const std::vector<uint8_t> &stream, const std::vector<Frame> &frames) {
    const fs::path file = WriteFile(stream, "kel-enc-recon");
    // Raw yuv420p output has the same plane order as Frame. Errors are not merged in this time,
    // since a log line among the samples would shift everything after it.
    const keltest::RunResult r =
        keltest::RunToEnd({KelTestFindProgram("ffmpeg"), "-v", "error", "-threads", "1", "-f", "h264", "-i",
                           file.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                          "");
    fs::remove(file);
    ASSERT_EQ(r.status, 0);
    // Matching sizes prove that every picture was output, four of them making 30720 bytes, and
    // keep the reads below within the output.
    ASSERT_EQ(r.output.size(), frames.size() * frames[0].size());
    for (size_t p = 0; p < frames.size(); ++p) {
        const auto *got = reinterpret_cast<const KelUint8 *>(r.output.data()) + p * frames[0].size();
        size_t diff = 0;
        while (diff < frames[p].size() && got[diff] == frames[p][diff]) ++diff;
        // The reported index tells the plane: below 5120 is luma, below 6400 Cb, the rest Cr.
        // Index 5200 is Cb sample 80, the start of its row 2 at 40 samples per row.
        EXPECT_EQ(diff, frames[p].size()) << "picture " << p << ": first difference at sample " << diff;
    }
}

TEST(KelH264EncFfmpeg, DecodesOurResidualsToOurReconstruction) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    // All four combinations of entropy coder and transform setting run off one generator, each
    // with fresh frames.
    for (const bool cabac : {false, true}) {
        for (const bool t8x8 : {false, true}) {
            SCOPED_TRACE(std::string(cabac ? "CABAC" : "CAVLC") + (t8x8 ? " 8x8" : ""));
            std::vector<Frame> frames;
            const Written w = WriteReconStream(cabac, t8x8, rng, &frames);
            ExpectFfmpegDecodesTo(w.stream, frames);
        }
    }
}

// ---- Sample-exact intra reconstruction ----

// Copies an n x n prediction (pitch n) into the picture at (x, y) of a plane.
void PutBlock(Frame *f, size_t plane, int planeWidth, int x, int y, const KelUint8 *pred, int n) {
    // This overwrites the samples, so the prediction has to go in before AddBlock adds the
    // residual.
    for (int r = 0; r < n; ++r) std::memcpy(f->data() + plane + static_cast<size_t>((y + r) * planeWidth + x), pred + r * n, n);
}

// I pictures of Intra 4x4 and Intra 16x16 macroblocks, each in a random
// prediction mode its neighbours allow, with random levels: Intra 4x4 luma
// blocks, Intra 16x16 DC (the Hadamard path) and AC levels, chroma DC and AC;
// random QPs, deblocking off. We reconstruct each macroblock right after
// writing it with the codec's intra prediction, dequantisers and inverse
// transforms, so later blocks predict from our own reconstruction.
Written WriteIntraStream(bool cabac, bool t8x8, int chromaOffset, std::mt19937 &rng, std::vector<Frame> *frames) {
    // With the 8x8 transform on, Intra 4x4 macroblocks write transform_size_8x8_flag 0.
    EncStream wr(cabac, t8x8, chromaOffset);
    KelSlice *s = wr.s;
    // Kept apart from wr.mbs because that list holds modes in the writer's coded form, while
    // predicting a mode needs the real modes of neighbouring blocks. It must stay contiguous in
    // raster order, since the prediction gets only an entry and the picture width.
    std::vector<KelMb> decoded(kNumMbs);  // the modes as a decoder resolves them
    Frame frame(kLuma + 2 * kChroma, 0);
    constexpr int kPitch = 16 * kW, kPitchC = 8 * kW;
    // Bit 4 stands for the row above, 8 for the left column, and 13 adds the corner. DC needs
    // nothing. Modes 3 and 7 ask only for the row above, because missing samples above and to the
    // right are replaced by the last one above.
    static constexpr KelUint8 kNeeds4x4[9] = {4, 8, 0, 4, 13, 13, 13, 4, 8};  // neighbours each mode reads
    for (int pic = 0; pic < 3; ++pic) {
        wr.BeginSlice(pic, KEL_CODEC_SLICE_I, static_cast<KelUint8>(10 + rng() % 30));
        for (KelUint32 a = 0; a < kNumMbs; ++a) {
            KelMb &mb = wr.mbs[a];
            KelMb &dec = decoded[a];
            mb = KelMb{};
            dec = KelMb{};
            std::memset(&wr.es->ws, 0, sizeof wr.es->ws);
            KelEncResidualWs &w = wr.es->ws;
            const KelUint8 nbr = Flags(a);
            const KelUint8 avail = nbr & (KEL_INTRA_AVAIL_LEFT | KEL_INTRA_AVAIL_TOP | KEL_INTRA_AVAIL_TOP_LEFT);
            const bool left = nbr & KEL_MB_AVAIL_LEFT, up = nbr & KEL_MB_AVAIL_TOP;
            const bool upRight = nbr & KEL_MB_AVAIL_TOP_RIGHT, upLeft = nbr & KEL_MB_AVAIL_TOP_LEFT;
            // Levels shrink as the QP grows (sums stay within 16 bits as in
            // a conforming stream).
            mb.qp = static_cast<KelUint8>(rng() % 41);
            const int range = std::max(1, 24 >> (mb.qp / 6));
            auto level = [&] { return static_cast<KelInt16>(static_cast<int>(rng() % (2 * range + 1)) - range); };
            const bool i16 = rng() & 1;
            mb.mode = dec.mode = i16 ? KEL_CODEC_MB_INTRA16x16 : KEL_CODEC_MB_INTRA4x4;
            // Chroma numbers its modes as DC 0, horizontal 1, vertical 2, plane 3. DC is always
            // possible, and plane needs left, top and corner together. Macroblock 0 has no
            // neighbours, so only DC remains.
            std::vector<KelUint8> chroma = {0};
            if (left) chroma.push_back(1);
            if (up) chroma.push_back(2);
            if ((avail & 13) == 13) chroma.push_back(3);
            mb.intraChromaPredMode = chroma[rng() % chroma.size()];
            s->cbpC = static_cast<KelUint8>(rng() % 3);
            if (i16) {
                // Intra 16x16 numbers its modes differently from chroma: vertical 0, horizontal 1,
                // DC 2, plane 3. The same neighbour tests therefore add other numbers here.
                std::vector<KelUint8> luma = {2};
                if (up) luma.push_back(0);
                if (left) luma.push_back(1);
                if ((avail & 13) == 13) luma.push_back(3);
                mb.intraPredModes[0] = luma[rng() % luma.size()];
                s->cbpY = (rng() & 1) ? 15 : 0;
                for (KelInt16 &dc : w.dcIntraY)
                    if (rng() & 1) dc = level();
            } else {
                s->cbpY = static_cast<KelUint8>(rng() % 16);
                for (int blk = 0; blk < 16; ++blk) {
                    const KelUint8 f = KelTestH264::Intra4x4Flags(blk, left, up, upRight, upLeft);
                    std::vector<KelUint8> modes;
                    // A mode is allowed if all the neighbours it reads are present. With only the
                    // left column (8), the modes are 1, 2 and 8.
                    for (KelUint8 m = 0; m < 9; ++m)
                        if ((f & kNeeds4x4[m]) == kNeeds4x4[m]) modes.push_back(m);
                    const KelUint8 mode = modes[rng() % modes.size()];
                    const KelUint8 predicted = KelIntraPredMode4x4_(&dec, static_cast<KelUint32>(blk), kW, f);
                    // Stored only after the prediction was taken and before the next block, whose
                    // prediction reads it. With 2 predicted, mode 2 becomes 0x80, mode 1 stays
                    // 0x01 and mode 5 becomes 0x45; the stream then codes a mode above the
                    // prediction as one less, here 4.
                    dec.intraPredModes[blk] = mode;
                    // The writer's form: 0x80 for the predicted mode, else
                    // the mode, with 0x40 when it lies above the prediction.
                    mb.intraPredModes[blk] =
                        mode == predicted ? 0x80 : static_cast<KelUint8>(mode | (mode > predicted ? 0x40 : 0));
                }
            }
            for (int i = 0; i < 256; ++i) {
                const int r = (i % 64) / 8, c = i % 8;
                if ((s->cbpY >> (i / 64) & 1) && !(i16 && r % 4 == 0 && c % 4 == 0) && rng() % 4 == 0)
                    w.coefIntraY[i] = level();
            }
            for (int i = 0; i < 4 && s->cbpC; ++i) w.dcIntraCb[i] = level(), w.dcIntraCr[i] = level();
            for (int i = 0; i < 64 && s->cbpC == 2; ++i)
                if (i % 16 && rng() % 4 == 0) w.coefIntraCb[i] = level(), w.coefIntraCr[i] = level();
            const KelUint8 cbpY = s->cbpY, cbpC = s->cbpC;
            wr.PutMb(a);

            const int mx = 16 * static_cast<int>(a % kW), my = 16 * static_cast<int>(a / kW);
            KelUint8 *y = frame.data() + my * kPitch + mx;
            // For block (3, 1) this gives 64 + 32 + 4 = 100: 8x8 block 1, row 4, column 4.
            auto luma4x4 = [&](int bx, int by) {  // levels of the 4x4 block at (bx, by), pitch 8
                return w.coefIntraY + 64 * ((by / 2) * 2 + bx / 2) + 32 * (by % 2) + 4 * (bx % 2);
            };
            if (i16) {
                KelUint8 pred[256];
                // The prediction is built in a buffer of its own from the finished macroblocks
                // around this one, then copied in whole. No block of an Intra 16x16 macroblock
                // predicts from another, so the residuals can all follow afterwards.
                EXPECT_EQ(KelIntraL16x16Compensate_(y, kPitch, pred, 16, avail, mb.intraPredModes[0]), 0);
                PutBlock(&frame, 0, kPitch, mx, my, pred, 16);
                KelInt16 dc[16];
                // Runs even when cbpY is 0, because the DC levels were sent anyway; the AC levels
                // are then zero and each 4x4 block gets only its DC. The levels are read after
                // PutMb, so this relies on the writer leaving them unchanged.
                KelDequantInvTrans4x4Dc_(w.dcIntraY, 4, dc, 4, mb.qp);
                for (int b = 0; b < 16; ++b) {
                    const int bx = b % 4, by = b / 4;
                    KelInt16 res[16];
                    KelDequantInvTrans4x4NoDcDequant_(luma4x4(bx, by), 8, res, 4, mb.qp, dc[b], KelInvTrans4x4_C_);
                    AddBlock(&frame, 0, kPitch, mx + 4 * bx, my + 4 * by, res, 4);
                }
            } else {
                // Blocks go in coding order, and each must be complete, prediction plus residual,
                // before the next one is predicted, because the next may read its samples.
                for (int blk = 0; blk < 16; ++blk) {
                    const int bx = KelTestH264::BlkX(blk), by = KelTestH264::BlkY(blk);
                    KelUint8 pred[16];
                    EXPECT_EQ(KelIntraL4x4Compensate_(y + 4 * by * kPitch + 4 * bx, kPitch, pred, 4,
                                                      KelTestH264::Intra4x4Flags(blk, left, up, upRight, upLeft),
                                                      dec.intraPredModes[blk]),
                              0);
                    PutBlock(&frame, 0, kPitch, mx + 4 * bx, my + 4 * by, pred, 4);
                    // The test comes after the prediction was put in place: an uncoded block still
                    // shows its prediction.
                    if (!(cbpY >> (blk / 4) & 1)) continue;
                    KelInt16 res[16];
                    KelDequantInvTrans4x4_(luma4x4(bx, by), 8, res, 4, mb.qp, KelInvTrans4x4_C_);
                    AddBlock(&frame, 0, kPitch, mx + 4 * bx, my + 4 * by, res, 4);
                }
            }
            // Each chroma plane is predicted as one 8x8 block. The residual is added only after
            // this loop, since PutBlock would wipe it out.
            for (int k = 0; k < 2; ++k) {
                KelUint8 pred[64];
                const size_t plane = kLuma + (k ? kChroma : 0);
                EXPECT_EQ(KelIntraC8x8Compensate_(frame.data() + plane + (my / 2) * kPitchC + mx / 2, kPitchC, pred, 8,
                                                  avail, mb.intraChromaPredMode),
                          0);
                PutBlock(&frame, plane, kPitchC, mx / 2, my / 2, pred, 8);
            }
            AddChromaResidual(&frame, a, {w.dcIntraCb, w.dcIntraCr}, {w.coefIntraCb, w.coefIntraCr}, cbpC,
                              ChromaQpOf(mb.qp, chromaOffset));
        }
        wr.EndSlice();
        frames->push_back(frame);
    }
    return wr.out;
}

TEST(KelH264EncFfmpeg, DecodesOurIntraResidualsToOurReconstruction) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    struct Case {
        bool cabac, t8x8;
        int chromaOffset;
    } cases[] = {{false, false, -6}, {false, true, 4}, {true, false, 6}, {true, true, -3}};
    // Each pairing of entropy coder and transform setting comes with its own chroma offset, two of
    // them negative and two positive, including the limits used here, -6 and 6.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cabac ? "CABAC" : "CAVLC") + (c.t8x8 ? " 8x8" : "") + " chroma offset " +
                     std::to_string(c.chromaOffset));
        std::vector<Frame> frames;
        const Written w = WriteIntraStream(c.cabac, c.t8x8, c.chromaOffset, rng, &frames);
        ExpectFfmpegDecodesTo(w.stream, frames);
#if KEL_HAVE_OPENH264
        // libopenh264's decoder as a second oracle.
        const std::vector<uint8_t> got = KelTestOpenH264Decode(w.stream, w.ends);
        // The size must be checked first, because the comparison below takes only a start position
        // in the decoder's output.
        ASSERT_EQ(got.size(), frames.size() * frames[0].size());
        for (size_t p = 0; p < frames.size(); ++p)
            EXPECT_TRUE(std::equal(frames[p].begin(), frames[p].end(), got.begin() + p * frames[0].size()))
                << "libopenh264, picture " << p;
#endif
    }
}

// ---- The encoder's own residual path against the decoders ----

// lavfi's test pictures at the oracle's size, yuv420p, from one ffmpeg run.
std::vector<Frame> LavfiFrames(int n) {
    const keltest::RunResult r = keltest::RunToEnd(
        {KelTestFindProgram("ffmpeg"), "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=" + std::to_string(16 * kW) + "x" + std::to_string(16 * kH) + ":rate=25", "-frames:v",
         std::to_string(n), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
        "");
    std::vector<Frame> frames;
    const size_t size = kLuma + 2 * kChroma;
    // Only whole pictures are taken, and a failed run yields none, so the caller has to check the
    // count before using them.
    for (size_t at = 0; r.status == 0 && at + size <= r.output.size(); at += size)
        frames.emplace_back(r.output.begin() + static_cast<long>(at), r.output.begin() + static_cast<long>(at + size));
    return frames;
}

// A plane with a replicated border of `pad` samples, as motion compensation reads it.
struct Padded {
    std::vector<KelUint8> buf;
    // Luma gets 80 + 2 * 32 = 144 samples per row, so its picture starts at 32 * 144 + 32 = 4640
    // in the buffer.
    KelInt32 pitch, pad;
    Padded(const KelUint8 *plane, int w, int h, int padding) : pitch(w + 2 * padding), pad(padding) {
        buf.assign(static_cast<size_t>(pitch * (h + 2 * pad)), 0);
        // The picture has to be in place before the border is filled, because the border repeats
        // its edge samples.
        for (int r = 0; r < h; ++r) std::memcpy(Start() + r * pitch, plane + r * w, static_cast<size_t>(w));
        KelImagePad_(Start(), pitch, static_cast<KelUint32>(w), static_cast<KelUint32>(h), true, true,
                     static_cast<KelUint32>(pad));
    }
    // First sample of the picture itself. Offsets of up to pad samples outside the picture still
    // land in the buffer.
    KelUint8 *Start() { return buf.data() + pad * pitch + pad; }
};

struct PathCase {
    // iCodingMode is passed on to the layer. With 0, the mode decision alone has to leave an Intra
    // 4x4 macroblock coded and reconstructed; with other values the blocks are coded in a separate
    // step afterwards.
    bool cabac, t8x8;
    int chromaOffset;
    KelUint32 iCodingMode;
};

// An IDR picture coded by the intra mode decision and the intra paths, then
// P pictures of P_L0_16x16 macroblocks predicted with one known vector per
// picture (so every vector predictor equals it after the first macroblock)
// and coded by the transform-quantise-reconstruct path: elimination on and
// off, 4x4 and 8x8 chosen by the RD cost, coefficient planes shared with the
// residual planes or not, every QP from 0 to 51. Our reconstruction is what
// the paths wrote into the picture.
Written WritePathStream(const PathCase &c, const std::vector<Frame> &src, std::mt19937 &rng,
                        std::vector<Frame> *frames) {
    EncStream wr(c.cabac, c.t8x8, c.chromaOffset);
    wr.layer.iCodingMode = c.iCodingMode;
    KelH264EncSlice *es = wr.es.get();
    KelSlice *s = wr.s;
    KelSliceSetInvTrans4x4Fn(s, false);
    constexpr int kPitch = 16 * kW, kPitchC = 8 * kW;
    Frame rec(kLuma + 2 * kChroma, 0);
    static constexpr KelMv kVectors[] = {{5, -3}, {-9, 6}, {0, 0}, {14, 7}};
    std::vector<KelInt16> coefY(256), coefCb(64), coefCr(64), resY(256), resCb(64), resCr(64);
    for (int pic = 0; pic < static_cast<int>(src.size()); ++pic) {
        const bool idr = pic == 0;
        const Frame &in = src[static_cast<size_t>(pic)];
        // A snapshot of the previous picture. rec is overwritten macroblock by macroblock, while
        // motion compensation must read samples that are still those of the reference.
        const Frame ref = rec;
        Padded refY(ref.data(), kPitch, 16 * kH, 32), refCb(ref.data() + kLuma, kPitchC, 8 * kH, 16),
            refCr(ref.data() + kLuma + kChroma, kPitchC, 8 * kH, 16);
        // Vectors are in quarter samples, so (-9, 6) means 2.25 to the left and 1.5 down. Picture
        // 0 is the IDR, so the four source pictures use the entries after the first.
        const KelMv mv = kVectors[static_cast<size_t>(pic) % 4];
        wr.BeginSlice(pic, idr ? KEL_CODEC_SLICE_I : KEL_CODEC_SLICE_P, 26);
        for (KelUint32 a = 0; a < kNumMbs; ++a) {
            KelMb &mb = wr.mbs[a];
            mb = KelMb{};
            const int mx = 16 * static_cast<int>(a % kW), my = 16 * static_cast<int>(a / kW);
            const KelUint8 *srcY = in.data() + my * kPitch + mx;
            const KelUint8 *srcCb = in.data() + kLuma + (my / 2) * kPitchC + mx / 2;
            const KelUint8 *srcCr = srcCb + kChroma;
            KelUint8 *recY = rec.data() + my * kPitch + mx;
            KelUint8 *recCb = rec.data() + kLuma + (my / 2) * kPitchC + mx / 2;
            KelUint8 *recCr = recCb + kChroma;
            const auto qp = static_cast<KelUint8>(rng() % 52);
            const auto qpC = static_cast<KelUint32>(ChromaQpOf(qp, c.chromaOffset));
            mb.qp = qp;
            if (idr) {
                // The decision reads the macroblock's QP from the slice, which
                // the writer holds at the last coded QP.
                const KelUint8 lastQp = s->qp;
                s->qp = qp;
                // The neighbour state has to be set for this macroblock before the mode decision,
                // which works on the same slice.
                KelSetBlkNeighbors(s->blkNeighbors, Flags(a));
                KelUint32 cost = 0;
                KelUint8 mode = 0, chromaMode = 0;
                KelChooseBestIntraLumaMode(es, &wr.layer, &mb, Flags(a), srcY, kPitch, recY, kPitch, &cost, &mode);
                KelIntraChromaPrediction(srcCb, srcCr, kPitchC, recCb, recCr, kPitchC, Flags(a),
                                         static_cast<KelUint32>(KelTblLambda[qp]), &cost, &chromaMode,
                                         es->ws.predIntraCb, es->ws.predIntraCr);
                mb.intraChromaPredMode = chromaMode;
                // Chroma is coded from the prediction that the chroma mode search just left in the
                // workspace, and the result goes straight into rec, where later macroblocks
                // predict from it.
                KelTransQuantReconIntraC_(srcCb, srcCr, kPitchC, resCb.data(), resCr.data(), 8, recCb, recCr, kPitchC,
                                          es, qpC);
                mb.mode = mode;
                if (mode == KEL_CODEC_MB_INTRA16x16) {
                    KelTransQuantReconIntra16x16Y_(srcY, kPitch, resY.data(), 16, recY, kPitch, es, qp);
                } else if (c.iCodingMode != 0) {
                    // The fast search chose the modes on source samples.
                    KelEncCodeIntra4x4Blocks_(es, &mb, srcY, kPitch, recY, kPitch, resY.data(), qp);
                }
                // The intra paths keep their own patterns, while the writer reads cbpY and cbpC,
                // so they are copied over. The slice QP goes back to the last coded one, because
                // mb_qp_delta is written relative to it.
                s->cbpY = s->cbpIntraY;
                s->cbpC = s->cbpIntraC;
                s->qp = lastQp;
            } else {
                mb.mode = KEL_CODEC_MB_P;
                mb.mbType = 0;
                // Macroblock 0 has no neighbours, so its predictor is zero and the whole vector is
                // sent. From then on the neighbours all carry this vector, and the difference is
                // zero.
                const KelMv mvd = a == 0 ? mv : KelMv{0, 0};
                for (KelMv &d : mb.mvd) d = mvd;
                KelInterpolateLumaAt(refY.Start(), refY.pitch, kPitch, 16 * kH, mx, my, mv.x, mv.y, es->ws.predY, 16,
                                     16, 16);
                KelInterpolateChromaAt(refCb.Start(), refCb.pitch, kPitchC, 8 * kH, mx / 2, my / 2, mv.x, mv.y,
                                       es->ws.predCb, 8, 8, 8);
                KelInterpolateChromaAt(refCr.Start(), refCr.pitch, kPitchC, 8 * kH, mx / 2, my / 2, mv.x, mv.y,
                                       es->ws.predCr, 8, 8, 8);
                const bool zeroing = rng() & 1, inPlace = rng() & 1;
                KelInt16 *cy = inPlace ? resY.data() : coefY.data(), *ccb = inPlace ? resCb.data() : coefCb.data();
                KelInt16 *ccr = inPlace ? resCr.data() : coefCr.data();
                // Each call runs the whole path again and overwrites the levels, the
                // reconstruction and the transform flag, so what remains is the result of the last
                // call and not of the cheapest one.
                auto code = [&](KelUint8 t8) {
                    mb.transform8x8 = t8;
                    KelTransQuantRecon_(srcY, srcCb, srcCr, kPitch, kPitchC, cy, ccb, ccr, 16, 8, resY.data(),
                                        resCb.data(), resCr.data(), 16, 8, recY, recCb, recCr, kPitch, kPitchC, es, qp,
                                        qpC, false, &mb.transform8x8, zeroing, true);
                    return KelTransQuantGetRDCost(es, t8, qp, srcY, kPitch, recY, kPitch);
                };
                // The 8x8 transform is tried first, then 4x4. If 4x4 costs more, say 120 against
                // 100, a third run restores the 8x8 result; on a tie the 4x4 result stays.
                if (c.t8x8) {
                    const double cost8 = code(1);
                    if (code(0) > cost8) code(1);
                } else {
                    code(0);
                }
            }
            wr.PutMb(a);
        }
        wr.EndSlice();
        frames->push_back(rec);
    }
    return wr.out;
}

TEST(KelH264EncFfmpeg, DecodesTheResidualPathToOurReconstruction) {
    if (KelTestFindProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    const std::vector<Frame> src = LavfiFrames(4);
    // The later steps rely on having pictures: the comparison takes its picture size from
    // frames[0], which an empty source would leave without an element.
    ASSERT_EQ(src.size(), 4u);
    // The four cases pair every entropy coder with every transform setting and cover the intra
    // search settings 0, 1 and 2, with 0 used twice.
    const PathCase cases[] = {{false, false, 0, 0}, {false, true, -4, 1}, {true, false, 5, 2}, {true, true, 2, 0}};
    for (const PathCase &c : cases) {
        SCOPED_TRACE(std::string(c.cabac ? "CABAC" : "CAVLC") + (c.t8x8 ? " 8x8" : "") + " chroma offset " +
                     std::to_string(c.chromaOffset) + " intra search " + std::to_string(c.iCodingMode));
        std::vector<Frame> frames;
        const Written w = WritePathStream(c, src, rng, &frames);
        ExpectFfmpegDecodesTo(w.stream, frames);
#if KEL_HAVE_OPENH264
        // libopenh264 derives the chroma QP of edges from the mean luma QP;
        // with deblocking off the whole picture must match.
        const std::vector<uint8_t> got = KelTestOpenH264Decode(w.stream, w.ends);
        ASSERT_EQ(got.size(), frames.size() * frames[0].size());
        for (size_t p = 0; p < frames.size(); ++p)
            EXPECT_TRUE(std::equal(frames[p].begin(), frames[p].end(), got.begin() + static_cast<long>(p * frames[0].size())))
                << "libopenh264, picture " << p;
#endif
    }
}

}  // namespace
