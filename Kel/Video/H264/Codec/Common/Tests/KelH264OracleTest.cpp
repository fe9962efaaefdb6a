// Checks the parameter-set and SEI readers against an independent reader,
// and our SPS writer against an independent decoder:
// - streams made by x264 (Fixtures/make_fixtures.sh) are split and parsed by
//   our readers and compared field by field with ffmpeg's trace_headers
//   output for the same streams, committed beside them;
// - an SPS we write, with a PPS and an I_PCM picture around it, is decoded by
//   ffmpeg, which must report the cropped size and the sample aspect ratio and
//   give back the PCM samples inside the crop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"
#include "Kel/Video/H264/Common/KelH264Tl0PicIdxSei.h"
#include "Kel/Video/H264/Common/KelH264UserDataUnregisteredSei.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using Bytes = std::vector<KelUint8>;
namespace fs = std::filesystem;

// The directory is found from the path of the source, so the test does not depend on the working
// directory.
fs::path FixtureDir() { return fs::path(KelTestSourcePath(__FILE__)).parent_path() / "Fixtures"; }

// A file that can't be opened gives an empty result and no error; the test checks for that and
// reports the missing fixture.
Bytes ReadFile(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One section of the trace: a heading ("Sequence Parameter Set", ...) and its
// elements in order.
struct Element {
    // Bit offset inside the NAL unit, header included. An offset of 0 marks the start of a new
    // unit, and the offset of the last element gives the length of the unit.
    long position;
    std::string name;
    long long value;
};
struct Section {
    std::string heading;
    // Keeps repeated names in order. The SEI framing needs this, because ff_byte and the
    // last_payload elements occur once per byte or message and the map below would merge them.
    std::vector<Element> elements;
    std::map<std::string, long long> values;  // the last value of each name
};

// One "position name bits = value" line; false for any other line.
bool ParseElement(const std::string &line, Element *e) {
    // Reads five fields separated by spaces: "32 seq_parameter_set_id 1 = 0" gives position 32 and
    // value 0. A heading fails at the first number. The element may be partly filled when the
    // result is false, so callers use it only after true.
    std::istringstream in(line);
    std::string bits, eq;
    if (!(in >> e->position >> e->name >> bits >> eq >> e->value) || eq != "=") {
        return false;
    }
    // The third field must consist of 0 and 1 only, which keeps out other text that happens to
    // have the same layout.
    return bits.find_first_not_of("01") == std::string::npos;
}

// The NAL units after the extradata (which repeats the first parameter sets).
// A NAL unit's section starts at its element at position 0 and takes the
// heading before it; the headings of SEI payloads inside it are skipped.
std::vector<Section> ReadTrace(const fs::path &p) {
    std::ifstream f(p);
    std::string line, heading;
    std::vector<Section> sections;
    bool inPackets = false;
    while (std::getline(f, line)) {
        // rfind with start 0 is a prefix test. Lines before the first packet belong to the
        // extradata and would otherwise add its parameter sets a second time.
        if (line.rfind("Packet:", 0) == 0) {
            inPackets = true;
            continue;
        }
        // The nal_unit_type: lines must be dropped here, or they would be taken for headings
        // further down.
        if (!inPackets || line.rfind("nal_unit_type:", 0) == 0) {
            continue;
        }
        Element e;
        if (ParseElement(line, &e)) {
            if (e.position == 0) {
                // The heading is copied at this point, so headings of SEI payloads that follow
                // inside the unit can't change the section. The next unit brings its own heading
                // before its position 0.
                sections.push_back({heading, {}, {}});
            }
            // Elements seen before the first position 0 have no section to go to and are dropped.
            if (!sections.empty()) {
                sections.back().elements.push_back(e);
                sections.back().values[e.name] = e.value;
            }
        } else if (!line.empty()) {
            heading = line;
        }
    }
    return sections;
}

struct Nal {
    KelUint8 type;
    // Payload without the NAL header byte, which is why the SPS length check adds 8 bits.
    Bytes rbsp;
};

// Cuts a byte stream into its NAL units in stream order. On a reader error it records a test
// failure and returns the units found so far.
std::vector<Nal> SplitStream(const Bytes &stream) {
    KelTestAllocator alloc;
    KelDataBuffer src, dst;
    KelDataBufferConstruct(&src, stream.size(), alloc.Get());
    KelDataBufferWriteBytes(&src, stream.data(), stream.size());
    // The write leaves the position at the end of the data; reading has to start at bit 0.
    KelDataBufferSetBitPosition(&src, 0);
    // As large as the whole stream, so the payload of any one unit fits.
    KelDataBufferConstruct(&dst, stream.size(), alloc.Get());
    std::vector<Nal> nals;
    KelBool more = true;
    while (more) {
        KelUint8 refIdc = 0, type = 0;
        const KelH264Status s = KelGetNalUnitFromDataBuffer(&src, &dst, &refIdc, &type, &more, true);
        EXPECT_EQ(s, KEL_H264_STATUS_Success) << KelH264StatusGetString(s);
        // Leaves the loop instead of returning, so that both buffers are still released below.
        if (s != KEL_H264_STATUS_Success) {
            break;
        }
        // The bytes are copied because dst is reused for the next unit.
        nals.push_back({type, Bytes(dst.start, dst.start + dst.length)});
    }
    KelDataBufferDestruct(&src);
    KelDataBufferDestruct(&dst);
    return nals;
}

// Our SPS fields under ffmpeg's names.
std::map<std::string, long long> SpsFields(const KelH264Sps &s) {
    // The keys are the names in the trace, which differ from ours in places: num_ref_frames is
    // max_num_ref_frames there, and num_reorder_frames is max_num_reorder_frames. A field added to
    // the trace needs an entry here or in NotKept, or the test stops on it.
    const KelH264VuiParams &v = s.vui;
    std::map<std::string, long long> f = {
        {"profile_idc", s.profile_idc},
        {"level_idc", s.level_idc},
        {"seq_parameter_set_id", s.seq_parameter_set_id},
        {"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag},
        {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
        {"pic_order_cnt_type", s.pic_order_cnt_type},
        {"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4},
        {"max_num_ref_frames", s.num_ref_frames},
        {"gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag},
        {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
        {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
        {"direct_8x8_inference_flag", s.direct_8x8_inference_flag},
        {"frame_cropping_flag", s.frame_cropping_flag},
        {"frame_crop_left_offset", s.frame_crop_left_offset},
        {"frame_crop_right_offset", s.frame_crop_right_offset},
        {"frame_crop_top_offset", s.frame_crop_top_offset},
        {"frame_crop_bottom_offset", s.frame_crop_bottom_offset},
        {"vui_parameters_present_flag", s.vui_parameters_present_flag},
        {"aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag},
        {"aspect_ratio_idc", v.aspect_ratio_idc},
        {"sar_width", v.sar_width},
        {"sar_height", v.sar_height},
        {"overscan_info_present_flag", v.overscan_info_present_flag},
        {"overscan_appropriate_flag", v.overscan_appropriate_flag},
        {"video_signal_type_present_flag", v.video_signal_type_present_flag},
        {"video_format", v.video_format},
        {"video_full_range_flag", v.video_full_range_flag},
        {"colour_description_present_flag", v.colour_description_present_flag},
        {"colour_primaries", v.colour_primaries},
        {"transfer_characteristics", v.transfer_characteristics},
        {"matrix_coefficients", v.matrix_coefficients},
        {"chroma_loc_info_present_flag", v.chroma_loc_info_present_flag},
        {"chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field},
        {"chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field},
        {"timing_info_present_flag", v.timing_info_present_flag},
        {"num_units_in_tick", v.num_units_in_tick},
        {"time_scale", v.time_scale},
        {"fixed_frame_rate_flag", v.fixed_frame_rate_flag},
        {"nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag},
        {"vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag},
        {"low_delay_hrd_flag", v.low_delay_hrd_flag},
        {"pic_struct_present_flag", v.pic_struct_present_flag},
        {"bitstream_restriction_flag", v.bitstream_restriction_flag},
        {"motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag},
        {"max_bytes_per_pic_denom", v.max_bytes_per_pic_denom},
        {"max_bits_per_mb_denom", v.max_bits_per_mb_denom},
        {"log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal},
        {"log2_max_mv_length_vertical", v.log2_max_mv_length_vertical},
        {"max_num_reorder_frames", v.num_reorder_frames},
        {"max_dec_frame_buffering", v.max_dec_frame_buffering},
    };
    // The trace names the NAL and the VCL HRD fields alike; only one is used here.
    const KelH264HrdParams &h = v.nal_hrd_parameters_present_flag ? v.nalHrd : v.vclHrd;
    // Without an HRD in the stream its fields are left out of the map, so they are not held to
    // zero by the test either.
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
        f["cpb_cnt_minus1"] = h.cpb_cnt_minus1;
        f["bit_rate_scale"] = h.bit_rate_scale;
        f["cpb_size_scale"] = h.cpb_size_scale;
        // The count is stored minus one, hence <=: a value of 0 still gives one entry, named with
        // the index [0] as in the trace.
        for (KelUint i = 0; i <= h.cpb_cnt_minus1; ++i) {
            f["bit_rate_value_minus1[" + std::to_string(i) + "]"] = h.bit_rate_value_minus1[i];
            f["cpb_size_value_minus1[" + std::to_string(i) + "]"] = h.cpb_size_value_minus1[i];
            f["cbr_flag[" + std::to_string(i) + "]"] = h.cbr_flag[i];
        }
        f["initial_cpb_removal_delay_length_minus1"] = h.initial_cpb_removal_delay_length_minus1;
        f["cpb_removal_delay_length_minus1"] = h.cpb_removal_delay_length_minus1;
        f["dpb_output_delay_length_minus1"] = h.dpb_output_delay_length_minus1;
        f["time_offset_length"] = h.time_offset_length;
    }
    return f;
}

// Trace elements of an SPS that our record does not keep.
bool NotKept(const std::string &name) {
    // Names listed here are skipped by the comparison. A name missing from both this list and
    // SpsFields fails the test, so a field can't be passed over without notice.
    static const char *const names[] = {"forbidden_zero_bit", "nal_ref_idc", "nal_unit_type", "reserved_zero_2bits",
                                        "chroma_format_idc", "bit_depth_luma_minus8", "bit_depth_chroma_minus8",
                                        "qpprime_y_zero_transform_bypass_flag", "frame_mbs_only_flag",
                                        "rbsp_stop_one_bit", "rbsp_alignment_zero_bit"};
    for (const char *n : names) {
        if (name == n) {
            return true;
        }
    }
    // A prefix match covers the numbered constraint_set flags.
    return name.rfind("constraint_set", 0) == 0;
}

// One message found by the framing walk, kept so that its payload can be read in a second pass
// once the walk is done.
struct SeiMessage {
    KelUint32 type;
    KelUint32 size;
    KelSizeT payload;  // byte index in the RBSP
};

// The messages of an SEI RBSP as the trace lists them: payload type and size
// from the ff_byte and last_payload_*_byte elements.
std::vector<std::pair<long long, long long>> TraceSeiMessages(const Section &sec) {
    // Each ff_byte adds 255 and the last byte adds the rest: a size of 316 comes as one ff_byte
    // and a last byte of 61. The sum is cleared after the type and again after the size, so
    // neither leaks into the next number.
    std::vector<std::pair<long long, long long>> out;
    long long ff = 0, type = 0;
    for (const Element &e : sec.elements) {
        if (e.name == "ff_byte") {
            ff += 255;
        } else if (e.name == "last_payload_type_byte") {
            type = ff + e.value;
            ff = 0;
        } else if (e.name == "last_payload_size_byte") {
            out.push_back({type, ff + e.value});
            ff = 0;
        }
    }
    return out;
}

// Holds no state; the parameter is the base name shared by a stream and its trace.
class KelH264Oracle : public testing::TestWithParam<const char *> {};

}  // namespace

TEST_P(KelH264Oracle, ReadersAgreeWithFfmpegTrace) {
    const std::string name = GetParam();
    const Bytes stream = ReadFile(FixtureDir() / (name + ".264"));
    ASSERT_FALSE(stream.empty()) << "missing fixture " << name;
    const std::vector<Section> trace = ReadTrace(FixtureDir() / (name + ".trace.txt"));
    ASSERT_FALSE(trace.empty());
    // Stream units and trace sections are matched only by their order. The heading lists are
    // compared first, then the SPS and SEI units are walked with one index each.
    const std::vector<Nal> nals = SplitStream(stream);

    // These point into trace, which is const and outlives them, so the pointers stay valid.
    std::vector<const Section *> traceSps, traceSei;
    for (const Section &s : trace) {
        if (s.heading == "Sequence Parameter Set") {
            traceSps.push_back(&s);
        } else if (s.heading == "Supplemental Enhancement Information") {
            traceSei.push_back(&s);
        }
    }
    // The NAL units come in the trace's order.
    std::vector<std::string> ourHeadings, traceHeadings;
    for (const Section &s : trace) {
        traceHeadings.push_back(s.heading);
    }
    for (const Nal &nal : nals) {
        // Names our units as the trace does. Type 1 and the IDR type are both slices; a type not
        // named here becomes "other", so an unexpected unit shows up in the comparison of the
        // lists.
        ourHeadings.push_back(nal.type == KEL_H264_NAL_SPS   ? "Sequence Parameter Set"
                              : nal.type == KEL_H264_NAL_PPS ? "Picture Parameter Set"
                              : nal.type == KEL_H264_NAL_SEI ? "Supplemental Enhancement Information"
                              : nal.type == 1 || nal.type == KEL_H264_NAL_SLICE_IDR ? "Slice Header"
                                                                                    : "other");
    }
    EXPECT_EQ(ourHeadings, traceHeadings);

    size_t spsIndex = 0, seiIndex = 0;
    for (const Nal &nal : nals) {
        if (nal.type == KEL_H264_NAL_SPS) {
            // Stops before the index runs past the sections when the stream holds more SPS units
            // than the trace.
            ASSERT_LT(spsIndex, traceSps.size());
            const Section &t = *traceSps[spsIndex++];
            Bytes rbsp = nal.rbsp;
            KelBitstream bs;
            KelBitstreamConstruct(&bs, rbsp.data(), rbsp.size());
            KelH264Sps sps;
            // Receives the bits the reader consumed, which must include the trailing bits: the
            // last trace element is a single bit at the end of the unit, so its position plus 1 is
            // the length.
            KelUint bits = 0;
            ASSERT_EQ(KelGetSpsRbsp(&bs, &sps, false, &bits), KEL_H264_SPS_STATUS_Success);
            // Header byte plus our bits end where the trace's last element ends.
            EXPECT_EQ(8 + bits, t.elements.back().position + 1);
            const std::map<std::string, long long> ours = SpsFields(sps);
            size_t compared = 0;
            for (const auto &[field, value] : t.values) {
                if (NotKept(field)) {
                    continue;
                }
                auto it = ours.find(field);
                // An unknown name ends the test at once, before the missing entry would be
                // dereferenced.
                ASSERT_NE(it, ours.end()) << "trace field not mapped: " << field;
                EXPECT_EQ(it->second, value) << name << ": " << field;
                ++compared;
            }
            // Fields absent from the trace are absent from the stream: ours read 0.
            for (const auto &[field, value] : ours) {
                if (t.values.count(field) == 0) {
                    EXPECT_EQ(value, 0) << name << ": " << field << " not in the stream";
                }
            }
            // A floor on the number of compared fields, so that a nearly empty trace section can't
            // pass by having nothing to compare.
            EXPECT_GT(compared, 15u);
        } else if (nal.type == KEL_H264_NAL_SEI) {
            ASSERT_LT(seiIndex, traceSei.size());
            const Section &t = *traceSei[seiIndex++];
            KelTestAllocator alloc;
            KelDataBuffer b;
            KelDataBufferConstruct(&b, nal.rbsp.size(), alloc.Get());
            KelDataBufferWriteBytes(&b, nal.rbsp.data(), nal.rbsp.size());
            KelUint count = 0;
            KelUint32 types[kelH264MaxSeiMessages];
            // This reader gives the number and types of the messages but no sizes. The walk below
            // reads the framing on its own and must find the same types in the same order.
            ASSERT_EQ(KelH264SeiGetNumType(&b, &count, types), KEL_H264_STATUS_Success);
            KelDataBufferDestruct(&b);
            // Walk with the framing readers for the sizes.
            Bytes rbsp = nal.rbsp;
            KelBitstream bs;
            KelBitstreamConstruct(&bs, rbsp.data(), rbsp.size());
            std::vector<std::pair<long long, long long>> ours;
            std::vector<SeiMessage> messages;
            for (KelUint i = 0; i < count; ++i) {
                SeiMessage m{};
                // A return of 0 means that nothing could be read; stopping here keeps the walk
                // from going on with a useless type or size.
                ASSERT_GT(KelH264SeiGetTypeFromBs(&bs, &m.type), 0u);
                ASSERT_GT(KelH264SeiGetSizeFromBs(&bs, &m.size), 0u);
                // Type and size have just been read, so the index is at the first payload byte.
                m.payload = bs.byteIndex;
                EXPECT_EQ(m.type, types[i]);
                ours.push_back({m.type, m.size});
                messages.push_back(m);
                // The framing readers leave the payload unread, so it must be skipped to reach the
                // next type.
                KelSkipBytes(&bs, m.size);
            }
            EXPECT_EQ(ours, TraceSeiMessages(t)) << name;
            for (const SeiMessage &m : messages) {
                if (m.type != KEL_H264_SEI_USER_DATA_UNREGISTERED) {
                    continue;
                }
                // A separate reader over the same bytes, moved to the stored payload index.
                KelBitstream p;
                KelBitstreamConstruct(&p, rbsp.data(), rbsp.size());
                KelSkipBytes(&p, m.payload);
                KelH264UserDataUnregisteredSei u;
                KelH264UserDataUnregisteredSeiConstructDefault(&u, alloc.Get());
                // The return is in bits, so 8 times the size means that the whole payload was
                // consumed.
                ASSERT_EQ(KelH264UserDataUnregisteredSeiGetRbsp(&u, &p, m.size), 8 * m.size);
                for (int k = 0; k < 16; ++k) {
                    // at() throws for a name the trace lacks, which fails the test. Since the map
                    // keeps the last value of each name, the comparison holds for one user data
                    // message in a SEI unit; with two, the first would be checked against the
                    // second.
                    EXPECT_EQ(u.uuid_iso_iec_11578[k], t.values.at("uuid_iso_iec_11578[" + std::to_string(k) + "]"));
                }
                for (KelSizeT k = 0; k < u.length; ++k) {
                    EXPECT_EQ(u.data[k], t.values.at("user_data_payload_byte[" + std::to_string(k) + "]")) << k;
                }
                KelH264UserDataUnregisteredSeiDestruct(&u);
            }
        }
    }
    // The check inside the loop catches too few trace sections; these two catch too many.
    EXPECT_EQ(spsIndex, traceSps.size());
    EXPECT_EQ(seiIndex, traceSei.size());
}

// Each name needs both a .264 and a .trace.txt in the fixture directory.
INSTANTIATE_TEST_SUITE_P(X264, KelH264Oracle,
                         testing::Values("baseline_sar", "main_crop", "high_hrd", "high_cbr_crop"));

namespace {

// The shell joins both commands with &&, so the status is 0 only if ffmpeg and ffprobe both run.
bool FfmpegAvailable() { return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0; }

// Collects what the command prints. With a binary target the bytes go there and the returned text
// is empty. If the pipe can't be opened, both stay empty and the caller's checks on the output
// fail.
std::string RunCommand(const std::string &command, Bytes *binary = nullptr) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (binary != nullptr) {
            binary->insert(binary->end(), buffer, buffer + n);
        } else {
            text.append(buffer, n);
        }
    }
    pclose(pipe);
    return text;
}

// Appends a NAL unit written by `body` (after its header) with a start code
// and emulation prevention.
template <typename Body>
void PutNal(Bytes *out, KelUint8 refIdc, KelUint8 type, Body body) {
    // Room for the largest unit, the picture: 99 macroblocks of 384 samples are 38016 bytes, plus
    // headers and emulation prevention bytes.
    Bytes buf(256 * 1024);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    KelPutStartCode(&bs);
    KelPutNalUnitHeader(&bs, refIdc, type);
    body(&bs);
    // Runs after the body because it works on the finished unit. A failed assertion leaves only
    // PutNal, with nothing appended to the stream.
    ASSERT_EQ(KelMakeRbsp(&bs), KEL_H264_STATUS_Success);
    out->insert(out->end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(bs.byteIndex));
}

}  // namespace

TEST(KelH264OracleDecode, FfmpegDecodesOurSpsWithCropAndSar) {
    if (!FfmpegAvailable()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    }
    const KelUint width = 168, height = 134;  // 11 x 9 macroblocks, cropped
    // The coded size is 176 x 144. Crop offsets count in units of two samples for 4:2:0 frames, so
    // the right offset is (176 - 168) / 2 = 4 and the bottom one (144 - 134) / 2 = 5.
    const KelUint16 wMbs = 11, hMbs = 9;
    KelH264Sps sps;
    KelInitSps(&sps, KEL_H264_PROFILE_BASELINE, 0, false, width, height, wMbs, hMbs, 1, 30);
    ASSERT_EQ(sps.frame_crop_right_offset, 4);
    ASSERT_EQ(sps.frame_crop_bottom_offset, 5);
    sps.vui_parameters_present_flag = 1;
    sps.vui.aspect_ratio_info_present_flag = 1;
    // In H.264 the value 255 means that the ratio is sent as an explicit width and height, so the
    // two fields below take effect.
    sps.vui.aspect_ratio_idc = 255;
    sps.vui.sar_width = 4;
    sps.vui.sar_height = 3;

    // PCM samples of the coded picture.
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    // Samples are made for the whole coded picture, not just the crop, since each macroblock has
    // to be written in full.
    const KelUint cw = 16u * wMbs, ch = 16u * hMbs;
    Bytes y(cw * ch), u(cw * ch / 4), v(cw * ch / 4);
    for (Bytes *plane : {&y, &u, &v}) {
        for (auto &s : *plane) {
            // Random bytes hold runs that need emulation prevention now and then, so that step is
            // exercised as well.
            s = static_cast<KelUint8>(rng() % 256);
        }
    }

    Bytes stream;
    // Parameter sets go first because the slice refers to them. They and the slice carry a nonzero
    // refIdc; H.264 requires 0 for SEI units.
    PutNal(&stream, 3, KEL_H264_NAL_SPS, [&](KelBitstream *bs) { KelPutSpsRbsp(bs, &sps); });
    PutNal(&stream, 3, KEL_H264_NAL_PPS, [](KelBitstream *bs) {
        KelPutUe8(bs, 0);      // pic_parameter_set_id
        KelPutUe8(bs, 0);      // seq_parameter_set_id
        // Must stay 0 (CAVLC), because the slice below writes its macroblock types as Exp-Golomb
        // codes.
        KelPutBits(bs, 0, 1);  // entropy_coding_mode_flag
        KelPutBits(bs, 0, 1);  // bottom_field_pic_order_in_frame_present_flag
        KelPutUe8(bs, 0);      // num_slice_groups_minus1
        KelPutUe8(bs, 0);      // num_ref_idx_l0_default_active_minus1
        KelPutUe8(bs, 0);      // num_ref_idx_l1_default_active_minus1
        KelPutBits(bs, 0, 3);  // weighted_pred_flag, weighted_bipred_idc
        KelPutSe8(bs, 0);      // pic_init_qp_minus26
        KelPutSe8(bs, 0);      // pic_init_qs_minus26
        KelPutSe8(bs, 0);      // chroma_qp_index_offset
        // Makes the slice header carry disable_deblocking_filter_idc. The slice below writes that
        // field, so the two must change together.
        KelPutBits(bs, 1, 1);  // deblocking_filter_control_present_flag
        KelPutBits(bs, 0, 2);  // constrained_intra_pred_flag, redundant_pic_cnt_present_flag
        KelPutTrailingBits(bs);
    });
    // SEI messages written by us, framed as ffmpeg must find them: user data
    // with a 0xFF-extended size, scalability information, layers not present
    // and the temporal-level-0 index.
    KelTestAllocator alloc;
    const KelUint8 uuid[16] = {'T', 'a', 'l', 'v', 'o', 'C', 'o', 'd', 'e', 'c', 'V', 'e', 'r', 'N', 'u', 'm'};
    // With the 16 UUID bytes the payload is 316 bytes, more than the 254 that one size byte can
    // express.
    Bytes text(300, 'v');
    KelH264UserDataUnregisteredSei user;
    ASSERT_NE(KelH264UserDataUnregisteredSeiConstruct(&user, uuid, text.data(), text.size(), alloc.Get()), nullptr);
    KelH264SvcScalabilityInfoSei ssei;
    ASSERT_NE(KelH264SvcScalabilityInfoSeiConstruct(&ssei, 3, alloc.Get()), nullptr);
    for (KelUint i = 0; i < 3; ++i) {
        ssei.lyrCfg[i]->frm_size_info_present_flag = 1;
        ssei.lyrCfg[i]->frm_width_in_mbs_minus1 = wMbs - 1;
        ssei.lyrCfg[i]->frm_height_in_mbs_minus1 = hMbs - 1;
    }
    const KelUint16 absent[] = {2};
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnp;
    KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(&lnp, 1, absent);
    KelH264Tl0PicIdxSei tl0;
    KelH264Tl0PicIdxSeiConstruct(&tl0, 5);
    // Filled in by the lambda below and used later to work out the expected payload size.
    KelUint sseiBits = 0;
    PutNal(&stream, 0, KEL_H264_NAL_SEI, [&](KelBitstream *bs) {
        // The payload types written here (5, 24, 28 and 34) are all below 255, so one byte holds
        // each. The SetRbsp calls then write the size and the payload.
        KelPutBits(bs, KEL_H264_SEI_USER_DATA_UNREGISTERED, 8);
        KelH264UserDataUnregisteredSeiSetRbsp(&user, bs);
        KelPutBits(bs, KEL_H264_SEI_SCALABILITY_INFO, 8);
        sseiBits = KelH264SvcScalabilityInfoSeiSetRbsp(bs, &ssei);
        KelPutBits(bs, KEL_H264_SEI_LAYERS_NOT_PRESENT, 8);
        KelH264SvcScalabilityInfoLyrsNotPresentSeiSetRbsp(bs, &lnp);
        KelPutBits(bs, KEL_H264_SEI_TL0_DEP_REP_INDEX, 8);
        KelH264Tl0PicIdxSeiSetRbsp(bs, &tl0);
        KelPutTrailingBits(bs);
    });
    // The messages are already in the stream as bytes, so their records can be released before the
    // decoder runs.
    KelH264UserDataUnregisteredSeiDestruct(&user);
    KelH264SvcScalabilityInfoSeiDestruct(&ssei);
    ASSERT_GT(sseiBits, 8u);

    PutNal(&stream, 3, KEL_H264_NAL_SLICE_IDR, [&](KelBitstream *bs) {
        KelPutUe8(bs, 0);      // first_mb_in_slice
        KelPutUe8(bs, 7);      // slice_type: I, all slices
        KelPutUe8(bs, 0);      // pic_parameter_set_id
        // The width of frame_num comes from the SPS; any other width would shift all fields after
        // it.
        KelPutBits(bs, 0, sps.log2_max_frame_num_minus4 + 4u);  // frame_num
        KelPutUe8(bs, 0);      // idr_pic_id
        // No picture order count is written before these flags. That is right only while the SPS
        // does not use pic_order_cnt_type 0, which would need pic_order_cnt_lsb here.
        KelPutBits(bs, 0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
        KelPutSe8(bs, 0);      // slice_qp_delta
        // Switches the loop filter off, so that the decoded samples can be compared byte for byte.
        KelPutUe8(bs, 1);      // disable_deblocking_filter_idc
        for (KelUint mby = 0; mby < hMbs; ++mby) {
            for (KelUint mbx = 0; mbx < wMbs; ++mbx) {
                KelPutUe8(bs, 25);  // I_PCM
                // PCM samples start on a byte boundary in the stream, and the macroblock type
                // before them can end anywhere in a byte.
                KelPutAlignBits(bs, 8, false);
                for (KelUint r = 0; r < 16; ++r) {
                    for (KelUint c = 0; c < 16; ++c) {
                        // Macroblock order is turned into plane order: for mby 1, mbx 2 and r = c
                        // = 0 the index is 16 * 176 + 32 = 2848.
                        KelPutBits(bs, y[(16 * mby + r) * cw + 16 * mbx + c], 8);
                    }
                }
                // All 64 samples of u come before those of v in each macroblock; the chroma rows
                // are cw / 2 = 88 samples apart.
                for (const Bytes *plane : {&u, &v}) {
                    for (KelUint r = 0; r < 8; ++r) {
                        for (KelUint c = 0; c < 8; ++c) {
                            KelPutBits(bs, (*plane)[(8 * mby + r) * (cw / 2) + 8 * mbx + c], 8);
                        }
                    }
                }
            }
        }
        KelPutTrailingBits(bs);
    });

    char path[] = "/tmp/kelh264oracleXXXXXX";
    // mkstemp writes the chosen name over the X characters, so path has to be a writable array.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    close(fd);
    // The chosen output format prints plain key=value lines, which the searches below look for.
    // Error output is merged in so that a failure message shows it.
    const std::string probe = RunCommand(std::string("ffprobe -v error -f h264 -show_entries stream=width,height,"
                                              "sample_aspect_ratio -of default=nw=1 ") + path + " 2>&1");
    EXPECT_NE(probe.find("width=168"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=134"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_aspect_ratio=4:3"), std::string::npos) << probe;
    Bytes decoded;
    // Gives the planes Y, U and V of the cropped picture packed one after the other, without
    // padding between rows.
    RunCommand(std::string("ffmpeg -v error -f h264 -i ") + path + " -f rawvideo -pix_fmt yuv420p - 2>/dev/null", &decoded);
    // The headers are printed to the log on standard error, so it is redirected into the pipe.
    const std::string trace = RunCommand(std::string("ffmpeg -v error -hide_banner -loglevel trace -f h264 -i ") + path +
                                         " -c:v copy -bsf:v trace_headers -f null - 2>&1");
    // Only after the last command that reads the file.
    std::remove(path);

    // ffmpeg's view of our SEI messages: types and sizes in order, and our user data.
    Section sei;
    {
        std::istringstream in(trace);
        std::string line;
        bool inSei = false;
        while (std::getline(in, line)) {
            // Each log line starts with a bracketed tag. Cutting it off leaves the same form as in
            // the fixture traces, so ParseElement can read it.
            const size_t tag = line.find("] ");
            if (line.rfind("[trace_headers", 0) != 0 || tag == std::string::npos) {
                continue;
            }
            line = line.substr(tag + 2);
            Element e;
            if (line == "Supplemental Enhancement Information") {
                // Only the first SEI unit is collected; if the log shows it again, the elements
                // already stored keep this false.
                inSei = sei.elements.empty();
            } else if (ParseElement(line, &e)) {
                if (inSei) {
                    sei.elements.push_back(e);
                    sei.values[e.name] = e.value;
                }
            } else if (line.find("Parameter Set") != std::string::npos || line.find("Slice") != std::string::npos) {
                // A parameter set or slice heading ends the SEI. Headings of the payloads inside
                // it match neither word and leave the collecting on.
                inSei = false;
            }
        }
    }
    // 316 is 16 UUID bytes plus 300 text bytes. sseiBits counts the size byte too, so one is taken
    // off; the last two messages have one payload byte each.
    const std::vector<std::pair<long long, long long>> expectSei = {
        {5, 316}, {24, sseiBits / 8 - 1}, {28, 1}, {34, 1}};
    EXPECT_EQ(TraceSeiMessages(sei), expectSei) << trace.substr(0, 2000);
    // The last of the 300 bytes and the last UUID byte show that the data arrived to its end. A
    // missing name reads as 0 here and fails the comparison.
    EXPECT_EQ(sei.values["user_data_payload_byte[299]"], 'v');
    EXPECT_EQ(sei.values["uuid_iso_iec_11578[15]"], 'm');

    // The decoder gives the crop of our samples (4:2:0 chroma of the rounded-up size).
    const KelUint cropW = width, cropH = height, cropCw = (width + 1) / 2, cropCh = (height + 1) / 2;
    // 168 * 134 + 2 * 84 * 67 = 33768 bytes. The test must stop on any other size, because the
    // comparisons below index into decoded by these dimensions.
    ASSERT_EQ(decoded.size(), cropW * cropH + 2 * cropCw * cropCh);
    size_t mismatches = 0;
    for (KelUint r = 0; r < cropH; ++r) {
        // Counts differing rows, not samples. The crop cuts only the right and bottom, so both
        // rows start at column 0, but they advance by different widths: 168 decoded, 176 coded.
        mismatches += std::memcmp(&decoded[r * cropW], &y[r * cw], cropW) != 0;
    }
    // The U plane follows the cropped luma directly, and V follows U.
    const KelUint8 *pu = decoded.data() + cropW * cropH;
    const KelUint8 *pv = pu + cropCw * cropCh;
    for (KelUint r = 0; r < cropCh; ++r) {
        mismatches += std::memcmp(pu + r * cropCw, &u[r * (cw / 2)], cropCw) != 0;
        mismatches += std::memcmp(pv + r * cropCw, &v[r * (cw / 2)], cropCw) != 0;
    }
    EXPECT_EQ(mismatches, 0u);
}
