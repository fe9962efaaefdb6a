/*
 * Sends conference-control commands for an owning object and brings each reply back to the
 * callback given with the command. KelCmcpDialogSendCommand wraps a body with the two dialog tags,
 * allocates a context, takes a reference on the owner and passes all of it to the signalling
 * stack. ProcessResponse later picks the first reply out of the response, calls back, then frees
 * the context and drops that reference. Commands from the peer take the other direction, through
 * KelCmcpDialogProcessCommand to the owner's plug-in.
 */
#include "Kel/Cmcp/PlugIn/KelCmcpDialog.h"

#include <cstring>

#include "Kel/Cmcp/PlugIn/KelCmcpSignalingStack.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"

namespace {

// Everything the reply to one command needs; one per command sent.
struct ResponseContext {
    // Kept alive by the reference that KelCmcpDialogSendCommand takes and ProcessResponse gives
    // back.
    KelCmcpDialog *dialog;
    KelUint32 selector;
    KelCmcpDialogResponseCallback callback;
};

// Ends one command. A response whose text is empty, does not parse or holds no reply is reported
// like a missing one, except that timedOut is false.
KelBool ProcessResponse(KelTransaction *request, const KelResponse *response, void *context) {
    auto *c = static_cast<ResponseContext *>(context);
    KelCmcpDialog *dialog = c->dialog;
    const KelUint32 id = request != nullptr ? KelTransactionGetId(request) : 0;
    // Without a callback the reply only feeds the log: skip the parse when
    // nobody listens.
    const KelBool wanted = c->callback != nullptr ||
                           KelLogHasListener(KEL_LOG_LEVEL_INFO, kelCmcpSignalingLogCategory) ||
                           KelLogHasListener(KEL_LOG_LEVEL_ERROR, kelCmcpSignalingLogCategory);
    if (wanted) {
        KelCmcpReplies *replies = nullptr;
        if (response != nullptr) {
            const char *text = KelResponseGetUnparsed(response);
            if (text != nullptr && text[0] != '\0') {
                replies = KelCmcpRepliesCreateFromXml(text, dialog->stack->allocator);
                KEL_LOG_RECEIVED(kelCmcpSignalingLogCategory, "%s", text);
            }
        }
        const KelCmcpReply *first = nullptr;
        if (replies != nullptr) {
            const KelCmcpRepliesContent *content = KelCmcpRepliesGetRepliesContent(replies);
            if (KelCmcpRepliesContentGetSelector(content) == KELCMCPREPLIESCONTENT_reply &&
                KelVectorSize(KelCmcpRepliesContentGetReplyConst(content)) != 0) {
                // Points into the parsed replies, so it is valid only until they are destroyed
                // below; a callback has to copy what it wants to keep.
                first = KelCmcpRepliesContentGetReplyConst(content)->begin;
                KelCmcpSignalingStackLogReplies_(replies, id, c->selector, false);
            }
        }
        if (first != nullptr) {
            if (c->callback != nullptr) {
                c->callback(dialog, first, request, false);
            }
        } else {
            KEL_LOG_ERROR(kelCmcpSignalingLogCategory, "%s response received for %s. (Request %u)",
                          response != nullptr ? "Bogus" : "No", KelCmcpCommandName(c->selector), id);
            if (c->callback != nullptr) {
                c->callback(dialog, nullptr, request, response == nullptr);
            }
        }
        if (replies != nullptr) {
            KelCmcpRepliesDestroy(replies);
        }
    }
    // Runs whether or not the reply was wanted. The context goes first because its allocator is
    // reached through the dialog, and dropping the reference may destroy the dialog with its
    // owner.
    KelAllocatorDeallocate(dialog->stack->allocator, c, sizeof(*c));
    KelCmcpDialogRemoveReference(dialog);
    return true;
}

}  // namespace

