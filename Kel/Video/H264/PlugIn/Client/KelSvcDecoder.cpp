/*
 * Builds and tears down the receiving decoder and offers its small accessors. Construction resets
 * the plain state first, then acquires the mutex, semaphore, clock-rate tracker, packet cache,
 * H.264 decoder, thread pool and base class in that order; a failing step undoes the earlier ones
 * and returns null. Destruction sets a flag under the mutex, waits on the idle semaphore until
 * queued and decoding work has drained, and then releases the parts. The counters and the flag are
 * shared with the intake tasks, whose last one releases that semaphore.
 */
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoder.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacsi.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"


namespace {

// Writes the S and E flags and the two indexes only when Y is set, so the caller must preset them.
// False means that the unit did not parse; a unit without Y still returns true.
KelBool SvcDecoderBuiltInPacsiParser(KelSvcDecoder *d, const KelDataBuffer *nal, KelBool *y, KelBool *s, KelBool *e,
                                     KelUint16 *idrPicId, KelUint8 *tl0PicIdx) {
    KelH264SvcPacsi pacsi;
    if (KelH264SvcPacsiConstructFromBuffer(&pacsi, nal, d->allocator) == nullptr) {
        return false;
    }
    *y = KelH264SvcPacsiGetY(&pacsi) != 0;
    if (*y) {
        *s = KelH264SvcPacsiGetS(&pacsi) != 0;
        *e = KelH264SvcPacsiGetE(&pacsi) != 0;
        *idrPicId = KelH264SvcPacsiGetIdrPicId(&pacsi);
        *tl0PicIdx = KelH264SvcPacsiGetTl0PicIdx(&pacsi);
    }
    KelH264SvcPacsiDestruct(&pacsi);
    return true;
}

// Runs during construction before the mutex exists, so it takes no lock. Unlike DecoderReset it
// also zeroes the task counters and the destroying flag, which would lose track of outstanding
// tasks on a live object.
void SvcDecoderResetState(KelSvcDecoder *d) {
    d->packetsPending = 0;
    d->intraPacketsPending = 0;
    d->haveLatestReceived = false;
    d->latestReceivedSeq = 0;
    d->latestReceivedTimestamp = 0;
    d->haveLastDecodedSeq = d->haveLateTl0Seq = d->haveIntraStartSeq = false;
    d->lastDecodedSeq = d->lateTl0Seq = d->intraStartSeq = 0;
    // Nothing can be predicted from earlier pictures yet, so decoding has to begin with an intra
    // frame.
    d->tLayerNeeded = kelSvcDecoderNeedIntra;
    d->frameInProgress = false;
    d->packetsDecoding = 0;
    d->decodingTimestamp = 0;
    d->decodingDLevel = d->decodingQLevel = 0;
    d->decodingIdrStart = false;
    d->destroying = false;
    d->frameTimestamp = 0;
    d->frameLayersComplete = d->frameLayersRecorded = 0;
    d->frameIsIntra = false;
    d->frameTLevel = 0;
    d->tl0FrameTimestamp = 0;
    d->tl0FrameLayersComplete = 0;
    for (KelUint32 i = 0; i < kelSvcDecoderMaxTl0SLayers; ++i) {
        d->tl0IdrPicId[i] = 0;
        d->tl0PicIdx[i] = 0;
        d->tl0Valid[i] = false;
        d->tl0Layers[i] = KelSvcDecoderTl0Layer{};
    }
    d->activeSLayers = d->targetSLayers = 0;
    for (KelSvcDecoderSLayerList &l : d->sLayersByTId) {
        l.count = 0;
    }
    d->numTemporalLayers = 0;
    d->numTl0SLayers = 0;
    d->fastForwardCount = 0;
}

}  // namespace

