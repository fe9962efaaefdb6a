/*
 * Carries presence publishing over SCIP dialogs, from the sending and the receiving side. A status
 * or a refresh becomes one publish through SendPublish, and OnPublishAck either stores the peer's
 * tag and expiry for the next publish or ends the publication through DoTerminate. On the other
 * side KelScipPresentityProcessCommand screens a publish, Publish treats it as a new presence, a
 * change, a refresh or a removal, and the outcome becomes a result code and, except for removals,
 * an acknowledgement. State changes happen in short locked sections that close before anything is
 * sent or a handler is called.
 */
#include "Kel/Scip/PlugIn/KelScipPublication.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Signaling/KelProtocolConversions.h"

#define LOG_CAT kelScipSignalingLogCategory

namespace {

// Entity tags of every presentity of the process: "kel-1", "kel-2", ...
std::atomic<KelInt> tagCounter{0};

// The cast holds because base is the first member of KelScipPublicationHandle, so both have the
// same address. It is valid only for a publication made by KelScipPublicationCreate, which fills
// in self.
KelScipPublication *PublicationOf(KelPublication *p) {
    return reinterpret_cast<KelScipPublicationHandle *>(p)->self;
}

const KelPublicationPlugIn kPublicationPlugIn = {KelScipPublicationSetStatus};
// Handed to the dialog in KelScipPresentityCreate, so that commands arriving on a presentity's
// dialog end in KelScipPresentityProcessCommand.
const KelScipDialogPlugIn kPresentityDialogPlugIn = {KelScipPresentityProcessCommand};

// The table is searched by local tag, so nothing else is needed. Both callers make this their last
// step and have released the object's mutex by then.
void Leave(KelScipDialog *dialog) { KelScipSignalingStackRemoveDialog_(dialog->stack, dialog->localTag); }

// Ends a published publication once: the handler hears the reason and the
// dialog leaves the table.
void DoTerminate(KelScipPublication *p, KelPublicationTerminateReason reason) {
    {
        // Test and change share one lock, so a single caller wins. If a failed send and a late
        // reply both try to end the publication, the second finds TERMINATED and returns, and the
        // handler hears one reason. An idle publication is left alone as well.
        KelMutexLocker lock(&p->mutex);
        if (p->state != KEL_SCIP_PUBLICATION_PUBLISHED) {
            return;
        }
        p->state = KEL_SCIP_PUBLICATION_TERMINATED;
        p->terminateReason = reason;
    }
    KEL_LOG_INFO(LOG_CAT, "Publication %u ended (reason %u)", static_cast<unsigned>(p->dialog.localTag),
                 static_cast<unsigned>(reason));
    {
        // The handler has a lock of its own, and mutex is free by now, so the callback can ask for
        // the state through KelScipPublicationGetState without a deadlock.
        KelMutexLocker lock(&p->handlerMutex);
        if (p->handler != nullptr) {
            KelPublicationHandlerPublicationTerminated(p->handler, &p->publication.base, reason);
        }
    }
    Leave(&p->dialog);
}

void OnPublishAck(KelScipDialog *dialog, const KelScipReply *reply, KelTransaction *, KelBool timedOut, void *) {
    auto *p = static_cast<KelScipPublication *>(dialog->ownerObject);
    if (reply == nullptr) {
        DoTerminate(p, timedOut ? KEL_PUBLICATION_TERMINATE_NO_RESPONSE : KEL_PUBLICATION_TERMINATE_BAD_RESPONSE);
        return;
    }
    // From here the checks go from the outside in: the result code, the peer's tag, then the kind
    // of body. Nothing is stored as tag or expiry until all of them have passed.
    const KelInt result = *KelScipReplyGetResultAttribute(reply);
    if (result != KEL_SCIP_OK) {
        // Permission denied is tested ahead of the range because 403 lies inside 400 to 499 and
        // would otherwise be reported as a plain client error. A 408 takes the second branch and a
        // 500 the last.
        DoTerminate(p, result == KEL_SCIP_PERMISSION_DENIED         ? KEL_PUBLICATION_TERMINATE_FORBIDDEN
                       : result >= 400 && result <= 499             ? KEL_PUBLICATION_TERMINATE_CLIENT_ERROR
                                                                    : KEL_PUBLICATION_TERMINATE_OTHER);
        return;
    }
    const KelUint *tag = KelProtocolDialogIdGetRemote(KelProtocolHeaderInfoGetDialogId(KelScipReplyGetBase_(reply)));
    // A tag of 0 counts as no tag, so even an OK reply ends the publication when it does not name
    // the peer's end of the dialog.
    if (tag == nullptr || *tag == 0) {
        DoTerminate(p, KEL_PUBLICATION_TERMINATE_BAD_RESPONSE);
        return;
    }
    KelScipDialogSetRemoteTag(dialog, *tag);
    const KelScipReplyBody *body = KelScipReplyGetReplyBody(reply);
    // A reply body is a choice of several records, so the selector has to be checked before the
    // body is read as a publishAck.
    if (body == nullptr || KelScipReplyBodyGetSelector(body) != KELSCIPREPLYBODY_publishAck) {
        DoTerminate(p, KEL_PUBLICATION_TERMINATE_CLIENT_ERROR);
        return;
    }
    const KelScipPublishAck *ack = KelScipReplyBodyGetPublishAck(body);
    KelMutexLocker lock(&p->mutex);
    // A reply without a tag leaves the stored one in use for the next ifMatch. Example: with
    // expire at 1800, a reply carrying kel-5 and no expiry leaves kel-5 and 1800.
    if (const char *eTag = KelScipPublishAckGetEtag(ack)) {
        KelStringAssignCStr(&p->eTag, eTag);
    }
    // An acknowledgement without expiry keeps the one granted before.
    if (const KelUint *expire = KelScipPublishAckGetExpire(ack)) {
        p->expire = *expire;
    }
}

// Builds and sends one publish; false when it did not go out.
KelBool SendPublish(KelScipPublication *p, const KelPresenceStatus *status, const KelString *ifMatch,
                    const KelUint32 *expire) {
    // Each pointer is optional and null leaves its element out. A first status sends the presence
    // alone, a change adds ifMatch, a refresh sends ifMatch and expire, and a withdrawal after an
    // earlier publish sends ifMatch with expire 0.
    KelAllocator *a = p->allocator;
    KelScipPublish publish;
    if (KelScipPublishConstruct(&publish, a) == nullptr) {
        return false;
    }
    // Failures are collected in ok instead of returning early, so each path still reaches the
    // destructs of what it has constructed.
    KelBool ok = true;
    if (status != nullptr) {
        // Converting stamps the contacts: work on a copy.
        KelPresenceStatus copy;
        KelPresencePackagePresence document;
        ok = KelPresenceStatusConstructCopy(&copy, status) != nullptr;
        // Each destruct sits inside the branch where its construct succeeded; a copy or document
        // that was never built must not be destructed.
        if (ok) {
            ok = KelPresencePackagePresenceConstruct(&document, "", a) != nullptr;
            if (ok) {
                ok = KelPresenceStatusToPresencePackage(&copy, &document) &&
                     KelScipPublishSetPresence(&publish, &document) != nullptr;
                KelPresencePackagePresenceDestruct(&document);
            }
            KelPresenceStatusDestruct(&copy);
        }
    }
    if (ok && ifMatch != nullptr) {
        ok = KelScipPublishSetIfMatchWithString_(&publish, ifMatch) != nullptr;
    }
    if (ok && expire != nullptr) {
        ok = KelScipPublishSetExpire(&publish, *expire) != nullptr;
    }
    KelBool sent = false;
    KelScipCommandBody body;
    if (ok && KelScipCommandBodyConstructPublish(&body, &publish, a) != nullptr) {
        // No user data is needed, since OnPublishAck finds the publication through
        // dialog->ownerObject. A non-null transaction means only that the command went out; the
        // peer's verdict reaches the callback.
        sent = KelScipDialogSendCommand(&p->dialog, &body, OnPublishAck, nullptr) != nullptr;
        KelScipCommandBodyDestruct(&body);
    }
    KelScipPublishDestruct(&publish);
    return sent;
}

// What became of a publish at a presentity.
enum class Outcome {
    kTaken,         // handler code 0, or a refresh
    kForbidden,     // 403
    kFailed,        // 500: refused by the handler, or the document or tag could not be kept
    kBadRequest,    // 400
    kPrecondition,  // 402: refused by the handler, or ifMatch is not the last tag
    kTooBrief,      // 408
};

// Codes that are not listed fall to kFailed, so only an explicit KEL_PRESENTITY_TAKEN counts as
// acceptance.
Outcome OutcomeOf(KelInt code) {
    switch (code) {
        case KEL_PRESENTITY_TAKEN: return Outcome::kTaken;
        case KEL_PRESENTITY_FORBIDDEN: return Outcome::kForbidden;
        case KEL_PRESENTITY_BAD_REQUEST: return Outcome::kBadRequest;
        case KEL_PRESENTITY_PROTOCOL_ERROR: return Outcome::kPrecondition;
        default: return Outcome::kFailed;
    }
}

// The switch has no default, which lets a compiler warn about an Outcome without a case. The
// return after it covers values outside the enum.
KelInt ResultOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::kTaken: return KEL_SCIP_OK;
        case Outcome::kForbidden: return KEL_SCIP_PERMISSION_DENIED;
        case Outcome::kFailed: return KEL_SCIP_MISC_SERVER_ERROR;
        case Outcome::kBadRequest: return KEL_SCIP_MISC_CLIENT_ERROR;
        case Outcome::kPrecondition: return KEL_SCIP_PROTOCOL_VIOLATION;
        case Outcome::kTooBrief: return KEL_SCIP_INTERVAL_TOO_BRIEF;
    }
    return KEL_SCIP_MISC_SERVER_ERROR;
}

