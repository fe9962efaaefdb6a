/*
 * Keeps a counted record for one conference member: name, address, user index and the list of its
 * remote sources. Handles share the record, and accessors exist both for handles and for bare
 * record pointers, the former forwarding to the latter. Sources enter at construction, through
 * KelRemoteParticipantAddSource, or by KelRemoteParticipantUpdateSources_, which reconciles the
 * list with a new set of descriptions. Listed sources refer back to the record, so
 * KelRemoteParticipantClearSources_ is the way to empty the list and break that cycle.
 */
#include "Kel/Client/KelRemoteParticipant.h"

#include <new>

#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMutex.h"

// conference and localParticipant are stored as plain pointers with no reference taken, so their
// owners must keep them alive while the record uses them.
struct KelRemoteParticipantImpl {
    KelMutex mutex;  // guards sources and referenceCount
    KelString name;
    KelUri uri;
    KelVector_KelRemoteSource sources;
    KelInt32 userIndex;
    KelBool isLocal;
    void *userData;
    KelInt32 referenceCount;
    KelClientConference *conference;
    KelLocalParticipant *localParticipant;
    KelAllocator *allocator;
};

namespace {

// A const handle still yields a writable record, since const covers only the pointer. That is what
// lets KelRemoteParticipantGetSources lock the mutex.
KelRemoteParticipantImpl *ImplOf(const KelRemoteParticipant *p) { return p->impl; }

}  // namespace

