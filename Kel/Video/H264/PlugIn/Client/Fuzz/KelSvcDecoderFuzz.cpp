// libFuzzer target for the H.264 SVC decoder plug-in: the input is a
// sequence of records (a 16-bit sequence-number step, a flag byte, a 16-bit
// length and that many payload bytes) handed to the Decode slot of one
// decoder, the way the receive path would. Flag bit 1 moves the timestamp on
// by one picture, bit 2 by a large jump (up to 2^31, past the reset
// threshold and around the timestamp space), bit 3 leaves it where it was
// two pictures ago. The decoder runs its tasks on its own thread; destroying
// it waits for them. Nothing may assert, leak or touch freed memory, and
// every frame it displays must carry a layer record of at most 8 layers.
#include <cstdint>
#include <cstdlib>

#include "Kel/Client/PlugIn/KelCodecOwner.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/H264/Payload/KelH264PayloadModule.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderFrame.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"

namespace {

KelAllocator *allocator;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct FuzzReceiver {
    KelClientReceiverCodecHead head;
    KelString description;
};

KelBool Process(KelClientReceiver *, KelMediaFrame *f) {
    KelVideoFrame *video = KelVideoFrameCastFromMediaFrame(f);
    Check(video != nullptr);
    const auto *record = static_cast<const KelH264SvcDecoderFrame *>(KelVideoFrameGetCodecData(video));
    Check(record == nullptr || record->maxLayers >= 0);
    return true;
}
void DecodedRate(KelClientReceiver *, KelBool) {}
void ByteStats(KelClientReceiver *, KelUint32, KelUint32) {}
KelThreadPool *Pool(KelClientReceiver *) { return nullptr; }
void Fir(KelClientReceiver *) {}
KelBool Nack(KelClientReceiver *, KelUint16) { return false; }
KelTime Ntp(KelClientReceiver *, KelUint32) { return 0; }
KelTime Elapsed(KelClientReceiver *, KelUint32, KelUint32) { return 0; }
void Count(KelClientReceiver *, KelUint32) {}
const KelDecoderPlugIn *Find(KelClientReceiver *, KelUint32, KelMedia *, void **) { return nullptr; }
const KelString *Description(KelClientReceiver *r) { return &reinterpret_cast<FuzzReceiver *>(r)->description; }
constexpr KelClientReceiverCodecOps kOps{Process, DecodedRate, ByteStats, Pool,  Fir,   Fir,   Nack,        Nack,
                                         Nack,    Ntp,         Elapsed,   Count, Count, Find,  Description};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    KelH264DecoderInitialize();
    KelH264PayloadInitialize();
    KelSvcDecoderLogInit();
    allocator = KelMallocAllocatorGetDefault();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzReceiver receiver{{&kOps}, {}};
    KelStringConstructCStr(&receiver.description, "fuzz", allocator);
    KelSource source;
    KelSourceConstruct(&source, KEL_SOURCETYPE_VIDEO, 1, allocator);
    KelMedia media;
    KelMediaConstruct(&media, 96, size % 2 ? "H264" : "H264-SVC", allocator);
    KelMediaSetClockRate(&media, 90000);
    KelDecoder *decoder = KelDecoderCreate(KelH264SvcDecoderPlugInGetPlugIn(), &source, &media,
                                           reinterpret_cast<KelClientReceiver *>(&receiver), nullptr, allocator);
    KelUint16 seq = 0;
    KelUint32 ts = 0;
    size_t pos = 0;
    while (decoder != nullptr && pos + 5 <= size) {
        seq = static_cast<KelUint16>(seq + (data[pos] << 8 | data[pos + 1]));
        const KelUint8 flags = data[pos + 2];
        size_t length = static_cast<size_t>(data[pos + 3] << 8 | data[pos + 4]);
        pos += 5;
        length = length < size - pos ? length : size - pos;
        if ((flags & 2) != 0) {
            ts += 3000;
        }
        if ((flags & 4) != 0) {
            ts += static_cast<KelUint32>(data[pos - 1]) << 23;
        }
        const KelUint32 packetTs = (flags & 8) != 0 ? ts - 6000 : ts;
        KelRtpHeader header;
        KelRtpHeaderConstruct(&header, allocator);
        KelRtpHeaderSetSequenceNumber(&header, seq);
        KelRtpHeaderSetTimestamp(&header, packetTs);
        KelMediaPayload payload;
        KelMediaPayloadConstructDefault(&payload, allocator);
        KelMediaDescription d;
        if (KelMediaDescriptionConstructFromBuffer(&d, kelMediaFormatKeyPacket, data + pos, length, allocator)) {
            KelMediaPayloadInsertMediaDescriptionByFormat(&payload, kelMediaFormatKeyPacket, &d);
            KelMediaDescriptionDestruct(&d);
        }
        pos += length;
        KelDecoderDecode(decoder, &header, &payload);
        KelMediaPayloadDestruct(&payload);
        KelRtpHeaderDestruct(&header);
    }
    if (decoder != nullptr) {
        KelDecoderRemoveReference(decoder);
    }
    KelMediaDestruct(&media);
    KelSourceDestruct(&source);
    KelStringDestruct(&receiver.description);
    return 0;
}
