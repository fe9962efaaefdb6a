/*
 * Routes SCIP traffic between the protocol stack and the dialogs, which sit in a table keyed by
 * their local tag. An incoming request is parsed, its commands are matched to a dialog or open a
 * new one, and the collected replies go back in one response. In the other direction the create
 * functions look up the remote entity, take a tag, build the object, bind it to its peer and enter
 * it in the table, which holds one reference until the dialog is removed. One mutex guards the
 * table and the tag counter; a second guards the installed handlers and stays locked while the
 * code here calls them. Membership work goes to an embedded CMCP stack, which starts before the
 * protocol stack and stops after it.
 */
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Scip/PlugIn/KelScipPublication.h"
#include "Kel/Scip/PlugIn/KelScipSessionDialog.h"
#include "Kel/Scip/PlugIn/KelScipSubscription.h"
#include "Kel/Signaling/KelProtocolConversions.h"
#include "Kel/Signaling/KelSignaling.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

// Both indices are -1 until InitializeLog has run as the last entry of the init table.
KelInt kelScipSignalingLogCategory = -1;
KelInt kelScipSessionDialogLogCategory = -1;

namespace {

// Registering a name again gives back its index, also after the log module
// was restarted.
KelBool InitializeLog(void) {
    kelScipSignalingLogCategory = KelLogRegisterCategory("KelScipSignaling", "SCIP Signaling Stack");
    kelScipSessionDialogLogCategory = KelLogRegisterCategory("KelScipSessionDialog", "SCIP Session Dialog");
    // The indices are not checked, so logging cannot make the plug-in's initialization fail.
    return true;
}

// The entries stand in order of dependency. InitializeLog comes last because it needs the log
// module running, and it has no counterpart because nothing is undone for the categories.
const KelInitTableEntry kPlugInInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelSignalingInitialize, KelSignalingUninitialize},
    {KelScipInitialize, KelScipUninitialize},
    {KelProtocolStackInitialize, KelProtocolStackUninitialize},
    {KelCmcpPlugInInitialize, KelCmcpPlugInUninitialize},
    {InitializeLog, nullptr},
};
// Both entry points below pass this count to the table functions, so calls to initialize and
// uninitialize belong in pairs.
KelInt plugInInitCount = 0;

// The initializers are positional: their order has to match the fields of KelSignalingStackPlugIn.
// One constant table serves every stack, and the functions in it find their instance through
// StackOf.
const KelSignalingStackPlugIn kPlugIn = {
    KelScipSignalingStackGetListeners,       KelScipSignalingStackCreateSession,
    KelScipSignalingStackCreateMembership,   KelScipSignalingStackCreateSubscription,
    KelScipSignalingStackCreatePublication,  KelScipSignalingStackSetSessionHandler,
    KelScipSignalingStackSetMembershipHandler, KelScipSignalingStackSetSubscriptionHandler,
    KelScipSignalingStackSetPresentityHandler,
};

// The cast holds as long as the generic part is the first member of
// KelScipSignalingStackInterface. The pointer read here is set in KelScipSignalingStackConstruct,
// so a KelSignalingStack of another implementation must not be passed in.
KelScipSignalingStack *StackOf(KelSignalingStack *s) {
    return reinterpret_cast<KelScipSignalingStackInterface *>(s)->stack;
}

// Tags come from a counter, so neighbouring values already differ in their low bits and need no
// further mixing.
KelUint32 HashTag(const KelUint32 *tag) { return *tag; }

// An absent attribute gives 0. The value goes into a log line and decides nothing.
KelUint KelVersionOf(const KelProtocolVersionMismatch *mismatch) {
    const KelUint *version = KelProtocolVersionMismatchGetCurrentVersionAttribute(mismatch);
    return version != nullptr ? *version : 0;
}

// The name of a command kind as its element is named.
const char *CommandName(KelUint32 selector) {
    // The name is what follows the last underscore: a text of KELSCIPCOMMANDBODY_publish gives
    // publish. A text without an underscore is returned whole. The result points into the string
    // from KelScipCommandBodyEnumsToCStr, so there is nothing to free.
    const char *text = KelScipCommandBodyEnumsToCStr(selector);
    const char *underscore = std::strrchr(text, '_');
    return underscore != nullptr ? underscore + 1 : text;
}

// Writes one line per command. The transaction id is what ties these lines to the response lines
// of KelScipSignalingStackLogReplies_, and the arrow points right for what this side sends.
void LogCommands(KelUint32 transactionId, const KelScipCommands *commands, KelBool outgoing) {
    const KelVector<KelScipCommand> *list = KelScipCommandsGetCommandConst(commands);
    for (const KelScipCommand *c = list->begin; c != list->end; ++c) {
        KEL_LOG_INFO(kelScipSignalingLogCategory, "%s Request %u <%s>", outgoing ? "--->" : "<---", transactionId,
                     CommandName(KelScipCommandBodyGetSelector(KelScipCommandGetCommandBody(c))));
    }
}

// A referenced remote entity for a scip URI, or null after a log line. One
// entity serves every user at the same host, port and transport.
KelRemoteEntity *GetRemoteByUri(const KelUri *uri, KelScipSignalingStack *stack, const KelTransportAddress *address) {
    // The comparison is case-sensitive, so the scheme has to arrive in lower case.
    if (std::strcmp(KelUriGetScheme(uri), "scip") != 0) {
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "Invalid URI. Not SCIP");
        return nullptr;
    }
    // There is no default transport: a URI without this parameter is refused, even when the caller
    // supplies an address.
    const char *transportName = KelUriGetTransportParam(uri);
    if (transportName == nullptr) {
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "URI does not specify a transport");
        return nullptr;
    }
    KelTransport *transport = KelTransportManagerGetTransport(KelTransportManagerGetDefault(), transportName);
    if (transport == nullptr) {
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "No transport registered for %s", transportName);
        return nullptr;
    }
    // The user name is dropped from a copy because the caller's URI is const. The text of that
    // copy is the key under which the protocol stack looks up the entity, so two users at one host
    // and port produce the same key.
    KelUri key;
    if (KelUriConstructCopy(&key, uri) == nullptr) {
        return nullptr;
    }
    KelString keyText;
    KelStringConstructDefault(&keyText, stack->messageAllocator);
    KelRemoteEntity *remote = nullptr;
    if (KelUriSetName(&key, nullptr) && KelUriAppendToString(&key, &keyText)) {
        // An address from the caller wins over the host and port in the URI. The URI still
        // supplies the key, so the entity is named by the URI even when its traffic goes
        // elsewhere.
        if (address != nullptr) {
            remote = KelProtocolStackGetRemote(&stack->protocolStack, KelStringGetCStr(&keyText), transport, address);
        } else {
            // Used while key is still alive, since the string is obtained from it. A missing or
            // unparsable host and port leaves remote null.
            const KelString *hostPort = KelUriGetAddressStr(&key);
            KelTransportAddress built;
            if (hostPort != nullptr &&
                KelTransportAddressConstructFromString(&built, transport, KelStringGetCStr(hostPort),
                                                       hostPort->length) != nullptr) {
                remote = KelProtocolStackGetRemote(&stack->protocolStack, KelStringGetCStr(&keyText), transport,
                                                   &built);
                KelTransportAddressDestruct(&built);
            }
        }
    }
    // Failures above also arrive here with remote still null, so both temporaries are released on
    // one path.
    KelStringDestruct(&keyText);
    KelUriDestruct(&key);
    return remote;
}

