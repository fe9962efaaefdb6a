// KelLocalSource: the application's handle on one of its own media sources
// (a camera, a microphone, a shared screen). A handle holds one reference
// to a shared record; copies add references and the last one gone destroys
// the record. Sharing a source with its participant gives it identifiers
// (primary and secondary, from the participant's counter) and a sender in
// the media session; the far end then sees it in the capabilities and asks
// for it with show and hide.
//
// Threads: handles may be copied and dropped on any thread. The record's
// mutex guards the sender pointer and the count; operations on the sender
// take a sender reference and let the mutex go before touching it.
#ifndef KEL_CLIENT_KELLOCALSOURCE_H
#define KEL_CLIENT_KELLOCALSOURCE_H

#include "Kel/Client/KelClientSender.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelVector.h"

struct KelLocalParticipant;
struct KelMediaFrame;

struct KelLocalSourceImpl {
    KelMutex mutex;  // guards sender and refCount
    KelSource properties;
    KelClientSender *sender;  // while shared (one reference), else null
    void *userData;
    KelInt refCount;
    KelLocalParticipant *participant;
    KelAllocator *allocator;
    KelInt32 maxBitRate;  // -1: none
};

struct KelLocalSource {
    KelLocalSourceImpl *impl;
};

// A new source of type named name (its label), not shared yet; null when
// memory runs out.
KelLocalSource *KelLocalSourceConstruct(KelLocalSource *source, KelSourceType type, const char *name, void *userData,
                                        KelLocalParticipant *participant, KelAllocator *allocator);
KelLocalSource *KelLocalSourceConstructImpl_(KelLocalSource *source, KelLocalSourceImpl *impl);
KelLocalSource *KelLocalSourceConstructCopy(KelLocalSource *source, const KelLocalSource *other);
KelLocalSource *KelLocalSourceAssign(KelLocalSource *source, const KelLocalSource *other);
void KelLocalSourceDestruct(KelLocalSource *source);
void KelLocalSourceSwap(KelLocalSource *a, KelLocalSource *b);
KelBool KelLocalSourceEqual(const KelLocalSource *a, const KelLocalSource *b);
KelBool KelLocalSourceLess(const KelLocalSource *a, const KelLocalSource *b);  // by record address

void KelLocalSourceImplAddReference(KelLocalSourceImpl *impl);
void KelLocalSourceImplRemoveReference(KelLocalSourceImpl *impl);

// Registration with the participant: 0 shared; 1 no connection for the
// type, 2 already registered, 3 the media session failed, 4 no memory.
KelInt KelLocalSourceShare(KelLocalSource *source);
void KelLocalSourceUnshare(KelLocalSource *source);

KelUint KelLocalSourceGetId(const KelLocalSource *source);
KelUint KelLocalSourceGetSecondaryId(const KelLocalSource *source);
KelSourceType KelLocalSourceGetType(const KelLocalSource *source);
const char *KelLocalSourceGetName(const KelLocalSource *source);  // empty text when unnamed
const KelSource *KelLocalSourceGetProperties(const KelLocalSource *source);
// Replaces the property list; true on success.
KelBool KelLocalSourceSetProperties(KelLocalSource *source, const KelVector_KelProperty *properties);
void *KelLocalSourceGetUserData(const KelLocalSource *source);
// With one added reference, or null while unshared.
KelClientSender *KelLocalSourceGetSender_(const KelLocalSource *source);

KelBool KelLocalSourceGetStats(const KelLocalSource *source, KelClientSendStats *stats);
KelBool KelLocalSourceGetMedia(const KelLocalSource *source, KelMedia *media);
void KelLocalSourceSetFec(KelLocalSource *source, KelBool on);
KelBool KelLocalSourceGetFec(const KelLocalSource *source);
void KelLocalSourceSendIntra(KelLocalSource *source);
KelBool KelLocalSourceSendFrame(KelLocalSource *source, KelMediaFrame *frame);
KelInt KelLocalSourceSendFrameEx(KelLocalSource *source, KelMediaFrame *frame);
KelBool KelLocalSourceSelectCodec(KelLocalSource *source, const KelMedia *media);
KelUint32 KelLocalSourceGetMaxBitRate(const KelLocalSource *source);
void KelLocalSourceSetMaxBitRate(KelLocalSource *source, KelInt32 bitRate);
KelBool KelLocalSourceIsEncoding(const KelLocalSource *source);

KEL_ELEMENT_TRAITS_ORDERED(KelLocalSource);
KEL_VECTOR_INSTANCE(KelLocalSource);

#endif
