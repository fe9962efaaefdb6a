/*
 * Keeps the participant table in step with endpoints, cascade links and notifies, and writes the
 * outcome into a result message. The functions named WithResultList edit the table and append the
 * matching remove, change or add items to a list. The event functions above them own that list,
 * copy it into resultMessage and set changed only after the copy succeeded. The two functions for
 * an added endpoint or cascade change nothing and send a snapshot with the full flag. A
 * participant taken out of the table belongs to the code that took it, which has to destroy it or
 * add it back.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataParticipantData.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

using ParticipantList = KelVector_KelCsConfDataParserParticipantType;

// Holds the items of one call and destructs them on each return path, so the early returns below
// need no cleanup. Copying is deleted because two holders would destruct the same vector. The list
// may die at the end of the call, since the message receives a copy of it.
struct ParticipantResultList {
    ParticipantResultList() { KelVectorConstructDefault(&items, KelMallocAllocatorGet()); }
    ~ParticipantResultList() { KelVectorDestruct(&items); }
    ParticipantResultList(const ParticipantResultList &) = delete;
    ParticipantResultList &operator=(const ParticipantResultList &) = delete;
    ParticipantList items;
};

const char *ParticipantTextOrEmpty(const char *text) { return text == nullptr ? "" : text; }
// Null and "" count alike as no text; a full notify uses this to tell whether it came for a
// particular link.
bool ParticipantTextGiven(const char *text) { return text != nullptr && text[0] != '\0'; }

// A remove item carries only the altId; the null arguments leave the other fields absent.
KelBool AppendParticipantRemove(const char *altId, ParticipantList *list) {
    return KelCsConfDataMessageParticipantListAdd(list, KELCSCONFDATA_ITEM_REMOVE, altId, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The focusId and direct-only checks of removal and change; false (after
// the WARNING) when the participant may not be touched.
bool MayTouch(const KelCsConfDataParticipant *p, const char *focusId, KelBool directOnly, const char *name,
              const char *what, const char *altId) {
    const KelInt log = KelCsConfDataGetLog();
    // A given focusId must equal the stored one, and directOnly is then not looked at. With "B" a
    // participant learned over "A" is refused, and "" matches only direct participants, whose
    // focusId is empty. With null, directOnly refuses those with a non-empty focusId; null without
    // directOnly lets the request through.
    if (focusId != nullptr) {
        if (std::strcmp(focusId, KelStringGetCStr(&p->focusId)) != 0) {
            KEL_LOG_WARNING(log, "%s: Participant %s request from wrong focusId: %s.", name, what, altId);
            return false;
        }
    } else if (directOnly && p->focusId.length != 0) {
        KEL_LOG_WARNING(log, "%s: Participant %s request for indrect participant: %s.", name, what, altId);
        return false;
    }
    return true;
}

// Puts the finished list into the message. It fails when the message already carries a participant
// table, so a result message can take the outcome of only one of these calls. The failure text is
// logged through "%s" and is never used as a format itself.
bool AddParticipantTable(KelCsConfDataParserMessage *resultMessage, bool full, const ParticipantList *list,
                         const char *failure) {
    if (!KelCsConfDataMessageAddParticipantTable(resultMessage, full, list)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "%s", failure);
        return false;
    }
    return true;
}

}  // namespace

// Works on storage given by the caller and returns it, or null when data is null or the table
// can't be constructed. The allocator reaches the table, and new participants are later allocated
// from data->table.allocator.
KelCsConfDataParticipantData *KelCsConfDataParticipantDataConstruct(KelCsConfDataParticipantData *data,
                                                                    KelAllocator *allocator) {
    if (data == nullptr || KelCsConfDataParticipantTableConstruct(&data->table, allocator) == nullptr) {
        return nullptr;
    }
    return data;
}

void KelCsConfDataParticipantDataDestruct(KelCsConfDataParticipantData *data) {
    if (data == nullptr) {
        return;
    }
    // Clear needs a constructed table, so it has to come before the table's own destruct. The
    // storage of data stays with the caller, as Construct did not allocate it.
    KelCsConfDataParticipantTableClear(&data->table);
    KelCsConfDataParticipantTableDestruct(&data->table);
}

void KelCsConfDataParticipantDataClear(KelCsConfDataParticipantData *data) {
    if (data != nullptr) {
        KelCsConfDataParticipantTableClear(&data->table);
    }
}

// The table is added even when the list is empty: with the full flag, an empty list tells the
// newcomer that there are no participants. Nothing is changed, hence no changed output.
KelBool KelCsConfDataParticipantDataEndpointAdded(KelCsConfDataParticipantData *data,
                                                  KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr) {
        return false;
    }
    ParticipantResultList list;
    KelCsConfDataParticipantTableGetListAll(&data->table, &list.items);
    return AddParticipantTable(resultMessage, true, &list.items,
                               "ConfDataParticipantDataEndpointAdded: Error adding participant info to resultMessage.");
}

// Removes what is held under this URI and reports it as a partial table of remove items. When
// nothing was held, the call succeeds without adding a table and leaves changed as it was, so the
// caller can tell that there is nothing to send.
KelBool KelCsConfDataParticipantDataEndpointLeft(KelCsConfDataParticipantData *data, const char *participantUri,
                                                 KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    if (data == nullptr || participantUri == nullptr) {
        return false;
    }
    ParticipantResultList list;
    if (!KelCsConfDataParticipantDataClearWithResultList(data, participantUri, nullptr, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataParticipantDataEndpointLeft: Error clearing participant data.");
        return false;
    }
    if (KelVectorSize(&list.items) == 0) {
        return true;
    }
    if (!AddParticipantTable(resultMessage, false, &list.items,
                             "ConfDataParticipantDataEndpointLeft: Error adding participant info to resultMessage.")) {
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

// Both calls fill the same list: first the direct participants, then indirect ones selected with
// cascadeId. The full flag is set even if the list stays empty, as for an added endpoint.
KelBool KelCsConfDataParticipantDataCascadeAdded(KelCsConfDataParticipantData *data, const char *cascadeId,
                                                 KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr || cascadeId == nullptr) {
        return false;
    }
    ParticipantResultList list;
    KelCsConfDataParticipantTableGetListDirect(&data->table, &list.items);
    KelCsConfDataParticipantTableGetListIndirect(&data->table, cascadeId, &list.items);
    return AddParticipantTable(resultMessage, true, &list.items,
                               "ConfDataParticipantDataCascadeAdded: Error adding participant info to resultMessage.");
}

// The counterpart of EndpointLeft for a link: it clears by focusId instead of by URI, so one call
// can produce many remove items. A link without participants yields true, no table and an
// untouched changed.
KelBool KelCsConfDataParticipantDataCascadeLeft(KelCsConfDataParticipantData *data, const char *focusId,
                                                KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    if (data == nullptr || focusId == nullptr) {
        return false;
    }
    ParticipantResultList list;
    if (!KelCsConfDataParticipantDataClearWithResultList(data, nullptr, focusId, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataParticipantDataCascadeLeft: Error clearing participant data.");
        return false;
    }
    if (KelVectorSize(&list.items) == 0) {
        return true;
    }
    if (!AddParticipantTable(resultMessage, false, &list.items,
                             "ConfDataParticipantDataCascadeLeft: Error adding participant info to resultMessage.")) {
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

// Applies a received table to the stored one and reports what was done. An item that fails is
// logged and skipped, so one bad item does not stop the rest and the call can still return true.
// With focusId given, only participants of that link can be removed or changed, and added ones are
// stored under it. changed may be null here, unlike in Update.
KelBool KelCsConfDataParticipantDataRecvdNotify(KelCsConfDataParticipantData *data,
                                                KelCsConfDataParserMessage *message, const char *focusId,
                                                const char *cascadeId, KelCsConfDataParserMessage *resultMessage,
                                                KelBool *changed) {
    static constexpr const char name[] = "ConfDataParticipantDataRecvdNotify";
    const KelInt log = KelCsConfDataGetLog();
    KelBool full = false;
    // A notify without a participant table is a success with nothing to do; only null data gives
    // false. The null test stands first, so the message is not examined without data.
    if (data == nullptr || !KelCsConfDataMessageHasParticipantTable(message, &full)) {
        return data != nullptr;
    }
    ParticipantList *items = nullptr;
    if (!KelCsConfDataMessageGetParticipantTable(message, &items)) {
        KEL_LOG_ERROR(log, "%s: Error getting participant information from message.", name);
        return false;
    }
    ParticipantResultList result;
    // Becomes true only when the whole table was cleared, and then serves as the full flag of the
    // result.
    bool emptied = false;
    // A full table replaces what was known from its sender. Without a focusId that is the whole
    // table, cleared without remove items because the result goes out as full itself. With a
    // focusId only that link's participants go, each with a remove item, and the result stays
    // partial. For example, link "F" held a and b and now sends b and c: the result has removes
    // for a and b, then adds for b and c.
    if (full) {
        if (!ParticipantTextGiven(focusId)) {
            KelCsConfDataParticipantTableClear(&data->table);
            emptied = true;
        } else if (!KelCsConfDataParticipantDataClearWithResultList(data, nullptr, focusId, &result.items)) {
            KEL_LOG_ERROR(log, "%s: Error removing exsting participants with specified focusId, aborting update.",
                          name);
            return false;
        }
    }
    const KelUint count = KelCsConfDataMessageParticipantListGetNumParticipants(items);
    KEL_LOG_INFO(log, "%s: Updating %lu participants in table (fullUpdate = %d).", name,
                 static_cast<unsigned long>(count), full ? 1 : 0);
    for (KelUint i = 0; i < count; ++i) {
        const unsigned long index = i;
        KelUint type = 0;
        const char *altId = nullptr, *endpointId = nullptr, *userId = nullptr, *uri = nullptr;
        const KelUint *clientType = nullptr, *clearance = nullptr, *job = nullptr;
        const KelBool *video = nullptr, *audio = nullptr, *share = nullptr;
        // The text and value pointers refer into the message or to shared constants and are null
        // for absent fields. They are declared inside the loop so that no value from an earlier
        // item can carry over.
        if (!KelCsConfDataMessageParticipantListGetInfo(items, i, &type, &altId, &endpointId, &userId, &clientType,
                                                        &clearance, &job, &video, &audio, &share, &uri)) {
            KEL_LOG_ERROR(log, "%s: Error getting participant %lu information from added list, skipping.", name, index);
            continue;
        }
        switch (type) {
            case KELCSCONFDATA_ITEM_REMOVE:
                // directOnly is false here and in the change below: a notify may touch indirect
                // participants, and the focusId comparison decides which ones. A participant that
                // is already gone counts as removed and gives no warning.
                if (!KelCsConfDataParticipantDataRemoveWithResultList(data, altId, focusId, false, &result.items)) {
                    KEL_LOG_WARNING(log, "%s: Could not remove participant %lu from table, skipping.", name, index);
                }
                break;
            case KELCSCONFDATA_ITEM_CHANGE:
                if (!KelCsConfDataParticipantDataChangeWithResultList(data, altId, clearance, job, video, audio, share,
                                                                      focusId, false, &result.items)) {
                    KEL_LOG_WARNING(log, "%s: Could not change participant %lu information in table, skipping.", name,
                                    index);
                }
                break;
            case KELCSCONFDATA_ITEM_ADD:
                // An item lacking one of the required values makes the add return false and ends
                // in this warning. userId may be absent.
                if (!KelCsConfDataParticipantDataAddWithResultList(data, altId, endpointId, uri, focusId, cascadeId,
                                                                   userId, clientType, clearance, job, video, audio,
                                                                   share, &result.items)) {
                    KEL_LOG_WARNING(log, "%s: Could not add participant %lu to table, skipping.", name, index);
                }
                break;
            default:
                KEL_LOG_ERROR(log, "%s: Unknown item type in participant %lu information, skipping.", name, index);
                break;
        }
    }
    // An empty result is normally not worth a message. After a whole-table clear it is: the
    // receivers must learn that the table was replaced, even if no participant came in its place.
    if (!emptied && KelVectorSize(&result.items) == 0) {
        return true;
    }
    if (!AddParticipantTable(resultMessage, emptied, &result.items,
                             "ConfDataParticipantDataRecvdNotify: Error adding participant info to resultMessage.")) {
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

// A publish has no effect on participants: the message is not read, and resultMessage and changed
// are left alone.
KelBool KelCsConfDataParticipantDataRecvdPublish(KelCsConfDataParticipantData *data, KelCsConfDataParserMessage *,
                                                 const char *, KelCsConfDataParserMessage *, KelBool *) {
    return data != nullptr;
}

// Takes out participants by URI, by focusId, or by both when both are given, and appends one
// remove item for each that goes. It works in two steps, first collecting them in a separate list
// and then reporting and destroying them, so that putting one back does not disturb the walk. An
// item that can't be appended does not make the call fail; the result is still true.
KelBool KelCsConfDataParticipantDataClearWithResultList(KelCsConfDataParticipantData *data,
                                                        const char *participantUri, const char *focusId,
                                                        ParticipantList *list) {
    if (data == nullptr || list == nullptr) {
        return false;
    }
    const KelInt log = KelCsConfDataGetLog();
    KelList<KelVoidPtr> taken;
    KelListConstructDefault(&taken, KelMallocAllocatorGet());
    if (participantUri != nullptr) {
        KelVoidPtr one = KelCsConfDataParticipantTableRemoveByParticipantUri(&data->table, participantUri);
        // Already out of the table but not in the list, the participant would be lost, so it is
        // put back.
        if (one != nullptr && !KelListPushBack(&taken, &one)) {
            KelCsConfDataParticipantTableAdd(&data->table, static_cast<KelCsConfDataParticipant *>(one), nullptr);
        }
    }
    if (focusId != nullptr) {
        KelCsConfDataParticipantTableRemoveByFocusId(&data->table, focusId, &taken);
    }
    for (KelListIterator<KelVoidPtr> it = KelListBegin(&taken); it.node != KelListEnd(&taken).node;
         KelListIteratorIncrement<KelVoidPtr>(&it)) {
        auto *p = static_cast<KelCsConfDataParticipant *>(*KelListIteratorContentOf<KelVoidPtr>(it));
        // Points into p itself, so it is valid only until p is destroyed. That is why the log
        // lines below come before the Destroy calls.
        const char *altId = KelStringGetCStr(&p->altId);
        if (!AppendParticipantRemove(altId, list)) {
            // Without its "Remove" item the participant stays.
            KEL_LOG_ERROR(log, "ConfDataParticipantDataClearWithResultList: Error adding participant remove to result list: %s",
                          altId);
            // If the table doesn't take it back, no one else holds the participant, so it has to
            // be freed here.
            if (!KelCsConfDataParticipantTableAdd(&data->table, p, nullptr)) {
                KelCsConfDataParticipantDestroy(p);
            }
            continue;
        }
        KEL_LOG_DEBUG(log, "ConfDataParticipantDataClearWithResultList: Participant removed: %s", altId);
        KelCsConfDataParticipantDestroy(p);
    }
    // Frees the list nodes only; the participants they pointed to were destroyed or given back in
    // the loop.
    KelListDestruct(&taken);
    return true;
}

// Adds a participant, replacing one that conflicts with it, and appends the add item. Table and
// list change together or not at all as far as possible: each later failure takes the new
// participant out again and tries to restore the old one. All values but userId, focusId and
// cascadeId are required, and a missing one gives false without a log line. A null focusId makes
// the participant direct.
KelBool KelCsConfDataParticipantDataAddWithResultList(
    KelCsConfDataParticipantData *data, const char *altId, const char *endpointId, const char *participantUri,
    const char *focusId, const char *cascadeId, const char *userId, const KelUint *clientType,
    const KelUint *clearance, const KelUint *job, const KelBool *videoBlocked, const KelBool *audioBlocked,
    const KelBool *shareBlocked, ParticipantList *list) {
    static constexpr const char name[] = "KelCsConfDataParticipantDataAddWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr || altId == nullptr || endpointId == nullptr || participantUri == nullptr ||
        clientType == nullptr || clearance == nullptr || job == nullptr || videoBlocked == nullptr ||
        audioBlocked == nullptr || shareBlocked == nullptr) {
        return false;
    }
    KelCsConfDataParticipant *p = KelCsConfDataParticipantCreate(
        altId, endpointId, participantUri, userId, *clientType, focusId, cascadeId, *clearance, *job, *videoBlocked,
        *audioBlocked, *shareBlocked, data->table.allocator);
    if (p == nullptr) {
        KEL_LOG_ERROR(log, "%s: Error creating participant object for: %s.", name, altId);
        return false;
    }
    // A refused add has two meanings. With replaced still null it is a plain failure. Otherwise
    // replaced points to the conflicting participant, which is still in the table and has to be
    // removed before the new one can be tried again.
    KelCsConfDataParticipant *replaced = nullptr;
    if (!KelCsConfDataParticipantTableAdd(&data->table, p, &replaced)) {
        if (replaced == nullptr) {
            KEL_LOG_ERROR(log, "%s: Error adding participant: %s.", name, altId);
            KelCsConfDataParticipantDestroy(p);
            return false;
        }
        KEL_LOG_INFO(log, "%s: Participant already exists, replacing: %s.", name, altId);
        // After this the old participant belongs to this function. It is kept alive until the add
        // item is in the list, since both failure paths below may need to put it back.
        if (!KelCsConfDataParticipantTableRemove(&data->table, replaced)) {
            KEL_LOG_ERROR(log, "%s: Error removing conflicting participant from table: %s", name, altId);
            KelCsConfDataParticipantDestroy(p);
            return false;
        }
        if (!KelCsConfDataParticipantTableAdd(&data->table, p, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error replacing participant: %s,, restoring old info", name, altId);
            // Only when the old participant can't be restored is it destroyed; once back in the
            // table it must not be freed here.
            if (!KelCsConfDataParticipantTableAdd(&data->table, replaced, nullptr)) {
                KEL_LOG_ERROR(log, "%s: Error undoing replaced participant: %s, old participant lost.", name, altId);
                KelCsConfDataParticipantDestroy(replaced);
            }
            KelCsConfDataParticipantDestroy(p);
            return false;
        }
    }
    // The item is built from the stored participant, so this comes after the table accepted it. On
    // failure p must leave the table before the old one returns, because the two conflict.
    if (!KelCsConfDataParticipantTableAppendAddItem_(p, list)) {
        KEL_LOG_ERROR(log, "%s: Error adding participant to result list: %s", name, altId);
        KelCsConfDataParticipantTableRemove(&data->table, p);
        KelCsConfDataParticipantDestroy(p);
        if (replaced != nullptr && !KelCsConfDataParticipantTableAdd(&data->table, replaced, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error undoing replaced participant: %s, old participant lost.", name, altId);
            KelCsConfDataParticipantDestroy(replaced);
        }
        return false;
    }
    // The replacement is now final. replaced is null when there was no conflict, which Destroy
    // accepts.
    KelCsConfDataParticipantDestroy(replaced);
    KEL_LOG_DEBUG(log, "%s: Participant added: %s, %s, %s, %s, %s, %s, %d, %d, %d, %s", name, altId, endpointId,
                  ParticipantTextOrEmpty(userId), KelCsConfDataMessageClientTypeStr(*clientType),
                  KelCsConfDataMessageClearanceStr(*clearance), KelCsConfDataMessageJobStr(*job),
                  *videoBlocked ? 1 : 0, *audioBlocked ? 1 : 0, *shareBlocked ? 1 : 0, participantUri);
    return true;
}

// Removes one participant by altId and appends its remove item. An unknown altId returns true
// without an item, so repeating a remove does no harm. A participant that fails the focusId or
// direct-only check returns false and stays. altId is still read after the participant is
// destroyed, so callers must not pass the participant's own text.
KelBool KelCsConfDataParticipantDataRemoveWithResultList(KelCsConfDataParticipantData *data, const char *altId,
                                                         const char *focusId, KelBool directOnly,
                                                         ParticipantList *list) {
    static constexpr const char name[] = "ConfDataParticipantDataRemoveWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    if (altId == nullptr) {
        KEL_LOG_ERROR(log, "%s: Participant can not be removed due to invalid information.", name);
        return false;
    }
    KelCsConfDataParticipant *p = KelCsConfDataParticipantTableFind(&data->table, altId);
    if (p == nullptr) {
        KEL_LOG_DEBUG(log, "%s: Participant already doesn't exist: %s.", name, altId);
        return true;
    }
    if (!MayTouch(p, focusId, directOnly, name, "remove", altId)) {
        return false;
    }
    // The item goes in before the removal: if the list can't grow, the table is still untouched
    // and nothing has to be undone.
    if (!AppendParticipantRemove(altId, list)) {
        KEL_LOG_ERROR(log, "%s: Error adding participant remove to result list: %s", name, altId);
        return false;
    }
    if (!KelCsConfDataParticipantTableRemove(&data->table, p)) {
        KEL_LOG_ERROR(log, "%s: Error removing participant: %s", name, altId);
        // Drops the item appended just above, which is the last one, so the list does not report a
        // removal that did not happen.
        KelVectorErase(list, list->end - 1);
        return false;
    }
    KelCsConfDataParticipantDestroy(p);
    KEL_LOG_DEBUG(log, "%s: Participant removed: %s", name, altId);
    return true;
}

// Changes the given values of one participant; a null pointer means leave as is, both in the
// record and in the item. Unlike a remove, an unknown altId is a failure. Given values are not
// compared with the stored ones, so setting clearance to the value it already has still appends a
// change item.
KelBool KelCsConfDataParticipantDataChangeWithResultList(KelCsConfDataParticipantData *data, const char *altId,
                                                         const KelUint *clearance, const KelUint *job,
                                                         const KelBool *videoBlocked, const KelBool *audioBlocked,
                                                         const KelBool *shareBlocked, const char *focusId,
                                                         KelBool directOnly, ParticipantList *list) {
    static constexpr const char name[] = "ConfDataParticipantDataChangeWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    if (altId == nullptr) {
        KEL_LOG_ERROR(log, "%s: Participant info can not be changed due to invalid information.", name);
        return false;
    }
    KelCsConfDataParticipant *p = KelCsConfDataParticipantTableFind(&data->table, altId);
    if (p == nullptr) {
        KEL_LOG_DEBUG(log, "%s: Participant info can not be changed because it doesn't exist: %s.", name, altId);
        return false;
    }
    if (!MayTouch(p, focusId, directOnly, name, "change", altId)) {
        return false;
    }
    // The item comes first because it is the only step that can fail. Once it is in, the
    // assignments below can't fail, so item and record agree.
    if (!KelCsConfDataMessageParticipantListAdd(list, KELCSCONFDATA_ITEM_CHANGE, altId, nullptr, nullptr, nullptr,
                                                clearance, job, videoBlocked, audioBlocked, shareBlocked, nullptr)) {
        KEL_LOG_ERROR(log, "%s: Error adding participant to result list: %s", name, altId);
        return false;
    }
    if (clearance != nullptr) {
        p->clearance = *clearance;
        KEL_LOG_DEBUG(log, "%s: Clearance updated: %s - %s", name, altId, KelCsConfDataMessageClearanceStr(*clearance));
    }
    if (job != nullptr) {
        p->job = *job;
        KEL_LOG_DEBUG(log, "%s: Job updated: %s - %s", name, altId, KelCsConfDataMessageJobStr(*job));
    }
    // Pairs each optional input with the field it sets and its name for the log, so the three
    // flags share one loop.
    const struct {
        const KelBool *value;
        KelBool KelCsConfDataParticipant::*flag;
        const char *what;
    } flags[] = {{videoBlocked, &KelCsConfDataParticipant::videoBlocked, "videoBlocked"},
                 {audioBlocked, &KelCsConfDataParticipant::audioBlocked, "audioBlocked"},
                 {shareBlocked, &KelCsConfDataParticipant::shareBlocked, "shareBlocked"}};
    for (const auto &f : flags) {
        if (f.value != nullptr) {
            // Stored as plain true or false, as Create does; ChangeAllDirect compares against the
            // stored value and relies on this.
            p->*f.flag = *f.value ? true : false;
            KEL_LOG_DEBUG(log, "%s: Participant %s updated: %s - %d", name, f.what, altId, *f.value ? 1 : 0);
        }
    }
    return true;
}

// Applies one local request to a direct participant. A refused or failed item is logged and still
// returns true, with no table added and changed untouched, so success alone does not mean that
// something happened. false means a missing argument or a result that could not be added to the
// message. changed is set to true but never to false, so the caller has to initialise it.
KelBool KelCsConfDataParticipantDataUpdate(KelCsConfDataParticipantData *data, KelUint infoType, const char *altId,
                                           const char *endpointId, const char *participantUri, const char *userId,
                                           const KelUint *clientType, const KelUint *clearance, const KelUint *job,
                                           const KelBool *videoBlocked, const KelBool *audioBlocked,
                                           const KelBool *shareBlocked, KelCsConfDataParserMessage *resultMessage,
                                           KelBool *changed) {
    static constexpr const char name[] = "KelCsConfDataParticipantDataUpdate";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || resultMessage == nullptr || changed == nullptr || altId == nullptr) {
        return false;
    }
    ParticipantResultList result;
    switch (infoType) {
        case KELCSCONFDATA_ITEM_REMOVE:
            KEL_LOG_INFO(log, "%s: Removing participant %s from table.", name, altId);
            // Null focusId with directOnly true limits removal and change to direct participants;
            // those learned over a cascade link are refused with a warning.
            if (!KelCsConfDataParticipantDataRemoveWithResultList(data, altId, nullptr, true, &result.items)) {
                KEL_LOG_WARNING(log, "%s: Could not remove participant %s from table, skipping.", name, altId);
            }
            break;
        case KELCSCONFDATA_ITEM_CHANGE:
            KEL_LOG_INFO(log, "%s: Updating participant %s in table.", name, altId);
            if (!KelCsConfDataParticipantDataChangeWithResultList(data, altId, clearance, job, videoBlocked,
                                                                  audioBlocked, shareBlocked, nullptr, true,
                                                                  &result.items)) {
                KEL_LOG_WARNING(log, "%s: Could not change participant %s information in table, skipping.", name,
                                altId);
            }
            break;
        case KELCSCONFDATA_ITEM_ADD:
            KEL_LOG_INFO(log, "%s: Adding participant %s to table.", name, altId);
            // The two nulls are focusId and cascadeId, so the new participant is direct and can be
            // reached by later removes and changes from here.
            if (!KelCsConfDataParticipantDataAddWithResultList(data, altId, endpointId, participantUri, nullptr,
                                                               nullptr, userId, clientType, clearance, job,
                                                               videoBlocked, audioBlocked, shareBlocked,
                                                               &result.items)) {
                KEL_LOG_WARNING(log, "%s: Could not add participant %s to table, skipping.", name, altId);
            }
            break;
        default:
            KEL_LOG_ERROR(log, "%s: Unknown item type in participant %s information, skipping.", name, altId);
            break;
    }
    if (KelVectorSize(&result.items) == 0) {
        return true;
    }
    if (!AddParticipantTable(resultMessage, false, &result.items,
                             "KelCsConfDataParticipantDataUpdate: Error adding participant info to resultMessage.")) {
        return false;
    }
    *changed = true;
    return true;
}

// Sets the given flags on the direct participants and reports only real differences. If video and
// audio are both to be blocked and a participant already has video blocked, its item carries audio
// alone. Participants with no difference get no item, and when there are none at all, no table is
// added and changed stays as it was.
KelBool KelCsConfDataParticipantDataChangeAllDirect(KelCsConfDataParticipantData *data, const KelBool *videoBlocked,
                                                    const KelBool *audioBlocked, const KelBool *shareBlocked,
                                                    KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    static constexpr const char name[] = "KelCsConfDataParticipantDataChangeAllDirect";
    if (data == nullptr || resultMessage == nullptr || changed == nullptr) {
        return false;
    }
    ParticipantResultList result;
    KelList<KelVoidPtr> direct;
    KelListConstructDefault(&direct, KelMallocAllocatorGet());
    // Collects pointers to participants that stay in the table. The loop may write to them but
    // must not remove or destroy any, since the list still refers to them.
    KelCsConfDataParticipantTableGetDirect(&data->table, &direct);
    for (KelListIterator<KelVoidPtr> it = KelListBegin(&direct); it.node != KelListEnd(&direct).node;
         KelListIteratorIncrement<KelVoidPtr>(&it)) {
        auto *p = static_cast<KelCsConfDataParticipant *>(*KelListIteratorContentOf<KelVoidPtr>(it));
        // Null if this flag was not requested or already has the wanted value. The same pointer
        // later decides both what the item carries and what is stored, so the two can't differ.
        const KelBool *video = videoBlocked != nullptr && (*videoBlocked ? true : false) != p->videoBlocked
                                   ? videoBlocked
                                   : nullptr;
        const KelBool *audio = audioBlocked != nullptr && (*audioBlocked ? true : false) != p->audioBlocked
                                   ? audioBlocked
                                   : nullptr;
        const KelBool *share = shareBlocked != nullptr && (*shareBlocked ? true : false) != p->shareBlocked
                                   ? shareBlocked
                                   : nullptr;
        if (video == nullptr && audio == nullptr && share == nullptr) {
            continue;
        }
        // The item first: a flag is only set when its change is reported.
        if (!KelCsConfDataMessageParticipantListAdd(&result.items, KELCSCONFDATA_ITEM_CHANGE,
                                                    KelStringGetCStr(&p->altId), nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, video, audio, share, nullptr)) {
            KEL_LOG_ERROR(KelCsConfDataGetLog(), "%s: Error adding participant to result list: %s", name,
                          KelStringGetCStr(&p->altId));
            // This participant keeps its old flags, while the others are still handled.
            continue;
        }
        if (video != nullptr) {
            p->videoBlocked = *video ? true : false;
        }
        if (audio != nullptr) {
            p->audioBlocked = *audio ? true : false;
        }
        if (share != nullptr) {
            p->shareBlocked = *share ? true : false;
        }
    }
    KelListDestruct(&direct);
    if (KelVectorSize(&result.items) == 0) {
        return true;
    }
    if (!AddParticipantTable(resultMessage, false, &result.items,
                             "KelCsConfDataParticipantDataChangeAllDirect: Error adding participant info to resultMessage.")) {
        return false;
    }
    *changed = true;
    return true;
}
