/*
 * Walks the chunks of a WAVE image in memory and points a buffer at the format and samples inside
 * it, copying nothing. GetWaveData has to succeed before the format readers or the rewind have
 * anything to work on; when it refuses an image, the buffer keeps its earlier fields. The play
 * position and its starting values are stored side by side, so a rewind needs no second parse.
 */
#include "Products/Client/ClientLib/Media/AppWaveData.h"

#include <string.h>

namespace {

KelUint32 ReadU32(const KelUint8 *p) {
    return static_cast<KelUint32>(p[0]) | static_cast<KelUint32>(p[1]) << 8 | static_cast<KelUint32>(p[2]) << 16 |
           static_cast<KelUint32>(p[3]) << 24;
}

KelUint32 ReadU16(const KelUint8 *p) { return static_cast<KelUint32>(p[0]) | static_cast<KelUint32>(p[1]) << 8; }

constexpr KelUint64 kFormatBytesRead = 14;  // through the block alignment

}  // namespace

KelUint32 GetWaveData(SoundBuffer_ *buffer) {
    const auto *image = static_cast<const KelUint8 *>(buffer->waveImage);
    if (image == nullptr) {
        return APP_WAVE_NO_DATA;
    }
    if (memcmp(image, "RIFF", 4) != 0) {
        return APP_WAVE_NO_RIFF;
    }
    if (memcmp(image + 8, "WAVE", 4) != 0) {
        return APP_WAVE_NO_WAVE;
    }
    // Widened before the addition: a RIFF size of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits.
    const KelUint64 end = static_cast<KelUint64>(ReadU32(image + 4)) + 8;
    if (end < 13) {
        return APP_WAVE_NO_DATA;
    }
    const KelUint8 *format = nullptr;
    KelUint32 formatSize = 0;
    const KelUint8 *data = nullptr;
    KelUint32 dataSize = 0;
    bool found = false;
    for (KelUint64 at = 12; !found;) {
        if (at + 8 > end) {
            return APP_WAVE_NO_DATA;
        }
        const KelUint8 *chunk = image + at;
        const KelUint64 size = ReadU32(chunk + 4);
        const KelUint64 body = at + 8;
        // Body 20, stated size 100 and end 60 give 40 bytes; the header check above keeps end -
        // body from wrapping below zero.
        const KelUint32 inImage = static_cast<KelUint32>(size < end - body ? size : end - body);
        if (memcmp(chunk, "data", 4) == 0) {
            if (size != 0 && body >= end) {
                return APP_WAVE_NO_DATA;  // its samples would start past the image
            }
            data = image + body;
            dataSize = inImage;
            found = format != nullptr;
        } else if (memcmp(chunk, "fmt ", 4) == 0 && format == nullptr) {
            if (size < kFormatBytesRead) {
                return APP_WAVE_SHORT_FORMAT;
            }
            if (inImage < kFormatBytesRead) {
                return APP_WAVE_NO_DATA;
            }
            format = image + body;
            formatSize = inImage;
            // An empty "data" chunk seen before the format does not end the search, so a later one
            // can replace it.
            found = data != nullptr && dataSize != 0;
        }
        // Chunks start on even offsets: body 20 with size 5 ends at 25, so the next header is at
        // 26.
        at = body + size + ((body + size) & 1);
    }
    buffer->format = format;
    buffer->formatSize = formatSize;
    buffer->samples = buffer->firstSample = data;
    buffer->remaining = buffer->sampleBytes = dataSize;
    return APP_WAVE_OK;
}

KelUint32 AppWaveChannels(const SoundBuffer_ *buffer) {
    return buffer->format != nullptr && buffer->formatSize >= 4 ? ReadU16(buffer->format + 2) : 0;
}

KelUint32 AppWaveBitsPerSample(const SoundBuffer_ *buffer) {
    // The field is bytes 14 and 15, past the 14 bytes the parser insists on, so an accepted image
    // can still give 0 here.
    return buffer->format != nullptr && buffer->formatSize >= 16 ? ReadU16(buffer->format + 14) : 0;
}

void AppWaveRewind(SoundBuffer_ *buffer) {
    buffer->samples = buffer->firstSample;
    buffer->remaining = buffer->sampleBytes;
}
