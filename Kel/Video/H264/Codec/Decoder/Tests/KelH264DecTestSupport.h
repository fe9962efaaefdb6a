// Test support of the decoder's parser tests: a test-side slice loop that
// runs our readers over a whole Annex B stream and records, under the names
// ffmpeg's trace_headers uses, every picture parameter set and slice header
// field, and per picture each macroblock's kind and QP in the letters of
// ffmpeg's "-debug mb_type+qp" maps; and the readers of those two ffmpeg
// outputs. (The decoder's own slice loop comes with NAL decoding.)
#ifndef KEL_VIDEO_H264_CODEC_DECODER_TESTS_KELH264DECTESTSUPPORT_H
#define KEL_VIDEO_H264_CODEC_DECODER_TESTS_KELH264DECTESTSUPPORT_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Testing/KelTestSvcStreams.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecMbLayer.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntax.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecSliceLoop.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

namespace KelH264DecTest {

using Bytes = std::vector<KelUint8>;
using Fields = std::map<std::string, long long>;
namespace fs = std::filesystem;

// The fixtures beside this file, from whatever folder the program runs in.
inline fs::path FixtureDir() { return fs::path(KelTestSourcePath(__FILE__)).parent_path() / "Fixtures"; }

// The shared SVC and AVC streams with their expected digests.
inline fs::path SvcStreamDir() { return KelTestSvcStreamDir(); }

// A path that cannot be opened gives an empty vector, not an error, and SplitStream then finds no
// start code in it.
inline Bytes ReadFile(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One unit with its own copy of the payload, so it stays valid after the buffers it was read
// through are gone.
struct Nal {
    KelUint8 refIdc;
    KelUint8 type;
    Bytes rbsp;  // after the one-byte header, emulation prevention removed
};

// The NAL units of an Annex B stream. The stream is cut at its start codes
// first (the NAL reader takes at most 100000 bytes at once); each unit then
// goes through our NAL unit reader. Stops at the first unit it refuses.
inline std::vector<Nal> SplitStream(const Bytes &stream) {
    // Offsets of the three-byte start codes 00 00 01. With a four-byte code the match is one byte
    // in: 00 00 00 01 at offset 0 gives start 1, and in mid-stream the extra zero stays at the
    // tail of the unit before.
    std::vector<size_t> starts;
    // Writing the bound as i + 3 <= size keeps a stream shorter than three bytes from wrapping the
    // unsigned size below zero.
    for (size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i);
    KelTestAllocator alloc;
    std::vector<Nal> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each piece keeps its own start code and runs up to the next one; the last piece runs to
        // the end of the stream.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        KelDataBuffer src, dst;
        KelDataBufferConstruct(&src, end - starts[k], alloc.Get());
        KelDataBufferWriteBytes(&src, stream.data() + starts[k], end - starts[k]);
        // The NAL reader has to begin at the start code, so the position goes back to bit 0 after
        // the write.
        KelDataBufferSetBitPosition(&src, 0);
        // Removing emulation prevention only shortens the data, so the source size plus 16 bytes
        // has room for the payload.
        KelDataBufferConstruct(&dst, end - starts[k] + 16, alloc.Get());
        KelUint8 refIdc = 0, type = 0;
        KelBool more = false;
        const bool ok = KelGetNalUnitFromDataBuffer(&src, &dst, &refIdc, &type, &more, true) == KEL_H264_STATUS_Success;
        // The payload is copied out here because dst is destructed just below.
        if (ok) nals.push_back({refIdc, type, Bytes(dst.start, dst.start + dst.length)});
        KelDataBufferDestruct(&src);
        KelDataBufferDestruct(&dst);
        // Checked only after both destructs, so a refused unit releases its buffers too. The units
        // gathered before it are still returned.
        if (!ok) break;
    }
    return nals;
}

// One macroblock as ffmpeg's debug map shows it: QP, kind, partitioning.
struct MbView {
    int qp;
    char kind;
    char part;
    // Memberwise equality also lets whole Picture vectors be compared with ==.
    bool operator==(const MbView &) const = default;
};
using Picture = std::vector<MbView>;

// Maps our macroblock modes to the map's letters. Both small intra kinds share 'i', so 4x4 and 8x8
// intra cannot be told apart in a view.
inline MbView ViewOf(const KelMb &mb) {
    // Indexed by mbType for inter macroblocks: 0 is blank, 1 is '-', 2 is '|', and 3 and 4 both
    // give '+'.
    static constexpr char kParts[5] = {' ', '-', '|', '+', '+'};
    switch (mb.mode) {
    case KEL_CODEC_MB_INTRA4x4:
    case KEL_CODEC_MB_INTRA8x8: return {mb.qp, 'i', ' '};
    case KEL_CODEC_MB_INTRA16x16: return {mb.qp, 'I', ' '};
    // PCM reports QP 0 whatever mb.qp holds, and the 'P' stands for PCM, not for a predicted
    // macroblock.
    case KEL_CODEC_MB_IPCM: return {0, 'P', ' '};
    case KEL_CODEC_MB_PSKIP: return {mb.qp, 'S', ' '};
    // Every mode not named above counts as inter. The range check keeps mbType inside kParts; 5 or
    // more shows as '?', which makes an unexpected type visible in a comparison.
    default: return {mb.qp, '>', mb.mbType < 5 ? kParts[mb.mbType] : '?'};
    }
}

struct Parsed {
    std::vector<Fields> pps;     // every PPS in stream order
    std::vector<Fields> slices;  // every slice header in stream order
    // One entry for each slice header with first_mb_in_slice 0, in decoding order.
    std::vector<Picture> pictures;
    // Filled without stopping the parse, so one run can report several units.
    std::vector<std::string> errors;  // what failed, where
};

// The keys have to be spelled as trace_headers prints them, because FfmpegTrace stores its values
// under the printed names.
inline Fields PpsFields(const KelH264Pps &p) {
    return {{"pic_parameter_set_id", p.pic_parameter_set_id},
            {"seq_parameter_set_id", p.seq_parameter_set_id},
            {"entropy_coding_mode_flag", p.entropy_coding_mode_flag},
            {"bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag},
            {"num_slice_groups_minus1", p.num_slice_groups_minus1},
            {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1},
            {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1},
            {"weighted_pred_flag", p.weighted_pred_flag},
            {"weighted_bipred_idc", p.weighted_bipred_idc},
            {"pic_init_qp_minus26", p.pic_init_qp_minus26},
            {"chroma_qp_index_offset", p.chroma_qp_index_offset},
            {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
            {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
            {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag},
            {"transform_8x8_mode_flag", p.transform_8x8_mode_flag},
            {"pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag},
            {"second_chroma_qp_index_offset", p.second_chroma_qp_index_offset}};
}

// Needs a header that was read successfully, since l.pps is dereferenced.
inline Fields SliceFields(const KelH264SliceHeader &h, const KelH264DecSLyrData &l, bool idr) {
    const KelRefPicSyntax &r = l.refPicState;
    const KelPredWeightTable &w = h.predWeightTable;
    Fields f = {{"first_mb_in_slice", h.first_mb_in_slice},
                {"slice_type%5", h.slice_type % 5},
                {"pic_parameter_set_id", l.pps->pic_parameter_set_id},
                {"frame_num", h.frame_num},
                {"pic_order_cnt_lsb", l.pic_order_cnt_lsb},
                {"num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag},
                {"num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active_minus1},
                {"ref_pic_list_modification_flag_l0", r.refPicListModificationFlagL0},
                {"adaptive_ref_pic_marking_mode_flag", r.adaptiveRefPicMarkingModeFlag},
                {"cabac_init_idc", h.cabac_init_idc},
                {"slice_qp_delta", h.slice_qp_delta},
                {"disable_deblocking_filter_idc", h.disable_deblocking_filter_idc},
                {"slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset_div2},
                {"slice_beta_offset_div2", h.slice_beta_offset_div2},
                {"luma_log2_weight_denom", w.lumaLog2WeightDenom},
                {"chroma_log2_weight_denom", w.chromaLog2WeightDenom}};
    // Only IDR slices carry these three, so for other slices the keys are absent rather than 0.
    if (idr) {
        f["idr_pic_id"] = l.idr_pic_id;
        f["no_output_of_prior_pics_flag"] = r.noOutputOfPriorPicsFlag;
        f["long_term_reference_flag"] = r.longTermReferenceFlag;
    }
    // All 16 entries are stored, including those past the end of the slice's own lists. The
    // subscript follows the trace's spelling, as in luma_weight_l0_flag[3].
    for (int i = 0; i < 16; ++i) {
        const std::string k = "[" + std::to_string(i) + "]";
        f["modification_of_pic_nums_idc" + k] = r.modificationOfPicNumsIdc[i];
        f["abs_diff_pic_num_minus1" + k] = r.absDiffPicNumMinus1[i];
        f["memory_management_control_operation" + k] = r.memoryManagementControlOperation[i];
        f["difference_of_pic_nums_minus1" + k] = r.differenceOfPicNumsMinus1[i];
        f["luma_weight_l0_flag" + k] = w.lumaWeightFlag[i];
        f["chroma_weight_l0_flag" + k] = w.chromaWeightFlag[i];
        // Weight and offset are coded only behind a set flag. Leaving them out otherwise keeps
        // inferred defaults from looking like fields that were read.
        if (w.lumaWeightFlag[i]) {
            f["luma_weight_l0" + k] = w.lumaWeight[i];
            f["luma_offset_l0" + k] = w.lumaOffset[i];
        }
        if (w.chromaWeightFlag[i])
            for (int c = 0; c < 2; ++c) {
                // The second subscript is the chroma component, 0 for Cb and 1 for Cr, as in
                // chroma_weight_l0[2][1].
                f["chroma_weight_l0" + k + "[" + std::to_string(c) + "]"] = w.chromaWeight[i][c];
                f["chroma_offset_l0" + k + "[" + std::to_string(c) + "]"] = w.chromaOffset[i][c];
            }
    }
    return f;
}

// Parses a whole stream of one layer (AVC) with our readers.
inline Parsed ParseStream(const Bytes &stream) {
    Parsed out;
    auto sps = std::make_unique<KelH264SpsList>();
    auto pps = std::make_unique<KelH264PpsList>();
    // Lives through the whole stream: the active parameter sets and the geometry found at one
    // slice serve the slices after it.
    KelH264DecSLyrData layer{};
    // Owns the macroblocks that layer.mbs points into; sliceMap does the same for layer.sliceMap.
    // Both must outlive every use of layer.
    std::vector<KelMb> mbs;
    std::vector<KelUint8> sliceMap;
    SliceLoop loop;
    int nalIndex = 0;
    for (Nal &n : SplitStream(stream)) {
        const std::string where = "NAL " + std::to_string(nalIndex++) + " (type " + std::to_string(n.type) + "): ";
        KelBitstream bs;
        n.rbsp.resize(n.rbsp.size());
        KelBitstreamConstruct(&bs, n.rbsp.data(), n.rbsp.size());
        if (n.type == KEL_H264_NAL_SPS) {
            KelH264Sps *slot = nullptr;
            // A result of 0 or less is a refusal. It is recorded and parsing goes on, so later
            // slices may report errors that follow from it.
            if (KelGetSpsRbspToTheList(&bs, sps.get(), &slot, false) <= 0) out.errors.push_back(where + "SPS refused");
        } else if (n.type == KEL_H264_NAL_PPS) {
            // Points at the list entry that was filled, and is read only after a successful parse.
            KelH264Pps *slot = nullptr;
            if (KelGetPpsRbsp(&bs, pps.get(), &slot) <= 0) {
                out.errors.push_back(where + "PPS refused");
            } else {
                out.pps.push_back(PpsFields(*slot));
            }
        } else if (n.type == 1 || n.type == 5) {
            KelSlice *s = loop.Slice();
            KelBitstreamConstruct(&s->bs, n.rbsp.data(), n.rbsp.size());
            // Header, NAL header and reference picture state are cleared for each slice. Otherwise
            // a field that this slice does not carry could show an earlier slice's value in
            // SliceFields.
            s->header = KelH264SliceHeader{};
            layer.nalHeader = KelH264NalUnitHeader{};
            layer.nalHeader.nal_ref_idc = n.refIdc;
            layer.nalHeader.nal_unit_type = n.type;
            layer.nalHeader.idr_flag = n.type == 5;
            layer.refPicState = KelRefPicSyntax{};
            KelUint bits = 0;
            const KelH264Status st = KelGetSliceHeaderAvc(sps.get(), pps.get(), &layer, s, &bits);
            // SpsChanged also means that the header was read; it only adds that the geometry must
            // be set up anew. After any other failure the slice leaves nothing but its error.
            if (st != KEL_H264_STATUS_Success && st != KEL_H264_STATUS_SpsChanged) {
                out.errors.push_back(where + KelH264StatusGetString(st));
                continue;
            }
            // Has to come before NewPicture and Run, which work on the layer's arrays. For a
            // 1280x720 stream the fields hold 79 and 44, giving 80 x 45 = 3600 macroblocks. Map
            // units equal macroblock rows only in frame-only streams.
            if (st == KEL_H264_STATUS_SpsChanged) {
                layer.mbWidth = static_cast<KelUint16>(layer.sps->pic_width_in_mbs_minus1 + 1);
                layer.mbHeight = static_cast<KelUint16>(layer.sps->pic_height_in_map_units_minus1 + 1);
                layer.numMbs = layer.mbWidth * layer.mbHeight;
                mbs.assign(layer.numMbs, KelMb{});
                sliceMap.assign(layer.numMbs, 0);
                // Set again after each assign, because assign may move the vector's storage.
                layer.mbs = mbs.data();
                layer.sliceMap = sliceMap.data();
            }
            // Recorded before the macroblocks are parsed, so a slice that fails in Run still has
            // its header here.
            out.slices.push_back(SliceFields(s->header, layer, n.type == 5));
            // A slice starting at macroblock 0 opens a picture; other slices continue the current
            // one.
            if (s->header.first_mb_in_slice == 0) {
                loop.NewPicture(&layer);
                out.pictures.emplace_back();
            }
            std::string why;
            if (!loop.Run(&layer, &why)) out.errors.push_back(where + why);
            // The view is rebuilt from the whole macroblock array after every slice, so the last
            // slice of a picture leaves the final map. The check covers a stream whose first
            // readable slice does not start at macroblock 0.
            if (!out.pictures.empty()) {
                out.pictures.back().clear();
                for (const KelMb &mb : mbs) out.pictures.back().push_back(ViewOf(mb));
            }
        }
    }
    return out;
}

// ---- ffmpeg's views ----

struct TraceSection {
    // The last line before the section that was not a field, such as the name of the syntax
    // structure.
    std::string heading;
    // A name that occurs twice in a section keeps its last value.
    Fields values;
};

// The trace_headers sections of the stream's packets (not the extradata).
inline std::vector<TraceSection> FfmpegTrace(const fs::path &stream, bool *ran) {
    // Stream copy sends the packets through the filter without decoding them, and the null output
    // discards them. ffmpeg logs to standard error, hence the merged output.
    const keltest::RunResult r = keltest::RunToEnd({KelTestFindProgram("ffmpeg"), "-hide_banner", "-loglevel", "trace",
                                                    "-i", stream.string(), "-c:v", "copy", "-bsf:v", "trace_headers",
                                                    "-f", "null", "-"},
                                                   "", keltest::PeerOptions::MergedErrors());
    *ran = r.status == 0;
    // The output is parsed even after a failed run, so a caller must look at ran before relying on
    // the sections.
    std::vector<TraceSection> out;
    std::istringstream in(r.output);
    std::string line, heading;
    bool inPackets = false;
    while (std::getline(in, line)) {
        if (line.rfind("[trace_headers", 0) != 0) continue;
        line = line.substr(line.find("] ") + 2);
        // Sections printed before the first packet line belong to the extradata and are skipped.
        if (line.rfind("Packet:", 0) == 0) {
            inPackets = true;
            continue;
        }
        // Left in, a nal_unit_type line would fail the field pattern below and replace the
        // heading.
        if (!inPackets || line.rfind("nal_unit_type:", 0) == 0) continue;
        std::istringstream e(line);
        long position;
        std::string name, bits, eq;
        long long value;
        // A field line reads like "0 first_mb_in_slice 1 = 0": bit position, name, raw bits,
        // equals sign, value. The bits are read as text because they may have leading zeros or be
        // long.
        if (e >> position >> name >> bits >> eq >> value && eq == "=") {
            // Bit position 0 is the first field of a unit, so it opens a new section under the
            // latest heading.
            if (position == 0) out.push_back({heading, {}});
            if (!out.empty()) out.back().values[name] = value;
        } else if (!line.empty()) {
            heading = line;
        }
    }
    return out;
}

// ffmpeg's per-macroblock maps ("-debug mb_type+qp"), one picture per
// decoded frame, in decoding order (the fixtures have no B pictures). Only
// the decoder instance that logs last counts: ffmpeg probes the stream with
// another one first.
inline std::vector<Picture> FfmpegMbMaps(const fs::path &stream, KelUint32 mbWidth, KelUint32 mbHeight, bool *ran) {
    // With a single thread, one decoder context logs the rows in decoding order. The debug option
    // stands before -i so that it applies to the decoder.
    const keltest::RunResult r = keltest::RunToEnd({KelTestFindProgram("ffmpeg"), "-hide_banner", "-threads", "1",
                                                    "-debug", "mb_type+qp", "-i", stream.string(), "-f", "null", "-"},
                                                   "", keltest::PeerOptions::MergedErrors());
    *ran = r.status == 0;
    // Finished pictures by decoder instance; rows holds the picture each instance is still
    // filling. Keeping them apart stops the probing decoder's rows from mixing with the real ones.
    std::map<std::string, std::vector<Picture>> byInstance;
    std::map<std::string, Picture> rows;
    std::string last;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("[h264 @ ");
        if (at == std::string::npos) continue;
        const size_t close = line.find("] ", at);
        if (close == std::string::npos) continue;
        // The log prefix with the context address serves as the key.
        const std::string instance = line.substr(at, close - at);
        const std::string body = line.substr(close + 2);
        // Each macroblock takes five columns, so a row of 80 needs 400 characters; anything
        // shorter is some other message.
        if (body.size() < 5 * mbWidth) continue;
        Picture row;
        for (KelUint32 k = 0; k < mbWidth; ++k) {
            const std::string e = body.substr(5 * k, 5);
            // The second column is the QP's last digit, present for one-digit and two-digit values
            // alike: "26I  " gives 26, 'I' and blank, " 7S  " gives 7 and 'S'. A line without it
            // is not a map row. The cast is needed because isdigit is undefined for negative char
            // values.
            if (!std::isdigit(static_cast<unsigned char>(e[1]))) break;
            row.push_back({std::stoi(e.substr(0, 2)), e[2], e[3]});
        }
        // A line that broke off part way is dropped whole, so rows stay aligned.
        if (row.size() != mbWidth) continue;
        last = instance;
        Picture &acc = rows[instance];
        acc.insert(acc.end(), row.begin(), row.end());
        // Rows carry no picture boundary, so a picture ends when its macroblock count is reached,
        // for example 3600 at 80 x 45. A picture left incomplete is not returned.
        if (acc.size() == static_cast<size_t>(mbWidth) * mbHeight) {
            byInstance[instance].push_back(acc);
            acc.clear();
        }
    }
    // If no map row was found, the lookup creates an empty list, and the caller gets no pictures.
    return byInstance[last];
}

}  // namespace KelH264DecTest

#endif
