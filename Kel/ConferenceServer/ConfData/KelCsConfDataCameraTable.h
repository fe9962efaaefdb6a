// The cameras of the conference data, in three string-keyed maps: all
// cameras by "altId-cameraId" (one per key), direct cameras by their
// participantUri and indirect cameras by the focusId of the cascade link
// they were learned over (several per key). Each camera is in the map of all
// cameras and in exactly one of the other two, and remembers its entries, so
// taking it out needs no search. Not thread-safe: the owner serialises calls.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATACAMERATABLE_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATACAMERATABLE_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataCamera.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataParser.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

struct KelCsConfDataCameraTable {
    KelUnordered_KelString__KelVoidPtr all;
    KelUnordered_KelString__KelVoidPtr direct;
    KelUnordered_KelString__KelVoidPtr indirect;
    KelAllocator *allocator;
};

KelCsConfDataCameraTable *KelCsConfDataCameraTableConstruct(KelCsConfDataCameraTable *table, KelAllocator *allocator);
// Frees the maps, not the cameras.
void KelCsConfDataCameraTableDestruct(KelCsConfDataCameraTable *table);
// Destroys every camera and empties the maps.
void KelCsConfDataCameraTableClear(KelCsConfDataCameraTable *table);
KelSizeT KelCsConfDataCameraTableSize(const KelCsConfDataCameraTable *table);
// False when the key is taken (existing, when given, then names the camera
// holding it) or storage fails; the table is then unchanged.
KelBool KelCsConfDataCameraTableAdd(KelCsConfDataCameraTable *table, KelCsConfDataCamera *camera,
                                    KelCsConfDataCamera **existing);
// False for a camera of another table; true, nothing done, for one in none.
KelBool KelCsConfDataCameraTableRemove(KelCsConfDataCameraTable *table, KelCsConfDataCamera *camera);
// The camera taken out (now the caller's) or null.
KelCsConfDataCamera *KelCsConfDataCameraTableRemoveById(KelCsConfDataCameraTable *table, const char *altId,
                                                        const char *cameraId);
// Take every direct camera of the participant, or every indirect camera of
// the link, out, appending the pointers to the caller's list (as many as it
// can hold); the number taken out.
KelSizeT KelCsConfDataCameraTableRemoveByParticipantUri(KelCsConfDataCameraTable *table, const char *participantUri,
                                                        KelList<KelVoidPtr> *list);
KelSizeT KelCsConfDataCameraTableRemoveByFocusId(KelCsConfDataCameraTable *table, const char *focusId,
                                                 KelList<KelVoidPtr> *list);
KelCsConfDataCamera *KelCsConfDataCameraTableFind(KelCsConfDataCameraTable *table, const char *altId,
                                                  const char *cameraId);
KelCsConfDataCamera *KelCsConfDataCameraTableGetFirst(KelCsConfDataCameraTable *table);
KelSizeT KelCsConfDataCameraTableGetAll(KelCsConfDataCameraTable *table, KelList<KelVoidPtr> *list);
// Append one "Add" item per camera: all, direct, or indirect with another
// cascadeId (every indirect one for a null cascadeId). The number appended.
KelSizeT KelCsConfDataCameraTableGetListAll(KelCsConfDataCameraTable *table,
                                            KelVector_KelCsConfDataParserCameraType *cameraList);
KelSizeT KelCsConfDataCameraTableGetListDirect(KelCsConfDataCameraTable *table,
                                               KelVector_KelCsConfDataParserCameraType *cameraList);
KelSizeT KelCsConfDataCameraTableGetListIndirect(KelCsConfDataCameraTable *table, const char *cascadeId,
                                                 KelVector_KelCsConfDataParserCameraType *cameraList);
// The "Add" item of one camera appended to a list.
KelBool KelCsConfDataCameraTableAppendAddItem_(const KelCsConfDataCamera *camera,
                                               KelVector_KelCsConfDataParserCameraType *cameraList);

#endif
