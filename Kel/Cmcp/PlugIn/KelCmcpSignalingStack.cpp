/*
 * Joins CMCP to the signalling sessions: session messages go into a protocol stack whose requests
 * come back to ProcessRequest, and its outgoing packets leave through a tunnel as session
 * messages. Each command is matched by tag to a dialog, or opens one for a join or subscribe, and
 * the results return as one reply document. Two tables share `mutex`: dialogs by local tag, and
 * focus-side members by the peer's session URI. Each entry owns a reference, taken under the mutex
 * and released outside it. Handlers are called with the mutex free, since they may come back into
 * the stack.
 */
#include "Kel/Cmcp/PlugIn/KelCmcpSignalingStack.h"

#include <cstring>

#include "Kel/Cmcp/PlugIn/KelCmcpMembership.h"
#include "Kel/Cmcp/PlugIn/KelCmcpServerMember.h"
#include "Kel/Cmcp/PlugIn/KelCmcpServerSubscriber.h"
#include "Kel/Cmcp/PlugIn/KelCmcpSubscription.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Signaling/KelSignaling.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

// The three categories hold -1 until KelCmcpPlugInLogInitialize registers them.
KelInt kelCmcpSignalingLogCategory = -1;
KelInt kelCmcpServerSubscriberLogCategory = -1;
KelInt kelCmcpServerMemberLogCategory = -1;

namespace {

// The protocol stack's tunnel for one remote: its packets travel as "CMCP"
// generic messages of one signalling session, on which it holds a reference.
struct KelSessionTunnel {
    // Must stay the first field: the functions below cast a KelPsTunnel pointer straight to the
    // whole struct.
    KelPsTunnel base;
    KelSession *session;
    // A plain pointer without a reference: the remote keeps the tunnel alive, and a reference back
    // would tie the two together for good.
    KelRemoteEntity *remote;
    KelAllocator *allocator;
};

// One packet in the session's hands.
struct TunnelSendContext {
    // Carries what the acknowledgement needs. It is freed by KelSessionTunnelProcessAck once the
    // session took the packet, and by KelSessionTunnelSend when it did not.
    KelSessionTunnel *tunnel;
    KelVector_KelTransactionPtr *transactions;
};

// Both fields are copied out and the context is freed before the remote is told, because the
// allocator is reached through the tunnel and the tunnel may be gone after that call.
void KelSessionTunnelProcessAck(KelSession *, KelVoidPtr userData, KelBool delivered) {
    auto *c = static_cast<TunnelSendContext *>(userData);
    KelSessionTunnel *tunnel = c->tunnel;
    KelVector_KelTransactionPtr *transactions = c->transactions;
    KelAllocatorDeallocate(tunnel->allocator, c, sizeof(*c));
    // The remote holds itself (and so its tunnel) for every packet the tunnel
    // took; this gives that hold back and may destroy both.
    KelRemoteEntityTunnelSendAck(tunnel->remote, delivered, transactions);
}

// Called with the remote's mutex held: takes no reference on the remote (that
// would take the protocol stack's mutex out of order); the remote keeps
// itself for the packet instead.
KelBool KelSessionTunnelSend(KelPsTunnel *t, const char *bytes, KelSizeT length,
                             KelVector_KelTransactionPtr *transactions) {
    auto *tunnel = reinterpret_cast<KelSessionTunnel *>(t);
    auto *c = static_cast<TunnelSendContext *>(KelAllocatorAllocate(tunnel->allocator, sizeof(TunnelSendContext)));
    if (c == nullptr) {
        return false;
    }
    *c = {tunnel, transactions};
    // A false return has to mean that the acknowledgement will not be called, since the context is
    // freed right here; a later call would use and free it a second time.
    if (!KelSessionSendMessageEx(tunnel->session, "CMCP", bytes, length, KelSessionTunnelProcessAck, c)) {
        KelAllocatorDeallocate(tunnel->allocator, c, sizeof(*c));
        return false;
    }
    return true;
}

// Gives back the session reference taken in KelSessionTunnelCreate, so the session outlives each
// tunnel that sends through it.
void KelSessionTunnelDestroy(KelPsTunnel *t) {
    auto *tunnel = reinterpret_cast<KelSessionTunnel *>(t);
    KelSessionRemoveReference(tunnel->session);
    KelAllocatorDeallocate(tunnel->allocator, tunnel, sizeof(*tunnel));
}

const KelPsTunnelPlugIn kTunnelPlugIn = {KelSessionTunnelSend, KelSessionTunnelDestroy};

// The context is the session that was handed to the protocol stack along with the packet or the
// remote's URI. Without a session there is nothing to send through, so no tunnel is made.
KelPsTunnel *KelSessionTunnelCreate(KelRemoteEntity *remote, void *context, KelAllocator *allocator) {
    auto *session = static_cast<KelSession *>(context);
    if (session == nullptr) {
        return nullptr;
    }
    auto *tunnel = static_cast<KelSessionTunnel *>(KelAllocatorAllocate(allocator, sizeof(KelSessionTunnel)));
    if (tunnel == nullptr) {
        return nullptr;
    }
    KelPsTunnelConstructBase(&tunnel->base, &kTunnelPlugIn);
    tunnel->session = session;
    tunnel->remote = remote;
    tunnel->allocator = allocator;
    // Taken after the last step that can fail, so the early returns have no reference to undo.
    KelSessionAddReference(session);
    return &tunnel->base;
}

KelBool InitializeLogCategories(void) { return KelCmcpPlugInLogInitialize(); }

// Listed from the basic modules up to those built on them. The log categories come last, once the
// modules above are up, and need no undoing.
const KelInitTableEntry kPlugInInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelCmcpInitialize, KelCmcpUninitialize},
    {KelSignalingInitialize, KelSignalingUninitialize},
    {KelProtocolStackInitialize, KelProtocolStackUninitialize},
    {InitializeLogCategories, nullptr},
};
// Handed to both the initialize and the uninitialize call, so that the two work on one shared
// count.
KelInt plugInInitCount = 0;

