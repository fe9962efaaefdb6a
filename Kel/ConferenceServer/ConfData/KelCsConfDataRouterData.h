// The router part of the conference data: applies received notifies, new
// endpoints and cascade links and local updates to the router table, and
// reports every change it really made as "Remove", "Change" or "Add" items
// of the router table of a result message. Rules are stamped with the
// monotonic clock when stored, so the table knows which router set each
// on-join rule last.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAROUTERDATA_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAROUTERDATA_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataRouterTable.h"

struct KelCsConfDataRouterData {
    KelCsConfDataRouterTable table;
};

KelCsConfDataRouterData *KelCsConfDataRouterDataConstruct(KelCsConfDataRouterData *data, KelAllocator *allocator);
void KelCsConfDataRouterDataDestruct(KelCsConfDataRouterData *data);
void KelCsConfDataRouterDataClear(KelCsConfDataRouterData *data);

KelBool KelCsConfDataRouterDataEndpointAdded(KelCsConfDataRouterData *data, KelCsConfDataParserMessage *resultMessage);
// Routers do not belong to endpoints: true, nothing done.
KelBool KelCsConfDataRouterDataEndpointLeft(KelCsConfDataRouterData *data, const char *participantUri,
                                            KelCsConfDataParserMessage *resultMessage, KelBool *changed);
KelBool KelCsConfDataRouterDataCascadeAdded(KelCsConfDataRouterData *data, const char *cascadeId,
                                            KelCsConfDataParserMessage *resultMessage);
KelBool KelCsConfDataRouterDataCascadeLeft(KelCsConfDataRouterData *data, const char *focusId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed);
KelBool KelCsConfDataRouterDataRecvdNotify(KelCsConfDataRouterData *data, KelCsConfDataParserMessage *message,
                                           const char *focusId, const char *cascadeId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed);
// Routers are not published by endpoints: true, nothing done.
KelBool KelCsConfDataRouterDataRecvdPublish(KelCsConfDataRouterData *data, KelCsConfDataParserMessage *message,
                                            const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                                            KelBool *changed);

// rules: per rule an indication pointer and an age pointer (an array of
// KELCSCONFDATA_RULE_COUNT each). Add needs all of them; change leaves a rule
// whose indication pointer is null as it is (an absent age is 0).
KelBool KelCsConfDataRouterDataClearWithResultList(KelCsConfDataRouterData *data, const char *focusId,
                                                   KelVector_KelCsConfDataParserRouterType *list);
KelBool KelCsConfDataRouterDataAddWithResultList(KelCsConfDataRouterData *data, const char *routerId,
                                                 const char *focusId, const char *cascadeId,
                                                 const KelUint *const indications[KELCSCONFDATA_RULE_COUNT],
                                                 const KelInt64 *const ages[KELCSCONFDATA_RULE_COUNT],
                                                 KelVector_KelCsConfDataParserRouterType *list);
KelBool KelCsConfDataRouterDataRemoveWithResultList(KelCsConfDataRouterData *data, const char *routerId,
                                                    const char *focusId, KelVector_KelCsConfDataParserRouterType *list);
KelBool KelCsConfDataRouterDataChangeWithResultList(KelCsConfDataRouterData *data, const char *routerId,
                                                    const KelUint *const indications[KELCSCONFDATA_RULE_COUNT],
                                                    const KelInt64 *const ages[KELCSCONFDATA_RULE_COUNT],
                                                    const char *focusId, KelVector_KelCsConfDataParserRouterType *list);
// A local change to the local router (infoType 0 remove, 1 change, 2 add;
// ages are 0).
KelBool KelCsConfDataRouterDataUpdate(KelCsConfDataRouterData *data, KelUint infoType, const char *routerId,
                                      const KelUint *const indications[KELCSCONFDATA_RULE_COUNT],
                                      KelCsConfDataParserMessage *resultMessage, KelBool *changed);

#endif
