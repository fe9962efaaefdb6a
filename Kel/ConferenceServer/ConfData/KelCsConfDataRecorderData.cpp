#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorderData.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

using RecorderList = KelVector_KelCsConfDataParserRecorderType;

// A recorder result list of the malloc allocator, destructed with the scope.
struct RecorderResultList {
    RecorderResultList() { KelVectorConstructDefault(&items, KelMallocAllocatorGet()); }
    ~RecorderResultList() { KelVectorDestruct(&items); }
    RecorderResultList(const RecorderResultList &) = delete;
    RecorderResultList &operator=(const RecorderResultList &) = delete;
    RecorderList items;
};

// A list of recorder pointers taken out of the table.
struct RecorderPointers {
    RecorderPointers() { KelListConstructDefault(&items, KelMallocAllocatorGet()); }
    ~RecorderPointers() { KelListDestruct(&items); }
    RecorderPointers(const RecorderPointers &) = delete;
    RecorderPointers &operator=(const RecorderPointers &) = delete;
    KelList<KelVoidPtr> items;
};

const char *RecorderTextOrNull(const char *text) { return text == nullptr ? "NULL" : text; }
bool RecorderTextGiven(const char *text) { return text != nullptr && text[0] != '\0'; }
bool RecorderKeyDiffers(const char *given, const KelString *held) {
    return given != nullptr && std::strcmp(given, KelStringGetCStr(held)) != 0;
}

// The "Remove" item of a recorder.
KelBool AppendRecorderRemoveItem(const KelCsConfDataRecorder *recorder, RecorderList *list) {
    return KelCsConfDataMessageRecorderListAdd(list, KELCSCONFDATA_ITEM_REMOVE, KelStringGetCStr(&recorder->altId),
                                             KelStringGetCStr(&recorder->recorderId), nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
}

// Applies the items of a received recorder list; publisher non-null for a
// publish (then only its own recorders are touched).
void ApplyRecorderItems(KelCsConfDataRecorderData *data, const RecorderList *items, const char *name, const char *focusId,
                const char *cascadeId, const char *publisher, RecorderList *result) {
    const KelInt log = KelCsConfDataGetLog();
    const KelUint count = KelCsConfDataMessageRecorderListGetNumRecorders(items);
    for (KelUint i = 0; i < count; ++i) {
        const unsigned long index = i;
        KelUint type = 0;
        const char *altId = nullptr, *recorderId = nullptr, *recorderName = nullptr, *recorderType = nullptr,
                   *control = nullptr, *source = nullptr, *status = nullptr, *uri = nullptr;
        if (!KelCsConfDataMessageRecorderListGetInfo(items, i, &type, &altId, &recorderId, &recorderName, &recorderType,
                                                   &control, &source, &status, &uri)) {
            KEL_LOG_ERROR(log, "%s: Error getting recorder %lu information from added list, skipping.", name, index);
            continue;
        }
        switch (type) {
            case KELCSCONFDATA_ITEM_REMOVE:
                if (!KelCsConfDataRecorderDataRemoveWithResultList(data, altId, recorderId, publisher, focusId, result)) {
                    KEL_LOG_WARNING(log, "%s: Could not remove recorder %lu from table, skipping.", name, index);
                }
                break;
            case KELCSCONFDATA_ITEM_CHANGE:
                if (!KelCsConfDataRecorderDataChangeWithResultList(data, altId, recorderId, recorderName, recorderType, control,
                                                                 source, status, publisher, focusId, result)) {
                    KEL_LOG_WARNING(log, "%s: Could not change recorder %lu information in table, skipping.", name,
                                    index);
                }
                break;
            case KELCSCONFDATA_ITEM_ADD:
                if (publisher != nullptr && (uri == nullptr || std::strcmp(uri, publisher) != 0)) {
                    KEL_LOG_WARNING(log, "%s: PartcipantUri of recorder %lu does not match that of publisher, skipping.",
                                    name, index);
                    break;
                }
                if (!KelCsConfDataRecorderDataAddWithResultList(data, altId, recorderId, publisher != nullptr ? publisher : uri,
                                                              focusId, cascadeId, recorderName, recorderType, control,
                                                              source, status, result)) {
                    KEL_LOG_WARNING(log, "%s: Could not add recorder %lu to table, skipping.", name, index);
                }
                break;
            default:
                KEL_LOG_ERROR(log, "%s: Unknown item type in recorder %lu information, skipping.", name, index);
                break;
        }
    }
}

// Brings the two counters in line with the table after a change.
void RecountRecorders(KelCsConfDataRecorderData *data) {
    KelUint recording = 0;
    KelUint webcasting = 0;
    RecorderPointers all;
    KelCsConfDataRecorderTableGetAll(&data->table, &all.items);
    for (KelListIterator<KelVoidPtr> it = KelListBegin(&all.items); it.node != KelListEnd(&all.items).node;
         KelListIteratorIncrement<KelVoidPtr>(&it)) {
        const auto *recorder = static_cast<const KelCsConfDataRecorder *>(*KelListIteratorContentOf<KelVoidPtr>(it));
        recording += (recorder->statusFlags & KELCSCONFDATA_RECORDER_RECORDING) != 0 ? 1 : 0;
        webcasting += (recorder->statusFlags & KELCSCONFDATA_RECORDER_WEBCASTING) != 0 ? 1 : 0;
    }
    data->recordingCount = recording;
    data->webcastingCount = webcasting;
}

// Recounts when the operation it wraps returns.
struct RecountOnExit {
    explicit RecountOnExit(KelCsConfDataRecorderData *d) : data(d) {}
    ~RecountOnExit() {
        if (data != nullptr) {
            RecountRecorders(data);
        }
    }
    RecountOnExit(const RecountOnExit &) = delete;
    RecountOnExit &operator=(const RecountOnExit &) = delete;
    KelCsConfDataRecorderData *data;
};

}  // namespace

