#include "Kel/MediaPayload/KelMediaPayload.h"

#include "Kel/MediaPayload/KelUlpFecRtp.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

KelInt kelMediaPayloadLogCategory = -1;
KelInt kelMediaConnectionLogCategory = -1;
KelInt kelDelayDiffTrackerLogCategory = -1;
KelInt kelAbaLogCategory = -1;
KelInt kelAbaAlgorithmLogCategory = -1;
KelInt kelTfrcLossLogCategory = -1;
KelInt kelRedRtpLogCategory = -1;
KelInt kelEnergyRankerLogCategory = -1;
KelInt kelFecLogCategory = -1;

namespace {

using Map = KelUnordered_KelMediaFormatKey__KelMediaDescription;

const KelInitTableEntry mediaPayloadInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelRtpInitialize, KelRtpUninitialize},
    {KelMediaPayloadLogInit, KelMediaPayloadLogUninit},
    {KelUlpFecRtpInitialize, nullptr},
};
constexpr KelSizeT mediaPayloadInitTableCount = sizeof mediaPayloadInitTable / sizeof mediaPayloadInitTable[0];
KelInt mediaPayloadInitCount = 0;

}  // namespace

KelMediaPayload *KelMediaPayloadConstructDefault(KelMediaPayload *payload, KelAllocator *allocator) {
    payload->allocator = allocator;
    if (!KelUnorderedConstruct(&payload->map, KelMediaFormatKeyHash, 0, allocator, allocator)) {
        return nullptr;
    }
    return payload;
}

KelMediaPayload *KelMediaPayloadConstructCopy(KelMediaPayload *payload, const KelMediaPayload *other) {
    payload->allocator = other->allocator;
    return KelUnorderedConstructCopy(&payload->map, &other->map) ? payload : nullptr;
}

KelMediaPayload *KelMediaPayloadAssign(KelMediaPayload *payload, const KelMediaPayload *other) {
    return KelUnorderedAssign(&payload->map, &other->map) ? payload : nullptr;
}

void KelMediaPayloadDestruct(KelMediaPayload *payload) { KelUnorderedDestruct(&payload->map); }

KelBool KelMediaPayloadSwap(KelMediaPayload *a, KelMediaPayload *b) {
    if (!KelUnorderedSwap(&a->map, &b->map)) {
        return false;
    }
    KelAllocator *t = a->allocator;
    a->allocator = b->allocator;
    b->allocator = t;
    return true;
}

KelBool KelMediaPayloadEqual(const KelMediaPayload *, const KelMediaPayload *) {
    KelDoAssert_("KEL_FALSE", __func__, __FILE__, __LINE__);
}

KelBool KelMediaPayloadLess(const KelMediaPayload *, const KelMediaPayload *) {
    KelDoAssert_("KEL_FALSE", __func__, __FILE__, __LINE__);
}

KelMediaDescription *KelMediaPayloadFindMediaDescriptionByFormat(KelMediaPayload *payload, KelMediaFormatKey key) {
    if (payload == nullptr) {
        return nullptr;
    }
    auto it = KelUnorderedFind(&payload->map, &key);
    if (it.node == KelUnorderedEnd(&payload->map).node) {
        return nullptr;
    }
    return &KelListElementOf_<KelPair<KelMediaFormatKey, KelMediaDescription>>(it.node)->second;
}

KelBool KelMediaPayloadInsertMediaDescriptionByFormat(KelMediaPayload *payload, KelMediaFormatKey key,
                                                      const KelMediaDescription *description) {
    KelPair<KelMediaFormatKey, KelMediaDescription> pair;
    if (!KelPairConstruct(&pair, &key, description)) {
        return false;
    }
    auto result = KelUnorderedInsert(&payload->map, &pair);
    KelPairDestruct(&pair);
    return result.second;
}

KelBool KelMediaPayloadRemoveMediaDescriptionByFormat(KelMediaPayload *payload, KelMediaFormatKey key) {
    auto it = KelUnorderedFind(&payload->map, &key);
    if (it.node == KelUnorderedEnd(&payload->map).node) {
        return false;
    }
    KelUnorderedErase(&payload->map, it);
    return true;
}

void KelMediaPayloadClear(KelMediaPayload *payload) { KelUnorderedClear(&payload->map); }

KelBool KelMediaPayloadLogInit(void) {
    struct Row {
        KelInt *category;
        const char *name;
        const char *description;
    };
    const Row rows[] = {
        {&kelMediaPayloadLogCategory, "KelMediaPayload", "RTP Payload Formatting"},
        {&kelMediaConnectionLogCategory, "KelMediaConnection", "Media Connection Management"},
        {&kelDelayDiffTrackerLogCategory, "KelDelayDiffTracker", "Delay Difference Calculation"},
        {&kelAbaLogCategory, "KelAba", "Automatic Bandwidth Adjustment Framework"},
        {&kelAbaAlgorithmLogCategory, "KelAbaAlgorithm", "Automatic Bandwidth Adjustment Algorithm"},
        {&kelTfrcLossLogCategory, "KelTfrcLoss", "TCP-Friendly Rate Control Loss Event Rate Calculation"},
        {&kelRedRtpLogCategory, "KelRedRtp", "RED Rtp logging"},
        {&kelEnergyRankerLogCategory, "KelEnergyRanker", "Energy Ranker logging"},
        {&kelFecLogCategory, "KelFec", "Forward Error Correction"},
    };
    KelBool ok = true;
    for (const Row &row : rows) {
        *row.category = KelLogRegisterCategory(row.name, row.description);
        ok = ok && *row.category != -1;
    }
    return ok;
}

void KelMediaPayloadLogUninit(void) {}

KelBool KelMediaPayloadInitialize(void) {
    return KelInitTableInitializeEx(mediaPayloadInitTable, mediaPayloadInitTableCount, &mediaPayloadInitCount);
}

void KelMediaPayloadUninitialize(void) {
    KelInitTableUninitializeEx(mediaPayloadInitTable, mediaPayloadInitTableCount, &mediaPayloadInitCount);
}
