// libopenh264's decoder as an independent peer of the codec's tests and an
// anchor of its benchmarks (build with KEL_HAVE_OPENH264 and link openh264).
#ifndef KEL_TESTING_KELTESTOPENH264_H
#define KEL_TESTING_KELTESTOPENH264_H

#if KEL_HAVE_OPENH264
#include <wels/codec_api.h>

#include <cstdint>
#include <vector>

// libopenh264's decoder, fed one access unit at a time (ends[k] is the end of
// picture k in the stream); each frame it hands out goes to take(planes,
// info) as it comes (it may hold pictures back for reordering and give them
// on later calls or when flushed). False when a picture did not decode.
template <typename Take>
bool KelTestOpenH264DecodeEach(const std::vector<uint8_t> &stream, const std::vector<size_t> &ends, Take &&take) {
    ISVCDecoder *decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return false;
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    bool ok = decoder->Initialize(&param) == 0;
    if (ok) {
        size_t start = 0;
        for (const size_t end : ends) {
            unsigned char *planes[3] = {};
            SBufferInfo info{};
            ok = decoder->DecodeFrameNoDelay(stream.data() + start, static_cast<int>(end - start), planes, &info) ==
                 dsErrorFree;
            start = end;
            if (!ok) break;
            if (info.iBufferStatus == 1) take(planes, info);
        }
        for (size_t k = 0; ok && k < ends.size(); ++k) {
            unsigned char *planes[3] = {};
            SBufferInfo info{};
            if (decoder->FlushFrame(planes, &info) != dsErrorFree || info.iBufferStatus != 1) break;
            take(planes, info);
        }
        decoder->Uninitialize();
    }
    WelsDestroyDecoder(decoder);
    return ok;
}

// The frames back to back, or what the decoder gave before it failed.
inline std::vector<uint8_t> KelTestOpenH264Decode(const std::vector<uint8_t> &stream, const std::vector<size_t> &ends) {
    std::vector<uint8_t> out;
    KelTestOpenH264DecodeEach(stream, ends, [&out](unsigned char *const planes[3], const SBufferInfo &info) {
        const SSysMEMBuffer &b = info.UsrData.sSystemBuffer;
        for (int c = 0; c < 3; ++c) {
            const int w = c ? b.iWidth / 2 : b.iWidth, h = c ? b.iHeight / 2 : b.iHeight;
            const int stride = b.iStride[c ? 1 : 0];
            for (int r = 0; r < h; ++r) out.insert(out.end(), planes[c] + r * stride, planes[c] + r * stride + w);
        }
    });
    return out;
}
#endif

#endif  // KEL_TESTING_KELTESTOPENH264_H
