/*
 * Binds the shared record table templates to recorders. Apart from the item builder at the end,
 * each function here is a one-line forward to a template instantiated with the same traits struct,
 * so the map handling lives in the shared header and this code supplies what is particular to a
 * recorder. The traits name the record, table and list types, the id member, the way to destroy a
 * record and the way to turn one into an "Add" item. Control can come back from the templates
 * through those two static functions.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorderTable.h"

#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecordTable_.h"

namespace {

// Used purely at compile time: it has no data members and is passed as a template argument, never
// as an object.
struct RecorderTableTraits {
    using Record = KelCsConfDataRecorder;
    using Table = KelCsConfDataRecorderTable;
    using ItemList = KelVector_KelCsConfDataParserRecorderType;
    // A pointer to member, so the shared code can read the id of a record without knowing its
    // type. It is the recorderId half of the "altId-recorderId" key.
    static constexpr KelString Record::*id = &KelCsConfDataRecorder::recorderId;
    static void Destroy(Record *recorder) { KelCsConfDataRecorderDestroy(recorder); }
    static KelBool AppendAddItem(const Record *recorder, ItemList *list) {
        return KelCsConfDataRecorderTableAppendAddItem_(recorder, list);
    }
};

}  // namespace

namespace Shared = KelCsConfDataRecordTable_;

KelCsConfDataRecorderTable *KelCsConfDataRecorderTableConstruct(KelCsConfDataRecorderTable *table, KelAllocator *allocator) {
    return Shared::Construct<RecorderTableTraits>(table, allocator);
}

// Recorders still in the table are not destroyed here, so an owner that wants them gone calls the
// Clear function first.
void KelCsConfDataRecorderTableDestruct(KelCsConfDataRecorderTable *table) { Shared::Destruct<RecorderTableTraits>(table); }

void KelCsConfDataRecorderTableClear(KelCsConfDataRecorderTable *table) { Shared::Clear<RecorderTableTraits>(table); }

KelSizeT KelCsConfDataRecorderTableSize(const KelCsConfDataRecorderTable *table) {
    return Shared::Size<RecorderTableTraits>(table);
}

KelBool KelCsConfDataRecorderTableAdd(KelCsConfDataRecorderTable *table, KelCsConfDataRecorder *recorder,
                                    KelCsConfDataRecorder **existing) {
    return Shared::Add<RecorderTableTraits>(table, recorder, existing);
}

KelBool KelCsConfDataRecorderTableRemove(KelCsConfDataRecorderTable *table, KelCsConfDataRecorder *recorder) {
    return Shared::Remove<RecorderTableTraits>(table, recorder);
}

KelCsConfDataRecorder *KelCsConfDataRecorderTableRemoveById(KelCsConfDataRecorderTable *table, const char *altId,
                                                        const char *recorderId) {
    return Shared::RemoveById<RecorderTableTraits>(table, altId, recorderId);
}

// The list carries untyped pointers; whoever walks it casts each element back to
// KelCsConfDataRecorder and then owns it.
KelSizeT KelCsConfDataRecorderTableRemoveByParticipantUri(KelCsConfDataRecorderTable *table, const char *participantUri,
                                                        KelList<KelVoidPtr> *list) {
    return Shared::RemoveByParticipantUri<RecorderTableTraits>(table, participantUri, list);
}

KelSizeT KelCsConfDataRecorderTableRemoveByFocusId(KelCsConfDataRecorderTable *table, const char *focusId,
                                                 KelList<KelVoidPtr> *list) {
    return Shared::RemoveByFocusId<RecorderTableTraits>(table, focusId, list);
}

KelCsConfDataRecorder *KelCsConfDataRecorderTableFind(KelCsConfDataRecorderTable *table, const char *altId,
                                                  const char *recorderId) {
    return Shared::Find<RecorderTableTraits>(table, altId, recorderId);
}

KelCsConfDataRecorder *KelCsConfDataRecorderTableGetFirst(KelCsConfDataRecorderTable *table) {
    return Shared::GetFirst<RecorderTableTraits>(table);
}

KelSizeT KelCsConfDataRecorderTableGetAll(KelCsConfDataRecorderTable *table, KelList<KelVoidPtr> *list) {
    return Shared::GetAll<RecorderTableTraits>(table, list);
}

KelSizeT KelCsConfDataRecorderTableGetListAll(KelCsConfDataRecorderTable *table,
                                            KelVector_KelCsConfDataParserRecorderType *recorderList) {
    return Shared::GetListAll<RecorderTableTraits>(table, recorderList);
}

KelSizeT KelCsConfDataRecorderTableGetListDirect(KelCsConfDataRecorderTable *table,
                                               KelVector_KelCsConfDataParserRecorderType *recorderList) {
    return Shared::GetListDirect<RecorderTableTraits>(table, recorderList);
}

KelSizeT KelCsConfDataRecorderTableGetListIndirect(KelCsConfDataRecorderTable *table, const char *cascadeId,
                                                 KelVector_KelCsConfDataParserRecorderType *recorderList) {
    return Shared::GetListIndirect<RecorderTableTraits>(table, cascadeId, recorderList);
}

// Builds the item from the recorder's current strings, with the type fixed to "Add". focusId and
// cascadeId are left out of the item; they stay in the recorder.
KelBool KelCsConfDataRecorderTableAppendAddItem_(const KelCsConfDataRecorder *recorder,
                                               KelVector_KelCsConfDataParserRecorderType *recorderList) {
    // From altId on, the arguments are all C strings, so the compiler cannot notice two that are
    // swapped. Keep them in the order KelCsConfDataMessageRecorderListAdd expects.
    return KelCsConfDataMessageRecorderListAdd(
        recorderList, KELCSCONFDATA_ITEM_ADD, KelStringGetCStr(&recorder->altId), KelStringGetCStr(&recorder->recorderId),
        KelStringGetCStr(&recorder->recorderName), KelStringGetCStr(&recorder->recorderType),
        KelStringGetCStr(&recorder->controlType), KelStringGetCStr(&recorder->recorderSource),
        KelStringGetCStr(&recorder->status), KelStringGetCStr(&recorder->participantUri));
}
