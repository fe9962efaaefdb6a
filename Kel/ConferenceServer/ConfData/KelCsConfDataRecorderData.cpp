/*
 * Binds the recorder data to the shared record-data templates. A single traits record supplies the
 * recorder types, members, message functions and name texts, along with the steps peculiar to
 * recorders: two counters and the status bits. Each public function passes its arguments on to the
 * template of the same purpose, so a change in behaviour belongs either in the traits or in the
 * template. The counters are derived from the status bits of the recorders in the table, and those
 * bits in turn from the status text.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorderData.h"

#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecordData_.h"

namespace {

using RecorderList = KelVector_KelCsConfDataParserRecorderType;

// Everything here is bound at compile time, and the record holds no state of its own; what must
// last between calls lives in the Data object passed in.
struct RecorderDataTraits {
    using Record = KelCsConfDataRecorder;
    using Table = KelCsConfDataRecorderTable;
    using ItemList = RecorderList;
    using Data = KelCsConfDataRecorderData;
    // The four member pointers share one type, so the compiler will not notice if two are
    // exchanged.
    static constexpr KelString Record::*id = &KelCsConfDataRecorder::recorderId;
    static constexpr KelString Record::*nameMember = &KelCsConfDataRecorder::recorderName;
    static constexpr KelString Record::*typeMember = &KelCsConfDataRecorder::recorderType;
    static constexpr KelString Record::*sourceMember = &KelCsConfDataRecorder::recorderSource;
    static constexpr const char *noun = "recorder";
    static constexpr const char *Noun = "Recorder";
    static constexpr const char *endpointLeftName = "ConfDataRecorderDataEndpointLeft";
    static constexpr const char *cascadeLeftName = "ConfDataRecorderDataCascadeLeft";
    static constexpr const char *recvdNotifyName = "ConfDataRecorderDataRecvdNotify";
    static constexpr const char *recvdPublishName = "ConfDataRecorderDataRecvdPublish";
    static constexpr const char *addName = "KelCsConfDataRecorderDataAddWithResultList";
    static constexpr const char *removeName = "ConfDataRecorderDataRemoveWithResultList";
    static constexpr const char *changeName = "ConfDataRecorderDataChangeWithResultList";
    // Declared with auto, these constants take their type from the function they point to, so a
    // changed signature shows up where the pointer is called, not here.
    static constexpr auto Create = &KelCsConfDataRecorderCreate;
    static constexpr auto Destroy = &KelCsConfDataRecorderDestroy;
    static constexpr auto AppendAddItem = &KelCsConfDataRecorderTableAppendAddItem_;
    static constexpr auto ListCount = &KelCsConfDataMessageRecorderListGetNumRecorders;
    static constexpr auto ListGetInfo = &KelCsConfDataMessageRecorderListGetInfo;
    static constexpr auto ListAdd = &KelCsConfDataMessageRecorderListAdd;
    static constexpr auto HasTable = &KelCsConfDataMessageHasRecorderTable;
    static constexpr auto GetTable = &KelCsConfDataMessageGetRecorderTable;
    static constexpr auto AddTable = &KelCsConfDataMessageAddRecorderTable;
    static void ResetCounts(Data *data) {
        // Zero is what Recount would find in an empty table, so this suits only a table without
        // recorders.
        data->recordingCount = 0;
        data->webcastingCount = 0;
    }
    // Brings the two counters in line with the table after a change.
    static void Recount(Data *data) {
        // Counts from the start instead of adjusting the old numbers, so it does not matter which
        // change came before. Recorders with flags 2, 6 and 9 give recording 2 and webcasting 1.
        KelUint recording = 0;
        KelUint webcasting = 0;
        KelCsConfDataRecordData_::Pointers all;
        // The list borrows the pointers; the recorders stay in the table and are only read here.
        KelCsConfDataRecorderTableGetAll(&data->table, &all.items);
        for (KelListIterator<KelVoidPtr> it = KelListBegin(&all.items); it.node != KelListEnd(&all.items).node;
             KelListIteratorIncrement<KelVoidPtr>(&it)) {
            const auto *recorder = static_cast<const Record *>(*KelListIteratorContentOf<KelVoidPtr>(it));
            // One recorder can add to both counters, as its bits are tested separately. A status
            // word that matches no name sets only bits from 16 upwards and so counts in neither.
            recording += (recorder->statusFlags & KELCSCONFDATA_RECORDER_RECORDING) != 0 ? 1 : 0;
            webcasting += (recorder->statusFlags & KELCSCONFDATA_RECORDER_WEBCASTING) != 0 ? 1 : 0;
        }
        // The counters are written only after the walk, so no half-made total is stored in the
        // data.
        data->recordingCount = recording;
        data->webcastingCount = webcasting;
    }
    // The status bits follow a changed status text.
    static void TextChanged(Record *recorder, KelString Record::*member, const char *text) {
        // Members are told apart by pointer, so a change to any other text leaves the bits alone.
        if (member == &KelCsConfDataRecorder::status) {
            // The bits are replaced, not added to: "Recording" turns flags 8 into 2. Recount reads
            // these bits, so it must run after this step or the counters would reflect the old
            // status.
            recorder->statusFlags = KelCsConfDataRecorderStatusGetFromString(text);
        }
    }
};

}  // namespace

namespace SharedData = KelCsConfDataRecordData_;

KelCsConfDataRecorderData *KelCsConfDataRecorderDataConstruct(KelCsConfDataRecorderData *data, KelAllocator *allocator) {
    return SharedData::Construct<RecorderDataTraits>(data, allocator);
}

void KelCsConfDataRecorderDataDestruct(KelCsConfDataRecorderData *data) { SharedData::Destruct<RecorderDataTraits>(data); }

void KelCsConfDataRecorderDataClear(KelCsConfDataRecorderData *data) { SharedData::Clear<RecorderDataTraits>(data); }

KelBool KelCsConfDataRecorderDataEndpointAdded(KelCsConfDataRecorderData *data,
                                             KelCsConfDataParserMessage *resultMessage) {
    return SharedData::EndpointAdded<RecorderDataTraits>(data, resultMessage);
}

// Takes the participantUri, the text direct recorders are filed under; CascadeLeft takes the
// focusId, under which the indirect ones are filed.
KelBool KelCsConfDataRecorderDataEndpointLeft(KelCsConfDataRecorderData *data, const char *participantUri,
                                            KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    return SharedData::EndpointLeft<RecorderDataTraits>(data, participantUri, resultMessage, changed);
}

// Wants the cascadeId, whereas CascadeLeft wants the focusId. Both are plain texts, so passing the
// wrong one compiles.
KelBool KelCsConfDataRecorderDataCascadeAdded(KelCsConfDataRecorderData *data, const char *cascadeId,
                                            KelCsConfDataParserMessage *resultMessage) {
    return SharedData::CascadeAdded<RecorderDataTraits>(data, cascadeId, resultMessage);
}

KelBool KelCsConfDataRecorderDataCascadeLeft(KelCsConfDataRecorderData *data, const char *focusId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    return SharedData::CascadeLeft<RecorderDataTraits>(data, focusId, resultMessage, changed);
}

// The two ids stand side by side with the same type: focusId first, the link a recorder was
// learned over, then cascadeId, the link id the caller attaches.
KelBool KelCsConfDataRecorderDataRecvdNotify(KelCsConfDataRecorderData *data, KelCsConfDataParserMessage *message,
                                           const char *focusId, const char *cascadeId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed) {
    return SharedData::RecvdNotify<RecorderDataTraits>(data, message, focusId, cascadeId, resultMessage, changed);
}

// Has a participantUri in place of the two link ids of RecvdNotify, since a publish is tied to an
// owner and not to a cascade link.
KelBool KelCsConfDataRecorderDataRecvdPublish(KelCsConfDataRecorderData *data, KelCsConfDataParserMessage *message,
                                            const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                                            KelBool *changed) {
    return SharedData::RecvdPublish<RecorderDataTraits>(data, message, participantUri, resultMessage, changed);
}

// Like the three functions after it, this takes a bare recorder list where the event functions
// above take a whole result message.
KelBool KelCsConfDataRecorderDataClearWithResultList(KelCsConfDataRecorderData *data, const char *participantUri,
                                                   const char *focusId, RecorderList *list) {
    return SharedData::ClearWithResultList<RecorderDataTraits>(data, participantUri, focusId, list);
}

// Here recorderId comes second, before participantUri, while KelCsConfDataRecorderCreate takes it
// fifth, after cascadeId. All are plain texts, so a call copied from one to the other compiles
// with its values in the wrong places.
KelBool KelCsConfDataRecorderDataAddWithResultList(KelCsConfDataRecorderData *data, const char *altId,
                                                 const char *recorderId, const char *participantUri,
                                                 const char *focusId, const char *cascadeId, const char *recorderName,
                                                 const char *recorderType, const char *controlType,
                                                 const char *recorderSource, const char *status, RecorderList *list) {
    return SharedData::AddWithResultList<RecorderDataTraits>(data, altId, recorderId, participantUri, focusId, cascadeId,
                                                           recorderName, recorderType, controlType, recorderSource, status,
                                                           list);
}

// The first four texts come in the same order as for adding; there is no cascadeId.
KelBool KelCsConfDataRecorderDataRemoveWithResultList(KelCsConfDataRecorderData *data, const char *altId,
                                                    const char *recorderId, const char *participantUri,
                                                    const char *focusId, RecorderList *list) {
    return SharedData::RemoveWithResultList<RecorderDataTraits>(data, altId, recorderId, participantUri, focusId, list);
}

// The owner texts participantUri and focusId come last here, after the status, not next to
// recorderId as in the add and remove calls. A changed status needs the TextChanged step of the
// traits to keep the bits in line with the text.
KelBool KelCsConfDataRecorderDataChangeWithResultList(KelCsConfDataRecorderData *data, const char *altId,
                                                    const char *recorderId, const char *recorderName,
                                                    const char *recorderType, const char *controlType,
                                                    const char *recorderSource, const char *status,
                                                    const char *participantUri, const char *focusId,
                                                    RecorderList *list) {
    return SharedData::ChangeWithResultList<RecorderDataTraits>(data, altId, recorderId, recorderName, recorderType,
                                                              controlType, recorderSource, status, participantUri,
                                                              focusId, list);
}