// Tags are handed out as 1, 2, 3 and so on, so the plain value already spreads them evenly over
// the buckets.
KelUint32 HashTag(const KelUint32 *tag) { return *tag; }

// An absent attribute is shown as 0; the value goes into a log line only.
KelUint VersionOf(const KelProtocolVersionMismatch *mismatch) {
    const KelUint *version = KelProtocolVersionMismatchGetCurrentVersionAttribute(mismatch);
    return version != nullptr ? *version : 0;
}

void LogCommands(KelUint32 requestId, const KelCmcpCommands *commands, KelBool outgoing) {
    // Asked first so that the list is not walked and no names are looked up when nobody listens at
    // this level.
    if (!KelLogHasListener(KEL_LOG_LEVEL_INFO, kelCmcpSignalingLogCategory)) {
        return;
    }
    const KelVector<KelCmcpCommand> *list = KelCmcpCommandsGetCommandConst(commands);
    for (const KelCmcpCommand *c = list->begin; c != list->end; ++c) {
        KEL_LOG_INFO(kelCmcpSignalingLogCategory, "%s Request %u <%s>", outgoing ? "--->" : "<---", requestId,
                     KelCmcpCommandName(KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(c))));
    }
}

// Appends ";tag=" and 16 upper-case hexadecimal digits of 8 random bytes.
KelBool AppendRandomTag(KelString *text) {
    KelUint8 bytes[8];
    if (!KelRandomGetBytes(bytes, sizeof(bytes)) || KelStringAppendCStr(text, ";tag=") == nullptr) {
        return false;
    }
    for (KelUint8 b : bytes) {
        if (KelStringAppendFormatted(text, "%02X", b) == nullptr) {
            return false;
        }
    }
    return true;
}

// The insert and the table's reference belong to one locked step; otherwise another thread could
// find and remove the entry before its reference was counted. On false the count is unchanged and
// the caller still has just its own reference to drop.
KelBool AddDialog(KelCmcpSignalingStack *stack, KelCmcpDialog *dialog) {
    KelPair<KelUint32, KelVoidPtr> entry{dialog->localTag, dialog};
    KelMutexLocker lock(&stack->mutex);
    if (!KelUnorderedInsert(&stack->dialogs, &entry).second) {
        return false;
    }
    KelCmcpDialogAddReference(dialog);
    return true;
}

// The dialog under a local tag with one reference for the caller, or null.
KelCmcpDialog *FindDialog(KelCmcpSignalingStack *stack, KelUint32 tag) {
    // The reference is taken before the mutex is released, because RemoveDialog_ on another thread
    // could otherwise drop the last one between the find and the use.
    KelMutexLocker lock(&stack->mutex);
    auto it = KelUnorderedFind(&stack->dialogs, &tag);
    if (it.node == KelUnorderedEnd(&stack->dialogs).node) {
        return nullptr;
    }
    auto *dialog = static_cast<KelCmcpDialog *>(KelListIteratorContentOf(it)->second);
    KelCmcpDialogAddReference(dialog);
    return dialog;
}

// The remote URI of the session behind a remote's tunnel, into text.
KelBool RemoteSessionUri(KelCmcpSignalingStack *stack, KelRemoteEntity *remote, KelString *text) {
    // This is the key of the participant table. It comes from the session and not from the
    // remote's own URI, which can carry a random tag, as in CreateMembership.
    KelSession *session = KelCmcpSignalingStackGetSessionFromRemote_(stack, remote);
    return session != nullptr && KelSessionGetRemoteUri(session, text);
}

