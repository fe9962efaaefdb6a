// KelRemoteSource: the application's handle on one media source of a remote
// participant (its description, and the statistics of its receiver). A
// handle holds one reference to a shared record; copies add references and
// the last one gone destroys the record, which drops its reference to its
// participant.
//
// Threads: handles may be copied and dropped on any thread; the record's
// mutex guards its description and count. The participant's mutex is taken
// before a source's, never after.
#ifndef KEL_CLIENT_KELREMOTESOURCE_H
#define KEL_CLIENT_KELREMOTESOURCE_H

#include "Kel/Client/KelClientReceiver.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelRemoteSourceImpl;
struct KelRemoteParticipantImpl;
struct KelRemoteParticipant;
struct KelClientMediaSession;

struct KelRemoteSource {
    KelRemoteSourceImpl *impl;
};

// A new record (one reference, the handle's) describing description for the
// participant, which gains a reference. Null when memory runs out.
KelRemoteSource *KelRemoteSourceConstruct(KelRemoteSource *source, const KelSource *description,
                                          KelRemoteParticipantImpl *participant, KelAllocator *allocator);
KelRemoteSource *KelRemoteSourceConstructImpl_(KelRemoteSource *source, KelRemoteSourceImpl *impl);
KelRemoteSource *KelRemoteSourceConstructCopy(KelRemoteSource *source, const KelRemoteSource *other);
KelRemoteSource *KelRemoteSourceAssign(KelRemoteSource *source, const KelRemoteSource *other);
void KelRemoteSourceDestruct(KelRemoteSource *source);
void KelRemoteSourceSwap(KelRemoteSource *a, KelRemoteSource *b);
// The same record.
KelBool KelRemoteSourceEqual(const KelRemoteSource *a, const KelRemoteSource *b);

void KelRemoteSourceImplAddReference(KelRemoteSourceImpl *impl);
void KelRemoteSourceImplRemoveReference(KelRemoteSourceImpl *impl);

// Replaces the description; false when the copy fails (the old one stays).
KelBool KelRemoteSourceUpdate_(KelRemoteSource *source, const KelSource *description);
KelBool KelRemoteSourceImplUpdate(KelRemoteSourceImpl *impl, const KelSource *description);

KelUint KelRemoteSourceGetId(const KelRemoteSource *source);
KelUint KelRemoteSourceImplGetId(const KelRemoteSourceImpl *impl);
KelSourceType KelRemoteSourceGetType(const KelRemoteSource *source);
KelSourceType KelRemoteSourceImplGetType(const KelRemoteSourceImpl *impl);
// A copy of the whole description in *out (constructed here); false when the copy fails.
KelBool KelRemoteSourceGetProperties(const KelRemoteSource *source, KelSource *out);
KelBool KelRemoteSourceImplGetProperties(const KelRemoteSourceImpl *impl, KelSource *out);
// A new handle on the source's participant in *out.
void KelRemoteSourceGetParticipant(const KelRemoteSource *source, KelRemoteParticipant *out);
void KelRemoteSourceSetUserData(KelRemoteSource *source, void *userData);
void *KelRemoteSourceGetUserData(const KelRemoteSource *source);
void KelRemoteSourceImplSetUserData(KelRemoteSourceImpl *impl, void *userData);
void *KelRemoteSourceImplGetUserData(const KelRemoteSourceImpl *impl);

// The receiver of the source's id in session: its statistics, its decoder's
// media, its decoder's debug record. False without a receiver.
KelBool KelRemoteSourceGetStats(const KelRemoteSource *source, KelClientMediaSession *session,
                                KelClientReceiveStats *stats);
KelBool KelRemoteSourceGetMedia(const KelRemoteSource *source, KelClientMediaSession *session, KelMedia *media);
KelBool KelRemoteSourceGetDebugInfo(const KelRemoteSource *source, KelClientMediaSession *session,
                                    KelDecoderDebugInfo *info);

KEL_ELEMENT_TRAITS(KelRemoteSource);
KEL_VECTOR_INSTANCE(KelRemoteSource);

#endif