KelBool AddDialog(KelScipSignalingStack *stack, KelScipDialog *dialog) {
    KelPair<KelUint32, KelVoidPtr> entry{dialog->localTag, dialog};
    KelMutexLocker lock(&stack->mutex);
    // The insert reports false when the tag is already present or no entry could be made. No
    // reference has been taken by then, so the caller just drops its own.
    if (!KelUnorderedInsert(&stack->dialogs, &entry).second) {
        return false;
    }
    // Taken while the lock is held: once the mutex is free, another thread may find the entry and
    // remove it, and the removal gives up this very reference.
    KelScipDialogAddReference(dialog);
    return true;
}

// The dialog under a local tag with one reference for the caller, or null.
KelScipDialog *FindDialog(KelScipSignalingStack *stack, KelUint32 tag) {
    // Lookup and reference happen under one lock. Otherwise KelScipSignalingStackRemoveDialog_ on
    // another thread could release the last reference between finding the dialog and using it.
    KelMutexLocker lock(&stack->mutex);
    auto it = KelUnorderedFind(&stack->dialogs, &tag);
    if (it.node == KelUnorderedEnd(&stack->dialogs).node) {
        return nullptr;
    }
    auto *dialog = static_cast<KelScipDialog *>(KelListIteratorContentOf(it)->second);
    KelScipDialogAddReference(dialog);
    return dialog;
}

// A session this side opens towards remoteUri (handler given), or one the
// peer opened through remote (no handler yet).
KelScipSession *CreateSession(const char *remoteUri, KelScipSignalingStack *stack, KelRemoteEntity *remote,
                              KelSessionHandler *handler) {
    // The creator's reference passes to the caller on success. The table takes a second one in
    // AddDialog.
    KelScipSession *session =
        KelScipSessionCreate(KelScipSignalingStackNextTag_(stack), remoteUri, remote, handler, stack);
    if (session == nullptr) {
        return nullptr;
    }
    KelScipDialog *dialog = KelScipSessionGetDialog(session);
    bool bound = true;
    // The null handler is the sign that the peer opened the session. Such a dialog is bound to
    // whoever opened it, while one opened here is bound to the URI it was aimed at.
    if (handler == nullptr) {
        KelScipDialogBindToOpener_(dialog);
    } else {
        bound = KelScipDialogBindToUri_(dialog, remoteUri);
    }
    // Binding comes before the table entry, so a command that finds the dialog by its tag can
    // already be checked against its peer.
    if (!bound || !AddDialog(stack, dialog)) {
        // No table reference exists on this path, so giving up the creator's reference is enough
        // to undo the creation. The tag is not handed out again.
        KelSessionRemoveReference(KelScipSessionGetSession(session));
        return nullptr;
    }
    return session;
}

// A presentity for a publish, or a server subscriber for a subscribe, that
// opens a dialog; with the creator's reference (which serves as the dispatch
// reference), or null and *result: 501 while no handler is installed, 404
// when the object cannot be made.
KelScipDialog *OpenServerDialog(KelScipSignalingStack *stack, KelRemoteEntity *remote, KelScipCommandBodyEnums selector,
                                KelInt *result) {
    const KelBool publish = selector == KELSCIPCOMMANDBODY_publish;
    {
        // An early test that avoids building an object nobody would accept. The lock is released
        // before the object exists, so the handler may change meanwhile; the functions that hand
        // over a subscription or presentity therefore look it up again and report its absence.
        KelMutexLocker lock(&stack->handlerMutex);
        if ((publish ? static_cast<void *>(stack->presentityHandler)
                     : static_cast<void *>(stack->subscriptionHandler)) == nullptr) {
            *result = KEL_SCIP_NOT_IMPLEMENTED;
            return nullptr;
        }
    }
    const KelUint32 tag = KelScipSignalingStackNextTag_(stack);
    KelScipDialog *dialog = nullptr;
    if (publish) {
        if (KelScipPresentity *p = KelScipPresentityCreate(tag, remote, stack)) {
            dialog = KelScipPresentityGetDialog(p);
        }
    } else if (KelScipServerSubscriber *s = KelScipServerSubscriberCreate(tag, remote, stack)) {
        dialog = KelScipServerSubscriberGetDialog(s);
    }
    if (dialog != nullptr) {
        // The binding has to precede AddDialog, since from then on other threads can reach the
        // dialog through its tag.
        KelScipDialogBindToOpener_(dialog);
        if (!AddDialog(stack, dialog)) {
            // Gives back the creator's reference, the one reference that exists when the table
            // refused the dialog.
            KelScipDialogRemoveReference(dialog);
            dialog = nullptr;
        }
    }
    // Reached with null both when the create function failed and when the table insert failed; the
    // peer gets the same result code for either.
    if (dialog == nullptr) {
        *result = KEL_SCIP_UNKNOWN_DIALOG;
    }
    return dialog;
}

