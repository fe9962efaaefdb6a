/*
 * Runs the focus's end of an event subscription, from the subscribe that opens its dialog to the
 * unsubscribe, refusal or Terminate that ends it. Commands arrive through ProcessCommand;
 * Subscribe records who asked for what, then attaches the subscriber to the peer's member or
 * offers it to the subscription handler. Notifications flow the other way, through Notify into the
 * dialog. The state moves forward only, and the step that makes it terminated also takes the
 * dialog out of the stack's table, so that happens once.
 */
#include "Kel/Cmcp/PlugIn/KelCmcpServerSubscriber.h"

#include <strings.h>

#include "Kel/Cmcp/PlugIn/KelCmcpServerMember.h"
#include "Kel/Cmcp/PlugIn/KelCmcpSignalingStack.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"

namespace {

enum : KelUint { kNew = 0, kSubscribed = 1, kTerminated = 2 };

// Steps back from the embedded interface to the object around it, so it holds only for a pointer
// to the `subscriber` field of an object made by Create below.
KelCmcpServerSubscriber *FromInterface(KelServerSubscriber *s) {
    return reinterpret_cast<KelCmcpServerSubscriber *>(reinterpret_cast<char *>(s) -
                                                       offsetof(KelCmcpServerSubscriber, subscriber));
}

KelCmcpServerSubscriber *FromDialog(KelCmcpDialog *d) {
    return static_cast<KelCmcpServerSubscriber *>(d->ownerObject);
}

// The reply each AddSubscription code gives. Codes outside the table end the
// subscriber like a refusal, so the peer must not hear 200 for them.
KelInt ResultOf(KelInt code) {
    switch (code) {
        case KEL_SUBSCRIPTION_ADD_TAKEN: return KEL_CMCP_OK;
        case KEL_SUBSCRIPTION_ADD_FORBIDDEN: return KEL_CMCP_PERMISSION_DENIED;
        case KEL_SUBSCRIPTION_ADD_UNKNOWN_PACKAGE: return KEL_CMCP_UNKNOWN_PACKAGE;
        case KEL_SUBSCRIPTION_ADD_UNKNOWN_RESOURCE: return KEL_CMCP_UNKNOWN_RESOURCE;
        case KEL_SUBSCRIPTION_ADD_BAD_REQUEST: return KEL_CMCP_MISC_CLIENT_ERROR;
        default: return KEL_CMCP_MISC_SERVER_ERROR;
    }
}

// The member's attach operation for a built-in package, or null.
using AttachFunc = void (*)(KelCmcpServerMember *, KelServerSubscriber *);
// Case is ignored, so "Mesh" and "mesh" both match. The stored package keeps the peer's spelling,
// and Notify sends it back that way.
AttachFunc BuiltInPackage(const char *package) {
    if (strcasecmp(package, "participant") == 0) {
        return KelCmcpServerMemberSetParticipantPackageSubscriber_;
    }
    if (strcasecmp(package, "selectedParticipant") == 0) {
        return KelCmcpServerMemberSetSelectedParticipantPackageSubscriber_;
    }
    if (strcasecmp(package, "mesh") == 0) {
        return KelCmcpServerMemberSetMeshPackageSubscriber_;
    }
    return nullptr;
}

// Records the subscription under the mutex, looks for a taker without it, and on a refusal ends
// the subscriber. The reply arrives already set to OK, so it is touched on failures only.
void Subscribe(KelCmcpServerSubscriber *s, const char *from, const KelCmcpSubscribe *subscribe, KelCmcpReply *reply) {
    KelAllocator *allocator = s->stack->allocator;
    {
        KelMutexLocker lock(&s->mutex);
        if (s->state != kNew) {
            return;  // a repeated subscribe changes nothing
        }
        // A missing or unusable sender is answered before the state changes: the subscriber stays
        // new, and a later subscribe in the same dialog can still fill it in.
        if (from == nullptr || KelUriConstructCStr(&s->subscriberUri, from, allocator) == nullptr) {
            KelCmcpReplySetResultAttribute(reply, KEL_CMCP_MISC_CLIENT_ERROR);
            return;
        }
        s->hasSubscriberUri = true;
        // Package and resources are kept in the object because ProcessRequest destroys the parsed
        // commands once it has answered, while Notify and Terminate still need them.
        const char *package = KelCmcpSubscribeGetPackage(subscribe);
        KelStringAssignCStr(&s->package, package != nullptr ? package : "");
        const KelVector<KelString> *resources = KelCmcpSubscribeGetResourceConst(subscribe);
        if (resources != nullptr) {
            KelVectorAssign(&s->resources, resources);
        }
        s->state = kSubscribed;
    }
    KelInt code;
    AttachFunc attach = BuiltInPackage(KelStringGetCStr(&s->package));
    if (KelVectorSize(&s->resources) != 1) {
        // One conference per subscription: no other count has a meaning.
        code = KEL_SUBSCRIPTION_ADD_BAD_REQUEST;
    } else if (attach != nullptr) {
        // Stands unless the whole chain succeeds: the remote has a session, the session has a
        // remote URI, and a member under that URI has the one resource as its conference id.
        code = KEL_SUBSCRIPTION_ADD_UNKNOWN_RESOURCE;
        KelString uri;
        KelStringConstructDefault(&uri, allocator);
        KelSession *session = KelCmcpSignalingStackGetSessionFromRemote_(s->stack, s->dialog.remote);
        if (session != nullptr && KelSessionGetRemoteUri(session, &uri)) {
            // The key is the session's URI and not `from`, so what the peer writes as sender has
            // no influence on which member is found.
            KelCmcpServerMember *member = KelCmcpSignalingStackCheckOutParticipant_(
                s->stack, KelStringGetCStr(&uri), KelStringGetCStr(s->resources.begin));
            if (member != nullptr) {
                attach(member, &s->subscriber);
                // Gives back the reference the lookup took; it had to last until the attach was
                // done.
                KelCmcpServerMemberRemoveReference(member);
                code = KEL_SUBSCRIPTION_ADD_TAKEN;
            }
        }
        KelStringDestruct(&uri);
    } else {
        // Stays in force when there is no handler to ask, because AddSubscription_ then leaves the
        // code alone.
        code = KEL_SUBSCRIPTION_ADD_UNKNOWN_PACKAGE;
        KelCmcpSignalingStackAddSubscription_(s->stack, &s->subscriber, &s->handler, &s->subscriberUri,
                                              KelStringGetCStr(&s->package), &s->resources, &code);
    }
    if (code == KEL_SUBSCRIPTION_ADD_TAKEN) {
        return;
    }
    KelCmcpReplySetResultAttribute(reply, ResultOf(code));
    KelUint was;
    {
        // A refusal does not go through Terminate, which would call removeSubscription for a
        // subscription the handler did not take. The old state is read in the same locked step: if
        // addSubscription itself called Terminate, the dialog is already out of the table and the
        // removal below is skipped.
        KelMutexLocker lock(&s->mutex);
        was = s->state;
        s->state = kTerminated;
    }
    if (was != kTerminated) {
        KelCmcpSignalingStackRemoveDialog_(s->stack, s->dialog.localTag);
    }
}

void ProcessCommand(KelCmcpDialog *dialog, const char *from, const KelCmcpCommand *command, KelCmcpReply *reply) {
    KelCmcpServerSubscriber *s = FromDialog(dialog);
    switch (KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(command))) {
        case KELCMCPCOMMANDBODY_unsubscribe: KelCmcpServerSubscriberTerminate(&s->subscriber); break;
        case KELCMCPCOMMANDBODY_subscribe: Subscribe(s, from, KelCmcpCommandGetSubscribe(command), reply); break;
        default: KelCmcpReplySetResultAttribute(reply, KEL_CMCP_PROTOCOL_VIOLATION); break;
    }
}

