#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"

#include "Kel/Audio/G711/KelG711Encode.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"

namespace {

constexpr KelEncoderPlugIn g711EncoderPlugIn = KelAudioEncoderPlugInMake(KelG711EncoderPlugInCreate,
    KelG711EncoderPlugInDestroy, KelG711EncoderPlugInEncode);

KelG711EncoderPlugInObject *Self(KelEncoder *encoder) { return reinterpret_cast<KelG711EncoderPlugInObject *>(encoder); }

}  // namespace

const KelEncoderPlugIn *KelG711EncoderPlugInGetPlugIn(void) { return &g711EncoderPlugIn; }

KelEncoder *KelG711EncoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientSender *sender,
                                       void *userData, KelAllocator *allocator) {
    auto *self = static_cast<KelG711EncoderPlugInObject *>(
        KelEncoderAllocateBase(sizeof(KelG711EncoderPlugInObject), &g711EncoderPlugIn, media, sender, allocator));
    if (self == nullptr) {
        return nullptr;
    }
    self->sender = sender;
    self->sourceIdentifier = source != nullptr ? KelSourceGetId(source) : 0;
    self->payloadType = static_cast<KelUint8>(KelMediaGetPayloadType(media));
    self->allocator = allocator;
    self->userData = userData;
    return &self->base;
}

void KelG711EncoderPlugInDestroy(KelEncoder *encoder) {
    KelG711EncoderPlugInObject *self = Self(encoder);
    KelEncoderDestruct(&self->base);
    KelAllocatorDeallocate(self->allocator, self, sizeof *self);
}

KelBool KelG711EncoderPlugInEncode(KelEncoder *encoder, KelMediaFrame *frame) {
    KelG711EncoderPlugInObject *self = Self(encoder);
    if (!KelMediaFormatEqual(KelMediaFrameGetFrameFormat(frame), &kelMediaFormat_PcmFrame)) {
        return false;
    }
    KelAudioFrame *audio = KelAudioFrameCastFromMediaFrame(frame);
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(audio));
    // The samples are read as 16-bit values; any other width would be read
    // past its buffer.
    if (KelPcmFrameGetBitsPerSample(pcm) != 16) {
        return false;
    }
    const KelUint n = KelPcmFrameGetNumberOfSamples(pcm);
    if (n == 0) {
        return true;
    }
    KelDataBuffer packet;
    if (KelDataBufferConstruct(&packet, n, self->allocator) == nullptr) {
        return false;
    }
    if (KelG711MuLawEncode(KelPcmFrameGetSamples(pcm), n, KelDataBufferGetData(&packet), n) != 0) {
        KelDataBufferSetLength(&packet, n);
        KelEncoderPacketMetaData metaData;
        KelEncoderPacketMetaDataConstructAudio(&metaData, n, false, KelAudioFrameGetTimeStamp(audio));
        KelEncoderPacketReady(encoder, &packet, &metaData, self->userData, false);
    }
    KelDataBufferDestruct(&packet);
    return true;
}
