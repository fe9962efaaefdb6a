// The handles of remote participants the renderer gives to the application
// logic. A handle is a call-engine participant handle (one reference on the
// engine's record, or none: the null handle), so the renderer's callbacks
// and lists hand the engine's own handles over unchanged; the operations
// here add what the application expects of them (a null handle, assignment
// to and from null, an empty name).
//
// A list is a vector of handles the list owns, with its allocator; it holds
// a reference on every participant it lists until it is destructed.
#ifndef KEL_APPFRAMEWORK_KELAPPREMOTEPARTICIPANT_H
#define KEL_APPFRAMEWORK_KELAPPREMOTEPARTICIPANT_H

#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Os/KelAllocator.h"

using KelAppRemoteParticipant = KelRemoteParticipant;

// The null handle.
KelAppRemoteParticipant *KelAppRemoteParticipantConstructDefault(KelAppRemoteParticipant *participant);
// A second reference on other's participant (null when other is null).
KelAppRemoteParticipant *KelAppRemoteParticipantConstructCopy(KelAppRemoteParticipant *participant,
                                                              const KelAppRemoteParticipant *other);
// Either side may be null; the old participant's reference is released.
KelAppRemoteParticipant *KelAppRemoteParticipantAssign(KelAppRemoteParticipant *participant,
                                                       const KelAppRemoteParticipant *other);
void KelAppRemoteParticipantDestruct(KelAppRemoteParticipant *participant);
// The participant's URI (null for the null handle) and display name (the
// empty string when it has none, or for the null handle).
const KelUri *KelAppRemoteParticipantGetUri(const KelAppRemoteParticipant *participant);
const char *KelAppRemoteParticipantGetName(const KelAppRemoteParticipant *participant);

struct KelAppRemoteParticipantList {
    KelVector_KelRemoteParticipant *items;
    KelAllocator *allocator;
};

// An empty list; null when its vector cannot be allocated.
KelAppRemoteParticipantList *KelAppRemoteParticipantListConstruct(KelAppRemoteParticipantList *list,
                                                                  KelAllocator *allocator);
// Releases every listed participant and the vector.
void KelAppRemoteParticipantListDestruct(KelAppRemoteParticipantList *list);
KelSizeT KelAppRemoteParticipantListSize(const KelAppRemoteParticipantList *list);
// The element at index, unchecked.
KelAppRemoteParticipant *KelAppRemoteParticipantListAt(const KelAppRemoteParticipantList *list, KelSizeT index);

#endif