// A focus-side member for an unsolicited join: in the dialog table and the
// participant table; the creator's reference is the caller's.
KelCmcpDialog *CreateServerMember(KelCmcpSignalingStack *stack, KelRemoteEntity *remote, KelUint32 peerTag) {
    // A complete member has three references: the creator's, the dialog table's and the
    // participant table's. Each failure below gives back exactly those taken so far.
    KelCmcpServerMember *member = KelCmcpServerMemberCreate(KelCmcpSignalingStackNextTag_(stack), remote, stack);
    if (member == nullptr) {
        return nullptr;
    }
    KelCmcpDialog *dialog = KelCmcpServerMemberGetDialog(member);
    KelCmcpDialogSetRemoteTag(dialog, peerTag);
    // The dialog table comes first, so a failure here has only the creator's reference to release.
    if (!AddDialog(stack, dialog)) {
        KelCmcpServerMemberRemoveReference(member);
        return nullptr;
    }
    KelPair<KelString, KelVoidPtr> entry;
    KelStringConstructDefault(&entry.first, stack->allocator);
    entry.second = member;
    // Stays false when the session or its URI is missing as well as when the insert fails, so one
    // branch below undoes all these cases.
    KelBool inserted = false;
    if (RemoteSessionUri(stack, remote, &entry.first)) {
        KelMutexLocker lock(&stack->mutex);
        // Duplicate keys are allowed because one peer may be in several conferences. Lookups tell
        // its entries apart by conference id, which the join command sets after this.
        inserted = KelUnorderedInsertDuplicate(&stack->participants, &entry).node != nullptr;
        if (inserted) {
            KelCmcpServerMemberAddReference(member);
        }
    }
    if (!inserted) {
        KEL_LOG_ERROR(kelCmcpSignalingLogCategory, "Multimap Insert failed when adding %s",
                      KelStringGetCStr(&entry.first));
        KelStringDestruct(&entry.first);
        // Takes back the dialog table's reference; the next line drops the creator's, which ends
        // the member.
        KelCmcpSignalingStackRemoveDialog_(stack, dialog->localTag);
        KelCmcpServerMemberRemoveReference(member);
        return nullptr;
    }
    KelStringDestruct(&entry.first);
    return dialog;
}

// Unlike a member, a subscriber goes into the dialog table alone. The returned dialog shares the
// subscriber's count, so the creator's reference passes to the caller with it.
KelCmcpDialog *CreateServerSubscriber(KelCmcpSignalingStack *stack, KelRemoteEntity *remote, KelUint32 peerTag) {
    KelCmcpServerSubscriber *subscriber =
        KelCmcpServerSubscriberCreate(KelCmcpSignalingStackNextTag_(stack), remote, stack);
    if (subscriber == nullptr) {
        return nullptr;
    }
    KelCmcpDialog *dialog = KelCmcpServerSubscriberGetDialog(subscriber);
    KelCmcpDialogSetRemoteTag(dialog, peerTag);
    if (!AddDialog(stack, dialog)) {
        KelServerSubscriberRemoveReference(KelCmcpServerSubscriberGetSubscriber(subscriber));
        return nullptr;
    }
    return dialog;
}

// Handles one command of a packet; the reply is constructed here. False
// when the reply cannot be built.
KelBool HandleCommand(KelCmcpSignalingStack *stack, KelRemoteEntity *remote, const char *from,
                      const KelCmcpCommand *command, KelCmcpReply *reply) {
    KelAllocator *allocator = stack->allocator;
    const KelProtocolDialogId *id = KelProtocolHeaderInfoGetDialogId(KelCmcpCommandGetBase_(command));
    // Tags are named from the sender's side: "local" is the peer's tag and "remote", if present,
    // is ours. The reply keeps that view: a subscribe from peer tag 7 that opens our dialog 3 is
    // answered with local 7, remote 3.
    const KelUint32 peerTag = *KelProtocolDialogIdGetLocal(id);
    const KelUint *ourTag = KelProtocolDialogIdGetRemote(id);
    KelInt result = KEL_CMCP_OK;
    KelCmcpDialog *dialog = nullptr;
    // A command that names our tag belongs to an open dialog. One without it can only open a
    // dialog, and only if it is a join or a subscribe.
    if (ourTag != nullptr) {
        dialog = FindDialog(stack, *ourTag);
        if (dialog == nullptr) {
            result = KEL_CMCP_UNKNOWN_DIALOG;
        } else if (dialog->remote != remote) {
            // Tags are small numbers anyone can guess: a dialog takes
            // commands only from the peer it was opened with.
            KelCmcpDialogRemoveReference(dialog);
            dialog = nullptr;
            result = KEL_CMCP_UNKNOWN_DIALOG;
        } else {
            // 0 stands for a peer tag not known yet. With 0 stored, a command from tag 9 stores 9
            // and passes. A later 9 fails the exchange, which loads 9 into `expected`, and passes
            // as equal; a later 5 differs and is answered as an unknown dialog.
            KelUint32 expected = 0;
            // The peer's first command into a dialog this side opened names
            // its tag; later ones must carry the same.
            if (!dialog->remoteTag.compare_exchange_strong(expected, peerTag) && expected != peerTag) {
                KelCmcpDialogRemoveReference(dialog);
                dialog = nullptr;
                result = KEL_CMCP_UNKNOWN_DIALOG;
            }
        }
    } else {
        const KelUint32 selector = KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(command));
        KelBool haveHandler;
        {
            // Only the presence of a handler is noted here. The pointer is read again when the
            // join or subscription reaches it, so a handler cleared in between is noticed there. A
            // subscribe needs a subscription handler even for the built-in packages.
            KelMutexLocker lock(&stack->mutex);
            haveHandler = selector == KELCMCPCOMMANDBODY_conferenceJoin ? stack->membershipHandler != nullptr
                                                                        : stack->subscriptionHandler != nullptr;
        }
        if (selector == KELCMCPCOMMANDBODY_conferenceJoin || selector == KELCMCPCOMMANDBODY_subscribe) {
            if (!haveHandler) {
                result = KEL_CMCP_NOT_IMPLEMENTED;
            } else {
                dialog = selector == KELCMCPCOMMANDBODY_conferenceJoin ? CreateServerMember(stack, remote, peerTag)
                                                                       : CreateServerSubscriber(stack, remote, peerTag);
                if (dialog == nullptr) {
                    result = KEL_CMCP_UNKNOWN_DIALOG;
                }
                // The creator's reference serves as the dispatch reference.
            }
        } else {
            result = KEL_CMCP_UNKNOWN_DIALOG;
        }
    }
    // No dialog took the command, so the reply repeats the peer's own dialog id together with the
    // reason.
    if (dialog == nullptr) {
        return KelCmcpReplyConstruct(reply, id, result, allocator) != nullptr;
    }
    KelProtocolDialogId replyId;
    KelBool built = KelProtocolDialogIdConstruct(&replyId, peerTag, allocator) != nullptr;
    if (built) {
        KelProtocolDialogIdSetRemote(&replyId, dialog->localTag);
        // The reply starts as OK and the dialog overwrites the result if it refuses. It is built
        // before the command runs, so a command whose reply cannot be built is not carried out.
        built = KelCmcpReplyConstruct(reply, &replyId, KEL_CMCP_OK, allocator) != nullptr;
        KelProtocolDialogIdDestruct(&replyId);
    }
    if (built) {
        KelCmcpDialogProcessCommand(dialog, from, command, reply);
    }
    // Ends the dispatch reference from FindDialog or from the creator. Until here it kept the
    // dialog alive, even if the command itself removed it from the table, as an unsubscribe does.
    KelCmcpDialogRemoveReference(dialog);
    return built;
}

