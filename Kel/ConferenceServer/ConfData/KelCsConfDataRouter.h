// One media router of the conference data with its five on-join rules (video
// block, audio block, share block, video off, audio off). Each rule holds an
// indication (0 "DC", 1 "Active", 2 "Cleared"), the age it was received with,
// the monotonic time it was stored at, and the moment it was set (received
// time minus age); the router table files each rule that is not "DC" in that
// rule's time heap.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAROUTER_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAROUTER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

struct KelCsConfDataRouterTable;
struct KelCsConfDataRouterTableTimeHeapBlock;

// The rules, in their order.
enum : KelUint {
    KELCSCONFDATA_RULE_VIDEO_BLOCK = 0,
    KELCSCONFDATA_RULE_AUDIO_BLOCK = 1,
    KELCSCONFDATA_RULE_SHARE_BLOCK = 2,
    KELCSCONFDATA_RULE_VIDEO_OFF = 3,
    KELCSCONFDATA_RULE_AUDIO_OFF = 4,
    KELCSCONFDATA_RULE_COUNT = 5,
};

struct KelCsConfDataRouterRule {
    KelUint indication;
    KelInt64 age;           // never negative
    KelTime receivedTime;   // never negative
    KelTime setTime;        // receivedTime - age
};

struct KelCsConfDataRouter {
    KelString routerId;
    KelString focusId;    // empty for the local router
    KelString cascadeId;
    KelAllocator *allocator;  // made and freed with it
    KelCsConfDataRouterRule rules[KELCSCONFDATA_RULE_COUNT];
    // The holding table (null in none), the entries in its maps, and the
    // rule's heap block (null while the rule is "DC" or out of a table).
    KelCsConfDataRouterTable *table;
    KelUnordered_KelString__KelVoidPtrIterator idEntry;
    KelUnordered_KelString__KelVoidPtrIterator focusEntry;
    KelCsConfDataRouterTableTimeHeapBlock *blocks[KELCSCONFDATA_RULE_COUNT];
};

// Null when routerId or the allocator is missing or storage fails; focusId
// and cascadeId may be null (empty). Each rule: indication, age, received time.
KelCsConfDataRouter *KelCsConfDataRouterCreate(
    const char *routerId, const char *focusId, const char *cascadeId, KelUint videoBlockIndication,
    KelInt64 videoBlockAge, KelTime videoBlockTime, KelUint audioBlockIndication, KelInt64 audioBlockAge,
    KelTime audioBlockTime, KelUint shareBlockIndication, KelInt64 shareBlockAge, KelTime shareBlockTime,
    KelUint videoOffIndication, KelInt64 videoOffAge, KelTime videoOffTime, KelUint audioOffIndication,
    KelInt64 audioOffAge, KelTime audioOffTime, KelAllocator *allocator);
void KelCsConfDataRouterDestroy(KelCsConfDataRouter *router);
// Stores one rule: negative ages and times become 0. The table's heap is
// refiled by KelCsConfDataRouterTableUpdateRule.
void KelCsConfDataRouterSetRule(KelCsConfDataRouter *router, KelUint rule, KelUint indication, KelInt64 age,
                                KelTime receivedTime);
void KelCsConfDataRouterSetVideoBlockOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                            KelTime receivedTime);
void KelCsConfDataRouterSetAudioBlockOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                            KelTime receivedTime);
void KelCsConfDataRouterSetShareBlockOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                            KelTime receivedTime);
void KelCsConfDataRouterSetVideoOffOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                          KelTime receivedTime);
void KelCsConfDataRouterSetAudioOffOnJoin(KelCsConfDataRouter *router, KelUint indication, KelInt64 age,
                                          KelTime receivedTime);

// "DC", "Active", "Cleared", else "UNKNOWN".
const char *KelCsConfDataRouterOnJoinStr(KelUint indication);
KelString *KelCsConfDataRouterOnJoinConstructString(KelString *string, KelUint indication, KelAllocator *allocator);
// 1 for "Active", 2 for "Cleared", 0 for anything else.
KelUint KelCsConfDataRouterOnJoinGetFromString(const char *text);

#endif
