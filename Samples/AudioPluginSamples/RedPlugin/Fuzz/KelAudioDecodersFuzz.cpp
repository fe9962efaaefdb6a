// Untrusted RTP payloads through the three audio decoders (PCMU, Speex in
// every mode, RED around Speex and PCMU). The first byte picks the decoder;
// then each packet is a length byte, a sequence step, a timestamp step in
// frames and that many payload bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"
#include "Kel/Client/PlugIn/KelCodecPlugInInfo.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestCountingReceiver.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

KelAllocator heap;
KelVector_KelCodecPlugInInfo codecs;
KelVector_KelMedia media;
KelString description;

void AddMedia(KelUint pt, const char *name, KelUint rate, KelUint channels, std::vector<KelUint> bindings = {}) {
    KelMedia m;
    KelMediaConstruct(&m, pt, name, &heap);
    KelMediaSetClockRate(&m, rate);
    KelMediaSetNumberOfChannels(&m, channels);
    for (KelUint b : bindings) {
        KelMediaAddBinding(&m, b);
    }
    KelVectorPushBack(&media, &m);
    KelMediaDestruct(&m);
}

void Register(const char *name, const KelDecoderPlugIn *plugIn) {
    KelCodecPlugInInfo info;
    KelCodecPlugInInfoConstruct(&info, name, &heap);
    KelCodecPlugInInfoSetDecoder(&info, plugIn, nullptr);
    KelVectorPushBack(&codecs, &info);
    KelCodecPlugInInfoDestruct(&info);
}

keltest::CountingReceiver receiver;

struct Choice {
    const KelDecoderPlugIn *plugIn;
    KelUint payloadType;
    KelUint frameSize;
};

bool Setup() {
    KelMallocAllocatorConstruct(&heap);
    KelSpeexPlugInInitialize();
    KelRedPlugInInitialize();
    KelVectorConstructDefault(&codecs, &heap);
    KelVectorConstructDefault(&media, &heap);
    KelStringConstructCStr(&description, "fuzz", &heap);
    receiver.codecs = &codecs;
    receiver.media = &media;
    receiver.description = &description;
    Register("PCMU", KelG711DecoderPlugInGetPlugIn());
    Register("SPEEX", KelSpeexDecoderPlugInGetPlugIn());
    AddMedia(0, "PCMU", 8000, 1);
    AddMedia(96, "SPEEX", 8000, 1);
    AddMedia(97, "SPEEX", 16000, 1);
    AddMedia(98, "SPEEX", 32000, 1);
    AddMedia(99, "SPEEX", 16000, 2);
    AddMedia(100, "RED", 16000, 1, {97, 97});
    AddMedia(101, "RED", 8000, 1, {0, 96, 0});
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size < 1) {
        return 0;
    }
    const Choice choices[] = {
        {KelG711DecoderPlugInGetPlugIn(), 0, 160},   {KelSpeexDecoderPlugInGetPlugIn(), 96, 160},
        {KelSpeexDecoderPlugInGetPlugIn(), 97, 320}, {KelSpeexDecoderPlugInGetPlugIn(), 98, 640},
        {KelSpeexDecoderPlugInGetPlugIn(), 99, 320}, {KelRedDecoderPlugInGetPlugIn(), 100, 320},
        {KelRedDecoderPlugInGetPlugIn(), 101, 160},
    };
    const Choice &c = choices[data[0] % (sizeof choices / sizeof choices[0])];
    const KelMedia *m = nullptr;
    for (const KelMedia *e = media.begin; e != media.end; ++e) {
        if (KelMediaGetPayloadType(e) == c.payloadType) {
            m = e;
        }
    }
    KelDecoder *decoder = KelDecoderCreate(c.plugIn, nullptr, m, receiver.Get(),
                                           nullptr, &heap);
    if (decoder == nullptr) {
        return 0;
    }
    KelUint16 sequence = 0;
    KelUint32 timestamp = 0;
    size_t at = 1;
    while (at + 3 <= size) {
        const size_t length = data[at];
        sequence = static_cast<KelUint16>(sequence + static_cast<int8_t>(data[at + 1]));
        timestamp += static_cast<KelUint32>(static_cast<int8_t>(data[at + 2])) * c.frameSize;
        at += 3;
        const size_t n = length <= size - at ? length : size - at;
        KelRtpHeader header;
        KelRtpHeaderConstruct(&header, &heap);
        KelRtpHeaderSetPayloadType(&header, static_cast<KelUint8>(c.payloadType));
        KelRtpHeaderSetSequenceNumber(&header, sequence);
        KelRtpHeaderSetTimestamp(&header, timestamp);
        KelMediaPayload payload;
        KelMediaPayloadConstructDefault(&payload, &heap);
        KelMediaDescription d;
        KelMediaDescriptionConstructFromBuffer(&d, kelMediaFormatKeyPacket, data + at, n, &heap);
        KelMediaPayloadInsertMediaDescriptionByFormat(&payload, kelMediaFormatKeyPacket, &d);
        KelMediaDescriptionDestruct(&d);
        KelDecoderDecode(decoder, &header, &payload);
        KelMediaPayloadDestruct(&payload);
        KelRtpHeaderDestruct(&header);
        at += n;
    }
    KelDecoderRemoveReference(decoder);
    return 0;
}
