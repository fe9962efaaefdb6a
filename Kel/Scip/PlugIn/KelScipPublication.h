// SCIP presence publication, both ends. KelScipPublication publishes this
// side's presence (a KelPresenceStatus in the presence-package document) to
// a peer and keeps the entity tag and expiry the peer hands back; it is
// refreshed only when its user asks. KelScipPresentity is the other end: the
// stack opens one for every publish that starts a dialog while a presentity
// handler is installed. It grants expiries (at least 900 s, 1800 s when none
// is asked, at most 7200 s), hands out a fresh entity tag ("kel-N") for every
// publish it takes, checks each later publish's ifMatch against the last
// tag, and gives the presence to the presentity handler.
//
// Both embed a KelScipDialog, sit in the stack's dialog table until they end
// and are reference-counted like every dialog object. `mutex` guards the
// state and tags and is never held while a command is sent or a handler
// runs; the publication's handler runs under its `handlerMutex`, the
// presentity handler under the stack's.
#ifndef KEL_SCIP_PLUGIN_KELSCIPPUBLICATION_H
#define KEL_SCIP_PLUGIN_KELSCIPPUBLICATION_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Scip/PlugIn/KelScipDialog.h"
#include "Kel/Signaling/KelPublication.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUri.h"

struct KelScipSignalingStack;

enum KelScipPublicationState : KelUint32 {
    KEL_SCIP_PUBLICATION_IDLE = 0,
    KEL_SCIP_PUBLICATION_PUBLISHED = 1,  // a publish went out at least once
    KEL_SCIP_PUBLICATION_TERMINATED = 3,
};

struct KelScipPublication;
struct KelScipPublicationReference {
    KelReferenceCountedObject header;  // destroys with KelScipPublicationDelete
    KelScipPublication *self;
};
struct KelScipPublicationHandle {
    KelPublication base;
    KelScipPublication *self;
};

struct KelScipPublication {
    KelMutex mutex;         // state, eTag, expire
    KelMutex handlerMutex;  // held during the handler call
    KelScipPublicationReference reference;
    KelScipPublicationHandle publication;
    KelString eTag;   // from the last acknowledgement
    KelUint32 expire;  // seconds, from the last acknowledgement; 0 at first
    KelScipDialog dialog;  // takes no commands
    KelScipPublicationState state;
    KelPublicationTerminateReason terminateReason;
    KelPublicationHandler *handler;
    KelScipSignalingStack *stack;
    KelAllocator *allocator;
};

// One reference for the creator, or null.
KelScipPublication *KelScipPublicationCreate(KelUint32 localTag, KelRemoteEntity *remote,
                                             KelPublicationHandler *handler, KelScipSignalingStack *stack);
void KelScipPublicationDelete(KelReferenceCountedObject *reference);
inline KelPublication *KelScipPublicationGetPublication(KelScipPublication *p) { return &p->publication.base; }
inline KelScipDialog *KelScipPublicationGetDialog(KelScipPublication *p) { return &p->dialog; }
KelScipPublicationState KelScipPublicationGetState(KelScipPublication *p);

// Publishes the status (null withdraws it); false when nothing was sent or
// the publication has ended. A publish that cannot be sent ends it.
KelBool KelScipPublicationSetStatus(KelPublication *publication, const KelPresenceStatus *status);
// Sends the current publication again (ifMatch and expiry of the last
// acknowledgement); false when nothing was sent.
KelBool KelScipPublicationRefresh(KelPublication *publication);

// Expiries a presentity grants, in seconds.
inline constexpr KelUint32 kelScipPresentityMinExpire = 900;
inline constexpr KelUint32 kelScipPresentityDefaultExpire = 1800;
inline constexpr KelUint32 kelScipPresentityMaxExpire = 7200;

enum KelScipPresentityState : KelUint32 {
    KEL_SCIP_PRESENTITY_NEW = 0,
    KEL_SCIP_PRESENTITY_PUBLISHER_KNOWN = 1,
    KEL_SCIP_PRESENTITY_REMOVED = 2,
};

struct KelScipPresentity;
struct KelScipPresentityReference {
    KelReferenceCountedObject header;  // destroys with KelScipPresentityDelete
    KelScipPresentity *self;
};

struct KelScipPresentity {
    KelMutex mutex;  // everything below
    KelScipPresentityReference reference;
    KelScipDialog dialog;
    KelUri publisherUri;  // the from of the first publish
    KelBool hasPublisherUri;
    KelString entity;  // the presence document's entity
    KelString eTag;    // the tag handed out last
    KelUint32 expire;  // granted, in seconds
    KelScipPresentityState state;
    KelPresentityHandler *handler;  // the stack's handler once it was called
    KelScipSignalingStack *stack;
    KelAllocator *allocator;
};

// One reference for the creator, or null.
KelScipPresentity *KelScipPresentityCreate(KelUint32 localTag, KelRemoteEntity *remote, KelScipSignalingStack *stack);
void KelScipPresentityDelete(KelReferenceCountedObject *reference);
inline KelScipDialog *KelScipPresentityGetDialog(KelScipPresentity *p) { return &p->dialog; }
void KelScipPresentityProcessCommand(KelScipDialog *dialog, const char *from, const KelScipCommand *command,
                                     KelScipReply *reply);

#endif