// The expiry granted for a publish; false (with minExpire in the
// acknowledgement) when the publisher asks for less than the minimum.
KelBool Grant(const KelScipPublish *publish, KelScipPublishAck *ack, KelUint32 *granted) {
    // Too little is refused, too much is cut down: 600 is refused with minExpire 900, no request
    // gives 1800, 3600 stays 3600 and 10000 becomes 7200. A request of 0 would be refused too, so
    // removals must be sorted out before this is called.
    const KelUint *asked = KelScipPublishGetExpire(publish);
    if (asked == nullptr) {
        *granted = kelScipPresentityDefaultExpire;
        return true;
    }
    if (*asked < kelScipPresentityMinExpire) {
        KelScipPublishAckSetMinExpire(ack, kelScipPresentityMinExpire);
        return false;
    }
    *granted = *asked < kelScipPresentityMaxExpire ? *asked : kelScipPresentityMaxExpire;
    return true;
}

// fetch_add returns the value before the increment, so the + 1 makes the first tag kel-1, and
// concurrent callers get different numbers. With a 32-bit int the text needs at most 16 bytes
// including its end, well within 24.
void NextTag(char (&tag)[24]) {
    std::snprintf(tag, sizeof(tag), "kel-%d", static_cast<int>(tagCounter.fetch_add(1) + 1));
}

