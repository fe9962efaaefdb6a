// KelRemoteParticipant: the application's handle on a participant of a call
// or conference: name, URI and its current sources. A handle holds one
// reference to a shared record; copies add references and the last one gone
// destroys the record. The participant's list holds a reference to each
// source and every source holds one to its participant, so a participant
// lives until its sources are cleared and every handle is gone.
//
// Threads: handles may be copied and dropped on any thread. The record's
// mutex guards its source list and count; it is held while source
// references are taken and dropped, so the lock order is participant, then
// source.
#ifndef KEL_CLIENT_KELREMOTEPARTICIPANT_H
#define KEL_CLIENT_KELREMOTEPARTICIPANT_H

#include "Kel/Client/KelRemoteSource.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelLocalParticipant;
struct KelClientConference;
struct KelRemoteParticipantImpl;

// The user index a new participant reads until the application sets one.
inline constexpr KelInt32 kelRemoteParticipantInitialUserIndex = 24;

struct KelRemoteParticipant {
    KelRemoteParticipantImpl *impl;
};

// A new record (one reference, the handle's) with a source for each of
// sources (a source whose slot cannot be reserved is skipped). isLocal tells
// whether uri is one of the local participant's own. Null when the record
// cannot be built.
KelRemoteParticipant *KelRemoteParticipantConstruct(KelRemoteParticipant *participant, const char *name,
                                                    const KelUri *uri, const KelVector_KelSource *sources,
                                                    KelClientConference *conference,
                                                    KelLocalParticipant *localParticipant, KelBool isLocal,
                                                    KelAllocator *allocator);
KelRemoteParticipant *KelRemoteParticipantConstructImpl_(KelRemoteParticipant *participant,
                                                         KelRemoteParticipantImpl *impl);
KelRemoteParticipant *KelRemoteParticipantConstructCopy(KelRemoteParticipant *participant,
                                                        const KelRemoteParticipant *other);
KelRemoteParticipant *KelRemoteParticipantAssign(KelRemoteParticipant *participant,
                                                 const KelRemoteParticipant *other);
void KelRemoteParticipantDestruct(KelRemoteParticipant *participant);
void KelRemoteParticipantSwap(KelRemoteParticipant *a, KelRemoteParticipant *b);
// The same record.
KelBool KelRemoteParticipantEqual(const KelRemoteParticipant *a, const KelRemoteParticipant *b);
// Always false: containers of pairs holding a participant order by the other member.
KelBool KelRemoteParticipantLess(const KelRemoteParticipant *a, const KelRemoteParticipant *b);

void KelRemoteParticipantImplAddReference(KelRemoteParticipantImpl *impl);
void KelRemoteParticipantImplRemoveReference(KelRemoteParticipantImpl *impl);

// Empty text when unnamed.
const char *KelRemoteParticipantGetName(const KelRemoteParticipant *participant);
const char *KelRemoteParticipantImplGetName(const KelRemoteParticipantImpl *impl);
const KelUri *KelRemoteParticipantGetUri(const KelRemoteParticipant *participant);
const KelUri *KelRemoteParticipantImplGetUri(const KelRemoteParticipantImpl *impl);
KelBool KelRemoteParticipantIsLocal(const KelRemoteParticipant *participant);
KelBool KelRemoteParticipantImplIsLocal(const KelRemoteParticipantImpl *impl);
KelLocalParticipant *KelRemoteParticipantGetLocalParticipant(const KelRemoteParticipant *participant);
KelLocalParticipant *KelRemoteParticipantImplGetLocalParticipant(const KelRemoteParticipantImpl *impl);
KelClientConference *KelRemoteParticipantGetConference(const KelRemoteParticipant *participant);
KelClientConference *KelRemoteParticipantImplGetConference(const KelRemoteParticipantImpl *impl);
void KelRemoteParticipantSetUserData(KelRemoteParticipant *participant, void *userData);
void KelRemoteParticipantImplSetUserData(KelRemoteParticipantImpl *impl, void *userData);
void *KelRemoteParticipantGetUserData(const KelRemoteParticipant *participant);
void *KelRemoteParticipantImplGetUserData(const KelRemoteParticipantImpl *impl);
void KelRemoteParticipantSetUserIndex_(KelRemoteParticipant *participant, KelInt32 index);
void KelRemoteParticipantImplSetUserIndex_(KelRemoteParticipantImpl *impl, KelInt32 index);
KelInt32 KelRemoteParticipantGetUserIndex_(const KelRemoteParticipant *participant);
KelInt32 KelRemoteParticipantImplGetUserIndex_(const KelRemoteParticipantImpl *impl);

// Appends a handle on every current source to out.
void KelRemoteParticipantGetSources(const KelRemoteParticipant *participant, KelVector_KelRemoteSource *out);
// Moves every current source to out (appended) and empties the list; the
// caller drops the moved handles.
void KelRemoteParticipantClearSources_(KelRemoteParticipant *participant, KelVector_KelRemoteSource *out);
// Appends source to the list; false when the list cannot grow.
KelBool KelRemoteParticipantAddSource(KelRemoteParticipant *participant, const KelRemoteSource *source);
// Replaces the list by the sources of descriptions: a source whose id is
// still listed keeps its record (description replaced) and goes to updated,
// a new id gets a new source in added, and the sources no longer listed are
// appended to removed. The caller drops the handles in the three vectors.
void KelRemoteParticipantUpdateSources_(KelRemoteParticipant *participant, const KelVector_KelSource *descriptions,
                                        KelVector_KelRemoteSource *added, KelVector_KelRemoteSource *removed,
                                        KelVector_KelRemoteSource *updated);

KEL_ELEMENT_TRAITS_ORDERED(KelRemoteParticipant);
KEL_VECTOR_INSTANCE(KelRemoteParticipant);

#endif
