// Whole-stream decoding for the decoder's tests: an Annex B stream fed NAL
// unit by NAL unit, every completed picture of the top layer taken and
// hashed as packed I420 (the cropped planes), the way ffmpeg's framemd5 and
// the reference decoder's digests are made.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_TESTS_KELH264DECDECODESUPPORT_H
#define KEL_VIDEO_H264_CODEC_DECODER_TESTS_KELH264DECDECODESUPPORT_H

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Security/KelMd5.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"

namespace KelH264DecTest {

struct DecodedPicture {
    KelUint32 width = 0;
    KelUint32 height = 0;
    std::string md5;
    std::vector<KelUint8> i420;  // kept when asked for
};

struct DecodeRun {
    std::vector<DecodedPicture> pictures;
    std::map<KelH264Status, int> statuses;  // every non-zero status and how often
};

// Byte offsets of the NAL units of an Annex B stream (each with its start code).
inline std::vector<std::pair<size_t, size_t>> AnnexBUnits(const std::vector<KelUint8> &s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
    std::vector<std::pair<size_t, size_t>> units;
    for (size_t k = 0; k < starts.size(); ++k)
        units.emplace_back(starts[k], (k + 1 < starts.size() ? starts[k + 1] : s.size()) - starts[k]);
    return units;
}

// Per unit of a stream: whether it is of temporal level 0 (a base-layer
// slice takes its prefix unit's level) and its access unit (a base-layer
// slice starting a picture begins one, with the prefix unit before it).
struct UnitInfo {
    bool level0;
    KelUint32 accessUnit;
};
inline std::vector<UnitInfo> UnitInfos(const std::vector<KelUint8> &s, const std::vector<std::pair<size_t, size_t>> &units) {
    std::vector<UnitInfo> out(units.size(), UnitInfo{false, 0});
    // Byte i of unit k's header (after its start code), 0 past its end.
    auto byte = [&](size_t k, size_t i) { return units[k].second > 3 + i ? s[units[k].first + 3 + i] : KelUint8{0}; };
    KelUint32 au = 0;
    for (size_t k = 0; k < units.size(); ++k) {
        const KelUint8 type = byte(k, 0) & 0x1F;
        const bool prefixBefore = k > 0 && (byte(k - 1, 0) & 0x1F) == 14;
        if ((type == 1 || type == 5) && (byte(k, 1) & 0x80)) {
            ++au;
            if (prefixBefore) out[k - 1].accessUnit = au;
        }
        out[k].accessUnit = au;
        if (type == 14 || type == 20) out[k].level0 = (byte(k, 3) >> 5) == 0;
        if (type == 1 || type == 5) out[k].level0 = prefixBefore ? out[k - 1].level0 : true;
    }
    return out;
}

// Access units end where the unit after a picture's last slice begins: a
// non-slice unit, or a slice with first_mb_in_slice 0 (its code is the bit 1).
inline std::vector<size_t> PictureEnds(const std::vector<KelUint8> &s) {
    std::vector<size_t> ends;
    bool inPicture = false;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const size_t start = i > 0 && s[i - 1] == 0 ? i - 1 : i;
        const int type = s[i + 3] & 31;
        const bool slice = type == 1 || type == 5;
        if (inPicture && (!slice || (s[i + 4] & 0x80))) ends.push_back(start);
        inPicture = slice;
    }
    if (inPicture) ends.push_back(s.size());
    return ends;
}

