// One conference participant of the conference data: its keys (altId,
// endpointId), its URI, user id and client type, the cascade link it was
// learned over (focusId, empty when direct) and the link id attached by the
// caller of a notify (cascadeId), its clearance and job, whether its video,
// audio and sharing are blocked, and its place in a participant table.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAPARTICIPANT_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAPARTICIPANT_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

struct KelCsConfDataParticipantTable;

struct KelCsConfDataParticipant {
    KelString altId;
    KelString endpointId;
    KelString participantUri;
    KelString userId;
    KelUint clientType;
    KelString focusId;
    KelString cascadeId;
    KelAllocator *allocator;  // made and freed with it
    KelUint clearance;
    KelUint job;
    KelBool videoBlocked;
    KelBool audioBlocked;
    KelBool shareBlocked;
    // The holding table (null in none) and the entries in its maps by altId,
    // by endpointId, and by participantUri (direct) or focusId (indirect).
    KelCsConfDataParticipantTable *table;
    KelUnordered_KelString__KelVoidPtrIterator altEntry;
    KelUnordered_KelString__KelVoidPtrIterator endpointEntry;
    KelUnordered_KelString__KelVoidPtrIterator groupEntry;
};

// Null when altId, endpointId, participantUri or the allocator is missing or
// storage fails; userId, focusId and cascadeId may be null (empty).
KelCsConfDataParticipant *KelCsConfDataParticipantCreate(const char *altId, const char *endpointId,
                                                         const char *participantUri, const char *userId,
                                                         KelUint clientType, const char *focusId,
                                                         const char *cascadeId, KelUint clearance, KelUint job,
                                                         KelBool videoBlocked, KelBool audioBlocked,
                                                         KelBool shareBlocked, KelAllocator *allocator);
void KelCsConfDataParticipantDestroy(KelCsConfDataParticipant *participant);

#endif
