// One 20 ms frame through our Speex plug-ins beside the same libspeex calls
// made directly: the plug-ins' own cost is the difference.
#include <benchmark/benchmark.h>

#include <speex/speex.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestCountingReceiver.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

constexpr unsigned kRate = 16000;
constexpr unsigned kFrame = 320;

// The same n gives the same samples, so the plug-in and the direct runs encode identical input.
// The last term spans -300 to 300 (i = 1 gives 7919 % 601 - 300 = -194), which keeps the sum
// within 11300 of zero and the cast to int16_t in range.
std::vector<int16_t> Tone(size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<int16_t>(8000 * std::sin(i * 0.11) + 3000 * std::sin(i * 0.71) + (i * 7919 % 601) - 300);
    }
    return s;
}

KelAllocator *Heap() {
    static KelAllocator heap;
    // Runs once, on the first call: the comma operator constructs the allocator, then initializes
    // the plug-ins, and yields true. Code that takes its allocator from here finds both done.
    static bool built = (KelMallocAllocatorConstruct(&heap), KelSpeexPlugInInitialize(), true);
    (void)built;
    return &heap;
}

size_t sentBytes = 0;
KelUint32 Sink(KelEncoder *, KelDataBuffer *payload, const KelEncoderPacketMetaData *, void *, KelBool) {
    sentBytes += KelDataBufferGetLength(payload);
    return 0;
}

KelString description{};
keltest::CountingReceiver receiver;

// Declared first in a benchmark, it outlives the codec made from it. The clock rate is what the
// plug-ins choose their Speex mode by, and the comparison with speex_wb_mode holds only if that
// choice is wideband.
struct Media {
    KelMedia m;
    Media() {
        KelMediaConstruct(&m, 98, "SPEEX", Heap());
        KelMediaSetClockRate(&m, kRate);
    }
    ~Media() { KelMediaDestruct(&m); }
};

void BM_SpeexEncodeOurs(benchmark::State &state) {
    Media media;
    KelEncoder *e = KelEncoderCreate(KelSpeexEncoderPlugInGetPlugIn(), nullptr, &media.m, nullptr, nullptr, Heap());
    KelEncoderSetPacketReadyDelegate(e, Sink);
    const std::vector<int16_t> pcm = Tone(kFrame);
    KelPcmFrame frame;
    KelPcmFrameConstruct(&frame, 16, kRate, 1, Heap());
    KelPcmFrameSetSamples(&frame, kFrame, pcm.data());
    KelAudioFrame audio;
    KelAudioFrameConstruct(&audio, &frame, 0, 0, Heap());
    // The setup above stays outside the timed loop, so an iteration covers one encode call and the
    // packet-ready callback it leads to.
    for (auto _ : state) {
        benchmark::DoNotOptimize(KelEncoderEncode(e, KelAudioFrameGetBase(&audio)));
    }
    KelAudioFrameDestruct(&audio);
    KelPcmFrameDestruct(&frame);
    KelEncoderRemoveReference(e);
}
BENCHMARK(BM_SpeexEncodeOurs)->Name("BM_SpeexEncode20ms/ours");

void BM_SpeexEncodeAnchor(benchmark::State &state) {
    void *encoder = speex_encoder_init(&speex_wb_mode);
    // The plug-in sets quality and packet-loss tuning on its encoder too; the two figures are
    // comparable only while these values equal the ones it applies.
    spx_int32_t quality = 5, tuning = 20;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(encoder, SPEEX_SET_PLC_TUNING, &tuning);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> pcm = Tone(kFrame);
    char out[1280];
    for (auto _ : state) {
        // Without the reset each frame's bits would be appended to those of earlier iterations.
        speex_bits_reset(&bits);
        speex_encode_int(encoder, pcm.data(), &bits);
        benchmark::DoNotOptimize(speex_bits_write(&bits, out, sizeof out));
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
}
BENCHMARK(BM_SpeexEncodeAnchor)->Name("BM_SpeexEncode20ms/anchor");

std::vector<char> OnePacket() {
    void *encoder = speex_encoder_init(&speex_wb_mode);
    spx_int32_t quality = 5;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> pcm = Tone(kFrame);
    speex_encode_int(encoder, pcm.data(), &bits);
    std::vector<char> out(static_cast<size_t>(speex_bits_nbytes(&bits)));
    speex_bits_write(&bits, out.data(), static_cast<int>(out.size()));
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    return out;
}

void BM_SpeexDecodeOurs(benchmark::State &state) {
    Media media;
    KelStringConstructCStr(&description, "bench", Heap());
    // Must be set before the decoder is created, because creation copies the receiver's
    // description for its log lines.
    receiver.description = &description;
    KelDecoder *d = KelDecoderCreate(KelSpeexDecoderPlugInGetPlugIn(), nullptr, &media.m,
                                     receiver.Get(), nullptr, Heap());
    const std::vector<char> packet = OnePacket();
    KelRtpHeader header;
    KelRtpHeaderConstruct(&header, Heap());
    KelMediaPayload payload;
    KelMediaPayloadConstructDefault(&payload, Heap());
    KelMediaDescription bytes;
    KelMediaDescriptionConstructFromBuffer(&bytes, kelMediaFormatKeyPacket, packet.data(), packet.size(), Heap());
    KelMediaPayloadInsertMediaDescriptionByFormat(&payload, kelMediaFormatKeyPacket, &bytes);
    KelMediaDescriptionDestruct(&bytes);
    KelUint16 sequence = 0;
    for (auto _ : state) {
        // Number and timestamp advance together, 320 samples a packet, so the decoder sees no
        // loss. After 65535 the number wraps to 0 and the timestamp falls from 20971200 to 0; the
        // expected number wraps as well, the gap is 0 and nothing is concealed.
        KelRtpHeaderSetSequenceNumber(&header, sequence);
        KelRtpHeaderSetTimestamp(&header, sequence * kFrame);
        ++sequence;
        benchmark::DoNotOptimize(KelDecoderDecode(d, &header, &payload));
    }
    KelMediaPayloadDestruct(&payload);
    KelRtpHeaderDestruct(&header);
    KelDecoderRemoveReference(d);
    KelStringDestruct(&description);
}
BENCHMARK(BM_SpeexDecodeOurs)->Name("BM_SpeexDecode20ms/ours");

void BM_SpeexDecodeAnchor(benchmark::State &state) {
    void *decoder = speex_decoder_init(&speex_wb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<char> packet = OnePacket();
    int16_t out[kFrame];
    for (auto _ : state) {
        speex_bits_read_from(&bits, packet.data(), static_cast<int>(packet.size()));
        // A packet of one frame takes two calls: the first returns 0 with the samples, the second
        // a nonzero end of stream. The plug-in's loop ends the same way.
        while (speex_decode_int(decoder, &bits, out) == 0) {
            benchmark::DoNotOptimize(out[0]);
        }
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
}
BENCHMARK(BM_SpeexDecodeAnchor)->Name("BM_SpeexDecode20ms/anchor");

}  // namespace
