/*
 * Implements a reference-counted handle whose state sits in one shared KelLocalSourceImpl. Calls
 * leave here by three routes: sharing goes to the participant, while stats, FEC and intra requests
 * borrow the sender through KelLocalSourceGetSender_. Frames, codec choice and bit rate go to the
 * participant's media session, keyed by the source id. Nothing here sets the sender pointer, so
 * the sender-based calls do nothing or return false while it is null.
 */
#include "Kel/Client/KelLocalSource.h"

#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/Os/KelLog.h"

namespace {

// The session is a member of the participant, so this address is good only while the participant
// lives.
KelClientMediaSession *MediaOf(const KelLocalSource *source) {
    return &source->impl->participant->mediaSession;
}

}  // namespace

// source->impl is written only once everything has succeeded, so after a null return the handle
// holds whatever it held before and must not be destructed. A null name is stored as empty text.
KelLocalSource *KelLocalSourceConstruct(KelLocalSource *source, KelSourceType type, const char *name, void *userData,
                                        KelLocalParticipant *participant, KelAllocator *allocator) {
    auto *impl = static_cast<KelLocalSourceImpl *>(KelAllocatorAllocate(allocator, sizeof(KelLocalSourceImpl)));
    if (impl == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&impl->mutex) == nullptr) {
        KelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    if (KelSourceConstruct(&impl->properties, type, 0, allocator) == nullptr ||
        !KelSourceSetNameCStr(&impl->properties, name != nullptr ? name : "")) {
        KelMutexDestruct(&impl->mutex);
        KelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    impl->sender = nullptr;
    impl->userData = userData;
    impl->refCount = 1;
    // Borrowed: no reference is taken, so the participant must outlive every call that goes
    // through it.
    impl->participant = participant;
    impl->allocator = allocator;
    impl->maxBitRate = -1;
    source->impl = impl;
    KEL_LOG_INFO(kelClientLogCategory, "Created local source \"%s\"", KelStringGetCStr(&impl->properties.name));
    return source;
}

KelLocalSource *KelLocalSourceConstructImpl_(KelLocalSource *source, KelLocalSourceImpl *impl) {
    source->impl = impl;
    KelLocalSourceImplAddReference(impl);
    return source;
}

KelLocalSource *KelLocalSourceConstructCopy(KelLocalSource *source, const KelLocalSource *other) {
    return KelLocalSourceConstructImpl_(source, other->impl);
}

// Both handles must hold a record. A destructed handle has a null impl and has to be constructed
// again, not assigned to.
KelLocalSource *KelLocalSourceAssign(KelLocalSource *source, const KelLocalSource *other) {
    KelLocalSourceImpl *old = source->impl;
    // Add before remove: self-assignment of a sole handle then counts 1, 2, 1 instead of reaching
    // 0 and destroying the record being assigned.
    KelLocalSourceImplAddReference(other->impl);
    source->impl = other->impl;
    KelLocalSourceImplRemoveReference(old);
    return source;
}

void KelLocalSourceDestruct(KelLocalSource *source) {
    // The null test together with the reset below makes a second destruct harmless.
    if (source->impl != nullptr) {
        KelLocalSourceImplRemoveReference(source->impl);
        source->impl = nullptr;
    }
}

// Each reference travels with its pointer, so no count changes and no record mutex is needed.
void KelLocalSourceSwap(KelLocalSource *a, KelLocalSource *b) {
    KelLocalSourceImpl *t = a->impl;
    a->impl = b->impl;
    b->impl = t;
}

KelBool KelLocalSourceEqual(const KelLocalSource *a, const KelLocalSource *b) { return a->impl == b->impl; }
KelBool KelLocalSourceLess(const KelLocalSource *a, const KelLocalSource *b) { return a->impl < b->impl; }

void KelLocalSourceImplAddReference(KelLocalSourceImpl *impl) {
    KelMutexLocker lock(&impl->mutex);
    ++impl->refCount;
    KEL_LOG_DEBUG(kelClientLogCategory, "Local source %u refs = %d (+)", impl->properties.id, impl->refCount);
}

// Locks by hand because the last caller destroys this same mutex further down, and a scoped locker
// would unlock it after it was gone.
void KelLocalSourceImplRemoveReference(KelLocalSourceImpl *impl) {
    KelMutexLock(&impl->mutex);
    const KelInt left = --impl->refCount;
    KEL_LOG_DEBUG(kelClientLogCategory, "Local source %u refs = %d (-)", impl->properties.id, left);
    KelClientSender *sender = left == 0 ? impl->sender : nullptr;
    KelMutexUnlock(&impl->mutex);
    // With references left, impl must not be touched after the unlock: another thread may drop the
    // last one and free the record.
    if (left != 0) {
        return;
    }
    KEL_LOG_INFO(kelClientLogCategory, "Destroying local source \"%s\"", KelStringGetCStr(&impl->properties.name));
    // A record can die while still holding its sender reference, which is given back here, outside
    // the mutex.
    if (sender != nullptr) {
        KelClientSenderRemoveReference(sender);
    }
    KelSourceDestruct(&impl->properties);
    KelMutexDestruct(&impl->mutex);
    // Comes last, since the allocator pointer is itself read from the record.
    KelAllocatorDeallocate(impl->allocator, impl, sizeof *impl);
}

KelInt KelLocalSourceShare(KelLocalSource *source) {
    return KelLocalParticipantAddLocalSource_(source->impl->participant, source);
}

void KelLocalSourceUnshare(KelLocalSource *source) {
    KelLocalParticipantRemoveLocalSource_(source->impl->participant, source);
}

KelUint KelLocalSourceGetId(const KelLocalSource *source) { return source->impl->properties.id; }
KelUint KelLocalSourceGetSecondaryId(const KelLocalSource *source) { return source->impl->properties.secondaryId; }
KelSourceType KelLocalSourceGetType(const KelLocalSource *source) { return source->impl->properties.type; }
const char *KelLocalSourceGetName(const KelLocalSource *source) {
    return KelStringGetCStr(&source->impl->properties.name);
}
// Points into the record, so it is valid only while the caller keeps a reference to the source.
const KelSource *KelLocalSourceGetProperties(const KelLocalSource *source) { return &source->impl->properties; }
KelBool KelLocalSourceSetProperties(KelLocalSource *source, const KelVector_KelProperty *properties) {
    // Property changes are serialised by the participant's mutex, not by the record's, which
    // covers only the sender and the count.
    KelMutexLocker lock(&source->impl->participant->mutex);
    return KelSourceSetProperties(&source->impl->properties, properties);
}
void *KelLocalSourceGetUserData(const KelLocalSource *source) { return source->impl->userData; }

// The reference is added under the mutex, so the sender cannot be released between reading the
// pointer and counting it. A caller that gets a non-null result must remove that reference.
KelClientSender *KelLocalSourceGetSender_(const KelLocalSource *source) {
    KelMutexLocker lock(&source->impl->mutex);
    if (source->impl->sender != nullptr) {
        KelClientSenderAddReference(source->impl->sender);
    }
    return source->impl->sender;
}

// On false, stats is left untouched.
KelBool KelLocalSourceGetStats(const KelLocalSource *source, KelClientSendStats *stats) {
    KelClientSender *sender = KelLocalSourceGetSender_(source);
    if (sender == nullptr) {
        return false;
    }
    KelClientSenderGetStats(sender, stats);
    KelClientSenderRemoveReference(sender);
    return true;
}

// False means either that there is no sender or that the sender itself reported no media.
KelBool KelLocalSourceGetMedia(const KelLocalSource *source, KelMedia *media) {
    KelClientSender *sender = KelLocalSourceGetSender_(source);
    if (sender == nullptr) {
        return false;
    }
    const KelBool got = KelClientSenderGetMedia(sender, media);
    KelClientSenderRemoveReference(sender);
    return got;
}

// The setting is kept only by the sender. Without one the call is dropped and not remembered, so
// it has to be made again once the source is shared.
void KelLocalSourceSetFec(KelLocalSource *source, KelBool on) {
    if (KelClientSender *sender = KelLocalSourceGetSender_(source)) {
        KelClientSenderSetFec(sender, on);
        KelClientSenderRemoveReference(sender);
    }
}

KelBool KelLocalSourceGetFec(const KelLocalSource *source) {
    KelClientSender *sender = KelLocalSourceGetSender_(source);
    if (sender == nullptr) {
        return false;
    }
    const KelBool on = KelClientSenderGetFec(sender);
    KelClientSenderRemoveReference(sender);
    return on;
}

void KelLocalSourceSendIntra(KelLocalSource *source) {
    KelClientSender *sender = KelLocalSourceGetSender_(source);
    if (sender == nullptr) {
        return;
    }
    // A checked-out encoder must be checked in again, and before the sender reference goes,
    // because the check-in needs the sender. A null encoder means no request is made.
    if (KelEncoder *encoder = KelClientSenderCheckOutEncoder(sender)) {
        KelEncoderSendIntra(encoder);
        KelClientSenderCheckInEncoder(sender, encoder);
    }
    KelClientSenderRemoveReference(sender);
}

// Returns the session's code unchanged, where 0 is success; KelLocalSourceSendFrame reduces it to
// true or false.
KelInt KelLocalSourceSendFrameEx(KelLocalSource *source, KelMediaFrame *frame) {
    return KelClientMediaSessionSendFrameEx(MediaOf(source), KelLocalSourceGetId(source), frame);
}

KelBool KelLocalSourceSendFrame(KelLocalSource *source, KelMediaFrame *frame) {
    return KelLocalSourceSendFrameEx(source, frame) == 0;
}

KelBool KelLocalSourceSelectCodec(KelLocalSource *source, const KelMedia *media) {
    return KelClientMediaSessionSelectEncoder(MediaOf(source), KelLocalSourceGetId(source), media);
}

KelUint32 KelLocalSourceGetMaxBitRate(const KelLocalSource *source) {
    // The unset value -1 comes out of this cast as 4294967295, so "no limit" reads as the largest
    // unsigned number.
    return static_cast<KelUint32>(source->impl->maxBitRate);
}

// The value is kept in the record for the getter and also passed on to the session under the
// source's current id.
void KelLocalSourceSetMaxBitRate(KelLocalSource *source, KelInt32 bitRate) {
    source->impl->maxBitRate = bitRate;
    KelClientMediaSessionSetMaxEncodeBitRateSource(MediaOf(source), KelLocalSourceGetId(source), bitRate);
}

KelBool KelLocalSourceIsEncoding(const KelLocalSource *source) {
    return KelClientMediaSessionSourceIsEncoding(MediaOf(source), KelLocalSourceGetId(source));
}
