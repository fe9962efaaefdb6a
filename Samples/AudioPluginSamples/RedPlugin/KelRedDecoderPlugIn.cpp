/*
 * Splits each received RED packet into frames and passes them to the inner decoders in sequence
 * order, leaving out copies of frames already held or delivered. Decode parses the packet into
 * payload, KelRedDecoderPlugInProcessFrames numbers the blocks and stores the new ones in held,
 * and DeliverInTurn empties held through Deliver while the next frame is there or a gap is given
 * up. What carries over from packet to packet is nextSequence, reach, frameTicks and the held
 * frames. Create makes one inner decoder per binding, and Free takes the object down, finished or
 * not.
 */
#include "Samples/AudioPluginSamples/RedPlugin/KelRedDecoderPlugIn.h"

#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"
#include "Kel/Os/KelLog.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"

namespace {

constexpr KelDecoderPlugIn redDecoderPlugIn = KelAudioDecoderPlugInMake(KelRedDecoderPlugInCreate,
    KelRedDecoderPlugInDestroy, KelRedDecoderPlugInDecode);

// Valid only while base stays the first member of the object, since Create gives out &self->base.
KelRedDecoderPlugInObject *Self(KelDecoder *decoder) { return reinterpret_cast<KelRedDecoderPlugInObject *>(decoder); }

const char *Name(const KelRedDecoderPlugInObject *self) { return KelStringGetCStr(&self->name); }

void DropHeld(KelRedDecoderPlugInObject *self) {
    for (KelRedDecoderHeldFrame &f : self->held) {
        if (f.used) {
            KelDataBufferDestruct(&f.data);
            f.used = false;
        }
    }
}

// Also takes a half-built object: innerCount covers just the decoders that were made, and base is
// false when KelDecoderConstructBase failed. bindings must be the count the array was allocated
// with, as the deallocation size comes from it; after a failed Create innerCount may be smaller.
void Free(KelRedDecoderPlugInObject *self, KelUint bindings, bool base) {
    DropHeld(self);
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
    // Block offsets are in ticks of the RED clock and reach the inner decoder as timestamps
    // unscaled, so an inner codec with another clock rate would get wrong times.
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

// Hands a frame to its inner decoder under the header given; false when no
// payload could be built or no inner decoder takes the frame.
KelBool KelRedDecoderPlugInDecode_(KelRedDecoderPlugInObject *self, KelRtpHeader *header, const KelDataBuffer *data) {
    KelMediaPayload payload;
    if (KelMediaPayloadConstructDefault(&payload, self->allocator) == nullptr) {
        KEL_LOG_INFO(kelRedDecoderPlugInLogCategory, "%s Unable to construct media payload for received packet",
                     Name(self));
        return false;
    }
    KelBool ok = false;
    KelMediaDescription description;
    if (KelMediaDescriptionConstructFromDataBuffer(&description, kelMediaFormatKeyPacket, data) == nullptr) {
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

// Serial comparisons: sequence numbers wrap at 2^16, timestamps at 2^32 in a
// long call.
KelInt SequenceDistance(KelUint16 from, KelUint16 to) { return static_cast<KelInt16>(static_cast<KelUint16>(to - from)); }
// The signed cast lets the shorter way round the circle decide: a = 5 and b = 4294967290 differ by
// 11, so a is newer. Equal values are not newer. SequenceDistance does the same in 16 bits: 65535
// to 1 is 2, and 1 to 65535 is -2.
bool Newer(KelUint32 a, KelUint32 b) { return static_cast<KelInt32>(a - b) > 0; }

// The header is a copy used again for frame after frame, so the three fields that differ between
// frames are set on each call. The place is freed even when decoding fails: a held frame gets one
// try.
void Deliver(KelRedDecoderPlugInObject *self, KelRtpHeader *header, KelRedDecoderHeldFrame *f) {
    KelRtpHeaderSetPayloadType(header, f->payloadType);
    KelRtpHeaderSetTimestamp(header, f->timestamp);
    KelRtpHeaderSetSequenceNumber(header, f->sequence);
    if (!KelRedDecoderPlugInDecode_(self, header, &f->data)) {
        KEL_LOG_INFO(kelRedDecoderPlugInLogCategory, "%s Failed to decode a frame with timestamp:%u sequence: %u",
                     Name(self), f->timestamp, static_cast<KelUint>(f->sequence));
    }
    if (Newer(f->timestamp, self->lastTimestamp)) {
        self->lastTimestamp = f->timestamp;
    }
    KelDataBufferDestruct(&f->data);
    f->used = false;
}

KelRedDecoderHeldFrame *HeldWith(KelRedDecoderPlugInObject *self, KelUint16 sequence) {
    for (KelRedDecoderHeldFrame &f : self->held) {
        if (f.used && f.sequence == sequence) {
            return &f;
        }
    }
    return nullptr;
}

// The held frame that comes first, or null.
KelRedDecoderHeldFrame *EarliestHeld(KelRedDecoderPlugInObject *self) {
    KelRedDecoderHeldFrame *first = nullptr;
    for (KelRedDecoderHeldFrame &f : self->held) {
        // A positive distance means that first lies after f, so 65535 sorts before 0.
        if (f.used && (first == nullptr || SequenceDistance(f.sequence, first->sequence) > 0)) {
            first = &f;
        }
    }
    return first;
}

// Delivers the held frames that are next in turn. A missing frame is waited
// for while a packet after packet s may still carry its copy; else (or when
// every place is taken) it is given up, and the inner decoder sees the gap.
void DeliverInTurn(KelRedDecoderPlugInObject *self, KelRtpHeader *header, KelUint16 s, bool full) {
    for (KelRedDecoderHeldFrame *f = EarliestHeld(self); f != nullptr; f = EarliestHeld(self)) {
        if (f->sequence != self->nextSequence) {
            // Example with reach 2 and frame 10 missing: at packet 11 the distance is 1, packet 12
            // may still bring the copy, and the held frames wait. At packet 12 the distance is 2,
            // no later packet reaches back to frame 10, and it is skipped.
            const bool mayCome = SequenceDistance(self->nextSequence, s) < static_cast<KelInt>(self->reach);
            if (mayCome && !full) {
                return;
            }
            self->nextSequence = f->sequence;
        }
        Deliver(self, header, f);
        self->nextSequence = static_cast<KelUint16>(self->nextSequence + 1);
        // Being full is a reason to give up one gap only; now that a place is free, later gaps are
        // judged by reach again.
        full = false;
    }
}

// The sequence number of the frame a block carries: its timestamp offset
// in frames back from the packet's own, once the frame's duration is known;
// until then the blocks are taken as consecutive frames.
KelUint16 BlockSequence(const KelRedDecoderPlugInObject *self, KelUint16 s, KelUint16 offset, KelSizeT i,
                        KelSizeT count) {
    // With 960 ticks per frame, offset 1920 in packet 100 gives 98. The zero test also guards the
    // division, and an offset that is no whole number of frames falls through to the count by
    // position.
    if (self->frameTicks != 0 && offset % self->frameTicks == 0) {
        return static_cast<KelUint16>(s - offset / self->frameTicks);
    }
    // The last block is taken as the packet's own frame: with 3 blocks in packet 100, i = 0 gives
    // 98 and i = 2 gives 100. The cast wraps, so packet 0 with 2 blocks starts at 65535.
    return static_cast<KelUint16>(s + 1 - count + i);
}

void KelRedDecoderPlugInProcessFrames(KelRedDecoderPlugInObject *self, KelRtpHeader *header, KelUint16 s,
                                      KelUint32 t) {
    const KelSizeT count = KelRedRtpGetBlockCount(&self->payload);
    for (KelSizeT i = 0; i < count; ++i) {
        const KelUint16 offset = KelRedRtpGetBlockTimestamp(&self->payload, i);
        const KelUint16 sequence = BlockSequence(self, s, offset, i, count);
        const KelInt back = SequenceDistance(sequence, s);
        // Measured before the skip below, so copies of frames already delivered count too; this is
        // how a stream without loss teaches the reach. The value only grows and stops at 15, one
        // less than the number of places.
        if (back > 0 && static_cast<KelUint>(back) > self->reach) {
            self->reach = back < static_cast<KelInt>(kelRedDecoderHeldFrames) ? static_cast<KelUint>(back)
                                                                               : kelRedDecoderHeldFrames - 1;
        }
        // Delivered (or given up) already, or held.
        if (SequenceDistance(self->nextSequence, sequence) < 0 || HeldWith(self, sequence) != nullptr) {
            continue;
        }
        const KelUint32 blockTimestamp = t - offset;
        if (offset != 0) {
            KEL_LOG_INFO(kelRedDecoderPlugInLogCategory, "%s Redundant Frame found with timestamp:%u", Name(self),
                         blockTimestamp);
            // A redundant block that gets this far stands for a frame its own packet did not
            // supply, so one loss is reported. Once the frame is stored, further copies stop at
            // the test above.
            KelDecoderPacketsLost(&self->base, 1);
        }
        KelRedDecoderHeldFrame *slot = nullptr;
        for (KelRedDecoderHeldFrame &f : self->held) {
            if (!f.used) {
                slot = &f;
                break;
            }
        }
        if (slot == nullptr) {
            // Every place is taken: the oldest gap is given up to make room.
            DeliverInTurn(self, header, s, true);
            for (KelRedDecoderHeldFrame &f : self->held) {
                if (!f.used) {
                    slot = &f;
                    break;
                }
            }
        }
        if (slot == nullptr ||
            KelDataBufferConstructCopy(&slot->data, KelRedRtpGetBlockData(&self->payload, i)) == nullptr) {
            KEL_LOG_INFO(kelRedDecoderPlugInLogCategory, "%s Failed to decode a frame with timestamp:%u sequence: %u",
                         Name(self), blockTimestamp, static_cast<KelUint>(sequence));
            continue;
        }
        // Set only after the data was copied: DropHeld and Deliver destruct the data of used
        // places and must not meet an unconstructed buffer.
        slot->used = true;
        slot->sequence = sequence;
        slot->timestamp = blockTimestamp;
        slot->payloadType = KelRedRtpGetBlockPayloadType(&self->payload, i);
    }
    // Runs after all blocks are stored, so a recovered older frame goes out before the packet's
    // own frame.
    DeliverInTurn(self, header, s, false);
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
    // Free reads used, innerCount and innerDecoders and destructs name and payload, so all of
    // these must be set up before its first call. Until then a failure gives back the bare memory.
    for (KelRedDecoderHeldFrame &f : self->held) {
        f.used = false;
    }
    if (KelStringConstructCopy(&self->name, KelClientReceiverGetDescription(receiver)) == nullptr) {
        KelAllocatorDeallocate(allocator, self, sizeof *self);
        return nullptr;
    }
    self->innerCount = 0;
    self->innerDecoders = nullptr;
    KelRedRtpConstruct(&self->payload, allocator);
    if (KelDecoderConstructBase(&self->base, &redDecoderPlugIn, media, receiver) == nullptr) {
        Free(self, 0, false);
        return nullptr;
    }
    self->receiver = receiver;
    self->userData = userData;
    self->firstPacketSeen = false;
    self->lastSequence = 0;
    self->lastTimestamp = 0;
    self->packetTimestamp = 0;
    self->frameTicks = 0;
    self->reach = 0;
    self->nextSequence = 0;
    self->sampleRate = KelMediaGetClockRate(media);
    const KelVector_KelUint *bindings = KelMediaGetBindings(media);
    if (bindings == nullptr) {
        KEL_LOG_ERROR(kelRedDecoderPlugInLogCategory, "No bindings for %s", Name(self));
        Free(self, 0, true);
        return nullptr;
    }
    const KelUint n = Bindings(media);
    // An empty binding list is accepted: no array is made, and later no frame finds an inner
    // decoder.
    if (n > 0) {
        self->innerDecoders = static_cast<KelDecoder **>(KelAllocatorAllocateArray_(allocator, n, sizeof(KelDecoder *)));
        if (self->innerDecoders == nullptr) {
            Free(self, n, true);
            return nullptr;
        }
    }
    for (const KelUint *b = bindings->begin; b != bindings->end; ++b) {
        if (!KelRedDecoderAddDecoder(self, source, *b)) {
            Free(self, n, true);
            return nullptr;
        }
    }
    return &self->base;
}

void KelRedDecoderPlugInDestroy(KelDecoder *decoder) {
    KelRedDecoderPlugInObject *self = Self(decoder);
    // The count is read from base.media before Free destructs base, and has to equal the one
    // Create sized the array with.
    Free(self, Bindings(&self->base.media), true);
}

KelBool KelRedDecoderPlugInDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload) {
    KelRedDecoderPlugInObject *self = Self(decoder);
    const KelUint16 s = KelRtpHeaderGetSequenceNumber(header);
    const KelUint32 t = KelRtpHeaderGetTimestamp(header);
    if (self->firstPacketSeen) {
        // Only older packets are turned away. A repeat of the last one, at distance 0, goes on,
        // and those of its blocks already held or delivered are skipped one by one.
        if (SequenceDistance(self->lastSequence, s) < 0) {
            KEL_LOG_WARNING(kelRedDecoderPlugInLogCategory, "%s Dropping an out of order packet", Name(self));
            return false;
        }
        // Only neighbouring packets show the length of one frame: 100 at 48000 and 101 at 48960
        // give 960, while a packet lost in between would double the step.
        if (SequenceDistance(self->lastSequence, s) == 1 && Newer(t, self->packetTimestamp)) {
            self->frameTicks = t - self->packetTimestamp;
        }
    } else {
        // Only the first packet's primary block is new.
        self->firstPacketSeen = true;
        self->lastTimestamp = t - 1;
        self->nextSequence = s;
    }
    self->packetTimestamp = t;
    KelMediaDescription *packet = KelMediaPayloadFindMediaDescriptionByFormat(payload, kelMediaFormatKeyPacket);
    KelRedRtpClearBlocks(&self->payload);
    if (packet == nullptr || !KelRedRtpDecodeFromBuf(&self->payload, KelMediaDescriptionGetData(packet))) {
        // An unreadable packet still counts as the last one: packetTimestamp is already t, and
        // both fields must speak of the same packet for the next step to be measured rightly.
        self->lastSequence = s;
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