// The picture as packed I420 rows.
inline DecodedPicture TakePicture(KelYuv420Image *img, bool keep, bool digest = true) {
    DecodedPicture p;
    p.width = KelYuv420ImageGetWidth(img);
    p.height = KelYuv420ImageGetHeight(img);
    if (!digest) return p;
    KelMd5Ctx md5;
    KelMd5CtxConstruct(&md5);
    const KelUint8 *planes[3] = {KelYuv420ImageGetStartPixelY(img), KelYuv420ImageGetStartPixelU(img),
                                 KelYuv420ImageGetStartPixelV(img)};
    const KelInt32 pitches[3] = {KelYuv420ImageGetPitchY(img), KelYuv420ImageGetPitchU(img),
                                 KelYuv420ImageGetPitchV(img)};
    for (int c = 0; c < 3; ++c) {
        const KelUint32 w = c ? p.width / 2 : p.width, h = c ? p.height / 2 : p.height;
        for (KelUint32 r = 0; r < h; ++r) {
            const KelUint8 *row = planes[c] + static_cast<KelInt64>(r) * pitches[c];
            KelMd5CtxUpdate(&md5, row, w);
            if (keep) p.i420.insert(p.i420.end(), row, row + w);
        }
    }
    KelUint8 sum[16];
    KelMd5CtxFinal(&md5, sum);
    KelMd5CtxDestruct(&md5);
    static const char *hex = "0123456789abcdef";
    for (KelUint8 b : sum) p.md5 += {hex[b >> 4], hex[b & 15]};
    return p;
}

// Decodes a whole stream with `layers` layers and takes the top layer's
// picture of every access unit.
// With rows, units of temporal level 0 go in as R frames (access units
// stamped 3000 apart) into that many R rows.
inline DecodeRun DecodeStream(const std::vector<KelUint8> &stream, KelUint32 layers, bool keep = false,
                              KelUint32 maxLayers = 3, bool digest = true, KelUint32 rows = 0) {
    DecodeRun run;
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelH264DecCfg cfg{1, maxLayers, 2, true, 0, rows};
    KelH264Decoder d;
    if (!KelH264DecoderConstruct(&d, &cfg, &heap)) {
        run.statuses[KEL_H264_STATUS_GeneralError]++;
        KelMallocAllocatorDestruct(&heap);
        return run;
    }
    KelH264DecoderSetNumSLyrsToDecode(&d, layers, 2);
    const auto units = AnnexBUnits(stream);
    const std::vector<UnitInfo> infos = rows ? UnitInfos(stream, units) : std::vector<UnitInfo>(units.size());
    for (size_t k = 0; k < units.size(); ++k) {
        const auto [at, size] = units[k];
        KelDataBuffer nal;
        KelDataBufferConstruct(&nal, size, &heap);
        KelDataBufferWriteBytes(&nal, stream.data() + at, size);
        KelUint32 done = 0;
        const KelH264Status st =
            KelH264DecoderDecode(&d, &nal, rows && infos[k].level0, 3000 * infos[k].accessUnit, &done);
        KelDataBufferDestruct(&nal);
        if (st != KEL_H264_STATUS_Success) run.statuses[st]++;
        if (done == layers) {
            KelYuv420Image img;
            KelYuv420ImageConstructDefault(&img, &heap);
            KelH264DecodedImageInfo info;
            KelH264DecodedImageInfoConstructDefault(&info);
            KelBool interpolated = false;
            const KelH264Status out = KelH264DecoderGetYuv420Image(&d, layers - 1, &img, &info, &interpolated);
            // A slice of the layer above the top one also reports `layers`
            // (its index): there is no new picture then (56).
            if (out == KEL_H264_STATUS_Success) {
                run.pictures.push_back(TakePicture(&img, keep, digest));
            } else if (out != KEL_H264_STATUS_NoDecodedImage) {
                run.statuses[out]++;
            }
            KelYuv420ImageDestruct(&img);
        }
    }
    KelH264DecoderDestruct(&d);
    KelMallocAllocatorDestruct(&heap);
    return run;
}

// ffmpeg's framemd5 of a stream: one digest per picture; *ran false when
// ffmpeg could not run.
inline std::vector<std::string> FfmpegFrameMd5(const std::filesystem::path &stream, bool *ran) {
    const keltest::RunResult r = keltest::RunToEnd({KelTestFindProgram("ffmpeg"), "-hide_banner", "-loglevel", "error",
                                                    "-threads", "1", "-i", stream.string(), "-f", "framemd5", "-"},
                                                   "");
    *ran = r.status == 0;
    std::vector<std::string> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        std::string md5 = line.substr(comma + 1);
        while (!md5.empty() && md5.front() == ' ') md5.erase(md5.begin());
        out.push_back(md5);
    }
    return out;
}

}  // namespace KelH264DecTest

#endif
