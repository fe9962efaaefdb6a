// RED per packet around two Speex inner encoders: encoding one 20 ms frame
// into a two-block packet (one block coded, one reused) with Speex inside,
// and splitting and decoding such a packet. No anchor: these are the
// plug-ins' own costs beside the Speex numbers of the Speex benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/PlugIn/KelCodecPlugInInfo.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestCountingReceiver.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

KelAllocator heap;
KelVector_KelCodecPlugInInfo codecs;
KelVector_KelMedia media;
KelString description;
std::vector<uint8_t> lastPacket;
keltest::CountingReceiver receiver;

void Setup() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    KelMallocAllocatorConstruct(&heap);
    KelSpeexPlugInInitialize();
    KelRedPlugInInitialize();
    KelVectorConstructDefault(&codecs, &heap);
    KelVectorConstructDefault(&media, &heap);
    KelStringConstructCStr(&description, "bench", &heap);
    receiver.codecs = &codecs;
    receiver.media = &media;
    receiver.description = &description;
    KelCodecPlugInInfo info;
    KelCodecPlugInInfoConstruct(&info, "SPEEX", &heap);
    KelCodecPlugInInfoSetEncoder(&info, KelSpeexEncoderPlugInGetPlugIn(), nullptr);
    KelCodecPlugInInfoSetDecoder(&info, KelSpeexDecoderPlugInGetPlugIn(), nullptr);
    KelVectorPushBack(&codecs, &info);
    KelCodecPlugInInfoDestruct(&info);
    KelMedia m;
    KelMediaConstruct(&m, 98, "SPEEX", &heap);
    KelMediaSetClockRate(&m, 16000);
    KelVectorPushBack(&media, &m);
    KelMediaDestruct(&m);
    KelMediaConstruct(&m, 100, "RED", &heap);
    KelMediaSetClockRate(&m, 16000);
    KelMediaAddBinding(&m, 98);
    KelMediaAddBinding(&m, 98);
    KelVectorPushBack(&media, &m);
    KelMediaDestruct(&m);
}

KelUint32 Send(KelClientSender *, KelDataBuffer *payload, const KelEncoderPacketMetaData *, void *, KelBool) {
    const KelUint8 *p = KelDataBufferGetDataConst(payload);
    lastPacket.assign(p, p + KelDataBufferGetLength(payload));
    return 0;
}
KelUint32 Rate(KelClientSender *) { return 0; }
KelBool Cache(KelClientSender *, KelUint32) { return true; }
const KelEncoderPlugIn *FindEncoder(KelClientSender *, KelUint32 pt, KelMedia *out, void **userData) {
    return KelCodecPlugInInfoVectorFindEncoder(&codecs, &media, pt, out, userData);
}
const KelClientSenderCodecOps senderOps{Send, Rate, Cache, FindEncoder};
KelClientSenderCodecHead sender{&senderOps};

const KelMedia *Red() { return media.begin + 1; }

std::vector<int16_t> Tone() {
    std::vector<int16_t> s(320);
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<int16_t>(8000 * std::sin(i * 0.11) + (i * 7919 % 601) - 300);
    }
    return s;
}

void BM_RedEncodePacket(benchmark::State &state) {
    Setup();
    KelEncoder *e = KelEncoderCreate(KelRedEncoderPlugInGetPlugIn(), nullptr, Red(),
                                     reinterpret_cast<KelClientSender *>(&sender), nullptr, &heap);
    const std::vector<int16_t> pcm = Tone();
    KelPcmFrame frame;
    KelPcmFrameConstruct(&frame, 16, 16000, 1, &heap);
    KelPcmFrameSetSamples(&frame, 320, pcm.data());
    KelAudioFrame audio;
    KelAudioFrameConstruct(&audio, &frame, 0, 0, &heap);
    for (auto _ : state) {
        benchmark::DoNotOptimize(KelEncoderEncode(e, KelAudioFrameGetBase(&audio)));
    }
    KelAudioFrameDestruct(&audio);
    KelPcmFrameDestruct(&frame);
    KelEncoderRemoveReference(e);
}
BENCHMARK(BM_RedEncodePacket)->Name("BM_RedEncodePacket/ours");

void BM_RedDecodePacketOurs(benchmark::State &state) {
    Setup();
    {
        KelEncoder *e = KelEncoderCreate(KelRedEncoderPlugInGetPlugIn(), nullptr, Red(),
                                         reinterpret_cast<KelClientSender *>(&sender), nullptr, &heap);
        const std::vector<int16_t> pcm = Tone();
        for (int i = 0; i < 3; ++i) {
            KelPcmFrame frame;
            KelPcmFrameConstruct(&frame, 16, 16000, 1, &heap);
            KelPcmFrameSetSamples(&frame, 320, pcm.data());
            KelAudioFrame audio;
            KelAudioFrameConstruct(&audio, &frame, 0, 0, &heap);
            KelEncoderEncode(e, KelAudioFrameGetBase(&audio));
            KelAudioFrameDestruct(&audio);
            KelPcmFrameDestruct(&frame);
        }
        KelEncoderRemoveReference(e);
    }
    KelDecoder *d = KelDecoderCreate(KelRedDecoderPlugInGetPlugIn(), nullptr, Red(),
                                     receiver.Get(), nullptr, &heap);
    KelRtpHeader header;
    KelRtpHeaderConstruct(&header, &heap);
    KelMediaPayload payload;
    KelMediaPayloadConstructDefault(&payload, &heap);
    KelMediaDescription desc;
    KelMediaDescriptionConstructFromBuffer(&desc, kelMediaFormatKeyPacket, lastPacket.data(), lastPacket.size(), &heap);
    KelMediaPayloadInsertMediaDescriptionByFormat(&payload, kelMediaFormatKeyPacket, &desc);
    KelMediaDescriptionDestruct(&desc);
    KelUint16 sequence = 0;
    for (auto _ : state) {
        KelRtpHeaderSetSequenceNumber(&header, sequence);
        KelRtpHeaderSetTimestamp(&header, static_cast<KelUint32>(sequence) * 320);
        ++sequence;
        benchmark::DoNotOptimize(KelDecoderDecode(d, &header, &payload));
    }
    KelMediaPayloadDestruct(&payload);
    KelRtpHeaderDestruct(&header);
    KelDecoderRemoveReference(d);
}
BENCHMARK(BM_RedDecodePacketOurs)->Name("BM_RedDecodePacket/ours");

}  // namespace
