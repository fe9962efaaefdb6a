/*
 * Makes and frees one participant record together with its six texts. Create allocates the
 * storage, constructs the texts and fills them; Destroy undoes this with the allocator kept in the
 * record. Both walk the same array of member pointers, so a text added to the record must be
 * listed there too.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataParticipant.h"

#include <new>

namespace {

// Create pairs this order by index with its local texts array: index 3 is userId in both.
KelString KelCsConfDataParticipant::*const participantTexts[] = {
    &KelCsConfDataParticipant::altId,  &KelCsConfDataParticipant::endpointId, &KelCsConfDataParticipant::participantUri,
    &KelCsConfDataParticipant::userId, &KelCsConfDataParticipant::focusId,    &KelCsConfDataParticipant::cascadeId};

}  // namespace

KelCsConfDataParticipant *KelCsConfDataParticipantCreate(const char *altId, const char *endpointId,
                                                         const char *participantUri, const char *userId,
                                                         KelUint clientType, const char *focusId,
                                                         const char *cascadeId, KelUint clearance, KelUint job,
                                                         KelBool videoBlocked, KelBool audioBlocked,
                                                         KelBool shareBlocked, KelAllocator *allocator) {
    if (altId == nullptr || endpointId == nullptr || participantUri == nullptr || allocator == nullptr) {
        return nullptr;
    }
    void *storage = KelAllocatorAllocate(allocator, sizeof(KelCsConfDataParticipant));
    if (storage == nullptr) {
        return nullptr;
    }
    // The braces zero the rest, so table starts out null.
    KelCsConfDataParticipant *p = new (storage) KelCsConfDataParticipant{};
    p->allocator = allocator;
    p->clientType = clientType;
    p->clearance = clearance;
    p->job = job;
    p->videoBlocked = videoBlocked ? true : false;
    p->audioBlocked = audioBlocked ? true : false;
    p->shareBlocked = shareBlocked ? true : false;
    const char *const texts[] = {altId, endpointId, participantUri, userId == nullptr ? "" : userId,
                                 focusId == nullptr ? "" : focusId, cascadeId == nullptr ? "" : cascadeId};
    // All six are constructed before the first assignment, because a failed assignment calls
    // Destroy, which destructs all six.
    for (KelString KelCsConfDataParticipant::*field : participantTexts) {
        KelStringConstructDefault(&(p->*field), allocator);
    }
    for (KelSizeT i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
        if (KelStringAssignCStr(&(p->*participantTexts[i]), texts[i]) == nullptr) {
            KelCsConfDataParticipantDestroy(p);
            return nullptr;
        }
    }
    return p;
}

// Does not take the participant out of its table; the caller must do that first, or the table
// keeps a dangling pointer.
void KelCsConfDataParticipantDestroy(KelCsConfDataParticipant *participant) {
    if (participant == nullptr) {
        return;
    }
    for (KelString KelCsConfDataParticipant::*field : participantTexts) {
        KelStringDestruct(&(participant->*field));
    }
    // Read before the destructor runs, since the field ends with the record.
    KelAllocator *allocator = participant->allocator;
    participant->~KelCsConfDataParticipant();
    KelAllocatorDeallocate(allocator, participant, sizeof(KelCsConfDataParticipant));
}