// The last tag handed out equals the publish's ifMatch.
KelBool Matches(KelScipPresentity *s, const char *ifMatch) {
    // Takes the mutex itself, as Keep and Remove do, so Publish must have closed its own locked
    // sections before calling any of them.
    KelMutexLocker lock(&s->mutex);
    return KelStringEqualCStr(&s->eTag, ifMatch);
}

// Stores the tag and expiry of a taken publish; false when the tag cannot
// be kept.
KelBool Keep(KelScipPresentity *s, const char *tag, KelUint32 expire) {
    KelMutexLocker lock(&s->mutex);
    s->expire = expire;
    return KelStringAssignCStr(&s->eTag, tag) != nullptr;
}

void Remove(KelScipPresentity *s) {
    // A withdrawal, a refused new presence and an unknown publisher all end here. The flag is
    // decided under the lock, so only the first of them takes the dialog out of the table.
    KelBool leave;
    {
        KelMutexLocker lock(&s->mutex);
        leave = s->state != KEL_SCIP_PRESENTITY_REMOVED;
        s->state = KEL_SCIP_PRESENTITY_REMOVED;
    }
    if (leave) {
        Leave(&s->dialog);
    }
}

// Steps 3 and 4 for a publish that carries a presence document, a tag to
// match or both; the acknowledgement is filled as far as the case allows.
Outcome Publish(KelScipPresentity *s, const KelScipPublish *publish, KelScipPublishAck *ack) {
    // The two optional parts decide the case. ifMatch alone is a removal when expire is 0 and a
    // refresh otherwise; presence alone is a new presence; both together are a change. A publish
    // with neither was refused by KelScipPresentityProcessCommand.
    const KelPresencePackagePresence *presence = KelScipPublishGetPresence(publish);
    const char *ifMatch = KelScipPublishGetIfMatch(publish);
    KelUint32 granted = 0;
    char tag[24];
    if (ifMatch != nullptr && presence == nullptr) {
        const KelUint *expire = KelScipPublishGetExpire(publish);
        if (expire != nullptr && *expire == 0) {
            // A removal: the publisher withdraws its presence.
            if (!Matches(s, ifMatch)) {
                return Outcome::kPrecondition;
            }
            // The name is copied and then cleared under the lock, because the stack call below
            // needs it while the mutex is free.
            KelString entity;
            {
                KelMutexLocker lock(&s->mutex);
                if (KelStringConstructCopy(&entity, &s->entity) == nullptr) {
                    return Outcome::kFailed;
                }
                KelStringAssignCStr(&s->entity, "");
                s->expire = 0;
            }
            KelPresentityHandler *handler = nullptr;
            // The call fills in the handler it used. Storing that below is what lets
            // KelScipPresentityProcessCommand answer with the outcome instead of "not
            // implemented".
            KelScipSignalingStackRemovePresentity_(s->stack, &handler, KelStringGetCStr(&entity));
            KelStringDestruct(&entity);
            {
                KelMutexLocker lock(&s->mutex);
                s->handler = handler;
            }
            Remove(s);
            return Outcome::kTaken;
        }
        // A refresh: a new tag and expiry, nothing for the handler.
        if (!Matches(s, ifMatch)) {
            return Outcome::kPrecondition;
        }
        if (!Grant(publish, ack, &granted)) {
            return Outcome::kTooBrief;
        }
        // The acknowledgement of a refresh carries the new tag but no expiry, which is a case
        // where OnPublishAck keeps the value it already has.
        NextTag(tag);
        if (!Keep(s, tag, granted) || KelScipPublishAckSetEtag(ack, tag) == nullptr) {
            return Outcome::kFailed;
        }
        return Outcome::kTaken;
    }
    // From here on there is a presence document, and ifMatch alone tells a change from a new
    // presence.
    const KelBool modification = ifMatch != nullptr;
    if (modification && !Matches(s, ifMatch)) {
        return Outcome::kPrecondition;
    }
    // This value stands if Grant refuses, so a request for too short a time never reaches the
    // handler.
    Outcome outcome = Outcome::kTooBrief;
    if (Grant(publish, ack, &granted)) {
        if (!modification) {
            KelMutexLocker lock(&s->mutex);
            // The entity is recorded only for a publish without ifMatch. It is the name that a
            // later removal passes to the stack.
            const char *entity = KelPresencePackagePresenceGetEntityAttribute(presence);
            KelStringAssignCStr(&s->entity, entity != nullptr ? entity : "");
        }
        KelPresentityHandler *handler = nullptr;
        KelInt code = KEL_PRESENTITY_TAKEN;
        // The mutex is free during this call, since the stack runs the presentity handler inside
        // it. Both handler and code are filled in by the call.
        const KelBool called = modification ? KelScipSignalingStackModifyPresentity_(s->stack, &handler, presence, &code)
                                            : KelScipSignalingStackAddPresentity_(s->stack, &handler, presence, &code);
        {
            KelMutexLocker lock(&s->mutex);
            s->handler = handler;
        }
        // A false return means that no verdict came from a handler, so code is ignored and the
        // publish counts as failed.
        outcome = called ? OutcomeOf(code) : Outcome::kFailed;
        if (outcome == Outcome::kTaken) {
            // The tag changes only with a publish taken: a refused change
            // leaves the publisher's tag good.
            NextTag(tag);
            if (Keep(s, tag, granted) && KelScipPublishAckSetEtag(ack, tag) != nullptr) {
                KelScipPublishAckSetExpire(ack, granted);
            } else {
                outcome = Outcome::kFailed;
            }
        }
    }
    // Only a publish without ifMatch costs the presentity its dialog when it is not taken; a
    // refused change leaves the dialog in the table.
    if (!modification && outcome != Outcome::kTaken) {
        Remove(s);
    }
    return outcome;
}

}  // namespace

