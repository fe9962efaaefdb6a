// The WAVE image parser: a table of images built chunk by chunk (missing
// tags, short and late formats, data before the format, sizes past the end,
// odd chunk padding), each in a block of exactly its promised size so that
// a read past the end is caught.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Products/Client/ClientLib/Media/AppWaveData.h"

namespace {

// Little-endian pieces of an image.
struct Wav {
    std::vector<KelUint8> bytes;
    Wav &Raw(const std::string &s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Wav &U32(KelUint32 v) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<KelUint8>(v >> (8 * i)));
        }
        return *this;
    }
    Wav &U16(KelUint32 v) {
        bytes.push_back(static_cast<KelUint8>(v));
        bytes.push_back(static_cast<KelUint8>(v >> 8));
        return *this;
    }
    // A chunk whose header says size and whose body holds body bytes (padded
    // to even when pad).
    Wav &Chunk(const char *id, KelUint32 size, KelUint32 body, bool pad = true, KelUint8 fill = 0x11) {
        Raw(id).U32(size);
        bytes.insert(bytes.end(), body, fill);
        if (pad && (body & 1)) {
            bytes.push_back(0);
        }
        return *this;
    }
    Wav &Fmt(KelUint32 channels, KelUint32 bits, KelUint32 size = 16) {
        Raw("fmt ").U32(size).U16(1).U16(channels).U32(16000).U32(32000).U16(2);
        if (size >= 16) {
            U16(bits);
        }
        for (KelUint32 i = 16; i < size; ++i) {
            bytes.push_back(0);
        }
        return *this;
    }
};

// "RIFF" <size> "WAVE" then the chunks; riffSize 0 means the true size.
std::vector<KelUint8> Image(const Wav &chunks, KelUint32 riffSize = 0, const char *riff = "RIFF",
                            const char *wave = "WAVE") {
    Wav w;
    w.Raw(riff).U32(riffSize != 0 ? riffSize : static_cast<KelUint32>(chunks.bytes.size() + 4)).Raw(wave);
    w.bytes.insert(w.bytes.end(), chunks.bytes.begin(), chunks.bytes.end());
    return w.bytes;
}

TEST(WaveData, TableOfImages) {
    struct Case {
        const char *what;
        std::vector<KelUint8> image;
        KelUint32 result;
        KelUint32 dataOffset;  // samples' offset in the image, when parsed
        KelUint32 remaining;
        KelUint32 channels, bits;
    } cases[] = {
        {"mono 16-bit", Image(Wav().Fmt(1, 16).Chunk("data", 2600, 2600)), 0, 44, 2600, 1, 16},
        {"no RIFF", Image(Wav().Fmt(1, 16).Chunk("data", 4, 4), 0, "RIFX"), 1, 0, 0, 0, 0},
        {"no WAVE", Image(Wav().Fmt(1, 16).Chunk("data", 4, 4), 0, "RIFF", "AVI "), 2, 0, 0, 0, 0},
        {"fmt of 12 bytes", Image(Wav().Fmt(1, 16, 12).Chunk("data", 4, 4)), 4, 0, 0, 0, 0},
        {"fmt of 14 bytes: no bits field", Image(Wav().Fmt(1, 16, 14).Chunk("data", 4, 4)), 0, 42, 4, 1, 0},
        {"data before fmt", Image(Wav().Chunk("data", 6, 6).Fmt(1, 16)), 0, 20, 6, 1, 16},
        {"empty data before fmt is ignored", Image(Wav().Chunk("data", 0, 0).Fmt(1, 16).Chunk("data", 8, 8)), 0,
         52, 8, 1, 16},
        {"a later data before fmt replaces", Image(Wav().Chunk("data", 2, 2).Chunk("data", 4, 4).Fmt(2, 8)), 0, 30, 4,
         2, 8},
        {"stereo", Image(Wav().Fmt(2, 16).Chunk("data", 4, 4)), 0, 44, 4, 2, 16},
        {"8-bit", Image(Wav().Fmt(1, 8).Chunk("data", 4, 4)), 0, 44, 4, 1, 8},
        {"odd chunk padded", Image(Wav().Chunk("LIST", 3, 3).Fmt(1, 16).Chunk("data", 2, 2)), 0, 56, 2, 1, 16},
        {"later fmt skipped", Image(Wav().Fmt(1, 16).Fmt(2, 8).Chunk("data", 2, 2)), 0, 68, 2, 1, 16},
        {"data past the end is cut", Image(Wav().Fmt(1, 16).Chunk("data", 100000, 10)), 0, 44, 10, 1, 16},
        {"data starting at the end", Image(Wav().Fmt(1, 16).Chunk("data", 8, 0)), 8, 0, 0, 0, 0},
        {"no data chunk", Image(Wav().Fmt(1, 16).Chunk("LIST", 4, 4)), 8, 0, 0, 0, 0},
        {"only data", Image(Wav().Chunk("data", 4, 4)), 8, 0, 0, 0, 0},
        {"header cut by the end", Image(Wav().Fmt(1, 16).Raw("dat")), 8, 0, 0, 0, 0},
        {"fmt cut by the end", Image(Wav().Chunk("data", 4, 4).Chunk("fmt ", 16, 6, false)), 8, 0, 0, 0, 0},
        {"RIFF size below 5", Image(Wav(), 4), 8, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Exactly the promised bytes: RIFF size + 8.
        KelUint32 riff = 0;
        memcpy(&riff, c.image.data() + 4, 4);
        std::vector<KelUint8> block(c.image.begin(), c.image.begin() + std::min<size_t>(c.image.size(), riff + 8u));
        SoundBuffer_ buffer;
        buffer.waveImage = block.data();
        ASSERT_EQ(GetWaveData(&buffer), c.result) << c.what;
        if (c.result != 0) {
            continue;
        }
        EXPECT_EQ(buffer.samples - block.data(), c.dataOffset) << c.what;
        EXPECT_EQ(buffer.remaining, c.remaining) << c.what;
        EXPECT_EQ(AppWaveChannels(&buffer), c.channels) << c.what;
        EXPECT_EQ(AppWaveBitsPerSample(&buffer), c.bits) << c.what;
        buffer.samples += 2;
        buffer.remaining -= 2;
        AppWaveRewind(&buffer);
        EXPECT_EQ(buffer.remaining, c.remaining) << c.what;
    }
    SoundBuffer_ none;
    EXPECT_EQ(GetWaveData(&none), APP_WAVE_NO_DATA);
}

}  // namespace