KelCsConfDataRecorderData *KelCsConfDataRecorderDataConstruct(KelCsConfDataRecorderData *data, KelAllocator *allocator) {
    if (data == nullptr || KelCsConfDataRecorderTableConstruct(&data->table, allocator) == nullptr) {
        return nullptr;
    }
    data->recordingCount = 0;
    data->webcastingCount = 0;
    return data;
}

void KelCsConfDataRecorderDataDestruct(KelCsConfDataRecorderData *data) {
    if (data == nullptr) {
        return;
    }
    KelCsConfDataRecorderTableClear(&data->table);
    KelCsConfDataRecorderTableDestruct(&data->table);
}

void KelCsConfDataRecorderDataClear(KelCsConfDataRecorderData *data) {
    if (data != nullptr) {
        KelCsConfDataRecorderTableClear(&data->table);
        data->recordingCount = 0;
        data->webcastingCount = 0;
    }
}

KelBool KelCsConfDataRecorderDataEndpointAdded(KelCsConfDataRecorderData *data,
                                             KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr) {
        return false;
    }
    RecorderResultList list;
    KelCsConfDataRecorderTableGetListAll(&data->table, &list.items);
    if (!KelCsConfDataMessageAddRecorderTable(resultMessage, true, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataRecorderDataEndpointAdded: Error adding recorder info to resultMessage.");
        return false;
    }
    return true;
}