KelScipPublication *KelScipPublicationCreate(KelUint32 localTag, KelRemoteEntity *remote,
                                             KelPublicationHandler *handler, KelScipSignalingStack *stack) {
    // Up to the dialog, each failure undoes by hand what was built before it, in reverse order.
    // Once the object is returned, its reference count frees it through KelScipPublicationDelete.
    KelAllocator *a = stack->objectAllocator;
    auto *p = static_cast<KelScipPublication *>(KelAllocatorAllocate(a, sizeof(KelScipPublication)));
    if (p == nullptr) {
        return nullptr;
    }
    // The allocator gives raw memory, so placement new starts the object's life here and
    // KelScipPublicationDelete ends it with an explicit destructor call.
    new (p) KelScipPublication();
    p->allocator = a;
    p->stack = stack;
    if (KelMutexConstruct(&p->mutex) == nullptr) {
        KelAllocatorDeallocate(a, p, sizeof(*p));
        return nullptr;
    }
    if (KelMutexConstruct(&p->handlerMutex) == nullptr) {
        KelMutexDestruct(&p->mutex);
        KelAllocatorDeallocate(a, p, sizeof(*p));
        return nullptr;
    }
    KelReferenceCountedObjectConstruct(&p->reference.header, KelScipPublicationDelete);
    // The delete callback receives only the header, and self is its way back to the whole object.
    p->reference.self = p;
    // The public publication and the dialog are built on the same reference header, so holding
    // either one keeps the whole object alive.
    KelPublicationConstructBase(&p->publication.base, &p->reference.header, &kPublicationPlugIn);
    p->publication.self = p;
    // A publication only sends: its dialog has no command handler.
    if (KelScipDialogConstruct(&p->dialog, localTag, &p->reference.header, p, remote, stack, nullptr) == nullptr) {
        KelMutexDestruct(&p->handlerMutex);
        KelMutexDestruct(&p->mutex);
        KelAllocatorDeallocate(a, p, sizeof(*p));
        return nullptr;
    }
    KelStringConstructDefault(&p->eTag, a);
    p->expire = 0;
    p->state = KEL_SCIP_PUBLICATION_IDLE;
    // Only a starting value; DoTerminate overwrites it with the real reason.
    p->terminateReason = KEL_PUBLICATION_TERMINATE_SEND_FAILED;
    p->handler = handler;
    return p;
}

