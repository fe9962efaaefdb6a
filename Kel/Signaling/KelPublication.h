// The protocol-neutral faces of presence publication. KelPublication is this
// side's presence published at a peer; KelPublicationHandler hears its end.
// KelPresentityHandler serves the other end: it is given the presence that
// peers publish here. Records and tables as in KelSubscription.h; this layer
// only forwards.
#ifndef KEL_SIGNALING_KELPUBLICATION_H
#define KEL_SIGNALING_KELPUBLICATION_H

#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Signaling/KelPresenceStatus.h"
#include "Kel/Utils/KelTypes.h"

struct KelPublication;

// Why a publication ended (PublicationTerminated).
enum KelPublicationTerminateReason : KelUint32 {
    KEL_PUBLICATION_TERMINATE_SEND_FAILED = 0,
    KEL_PUBLICATION_TERMINATE_NO_RESPONSE = 1,
    KEL_PUBLICATION_TERMINATE_BAD_RESPONSE = 2,  // no reply list, or 200 without the peer's tag
    KEL_PUBLICATION_TERMINATE_FORBIDDEN = 3,     // 403
    KEL_PUBLICATION_TERMINATE_CLIENT_ERROR = 4,  // any other 4xx, or 200 without acknowledgement
    KEL_PUBLICATION_TERMINATE_OTHER = 5,         // any other result
};

// What a presentity handler's AddPresentity and ModifyPresentity return.
enum : KelInt {
    KEL_PRESENTITY_TAKEN = 0,            // 200
    KEL_PRESENTITY_FORBIDDEN = 1,        // 403
    KEL_PRESENTITY_FAILED = 2,           // 500
    KEL_PRESENTITY_BAD_REQUEST = 3,      // 400
    KEL_PRESENTITY_PROTOCOL_ERROR = 4,   // 402
};

struct KelPublicationPlugIn {
    // Publishes the status, or withdraws the presence with null; false when
    // nothing could be sent or the publication has ended.
    KelBool (*setStatus)(KelPublication *publication, const KelPresenceStatus *status);
};

struct KelPublication {
    KelReferenceCountedObject *reference;
    const KelPublicationPlugIn *plugIn;
};

KelPublication *KelPublicationConstructBase(KelPublication *publication, KelReferenceCountedObject *reference,
                                            const KelPublicationPlugIn *plugIn);
void KelPublicationAddReference(KelPublication *publication);
void KelPublicationRemoveReference(KelPublication *publication);
KelBool KelPublicationSetStatus(KelPublication *publication, const KelPresenceStatus *status);

struct KelPublicationHandler;
struct KelPublicationHandlerPlugIn {
    void (*publicationTerminated)(KelPublicationHandler *handler, KelPublication *publication,
                                  KelPublicationTerminateReason reason);
};
struct KelPublicationHandler {
    const KelPublicationHandlerPlugIn *plugIn;
};

void KelPublicationHandlerPublicationTerminated(KelPublicationHandler *handler, KelPublication *publication,
                                                KelPublicationTerminateReason reason);

struct KelPresentityHandler;
struct KelPresentityHandlerPlugIn {
    KelInt (*addPresentity)(KelPresentityHandler *handler, const KelPresenceStatus *status);
    KelInt (*modifyPresentity)(KelPresentityHandler *handler, const KelPresenceStatus *status);
    void (*removePresentity)(KelPresentityHandler *handler, const char *entity);
};
struct KelPresentityHandler {
    const KelPresentityHandlerPlugIn *plugIn;
};

KelInt KelPresentityHandlerAddPresentity(KelPresentityHandler *handler, const KelPresenceStatus *status);
KelInt KelPresentityHandlerModifyPresentity(KelPresentityHandler *handler, const KelPresenceStatus *status);
void KelPresentityHandlerRemovePresentity(KelPresentityHandler *handler, const char *entity);

#endif