// Whether the peer behind remote may open one more dialog: the dialogs peers
// opened from its address (or, without one, through remote) stay below the
// cap, so one sender cannot fill memory with offers it never finishes.
bool PeerMayOpenDialog(KelScipSignalingStack *stack, KelRemoteEntity *remote) {
    KelSocketAddress source{};
    // Decides how dialogs are compared below: by IP address when the remote entity knows its
    // peer's address, by the entity itself when it does not.
    const bool hasSource = KelRemoteEntityGetPeerAddress(remote, &source);
    KelSizeT count = 0;
    KelMutexLocker lock(&stack->mutex);
    // A walk over the whole table under its mutex, so the cost of an opening command grows with
    // the number of dialogs held.
    for (auto it = KelUnorderedBegin(&stack->dialogs); it.node != KelUnorderedEnd(&stack->dialogs).node;
         it.node = it.node->next) {
        const auto *d = static_cast<const KelScipDialog *>(KelListIteratorContentOf(it)->second);
        // Dialogs opened from this side do not count against the peer.
        if (!d->openedByPeer) {
            continue;
        }
        // The port is left out of the comparison, so a peer that connects again from another port
        // is still counted with its earlier dialogs. A dialog without a recorded source is not
        // counted when the request has one.
        const bool same = hasSource ? d->hasPeerSource && KelIpAddressEqual(&d->peerSource.ip, &source.ip)
                                    : d->remote == remote;
        count += same ? 1 : 0;
    }
    // The cap is the number of dialogs a peer may hold: with one fewer than the cap the new dialog
    // is allowed and fills it, with exactly the cap it is refused.
    if (count < kelScipMaxDialogsPerPeer) {
        return true;
    }
    KEL_LOG_WARNING(kelScipSignalingLogCategory, "Refusing a new dialog from %s: it holds %lu dialogs already",
                    KelRemoteEntityGetUri(remote), static_cast<unsigned long>(count));
    return false;
}

// Called where there is no reply document to send: an unreadable request, a version that does not
// match, or a reply that could not be built. The transaction still goes to the remote entity, with
// a null response.
void SendNoResponse(KelRemoteEntity *remote, KelTransaction *transaction) {
    KelRemoteEntitySendResponse(remote, nullptr, transaction);
}

// Returns false when the URI cannot be written as text or the dialog refuses it. The callers then
// drop the object before it enters the table.
bool BindToUri(KelScipDialog *dialog, const KelUri *uri, KelScipSignalingStack *stack) {
    KelString text;
    KelStringConstructDefault(&text, stack->messageAllocator);
    const bool bound = KelUriAppendToString(uri, &text) && KelScipDialogBindToUri_(dialog, KelStringGetCStr(&text));
    KelStringDestruct(&text);
    return bound;
}

// Handles one command of a list; the reply is constructed here.
KelBool HandleCommand(KelScipSignalingStack *stack, KelRemoteEntity *remote, const char *from,
                      const KelScipCommand *command, KelScipReply *reply) {
    KelAllocator *allocator = stack->messageAllocator;
    const KelProtocolDialogId *id = KelProtocolHeaderInfoGetDialogId(KelScipCommandGetBase_(command));
    // The id is written from the sender's point of view. If the peer's tag is 7 and this side's is
    // 12, the command carries local 7 and remote 12: the dialog is looked up under 12, and 7 is
    // compared with the peer tag it has stored.
    const KelUint32 local = *KelProtocolDialogIdGetLocal(id);
    const KelUint *remoteTag = KelProtocolDialogIdGetRemote(id);
    KelInt result = KEL_SCIP_OK;
    KelScipDialog *dialog = nullptr;
    // A remote tag means the command belongs to an existing dialog. Without one the command has to
    // be of a kind that opens a dialog.
    if (remoteTag != nullptr) {
        dialog = FindDialog(stack, *remoteTag);
        if (dialog == nullptr) {
            result = KEL_SCIP_UNKNOWN_DIALOG;
        } else if (!KelScipDialogIsFromPeer_(dialog, remote, from)) {
            // Tags are small numbers anyone can guess: a dialog takes
            // commands only from the peer it was opened with or by.
            KelScipDialogRemoveReference(dialog);
            dialog = nullptr;
            // The same result as for a tag that is not in the table, so the reply does not tell
            // the sender that the dialog exists.
            result = KEL_SCIP_UNKNOWN_DIALOG;
        } else {
            // Zero stands for a peer tag not known yet. The exchange replaces 0 by local in one
            // atomic step, so of two threads with a first command just one sets the tag. When it
            // fails it loads the stored tag into expected: with 9 stored, a command carrying 9
            // passes and one carrying 5 is refused.
            KelUint32 expected = 0;
            // The first command of the peer into a dialog this side opened
            // names the peer's tag; later ones must carry the same.
            if (!dialog->remoteTag.compare_exchange_strong(expected, local) && expected != local) {
                KelScipDialogRemoveReference(dialog);
                dialog = nullptr;
                result = KEL_SCIP_UNKNOWN_DIALOG;
            }
        }
    } else {
        const KelScipCommandBodyEnums selector = KelScipCommandBodyGetSelector(KelScipCommandGetCommandBody(command));
        const bool opens = selector == KELSCIPCOMMANDBODY_publish || selector == KELSCIPCOMMANDBODY_subscribe ||
                           selector == KELSCIPCOMMANDBODY_sessionInitiate;
        // Tested before anything is created, so a refused command costs neither a tag nor an
        // object. Other commands without a remote tag skip the walk through the table and fall
        // through to the unknown dialog result.
        if (opens && !PeerMayOpenDialog(stack, remote)) {
            result = KEL_SCIP_OUT_OF_RESOURCES;
        } else if (selector == KELSCIPCOMMANDBODY_publish || selector == KELSCIPCOMMANDBODY_subscribe) {
            dialog = OpenServerDialog(stack, remote, selector, &result);
        } else if (selector == KELSCIPCOMMANDBODY_sessionInitiate) {
            // The null handler marks the session as opened by the peer. The session's remote URI
            // is that of the entity the command came through.
            KelScipSession *session = CreateSession(KelRemoteEntityGetUri(remote), stack, remote, nullptr);
            if (session == nullptr) {
                result = KEL_SCIP_MISC_SERVER_ERROR;
            } else {
                // The creator's reference serves as the dispatch reference.
                dialog = KelScipSessionGetDialog(session);
            }
        } else {
            result = KEL_SCIP_UNKNOWN_DIALOG;
        }
    }
    // Covers the refusals above. The reply repeats the dialog id as it was received and carries
    // the code in result; no reference is held here, so none is released.
    if (dialog == nullptr) {
        return KelScipReplyConstruct(reply, id, result, allocator) != nullptr;
    }
    // Has to be in place before the dispatch below, since the handler may send commands that carry
    // the peer's tag. For an existing dialog the exchange above has already settled it.
    if (remoteTag == nullptr) {
        KelScipDialogSetRemoteTag(dialog, local);  // a dialog the command opened
    }
    KelProtocolDialogId replyId;
    // The reply id keeps the peer's tag as local and adds this side's tag as remote. For a command
    // that opened the dialog, this is how the peer learns the tag to use in its later commands.
    KelBool built = KelProtocolDialogIdConstruct(&replyId, local, allocator) != nullptr;
    if (built) {
        KelProtocolDialogIdSetRemote(&replyId, dialog->localTag);
        // The reply starts out as a success and is handed to the dialog's handler, which can
        // change it.
        built = KelScipReplyConstruct(reply, &replyId, KEL_SCIP_OK, allocator) != nullptr;
        KelProtocolDialogIdDestruct(&replyId);
    }
    if (built) {
        KelScipDialogProcessCommand(dialog, from, command, reply);
    }
    // Ends the dispatch reference, which came from FindDialog or from the creation. If the handler
    // has taken the dialog out of the table meanwhile, this can be the last one, so dialog must
    // not be used afterwards.
    KelScipDialogRemoveReference(dialog);
    return built;
}

