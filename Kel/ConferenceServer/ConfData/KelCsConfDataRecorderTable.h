// The recorders of the conference data, in three string-keyed maps: all
// recorders by "altId-recorderId" (one per key), direct recorders by their
// participantUri and indirect recorders by the focusId of the cascade link
// they were learned over (several per key). Each recorder is in the map of all
// recorders and in exactly one of the other two, and remembers its entries, so
// taking it out needs no search. Not thread-safe: the owner serialises calls.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDERTABLE_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDERTABLE_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorder.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataParser.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

struct KelCsConfDataRecorderTable {
    KelUnordered_KelString__KelVoidPtr all;
    KelUnordered_KelString__KelVoidPtr direct;
    KelUnordered_KelString__KelVoidPtr indirect;
    KelAllocator *allocator;
};

KelCsConfDataRecorderTable *KelCsConfDataRecorderTableConstruct(KelCsConfDataRecorderTable *table, KelAllocator *allocator);
// Frees the maps, not the recorders.
void KelCsConfDataRecorderTableDestruct(KelCsConfDataRecorderTable *table);
// Destroys every recorder and empties the maps.
void KelCsConfDataRecorderTableClear(KelCsConfDataRecorderTable *table);
KelSizeT KelCsConfDataRecorderTableSize(const KelCsConfDataRecorderTable *table);
// False when the key is taken (existing, when given, then names the recorder
// holding it) or storage fails; the table is then unchanged.
KelBool KelCsConfDataRecorderTableAdd(KelCsConfDataRecorderTable *table, KelCsConfDataRecorder *recorder,
                                    KelCsConfDataRecorder **existing);
// False for a recorder of another table; true, nothing done, for one in none.
KelBool KelCsConfDataRecorderTableRemove(KelCsConfDataRecorderTable *table, KelCsConfDataRecorder *recorder);
// The recorder taken out (now the caller's) or null.
KelCsConfDataRecorder *KelCsConfDataRecorderTableRemoveById(KelCsConfDataRecorderTable *table, const char *altId,
                                                        const char *recorderId);
// Take every direct recorder of the participant, or every indirect recorder of
// the link, out, appending the pointers to the caller's list (as many as it
// can hold); the number taken out.
KelSizeT KelCsConfDataRecorderTableRemoveByParticipantUri(KelCsConfDataRecorderTable *table, const char *participantUri,
                                                        KelList<KelVoidPtr> *list);
KelSizeT KelCsConfDataRecorderTableRemoveByFocusId(KelCsConfDataRecorderTable *table, const char *focusId,
                                                 KelList<KelVoidPtr> *list);
KelCsConfDataRecorder *KelCsConfDataRecorderTableFind(KelCsConfDataRecorderTable *table, const char *altId,
                                                  const char *recorderId);
KelCsConfDataRecorder *KelCsConfDataRecorderTableGetFirst(KelCsConfDataRecorderTable *table);
KelSizeT KelCsConfDataRecorderTableGetAll(KelCsConfDataRecorderTable *table, KelList<KelVoidPtr> *list);
// Append one "Add" item per recorder: all, direct, or indirect with another
// cascadeId (every indirect one for a null cascadeId). The number appended.
KelSizeT KelCsConfDataRecorderTableGetListAll(KelCsConfDataRecorderTable *table,
                                            KelVector_KelCsConfDataParserRecorderType *recorderList);
KelSizeT KelCsConfDataRecorderTableGetListDirect(KelCsConfDataRecorderTable *table,
                                               KelVector_KelCsConfDataParserRecorderType *recorderList);
KelSizeT KelCsConfDataRecorderTableGetListIndirect(KelCsConfDataRecorderTable *table, const char *cascadeId,
                                                 KelVector_KelCsConfDataParserRecorderType *recorderList);
// The "Add" item of one recorder appended to a list.
KelBool KelCsConfDataRecorderTableAppendAddItem_(const KelCsConfDataRecorder *recorder,
                                               KelVector_KelCsConfDataParserRecorderType *recorderList);

#endif