KelSvcDecoder *KelSvcDecoderConstruct(KelSvcDecoder *d, const KelSource *source, const KelMedia *media,
                                      KelClientReceiver *receiver, const KelDecoderPlugIn *pluginTable,
                                      void *registrationValue, KelAllocator *allocator) {
    d->allocator = allocator;
    d->maxSLayers = 6;
    d->sourceType = source->type;
    d->sourceId = KelSourceGetId(source);
    SvcDecoderResetState(d);
    d->isAvc = std::string_view(KelMediaGetCodecMimeTypeCStr(media)) == "H264";
    // Plain H.264 has no spatial or quality layers, so the limit drops from 6 to 1 before it is
    // passed to the decoder configuration.
    if (d->isAvc) {
        d->maxSLayers = 1;
    }
    d->clockRate = KelMediaGetClockRate(media);
    // Checked before the first resource is acquired, so this return has nothing to undo.
    if (d->clockRate != 90000) {
        KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Unsupported clock rate %u for H.264 decoder, should be 90000",
                      d->clockRate);
        return nullptr;
    }
    if (KelMutexConstruct(&d->mutex) == nullptr) {
        return nullptr;
    }
    // The count starts at 0, so the destructor's acquire blocks until TaskFinished releases it.
    if (KelSemaphoreConstruct_(&d->idleSemaphore, 0) == nullptr) {
        KelMutexDestruct(&d->mutex);
        return nullptr;
    }
    if (KelClockRateTrackerConstruct(&d->clockRateTracker, 8, allocator) == nullptr) {
        KelSemaphoreDestruct_(&d->idleSemaphore);
        KelMutexDestruct(&d->mutex);
        return nullptr;
    }
    d->cache = static_cast<KelSvcDecoderCacheEntry *>(
        KelAllocatorAllocate(allocator, sizeof(KelSvcDecoderCacheEntry) * kelSvcDecoderCacheSize));
    if (d->cache == nullptr) {
        KelClockRateTrackerDestruct(&d->clockRateTracker);
        KelSemaphoreDestruct_(&d->idleSemaphore);
        KelMutexDestruct(&d->mutex);
        return nullptr;
    }
    // Each slot gets a constructed, empty buffer. Purging, resetting and destroying rely on that
    // and never test whether a buffer exists.
    for (KelUint32 i = 0; i < kelSvcDecoderCacheSize; ++i) {
        KelSvcDecoderCacheEntry *e = &d->cache[i];
        *e = KelSvcDecoderCacheEntry{};
        KelDataBufferConstruct(&e->data, 0, allocator);
    }
    // Undoes the cache and the three parts built before it. Parts built later must be destroyed by
    // the failing step before it calls this.
    auto undoCache = [d]() {
        for (KelUint32 i = 0; i < kelSvcDecoderCacheSize; ++i) {
            KelDataBufferDestruct(&d->cache[i].data);
        }
        KelAllocatorDeallocate(d->allocator, d->cache, sizeof(KelSvcDecoderCacheEntry) * kelSvcDecoderCacheSize);
        KelClockRateTrackerDestruct(&d->clockRateTracker);
        KelSemaphoreDestruct_(&d->idleSemaphore);
        KelMutexDestruct(&d->mutex);
    };
    KelH264DecCfg cfg;
    KelH264DecCfgConstruct(&cfg);
    KelH264DecCfgSetDecLoopMode(&cfg, 1);
    KelH264DecCfgSetMaxSLyrs(&cfg, d->maxSLayers);
    KelH264DecCfgSetAnnexB(&cfg, false);
    KelH264DecCfgSetMaxThreads(&cfg, kelH264DecMaxThreads);
    // The result is kept in a flag so that the configuration is destructed on success and on
    // failure alike.
    const bool decoderBuilt = KelH264DecoderConstruct(&d->h264Decoder, &cfg, allocator) != nullptr;
    KelH264DecCfgDestruct(&cfg);
    if (!decoderBuilt) {
        undoCache();
        return nullptr;
    }
    char name[kelThreadNameSize];
    std::snprintf(name, sizeof name, "H264 Decoder (source %u)", d->sourceId);
    // The midpoint of the platform's range: a range of 1 to 99 would give 50.
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadPoolConstruct(&d->dispatcherPool, name, priority, 0, 0, kelSvcDecoderDispatcherQueue, allocator) ==
        nullptr) {
        KelH264DecoderDestruct(&d->h264Decoder);
        undoCache();
        return nullptr;
    }
    // Built last, so no failure path has to destruct the base class.
    if (KelDecoderConstructBase(&d->baseClass, pluginTable, media, receiver) == nullptr) {
        KelThreadPoolDestruct(&d->dispatcherPool);
        KelH264DecoderDestruct(&d->h264Decoder);
        undoCache();
        return nullptr;
    }
    d->parsePacsi = SvcDecoderBuiltInPacsiParser;
    d->serializeBitstreamCallback = nullptr;
    d->userData = nullptr;
    d->registrationValue = registrationValue;
    return d;
}