const char *KelCmcpCommandName(KelUint32 selector) {
    const char *text = KelCmcpCommandBodyEnumsToCStr(selector);
    // The text KELCMCPCOMMANDBODY_conferenceJoin comes back as conferenceJoin. The result points
    // into the original text, and a text without the prefix is returned unchanged.
    static constexpr char prefix[] = "KELCMCPCOMMANDBODY_";
    return std::strncmp(text, prefix, sizeof(prefix) - 1) == 0 ? text + sizeof(prefix) - 1 : text;
}

// The owner is stored without taking a reference on it: the dialog is part of the owner, and such
// a reference would keep the owner alive for ever.
KelCmcpDialog *KelCmcpDialogConstruct(KelCmcpDialog *d, KelUint32 localTag, KelReferenceCountedObject *owner,
                                      void *ownerObject, KelRemoteEntity *remote, KelCmcpSignalingStack *stack,
                                      const KelCmcpDialogPlugIn *plugIn) {
    d->localTag = localTag;
    d->remoteTag.store(0);
    d->owner = owner;
    d->ownerObject = ownerObject;
    d->remote = remote;
    d->stack = stack;
    d->plugIn = plugIn;
    KelRemoteEntityAddReference(remote);
    return d;
}

void KelCmcpDialogDestruct(KelCmcpDialog *d) { KelRemoteEntityRemoveReference(d->remote); }

void KelCmcpDialogAddReference(KelCmcpDialog *d) { KelReferenceCountedObjectAddReference(d->owner); }

void KelCmcpDialogRemoveReference(KelCmcpDialog *d) { KelReferenceCountedObjectRemoveReference(d->owner); }

void KelCmcpDialogProcessCommand(KelCmcpDialog *d, const char *from, const KelCmcpCommand *command,
                                 KelCmcpReply *reply) {
    d->plugIn->processCommand(d, from, command, reply);
}

KelTransaction *KelCmcpDialogSendCommand(KelCmcpDialog *d, const KelCmcpCommandBody *body,
                                         KelCmcpDialogResponseCallback callback) {
    const KelUint32 selector = KelCmcpCommandBodyGetSelector(body);
    // Read once, so that the check below and the dialog ID use the same value even if another
    // thread stores the tag meanwhile.
    const KelUint32 remoteTag = d->remoteTag.load();
    if (remoteTag == 0 && selector != KELCMCPCOMMANDBODY_conferenceJoin && selector != KELCMCPCOMMANDBODY_subscribe) {
        KEL_LOG_ERROR(kelCmcpSignalingLogCategory, "%s missing remote dialog ID", KelCmcpCommandName(selector));
        return nullptr;
    }
    KelAllocator *allocator = d->stack->allocator;
    KelProtocolDialogId id;
    if (KelProtocolDialogIdConstruct(&id, d->localTag, allocator) == nullptr) {
        return nullptr;
    }
    if (remoteTag != 0) {
        KelProtocolDialogIdSetRemote(&id, remoteTag);
    }
    KelTransaction *request = nullptr;
    KelCmcpCommand command;
    if (KelCmcpCommandConstruct(&command, &id, body, allocator) != nullptr) {
        auto *context = static_cast<ResponseContext *>(KelAllocatorAllocate(allocator, sizeof(ResponseContext)));
        if (context != nullptr) {
            *context = {d, selector, callback};
            // Taken before the send, because the reply may be handled on another thread before the
            // send returns.
            KelCmcpDialogAddReference(d);
            request = KelCmcpSignalingStackSendCommands_(d->stack, d->remote, &command, 1, ProcessResponse, context);
            // A null request is taken to mean that ProcessResponse will not run, so the context
            // and the reference are given back here.
            if (request == nullptr) {
                KelAllocatorDeallocate(allocator, context, sizeof(ResponseContext));
                KelCmcpDialogRemoveReference(d);
            }
        }
        KelCmcpCommandDestruct(&command);
    }
    KelProtocolDialogIdDestruct(&id);
    return request;
}
