#include "Samples/AudioPluginSamples/RedPlugin/KelRedDecoderPlugIn.h"

#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"
#include "Kel/Os/KelLog.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"

namespace {

constexpr KelDecoderPlugIn redDecoderPlugIn = KelAudioDecoderPlugInMake(KelRedDecoderPlugInCreate,
    KelRedDecoderPlugInDestroy, KelRedDecoderPlugInDecode);

KelRedDecoderPlugInObject *Self(KelDecoder *decoder) { return reinterpret_cast<KelRedDecoderPlugInObject *>(decoder); }

const char *Name(const KelRedDecoderPlugInObject *self) { return KelStringGetCStr(&self->name); }

void Release(KelRedDecoderPlugInObject *self, KelUint bindings, bool base) {
    for (KelUint i = 0; i < self->innerCount; ++i) {
        KelDecoderRemoveReference(self->innerDecoders[i]);
    }
    if (self->innerDecoders != nullptr) {
        KelAllocatorDeallocate(self->allocator, self->innerDecoders, bindings * sizeof(KelDecoder *));
    }
    KelRedRtpDestruct(&self->payload);
    if (base) {
        KelDecoderDestruct(&self->base);
    }
    KelStringDestruct(&self->name);
    KelAllocatorDeallocate(self->allocator, self, sizeof *self);
}

KelUint Bindings(const KelMedia *media) {
    const KelVector_KelUint *bindings = KelMediaGetBindings(media);
    return bindings ? static_cast<KelUint>(KelVectorSize(bindings)) : 0;
}

KelBool KelRedDecoderAddDecoder(KelRedDecoderPlugInObject *self, const KelSource *source, KelUint binding) {
    KelMedia media;
    void *userData = nullptr;
    const KelDecoderPlugIn *plugIn = KelClientReceiverGetDecoderPlugIn(self->receiver, binding, &media, &userData);
    if (plugIn == nullptr) {
        KEL_LOG_ERROR(kelRedDecoderPlugInLogCategory, "No decoder plug-in registered for binding %d",
                      static_cast<KelInt>(binding));
        return false;
    }
    KelDecoder *inner = nullptr;
    if (KelMediaGetClockRate(&media) != self->sampleRate) {
        KEL_LOG_ERROR(kelRedDecoderPlugInLogCategory, "RED Sample Rate of %u does not match %u %s encoder",
                      self->sampleRate, KelMediaGetClockRate(&media), KelMediaGetCodecMimeTypeCStr(&media));
    } else {
        inner = KelDecoderCreate(plugIn, source, &media, self->receiver, self, self->allocator);
        if (inner == nullptr) {
            KEL_LOG_ERROR(kelRedDecoderPlugInLogCategory, "Decoder construct failure for binding %d",
                          static_cast<KelInt>(binding));
        }
    }
    KelMediaDestruct(&media);
    if (inner == nullptr) {
        return false;
    }
    self->innerDecoders[self->innerCount++] = inner;
    return true;
}

KelDecoder *InnerFor(KelRedDecoderPlugInObject *self, KelUint8 payloadType) {
    for (KelUint i = 0; i < self->innerCount; ++i) {
        if (KelDecoderGetPayloadType(self->innerDecoders[i]) == payloadType) {
            return self->innerDecoders[i];
        }
    }
    return nullptr;
}

// Hands block i to its inner decoder under its own packet's header; false
// when no payload could be built or no inner decoder takes the block.

KelBool KelRedDecoderPlugInDecode_(KelRedDecoderPlugInObject *self, KelRtpHeader *header, KelSizeT i) {
    KelMediaPayload payload;
    if (KelMediaPayloadConstructDefault(&payload, self->allocator) == nullptr) {
        KEL_LOG_INFO(kelRedDecoderPlugInLogCategory, "%s Unable to construct media payload for received packet",
                     Name(self));
        return false;
    }
    KelBool ok = false;
    KelMediaDescription description;
    if (KelMediaDescriptionConstructFromDataBuffer(&description, kelMediaFormatKeyPacket,
                                                   KelRedRtpGetBlockData(&self->payload, i)) == nullptr) {
        KEL_LOG_INFO(kelRedDecoderPlugInLogCategory, "%s Unable to construct media description for received packet",
                     Name(self));
    } else {
        if (!KelMediaPayloadInsertMediaDescriptionByFormat(&payload, kelMediaFormatKeyPacket, &description)) {
            KEL_LOG_INFO(kelRedDecoderPlugInLogCategory, "%s Unable to insert media description for received packet",
                         Name(self));
        } else if (KelDecoder *inner = InnerFor(self, KelRtpHeaderGetPayloadType(header))) {
            // The inner decoder delivers its frames itself; its answer is its own business.
            KelDecoderDecode(inner, header, &payload);
            ok = true;
        }
        KelMediaDescriptionDestruct(&description);
    }
    KelMediaPayloadDestruct(&payload);
    return ok;
}

// Serial comparison: the timestamp wraps at 2^32 in a long call.
bool Newer(KelUint32 a, KelUint32 b) { return static_cast<KelInt32>(a - b) > 0; }

// A block is wanted when it is newer than every frame delivered, or when it
// is a copy of a frame that was never delivered (its own packet was lost)
// and not older than the frames remembered.
bool Wanted(const KelRedDecoderPlugInObject *self, KelUint32 timestamp) {
    if (Newer(timestamp, self->lastTimestamp)) {
        return true;
    }
    if (!Newer(timestamp, self->floorTimestamp)) {
        return false;
    }
    for (KelUint i = 0; i < self->deliveredCount; ++i) {
        if (self->delivered[i] == timestamp) {
            return false;
        }
    }
    return true;
}

void Remember(KelRedDecoderPlugInObject *self, KelUint32 timestamp) {
    if (self->deliveredCount == kelRedDecoderDeliveredWindow) {
        // The oldest remembered frame is forgotten: nothing at or before it
        // is decoded again.
        const KelUint32 forgotten = self->delivered[self->deliveredNext];
        if (Newer(forgotten, self->floorTimestamp)) {
            self->floorTimestamp = forgotten;
        }
    } else {
        ++self->deliveredCount;
    }
    self->delivered[self->deliveredNext] = timestamp;
    self->deliveredNext = (self->deliveredNext + 1) % kelRedDecoderDeliveredWindow;
    if (Newer(timestamp, self->lastTimestamp)) {
        self->lastTimestamp = timestamp;
    }
}

void KelRedDecoderPlugInProcessFrames(KelRedDecoderPlugInObject *self, KelRtpHeader *header, KelUint16 s,
                                      KelUint32 t) {
    const KelSizeT count = KelRedRtpGetBlockCount(&self->payload);
    for (KelSizeT i = 0; i < count; ++i) {
        const KelUint16 offset = KelRedRtpGetBlockTimestamp(&self->payload, i);
        const KelUint32 blockTimestamp = t - offset;
        if (!Wanted(self, blockTimestamp)) {
            continue;
        }
        Remember(self, blockTimestamp);
        if (offset != 0) {
            KEL_LOG_INFO(kelRedDecoderPlugInLogCategory, "%s Redundant Frame found with timestamp:%u", Name(self),
                         blockTimestamp);
            KelDecoderPacketsLost(&self->base, 1);
        }
        const auto sequence = static_cast<KelUint16>(s + 1 - count + i);
        KelRtpHeaderSetPayloadType(header, KelRedRtpGetBlockPayloadType(&self->payload, i));
        KelRtpHeaderSetTimestamp(header, blockTimestamp);
        KelRtpHeaderSetSequenceNumber(header, sequence);
        if (!KelRedDecoderPlugInDecode_(self, header, i)) {
            KEL_LOG_INFO(kelRedDecoderPlugInLogCategory, "%s Failed to decode a frame with timestamp:%u sequence: %u",
                         Name(self), blockTimestamp, static_cast<KelUint>(sequence));
        }
    }
}

}  // namespace

