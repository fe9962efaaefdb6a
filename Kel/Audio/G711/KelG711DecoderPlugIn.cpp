/*
 * Each Decode call takes one packet through a fixed chain: order check by sequence number, loss
 * report, expansion by the codec, then a PCM frame wrapped in an audio frame for the base decoder
 * to deliver. Both frames live on the stack for that call only. Create builds the base and then
 * the codec inside one allocation, and Destroy takes them down in reverse. The expected sequence
 * number and the codec's buffer carry over between calls and no lock guards them, so calls on one
 * decoder must not overlap.
 */
#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"

namespace {

constexpr KelDecoderPlugIn g711DecoderPlugIn = KelAudioDecoderPlugInMake(KelG711DecoderPlugInCreate,
    KelG711DecoderPlugInDestroy, KelG711DecoderPlugInDecode);

// Jumps of this many packets or more are a restart, not loss.
constexpr KelInt kLossCountLimit = 20;
constexpr KelUint kPcmuRate = 8000;

// The cast holds only while base is the first member of the object, because Create hands out the
// address of base.
KelG711DecoderPlugInObject *Self(KelDecoder *decoder) { return reinterpret_cast<KelG711DecoderPlugInObject *>(decoder); }

}  // namespace

const KelDecoderPlugIn *KelG711DecoderPlugInGetPlugIn(void) { return &g711DecoderPlugIn; }

KelDecoder *KelG711DecoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientReceiver *receiver,
                                       void *userData, KelAllocator *allocator) {
    auto *self = static_cast<KelG711DecoderPlugInObject *>(KelAllocatorAllocate(allocator, sizeof(KelG711DecoderPlugInObject)));
    if (self == nullptr) {
        return nullptr;
    }
    if (KelDecoderConstructBase(&self->base, &g711DecoderPlugIn, media, receiver) == nullptr) {
        KelAllocatorDeallocate(allocator, self, sizeof *self);
        return nullptr;
    }
    self->firstTimestamp = 0;
    self->expectedSequence = 0;
    self->firstPacketSeen = false;
    self->sourceIdentifier = source != nullptr ? KelSourceGetId(source) : 0;
    self->pcmFormat = kelMediaFormat_PcmFrame;
    self->receiver = receiver;
    // Destroy receives only the decoder pointer, so the object must remember where its memory came
    // from.
    self->allocator = allocator;
    self->userData = userData;
    // The codec comes last, so its failure has a finished base to undo before the memory goes
    // back.
    if (KelG711DecoderConstruct(&self->codec, allocator) == nullptr) {
        KelDecoderDestruct(&self->base);
        KelAllocatorDeallocate(allocator, self, sizeof *self);
        return nullptr;
    }
    return &self->base;
}

void KelG711DecoderPlugInDestroy(KelDecoder *decoder) {
    KelG711DecoderPlugInObject *self = Self(decoder);
    KelG711DecoderDestruct(&self->codec);
    KelDecoderDestruct(&self->base);
    KelAllocatorDeallocate(self->allocator, self, sizeof *self);
}

KelBool KelG711DecoderPlugInDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload) {
    KelG711DecoderPlugInObject *self = Self(decoder);
    const KelUint16 s = KelRtpHeaderGetSequenceNumber(header);
    const KelUint32 t = KelRtpHeaderGetTimestamp(header);
    KelInt gap = 0;
    if (self->firstPacketSeen) {
        // The difference is taken modulo 65536 and read as signed, which carries it over the wrap:
        // expected 65535 and received 2 give 3, expected 3 and received 1 give -2.
        gap = static_cast<KelInt16>(static_cast<KelUint16>(s - self->expectedSequence));
        if (gap < 0) {
            return false;
        }
    } else {
        self->firstPacketSeen = true;
        self->expectedSequence = s;
        self->firstTimestamp = t;
    }
    // The number moves on before the payload is examined, so a packet refused below is not counted
    // as lost by the next one.
    self->expectedSequence = static_cast<KelUint16>(s + 1);

    KelMediaDescription *packet = KelMediaPayloadFindMediaDescriptionByFormat(payload, kelMediaFormatKeyPacket);
    if (packet == nullptr) {
        return false;
    }
    if (gap > 0 && gap < kLossCountLimit) {
        KelDecoderPacketsLost(decoder, static_cast<KelUint32>(gap));
    }
    const KelTime elapsed = KelDecoderGetElapsedTime(decoder, t);
    const KelSizeT count = KelMediaDescriptionGetDataLen(packet);
    if (count == 0) {
        return false;
    }
    // The buffer belongs to the codec, which reuses it for later packets, so it is not released
    // here.
    KelDataBuffer *samples = KelG711DecoderMuLawDecode(&self->codec, KelMediaDescriptionGetDataPtr(packet), count);
    if (samples == nullptr) {
        return false;
    }
    KelPcmFrame pcm;
    if (KelPcmFrameConstruct(&pcm, 16, kPcmuRate, 1, self->allocator) == nullptr) {
        return false;
    }
    // One byte is one sample, so count serves as both: 160 bytes make 160 samples, or 20 ms.
    KelBool ok = KelPcmFrameSetSamplesFromDataBuffer(&pcm, static_cast<KelUint>(count), samples);
    KelAudioFrame audio;
    // If setting the samples failed, the test stops before the audio frame is constructed, so the
    // else branch has nothing to destruct.
    if (ok && KelAudioFrameConstruct(&audio, &pcm, elapsed, KelDecoderGetNtpTimestamp(decoder, t), self->allocator) != nullptr) {
        ok = KelAudioFrameSetCodec(&audio, KelDecoderGetMimeType(decoder), 0);
        if (ok) {
            KelDecoderFrameReady(decoder, KelAudioFrameGetBase(&audio));
        }
        KelAudioFrameDestruct(&audio);
    } else {
        ok = false;
    }
    KelPcmFrameDestruct(&pcm);
    return ok;
}