void ProcessRequest(KelProtocolStack *, KelRemoteEntity *remote, KelTransaction *transaction,
                    const KelRequest *request, void *userData) {
    auto *stack = static_cast<KelScipSignalingStack *>(userData);
    KelAllocator *allocator = stack->messageAllocator;
    const KelUint32 transactionId = KelTransactionGetId(transaction);
    const char *text = KelRequestGetUnparsed(request);
    // An absent or empty body takes the same path as one that does not parse.
    KelScipCommands *commands =
        text != nullptr && text[0] != '\0' ? KelScipCommandsCreateFromXml(text, allocator) : nullptr;
    if (commands == nullptr) {
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "Could not parse request %u", transactionId);
        SendNoResponse(remote, transaction);
        return;
    }
    KEL_LOG_AT_(KEL_LOG_LEVEL_RECEIVED, kelScipSignalingLogCategory, "%s", text);
    LogCommands(transactionId, commands, false);
    // The version is tested before the first command runs, so a request with the wrong version
    // changes nothing.
    if (!KelScipCommandsCheckVersion(commands)) {
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "Invalid SCIP version used by %s", KelRemoteEntityGetUri(remote));
        KelScipCommandsDestroy(commands);
        SendNoResponse(remote, transaction);
        return;
    }
    const char *from = KelScipCommandsGetFrom(commands);
    const KelUint *atomicAttr = KelScipCommandsGetAtomicAttribute(commands);
    // Just the values 2 and 3 make the loop stop at a failure. A missing attribute or another
    // value runs the whole list.
    const KelBool atomic = atomicAttr != nullptr && (*atomicAttr == 2 || *atomicAttr == 3);
    KelVector<KelScipReply> replies;
    KelBool ok = KelVectorConstructDefault(&replies, allocator) != nullptr;
    const KelVector<KelScipCommand> *list = KelScipCommandsGetCommandConst(commands);
    // Kept for the log lines of the replies, which take the command name from the caller. The zero
    // stands in for an empty list.
    KelScipCommandBodyEnums firstSelector = KelVectorSize(list) != 0
                                                ? KelScipCommandBodyGetSelector(KelScipCommandGetCommandBody(list->begin))
                                                : static_cast<KelScipCommandBodyEnums>(0);
    for (const KelScipCommand *c = list->begin; ok && c != list->end; ++c) {
        KelScipReply reply;
        // False means that reply was not constructed, so it must not be destructed here. The whole
        // response is then given up, though commands handled earlier keep their effect.
        if (!HandleCommand(stack, remote, from, c, &reply)) {
            ok = false;
            break;
        }
        // Read now because the reply is destructed before the test that needs the code.
        const KelInt result = *KelScipReplyGetResultAttribute(&reply);
        ok = KelVectorPushBack(&replies, &reply);
        KelScipReplyDestruct(&reply);
        // The failing reply is already in the list and earlier commands are not rolled back. With
        // three commands of which the second fails, an atomic request gets two replies and the
        // third command does not run; otherwise it gets three.
        if (atomic && result != KEL_SCIP_OK) {
            break;
        }
    }
    KelScipRepliesContent content;
    KelScipReplies root;
    KelString encoded;
    KelStringConstructDefault(&encoded, allocator);
    // Stays false if one of the nested steps below fails. Each object is constructed inside the
    // success branch of the one before it and destructed on the way out, so no partly built object
    // is released.
    KelBool sent = false;
    if (ok && KelScipRepliesContentConstructReply(&content, &replies, allocator) != nullptr) {
        if (KelScipRepliesConstruct(&root, KelRemoteEntityGetLocalUri(remote), &content,
                                    KelScipRepliesGetVersionNumber(), allocator) != nullptr) {
            if (KelScipRepliesEncodeRoot(&root, false, true, &encoded)) {
                KelResponse response;
                if (KelResponseConstruct(&response, KelStringGetCStr(&encoded), 0, allocator) != nullptr) {
                    KelRemoteEntitySendResponse(remote, &response, transaction);
                    KelResponseDestruct(&response);
                    sent = true;
                    KEL_LOG_AT_(KEL_LOG_LEVEL_SENT, kelScipSignalingLogCategory, "%s", KelStringGetCStr(&encoded));
                    KelScipSignalingStackLogReplies_(&root, transactionId, firstSelector, true);
                }
            }
            KelScipRepliesDestruct(&root);
        }
        KelScipRepliesContentDestruct(&content);
    }
    // The commands have run by this point, so a null response here says nothing about whether they
    // took effect.
    if (!sent) {
        SendNoResponse(remote, transaction);
    }
    KelStringDestruct(&encoded);
    KelVectorDestruct(&replies);
    // Destroyed last, because from and list come from this document and are used throughout the
    // loop.
    KelScipCommandsDestroy(commands);
}

}  // namespace

// Has to succeed before a stack is constructed: it brings up the modules the stack builds on and
// the log categories it writes to.
KelBool KelScipPlugInInitialize(void) {
    return KelInitTableInitializeEx(kPlugInInitTable, sizeof(kPlugInInitTable) / sizeof(kPlugInInitTable[0]),
                                    &plugInInitCount);
}