const KelDecoderPlugIn *KelRedDecoderPlugInGetPlugIn(void) { return &redDecoderPlugIn; }

KelDecoder *KelRedDecoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientReceiver *receiver,
                                      void *userData, KelAllocator *allocator) {
    auto *self = static_cast<KelRedDecoderPlugInObject *>(KelAllocatorAllocate(allocator, sizeof(KelRedDecoderPlugInObject)));
    if (self == nullptr) {
        return nullptr;
    }
    self->allocator = allocator;
    if (KelStringConstructCopy(&self->name, KelClientReceiverGetDescription(receiver)) == nullptr) {
        KelAllocatorDeallocate(allocator, self, sizeof *self);
        return nullptr;
    }
    self->innerCount = 0;
    self->innerDecoders = nullptr;
    KelRedRtpConstruct(&self->payload, allocator);
    if (KelDecoderConstructBase(&self->base, &redDecoderPlugIn, media, receiver) == nullptr) {
        Release(self, 0, false);
        return nullptr;
    }
    self->receiver = receiver;
    self->userData = userData;
    self->firstPacketSeen = false;
    self->lastSequence = 0;
    self->lastTimestamp = 0;
    self->deliveredCount = 0;
    self->deliveredNext = 0;
    self->floorTimestamp = 0;
    self->sampleRate = KelMediaGetClockRate(media);
    const KelVector_KelUint *bindings = KelMediaGetBindings(media);
    if (bindings == nullptr) {
        KEL_LOG_ERROR(kelRedDecoderPlugInLogCategory, "No bindings for %s", Name(self));
        Release(self, 0, true);
        return nullptr;
    }
    const KelUint n = Bindings(media);
    if (n > 0) {
        self->innerDecoders = static_cast<KelDecoder **>(KelAllocatorAllocateArray_(allocator, n, sizeof(KelDecoder *)));
        if (self->innerDecoders == nullptr) {
            Release(self, n, true);
            return nullptr;
        }
    }
    for (const KelUint *b = bindings->begin; b != bindings->end; ++b) {
        if (!KelRedDecoderAddDecoder(self, source, *b)) {
            Release(self, n, true);
            return nullptr;
        }
    }
    return &self->base;
}

