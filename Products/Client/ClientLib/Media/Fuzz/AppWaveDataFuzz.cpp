// libFuzzer target for the WAVE image parser. The image is given exactly the
// bytes its RIFF size promises (at least the 12-byte header), in a block of
// that size, so any read past its end is caught; an accepted image's samples
// and format lie inside it, and a second parse agrees with the first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Products/Client/ClientLib/Media/AppWaveData.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 12) {
        return 0;
    }
    const uint64_t promised = (uint64_t{data[4]} | uint64_t{data[5]} << 8 | uint64_t{data[6]} << 16 |
                               uint64_t{data[7]} << 24) + 8;
    const size_t length = promised < 12 ? 12 : promised;
    if (length > size) {
        return 0;  // the caller's contract: the image holds what it says
    }
    std::vector<uint8_t> image(data, data + length);
    SoundBuffer_ buffer;
    buffer.waveImage = image.data();
    const KelUint32 result = GetWaveData(&buffer);
    Check(result == 0 || result == 1 || result == 2 || result == 4 || result == 8);
    if (result == APP_WAVE_OK) {
        const uint8_t *begin = image.data(), *end = image.data() + image.size();
        Check(buffer.samples >= begin && buffer.samples <= end && buffer.remaining <= size_t(end - buffer.samples));
        Check(buffer.format >= begin && buffer.formatSize >= 14 && buffer.formatSize <= size_t(end - buffer.format));
        (void)AppWaveChannels(&buffer);
        (void)AppWaveBitsPerSample(&buffer);
        SoundBuffer_ again;
        again.waveImage = image.data();
        Check(GetWaveData(&again) == APP_WAVE_OK && again.samples == buffer.samples &&
              again.remaining == buffer.remaining && again.format == buffer.format);
    }
    return 0;
}