// Used wherever ProcessRequest has no reply document to send, so that the transaction is still
// handed back to the remote.
void SendNoResponse(KelRemoteEntity *remote, KelTransaction *transaction) {
    KelRemoteEntitySendResponse(remote, nullptr, transaction);
}

// Parses the packet's commands, runs them in order, collects one reply for each that ran and sends
// them together. Each path through it makes exactly one KelRemoteEntitySendResponse call for the
// transaction, with or without a document.
void ProcessRequest(KelProtocolStack *, KelRemoteEntity *remote, KelTransaction *transaction,
                    const KelRequest *request, void *userData) {
    auto *stack = static_cast<KelCmcpSignalingStack *>(userData);
    KelAllocator *allocator = stack->allocator;
    const KelUint32 requestId = KelTransactionGetId(transaction);
    const char *text = KelRequestGetUnparsed(request);
    // Null and empty text skip the parser and are treated like text that does not parse.
    KelCmcpCommands *commands =
        text != nullptr && text[0] != '\0' ? KelCmcpCommandsCreateFromXml(text, allocator) : nullptr;
    if (commands == nullptr) {
        KEL_LOG_ERROR(kelCmcpSignalingLogCategory, "Could not parse request %u", requestId);
        SendNoResponse(remote, transaction);
        return;
    }
    KEL_LOG_RECEIVED(kelCmcpSignalingLogCategory, "%s", text);
    LogCommands(requestId, commands, false);
    // A wrong version ends the request before any command runs, and the peer gets no reply
    // document.
    if (!KelCmcpCommandsCheckVersion(commands)) {
        KEL_LOG_ERROR(kelCmcpSignalingLogCategory, "Invalid CMCP version used by %s", KelRemoteEntityGetUri(remote));
        KelCmcpCommandsDestroy(commands);
        SendNoResponse(remote, transaction);
        return;
    }
    const char *from = KelCmcpCommandsGetFrom(commands);
    const KelUint *atomicAttr = KelCmcpCommandsGetAtomicAttribute(commands);
    // With a value of 2 or 3 the loop below stops after the first result other than OK. Of three
    // commands where the second fails, the first stays carried out, the second's reply is still
    // sent and the third is not run. With other values, or no attribute, a failing result does not
    // stop the loop.
    const KelBool atomic = atomicAttr != nullptr && (*atomicAttr == 2 || *atomicAttr == 3);
    const KelVector<KelCmcpCommand> *list = KelCmcpCommandsGetCommandConst(commands);
    // For the log only: the replies carry no command name, so they are all logged under the first
    // command's. 0 stands for an empty list.
    const KelUint32 firstSelector =
        KelVectorSize(list) != 0 ? static_cast<KelUint32>(KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(list->begin)))
                                 : 0u;
    KelVector<KelCmcpReply> replies;
    KelVectorConstructDefault(&replies, allocator);
    KelBool ok = true;
    for (const KelCmcpCommand *c = list->begin; ok && c != list->end; ++c) {
        KelCmcpReply reply;
        // On false there is no constructed reply, so the loop must leave before the destruct
        // below.
        if (!HandleCommand(stack, remote, from, c, &reply)) {
            ok = false;
            break;
        }
        // Read before the reply is destroyed two lines further down, as the atomic check still
        // needs it.
        const KelInt result = *KelCmcpReplyGetResultAttribute(&reply);
        ok = KelVectorPushBack(&replies, &reply);
        KelCmcpReplyDestruct(&reply);
        if (atomic && result != KEL_CMCP_OK) {
            break;
        }
    }
    // Becomes true only after content, root, encoding and response have all succeeded; a failure
    // at any of these levels falls through to SendNoResponse, and each level destroys what it
    // built.
    KelBool sent = false;
    KelString encoded;
    KelStringConstructDefault(&encoded, allocator);
    KelCmcpRepliesContent content;
    if (ok && KelCmcpRepliesContentConstructReply(&content, &replies, allocator) != nullptr) {
        KelCmcpReplies root;
        if (KelCmcpRepliesConstruct(&root, KelRemoteEntityGetLocalUri(remote), &content,
                                    KelCmcpRepliesGetVersionNumber(), allocator) != nullptr) {
            if (KelCmcpRepliesEncodeRoot(&root, false, true, &encoded)) {
                KelResponse response;
                if (KelResponseConstruct(&response, KelStringGetCStr(&encoded), 0, allocator) != nullptr) {
                    KelRemoteEntitySendResponse(remote, &response, transaction);
                    KelResponseDestruct(&response);
                    sent = true;
                    KEL_LOG_SENT(kelCmcpSignalingLogCategory, "%s", KelStringGetCStr(&encoded));
                    KelCmcpSignalingStackLogReplies_(&root, requestId, firstSelector, true);
                }
            }
            KelCmcpRepliesDestruct(&root);
        }
        KelCmcpRepliesContentDestruct(&content);
    }
    if (!sent) {
        SendNoResponse(remote, transaction);
    }
    KelStringDestruct(&encoded);
    KelVectorDestruct(&replies);
    KelCmcpCommandsDestroy(commands);
}

}  // namespace

