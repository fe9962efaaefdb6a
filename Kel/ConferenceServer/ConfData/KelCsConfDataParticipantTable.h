// The participants of the conference data, in four string-keyed maps: by
// altId and by endpointId (all participants, one per key), by participantUri
// (direct participants, one per key) and by focusId (indirect participants,
// several per key). Each participant remembers its entries. Not thread-safe:
// the owner serialises calls.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAPARTICIPANTTABLE_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAPARTICIPANTTABLE_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataParser.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataParticipant.h"
#include "Kel/Utils/KelList.h"

struct KelCsConfDataParticipantTable {
    KelUnordered_KelString__KelVoidPtr byAltId;
    KelUnordered_KelString__KelVoidPtr byEndpointId;
    KelUnordered_KelString__KelVoidPtr direct;
    KelUnordered_KelString__KelVoidPtr indirect;
    KelAllocator *allocator;
};

KelCsConfDataParticipantTable *KelCsConfDataParticipantTableConstruct(KelCsConfDataParticipantTable *table,
                                                                      KelAllocator *allocator);
// Frees the maps, not the participants.
void KelCsConfDataParticipantTableDestruct(KelCsConfDataParticipantTable *table);
void KelCsConfDataParticipantTableClear(KelCsConfDataParticipantTable *table);
KelSizeT KelCsConfDataParticipantTableSize(const KelCsConfDataParticipantTable *table);
// False, table unchanged, when a key is taken (existing, when given, names
// the holder of the altId) or storage fails.
KelBool KelCsConfDataParticipantTableAdd(KelCsConfDataParticipantTable *table, KelCsConfDataParticipant *participant,
                                         KelCsConfDataParticipant **existing);
KelBool KelCsConfDataParticipantTableRemove(KelCsConfDataParticipantTable *table,
                                            KelCsConfDataParticipant *participant);
KelCsConfDataParticipant *KelCsConfDataParticipantTableRemoveByAltId(KelCsConfDataParticipantTable *table,
                                                                     const char *altId);
KelCsConfDataParticipant *KelCsConfDataParticipantTableRemoveByEndpointId(KelCsConfDataParticipantTable *table,
                                                                          const char *endpointId);
KelCsConfDataParticipant *KelCsConfDataParticipantTableRemoveByParticipantUri(KelCsConfDataParticipantTable *table,
                                                                              const char *participantUri);
KelSizeT KelCsConfDataParticipantTableRemoveByFocusId(KelCsConfDataParticipantTable *table, const char *focusId,
                                                      KelList<KelVoidPtr> *list);
KelCsConfDataParticipant *KelCsConfDataParticipantTableFind(KelCsConfDataParticipantTable *table, const char *altId);
KelCsConfDataParticipant *KelCsConfDataParticipantTableFindByEndpointId(KelCsConfDataParticipantTable *table,
                                                                        const char *endpointId);
KelCsConfDataParticipant *KelCsConfDataParticipantTableGetFirst(KelCsConfDataParticipantTable *table);
KelSizeT KelCsConfDataParticipantTableGetAll(KelCsConfDataParticipantTable *table, KelList<KelVoidPtr> *list);
KelSizeT KelCsConfDataParticipantTableGetDirect(KelCsConfDataParticipantTable *table, KelList<KelVoidPtr> *list);
KelSizeT KelCsConfDataParticipantTableGetListAll(KelCsConfDataParticipantTable *table,
                                                 KelVector_KelCsConfDataParserParticipantType *list);
KelSizeT KelCsConfDataParticipantTableGetListDirect(KelCsConfDataParticipantTable *table,
                                                    KelVector_KelCsConfDataParserParticipantType *list);
KelSizeT KelCsConfDataParticipantTableGetListIndirect(KelCsConfDataParticipantTable *table, const char *cascadeId,
                                                      KelVector_KelCsConfDataParserParticipantType *list);
// The "Add" item of one participant appended to a list.
KelBool KelCsConfDataParticipantTableAppendAddItem_(const KelCsConfDataParticipant *participant,
                                                    KelVector_KelCsConfDataParserParticipantType *list);

#endif