KelBool KelCsConfDataRecorderDataEndpointLeft(KelCsConfDataRecorderData *data, const char *participantUri,
                                            KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    RecountOnExit recount(data);
    if (data == nullptr || participantUri == nullptr) {
        return false;
    }
    RecorderResultList list;
    if (!KelCsConfDataRecorderDataClearWithResultList(data, participantUri, nullptr, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataRecorderDataEndpointLeft: Error clearing recorder data.");
        return false;
    }
    if (KelVectorSize(&list.items) == 0) {
        return true;
    }
    if (!KelCsConfDataMessageAddRecorderTable(resultMessage, false, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataRecorderDataEndpointLeft: Error adding recorder info to resultMessage.");
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

KelBool KelCsConfDataRecorderDataCascadeAdded(KelCsConfDataRecorderData *data, const char *cascadeId,
                                            KelCsConfDataParserMessage *resultMessage) {
    if (data == nullptr || cascadeId == nullptr) {
        return false;
    }
    RecorderResultList list;
    KelCsConfDataRecorderTableGetListDirect(&data->table, &list.items);
    KelCsConfDataRecorderTableGetListIndirect(&data->table, cascadeId, &list.items);
    if (!KelCsConfDataMessageAddRecorderTable(resultMessage, true, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataRecorderDataCascadeAdded: Error adding recorder info to resultMessage.");
        return false;
    }
    return true;
}

KelBool KelCsConfDataRecorderDataCascadeLeft(KelCsConfDataRecorderData *data, const char *focusId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    RecountOnExit recount(data);
    if (data == nullptr || focusId == nullptr) {
        return false;
    }
    RecorderResultList list;
    if (!KelCsConfDataRecorderDataClearWithResultList(data, nullptr, focusId, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataRecorderDataCascadeLeft: Error clearing recorder data.");
        return false;
    }
    if (KelVectorSize(&list.items) == 0) {
        return true;
    }
    if (!KelCsConfDataMessageAddRecorderTable(resultMessage, false, &list.items)) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataRecorderDataCascadeLeft: Error adding recorder info to resultMessage.");
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

KelBool KelCsConfDataRecorderDataRecvdNotify(KelCsConfDataRecorderData *data, KelCsConfDataParserMessage *message,
                                           const char *focusId, const char *cascadeId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    RecountOnExit recount(data);
    static constexpr const char name[] = "ConfDataRecorderDataRecvdNotify";
    const KelInt log = KelCsConfDataGetLog();
    KelBool full = false;
    if (data == nullptr || !KelCsConfDataMessageHasRecorderTable(message, &full)) {
        return data != nullptr;
    }
    RecorderList *items = nullptr;
    if (!KelCsConfDataMessageGetRecorderTable(message, &items)) {
        KEL_LOG_ERROR(log, "%s: Error getting recorder information from message.", name);
        return false;
    }
    RecorderResultList result;
    bool emptied = false;
    if (full) {
        if (!RecorderTextGiven(focusId)) {
            KelCsConfDataRecorderTableClear(&data->table);
            emptied = true;
        } else if (!KelCsConfDataRecorderDataClearWithResultList(data, nullptr, focusId, &result.items)) {
            KEL_LOG_ERROR(log, "%s: Error removing exsting recorders with specified focusId, aborting update.", name);
            return false;
        }
    }
    KEL_LOG_INFO(log, "%s: Updating %lu recorders in table (fullUpdate = %d).", name,
                 static_cast<unsigned long>(KelCsConfDataMessageRecorderListGetNumRecorders(items)), full ? 1 : 0);
    ApplyRecorderItems(data, items, name, focusId, cascadeId, nullptr, &result.items);
    if (!emptied && KelVectorSize(&result.items) == 0) {
        return true;
    }
    if (!KelCsConfDataMessageAddRecorderTable(resultMessage, emptied, &result.items)) {
        KEL_LOG_ERROR(log, "%s: Error adding recorder info to resultMessage.", name);
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

KelBool KelCsConfDataRecorderDataRecvdPublish(KelCsConfDataRecorderData *data, KelCsConfDataParserMessage *message,
                                            const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                                            KelBool *changed) {
    RecountOnExit recount(data);
    static constexpr const char name[] = "ConfDataRecorderDataRecvdPublish";
    const KelInt log = KelCsConfDataGetLog();
    KelBool full = false;
    if (data == nullptr || !KelCsConfDataMessageHasRecorderTable(message, &full)) {
        return data != nullptr;
    }
    if (participantUri == nullptr) {
        KEL_LOG_ERROR(log, "%s: Recorder information can only be updated by endpoints.", name);
        return false;
    }
    RecorderList *items = nullptr;
    if (!KelCsConfDataMessageGetRecorderTable(message, &items)) {
        KEL_LOG_ERROR(log, "%s: Error getting recorder information from message.", name);
        return false;
    }
    RecorderResultList result;
    if (full && !KelCsConfDataRecorderDataClearWithResultList(data, participantUri, nullptr, &result.items)) {
        KEL_LOG_ERROR(log, "%s: Error removing exsting recorders with specified participantUri, aborting update.", name);
        return false;
    }
    KEL_LOG_INFO(log, "%s: Updating %lu recorders in table (fullUpdate = %d).", name,
                 static_cast<unsigned long>(KelCsConfDataMessageRecorderListGetNumRecorders(items)), full ? 1 : 0);
    ApplyRecorderItems(data, items, name, nullptr, nullptr, participantUri, &result.items);
    if (KelVectorSize(&result.items) == 0) {
        return true;
    }
    if (!KelCsConfDataMessageAddRecorderTable(resultMessage, false, &result.items)) {
        KEL_LOG_ERROR(log, "%s: Error adding recorder info to resultMessage.", name);
        return false;
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return true;
}

KelBool KelCsConfDataRecorderDataClearWithResultList(KelCsConfDataRecorderData *data, const char *participantUri,
                                                   const char *focusId, RecorderList *list) {
    RecountOnExit recount(data);
    if (data == nullptr || list == nullptr) {
        return false;
    }
    const KelInt log = KelCsConfDataGetLog();
    RecorderPointers taken;
    if (participantUri != nullptr) {
        KelCsConfDataRecorderTableRemoveByParticipantUri(&data->table, participantUri, &taken.items);
    }
    if (focusId != nullptr) {
        KelCsConfDataRecorderTableRemoveByFocusId(&data->table, focusId, &taken.items);
    }
    for (KelListIterator<KelVoidPtr> it = KelListBegin(&taken.items); it.node != KelListEnd(&taken.items).node;
         KelListIteratorIncrement<KelVoidPtr>(&it)) {
        KelCsConfDataRecorder *recorder = static_cast<KelCsConfDataRecorder *>(*KelListIteratorContentOf<KelVoidPtr>(it));
        const char *altId = KelStringGetCStr(&recorder->altId);
        const char *recorderId = KelStringGetCStr(&recorder->recorderId);
        if (!AppendRecorderRemoveItem(recorder, list)) {
            // Without its "Remove" item the recorder stays, so the result
            // never misses a change the table made.
            KEL_LOG_ERROR(log, "ConfDataRecorderDataClearWithResultList: Error adding recorder remove to result list: %s, %s",
                          altId, recorderId);
            if (!KelCsConfDataRecorderTableAdd(&data->table, recorder, nullptr)) {
                KelCsConfDataRecorderDestroy(recorder);
            }
            continue;
        }
        KEL_LOG_DEBUG(log, "ConfDataRecorderDataClearWithResultList: Recorder removed: %s, %s", altId, recorderId);
        KelCsConfDataRecorderDestroy(recorder);
    }
    return true;
}

KelBool KelCsConfDataRecorderDataAddWithResultList(KelCsConfDataRecorderData *data, const char *altId,
                                                 const char *recorderId, const char *participantUri,
                                                 const char *focusId, const char *cascadeId, const char *recorderName,
                                                 const char *recorderType, const char *controlType,
                                                 const char *recorderSource, const char *status, RecorderList *list) {
    RecountOnExit recount(data);
    static constexpr const char name[] = "KelCsConfDataRecorderDataAddWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    KelCsConfDataRecorder *recorder =
        KelCsConfDataRecorderCreate(altId, participantUri, focusId, cascadeId, recorderId, recorderName, recorderType,
                                  controlType, recorderSource, status, data->table.allocator);
    if (recorder == nullptr) {
        KEL_LOG_ERROR(log, "%s: Error creating recorder object for: %s, %s.", name, RecorderTextOrNull(altId),
                      RecorderTextOrNull(recorderId));
        return false;
    }
    KelCsConfDataRecorder *replaced = nullptr;
    if (!KelCsConfDataRecorderTableAdd(&data->table, recorder, &replaced)) {
        if (replaced == nullptr) {
            KEL_LOG_ERROR(log, "%s: Error adding recorder: %s, %s.", name, altId, recorderId);
            KelCsConfDataRecorderDestroy(recorder);
            return false;
        }
        KEL_LOG_INFO(log, "%s: Recorder already exists, replacing: %s, %s.", name, altId, recorderId);
        if (!KelCsConfDataRecorderTableRemove(&data->table, replaced)) {
            KEL_LOG_ERROR(log, "%s: Error removing conflicting recorder from table: %s, %s", name, altId, recorderId);
            KelCsConfDataRecorderDestroy(recorder);
            return false;
        }
        if (!KelCsConfDataRecorderTableAdd(&data->table, recorder, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error replacing recorder: %s, %s, restoring old info", name, altId, recorderId);
            if (!KelCsConfDataRecorderTableAdd(&data->table, replaced, nullptr)) {
                KEL_LOG_ERROR(log, "%s: Error undoing replaced recorder: %s, %s, old recorder lost.", name, altId,
                              recorderId);
                KelCsConfDataRecorderDestroy(replaced);
            }
            KelCsConfDataRecorderDestroy(recorder);
            return false;
        }
    }
    if (!KelCsConfDataRecorderTableAppendAddItem_(recorder, list)) {
        KEL_LOG_ERROR(log, "%s: Error adding recorder to result list: %s, %s", name, altId, recorderId);
        KelCsConfDataRecorderTableRemove(&data->table, recorder);
        KelCsConfDataRecorderDestroy(recorder);
        if (replaced != nullptr && !KelCsConfDataRecorderTableAdd(&data->table, replaced, nullptr)) {
            KEL_LOG_ERROR(log, "%s: Error undoing replaced recorder: %s, %s, old recorder lost.", name, altId, recorderId);
            KelCsConfDataRecorderDestroy(replaced);
        }
        return false;
    }
    KelCsConfDataRecorderDestroy(replaced);
    KEL_LOG_DEBUG(log, "%s: Recorder added: %s, %s, %s, %s, %s, %s, %s, %s", name, altId, recorderId, recorderName,
                  recorderType, controlType, recorderSource, status, participantUri);
    return true;
}

KelBool KelCsConfDataRecorderDataRemoveWithResultList(KelCsConfDataRecorderData *data, const char *altId,
                                                    const char *recorderId, const char *participantUri,
                                                    const char *focusId, RecorderList *list) {
    RecountOnExit recount(data);
    static constexpr const char name[] = "ConfDataRecorderDataRemoveWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    KelCsConfDataRecorder *recorder = KelCsConfDataRecorderTableFind(&data->table, altId, recorderId);
    if (recorder == nullptr) {
        if (altId == nullptr || recorderId == nullptr) {
            KEL_LOG_ERROR(log, "%s: Recorder can not be removed due to invalid information.", name);
            return false;
        }
        KEL_LOG_DEBUG(log, "%s: Recorder already doesn't exist: %s, %s.", name, altId, recorderId);
        return true;
    }
    if (RecorderKeyDiffers(participantUri, &recorder->participantUri)) {
        KEL_LOG_WARNING(log, "%s: Recorder remove request from wrong participantUri: %s, %s.", name, altId, recorderId);
        return false;
    }
    if (RecorderKeyDiffers(focusId, &recorder->focusId)) {
        KEL_LOG_WARNING(log, "%s: Recorder remove request from wrong focusId: %s, %s.", name, altId, recorderId);
        return false;
    }
    if (!AppendRecorderRemoveItem(recorder, list)) {
        KEL_LOG_ERROR(log, "%s: Error adding recorder remove to result list: %s, %s", name, altId, recorderId);
        return false;
    }
    if (!KelCsConfDataRecorderTableRemove(&data->table, recorder)) {
        KEL_LOG_ERROR(log, "%s: Error removing recorder: %s, %s", name, altId, recorderId);
        KelVectorErase(list, list->end - 1);
        return false;
    }
    KelCsConfDataRecorderDestroy(recorder);
    KEL_LOG_DEBUG(log, "%s: Recorder removed: %s, %s", name, altId, recorderId);
    return true;
}

KelBool KelCsConfDataRecorderDataChangeWithResultList(KelCsConfDataRecorderData *data, const char *altId,
                                                    const char *recorderId, const char *recorderName,
                                                    const char *recorderType, const char *controlType,
                                                    const char *recorderSource, const char *status,
                                                    const char *participantUri, const char *focusId,
                                                    RecorderList *list) {
    RecountOnExit recount(data);
    static constexpr const char name[] = "ConfDataRecorderDataChangeWithResultList";
    const KelInt log = KelCsConfDataGetLog();
    if (data == nullptr || list == nullptr) {
        return false;
    }
    KelCsConfDataRecorder *recorder = KelCsConfDataRecorderTableFind(&data->table, altId, recorderId);
    if (recorder == nullptr) {
        if (altId == nullptr || recorderId == nullptr) {
            KEL_LOG_ERROR(log, "%s: Recorder info can not be changed due to invalid information.", name);
        } else {
            KEL_LOG_DEBUG(log, "%s: Recorder info can not be changed because it doesn't exist: %s, %s.", name, altId,
                          recorderId);
        }
        return false;
    }
    if (RecorderKeyDiffers(participantUri, &recorder->participantUri)) {
        KEL_LOG_WARNING(log, "%s: Recorder change request from wrong participantUri: %s, %s.", name, altId, recorderId);
        return false;
    }
    if (RecorderKeyDiffers(focusId, &recorder->focusId)) {
        KEL_LOG_WARNING(log, "%s: Recorder change request from wrong focusId: %s, %s.", name, altId, recorderId);
        return false;
    }
    // The new texts are copied first and swapped in only once the "Change"
    // item is in the result, so a failure changes neither.
    struct Field {
        const char *text;
        KelString KelCsConfDataRecorder::*member;
        const char *what;
    };
    const Field fields[] = {{recorderName, &KelCsConfDataRecorder::recorderName, "name"},
                            {recorderType, &KelCsConfDataRecorder::recorderType, "type"},
                            {controlType, &KelCsConfDataRecorder::controlType, "control"},
                            {recorderSource, &KelCsConfDataRecorder::recorderSource, "source"},
                            {status, &KelCsConfDataRecorder::status, "status"}};
    constexpr KelSizeT fieldCount = sizeof(fields) / sizeof(fields[0]);
    KelString copies[fieldCount];
    bool copied = true;
    for (KelSizeT i = 0; i < fieldCount; ++i) {
        KelStringConstructDefault(&copies[i], recorder->allocator);
        if (copied && fields[i].text != nullptr && KelStringAssignCStr(&copies[i], fields[i].text) == nullptr) {
            KEL_LOG_WARNING(log, "%s: Recorder %s failed to update: %s, %s.", name, fields[i].what, altId, recorderId);
            copied = false;
        }
    }
    const bool listed = copied && KelCsConfDataMessageRecorderListAdd(list, KELCSCONFDATA_ITEM_CHANGE, altId, recorderId,
                                                                   recorderName, recorderType, controlType, recorderSource,
                                                                   status, nullptr);
    if (copied && !listed) {
        KEL_LOG_ERROR(log, "%s: Error adding recorder to result list: %s, %s", name, altId, recorderId);
    }
    for (KelSizeT i = 0; i < fieldCount; ++i) {
        if (listed && fields[i].text != nullptr) {
            KelStringSwap(&(recorder->*fields[i].member), &copies[i]);
            if (fields[i].member == &KelCsConfDataRecorder::status) {
                recorder->statusFlags = KelCsConfDataRecorderStatusGetFromString(fields[i].text);
            }
            KEL_LOG_DEBUG(log, "%s: Recorder %s updated: %s, %s - %s", name, fields[i].what, altId, recorderId,
                          fields[i].text);
        }
        KelStringDestruct(&copies[i]);
    }
    return listed;
}
