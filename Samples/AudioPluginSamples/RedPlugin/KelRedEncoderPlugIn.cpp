/*
 * Packs each PCM frame with copies of the frames before it into one RED packet, one block per
 * inner encoder, oldest first. Encode stores the frame in history and calls AddBlock for each
 * block; the block comes from the previous packet or from an inner encoder, and either way enters
 * currentPayload through KelRedEncoderPacketReady. Encode counts the blocks right afterwards, so
 * an inner encoder has to call back before its encode call returns. Once sent, currentPayload
 * becomes previousPayload, the source of the next packet's copies.
 */
#include "Samples/AudioPluginSamples/RedPlugin/KelRedEncoderPlugIn.h"

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"
#include "Kel/Os/KelLog.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"

namespace {

constexpr KelEncoderPlugIn MakeTable() {
    KelEncoderPlugIn t = KelAudioEncoderPlugInMake(KelRedEncoderPlugInCreate,
                                                   KelRedEncoderPlugInDestroy, KelRedEncoderPlugInEncode);
    t.setTargetBitRate = KelRedEncoderPlugInSetTargetBitRate;
    t.getNominalBitRate = KelRedEncoderPlugInGetNominalBitRate;
    t.getPreferredBitRate = KelRedEncoderPlugInGetPreferredBitRate;
    t.getBitRateRange = KelRedEncoderPlugInGetBitRateRange;
    return t;
}
constexpr KelEncoderPlugIn redEncoderPlugIn = MakeTable();

KelRedEncoderPlugInObject *Self(KelEncoder *encoder) { return reinterpret_cast<KelRedEncoderPlugInObject *>(encoder); }

KelUint PerChannel(const KelPcmFrame *pcm) {
    const KelUint channels = KelPcmFrameGetNumberOfChannels(pcm);
    // 1920 samples in 2 channels give 960; a frame without channels gives 0 instead of a division
    // by zero.
    return channels ? KelPcmFrameGetNumberOfSamples(pcm) / channels : 0;
}

// Releases the inner encoders made so far, the history, the arrays, the
// payloads and the object. bindings is the number of slots the arrays hold.
void Release(KelRedEncoderPlugInObject *self, KelUint bindings) {
    for (KelUint i = 0; i < self->historyCount; ++i) {
        KelPcmFrameDestruct(&self->history[i]);
    }
    for (KelUint i = 0; i < self->innerCount; ++i) {
        KelEncoderRemoveReference(self->innerEncoders[i]);
    }
    // The sizes come from bindings and not from innerCount, which is smaller when Create failed
    // partway.
    if (self->history != nullptr) {
        KelAllocatorDeallocate(self->allocator, self->history, bindings * sizeof(KelPcmFrame));
    }
    if (self->innerEncoders != nullptr) {
        KelAllocatorDeallocate(self->allocator, self->innerEncoders, bindings * sizeof(KelEncoder *));
    }
    KelRedRtpDestruct(&self->previousPayload);
    KelRedRtpDestruct(&self->currentPayload);
    KelEncoderDestruct(&self->base);
    KelAllocatorDeallocate(self->allocator, self, sizeof *self);
}

KelUint Bindings(const KelRedEncoderPlugInObject *self) {
    const KelVector_KelUint *bindings = KelMediaGetBindings(&self->base.media);
    return bindings ? static_cast<KelUint>(KelVectorSize(bindings)) : 0;
}

KelBool KelRedEncoderAddEncoder(KelRedEncoderPlugInObject *self, const KelSource *source, KelUint binding) {
    KelMedia media;
    void *userData = nullptr;
    const KelEncoderPlugIn *plugIn =
        self->sender ? KelClientSenderGetEncoderPlugIn(self->sender, binding, &media, &userData) : nullptr;
    if (plugIn == nullptr) {
        KEL_LOG_ERROR(kelRedEncoderPlugInLogCategory, "No encoder plug-in registered for binding %d",
                      static_cast<KelInt>(binding));
        return false;
    }
    KelEncoder *inner = nullptr;
    // The offsets of all blocks count in one RED clock, so each inner codec has to run at that
    // rate.
    if (KelMediaGetClockRate(&media) != self->sampleRate) {
        KEL_LOG_ERROR(kelRedEncoderPlugInLogCategory, "RED Sample Rate of %u does not match %u %s encoder",
                      self->sampleRate, KelMediaGetClockRate(&media), KelMediaGetCodecMimeTypeCStr(&media));
    } else {
        inner = KelEncoderCreate(plugIn, source, &media, self->sender, self, self->allocator);
        if (inner == nullptr) {
            KEL_LOG_ERROR(kelRedEncoderPlugInLogCategory, "Encoder construct failure for binding %d",
                          static_cast<KelInt>(binding));
        }
    }
    KelMediaDestruct(&media);
    if (inner == nullptr) {
        return false;
    }
    // Sends the inner encoder's output to the RED packet instead of the sender. The self given to
    // KelEncoderCreate as user data is what the delegate casts back.
    KelEncoderSetPacketReadyDelegate(inner, KelRedEncoderPacketReady);
    self->innerEncoders[self->innerCount++] = inner;
    return true;
}

void ClearPayloads(KelRedEncoderPlugInObject *self) {
    KelRedRtpClearBlocks(&self->currentPayload);
    KelRedRtpClearBlocks(&self->previousPayload);
}

// Block i of the packet: the previous packet's block i + 1 sent again when
// the same codec carried it, else history frame i coded afresh.
KelBool AddBlock(KelRedEncoderPlugInObject *self, KelUint i, KelTime timeStamp) {
    KelEncoder *inner = self->innerEncoders[i];
    KelRedRtp *previous = &self->previousPayload;
    // With 3 inner encoders, block 0 is the previous packet's block 1 and block 1 its block 2,
    // since each frame has grown one packet older. Block 2 has no predecessor and is always coded
    // from the newest frame. The payload types must agree because the receiver picks the decoder
    // by them.
    if (i + 1 < KelRedRtpGetBlockCount(previous) &&
        KelRedRtpGetBlockPayloadType(previous, i + 1) == KelEncoderGetPayloadType(inner)) {
        KelEncoderPacketMetaData metaData;
        KelEncoderPacketMetaDataConstructAudio(&metaData, PerChannel(&self->history[i]), true, timeStamp);
        // Calls the delegate directly, as if the encoder had just produced the data. A block that
        // could not be added is not reported here; Encode notices it by the block count.
        KelRedEncoderPacketReady(inner, KelRedRtpGetBlockData(previous, i + 1), &metaData, self, false);
        return true;
    }
    KelAudioFrame audio;
    if (KelAudioFrameConstruct(&audio, &self->history[i], 0, timeStamp, self->allocator) == nullptr) {
        return false;
    }
    const KelBool ok = KelEncoderEncode(inner, KelAudioFrameGetBase(&audio));
    KelAudioFrameDestruct(&audio);
    return ok;
}

// Adds a copy of pcm as the newest history frame, dropping the oldest when full.
KelBool Remember(KelRedEncoderPlugInObject *self, const KelPcmFrame *pcm) {
    // Copied before the history is touched, so a failure leaves it as it was. The caller must make
    // sure that innerCount is not 0, or the full test below would hold for an empty history and
    // reach for history[0].
    KelPcmFrame copy;
    if (KelPcmFrameConstructCopy(&copy, pcm) == nullptr) {
        return false;
    }
    if (self->historyCount == self->innerCount) {
        KelPcmFrameDestruct(&self->history[0]);
        for (KelUint i = 1; i < self->historyCount; ++i) {
            // The frames are moved by plain assignment without a destruct, so each keeps one
            // owner; the last place, now a stale double, is overwritten below.
            self->history[i - 1] = self->history[i];
        }
        --self->historyCount;
    }
    self->history[self->historyCount++] = copy;
    return true;
}

}  // namespace

