// KelMediaPayload: the map from a four-character key to a media description
// that travels with every RTP packet up and down the media path (payload
// bytes under "#PKT", decoded header-extension elements under "#TFR", "#SSQ"
// and "#ENG", the sent extension under "#RXH"). Also the payload module's
// start-up and its log categories.
#ifndef KEL_MEDIAPAYLOAD_KELMEDIAPAYLOAD_H
#define KEL_MEDIAPAYLOAD_KELMEDIAPAYLOAD_H

#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnordered.h"

KEL_UNORDERED_INSTANCE(KelMediaFormatKey, KelMediaDescription);

struct KelMediaPayload {
    KelAllocator *allocator;
    KelUnordered_KelMediaFormatKey__KelMediaDescription map;  // unique keys
};

KelMediaPayload *KelMediaPayloadConstructDefault(KelMediaPayload *payload, KelAllocator *allocator);
// Copies share the descriptions' buffers; null when a node cannot be allocated.
KelMediaPayload *KelMediaPayloadConstructCopy(KelMediaPayload *payload, const KelMediaPayload *other);
KelMediaPayload *KelMediaPayloadAssign(KelMediaPayload *payload, const KelMediaPayload *other);
void KelMediaPayloadDestruct(KelMediaPayload *payload);
KelBool KelMediaPayloadSwap(KelMediaPayload *a, KelMediaPayload *b);
// Payloads are not comparable: these exist for the containers and assert.
KelBool KelMediaPayloadEqual(const KelMediaPayload *a, const KelMediaPayload *b);
KelBool KelMediaPayloadLess(const KelMediaPayload *a, const KelMediaPayload *b);

// The description under key, or null when payload is null or the key absent.
KelMediaDescription *KelMediaPayloadFindMediaDescriptionByFormat(KelMediaPayload *payload, KelMediaFormatKey key);
// Stores a copy (sharing the buffer); false when the key is present (the old
// description stays) or memory runs out.
KelBool KelMediaPayloadInsertMediaDescriptionByFormat(KelMediaPayload *payload, KelMediaFormatKey key,
                                                      const KelMediaDescription *description);
// True when a description was removed.
KelBool KelMediaPayloadRemoveMediaDescriptionByFormat(KelMediaPayload *payload, KelMediaFormatKey key);
void KelMediaPayloadClear(KelMediaPayload *payload);
inline KelAllocator *KelMediaPayloadGetAllocator(const KelMediaPayload *payload) { return payload->allocator; }
inline KelSizeT KelMediaPayloadGetSize(const KelMediaPayload *payload) { return KelUnorderedSize(&payload->map); }

KEL_ELEMENT_TRAITS_ORDERED(KelMediaPayload);

// The payload module's categories; -1 until KelMediaPayloadInitialize ran.
extern KelInt kelMediaPayloadLogCategory;
extern KelInt kelMediaConnectionLogCategory;
extern KelInt kelDelayDiffTrackerLogCategory;
extern KelInt kelAbaLogCategory;
extern KelInt kelAbaAlgorithmLogCategory;
extern KelInt kelTfrcLossLogCategory;
extern KelInt kelRedRtpLogCategory;
extern KelInt kelEnergyRankerLogCategory;
extern KelInt kelFecLogCategory;

// Reference counted: the first call starts the utilities, the Os layer, RTP,
// the module's log categories and ULP FEC; a failing step undoes the ones
// already run. The last uninitialise stops them in reverse order.
KelBool KelMediaPayloadInitialize(void);
void KelMediaPayloadUninitialize(void);

// Entries of the module's table: registers the nine categories, true only
// when all nine registrations succeed; the uninitialiser does nothing.
KelBool KelMediaPayloadLogInit(void);
void KelMediaPayloadLogUninit(void);

#endif