void KelScipPublicationDelete(KelReferenceCountedObject *reference) {
    KelScipPublication *p = reinterpret_cast<KelScipPublicationReference *>(reference)->self;
    // Read first, because the allocator pointer lives inside the object that is torn down below
    // and is still needed for the last line.
    KelAllocator *a = p->allocator;
    KelScipDialogDestruct(&p->dialog);
    KelStringDestruct(&p->eTag);
    KelMutexDestruct(&p->handlerMutex);
    KelMutexDestruct(&p->mutex);
    p->~KelScipPublication();
    KelAllocatorDeallocate(a, p, sizeof(*p));
}

KelScipPublicationState KelScipPublicationGetState(KelScipPublication *p) {
    KelMutexLocker lock(&p->mutex);
    return p->state;
}

KelBool KelScipPublicationSetStatus(KelPublication *publication, const KelPresenceStatus *status) {
    KelScipPublication *p = PublicationOf(publication);
    KelString ifMatch;
    KelBool wasPublished;
    {
        KelMutexLocker lock(&p->mutex);
        if (p->state == KEL_SCIP_PUBLICATION_TERMINATED) {
            return false;
        }
        wasPublished = p->state == KEL_SCIP_PUBLICATION_PUBLISHED;
        // Set before the send because DoTerminate acts only on a PUBLISHED publication. A failed
        // send, or a reply handled before SendPublish returns, must already be able to end it.
        p->state = KEL_SCIP_PUBLICATION_PUBLISHED;
        // The tag is copied so that an acknowledgement may replace eTag during the send. If the
        // copy fails, the status goes out without ifMatch, and the cleared flag also keeps the
        // unbuilt string from being destructed.
        if (wasPublished && KelStringConstructCopy(&ifMatch, &p->eTag) == nullptr) {
            wasPublished = false;
        }
    }
    // A null status turns into expire 0 with no document, which the presentity takes as a removal
    // when ifMatch comes with it.
    const KelUint32 withdraw = 0;
    const KelBool sent =
        SendPublish(p, status, wasPublished ? &ifMatch : nullptr, status == nullptr ? &withdraw : nullptr);
    if (wasPublished) {
        KelStringDestruct(&ifMatch);
    }
    if (!sent) {
        DoTerminate(p, KEL_PUBLICATION_TERMINATE_SEND_FAILED);
    }
    return sent;
}