void KelScipPlugInUninitialize(void) {
    KelInitTableUninitializeEx(kPlugInInitTable, sizeof(kPlugInInitTable) / sizeof(kPlugInInitTable[0]),
                               &plugInInitCount);
}

// Builds the members in sequence and returns null after undoing, in reverse order, those already
// built. A new member therefore needs its own line in the failure paths as well as in the
// destructor.
KelScipSignalingStack *KelScipSignalingStackConstruct(KelScipSignalingStack *s, KelTimerManager *timerManager,
                                                      KelAllocator *allocator) {
    if (KelMutexConstruct(&s->mutex) == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&s->handlerMutex) == nullptr) {
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    // These two fields form the generic handle: the operation table callers go through, and the
    // way back that StackOf follows.
    s->signalingStack.base.plugIn = &kPlugIn;
    s->signalingStack.stack = s;
    // The stack passes itself as user data, and ProcessRequest casts it back to this type.
    if (KelProtocolStackConstruct(&s->protocolStack, timerManager, s, allocator) == nullptr) {
        KelMutexDestruct(&s->handlerMutex);
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    KelTransactionConfigConstructReliable(&s->reliableConfig);
    // A zero delay is set on both configurations. KelScipSignalingStackAddListener later picks one
    // of them by the reliability of the transport.
    KelTransactionConfigSetSendDelay(&s->reliableConfig, 0);
    KelTransactionConfigConstructUnreliable(&s->unreliableConfig);
    KelTransactionConfigSetSendDelay(&s->unreliableConfig, 0);
    KelVectorConstructDefault(&s->listeners, allocator);
    // Dialogs are keyed by local tag, session handlers below by the text of a local URI.
    KelBool ok = KelUnorderedConstruct(&s->dialogs, HashTag, 16, allocator, allocator) != nullptr;
    if (ok) {
        ok = KelUnorderedConstruct(&s->sessionHandlers, KelStringHash, 16, allocator, allocator) != nullptr;
        // Each step undoes the tables built before it, so the common failure block further down
        // has just the listeners, the protocol stack and the mutexes left.
        if (!ok) {
            KelUnorderedDestruct(&s->dialogs);
        }
    }
    if (ok) {
        if (KelCmcpSignalingStackConstruct(&s->cmcpStack, timerManager, allocator) == nullptr) {
            KelUnorderedDestruct(&s->sessionHandlers);
            KelUnorderedDestruct(&s->dialogs);
            ok = false;
        }
    }
    if (!ok) {
        KelVectorDestruct(&s->listeners);
        KelProtocolStackDestruct(&s->protocolStack);
        KelMutexDestruct(&s->handlerMutex);
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    // The value -1 means no precedence was set, and KelScipSignalingStackAddListener then leaves
    // the socket's own value alone.
    s->precedence = -1;
    // Tags start at 1 because a dialog uses 0 for a peer tag it has not learned yet.
    s->nextTag = 1;
    s->sessionHandler = nullptr;
    s->subscriptionHandler = nullptr;
    s->presentityHandler = nullptr;
    s->timerManager = timerManager;
    s->messageAllocator = allocator;
    s->objectAllocator = allocator;
    // Registered after the tables, the tag counter and the handler fields are set, since the
    // callback relies on them.
    KelProtocolStackRegisterRequestCallback(&s->protocolStack, ProcessRequest);
    return s;
}

void KelScipSignalingStackDestruct(KelScipSignalingStack *s) {
    // Both stacks stop before the tables are taken apart, so that incoming requests no longer look
    // up or add dialogs.
    KelProtocolStackStop(&s->protocolStack);
    KelCmcpSignalingStackStop(&s->cmcpStack);
    KelUnorderedDestruct(&s->sessionHandlers);
    KelCmcpSignalingStackDestruct(&s->cmcpStack);
    // Dialogs still in the table lose the table's reference.
    KelVector<KelScipDialog *> left;
    // The dialogs are gathered under the lock and released after it. A release can run dialog
    // code, which would otherwise execute with the table locked and could change it during the
    // walk.
    KelVectorConstructDefault(&left, s->objectAllocator);
    {
        KelMutexLocker lock(&s->mutex);
        for (auto it = KelUnorderedBegin(&s->dialogs); it.node != KelUnorderedEnd(&s->dialogs).node;
             it.node = it.node->next) {
            auto *dialog = static_cast<KelScipDialog *>(KelListIteratorContentOf(it)->second);
            KelVectorPushBack(&left, &dialog);
        }
        KelUnorderedClear(&s->dialogs);
    }
    for (KelScipDialog **d = left.begin; d != left.end; ++d) {
        // Others may hold references too, so a dialog can outlive the release below. Its refresher
        // has to end here, before the stack it works with is gone.
        KelScipDialogStopRefresh(*d);
        KelScipDialogRemoveReference(*d);
    }
    KelVectorDestruct(&left);
    KelUnorderedDestruct(&s->dialogs);
    KelVectorDestruct(&s->listeners);
    // Comes after the dialogs are let go, because they refer to remote entities that were obtained
    // from the protocol stack.
    KelProtocolStackDestruct(&s->protocolStack);
    KelMutexDestruct(&s->handlerMutex);
    KelMutexDestruct(&s->mutex);
}

KelBool KelScipSignalingStackStart(KelScipSignalingStack *s) {
    // The CMCP stack goes first, so it is running when the protocol stack begins to deliver
    // sessions that carry CMCP messages. If the second start fails the first is undone, and the
    // caller sees either both running or neither.
    if (!KelCmcpSignalingStackStart(&s->cmcpStack)) {
        return false;
    }
    if (!KelProtocolStackStart(&s->protocolStack)) {
        KelCmcpSignalingStackStop(&s->cmcpStack);
        return false;
    }
    return true;
}

void KelScipSignalingStackStop(KelScipSignalingStack *s) {
    // The reverse of the start: the source of incoming requests ends before the stack that
    // consumes what they carry. Dialogs stay in the table until they are removed or the stack is
    // destructed.
    KelProtocolStackStop(&s->protocolStack);
    KelCmcpSignalingStackStop(&s->cmcpStack);
}

// Applies to listeners added afterwards; sockets that already exist keep their value.
void KelScipSignalingStackSetPrecedence(KelScipSignalingStack *s, KelInt precedence) { s->precedence = precedence; }

KelBool KelScipSignalingStackAddListener(KelScipSignalingStack *s, const KelUri *uri,
                                         const KelTransportAddress *address) {
    KelString text;
    KelStringConstructDefault(&text, s->messageAllocator);
    if (!KelUriAppendToString(uri, &text)) {
        KelStringDestruct(&text);
        return false;
    }
    KelTransport *transport = KelTransportAddressGetTransport(address);
    // The transport is registered before a listener is opened on it, with the configuration that
    // fits its reliability.
    KelProtocolStackRegisterTransport(&s->protocolStack, transport,
                                      KelTransportIsReliable(transport) ? &s->reliableConfig : &s->unreliableConfig);
    KelTransportSocket *socket = KelProtocolStackAddListener(&s->protocolStack, KelStringGetCStr(&text), transport,
                                                             address);
    if (socket == nullptr) {
        // The copy serves the log line alone. It is needed because the address text is fetched
        // from a URI that can be changed, and uri is const; the text is logged before the copy
        // goes.
        KelUri copy;
        const KelString *hostPort = nullptr;
        if (KelUriConstructCopy(&copy, uri) != nullptr) {
            hostPort = KelUriGetAddressStr(&copy);
            KEL_LOG_ERROR(kelScipSignalingLogCategory, "Could not bind to SCIP signaling address %s. (Port in use?)",
                          hostPort != nullptr ? KelStringGetCStr(hostPort) : "");
            KelUriDestruct(&copy);
        }
        KelStringDestruct(&text);
        return false;
    }
    KEL_LOG_INFO(kelScipSignalingLogCategory, "Added listener: %s", KelStringGetCStr(&text));
    if (s->precedence != -1) {
        KelTransportSocketSetPrecedence(socket, s->precedence);
    }
    // The CMCP stack is given the first listener's URI and none of the later ones. With two
    // listeners it knows just the one that was added first.
    if (KelVectorSize(&s->listeners) == 0) {
        KelCmcpSignalingStackAddListener(&s->cmcpStack, uri);
    }
    KelStringDestruct(&text);
    // This list holds the URIs as configured and feeds KelScipSignalingStackGetListeners; the
    // sockets are kept by the protocol stack.
    return KelVectorPushBack(&s->listeners, uri);
}

KelBool KelScipSignalingStackGetListenerAddress(KelScipSignalingStack *s, KelSizeT index,
                                                KelTransportAddress *address) {
    // The index counts the protocol stack's listeners rather than the URI list, because the
    // address is asked of the socket itself.
    if (index >= KelVectorSize(&s->protocolStack.listeners)) {
        return false;
    }
    return KelProtocolStackGetListenerAddress(&s->protocolStack, s->protocolStack.listeners.begin[index]->socket,
                                              address);
}

KelSignalingStack *KelScipSignalingStackGetSignalingStack(KelScipSignalingStack *s) { return &s->signalingStack.base; }

// Appends to the caller's vector without clearing it. The list is read without a lock, and
// KelScipSignalingStackAddListener appends without one, so listeners are to be added before other
// threads call this.
void KelScipSignalingStackGetListeners(KelSignalingStack *i, KelVector_KelUri *listeners) {
    KelScipSignalingStack *s = StackOf(i);
    for (const KelUri *u = s->listeners.begin; u != s->listeners.end; ++u) {
        KelVectorPushBack(listeners, u);
    }
}

KelSession *KelScipSignalingStackCreateSession(KelSignalingStack *i, const KelUri *uri,
                                               const KelTransportAddress *address, KelSessionHandler *handler) {
    KelScipSignalingStack *s = StackOf(i);
    // Brings a reference that has to be given back on the paths below, whether or not a session
    // comes out.
    KelRemoteEntity *remote = GetRemoteByUri(uri, s, address);
    if (remote == nullptr) {
        return nullptr;
    }
    KelString text;
    KelStringConstructDefault(&text, s->messageAllocator);
    KelScipSession *session = nullptr;
    if (KelUriAppendToString(uri, &text)) {
        // The handler must not be null: CreateSession takes a null handler as the sign of a
        // session the peer opened and would bind it to the opener instead of to this URI.
        session = CreateSession(KelStringGetCStr(&text), s, remote, handler);
    }
    KelStringDestruct(&text);
    KelRemoteEntityRemoveReference(remote);
    // The caller receives the creator's reference. The table holds its own, so releasing the
    // session does not by itself take it out of the table.
    return session != nullptr ? KelScipSessionGetSession(session) : nullptr;
}

// SCIP has no part in the membership itself. The CMCP stack builds it and uses the given session.
KelMembership *KelScipSignalingStackCreateMembership(KelSignalingStack *i, const char *conference, KelSession *session,
                                                     KelMembershipHandler *handler, const char *meshId) {
    return KelCmcpSignalingStackCreateMembership(&StackOf(i)->cmcpStack, conference, session, handler, meshId);
}

KelSubscription *KelScipSignalingStackCreateSubscription(KelSignalingStack *i, const KelUri *uri,
                                                         const KelTransportAddress *address, const char *package,
                                                         const KelVector_KelString *resources,
                                                         KelSubscriptionEventHandler *handler) {
    KelScipSignalingStack *s = StackOf(i);
    KelRemoteEntity *remote = GetRemoteByUri(uri, s, address);
    if (remote == nullptr) {
        return nullptr;
    }
    KelScipSubscription *subscription =
        KelScipSubscriptionCreate(KelScipSignalingStackNextTag_(s), remote, package, resources, handler, s);
    // The lookup's reference is given up right after creation, before the result is tested, so one
    // line serves both outcomes.
    KelRemoteEntityRemoveReference(remote);
    if (subscription == nullptr) {
        return nullptr;
    }
    // The order matters: if binding fails the dialog has not entered the table, so dropping the
    // one reference undoes everything. The table entry comes last and makes the subscription
    // reachable for the peer's commands.
    if (!BindToUri(KelScipSubscriptionGetDialog(subscription), uri, s) ||
        !AddDialog(s, KelScipSubscriptionGetDialog(subscription))) {
        KelSubscriptionRemoveReference(KelScipSubscriptionGetSubscription(subscription));
        return nullptr;
    }
    return KelScipSubscriptionGetSubscription(subscription);
}

KelPublication *KelScipSignalingStackCreatePublication(KelSignalingStack *i, const KelUri *uri,
                                                       const KelTransportAddress *address,
                                                       KelPublicationHandler *handler) {
    KelScipSignalingStack *s = StackOf(i);
    KelRemoteEntity *remote = GetRemoteByUri(uri, s, address);
    if (remote == nullptr) {
        return nullptr;
    }
    KelScipPublication *publication = KelScipPublicationCreate(KelScipSignalingStackNextTag_(s), remote, handler, s);
    KelRemoteEntityRemoveReference(remote);
    if (publication == nullptr) {
        return nullptr;
    }
    // Follows the same order as for a subscription: bind to the peer, then publish the tag in the
    // table, and drop the creator's reference if either step fails.
    if (!BindToUri(KelScipPublicationGetDialog(publication), uri, s) ||
        !AddDialog(s, KelScipPublicationGetDialog(publication))) {
        KelPublicationRemoveReference(KelScipPublicationGetPublication(publication));
        return nullptr;
    }
    return KelScipPublicationGetPublication(publication);
}

void KelScipSignalingStackSetSessionHandler(KelSignalingStack *i, KelSessionHandler *handler, const KelUri *localUri) {
    KelScipSignalingStack *s = StackOf(i);
    // The same mutex is held while Initiated runs, so replacing a handler waits for a call in
    // progress on another thread. Once this returns, the old handler is no longer inside such a
    // call there.
    KelMutexLocker lock(&s->handlerMutex);
    // Without a local URI the handler becomes the default, used for sessions whose target has no
    // entry of its own. A null handler here removes the default.
    if (localUri == nullptr) {
        s->sessionHandler = handler;
        return;
    }
    KelPair<KelString, KelVoidPtr> entry;
    KelStringConstructDefault(&entry.first, s->messageAllocator);
    entry.second = handler;
    if (KelUriAppendToString(localUri, &entry.first)) {
        // For a given URI a null handler erases the entry, after which sessions to that URI fall
        // back to the default handler.
        if (handler == nullptr) {
            KelUnorderedEraseKey(&s->sessionHandlers, &entry.first);
        } else {
            auto inserted = KelUnorderedInsert(&s->sessionHandlers, &entry);
            // The insert does not overwrite. If the key was already present it returns the
            // existing node with second false, and the handler is replaced there; a failed insert
            // returns the end node, which must not be written to.
            if (!inserted.second && inserted.first.node != KelUnorderedEnd(&s->sessionHandlers).node) {
                KelListIteratorContentOf(inserted.first)->second = handler;
            }
        }
    }
    KelStringDestruct(&entry.first);
}

void KelScipSignalingStackSetMembershipHandler(KelSignalingStack *i, KelServerMembershipHandler *handler) {
    KelCmcpSignalingStackSetMembershipHandler(&StackOf(i)->cmcpStack, handler);
}

void KelScipSignalingStackSetSubscriptionHandler(KelSignalingStack *i, KelSubscriptionHandler *handler) {
    KelScipSignalingStack *s = StackOf(i);
    {
        KelMutexLocker lock(&s->handlerMutex);
        s->subscriptionHandler = handler;
    }
    // CMCP keeps its own copy of the handler, since subscriptions can arrive over either protocol.
    // The call is made after the SCIP lock is released, so the two stacks' locks are not nested.
    KelCmcpSignalingStackSetSubscriptionHandler(&s->cmcpStack, handler);
}

void KelScipSignalingStackSetPresentityHandler(KelSignalingStack *i, KelPresentityHandler *handler) {
    KelScipSignalingStack *s = StackOf(i);
    // Waits for a presentity call in progress on another thread, because those calls run under
    // this mutex.
    KelMutexLocker lock(&s->handlerMutex);
    s->presentityHandler = handler;
}

KelTransaction *KelScipSignalingStackSendCommands_(KelScipSignalingStack *s, const char *from, KelRemoteEntity *remote,
                                                   const KelScipCommand *commands, KelSizeT count,
                                                   KelTransactionCallback callback, void *context) {
    KelAllocator *allocator = s->messageAllocator;
    KelScipCommands root;
    // The commands travel in one document and so share one transaction; the peer answers them with
    // one response.
    if (KelScipCommandsConstruct(&root, from, commands, count, KelScipCommandsGetVersionNumber(), allocator) ==
        nullptr) {
        return nullptr;
    }
    KelString text;
    KelStringConstructDefault(&text, allocator);
    KelTransaction *transaction = nullptr;
    if (KelScipCommandsEncodeRoot(&root, false, true, &text)) {
        KelRequest request;
        if (KelRequestConstruct(&request, KelStringGetCStr(&text), 0, allocator) != nullptr) {
            // A null transaction, whether from here or from a failure earlier on, is what tells
            // the caller that nothing was sent.
            transaction = KelRemoteEntitySendRequest(remote, &request, callback, context);
            KelRequestDestruct(&request);
        }
    }
    // Logged after sending because the transaction id exists only then. A request that could not
    // be sent leaves no line here.
    if (transaction != nullptr) {
        KEL_LOG_AT_(KEL_LOG_LEVEL_SENT, kelScipSignalingLogCategory, "%s", KelStringGetCStr(&text));
        LogCommands(KelTransactionGetId(transaction), &root, true);
    }
    KelStringDestruct(&text);
    KelScipCommandsDestruct(&root);
    return transaction;
}

void KelScipSignalingStackRemoveDialog_(KelScipSignalingStack *s, KelUint32 localTag) {
    KelScipDialog *dialog = nullptr;
    {
        // Just the erase runs under the lock. An unknown tag returns quietly, so removing a dialog
        // a second time does nothing.
        KelMutexLocker lock(&s->mutex);
        auto it = KelUnorderedFind(&s->dialogs, &localTag);
        if (it.node == KelUnorderedEnd(&s->dialogs).node) {
            return;
        }
        dialog = static_cast<KelScipDialog *>(KelListIteratorContentOf(it)->second);
        KelUnorderedErase(&s->dialogs, it);
    }
    // Released outside the lock because this may be the last reference, and deleting the dialog
    // should not run with the table locked.
    KelScipDialogRemoveReference(dialog);
}

KelUint32 KelScipSignalingStackNextTag_(KelScipSignalingStack *s) {
    // The lock makes the read and the increment one step, so two threads opening dialogs together
    // get different tags, for example 1 and 2.
    KelMutexLocker lock(&s->mutex);
    return s->nextTag++;
}

KelBool KelScipSignalingStackInitiateSession_(KelScipSignalingStack *s, KelSession *session,
                                              KelSessionHandler **handler, const char *to, KelBool focus,
                                              const KelVector_KelString *conferenceList, KelInt *result) {
    // Held until Initiated has returned, which keeps the chosen handler installed during the call.
    // The handler's code therefore runs with this mutex locked.
    KelMutexLocker lock(&s->handlerMutex);
    KelSessionHandler *chosen = s->sessionHandler;
    if (to != nullptr) {
        KelString key;
        // If the key cannot be built, the default handler chosen above stays in effect.
        if (KelStringConstructCStr(&key, to, s->messageAllocator) != nullptr) {
            // The lookup compares text: to has to equal the form KelUriAppendToString gave the URI
            // when the handler was installed. A different spelling of the same address ends up at
            // the default handler.
            auto it = KelUnorderedFind(&s->sessionHandlers, &key);
            if (it.node != KelUnorderedEnd(&s->sessionHandlers).node) {
                chosen = static_cast<KelSessionHandler *>(KelListIteratorContentOf(it)->second);
            }
            KelStringDestruct(&key);
        }
    }
    *handler = chosen;
    // False means that no handler was found and *result was left untouched, so the caller must not
    // read it.
    if (chosen == nullptr) {
        return false;
    }
    *result = KelSessionHandlerInitiated(chosen, session, focus, conferenceList);
    return true;
}

void KelScipSignalingStackProcessCmcp_(KelScipSignalingStack *s, KelSession *session, const char *text) {
    // The session goes along so that the CMCP stack knows which one the message arrived on.
    KelCmcpSignalingStackProcessMessage(&s->cmcpStack, session, text);
}

void KelScipSignalingStackLogReplies_(const KelScipReplies *replies, KelUint32 transactionId,
                                      KelScipCommandBodyEnums selector, KelBool outgoing) {
    const KelScipRepliesContent *content = KelScipRepliesGetRepliesContent(replies);
    // A replies document holds either a list of replies or a version mismatch, and the selector
    // has to be tested before the content is read as one of them.
    if (KelScipRepliesContentGetSelector(content) == KELSCIPREPLIESCONTENT_reply) {
        const KelVector<KelScipReply> *list = KelScipRepliesContentGetReplyConst(content);
        for (const KelScipReply *r = list->begin; r != list->end; ++r) {
            const KelInt result = *KelScipReplyGetResultAttribute(r);
            // Codes from 200 to 299 are logged as information and others as errors, so 299 is
            // information and 300 an error. Every line shows the one selector passed in, even when
            // the request held several kinds of command.
            KEL_LOG_AT_(result >= 200 && result <= 299 ? KEL_LOG_LEVEL_INFO : KEL_LOG_LEVEL_ERROR,
                        kelScipSignalingLogCategory, "%s Response %u <%s>: %s", outgoing ? "--->" : "<---",
                        transactionId, CommandName(selector), KelScipResultCodeToStr(result));
        }
    } else if (KelScipRepliesContentGetSelector(content) == KELSCIPREPLIESCONTENT_versionMismatch) {
        // The local version is written as the constant 1; the peer's shows as 0 when its document
        // does not state one.
        KEL_LOG_ERROR(kelScipSignalingLogCategory, "Version mismatch: Local = %u, %s = %u", 1u,
                      KelScipRepliesGetFrom(replies),
                      KelVersionOf(KelScipRepliesContentGetVersionMismatch(content)));
    }
}

KelBool KelScipSignalingStackAddSubscription_(KelScipSignalingStack *s, KelServerSubscriber *subscriber,
                                              KelSubscriptionHandler **handler, const KelUri *subscriberUri,
                                              const char *package, const KelVector_KelString *resources,
                                              KelInt *result) {
    // Held across the handler's addSubscription, so the handler cannot be exchanged while it
    // decides on the subscriber.
    KelMutexLocker lock(&s->handlerMutex);
    *handler = s->subscriptionHandler;
    // *handler has been set to null by now, and *result is not written on this path.
    if (*handler == nullptr) {
        return false;
    }
    *result = (*handler)->plugIn->addSubscription(*handler, subscriber, subscriberUri, package, resources);
    return true;
}

namespace {

// Converts the document and calls the handler's operation with the status.
template <typename Call>
KelBool GivePresence(KelScipSignalingStack *s, KelPresentityHandler **handler,
                     const KelPresencePackagePresence *presence, KelInt *result, Call call) {
    // Locked over both the conversion and the handler call, so the handler that was read is still
    // the installed one when it is called.
    KelMutexLocker lock(&s->handlerMutex);
    *handler = s->presentityHandler;
    if (*handler == nullptr) {
        return false;
    }
    KelPresenceStatus status;
    // The return value says whether a handler is installed, not whether the operation worked. A
    // failed allocation or conversion therefore returns true with KEL_PRESENTITY_FAILED in
    // *result, and the handler is not called.
    if (KelPresenceStatusConstructDefault(&status, s->messageAllocator) == nullptr) {
        *result = KEL_PRESENTITY_FAILED;
        return true;
    }
    *result = KelPresencePackageToPresenceStatus(presence, &status) ? call(*handler, &status) : KEL_PRESENTITY_FAILED;
    KelPresenceStatusDestruct(&status);
    return true;
}

}  // namespace

KelBool KelScipSignalingStackAddPresentity_(KelScipSignalingStack *s, KelPresentityHandler **handler,
                                            const KelPresencePackagePresence *presence, KelInt *result) {
    // Adding and modifying differ just in the operation passed on; locking, conversion and results
    // are those of GivePresence.
    return GivePresence(s, handler, presence, result, KelPresentityHandlerAddPresentity);
}

KelBool KelScipSignalingStackModifyPresentity_(KelScipSignalingStack *s, KelPresentityHandler **handler,
                                               const KelPresencePackagePresence *presence, KelInt *result) {
    return GivePresence(s, handler, presence, result, KelPresentityHandlerModifyPresentity);
}

KelBool KelScipSignalingStackRemovePresentity_(KelScipSignalingStack *s, KelPresentityHandler **handler,
                                               const char *entity) {
    // No document needs converting here, so this does not go through GivePresence, but it keeps
    // the same locking and the same meaning of false.
    KelMutexLocker lock(&s->handlerMutex);
    *handler = s->presentityHandler;
    if (*handler == nullptr) {
        return false;
    }
    // The presentity is named by its entity text alone, and the handler has no result to report:
    // true means that it was called.
    KelPresentityHandlerRemovePresentity(*handler, entity);
    return true;
}
