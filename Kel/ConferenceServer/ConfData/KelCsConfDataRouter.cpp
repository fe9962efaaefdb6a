/*
 * Creates and destroys routers, stores their on-join rules and converts rule indications to and
 * from text. Creation funnels its five groups of values through the same rule setter that later
 * updates use, so clamping and the derived set time are the same on both paths. The setter writes
 * the router alone: for a router held by a table, the caller must refile the rule in the table's
 * heap afterwards. Destroying likewise does not take the router out of a table, so that has to
 * happen before.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRouter.h"

#include <cstring>
#include <new>

namespace {

// Indexed by the indication value, so the order is fixed: 0, 1, 2.
constexpr const char *onJoinTexts[] = {"DC", "Active", "Cleared"};

}  // namespace

KelCsConfDataRouter *KelCsConfDataRouterCreate(
    const char *routerId, const char *focusId, const char *cascadeId, KelUint videoBlockIndication,
    KelInt64 videoBlockAge, KelTime videoBlockTime, KelUint audioBlockIndication, KelInt64 audioBlockAge,
    KelTime audioBlockTime, KelUint shareBlockIndication, KelInt64 shareBlockAge, KelTime shareBlockTime,
    KelUint videoOffIndication, KelInt64 videoOffAge, KelTime videoOffTime, KelUint audioOffIndication,
    KelInt64 audioOffAge, KelTime audioOffTime, KelAllocator *allocator) {
    if (routerId == nullptr || allocator == nullptr) {
        return nullptr;
    }
    void *storage = KelAllocatorAllocate(allocator, sizeof(KelCsConfDataRouter));
    if (storage == nullptr) {
        return nullptr;
    }
    // The empty braces zero the table pointer, the heap blocks and the rules, so a new router
    // starts out as belonging to no table.
    KelCsConfDataRouter *router = new (storage) KelCsConfDataRouter{};
    router->allocator = allocator;
    // All three strings are constructed before the first assignment, because a failed assignment
    // goes to KelCsConfDataRouterDestroy, which destructs all three and uses the stored allocator.
    KelStringConstructDefault(&router->routerId, allocator);
    KelStringConstructDefault(&router->focusId, allocator);
    KelStringConstructDefault(&router->cascadeId, allocator);
    if (KelStringAssignCStr(&router->routerId, routerId) == nullptr ||
        KelStringAssignCStr(&router->focusId, focusId == nullptr ? "" : focusId) == nullptr ||
        KelStringAssignCStr(&router->cascadeId, cascadeId == nullptr ? "" : cascadeId) == nullptr) {
        KelCsConfDataRouterDestroy(router);
        return nullptr;
    }
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_VIDEO_BLOCK, videoBlockIndication, videoBlockAge,
                               videoBlockTime);
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_AUDIO_BLOCK, audioBlockIndication, audioBlockAge,
                               audioBlockTime);
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_SHARE_BLOCK, shareBlockIndication, shareBlockAge,
                               shareBlockTime);
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_VIDEO_OFF, videoOffIndication, videoOffAge, videoOffTime);
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_AUDIO_OFF, audioOffIndication, audioOffAge, audioOffTime);
    return router;
}

void KelCsConfDataRouterDestroy(KelCsConfDataRouter *router) {
    if (router == nullptr) {
        return;
    }
    KelStringDestruct(&router->routerId);
    KelStringDestruct(&router->focusId);
    KelStringDestruct(&router->cascadeId);
    // The allocator is kept inside the router, so it is copied out before the object and its
    // memory go away.
    KelAllocator *allocator = router->allocator;
    router->~KelCsConfDataRouter();
    KelAllocatorDeallocate(allocator, router, sizeof(KelCsConfDataRouter));
}

void KelCsConfDataRouterSetRule(KelCsConfDataRouter *router, KelUint rule, KelUint indication, KelInt64 age,
                                KelTime receivedTime) {
    if (router == nullptr || rule >= KELCSCONFDATA_RULE_COUNT) {
        return;
    }
    KelCsConfDataRouterRule &r = router->rules[rule];
    r.indication = indication;
    // The set time is derived from the clamped values. Received at 1000 with age 30 gives 970; an
    // age of -5 counts as 0 and gives 1000. An age larger than the received time gives a negative
    // set time, which is kept: 100 with age 250 gives -150.
    r.age = age < 0 ? 0 : age;
    r.receivedTime = receivedTime < 0 ? 0 : receivedTime;
    r.setTime = r.receivedTime - r.age;
}

// This setter and the four after it only fix the rule index; clamping and the missing heap refile
// are as in KelCsConfDataRouterSetRule.
void KelCsConfDataRouterSetVideoBlockOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                            KelTime receivedTime) {
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_VIDEO_BLOCK, indication, age, receivedTime);
}
void KelCsConfDataRouterSetAudioBlockOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                            KelTime receivedTime) {
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_AUDIO_BLOCK, indication, age, receivedTime);
}
void KelCsConfDataRouterSetShareBlockOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                            KelTime receivedTime) {
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_SHARE_BLOCK, indication, age, receivedTime);
}
void KelCsConfDataRouterSetVideoOffOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                          KelTime receivedTime) {
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_VIDEO_OFF, indication, age, receivedTime);
}
void KelCsConfDataRouterSetAudioOffOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                          KelTime receivedTime) {
    KelCsConfDataRouterSetRule(router, KELCSCONFDATA_RULE_AUDIO_OFF, indication, age, receivedTime);
}

const char *KelCsConfDataRouterOnJoinStr(KelUint indication) {
    // The bound must match the number of texts; an indication of 3 or more gets "UNKNOWN" rather
    // than an index past the array.
    return indication < 3 ? onJoinTexts[indication] : "UNKNOWN";
}

KelString *KelCsConfDataRouterOnJoinConstructString(KelString *string, KelUint indication, KelAllocator *allocator) {
    if (string == nullptr || allocator == nullptr) {
        return nullptr;
    }
    return KelStringConstructCStr(string, KelCsConfDataRouterOnJoinStr(indication), allocator);
}

KelUint KelCsConfDataRouterOnJoinGetFromString(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    // Starts at 1 because "DC" and unrecognised text both end at 0. The match is exact and
    // case-sensitive, so "active" gives 0, and so does the "UNKNOWN" text written for an
    // out-of-range indication.
    for (KelUint i = 1; i < 3; ++i) {
        if (std::strcmp(text, onJoinTexts[i]) == 0) {
            return i;
        }
    }
    return 0;
}