KelBool KelScipPublicationRefresh(KelPublication *publication) {
    KelScipPublication *p = PublicationOf(publication);
    KelString ifMatch;
    KelUint32 expire;
    {
        KelMutexLocker lock(&p->mutex);
        // The copy is made only when the state test passes, so on either failure ifMatch is
        // unconstructed and the plain return leaks nothing.
        if (p->state != KEL_SCIP_PUBLICATION_PUBLISHED || KelStringConstructCopy(&ifMatch, &p->eTag) == nullptr) {
            return false;
        }
        // Read in the same locked section as the tag, so a reply handled on another thread cannot
        // change one between the two reads.
        expire = p->expire;
    }
    const KelBool sent = SendPublish(p, nullptr, &ifMatch, &expire);
    KelStringDestruct(&ifMatch);
    if (!sent) {
        DoTerminate(p, KEL_PUBLICATION_TERMINATE_SEND_FAILED);
    }
    return sent;
}

KelScipPresentity *KelScipPresentityCreate(KelUint32 localTag, KelRemoteEntity *remote, KelScipSignalingStack *stack) {
    KelAllocator *a = stack->objectAllocator;
    auto *s = static_cast<KelScipPresentity *>(KelAllocatorAllocate(a, sizeof(KelScipPresentity)));
    if (s == nullptr) {
        return nullptr;
    }
    new (s) KelScipPresentity();
    s->allocator = a;
    s->stack = stack;
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    KelReferenceCountedObjectConstruct(&s->reference.header, KelScipPresentityDelete);
    s->reference.self = s;
    // Unlike a publication's dialog, this one gets a command table, since publishes arrive here as
    // commands.
    if (KelScipDialogConstruct(&s->dialog, localTag, &s->reference.header, s, remote, stack,
                               &kPresentityDialogPlugIn) == nullptr) {
        KelMutexDestruct(&s->mutex);
        KelAllocatorDeallocate(a, s, sizeof(*s));
        return nullptr;
    }
    // Tells whether publisherUri has been constructed. It stays false until a first publish with a
    // usable from, and KelScipPresentityDelete destructs the URI only when it is true.
    s->hasPublisherUri = false;
    KelStringConstructDefault(&s->entity, a);
    KelStringConstructDefault(&s->eTag, a);
    s->expire = 0;
    s->state = KEL_SCIP_PRESENTITY_NEW;
    s->handler = nullptr;
    return s;
}

void KelScipPresentityDelete(KelReferenceCountedObject *reference) {
    KelScipPresentity *s = reinterpret_cast<KelScipPresentityReference *>(reference)->self;
    KelAllocator *a = s->allocator;
    KelStringDestruct(&s->eTag);
    KelStringDestruct(&s->entity);
    if (s->hasPublisherUri) {
        KelUriDestruct(&s->publisherUri);
    }
    KelScipDialogDestruct(&s->dialog);
    KelMutexDestruct(&s->mutex);
    s->~KelScipPresentity();
    KelAllocatorDeallocate(a, s, sizeof(*s));
}

