/*
 * Keeps a fixed table of counted participant handles in step with what the router selects. Store
 * fills single positions, SetCount drops those that fell out of the selection, and GetList hands
 * out what lies below the count. Storing does not move the count, so a participant stored at or
 * above it stays unlisted until SetCount raises it. Nothing here locks.
 */
#include "Kel/AppFramework/KelAppRendererSelection.h"

#include <algorithm>

namespace {

// Handles of the call engine may not be released empty.
void ReleaseSelected(KelRemoteParticipant *p) {
    if (p->impl != nullptr) {
        KelRemoteParticipantDestruct(p);
    }
}

}  // namespace

KelAppRendererSelection *KelAppRendererSelectionConstruct(KelAppRendererSelection *selection) {
    for (KelRemoteParticipant &p : selection->selected) {
        p.impl = nullptr;
    }
    selection->count = 0;
    return selection;
}

void KelAppRendererSelectionDestruct(KelAppRendererSelection *selection) {
    for (KelRemoteParticipant &p : selection->selected) {
        ReleaseSelected(&p);
    }
    selection->count = 0;
}

KelBool KelAppRendererSelectionStore(KelAppRendererSelection *selection, KelUint32 position,
                                     const KelRemoteParticipant *participant) {
    if (position >= kelAppSelectionSlots) {
        return false;
    }
    if (participant->impl == nullptr) {
        ReleaseSelected(&selection->selected[position]);
        return true;
    }
    // The new reference is taken before the old one is dropped: when the same participant is
    // stored again, the slot may hold its last reference.
    KelRemoteParticipantImplAddReference(participant->impl);
    ReleaseSelected(&selection->selected[position]);
    selection->selected[position].impl = participant->impl;
    return true;
}

void KelAppRendererSelectionSetCount(KelAppRendererSelection *selection, KelUint32 count) {
    count = std::min(count, kelAppSelectionSlots);
    // Going from 5 to 2 releases slots 2, 3 and 4; a higher count releases nothing.
    for (KelUint32 i = count; i < selection->count; ++i) {
        ReleaseSelected(&selection->selected[i]);
    }
    selection->count = count;
}

void KelAppRendererSelectionGetList(const KelAppRendererSelection *selection, KelVector_KelRemoteParticipant *out) {
    for (KelUint32 i = 0; i < selection->count; ++i) {
        // Empty slots below the count are skipped, so the list can be shorter than the count.
        if (selection->selected[i].impl != nullptr) {
            KelVectorPushBack(out, &selection->selected[i]);
        }
    }
}
