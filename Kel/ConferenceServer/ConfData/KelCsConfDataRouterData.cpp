/*
 * Applies router notifies, cascade links coming and going and local updates to the router table,
 * and collects what changed as "Remove", "Change" or "Add" items for a result message. The entry
 * points gather items in a temporary list, let the WithResultList steps alter the table and append
 * to that list together, and then attach the list to the message. A result is either full,
 * replacing what the receiver holds, or a list of changes. The changed flag is only ever set to
 * true, so the caller initialises it and can share it between calls. Endpoints leaving and
 * publishing do not affect routers.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRouterData.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

using RouterList = KelVector_KelCsConfDataParserRouterType;

// Ties the item vector to a scope, so the early returns in the functions below free it. Copying is
// disabled because two copies would destruct the same storage.
struct RouterResultList {
    RouterResultList() { KelVectorConstructDefault(&items, KelMallocAllocatorGet()); }
    ~RouterResultList() { KelVectorDestruct(&items); }
    RouterResultList(const RouterResultList &) = delete;
    RouterResultList &operator=(const RouterResultList &) = delete;
    RouterList items;
};

// Indexed by the KELCSCONFDATA_RULE_ values and used for log texts, so the order must follow that
// enum.
constexpr const char *ruleNames[KELCSCONFDATA_RULE_COUNT] = {"VideoBlockOnJoin", "AudioBlockOnJoin",
                                                             "ShareBlockOnJoin", "VideoOffOnJoin", "AudioOffOnJoin"};

// Treats null and empty text alike.
bool RouterTextGiven(const char *text) { return text != nullptr && text[0] != '\0'; }

// A "Remove" item carries just the id; the ten null pointers stand for the five indications and
// ages that are not given.
KelBool AppendRouterRemove(const char *routerId, RouterList *list) {
    return KelCsConfDataMessageRouterListAdd(list, KELCSCONFDATA_ITEM_REMOVE, routerId, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Spreads the two arrays into the alternating indication and age arguments, in rule order. Null
// entries are passed on as they are, which is how a "Change" item names only some of the rules.
KelBool AppendRouterRules(RouterList *list, KelUint type, const char *routerId, const KelUint *const ind[],
                          const KelInt64 *const ages[]) {
    return KelCsConfDataMessageRouterListAdd(list, type, routerId, ind[0], ages[0], ind[1], ages[1], ind[2], ages[2],
                                             ind[3], ages[3], ind[4], ages[4]);
}

// Removal and change: a given focusId must be the router's; without one only
// the local router may be touched.
bool RouterMayTouch(const KelCsConfDataRouter *router, const char *focusId, const char *name, const char *what,
                    const char *routerId) {
    const KelInt log = KelCsConfDataGetLog();
    if (focusId != nullptr) {
        // KelCsConfDataRouterCreate stores a null focusId as empty text, so an empty focusId given
        // here matches the local router too.
        if (std::strcmp(focusId, KelStringGetCStr(&router->focusId)) != 0) {
            KEL_LOG_WARNING(log, "%s: Router %s request from wrong focusId: %s.", name, what, routerId);
            return false;
        }
    } else if (router->focusId.length != 0) {
        KEL_LOG_WARNING(log, "%s: Router %s request with NULL focusId: %s.", name, what, routerId);
        return false;
    }
    return true;
}

// A true full flag marks the list as the complete set of routers, a false one as changes to apply
// to what the receiver already has.
bool AddRouterTable(KelCsConfDataParserMessage *resultMessage, bool full, const RouterList *list,
                    const char *failure) {
    if (!KelCsConfDataMessageAddRouterTable(resultMessage, full, list)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "%s", failure);
        return false;
    }
    return true;
}

}  // namespace

KelCsConfDataRouterData *KelCsConfDataRouterDataConstruct(KelCsConfDataRouterData *data, KelAllocator *allocator) {
    if (data == nullptr || KelCsConfDataRouterTableConstruct(&data->table, allocator) == nullptr) {
        return nullptr;
    }
    return data;
}

void KelCsConfDataRouterDataDestruct(KelCsConfDataRouterData *data) {
    if (data == nullptr) {
        return;
    }
    // Clearing works on the table's contents, so it has to come before the table itself is
    // destructed.
    KelCsConfDataRouterTableClear(&data->table);
    KelCsConfDataRouterTableDestruct(&data->table);
}

void KelCsConfDataRouterDataClear(KelCsConfDataRouterData *data) {
    if (data != nullptr) {
        KelCsConfDataRouterTableClear(&data->table);
    }
}

KelBool KelCsConfDataRouterDataEndpointAdded(KelCsConfDataRouterData *data, KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr) {
        return false;
    }
    RouterResultList list;
    KelCsConfDataRouterTableGetListAll(&data->table, &list.items);
    // Sent even when the list is empty, so a new endpoint also learns that there are no routers.
    return AddRouterTable(resultMessage, true, &list.items,
                          "ConfDataRouterDataEndpointAdded: Error adding router info to resultMessage.");
}

// A router has no participantUri, so there is nothing to remove when an endpoint leaves. The
// result message and the changed flag are left alone, and the call fails only without data.
KelBool KelCsConfDataRouterDataEndpointLeft(KelCsConfDataRouterData *data, const char *, KelCsConfDataParserMessage *,
                                            KelBool *) {
    return data != nullptr;
}

KelBool KelCsConfDataRouterDataCascadeAdded(KelCsConfDataRouterData *data, const char *cascadeId,
                                            KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr || cascadeId == nullptr) {
        return false;
    }
    RouterResultList list;
    // Both calls append to the same list, so the new link gets local and non-local routers in one
    // full table. The cascadeId goes to the second call because only routers learned over a link
    // are selected by it.
    KelCsConfDataRouterTableGetListLocal(&data->table, &list.items);
    KelCsConfDataRouterTableGetListNonLocal(&data->table, cascadeId, &list.items);
    return AddRouterTable(resultMessage, true, &list.items,
                          "ConfDataRouterDataCascadeAdded: Error adding router info to resultMessage.");
}

KelBool KelCsConfDataRouterDataCascadeLeft(KelCsConfDataRouterData *data, const char *focusId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    if (data == nullptr || focusId == nullptr) {
        return false;
    }
    RouterResultList list;
    if (!KelCsConfDataRouterDataClearWithResultList(data, focusId, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataRouterDataCascadeLeft: Error clearing router data.");
        return false;
    }
    // A link without routers is a success that leaves the message and the changed flag untouched.
    if (KelVectorSize(&list.items) == 0) {
        return true;
    }
    if (!AddRouterTable(resultMessage, false, &list.items,
                        "ConfDataRouterDataCascadeLeft: Error adding router info to resultMessage.")) {
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

// Works in three stages: a full notify first drops the routers it supersedes, then the items are
// applied one by one, and finally the collected changes go into the result message. An item that
// cannot be applied is logged and skipped, so it does not stop the ones after it.
KelBool KelCsConfDataRouterDataRecvdNotify(KelCsConfDataRouterData *data, KelCsConfDataParserMessage *message,
                                           const char *focusId, const char *cascadeId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    static constexpr const char name[] = "ConfDataRouterDataRecvdNotify";
    const KelInt log = KelCsConfDataGetLog();
    KelBool full = false;
    // A message without a router table is no error: the call succeeds with nothing changed.
    if (data == nullptr || !KelCsConfDataMessageHasRouterTable(message, &full)) {
        return data != nullptr;
    }
    RouterList *items = nullptr;
    if (!KelCsConfDataMessageGetRouterTable(message, &items)) {
        KEL_LOG_ERROR(log, "%s: Error getting router information from message.", name);
        return false;
    }
    RouterResultList result;
    // Remembers that the table was cleared without "Remove" items, which decides below whether the
    // result must be full.
    bool emptied = false;
    if (full) {
        // A full notify from this side's own router empties the whole table, routers learned over
        // links included. One from a link drops only the routers of that link and lists them. If
        // the link had r1 and r2 and the notify brings only r2, the result holds "Remove" items
        // for both, followed by an "Add" for r2.
        if (!RouterTextGiven(focusId)) {
            KelCsConfDataRouterTableClear(&data->table);
            emptied = true;
        } else if (!KelCsConfDataRouterDataClearWithResultList(data, focusId, &result.items)) {
            KEL_LOG_ERROR(log, "%s: Error removing exsting routers with specified focusId, aborting update.", name);
            return false;
        }
    }
    const KelUint count = KelCsConfDataMessageRouterListGetNumRouters(items);
    KEL_LOG_INFO(log, "%s: Updating %lu routers in table (fullUpdate = %d).", name, static_cast<unsigned long>(count),
                 full ? 1 : 0);
    for (KelUint i = 0; i < count; ++i) {
        const unsigned long index = i;
        KelUint type = 0;
        const char *routerId = nullptr;
        // The arrays start out null, so a rule without a value can be told from one whose value is
        // 0. An "Add" needs all five indications and ages, a "Change" applies just the indications
        // present.
        const KelUint *ind[KELCSCONFDATA_RULE_COUNT] = {};
        const KelInt64 *ages[KELCSCONFDATA_RULE_COUNT] = {};
        if (!KelCsConfDataMessageRouterListGetInfo(items, i, &type, &routerId, &ind[0], &ages[0], &ind[1], &ages[1],
                                                   &ind[2], &ages[2], &ind[3], &ages[3], &ind[4], &ages[4])) {
            KEL_LOG_ERROR(log, "%s: Error getting router %lu information from added list, skipping.", name, index);
            continue;
        }
        switch (type) {
            case KELCSCONFDATA_ITEM_REMOVE:
                if (!KelCsConfDataRouterDataRemoveWithResultList(data, routerId, focusId, &result.items)) {
                    KEL_LOG_WARNING(log, "%s: Could not remove router %lu from table, skipping.", name, index);
                }
                break;
            case KELCSCONFDATA_ITEM_CHANGE:
                if (!KelCsConfDataRouterDataChangeWithResultList(data, routerId, ind, ages, focusId, &result.items)) {
                    KEL_LOG_WARNING(log, "%s: Could not change router %lu information in table, skipping.", name,
                                    index);
                }
                break;
            case KELCSCONFDATA_ITEM_ADD:
                if (!KelCsConfDataRouterDataAddWithResultList(data, routerId, focusId, cascadeId, ind, ages,
                                                              &result.items)) {
                    KEL_LOG_WARNING(log, "%s: Could not add router %lu to table, skipping.", name, index);
                }
                break;
            default:
                KEL_LOG_ERROR(log, "%s: Unknown item type in router %lu information, skipping.", name, index);
                break;
        }
    }
    // After a complete clear the result goes out even without items, since an empty full table is
    // then the only sign that the routers are gone.
    if (!emptied && KelVectorSize(&result.items) == 0) {
        return true;
    }
    // The cleared flag doubles as the full flag: the table was emptied first, so the "Add" items
    // describe everything in it, and receivers can drop what they had.
    if (!AddRouterTable(resultMessage, emptied, &result.items,
                        "ConfDataRouterDataRecvdNotify: Error adding router info to resultMessage.")) {
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

// Endpoints do not publish routers here; the message is not looked at and nothing is reported.
KelBool KelCsConfDataRouterDataRecvdPublish(KelCsConfDataRouterData *data, KelCsConfDataParserMessage *, const char *,
                                            KelCsConfDataParserMessage *, KelBool *) {
    return data != nullptr;
}

// Takes every router of the link out of the table first, then settles each one: reported and
// destroyed, or put back when its item cannot be appended. The result is true even when some were
// put back, so the list, not the return value, tells what was removed.
KelBool KelCsConfDataRouterDataClearWithResultList(KelCsConfDataRouterData *data, const char *focusId,
                                                   RouterList *list) {
    if (data == nullptr || focusId == nullptr || list == nullptr) {
        return false;
    }
    const KelInt log = KelCsConfDataGetLog();
    KelList<KelVoidPtr> taken;
    KelListConstructDefault(&taken, KelMallocAllocatorGet());
    // From here on the routers are in no table and the local list holds them, so each pass of the
    // loop must either destroy its router or return it to the table.
    KelCsConfDataRouterTableRemoveByFocusId(&data->table, focusId, &taken);
    for (KelListIterator<KelVoidPtr> it = KelListBegin(&taken); it.node != KelListEnd(&taken).node;
         KelListIteratorIncrement<KelVoidPtr>(&it)) {
        auto *router = static_cast<KelCsConfDataRouter *>(*KelListIteratorContentOf<KelVoidPtr>(it));
        const char *routerId = KelStringGetCStr(&router->routerId);
        if (!AppendRouterRemove(routerId, list)) {
            // Without its "Remove" item the router stays.
            KEL_LOG_ERROR(log, "ConfDataRouterDataClearWithResultList: Error adding router remove to result list: %s",
                          routerId);
            if (!KelCsConfDataRouterTableAdd(&data->table, router, nullptr)) {
                // With neither the table nor the result list taking the router, it is destroyed so
                // that its memory is not leaked.
                KelCsConfDataRouterDestroy(router);
            }
            continue;
        }
        // routerId points into the router's own string, so it is logged before the router is
        // destroyed.
        KEL_LOG_DEBUG(log, "ConfDataRouterDataClearWithResultList: Router removed: %s", routerId);
        KelCsConfDataRouterDestroy(router);
    }
    // Frees the list alone; its elements are plain pointers to routers already dealt with.
    KelListDestruct(&taken);
    return true;
}

// Creates the router, puts it into the table, replacing one with the same id, and appends the
// "Add" item last. A replaced router is kept alive until that item is stored, so a failure on the
// way can put it back.
KelBool KelCsConfDataRouterDataAddWithResultList(KelCsConfDataRouterData *data, const char *routerId,
                                                 const char *focusId, const char *cascadeId,
                                                 const KelUint *const indications[KELCSCONFDATA_RULE_COUNT],
                                                 const KelInt64 *const ages[KELCSCONFDATA_RULE_COUNT],
                                                 RouterList *list) {
    static constexpr const char name[] = "KelCsConfDataRouterDataAddWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr || routerId == nullptr || indications == nullptr || ages == nullptr) {
        return false;
    }
    // All ten pointers are dereferenced below, so an "Add" that lacks even one indication or age
    // is refused before anything is created.
    for (KelUint rule = 0; rule < KELCSCONFDATA_RULE_COUNT; ++rule) {
        if (indications[rule] == nullptr || ages[rule] == nullptr) {
            return false;
        }
    }
    // One reading of the clock serves all five rules, so their ages count back from the same
    // moment. At 1000, ages 0 and 40 give set times 1000 and 960.
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelCsConfDataRouter *router = KelCsConfDataRouterCreate(
        routerId, focusId, cascadeId, *indications[0], *ages[0], now, *indications[1], *ages[1], now, *indications[2],
        *ages[2], now, *indications[3], *ages[3], now, *indications[4], *ages[4], now, data->table.allocator);
    if (router == nullptr) {
        KEL_LOG_ERROR(log, "%s: Error creating router object for: %s.", name, routerId);
        return false;
    }
    KelCsConfDataRouter *replaced = nullptr;
    if (!KelCsConfDataRouterTableAdd(&data->table, router, &replaced)) {
        // A failed add that names no holder of the id means the table could not store the router;
        // a named holder means the id is taken and that router is to be replaced.
        if (replaced == nullptr) {
            KEL_LOG_ERROR(log, "%s: Error adding router: %s.", name, routerId);
            KelCsConfDataRouterDestroy(router);
            return false;
        }
        KEL_LOG_INFO(log, "%s: Router already exists, replacing: %s.", name, routerId);
        // The old router has to leave before the new one can go in, as the table refused the new
        // one while the id was taken. It is taken out but not destroyed, because it may be needed
        // again.
        if (!KelCsConfDataRouterTableRemove(&data->table, replaced)) {
            KEL_LOG_ERROR(log, "%s: Error removing conflicting router from table: %s", name, routerId);
            KelCsConfDataRouterDestroy(router);
            return false;
        }
        if (!KelCsConfDataRouterTableAdd(&data->table, router, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error replacing router: %s, restoring old info", name, routerId);
            // If the old router cannot go back either, no table holds it any more, so it is
            // destroyed here. The new one is destroyed in both cases.
            if (!KelCsConfDataRouterTableAdd(&data->table, replaced, nullptr)) {
                KEL_LOG_ERROR(log, "%s: Error undoing replaced router: %s, old router lost.", name, routerId);
                KelCsConfDataRouterDestroy(replaced);
            }
            KelCsConfDataRouterDestroy(router);
            return false;
        }
    }
    if (!AppendRouterRules(list, KELCSCONFDATA_ITEM_ADD, routerId, indications, ages)) {
        KEL_LOG_ERROR(log, "%s: Error adding router to result list: %s", name, routerId);
        // Undoes the add in reverse order: the new router leaves the table first, which frees the
        // id for the old one.
        KelCsConfDataRouterTableRemove(&data->table, router);
        KelCsConfDataRouterDestroy(router);
        if (replaced != nullptr && !KelCsConfDataRouterTableAdd(&data->table, replaced, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error undoing replaced router: %s, old router lost.", name, routerId);
            KelCsConfDataRouterDestroy(replaced);
        }
        return false;
    }
    // Now the change is both in the table and in the list, so the old router is no longer needed.
    // Without a replacement the pointer is null, which the destroy function accepts.
    KelCsConfDataRouterDestroy(replaced);
    KEL_LOG_DEBUG(log, "%s: Router added: %s at %lld", name, routerId, static_cast<long long>(now));
    return true;
}

// Succeeds without an item when the router is already gone, so repeating a removal is harmless and
// reports nothing. A router that belongs to another focusId is left in place and the call fails.
KelBool KelCsConfDataRouterDataRemoveWithResultList(KelCsConfDataRouterData *data, const char *routerId,
                                                    const char *focusId, RouterList *list) {
    static constexpr const char name[] = "ConfDataRouterDataRemoveWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    if (routerId == nullptr) {
        KEL_LOG_ERROR(log, "%s: Router can not be removed due to invalid information.", name);
        return false;
    }
    KelCsConfDataRouter *router = KelCsConfDataRouterTableFind(&data->table, routerId);
    if (router == nullptr) {
        KEL_LOG_DEBUG(log, "%s: Router already doesn't exist: %s.", name, routerId);
        return true;
    }
    if (!RouterMayTouch(router, focusId, name, "remove", routerId)) {
        return false;
    }
    // The item is appended before the table is touched: a failed append then needs no undo, and a
    // failed removal only has to drop the last item.
    if (!AppendRouterRemove(routerId, list)) {
        KEL_LOG_ERROR(log, "%s: Error adding router remove to result list: %s", name, routerId);
        return false;
    }
    if (!KelCsConfDataRouterTableRemove(&data->table, router)) {
        KEL_LOG_ERROR(log, "%s: Error removing router: %s", name, routerId);
        // end points one past the last item, so end - 1 is the "Remove" item appended just above.
        KelVectorErase(list, list->end - 1);
        return false;
    }
    KelCsConfDataRouterDestroy(router);
    KEL_LOG_DEBUG(log, "%s: Router removed: %s", name, routerId);
    return true;
}

// Updates the given rules of an existing router in place. Unlike a removal, a change for an
// unknown router fails, because there is nothing to apply it to.
KelBool KelCsConfDataRouterDataChangeWithResultList(KelCsConfDataRouterData *data, const char *routerId,
                                                    const KelUint *const indications[KELCSCONFDATA_RULE_COUNT],
                                                    const KelInt64 *const ages[KELCSCONFDATA_RULE_COUNT],
                                                    const char *focusId, RouterList *list) {
    static constexpr const char name[] = "ConfDataRouterDataChangeWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr || indications == nullptr || ages == nullptr) {
        return false;
    }
    if (routerId == nullptr) {
        KEL_LOG_ERROR(log, "%s: Router info can not be changed due to invalid information.", name);
        return false;
    }
    KelCsConfDataRouter *router = KelCsConfDataRouterTableFind(&data->table, routerId);
    if (router == nullptr) {
        KEL_LOG_DEBUG(log, "%s: Router info can not be changed because it doesn't exist: %s.", name, routerId);
        return false;
    }
    if (!RouterMayTouch(router, focusId, name, "change", routerId)) {
        return false;
    }
    // Reported before any rule is altered, so a failed append leaves the router as it was. The
    // item repeats the pointers received, rules not given included, and does not check whether a
    // value really differs from the stored one.
    if (!AppendRouterRules(list, KELCSCONFDATA_ITEM_CHANGE, routerId, indications, ages)) {
        KEL_LOG_ERROR(log, "%s: Error adding router to result list: %s", name, routerId);
        return false;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    for (KelUint rule = 0; rule < KELCSCONFDATA_RULE_COUNT; ++rule) {
        // A rule without an indication keeps its value, its age and its set time.
        if (indications[rule] == nullptr) {
            continue;
        }
        // A missing age counts as 0, meaning the rule was set now. At 1000, an age of 25 gives the
        // set time 975 and a missing one gives 1000.
        KelCsConfDataRouterSetRule(router, rule, *indications[rule], ages[rule] == nullptr ? 0 : *ages[rule], now);
        // Storing the rule changes its indication and set time, so its place in the rule's time
        // heap has to be brought up to date after each store. A failure is logged, and the
        // remaining rules are still applied.
        if (!KelCsConfDataRouterTableUpdateRule(&data->table, router, rule)) {
            KEL_LOG_ERROR(log, "%s: KelCsConfDataRouterTableUpdate%s failed, %s may be incorrect", name,
                          ruleNames[rule], ruleNames[rule]);
        }
        KEL_LOG_DEBUG(log, "%s: Router %s updated: %s to %d at %lld", name, ruleNames[rule], routerId,
                      static_cast<int>(*indications[rule]), static_cast<long long>(now));
    }
    return true;
}

// Applies one change made on this side. The steps get a null focusId, so removal and change reach
// only local routers, and an added router becomes a local one. A step that fails is logged and the
// call still returns true; the changed flag shows whether anything was reported. Unlike in the
// notify path, that flag is required here, and the indications are required even for a removal.
KelBool KelCsConfDataRouterDataUpdate(KelCsConfDataRouterData *data, KelUint infoType, const char *routerId,
                                      const KelUint *const indications[KELCSCONFDATA_RULE_COUNT],
                                      KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    static constexpr const char name[] = "KelCsConfDataRouterDataUpdate";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || resultMessage == nullptr || changed == nullptr || routerId == nullptr ||
        indications == nullptr) {
        return false;
    }
    const KelInt64 zero = 0;
    // The values take effect at the moment of the call, so every rule gets age 0 and its set time
    // equals the current time.
    const KelInt64 *const ages[KELCSCONFDATA_RULE_COUNT] = {&zero, &zero, &zero, &zero, &zero};
    RouterResultList result;
    switch (infoType) {
        case KELCSCONFDATA_ITEM_REMOVE:
            KEL_LOG_INFO(log, "%s: Removing router %s from table.", name, routerId);
            if (!KelCsConfDataRouterDataRemoveWithResultList(data, routerId, nullptr, &result.items)) {
                KEL_LOG_WARNING(log, "%s: Could not remove router %s from table, skipping.", name, routerId);
            }
            break;
        case KELCSCONFDATA_ITEM_CHANGE:
            KEL_LOG_INFO(log, "%s: Updating router %s in table.", name, routerId);
            if (!KelCsConfDataRouterDataChangeWithResultList(data, routerId, indications, ages, nullptr,
                                                             &result.items)) {
                KEL_LOG_WARNING(log, "%s: Could not change router %s information in table, skipping.", name, routerId);
            }
            break;
        case KELCSCONFDATA_ITEM_ADD:
            KEL_LOG_INFO(log, "%s: Adding router %s to table.", name, routerId);
            if (!KelCsConfDataRouterDataAddWithResultList(data, routerId, nullptr, nullptr, indications, ages,
                                                          &result.items)) {
                KEL_LOG_WARNING(log, "%s: Could not add router %s to table, skipping.", name, routerId);
            }
            break;
        default:
            KEL_LOG_ERROR(log, "%s: Unknown item type in router %s information, skipping.", name, routerId);
            break;
    }
    if (KelVectorSize(&result.items) == 0) {
        return true;
    }
    // Always sent as changes, never as a full table, since one router at most is affected.
    if (!AddRouterTable(resultMessage, false, &result.items,
                        "KelCsConfDataRouterDataUpdate: Error adding router info to resultMessage.")) {
        return false;
    }
    *changed = true;
    return true;
}
