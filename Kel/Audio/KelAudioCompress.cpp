#include "Kel/Audio/KelAudioCompress.h"

#include <cstring>

namespace {

constexpr KelInt64 kOne = KelInt64{1} << 30;

void GainAndKnee(KelInt64 v, KelInt64 *gain, KelInt64 *knee) {
    struct Row {
        KelInt64 upTo;
        KelInt64 gain;
        KelInt64 knee;
    };
    static constexpr Row rows[] = {{112, 0x47AE147A, 18000}, {126, 0x50A3D70A, 20000}, {141, 0x5A3D70A3, 21000},
                                   {159, 0x65C28F5C, 22000}, {177, 0x7147AE14, 23000}};
    if (v <= 100) {
        *gain = v * kOne / 100;
        *knee = 16000;
        return;
    }
    for (const Row &row : rows) {
        if (v <= row.upTo) {
            *gain = row.gain;
            *knee = row.knee;
            return;
        }
    }
    *gain = 0x7F5C28F5;
    *knee = 24000;
}

}  // namespace

KelAudioCompress *KelAudioCompressReset(KelAudioCompress *c, KelInt64 volumePercent, KelInt channels) {
    if (c == nullptr || (channels != 1 && channels != 2)) {
        return nullptr;
    }
    c->enabled = true;
    c->channels = channels;
    c->peak = 32767;
    GainAndKnee(volumePercent, &c->gain, &c->knee);
    c->range = 8000;
    c->maximum = c->knee + c->range;
    return c;
}

KelAudioCompress *KelAudioCompressConstruct(KelAudioCompress *c, KelInt64 volumePercent, KelInt channels) {
    return KelAudioCompressReset(c, volumePercent, channels);
}

KelAudioCompress *KelAudioCompressConstructDefault(KelAudioCompress *c) {
    c->enabled = true;
    c->channels = 1;
    c->peak = 32767;
    c->gain = kOne;
    c->knee = 16000;
    c->maximum = 24000;
    c->range = 8000;
    return c;
}

void KelAudioCompressExecute(const KelInt16 *input, KelInt16 *output, KelUint count, KelAudioCompress *c) {
    if (!c->enabled) {
        if (output != input) {
            std::memmove(output, input, sizeof(KelInt16) * count);
        }
        return;
    }
    KelInt64 blockPeak = 0;
    for (KelUint i = 0; i < count; ++i) {
        const KelInt64 v = input[i] * c->gain / kOne;
        const KelInt64 a = v < 0 ? -v : v;
        if (a > blockPeak) {
            blockPeak = a;
        }
    }
    const KelInt64 u = blockPeak > 32767 ? blockPeak : 32767;
    if (u >= c->peak) {
        c->peak = u;
    } else {
        c->peak = (u * 0x6666666 + c->peak * 0x3999999A) >> 30;
    }
    const KelInt64 slope =
        static_cast<KelInt64>(static_cast<KelUint64>(c->range * kOne) / static_cast<KelUint64>(c->peak - c->knee));
    const KelInt64 offset = (kOne - slope) * c->knee;
    constexpr KelInt64 limit = KelInt64{1} << 45;
    for (KelUint i = 0; i < count; ++i) {
        const KelInt64 v = input[i] * c->gain / kOne;
        const KelInt64 a = v < 0 ? -v : v;
        if (a <= c->knee) {
            output[i] = static_cast<KelInt16>(v);
            continue;
        }
        const KelInt64 y = v > 0 ? v * slope + offset : v * slope - offset;
        if (y >= limit) {
            output[i] = 32767;
        } else if (y <= -limit) {
            output[i] = -32767;
        } else {
            output[i] = static_cast<KelInt16>(y / kOne);
        }
    }
}