// The flag is set and the counters are read under one lock. A task finishing earlier has already
// lowered its counter, and one finishing later sees the flag and signals; splitting the two steps
// could leave this waiting for a signal that never comes.
void KelSvcDecoderDestruct(KelSvcDecoder *d) {
    KelMutexLock(&d->mutex);
    d->destroying = true;
    const bool wait = d->packetsDecoding > 0 || d->packetsPending > 0;
    KelMutexUnlock(&d->mutex);
    if (wait) {
        KelSemaphoreAcquire_(&d->idleSemaphore);
    }
    // The last task signals with the mutex held: once it is free again no
    // task touches the object any more.
    KelMutexLock(&d->mutex);
    KelMutexUnlock(&d->mutex);
    KelThreadPoolSetNumThreads(&d->dispatcherPool, 0);
    KelThreadPoolDestruct(&d->dispatcherPool);
    KelH264DecoderDestruct(&d->h264Decoder);
    for (KelUint32 i = 0; i < kelSvcDecoderCacheSize; ++i) {
        KelDataBufferDestruct(&d->cache[i].data);
    }
    KelAllocatorDeallocate(d->allocator, d->cache, sizeof(KelSvcDecoderCacheEntry) * kelSvcDecoderCacheSize);
    KelClockRateTrackerDestruct(&d->clockRateTracker);
    KelSemaphoreDestruct_(&d->idleSemaphore);
    KelMutexDestruct(&d->mutex);
    KelDecoderDestruct(&d->baseClass);
}

void KelSvcDecoderRegisterSerializeBitstreamCallback(KelSvcDecoder *d, KelSvcDecoderSerializeBitstreamFunc callback) {
    KelMutexLocker lock(&d->mutex);
    d->serializeBitstreamCallback = callback;
}

void KelSvcDecoderSetUserData(KelSvcDecoder *d, void *data) {
    KelMutexLocker lock(&d->mutex);
    d->userData = data;
}

void *KelSvcDecoderGetUserData(KelSvcDecoder *d) {
    KelMutexLocker lock(&d->mutex);
    return d->userData;
}

// Intake calls the parser with the mutex held. When it reports Y, it must also have filled the
// other outputs, because they are then stored with the packet.
void KelSvcDecoderSetPacsiDecoder(KelSvcDecoder *d, KelSvcDecoderPacsiParser parser) { d->parsePacsi = parser; }

KelUint32 KelSvcDecoderGetInterpolationType(KelSvcDecoder *d) {
    return KelH264DecoderGetInterpolationType(&d->h264Decoder);
}

void KelSvcDecoderSetInterpolationType(KelSvcDecoder *d, KelUint32 type) {
    const KelH264Status status = KelH264DecoderSetInterpolationType(&d->h264Decoder, type);
    KEL_ASSERT(status == KEL_H264_STATUS_Success);
    // Keeps the variable used where the assertion expands to nothing.
    static_cast<void>(status);
}

// A queued intra packet may already bring what a request would ask for, so the request is skipped
// while one waits. ProcessReceivedPacket lowers the count before it examines its packet, so a
// broken intra packet does not suppress the request it causes itself.
void KelSvcDecoderSendFir(KelSvcDecoder *d) {
    KelInt32 pending;
    {
        KelMutexLocker lock(&d->mutex);
        pending = d->intraPacketsPending;
    }
    if (pending == 0) {
        KelDecoderSendFir(&d->baseClass);
    }
}
