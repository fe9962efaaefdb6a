// Fuzzes the BMP reader and the capture-format converter. The first byte
// picks the path; for the converter the next bytes give the format, size,
// crop, scale and rotation, and the rest is the picture, which is only
// passed on when it holds every row the format needs (callers guarantee
// that; the header-driven BMP reader must check it itself).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/Common/KelVideoCommon.h"
#include "Kel/Video/Common/KelYuv420Capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = KelVideoCommonInitialize();
    if (!ready || size < 1) return 0;
    KelAllocator *heap = KelMallocAllocatorGetDefault();
    KelYuv420Image image;
    if ((data[0] & 1) == 0) {
        if (KelYuv420ImageConstructFromBmpBytes(&image, data + 1, size - 1, heap, heap)) KelYuv420ImageDestruct(&image);
        return 0;
    }
    if (size < 12) return 0;
    static const struct {
        KelMediaFormat format;
        int bytes;
    } kFormats[] = {{kelMediaFormat_YUY2, 2}, {kelMediaFormat_UYVY, 2}, {kelMediaFormat_yuvs, 2},
                    {kelMediaFormat_BGRA, 4}, {kelMediaFormat_RGBA, 4}, {kelMediaFormat_ARGB, 4},
                    {kelMediaFormat_24BG, 3}, {kelMediaFormat_raw, 3},  {kelMediaFormat_BYR1, 1},
                    {kelMediaFormat_BYR2, 4}, {kelMediaFormat_M420, 3}};
    const auto &f = kFormats[data[1] % (sizeof kFormats / sizeof kFormats[0])];
    const int w = 1 + data[2] % 64, h = 1 + data[3] % 64;
    const int height = (data[4] & 1) ? -h : h;
    const int cw = data[5] % (w + 2), ch = data[6] % (h + 2);
    const int cx = static_cast<int8_t>(data[7]) % 8, cy = static_cast<int8_t>(data[8]) % 8;
    static const int kScales[] = {25, 50, 75, 100, 60};
    static const int kRotations[] = {0, 90, 180, 270, 45};
    const int scale = kScales[data[9] % 5], rotation = kRotations[data[10] % 5];
    const uint8_t *pixels = data + 12;
    const size_t need = static_cast<size_t>(w) * f.bytes * h;
    if (size - 12 < need) return 0;
    std::vector<uint8_t> copy(pixels, pixels + need);  // exactly sized: over-reads are caught
    if (KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(&image, f.format, copy.data(), w, w, height, cw,
                                                                   ch, cx, cy, scale, data[11] % 64, data[11] % 32,
                                                                   rotation, heap, heap)) {
        KelYuv420ImageDestruct(&image);
    }
    return 0;
}
