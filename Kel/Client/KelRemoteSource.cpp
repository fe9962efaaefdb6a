#include "Kel/Client/KelRemoteSource.h"

#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMutex.h"

struct KelRemoteSourceImpl {
    KelMutex mutex;  // guards description and referenceCount
    KelSource description;
    KelRemoteParticipant participant;  // holds a reference
    void *userData;
    KelInt32 referenceCount;
    KelAllocator *allocator;
};

KelRemoteSource *KelRemoteSourceConstruct(KelRemoteSource *source, const KelSource *description,
                                          KelRemoteParticipantImpl *participant, KelAllocator *allocator) {
    auto *impl = static_cast<KelRemoteSourceImpl *>(KelAllocatorAllocate(allocator, sizeof(KelRemoteSourceImpl)));
    if (impl == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&impl->mutex) == nullptr) {
        KelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    if (KelSourceConstructCopy(&impl->description, description) == nullptr) {
        KelMutexDestruct(&impl->mutex);
        KelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    KelRemoteParticipantConstructImpl_(&impl->participant, participant);
    impl->userData = nullptr;
    impl->referenceCount = 1;
    impl->allocator = allocator;
    source->impl = impl;
    KEL_LOG_INFO(kelClientLogCategory, "Created remote source %u", KelSourceGetId(description));
    return source;
}

KelRemoteSource *KelRemoteSourceConstructImpl_(KelRemoteSource *source, KelRemoteSourceImpl *impl) {
    source->impl = impl;
    KelRemoteSourceImplAddReference(impl);
    return source;
}

KelRemoteSource *KelRemoteSourceConstructCopy(KelRemoteSource *source, const KelRemoteSource *other) {
    return KelRemoteSourceConstructImpl_(source, other->impl);
}

KelRemoteSource *KelRemoteSourceAssign(KelRemoteSource *source, const KelRemoteSource *other) {
    KelRemoteSourceImpl *old = source->impl;
    KelRemoteSourceImplAddReference(other->impl);
    source->impl = other->impl;
    KelRemoteSourceImplRemoveReference(old);
    return source;
}

void KelRemoteSourceDestruct(KelRemoteSource *source) {
    KelRemoteSourceImplRemoveReference(source->impl);
    source->impl = nullptr;
}

void KelRemoteSourceSwap(KelRemoteSource *a, KelRemoteSource *b) {
    KelRemoteSourceImpl *t = a->impl;
    a->impl = b->impl;
    b->impl = t;
}

KelBool KelRemoteSourceEqual(const KelRemoteSource *a, const KelRemoteSource *b) { return a->impl == b->impl; }

void KelRemoteSourceImplAddReference(KelRemoteSourceImpl *impl) {
    KelMutexLocker lock(&impl->mutex);
    ++impl->referenceCount;
    KEL_LOG_DEBUG(kelClientLogCategory, "Remote source %u refs = %d (+)", KelSourceGetId(&impl->description),
                  impl->referenceCount);
}

void KelRemoteSourceImplRemoveReference(KelRemoteSourceImpl *impl) {
    KelInt32 left;
    {
        KelMutexLocker lock(&impl->mutex);
        left = --impl->referenceCount;
        KEL_LOG_DEBUG(kelClientLogCategory, "Remote source %u refs = %d (-)", KelSourceGetId(&impl->description),
                      left);
    }
    if (left != 0) {
        return;
    }
    KEL_LOG_INFO(kelClientLogCategory, "Destroying remote source %u", KelSourceGetId(&impl->description));
    KelRemoteParticipantDestruct(&impl->participant);
    KelSourceDestruct(&impl->description);
    KelMutexDestruct(&impl->mutex);
    KelAllocatorDeallocate(impl->allocator, impl, sizeof *impl);
}

KelBool KelRemoteSourceImplUpdate(KelRemoteSourceImpl *impl, const KelSource *description) {
    KelMutexLocker lock(&impl->mutex);
    return KelSourceAssign(&impl->description, description) != nullptr;
}
KelBool KelRemoteSourceUpdate_(KelRemoteSource *source, const KelSource *description) {
    return KelRemoteSourceImplUpdate(source->impl, description);
}

KelUint KelRemoteSourceImplGetId(const KelRemoteSourceImpl *impl) {
    KelMutexLocker lock(const_cast<KelMutex *>(&impl->mutex));
    return KelSourceGetId(&impl->description);
}
KelUint KelRemoteSourceGetId(const KelRemoteSource *source) { return KelRemoteSourceImplGetId(source->impl); }
KelSourceType KelRemoteSourceImplGetType(const KelRemoteSourceImpl *impl) {
    KelMutexLocker lock(const_cast<KelMutex *>(&impl->mutex));
    return KelSourceGetType(&impl->description);
}
KelSourceType KelRemoteSourceGetType(const KelRemoteSource *source) { return KelRemoteSourceImplGetType(source->impl); }
KelBool KelRemoteSourceImplGetProperties(const KelRemoteSourceImpl *impl, KelSource *out) {
    KelMutexLocker lock(const_cast<KelMutex *>(&impl->mutex));
    return KelSourceConstructCopy(out, &impl->description) != nullptr;
}
KelBool KelRemoteSourceGetProperties(const KelRemoteSource *source, KelSource *out) {
    return KelRemoteSourceImplGetProperties(source->impl, out);
}
void KelRemoteSourceGetParticipant(const KelRemoteSource *source, KelRemoteParticipant *out) {
    KelRemoteParticipantConstructCopy(out, &source->impl->participant);
}
void KelRemoteSourceImplSetUserData(KelRemoteSourceImpl *impl, void *userData) { impl->userData = userData; }
void KelRemoteSourceSetUserData(KelRemoteSource *source, void *userData) {
    KelRemoteSourceImplSetUserData(source->impl, userData);
}
void *KelRemoteSourceImplGetUserData(const KelRemoteSourceImpl *impl) { return impl->userData; }
void *KelRemoteSourceGetUserData(const KelRemoteSource *source) { return KelRemoteSourceImplGetUserData(source->impl); }

namespace {

// Runs op on the receiver of the source's id; false without one.
template <typename Op>
KelBool WithReceiver(const KelRemoteSource *source, KelClientMediaSession *session, Op op) {
    KelClientReceiver *receiver = KelClientMediaSessionGetRecvStream(session, KelRemoteSourceGetId(source));
    if (receiver == nullptr) {
        return false;
    }
    const KelBool result = op(receiver);
    KelClientReceiverRemoveReference(receiver);
    return result;
}

}  // namespace

KelBool KelRemoteSourceGetStats(const KelRemoteSource *source, KelClientMediaSession *session,
                                KelClientReceiveStats *stats) {
    return WithReceiver(source, session, [stats](KelClientReceiver *r) {
        KelClientReceiverGetStats(r, stats);
        return true;
    });
}

KelBool KelRemoteSourceGetMedia(const KelRemoteSource *source, KelClientMediaSession *session, KelMedia *media) {
    return WithReceiver(source, session, [media](KelClientReceiver *r) { return KelClientReceiverGetMedia(r, media); });
}

KelBool KelRemoteSourceGetDebugInfo(const KelRemoteSource *source, KelClientMediaSession *session,
                                    KelDecoderDebugInfo *info) {
    return WithReceiver(source, session,
                        [info](KelClientReceiver *r) { return KelClientReceiverGetDebugInfo(r, info); });
}
