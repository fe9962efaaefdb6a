// The media session's decoder cache: at most cacheSize video and application
// receivers keep decoders; the least recently used lose theirs first.
#include "Kel/Client/KelClientMediaSession.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/KelBandwidthReallocation.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Client/KelClientMediaSessionInternal.h"

namespace {

void FreeCacheNode(KelClientMediaSession *s, KelClientMediaSessionCacheNode *n) {
    if (n->previous) n->previous->next = n->next; else s->cacheFront = n->next;
    if (n->next) n->next->previous = n->previous; else s->cacheBack = n->previous;
    n->receiver->inDecoderCache = false;
    n->receiver->decoderCacheNode = nullptr;
    KelAllocatorDeallocate(s->allocator, n, sizeof *n);
}

// Under the receiver lock: unlinks the least recently used nodes while the
// cache holds more than limit; the victims (with a reference each) go to out.
KelSizeT TrimCache(KelClientMediaSession *s, KelUint32 limit, KelClientReceiver **out, KelSizeT room) {
    KelSizeT n = 0;
    while (s->cacheCount > limit && s->cacheBack != nullptr && n < room) {
        KelClientReceiver *victim = s->cacheBack->receiver;
        FreeCacheNode(s, s->cacheBack);
        --s->cacheCount;
        KelClientReceiverAddReference(victim);
        out[n++] = victim;
    }
    return n;
}

void EvictDecoders(KelUint32 size, KelClientReceiver **victims, KelSizeT n) {
    for (KelSizeT i = 0; i < n; ++i) {
        const char *label = KelSourceGetNameCStr(KelClientReceiverGetSource(victims[i]));
        KEL_LOG_INFO(kelClientLogCategory, "Decoder cache size of %u exceeded. Destroying decoder for %s.", size,
                     *label ? label : "source");
        KelClientReceiverClearDecoder(victims[i]);
        KelClientReceiverRemoveReference(victims[i]);
    }
}

}  // namespace

namespace KelClientMediaSessionInternal {

void ClearCache(KelClientMediaSession *s) {
    while (s->cacheFront != nullptr) {
        FreeCacheNode(s, s->cacheFront);
    }
    s->cacheCount = 0;
}

// The decoder cache bookkeeping of a packet for r (video and application
// only): r moves to the front; when that needs room, the least recently used
// receivers lose their decoders. A cache above its size (the size was
// lowered) is evicted down to it here too.
void TouchDecoderCache(KelClientMediaSession *s, KelClientReceiver *r) {
    KelClientReceiver *victims[16];
    KelSizeT n = 0;
    KelUint32 size;
    {
        KelMutexLocker lock(&s->receiverLock);
        size = s->cacheSize;
        if (size == 0) {
            return;
        }
        if (r->inDecoderCache) {
            FreeCacheNode(s, static_cast<KelClientMediaSessionCacheNode *>(r->decoderCacheNode));
            --s->cacheCount;
        }
        n = TrimCache(s, size - 1, victims, sizeof victims / sizeof victims[0]);
        auto *node = static_cast<KelClientMediaSessionCacheNode *>(
            KelAllocatorAllocate(s->allocator, sizeof(KelClientMediaSessionCacheNode)));
        if (node != nullptr) {
            node->receiver = r;
            node->previous = nullptr;
            node->next = s->cacheFront;
            if (s->cacheFront) s->cacheFront->previous = node; else s->cacheBack = node;
            s->cacheFront = node;
            r->inDecoderCache = true;
            r->decoderCacheNode = node;
            ++s->cacheCount;
        }
    }
    EvictDecoders(size, victims, n);
}

void RemoveFromCache(KelClientMediaSession *s, KelClientReceiver *r) {
    if (r->inDecoderCache) {
        FreeCacheNode(s, static_cast<KelClientMediaSessionCacheNode *>(r->decoderCacheNode));
        --s->cacheCount;
    }
}

}  // namespace KelClientMediaSessionInternal

using KelClientMediaSessionInternal::ClearCache;

void KelClientMediaSessionSetDecoderCacheSize(KelClientMediaSession *s, KelUint32 size) {
    KelClientReceiver *victims[64];
    for (;;) {
        KelSizeT n;
        {
            KelMutexLocker lock(&s->receiverLock);
            s->cacheSize = size;
            // A lowered limit evicts down to it at once; a cache left above its
            // size would stop evicting and let decoders pile up.
            n = size == 0 ? 0 : TrimCache(s, size, victims, sizeof victims / sizeof victims[0]);
            if (size == 0) {
                ClearCache(s);
            }
        }
        EvictDecoders(size, victims, n);
        if (n < sizeof victims / sizeof victims[0]) {
            return;
        }
    }
}

KelUint32 KelClientMediaSessionGetDecoderCacheCount(KelClientMediaSession *s) {
    KelMutexLocker lock(&s->receiverLock);
    return s->cacheCount;
}