// Undoes Create in reverse order. The URI is the exception: it exists only if a subscribe got as
// far as parsing its sender, hence the flag.
void Delete(KelReferenceCountedObject *object) {
    auto *s = reinterpret_cast<KelCmcpServerSubscriber *>(reinterpret_cast<char *>(object) -
                                                          offsetof(KelCmcpServerSubscriber, reference));
    KelAllocator *allocator = s->stack->allocator;
    KelStringDestruct(&s->lastBody);
    KelVectorDestruct(&s->resources);
    KelStringDestruct(&s->package);
    if (s->hasSubscriberUri) {
        KelUriDestruct(&s->subscriberUri);
    }
    KelCmcpDialogDestruct(&s->dialog);
    KelMutexDestruct(&s->mutex);
    KelAllocatorDeallocate(allocator, s, sizeof(*s));
}

const KelServerSubscriberPlugIn kPlugIn = {KelCmcpServerSubscriberNotify, KelCmcpServerSubscriberTerminate};
const KelCmcpDialogPlugIn kDialogPlugIn = {ProcessCommand};

}  // namespace

KelCmcpServerSubscriber *KelCmcpServerSubscriberCreate(KelUint32 localTag, KelRemoteEntity *remote,
                                                       KelCmcpSignalingStack *stack) {
    KelAllocator *allocator = stack->allocator;
    auto *s = static_cast<KelCmcpServerSubscriber *>(KelAllocatorAllocate(allocator, sizeof(KelCmcpServerSubscriber)));
    if (s == nullptr) {
        return nullptr;
    }
    // Built first because it is the one part checked for failure; at this point there is just the
    // bare memory to give back.
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        KelAllocatorDeallocate(allocator, s, sizeof(*s));
        return nullptr;
    }
    KelReferenceCountedObjectConstruct(&s->reference, Delete);
    s->subscriber.reference = &s->reference;
    s->subscriber.plugIn = &kPlugIn;
    s->stack = stack;
    // The dialog shares the subscriber's reference count and carries `s` as its owner. A reference
    // on the dialog therefore keeps the whole object alive, which lets the stack's table and
    // HandleCommand deal in dialogs alone.
    KelCmcpDialogConstruct(&s->dialog, localTag, &s->reference, s, remote, stack, &kDialogPlugIn);
    s->hasSubscriberUri = false;
    KelStringConstructDefault(&s->package, allocator);
    KelVectorConstructDefault(&s->resources, allocator);
    KelStringConstructDefault(&s->lastBody, allocator);
    s->state = kNew;
    s->handler = nullptr;
    return s;
}