const KelEncoderPlugIn *KelRedEncoderPlugInGetPlugIn(void) { return &redEncoderPlugIn; }

KelEncoder *KelRedEncoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientSender *sender,
                                      void *userData, KelAllocator *allocator) {
    auto *self = static_cast<KelRedEncoderPlugInObject *>(
        KelEncoderAllocateBase(sizeof(KelRedEncoderPlugInObject), &redEncoderPlugIn, media, sender, allocator));
    if (self == nullptr) {
        return nullptr;
    }
    self->allocator = allocator;
    self->sender = sender;
    self->userData = userData;
    // The counts, arrays and payloads are set before the first Release, which reads or destructs
    // them all.
    self->historyCount = 0;
    self->innerCount = 0;
    self->targetBitRate = 0;
    self->history = nullptr;
    self->innerEncoders = nullptr;
    self->sampleRate = KelMediaGetClockRate(media);
    KelRedRtpConstruct(&self->currentPayload, allocator);
    KelRedRtpConstruct(&self->previousPayload, allocator);
    const KelVector_KelUint *bindings = KelMediaGetBindings(media);
    if (bindings == nullptr) {
        KEL_LOG_ERROR(kelRedEncoderPlugInLogCategory, "No bindings for %s", KelMediaGetCodecMimeTypeCStr(media));
        Release(self, 0);
        return nullptr;
    }
    const KelUint n = Bindings(self);
    if (n > 0) {
        self->history = static_cast<KelPcmFrame *>(KelAllocatorAllocateArray_(allocator, n, sizeof(KelPcmFrame)));
        self->innerEncoders = static_cast<KelEncoder **>(KelAllocatorAllocateArray_(allocator, n, sizeof(KelEncoder *)));
        if (self->history == nullptr || self->innerEncoders == nullptr) {
            Release(self, n);
            return nullptr;
        }
    }
    for (const KelUint *b = bindings->begin; b != bindings->end; ++b) {
        if (!KelRedEncoderAddEncoder(self, source, *b)) {
            Release(self, n);
            return nullptr;
        }
    }
    return &self->base;
}

void KelRedEncoderPlugInDestroy(KelEncoder *encoder) {
    KelRedEncoderPlugInObject *self = Self(encoder);
    Release(self, Bindings(self));
}

