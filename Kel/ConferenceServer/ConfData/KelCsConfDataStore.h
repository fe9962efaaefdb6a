// The conference data store: the current picture of a conference's cameras,
// recorders, routers and participants for one endpoint or router. Every
// operation hands its arguments to the same operation of each part, in that
// order, and collects what they changed into one result message; a failing
// part is logged and the others still run. Not thread-safe: the owner
// serialises calls.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATASTORE_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATASTORE_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataCameraData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataParticipantData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorderData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRouterData.h"

struct KelCsConfData {
    KelCsConfDataCameraData cameras;
    KelCsConfDataRecorderData recorders;
    KelCsConfDataRouterData routers;
    KelCsConfDataParticipantData participants;
};

// The four parts, built with the malloc allocator; null (nothing left) on failure.
KelCsConfData *KelCsConfDataConstruct(KelCsConfData *store);
void KelCsConfDataDestruct(KelCsConfData *store);
void KelCsConfDataClear(KelCsConfData *store);

KelBool KelCsConfDataEndpointAdded(KelCsConfData *store, KelCsConfDataParserMessage *resultMessage);
KelBool KelCsConfDataEndpointLeft(KelCsConfData *store, const char *participantUri,
                                  KelCsConfDataParserMessage *resultMessage, KelBool *changed);
KelBool KelCsConfDataCascadeAdded(KelCsConfData *store, const char *cascadeId,
                                  KelCsConfDataParserMessage *resultMessage);
KelBool KelCsConfDataCascadeLeft(KelCsConfData *store, const char *focusId, KelCsConfDataParserMessage *resultMessage,
                                 KelBool *changed);
// focusId and cascadeId may be null (a notify from this side's own router).
KelBool KelCsConfDataRecvdNotify(KelCsConfData *store, KelCsConfDataParserMessage *message, const char *focusId,
                                 const char *cascadeId, KelCsConfDataParserMessage *resultMessage, KelBool *changed);
KelBool KelCsConfDataRecvdPublish(KelCsConfData *store, KelCsConfDataParserMessage *message,
                                  const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                                  KelBool *changed);

#endif
