// kel_h264_decode: decodes an Annex B H.264 / SVC stream with the core's
// decoder, for benchmarks and checks by hand.
//
//   kel_h264_decode [-l layers] [-r rows] [-y out.yuv] [-q] in.264
//
// -r: decode temporal level 0 (and units of unknown level) as R frames in
// that many R rows (default 0: none); access units are stamped 3000 apart.
// -l: layers to decode (1 = base layer; the picture of the top one is
// output). Prints one line per picture, "index width height md5" (the MD5 of
// the cropped I420 planes, the format of the shared reference digests), and
// with -y also writes the pictures as raw I420. -q prints only the count and
// the time. Exit status 0, or 1 when a NAL unit failed to decode.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Security/KelMd5.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kel_h264_decode [-l layers] [-r rows] [-y out.yuv] [-q] in.264\n");
    return 2;
}

std::vector<KelUint8> ReadAll(const char *path) {
    std::vector<KelUint8> out;
    FILE *f = std::fopen(path, "rb");
    if (!f) return out;
    KelUint8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    KelUint32 layers = 1, rows = 0;
    const char *yuvPath = nullptr, *inPath = nullptr;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-l") && i + 1 < argc) {
            layers = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-r") && i + 1 < argc) {
            rows = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-y") && i + 1 < argc) {
            yuvPath = argv[++i];
        } else if (!std::strcmp(argv[i], "-q")) {
            quiet = true;
        } else if (argv[i][0] != '-' && !inPath) {
            inPath = argv[i];
        } else {
            return Usage();
        }
    }
    if (!inPath || layers < 1 || layers > kelH264DecMaxSLyrs) return Usage();
    const std::vector<KelUint8> stream = ReadAll(inPath);
    if (stream.empty()) {
        std::fprintf(stderr, "cannot read %s\n", inPath);
        return 2;
    }
    FILE *yuv = yuvPath ? std::fopen(yuvPath, "wb") : nullptr;
    if (yuvPath && !yuv) {
        std::fprintf(stderr, "cannot write %s\n", yuvPath);
        return 2;
    }
    KelH264DecoderInitialize();
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelH264DecCfg cfg{1, layers, 2, true, 0, rows};
    KelH264Decoder d;
    if (!KelH264DecoderConstruct(&d, &cfg, &heap)) return 2;
    int failures = 0, pictures = 0;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i);
    // Per unit: its access unit (a base-layer slice starting a picture
    // begins one, with the prefix unit before it) and its R flag (temporal
    // level 0; a base-layer slice takes its prefix unit's level).
    std::vector<KelUint32> au(starts.size(), 0);
    std::vector<KelBool> rFlag(starts.size(), false);
    KelUint32 auCount = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        const KelUint8 *u = stream.data() + starts[k] + 3;
        const size_t size = end - starts[k] - 3;
        const KelUint8 type = size ? u[0] & 0x1F : 0;
        const bool prefixBefore = k > 0 && (stream[starts[k - 1] + 3] & 0x1F) == 14;
        if ((type == 1 || type == 5) && size > 1 && (u[1] & 0x80)) {
            ++auCount;
            if (prefixBefore) au[k - 1] = auCount;
        }
        au[k] = auCount;
        if ((type == 14 || type == 20) && size > 3) rFlag[k] = (u[3] >> 5) == 0;
        if (type == 1 || type == 5) rFlag[k] = prefixBefore ? rFlag[k - 1] : true;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        KelDataBuffer nal;
        KelDataBufferConstruct(&nal, end - starts[k], &heap);
        KelDataBufferWriteBytes(&nal, stream.data() + starts[k], end - starts[k]);
        KelUint32 done = 0;
        const KelH264Status st = KelH264DecoderDecode(&d, &nal, rFlag[k], 3000 * au[k], &done);
        KelDataBufferDestruct(&nal);
        // Units of layers above the ones decoded are refused by design.
        if (st != KEL_H264_STATUS_Success && st != KEL_H264_STATUS_InvalidSLyr) {
            ++failures;
            if (!quiet) std::fprintf(stderr, "NAL unit %zu: %s\n", k, KelH264StatusGetString(st));
        }
        if (st != KEL_H264_STATUS_Success || done != layers) continue;
        KelYuv420Image img;
        KelYuv420ImageConstructDefault(&img, &heap);
        KelH264DecodedImageInfo info;
        KelH264DecodedImageInfoConstructDefault(&info);
        KelBool interpolated = false;
        if (KelH264DecoderGetYuv420Image(&d, layers - 1, &img, &info, &interpolated) == KEL_H264_STATUS_Success) {
            const KelUint32 w = KelYuv420ImageGetWidth(&img), h = KelYuv420ImageGetHeight(&img);
            KelMd5Ctx md5;
            KelMd5CtxConstruct(&md5);
            const KelUint8 *planes[3] = {KelYuv420ImageGetStartPixelY(&img), KelYuv420ImageGetStartPixelU(&img),
                                         KelYuv420ImageGetStartPixelV(&img)};
            const KelInt32 pitches[3] = {KelYuv420ImageGetPitchY(&img), KelYuv420ImageGetPitchU(&img),
                                         KelYuv420ImageGetPitchV(&img)};
            for (int c = 0; c < 3; ++c)
                for (KelUint32 r = 0; r < (c ? h / 2 : h); ++r) {
                    const KelUint8 *row = planes[c] + static_cast<KelInt64>(r) * pitches[c];
                    if (!quiet) KelMd5CtxUpdate(&md5, row, c ? w / 2 : w);
                    if (yuv) std::fwrite(row, 1, c ? w / 2 : w, yuv);
                }
            KelUint8 digest[16];
            KelMd5CtxFinal(&md5, digest);
            KelMd5CtxDestruct(&md5);
            if (!quiet) {
                std::printf("%d %u %u ", pictures, w, h);
                for (KelUint8 b : digest) std::printf("%02x", b);
                std::printf("\n");
            }
            ++pictures;
        }
        KelYuv420ImageDestruct(&img);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "%d pictures in %.1f ms\n", pictures, ms);
    KelH264DecoderDestruct(&d);
    KelMallocAllocatorDestruct(&heap);
    KelH264DecoderUninitialize();
    if (yuv) std::fclose(yuv);
    return failures ? 1 : 0;
}