KelBool KelCmcpServerSubscriberNotify(KelServerSubscriber *i, const char *resource, const char *body) {
    KelCmcpServerSubscriber *s = FromInterface(i);
    KelString uri;
    KelStringConstructDefault(&uri, s->stack->allocator);
    KelBool repeated;
    {
        // Comparing and storing in one locked step keeps two threads with the same body from both
        // sending it. Bodies A, A, B, A go out as A, B, A; the repeated one returns false.
        KelMutexLocker lock(&s->mutex);
        if (s->hasSubscriberUri) {
            KelUriAppendToString(&s->subscriberUri, &uri);
        }
        repeated = KelStringEqualCStr(&s->lastBody, body);
        if (!repeated) {
            KelStringAssignCStr(&s->lastBody, body);
        }
    }
    const char *package = KelStringGetCStr(&s->package);
    KelBool sent = false;
    if (repeated) {
        KEL_LOG_WARNING(kelCmcpServerSubscriberLogCategory, "%s/%s: repeated notify: <%s>", KelStringGetCStr(&uri),
                        package, body);
    } else {
        KEL_LOG_DEBUG(kelCmcpServerSubscriberLogCategory, "%s/%s: sending notify: <%s>", KelStringGetCStr(&uri),
                      package, body);
        KelAllocator *allocator = s->stack->allocator;
        KelCmcpNotify notify;
        if (KelCmcpNotifyConstruct(&notify, resource, package, body, "dummyEtag", allocator) != nullptr) {
            KelCmcpCommandBody commandBody;
            if (KelCmcpCommandBodyConstructNotify(&commandBody, &notify, allocator) != nullptr) {
                // No callback is passed, so true means that the dialog took the command, not that
                // the peer has answered it.
                sent = KelCmcpDialogSendCommand(&s->dialog, &commandBody, nullptr) != nullptr;
                KelCmcpCommandBodyDestruct(&commandBody);
            }
            KelCmcpNotifyDestruct(&notify);
        }
    }
    KelStringDestruct(&uri);
    return sent;
}

void KelCmcpServerSubscriberTerminate(KelServerSubscriber *i) {
    KelCmcpServerSubscriber *s = FromInterface(i);
    KelSubscriptionHandler *handler;
    {
        KelMutexLocker lock(&s->mutex);
        if (s->state == kTerminated) {
            return;
        }
        s->state = kTerminated;
        // Null for the built-in packages, which do not pass through the subscription handler, so
        // no removeSubscription follows for them.
        handler = s->handler;
    }
    if (handler != nullptr && handler->plugIn->removeSubscription != nullptr) {
        handler->plugIn->removeSubscription(handler, &s->subscriber, &s->subscriberUri, KelStringGetCStr(&s->package),
                                            &s->resources);
    }
    // Comes last because it drops the table's reference, which may be the one that keeps `s`
    // alive.
    KelCmcpSignalingStackRemoveDialog_(s->stack, s->dialog.localTag);
}
