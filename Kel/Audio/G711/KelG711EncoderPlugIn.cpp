/*
 * Compresses each 16-bit PCM frame to mu-law in a temporary buffer and passes it to the base
 * encoder with its timing data. Encode also records the frame's sample count, from which the
 * bit-rate functions work out the header share. Those functions may run on other threads, so that
 * one field is accessed atomically. The plug-in table is a compile-time constant: the audio
 * defaults with the three rate slots replaced.
 */
#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"

#include <atomic>

#include "Kel/Audio/G711/KelG711Encode.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"

namespace {

// Bits of IP, UDP and RTP headers per packet, as the bit rate counts them.
constexpr KelUint32 kG711PacketOverheadBits = 488;

constexpr KelEncoderPlugIn MakeG711Table() {
    KelEncoderPlugIn t = KelAudioEncoderPlugInMake(KelG711EncoderPlugInCreate, KelG711EncoderPlugInDestroy,
                                                   KelG711EncoderPlugInEncode);
    t.getNominalBitRate = KelG711EncoderPlugInGetBitRate;
    t.getPreferredBitRate = KelG711EncoderPlugInGetBitRate;
    t.getBitRateRange = KelG711EncoderPlugInGetBitRateRange;
    return t;
}
constexpr KelEncoderPlugIn g711EncoderPlugIn = MakeG711Table();

KelG711EncoderPlugInObject *Self(KelEncoder *encoder) { return reinterpret_cast<KelG711EncoderPlugInObject *>(encoder); }

}  // namespace

const KelEncoderPlugIn *KelG711EncoderPlugInGetPlugIn(void) { return &g711EncoderPlugIn; }

KelEncoder *KelG711EncoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientSender *sender,
                                       void *userData, KelAllocator *allocator) {
    // The base helper is given the size of the whole object, so the fields behind base lie in the
    // same block. On failure nothing has been taken that would need undoing here.
    auto *self = static_cast<KelG711EncoderPlugInObject *>(
        KelEncoderAllocateBase(sizeof(KelG711EncoderPlugInObject), &g711EncoderPlugIn, media, sender, allocator));
    if (self == nullptr) {
        return nullptr;
    }
    self->sender = sender;
    self->sourceIdentifier = source != nullptr ? KelSourceGetId(source) : 0;
    self->payloadType = static_cast<KelUint8>(KelMediaGetPayloadType(media));
    // A clock rate of 0 would make the computed bit rate 0 however many frames were sent.
    self->clockRate = KelMediaGetClockRate(media) != 0 ? KelMediaGetClockRate(media) : 8000;
    self->samplesPerPacket = 0;
    self->allocator = allocator;
    self->userData = userData;
    return &self->base;
}

void KelG711EncoderPlugInDestroy(KelEncoder *encoder) {
    KelG711EncoderPlugInObject *self = Self(encoder);
    // The base goes first and the memory last, since the allocator pointer is read from the object
    // itself.
    KelEncoderDestruct(&self->base);
    KelAllocatorDeallocate(self->allocator, self, sizeof *self);
}

KelBool KelG711EncoderPlugInEncode(KelEncoder *encoder, KelMediaFrame *frame) {
    KelG711EncoderPlugInObject *self = Self(encoder);
    // The format is tested before the casts below, because the static_cast to a PCM frame checks
    // nothing.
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
    // An empty frame succeeds without a packet and leaves samplesPerPacket alone, so the last real
    // packet length keeps determining the rate.
    if (n == 0) {
        return true;
    }
    KelDataBuffer packet;
    if (KelDataBufferConstruct(&packet, n, self->allocator) == nullptr) {
        return false;
    }
    // Relaxed order is enough: the count stands alone and no other data is published through it.
    std::atomic_ref<KelUint32>(self->samplesPerPacket).store(n, std::memory_order_relaxed);
    if (KelG711MuLawEncode(KelPcmFrameGetSamples(pcm), n, KelDataBufferGetData(&packet), n) != 0) {
        KelDataBufferSetLength(&packet, n);
        KelEncoderPacketMetaData metaData;
        // n is also the timestamp step, one tick a sample: 160 samples advance it by 160.
        KelEncoderPacketMetaDataConstructAudio(&metaData, n, false, KelAudioFrameGetTimeStamp(audio));
        KelEncoderPacketReady(encoder, &packet, &metaData, self->userData, false);
    }
    KelDataBufferDestruct(&packet);
    return true;
}

KelUint32 KelG711EncoderPlugInGetBitRate(KelEncoder *encoder) {
    KelG711EncoderPlugInObject *self = Self(encoder);
    const KelUint32 samples = std::atomic_ref<KelUint32>(self->samplesPerPacket).load(std::memory_order_relaxed);
    if (samples == 0) {
        return 0;  // never fed: nothing goes out
    }
    // The integer division comes first and yields whole packets a second: at 8000 Hz with 240
    // samples that is 33, so 64000 + 33 * 488 = 80104 bits.
    return self->clockRate * 8 + self->clockRate / samples * kG711PacketOverheadBits;
}

void KelG711EncoderPlugInGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum) {
    *minimum = *maximum = KelG711EncoderPlugInGetBitRate(encoder);
}