// Registering a name again gives back its index, also after the log module
// was restarted (a handle kept from before would name nothing).
KelBool KelCmcpPlugInLogInitialize(void) {
    kelCmcpServerMemberLogCategory = KelLogRegisterCategory("KelCmcpServerMember", "Cmcp Server Member");
    kelCmcpSignalingLogCategory = KelLogRegisterCategory("KelCmcpSignaling", "CMCP Signaling Stack");
    kelCmcpServerSubscriberLogCategory = KelLogRegisterCategory("KelCmcpServerSubscriber", "CMCP Server Subscriber");
    return true;
}

KelBool KelCmcpPlugInInitialize(void) {
    // The entry count is computed from the table, so a new row needs no change here or in the
    // uninitialize function.
    return KelInitTableInitializeEx(kPlugInInitTable, sizeof(kPlugInInitTable) / sizeof(kPlugInInitTable[0]),
                                    &plugInInitCount);
}

void KelCmcpPlugInUninitialize(void) {
    KelInitTableUninitializeEx(kPlugInInitTable, sizeof(kPlugInInitTable) / sizeof(kPlugInInitTable[0]),
                               &plugInInitCount);
}

// Each step that can fail undoes the earlier ones in reverse order, so after null the memory holds
// nothing to destruct.
KelCmcpSignalingStack *KelCmcpSignalingStackConstruct(KelCmcpSignalingStack *s, KelTimerManager *timerManager,
                                                      KelAllocator *allocator) {
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        return nullptr;
    }
    // The stack itself is passed as the user data that ProcessRequest gets back.
    if (KelProtocolStackConstruct(&s->protocolStack, timerManager, s, allocator) == nullptr) {
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    KelTransactionConfigConstructReliable(&s->reliableConfig);
    KelTransactionConfigConstructUnreliable(&s->unreliableConfig);
    if (KelUnorderedConstruct(&s->dialogs, HashTag, 16, allocator, allocator) == nullptr) {
        KelProtocolStackDestruct(&s->protocolStack);
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    if (KelUnorderedConstruct(&s->participants, KelStringHash, 16, allocator, allocator) == nullptr) {
        KelUnorderedDestruct(&s->dialogs);
        KelProtocolStackDestruct(&s->protocolStack);
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    KelTransactionConfigSetSendDelay(&s->reliableConfig, 0);
    KelTransactionConfigSetSendDelay(&s->unreliableConfig, 0);
    // Starts at 1 because 0 is the mark for a tag not known yet, as HandleCommand uses it on a
    // dialog's remote tag.
    s->nextTag = 1;
    s->membershipHandler = nullptr;
    s->subscriptionHandler = nullptr;
    s->allocator = allocator;
    // Registered when the fields that ProcessRequest relies on have been set.
    KelProtocolStackRegisterRequestCallback(&s->protocolStack, ProcessRequest);
    return s;
}

// Stops the protocol stack first, then empties both tables, and destroys the protocol stack only
// after the dialogs have been released, since they point at its remotes.
void KelCmcpSignalingStackDestruct(KelCmcpSignalingStack *s) {
    KelProtocolStackStop(&s->protocolStack);
    // What is still in the tables loses the tables' references, outside the mutex.
    KelVector<KelVoidPtr> members;
    KelVector<KelVoidPtr> dialogs;
    KelVectorConstructDefault(&members, s->allocator);
    KelVectorConstructDefault(&dialogs, s->allocator);
    {
        // Pointers are moved to local vectors under the mutex and released after it. Dropping a
        // last reference runs the owner's delete function, and one that came back into the stack
        // would wait for a mutex its own thread holds.
        KelMutexLocker lock(&s->mutex);
        for (auto it = KelUnorderedBegin(&s->participants); it.node != KelUnorderedEnd(&s->participants).node;
             it.node = it.node->next) {
            KelVectorPushBack(&members, &KelListIteratorContentOf(it)->second);
        }
        KelUnorderedClear(&s->participants);
        for (auto it = KelUnorderedBegin(&s->dialogs); it.node != KelUnorderedEnd(&s->dialogs).node;
             it.node = it.node->next) {
            KelVectorPushBack(&dialogs, &KelListIteratorContentOf(it)->second);
        }
        KelUnorderedClear(&s->dialogs);
    }
    // A focus-side member can appear in both lists. That is intended: it has one reference for
    // each table, and each loop drops one.
    for (KelVoidPtr *m = members.begin; m != members.end; ++m) {
        KelCmcpServerMemberRemoveReference(static_cast<KelCmcpServerMember *>(*m));
    }
    for (KelVoidPtr *d = dialogs.begin; d != dialogs.end; ++d) {
        KelCmcpDialogRemoveReference(static_cast<KelCmcpDialog *>(*d));
    }
    KelVectorDestruct(&dialogs);
    KelVectorDestruct(&members);
    KelUnorderedDestruct(&s->participants);
    KelUnorderedDestruct(&s->dialogs);
    KelProtocolStackDestruct(&s->protocolStack);
    KelMutexDestruct(&s->mutex);
}

KelBool KelCmcpSignalingStackStart(KelCmcpSignalingStack *s) { return KelProtocolStackStart(&s->protocolStack); }

void KelCmcpSignalingStackStop(KelCmcpSignalingStack *s) { KelProtocolStackStop(&s->protocolStack); }

// Opens nothing itself: it tells the protocol stack that remotes under this local URI are reached
// through tunnels made by KelSessionTunnelCreate.
KelBool KelCmcpSignalingStackAddListener(KelCmcpSignalingStack *s, const KelUri *localUri) {
    KelString text;
    KelStringConstructDefault(&text, s->allocator);
    if (KelUriAppendToString(localUri, &text)) {
        KelProtocolStackSetTunnelInfo(&s->protocolStack, KelStringGetCStr(&text), &s->reliableConfig,
                                      KelSessionTunnelCreate);
    }
    KelStringDestruct(&text);
    return true;
}

KelMembership *KelCmcpSignalingStackCreateMembership(KelCmcpSignalingStack *s, const char *conference,
                                                     KelSession *session, KelMembershipHandler *handler,
                                                     const char *meshId) {
    KelString uri;
    KelStringConstructDefault(&uri, s->allocator);
    KelRemoteEntity *remote = nullptr;
    // A remote of its own per membership: the peer's URI with a random tag.
    if (KelSessionGetRemoteUri(session, &uri) && AppendRandomTag(&uri)) {
        remote = KelProtocolStackGetRemoteTunnel(&s->protocolStack, KelStringGetCStr(&uri), session);
    }
    if (remote == nullptr) {
        KEL_LOG_ERROR(kelCmcpSignalingLogCategory, "No conference control peer for %s",
                      conference != nullptr ? conference : "");
        KelStringDestruct(&uri);
        return nullptr;
    }
    KelCmcpMembership *membership = KelCmcpMembershipCreate(KelCmcpSignalingStackNextTag_(s), remote,
                                                            conference != nullptr ? conference : "", handler, meshId, s);
    // The local URI named in this remote's packets carries a tag of its own.
    KelStringAssignCStr(&uri, "");
    // Reuses the string to hold just the suffix. If no random bytes can be had, the membership
    // goes on without this local tag, while the missing tag above is a failure.
    if (AppendRandomTag(&uri)) {
        KelRemoteEntityAddLocalTag_(remote, KelStringGetCStr(&uri));
    }
    KelStringDestruct(&uri);
    KelMembership *result = nullptr;
    if (membership != nullptr) {
        // Only a membership in the dialog table can receive commands from the peer, so one that
        // cannot be added is given up. On success the creator's reference goes to the caller.
        if (AddDialog(s, KelCmcpMembershipGetDialog(membership))) {
            result = KelCmcpMembershipGetMembership(membership);
        } else {
            KelMembershipRemoveReference(KelCmcpMembershipGetMembership(membership));
        }
    }
    // The reference this function got with the remote; it is dropped whether or not a membership
    // came out.
    KelRemoteEntityRemoveReference(remote);
    return result;
}

// Affects later joins only, because a member stores the handler it was given when it joined. With
// null, new joins are answered KEL_CMCP_NOT_IMPLEMENTED.
void KelCmcpSignalingStackSetMembershipHandler(KelCmcpSignalingStack *s, KelServerMembershipHandler *handler) {
    KelMutexLocker lock(&s->mutex);
    s->membershipHandler = handler;
}

// With null, each subscribe that would open a dialog is refused, those for the built-in packages
// included. Subscriptions already taken keep the handler they stored.
void KelCmcpSignalingStackSetSubscriptionHandler(KelCmcpSignalingStack *s, KelSubscriptionHandler *handler) {
    KelMutexLocker lock(&s->mutex);
    s->subscriptionHandler = handler;
}

void KelCmcpSignalingStackProcessMessage(KelCmcpSignalingStack *s, KelSession *session, const char *text) {
    if (text == nullptr) {
        return;
    }
    // The session goes along as the tunnel context, which is how a remote first met in this packet
    // gets a tunnel back to its sender.
    KelProtocolStackProcessPacketFromTunnel(&s->protocolStack, text, std::strlen(text), session);
}

// Wraps the commands in a root naming this side's URI, encodes it and sends it as one request.
// Null means that a step failed and no request was made, so the caller should not wait for the
// callback.
KelTransaction *KelCmcpSignalingStackSendCommands_(KelCmcpSignalingStack *s, KelRemoteEntity *remote,
                                                   const KelCmcpCommand *commands, KelSizeT count,
                                                   KelTransactionCallback callback, void *context) {
    KelAllocator *allocator = s->allocator;
    KelCmcpCommands root;
    if (KelCmcpCommandsConstruct(&root, KelRemoteEntityGetLocalUri(remote), commands, count,
                                 KelCmcpCommandsGetVersionNumber(), allocator) == nullptr) {
        return nullptr;
    }
    KelString text;
    KelStringConstructDefault(&text, allocator);
    KelTransaction *request = nullptr;
    if (KelCmcpCommandsEncodeRoot(&root, false, true, &text)) {
        KelRequest envelope;
        if (KelRequestConstruct(&envelope, KelStringGetCStr(&text), 0, allocator) != nullptr) {
            request = KelRemoteEntitySendRequest(remote, &envelope, callback, context);
            KelRequestDestruct(&envelope);
        }
    }
    // Logged after the send because the transaction's id is known only then, and so that the log
    // shows just the requests that were made.
    if (request != nullptr) {
        KEL_LOG_SENT(kelCmcpSignalingLogCategory, "%s", KelStringGetCStr(&text));
        LogCommands(KelTransactionGetId(request), &root, true);
    }
    KelStringDestruct(&text);
    KelCmcpCommandsDestruct(&root);
    return request;
}

KelSubscription *KelCmcpSignalingStackCreateSubscription_(KelCmcpSignalingStack *s, KelRemoteEntity *remote,
                                                          const char *package, const KelVector_KelString *resources,
                                                          KelSubscriptionEventHandler *handler) {
    KelCmcpSubscription *subscription =
        KelCmcpSubscriptionCreate(KelCmcpSignalingStackNextTag_(s), remote, package, resources, handler, s);
    if (subscription == nullptr) {
        return nullptr;
    }
    // As with a membership, a subscription that cannot enter the dialog table is given up; on
    // success the caller gets the creator's reference.
    if (!AddDialog(s, KelCmcpSubscriptionGetDialog(subscription))) {
        KelSubscriptionRemoveReference(KelCmcpSubscriptionGetSubscription(subscription));
        return nullptr;
    }
    return KelCmcpSubscriptionGetSubscription(subscription);
}

// A tag that is no longer in the table is ignored, so ending a dialog twice has no further effect.
void KelCmcpSignalingStackRemoveDialog_(KelCmcpSignalingStack *s, KelUint32 localTag) {
    KelCmcpDialog *dialog = nullptr;
    {
        KelMutexLocker lock(&s->mutex);
        auto it = KelUnorderedFind(&s->dialogs, &localTag);
        if (it.node == KelUnorderedEnd(&s->dialogs).node) {
            return;
        }
        dialog = static_cast<KelCmcpDialog *>(KelListIteratorContentOf(it)->second);
        KelUnorderedErase(&s->dialogs, it);
    }
    // Outside the mutex, because this may be the last reference and run the owner's delete
    // function.
    KelCmcpDialogRemoveReference(dialog);
}

// Takes the mutex itself, so callers must not hold it; they fetch the tag first and lock again in
// AddDialog.
KelUint32 KelCmcpSignalingStackNextTag_(KelCmcpSignalingStack *s) {
    KelMutexLocker lock(&s->mutex);
    return s->nextTag++;
}

void KelCmcpSignalingStackRemoveParticipant_(KelCmcpSignalingStack *s, KelCmcpServerMember *member) {
    KelString uri;
    KelStringConstructDefault(&uri, s->allocator);
    KelCmcpServerMember *removed = nullptr;
    // Builds the key in the same way as CreateServerMember did. If the session's URI cannot be
    // had, no entry can be found and the table stays as it is.
    if (RemoteSessionUri(s, KelCmcpServerMemberGetDialog(member)->remote, &uri)) {
        KelMutexLocker lock(&s->mutex);
        auto range = KelUnorderedEqualRange(&s->participants, &uri);
        for (auto it = range.first; it.node != range.second.node; it.node = it.node->next) {
            auto *candidate = static_cast<KelCmcpServerMember *>(KelListIteratorContentOf(it)->second);
            if (KelStringEqual(KelCmcpServerMemberGetConferenceId(candidate),
                               KelCmcpServerMemberGetConferenceId(member))) {
                // The pointer is saved before the erase, and the loop ends right after it because
                // the iterator's node is gone.
                removed = candidate;
                KelUnorderedErase(&s->participants, it);
                break;
            }
        }
    }
    KelStringDestruct(&uri);
    // Drops the participant table's reference, after the mutex has been released.
    if (removed != nullptr) {
        KelCmcpServerMemberRemoveReference(removed);
    }
}

// The caller must release the member it gets. The key narrows the search to one peer, and the walk
// then compares conference ids: with entries for A and B under that peer, asking for B passes over
// A.
KelCmcpServerMember *KelCmcpSignalingStackCheckOutParticipant_(KelCmcpSignalingStack *s, const char *remoteUri,
                                                               const char *conference) {
    KelString key;
    if (KelStringConstructCStr(&key, remoteUri, s->allocator) == nullptr) {
        return nullptr;
    }
    KelCmcpServerMember *found = nullptr;
    {
        KelMutexLocker lock(&s->mutex);
        auto range = KelUnorderedEqualRange(&s->participants, &key);
        for (auto it = range.first; it.node != range.second.node; it.node = it.node->next) {
            auto *candidate = static_cast<KelCmcpServerMember *>(KelListIteratorContentOf(it)->second);
            if (KelStringEqualCStr(KelCmcpServerMemberGetConferenceId(candidate), conference)) {
                found = candidate;
                // Taken while the mutex still keeps RemoveParticipant_ from erasing the entry and
                // dropping its reference.
                KelCmcpServerMemberAddReference(found);
                break;
            }
        }
    }
    KelStringDestruct(&key);
    return found;
}

KelSession *KelCmcpSignalingStackGetSessionFromRemote_(KelCmcpSignalingStack *, KelRemoteEntity *remote) {
    // Set before the remote was published and never changed.
    KelPsTunnel *tunnel = remote->tunnel;
    // No reference is added: the session is good for as long as the remote keeps its tunnel. The
    // cast relies on the tunnel coming from KelSessionTunnelCreate, the factory that AddListener
    // registers.
    return tunnel != nullptr ? reinterpret_cast<KelSessionTunnel *>(tunnel)->session : nullptr;
}

void KelCmcpSignalingStackJoinConference_(KelCmcpSignalingStack *s, KelServerMember *member,
                                          KelServerMembershipHandler **handler, KelSession *session,
                                          const char *conference, const char *meshId, KelBool *accepted) {
    {
        // The handler is written to the caller's variable before it is called, so a member that is
        // accepted or terminated from inside joinConference already knows it. The mutex is free
        // again by then.
        KelMutexLocker lock(&s->mutex);
        *handler = s->membershipHandler;
    }
    KelServerMembershipHandler *h = *handler;
    // Without a handler, or one without the operation, the join counts as not accepted.
    if (h != nullptr && h->plugIn->joinConference != nullptr) {
        *accepted = h->plugIn->joinConference(h, member, session, conference, meshId);
    } else {
        *accepted = false;
    }
}

void KelCmcpSignalingStackAddSubscription_(KelCmcpSignalingStack *s, KelServerSubscriber *subscriber,
                                           KelSubscriptionHandler **handler, const KelUri *subscriberUri,
                                           const char *package, const KelVector_KelString *resources,
                                           KelInt *result) {
    {
        KelMutexLocker lock(&s->mutex);
        *handler = s->subscriptionHandler;
    }
    KelSubscriptionHandler *h = *handler;
    // Unlike in the join above, a missing handler leaves `result` as it was, so the caller has to
    // preset the code that applies then; Subscribe presets the one for an unknown package.
    if (h != nullptr && h->plugIn->addSubscription != nullptr) {
        *result = h->plugIn->addSubscription(h, subscriber, subscriberUri, package, resources);
    }
}

// One selector names the command for the whole list, so the replies to a packet of mixed commands
// are all logged under the same name.
void KelCmcpSignalingStackLogReplies_(const KelCmcpReplies *replies, KelUint32 requestId, KelUint32 selector,
                                      KelBool outgoing) {
    const KelCmcpRepliesContent *content = KelCmcpRepliesGetRepliesContent(replies);
    if (KelCmcpRepliesContentGetSelector(content) == KELCMCPREPLIESCONTENT_reply) {
        const KelVector<KelCmcpReply> *list = KelCmcpRepliesContentGetReplyConst(content);
        for (const KelCmcpReply *r = list->begin; r != list->end; ++r) {
            const KelInt result = *KelCmcpReplyGetResultAttribute(r);
            // Results from 200 to 299 are logged as information and the rest as errors: 200 and
            // 299 are information, 199, 300 and 405 are errors.
            KEL_LOG_AT_(result >= 200 && result <= 299 ? KEL_LOG_LEVEL_INFO : KEL_LOG_LEVEL_ERROR,
                        kelCmcpSignalingLogCategory, "%s Response %u <%s>: %s", outgoing ? "--->" : "<---",
                        requestId, KelCmcpCommandName(selector), KelCmcpResultCodeToStr(result));
        }
    } else if (KelCmcpRepliesContentGetSelector(content) == KELCMCPREPLIESCONTENT_versionMismatch) {
        // Shows this side's version next to the one the peer reports, with 0 for a peer that
        // reports none.
        KEL_LOG_ERROR(kelCmcpSignalingLogCategory, "Version mismatch: Local = %d, %s = %u",
                      KelCmcpCommandsGetVersionNumber(), KelCmcpRepliesGetFrom(replies),
                      VersionOf(KelCmcpRepliesContentGetVersionMismatch(content)));
    }
}
