// The recorder part of the conference data: applies received notifies and
// publishes, endpoints and cascade links coming and going to the recorder
// table, and reports every change it really made as "Remove", "Change" or
// "Add" items of the recorder table of a result message. A step that fails
// halfway undoes itself, so every result item is a change the table holds.
// It also counts the recorders that are recording and those webcasting.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDERDATA_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDERDATA_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorderTable.h"

struct KelCsConfDataRecorderData {
    KelCsConfDataRecorderTable table;
    KelUint recordingCount;   // recorders in the table with the Recording bit
    KelUint webcastingCount;  // recorders in the table with the WebCasting bit
};

KelCsConfDataRecorderData *KelCsConfDataRecorderDataConstruct(KelCsConfDataRecorderData *data, KelAllocator *allocator);
// Destroys every recorder.
void KelCsConfDataRecorderDataDestruct(KelCsConfDataRecorderData *data);
void KelCsConfDataRecorderDataClear(KelCsConfDataRecorderData *data);

// A new endpoint gets the whole picture: every recorder, Full, also when empty.
KelBool KelCsConfDataRecorderDataEndpointAdded(KelCsConfDataRecorderData *data, KelCsConfDataParserMessage *resultMessage);
// The endpoint's direct recorders are removed.
KelBool KelCsConfDataRecorderDataEndpointLeft(KelCsConfDataRecorderData *data, const char *participantUri,
                                            KelCsConfDataParserMessage *resultMessage, KelBool *changed);
// A new cascade link gets the direct recorders and the indirect ones not
// learned over it, Full, also when empty.
KelBool KelCsConfDataRecorderDataCascadeAdded(KelCsConfDataRecorderData *data, const char *cascadeId,
                                            KelCsConfDataParserMessage *resultMessage);
// The recorders learned over the link are removed.
KelBool KelCsConfDataRecorderDataCascadeLeft(KelCsConfDataRecorderData *data, const char *focusId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed);
// A router's notify (focusId: the link it came over, null for this side's
// own router).
KelBool KelCsConfDataRecorderDataRecvdNotify(KelCsConfDataRecorderData *data, KelCsConfDataParserMessage *message,
                                           const char *focusId, const char *cascadeId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed);
// An endpoint publishing its own recorders.
KelBool KelCsConfDataRecorderDataRecvdPublish(KelCsConfDataRecorderData *data, KelCsConfDataParserMessage *message,
                                            const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                                            KelBool *changed);

// The steps, each appending to a recorder result list.
KelBool KelCsConfDataRecorderDataClearWithResultList(KelCsConfDataRecorderData *data, const char *participantUri,
                                                   const char *focusId, KelVector_KelCsConfDataParserRecorderType *list);
KelBool KelCsConfDataRecorderDataAddWithResultList(KelCsConfDataRecorderData *data, const char *altId,
                                                 const char *recorderId, const char *participantUri,
                                                 const char *focusId, const char *cascadeId, const char *recorderName,
                                                 const char *recorderType, const char *controlType,
                                                 const char *recorderSource, const char *status,
                                                 KelVector_KelCsConfDataParserRecorderType *list);
KelBool KelCsConfDataRecorderDataRemoveWithResultList(KelCsConfDataRecorderData *data, const char *altId,
                                                    const char *recorderId, const char *participantUri,
                                                    const char *focusId,
                                                    KelVector_KelCsConfDataParserRecorderType *list);
KelBool KelCsConfDataRecorderDataChangeWithResultList(KelCsConfDataRecorderData *data, const char *altId,
                                                    const char *recorderId, const char *recorderName,
                                                    const char *recorderType, const char *controlType,
                                                    const char *recorderSource, const char *status,
                                                    const char *participantUri, const char *focusId,
                                                    KelVector_KelCsConfDataParserRecorderType *list);

#endif
