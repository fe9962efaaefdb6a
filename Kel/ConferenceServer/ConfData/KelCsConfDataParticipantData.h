// The participant part of the conference data: applies received notifies,
// endpoints and cascade links coming and going, and two local operations (an
// update of one participant, the blocking flags of every direct participant)
// to the participant table, and reports every change it really made as
// "Remove", "Change" or "Add" items of the participant table of a result
// message. A step that fails halfway undoes itself.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAPARTICIPANTDATA_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAPARTICIPANTDATA_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataParticipantTable.h"

struct KelCsConfDataParticipantData {
    KelCsConfDataParticipantTable table;
};

KelCsConfDataParticipantData *KelCsConfDataParticipantDataConstruct(KelCsConfDataParticipantData *data,
                                                                    KelAllocator *allocator);
void KelCsConfDataParticipantDataDestruct(KelCsConfDataParticipantData *data);
void KelCsConfDataParticipantDataClear(KelCsConfDataParticipantData *data);

KelBool KelCsConfDataParticipantDataEndpointAdded(KelCsConfDataParticipantData *data,
                                                  KelCsConfDataParserMessage *resultMessage);
KelBool KelCsConfDataParticipantDataEndpointLeft(KelCsConfDataParticipantData *data, const char *participantUri,
                                                 KelCsConfDataParserMessage *resultMessage, KelBool *changed);
KelBool KelCsConfDataParticipantDataCascadeAdded(KelCsConfDataParticipantData *data, const char *cascadeId,
                                                 KelCsConfDataParserMessage *resultMessage);
KelBool KelCsConfDataParticipantDataCascadeLeft(KelCsConfDataParticipantData *data, const char *focusId,
                                                KelCsConfDataParserMessage *resultMessage, KelBool *changed);
KelBool KelCsConfDataParticipantDataRecvdNotify(KelCsConfDataParticipantData *data,
                                                KelCsConfDataParserMessage *message, const char *focusId,
                                                const char *cascadeId, KelCsConfDataParserMessage *resultMessage,
                                                KelBool *changed);
// Participants are not published by endpoints: true, nothing done.
KelBool KelCsConfDataParticipantDataRecvdPublish(KelCsConfDataParticipantData *data,
                                                 KelCsConfDataParserMessage *message, const char *participantUri,
                                                 KelCsConfDataParserMessage *resultMessage, KelBool *changed);

KelBool KelCsConfDataParticipantDataClearWithResultList(KelCsConfDataParticipantData *data,
                                                        const char *participantUri, const char *focusId,
                                                        KelVector_KelCsConfDataParserParticipantType *list);
// Every value pointer is required.
KelBool KelCsConfDataParticipantDataAddWithResultList(
    KelCsConfDataParticipantData *data, const char *altId, const char *endpointId, const char *participantUri,
    const char *focusId, const char *cascadeId, const char *userId, const KelUint *clientType,
    const KelUint *clearance, const KelUint *job, const KelBool *videoBlocked, const KelBool *audioBlocked,
    const KelBool *shareBlocked, KelVector_KelCsConfDataParserParticipantType *list);
KelBool KelCsConfDataParticipantDataRemoveWithResultList(KelCsConfDataParticipantData *data, const char *altId,
                                                         const char *focusId, KelBool directOnly,
                                                         KelVector_KelCsConfDataParserParticipantType *list);
// Each value a pointer, null when not changed.
KelBool KelCsConfDataParticipantDataChangeWithResultList(KelCsConfDataParticipantData *data, const char *altId,
                                                         const KelUint *clearance, const KelUint *job,
                                                         const KelBool *videoBlocked, const KelBool *audioBlocked,
                                                         const KelBool *shareBlocked, const char *focusId,
                                                         KelBool directOnly,
                                                         KelVector_KelCsConfDataParserParticipantType *list);
// A local change to one direct participant (infoType 0 remove, 1 change, 2 add).
KelBool KelCsConfDataParticipantDataUpdate(KelCsConfDataParticipantData *data, KelUint infoType, const char *altId,
                                           const char *endpointId, const char *participantUri, const char *userId,
                                           const KelUint *clientType, const KelUint *clearance, const KelUint *job,
                                           const KelBool *videoBlocked, const KelBool *audioBlocked,
                                           const KelBool *shareBlocked, KelCsConfDataParserMessage *resultMessage,
                                           KelBool *changed);
// Sets the given flags on every direct participant, reporting only the
// flags that differed.
KelBool KelCsConfDataParticipantDataChangeAllDirect(KelCsConfDataParticipantData *data, const KelBool *videoBlocked,
                                                    const KelBool *audioBlocked, const KelBool *shareBlocked,
                                                    KelCsConfDataParserMessage *resultMessage, KelBool *changed);

#endif