KelBool KelRedEncoderPlugInEncode(KelEncoder *encoder, KelMediaFrame *frame) {
    KelRedEncoderPlugInObject *self = Self(encoder);
    if (!KelMediaFormatEqual(KelMediaFrameGetFrameFormat(frame), &kelMediaFormat_PcmFrame)) {
        return false;
    }
    KelAudioFrame *audio = KelAudioFrameCastFromMediaFrame(frame);
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(audio));
    const KelTime timeStamp = KelAudioFrameGetTimeStamp(audio);
    if (KelPcmFrameGetSampleFrequency(pcm) != self->sampleRate) {
        KEL_LOG_ERROR(kelRedEncoderPlugInLogCategory, "Pcm Sample Rate of %u was sent to %u encoder",
                      KelPcmFrameGetSampleFrequency(pcm), self->sampleRate);
        return false;
    }
    // Without inner encoders a packet would carry no block at all.
    if (self->innerCount == 0 || !Remember(self, pcm)) {
        return false;
    }
    // With 3 inner encoders the first two frames give no packet, yet count as success; the third
    // sends all three.
    if (self->historyCount < self->innerCount) {
        return true;
    }
    for (KelUint i = 0; i < self->innerCount; ++i) {
        if (!AddBlock(self, i, timeStamp)) {
            // previousPayload goes too: history has moved on by one frame, so at the next call its
            // block i + 1 would no longer match history frame i. With it empty, the next packet is
            // coded wholly from history.
            ClearPayloads(self);
            return false;
        }
    }
    KelDataBuffer *packet = KelRedRtpEncodeToBuf(&self->currentPayload, self->innerCount);
    // The count catches an inner encoder that reported success without delivering a block, and a
    // block that was refused.
    if (packet == nullptr || KelRedRtpGetBlockCount(&self->currentPayload) != self->innerCount) {
        ClearPayloads(self);
        return false;
    }
    KelEncoderPacketMetaData metaData;
    KelEncoderPacketMetaDataConstructAudio(&metaData, PerChannel(pcm), true, timeStamp);
    KelEncoderPacketReady(encoder, packet, &metaData, self->userData, false);
    // The packet is already out, so a failed copy still returns true; it only costs the next
    // packet its reuse of coded blocks.
    if (KelRedRtpAssign(&self->previousPayload, &self->currentPayload) == nullptr) {
        ClearPayloads(self);
        return true;
    }
    KelRedRtpClearBlocks(&self->currentPayload);
    return true;
}

void KelRedEncoderPlugInSetTargetBitRate(KelEncoder *encoder, KelUint32 bitRate) {
    Self(encoder)->targetBitRate = static_cast<KelInt>(bitRate);
}

// Every packet carries one block from each inner encoder, so their rates add up: two at 64000 give
// 128000. RED headers are not counted.
KelUint32 KelRedEncoderPlugInGetNominalBitRate(KelEncoder *encoder) {
    KelRedEncoderPlugInObject *self = Self(encoder);
    KelUint32 sum = 0;
    for (KelUint i = 0; i < self->innerCount; ++i) {
        sum += KelEncoderGetNominalBitRate(self->innerEncoders[i]);
    }
    return sum;
}

KelUint32 KelRedEncoderPlugInGetPreferredBitRate(KelEncoder *encoder) {
    KelRedEncoderPlugInObject *self = Self(encoder);
    KelUint32 sum = 0;
    for (KelUint i = 0; i < self->innerCount; ++i) {
        sum += KelEncoderGetPreferredBitRate(self->innerEncoders[i]);
    }
    return sum;
}

// Adds to the values the caller passes in, so they must be set beforehand, to 0 for a plain sum.
// The inner calls get zeroed locals for the same reason.
void KelRedEncoderPlugInGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum) {
    KelRedEncoderPlugInObject *self = Self(encoder);
    for (KelUint i = 0; i < self->innerCount; ++i) {
        KelUint32 lo = 0, hi = 0;
        KelEncoderGetBitRateRange(self->innerEncoders[i], &lo, &hi);
        *minimum += lo;
        *maximum += hi;
    }
}

KelUint32 KelRedEncoderPacketReady(KelEncoder *inner, KelDataBuffer *payload, const KelEncoderPacketMetaData *metaData,
                                   void *redEncoder, KelBool) {
    auto *self = static_cast<KelRedEncoderPlugInObject *>(redEncoder);
    const KelSizeT k = KelRedRtpGetBlockCount(&self->currentPayload);
    // The number of blocks already there tells the age of this one. With 3 inner encoders and 960
    // ticks per frame, the offsets are 1920, 960 and 0, which is why Encode adds blocks oldest
    // first. The count must still be below innerCount, or the unsigned subtraction would wrap.
    const KelUint32 back = self->innerCount - 1 - static_cast<KelUint32>(k);
    const auto offset = static_cast<KelUint16>(back * metaData->timestampIncrement);
    if (!KelRedRtpAddBlock(&self->currentPayload, KelEncoderGetPayloadType(inner), offset, payload)) {
        return 0;
    }
    return static_cast<KelUint32>(KelDataBufferGetLength(payload));
}
