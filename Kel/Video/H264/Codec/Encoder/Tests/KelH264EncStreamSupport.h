// Shared by the encoder's end-to-end tests: source pictures from ffmpeg's
// lavfi, our decoder over a whole Annex B stream, and luma PSNR.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCSTREAMSUPPORT_H
#define KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCSTREAMSUPPORT_H

#include <cmath>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"

namespace KelH264EncTest {

using Frame = std::vector<KelUint8>;  // packed I420

// n pictures of lavfi's testsrc2 with temporal noise, w x h; none without
// ffmpeg.
inline std::vector<Frame> LavfiPictures(KelUint32 w, KelUint32 h, int n) {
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

// Our decoder over the stream, NAL unit by NAL unit, with `layers` layers
// and the codec version the encoder used: the pictures of layer `layer`
// (packed I420, cropped) and the statuses other than success.
inline std::vector<Frame> OurDecode(const std::vector<KelUint8> &s, KelUint32 layers, KelUint32 layer,
                                    std::vector<KelH264Status> *errors, KelUint32 codecVersion = 2) {
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelH264DecCfg cfg{1, 3, 2, true, 0, 0};
    KelH264Decoder d;
    std::vector<Frame> pictures;
    if (!KelH264DecoderConstruct(&d, &cfg, &heap)) {
        KelMallocAllocatorDestruct(&heap);
        return pictures;
    }
    KelH264DecoderSetNumSLyrsToDecode(&d, layers, 2);
    KelH264DecoderSetActiveCodecVersion(&d, codecVersion);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) starts.push_back(i);
    starts.push_back(s.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        KelDataBuffer nal;
        KelDataBufferConstruct(&nal, starts[k + 1] - starts[k], &heap);
        KelDataBufferWriteBytes(&nal, s.data() + starts[k], starts[k + 1] - starts[k]);
        KelUint32 done = 0;
        const KelH264Status st = KelH264DecoderDecode(&d, &nal, false, 0, &done);
        KelDataBufferDestruct(&nal);
        if (st != KEL_H264_STATUS_Success) errors->push_back(st);
        if (done != layer + 1) continue;
        KelYuv420Image img;
        KelYuv420ImageConstructDefault(&img, &heap);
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
    KelMallocAllocatorDestruct(&heap);
    return pictures;
}

inline double LumaPsnr(const Frame &a, const Frame &b, size_t lumaSize) {
    double se = 0;
    for (size_t i = 0; i < lumaSize; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(lumaSize) / se);
}

}  // namespace KelH264EncTest

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCSTREAMSUPPORT_H