// Each failing step undoes the earlier ones in reverse order and returns null with
// participant->impl unwritten. A null name becomes empty text, and sources may be null for a
// participant that starts with none.
KelRemoteParticipant *KelRemoteParticipantConstruct(KelRemoteParticipant *participant, const char *name,
                                                    const KelUri *uri, const KelVector_KelSource *sources,
                                                    KelClientConference *conference,
                                                    KelLocalParticipant *localParticipant, KelBool isLocal,
                                                    KelAllocator *allocator) {
    auto *impl = static_cast<KelRemoteParticipantImpl *>(KelAllocatorAllocate(allocator, sizeof(KelRemoteParticipantImpl)));
    if (impl == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&impl->mutex) == nullptr) {
        KelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    if (KelStringConstructCStr(&impl->name, name ? name : "", allocator) == nullptr) {
        KelMutexDestruct(&impl->mutex);
        KelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    if (KelUriConstructCopy(&impl->uri, uri) == nullptr) {
        KelStringDestruct(&impl->name);
        KelMutexDestruct(&impl->mutex);
        KelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    KelVectorConstructDefault(&impl->sources, allocator);
    impl->userIndex = kelRemoteParticipantInitialUserIndex;
    impl->isLocal = isLocal;
    impl->userData = nullptr;
    impl->referenceCount = 1;
    impl->conference = conference;
    impl->localParticipant = localParticipant;
    impl->allocator = allocator;
    // The record must be complete and attached before the loop: each source is built with impl,
    // and KelRemoteParticipantAddSource reaches the list through participant.
    participant->impl = impl;
    if (sources != nullptr) {
        for (const KelSource *s = sources->begin; s != sources->end; ++s) {
            KelRemoteSource source;
            // A source that cannot be built is skipped, so construction still succeeds, with a
            // shorter list.
            if (KelRemoteSourceConstruct(&source, s, impl, allocator) == nullptr) {
                continue;
            }
            KelRemoteParticipantAddSource(participant, &source);
            // Drops only the local handle; the copy in the list keeps the source alive.
            KelRemoteSourceDestruct(&source);
        }
    }
    KEL_LOG_INFO(kelClientLogCategory, "Created remote participant %s", KelStringGetCStr(&impl->name));
    return participant;
}

// Makes a handle from a bare record pointer. The record must already be alive, as its mutex is
// locked to add the reference.
KelRemoteParticipant *KelRemoteParticipantConstructImpl_(KelRemoteParticipant *participant,
                                                         KelRemoteParticipantImpl *impl) {
    participant->impl = impl;
    KelRemoteParticipantImplAddReference(impl);
    return participant;
}

KelRemoteParticipant *KelRemoteParticipantConstructCopy(KelRemoteParticipant *participant,
                                                        const KelRemoteParticipant *other) {
    return KelRemoteParticipantConstructImpl_(participant, other->impl);
}

KelRemoteParticipant *KelRemoteParticipantAssign(KelRemoteParticipant *participant,
                                                 const KelRemoteParticipant *other) {
    KelRemoteParticipantImpl *old = participant->impl;
    KelRemoteParticipantImplAddReference(other->impl);  // first, so self-assignment keeps the record
    participant->impl = other->impl;
    KelRemoteParticipantImplRemoveReference(old);
    return participant;
}

// The handle must hold a record: null is not accepted, so destruct each constructed handle once.
void KelRemoteParticipantDestruct(KelRemoteParticipant *participant) {
    KelRemoteParticipantImplRemoveReference(participant->impl);
    participant->impl = nullptr;
}

void KelRemoteParticipantSwap(KelRemoteParticipant *a, KelRemoteParticipant *b) {
    KelRemoteParticipantImpl *t = a->impl;
    a->impl = b->impl;
    b->impl = t;
}

KelBool KelRemoteParticipantEqual(const KelRemoteParticipant *a, const KelRemoteParticipant *b) {
    return a->impl == b->impl;
}

// Participants have no order: every pair compares false both ways round, so use
// KelRemoteParticipantEqual to tell them apart.
KelBool KelRemoteParticipantLess(const KelRemoteParticipant *, const KelRemoteParticipant *) { return false; }

void KelRemoteParticipantImplAddReference(KelRemoteParticipantImpl *impl) {
    KelMutexLocker lock(&impl->mutex);
    ++impl->referenceCount;
    KEL_LOG_DEBUG(kelClientLogCategory, "Participant %s refs = %d (+)", KelStringGetCStr(&impl->name),
                  impl->referenceCount);
}

// The lock sits in its own block so that it is released before the mutex can be destroyed. The
// count is copied to left because, after the unlock, another thread may free the record.
void KelRemoteParticipantImplRemoveReference(KelRemoteParticipantImpl *impl) {
    KelInt32 left;
    {
        KelMutexLocker lock(&impl->mutex);
        left = --impl->referenceCount;
        KEL_LOG_DEBUG(kelClientLogCategory, "Participant %s refs = %d (-)", KelStringGetCStr(&impl->name), left);
    }
    if (left != 0) {
        return;
    }
    KEL_LOG_INFO(kelClientLogCategory, "Destroying remote participant %s", KelStringGetCStr(&impl->name));
    KelVectorDestruct(&impl->sources);
    KelUriDestruct(&impl->uri);
    KelStringDestruct(&impl->name);
    KelMutexDestruct(&impl->mutex);
    KelAllocatorDeallocate(impl->allocator, impl, sizeof *impl);
}

// The text belongs to the record, so the pointer is good only while the caller holds a reference.
const char *KelRemoteParticipantImplGetName(const KelRemoteParticipantImpl *impl) {
    return KelStringGetCStr(&impl->name);
}
const char *KelRemoteParticipantGetName(const KelRemoteParticipant *p) {
    return KelRemoteParticipantImplGetName(ImplOf(p));
}
const KelUri *KelRemoteParticipantImplGetUri(const KelRemoteParticipantImpl *impl) { return &impl->uri; }
const KelUri *KelRemoteParticipantGetUri(const KelRemoteParticipant *p) {
    return KelRemoteParticipantImplGetUri(ImplOf(p));
}
KelBool KelRemoteParticipantImplIsLocal(const KelRemoteParticipantImpl *impl) { return impl->isLocal; }
KelBool KelRemoteParticipantIsLocal(const KelRemoteParticipant *p) { return KelRemoteParticipantImplIsLocal(ImplOf(p)); }
// Returned as stored, with no reference added for the caller.
KelLocalParticipant *KelRemoteParticipantImplGetLocalParticipant(const KelRemoteParticipantImpl *impl) {
    return impl->localParticipant;
}
KelLocalParticipant *KelRemoteParticipantGetLocalParticipant(const KelRemoteParticipant *p) {
    return KelRemoteParticipantImplGetLocalParticipant(ImplOf(p));
}
KelClientConference *KelRemoteParticipantImplGetConference(const KelRemoteParticipantImpl *impl) {
    return impl->conference;
}
KelClientConference *KelRemoteParticipantGetConference(const KelRemoteParticipant *p) {
    return KelRemoteParticipantImplGetConference(ImplOf(p));
}
void KelRemoteParticipantImplSetUserData(KelRemoteParticipantImpl *impl, void *userData) { impl->userData = userData; }
void KelRemoteParticipantSetUserData(KelRemoteParticipant *p, void *userData) {
    KelRemoteParticipantImplSetUserData(ImplOf(p), userData);
}
void *KelRemoteParticipantImplGetUserData(const KelRemoteParticipantImpl *impl) { return impl->userData; }
void *KelRemoteParticipantGetUserData(const KelRemoteParticipant *p) {
    return KelRemoteParticipantImplGetUserData(ImplOf(p));
}
void KelRemoteParticipantImplSetUserIndex_(KelRemoteParticipantImpl *impl, KelInt32 index) { impl->userIndex = index; }
void KelRemoteParticipantSetUserIndex_(KelRemoteParticipant *p, KelInt32 index) {
    KelRemoteParticipantImplSetUserIndex_(ImplOf(p), index);
}
KelInt32 KelRemoteParticipantImplGetUserIndex_(const KelRemoteParticipantImpl *impl) { return impl->userIndex; }
KelInt32 KelRemoteParticipantGetUserIndex_(const KelRemoteParticipant *p) {
    return KelRemoteParticipantImplGetUserIndex_(ImplOf(p));
}

// Appends to out without clearing it. The lock keeps the list from changing during the copy, and
// the caller can then walk out without holding it.
void KelRemoteParticipantGetSources(const KelRemoteParticipant *participant, KelVector_KelRemoteSource *out) {
    KelRemoteParticipantImpl *impl = ImplOf(participant);
    KelMutexLocker lock(&impl->mutex);
    for (KelRemoteSource *s = impl->sources.begin; s != impl->sources.end; ++s) {
        KelVectorPushBack(out, s);
    }
}

// Appends the sources to out and leaves the participant with none. With two sources listed, out
// grows by two, gone takes over the old list and sources ends up empty.
void KelRemoteParticipantClearSources_(KelRemoteParticipant *participant, KelVector_KelRemoteSource *out) {
    KelRemoteParticipantImpl *impl = ImplOf(participant);
    KelVector_KelRemoteSource gone;
    KelVectorConstructDefault(&gone, impl->allocator);
    {
        KelMutexLocker lock(&impl->mutex);
        for (KelRemoteSource *s = impl->sources.begin; s != impl->sources.end; ++s) {
            KelVectorPushBack(out, s);
        }
        // Swapping moves the list out without dropping a single reference while the mutex is held.
        KelVectorSwap(&gone, &impl->sources);
    }
    // The list's own references go after the lock: the last one may destroy
    // a source, which drops its reference to this participant.
    KelVectorDestruct(&gone);
}

// Returns false when the list cannot grow. Ids are not compared, so adding the same source twice
// lists it twice.
KelBool KelRemoteParticipantAddSource(KelRemoteParticipant *participant, const KelRemoteSource *source) {
    KelRemoteParticipantImpl *impl = ImplOf(participant);
    KelMutexLocker lock(&impl->mutex);
    return KelVectorPushBack(&impl->sources, source);
}

// Matches the list to descriptions by source id. With sources 1 and 2 and descriptions 2 and 3,
// both first move to removed; 2 is found, returns to the list and is reported as updated; 3 is new
// and reported as added. Source 1 stays in removed, and the list ends as 2, 3 in description
// order.
void KelRemoteParticipantUpdateSources_(KelRemoteParticipant *participant, const KelVector_KelSource *descriptions,
                                        KelVector_KelRemoteSource *added, KelVector_KelRemoteSource *removed,
                                        KelVector_KelRemoteSource *updated) {
    KelRemoteParticipantImpl *impl = ImplOf(participant);
    KelMutexLocker lock(&impl->mutex);
    // The caller's vector may already hold entries. If it holds two, the search below starts at
    // index 2, so those are never matched or taken out.
    const KelSizeT firstMoved = KelVectorSize(removed);
    for (KelRemoteSource *s = impl->sources.begin; s != impl->sources.end; ++s) {
        KelVectorPushBack(removed, s);
    }
    // The copies in removed keep the sources alive while the list drops its own.
    KelVectorClear(&impl->sources);
    for (const KelSource *d = descriptions->begin; d != descriptions->end; ++d) {
        KelRemoteSource *found = nullptr;
        // A matched entry leaves removed, so a second description with the same id finds nothing
        // and becomes a new source.
        for (KelSizeT i = firstMoved; i < KelVectorSize(removed); ++i) {
            if (KelRemoteSourceGetId(KelVectorAt(removed, i)) == KelSourceGetId(d)) {
                found = KelVectorAt(removed, i);
                break;
            }
        }
        if (found != nullptr) {
            if (!KelVectorPushBack(&impl->sources, found)) {
                continue;  // stays among the removed
            }
            KelRemoteSourceUpdate_(found, d);
            // found points into removed, so it must be copied to updated before the erase, after
            // which the pointer no longer names this source.
            KelVectorPushBack(updated, found);
            KelVectorErase(removed, found);
            continue;
        }
        KelRemoteSource fresh;
        if (KelRemoteSourceConstruct(&fresh, d, impl, impl->allocator) == nullptr) {
            // A description whose source cannot be built is passed over and shows up in none of
            // the three results.
            continue;
        }
        // Reported as added only if it really entered the list; otherwise the destruct below drops
        // this handle and nobody hears of the source.
        if (KelVectorPushBack(&impl->sources, &fresh)) {
            KelVectorPushBack(added, &fresh);
        }
        KelRemoteSourceDestruct(&fresh);
    }
}