void KelScipPresentityProcessCommand(KelScipDialog *dialog, const char *from, const KelScipCommand *command,
                                     KelScipReply *reply) {
    auto *s = static_cast<KelScipPresentity *>(dialog->ownerObject);
    const KelScipCommandBody *body = KelScipCommandGetCommandBody(command);
    // Publish is the one command this dialog understands. The selector is checked before the body
    // is read as a publish.
    if (KelScipCommandBodyGetSelector(body) != KELSCIPCOMMANDBODY_publish) {
        KelScipReplySetResultAttribute(reply, KEL_SCIP_PROTOCOL_VIOLATION);
        return;
    }
    const KelScipPublish *publish = KelScipCommandBodyGetPublish(body);
    KelBool unknownPublisher = false;
    {
        KelMutexLocker lock(&s->mutex);
        // Only the first publish sets the publisher; later ones find PUBLISHER_KNOWN and go
        // straight on.
        if (s->state == KEL_SCIP_PRESENTITY_NEW) {
            s->hasPublisherUri = from != nullptr && KelUriConstructCStr(&s->publisherUri, from, s->allocator) != nullptr;
            // Noted here and acted on after the block, because Remove locks the same mutex.
            unknownPublisher = !s->hasPublisherUri;
            if (!unknownPublisher) {
                s->state = KEL_SCIP_PRESENTITY_PUBLISHER_KNOWN;
            }
        }
    }
    if (unknownPublisher) {
        // Nobody can be told of this presence: it leaves the table at once.
        KEL_LOG_ERROR(LOG_CAT, "Refusing a publish from \"%s\"", from != nullptr ? from : "");
        KelScipReplySetResultAttribute(reply, KEL_SCIP_MISC_CLIENT_ERROR);
        Remove(s);
        return;
    }
    const KelBool hasPresence = KelScipPublishGetPresence(publish) != nullptr;
    const KelUint *expire = KelScipPublishGetExpire(publish);
    // Two contradictory shapes never reach Publish: a document with expiry 0, which would give and
    // withdraw at once, and a publish with neither document nor tag. A document without any expiry
    // is fine and gets 1800 seconds.
    if ((hasPresence && expire != nullptr && *expire == 0) ||
        (!hasPresence && KelScipPublishGetIfMatch(publish) == nullptr)) {
        KelScipReplySetResultAttribute(reply, KEL_SCIP_PROTOCOL_VIOLATION);
        return;
    }
    KelScipPublishAck ack;
    if (KelScipPublishAckConstruct(&ack, s->allocator) == nullptr) {
        KelScipReplySetResultAttribute(reply, KEL_SCIP_MISC_SERVER_ERROR);
        return;
    }
    // A removal (a tag to match and expiry 0) gets no acknowledgement.
    const KelBool removal = !hasPresence && expire != nullptr && *expire == 0;
    const Outcome outcome = Publish(s, publish, &ack);
    KelPresentityHandler *handler;
    {
        KelMutexLocker lock(&s->mutex);
        // Publish has just stored the handler that the stack reported. Reading it earlier would
        // find null on a first publish.
        handler = s->handler;
    }
    // Without a presentity handler nothing was taken, whatever the outcome.
    KelScipReplySetResultAttribute(reply, handler == nullptr ? KEL_SCIP_NOT_IMPLEMENTED : ResultOf(outcome));
    // The acknowledgement also goes with refusals, because it is what carries minExpire: a change
    // that asks for 600 seconds gets 408 and minExpire 900.
    if (!removal) {
        KelScipReplyBody replyBody;
        if (KelScipReplyBodyConstructPublishAck(&replyBody, &ack, s->allocator) != nullptr) {
            KelScipReplySetReplyBody(reply, &replyBody);
            KelScipReplyBodyDestruct(&replyBody);
        }
    }
    KelScipPublishAckDestruct(&ack);
}