void KelRedDecoderPlugInDestroy(KelDecoder *decoder) {
    KelRedDecoderPlugInObject *self = Self(decoder);
    Release(self, Bindings(&self->base.media), true);
}

KelBool KelRedDecoderPlugInDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload) {
    KelRedDecoderPlugInObject *self = Self(decoder);
    const KelUint16 s = KelRtpHeaderGetSequenceNumber(header);
    const KelUint32 t = KelRtpHeaderGetTimestamp(header);
    if (self->firstPacketSeen) {
        if (static_cast<KelInt16>(static_cast<KelUint16>(s - self->lastSequence)) < 0) {
            KEL_LOG_WARNING(kelRedDecoderPlugInLogCategory, "%s Dropping an out of order packet", Name(self));
            return false;
        }
    } else {
        // Only the first packet's primary block is newer than this.
        self->firstPacketSeen = true;
        self->lastTimestamp = t - 1;
        self->floorTimestamp = t - 1;
    }
    KelMediaDescription *packet = KelMediaPayloadFindMediaDescriptionByFormat(payload, kelMediaFormatKeyPacket);
    KelRedRtpClearBlocks(&self->payload);
    if (packet == nullptr || !KelRedRtpDecodeFromBuf(&self->payload, KelMediaDescriptionGetData(packet))) {
        self->lastSequence = s;
        Remember(self, t);
        return false;
    }
    KelRtpHeader copy;
    if (KelRtpHeaderConstructCopy(&copy, header) == nullptr) {
        return false;
    }
    KelRedDecoderPlugInProcessFrames(self, &copy, s, t);
    KelRtpHeaderDestruct(&copy);
    self->lastSequence = s;
    return true;
}
