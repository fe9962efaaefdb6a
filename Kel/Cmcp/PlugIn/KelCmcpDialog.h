// The part every conference-control conversation object embeds (the
// endpoint's membership and subscriptions, the focus's members and
// subscribers): its two dialog tags, its peer, the sending of one command at
// a time through the signalling stack with the peer's reply matched to it,
// and the hand-over of the peer's commands to the owner. The dialog has no
// lifetime of its own: its references are references on its owner.
//
// Threads: replies and commands arrive on the protocol stack's threads,
// sends come from any thread. The dialog takes no lock: its tags are written
// under the owner's state mutex, or by the stack while it holds a reference
// for the call. Every command in flight holds one reference on the owner
// until its reply has been handled.
#ifndef KEL_CMCP_PLUGIN_KELCMCPDIALOG_H
#define KEL_CMCP_PLUGIN_KELCMCPDIALOG_H

#include <atomic>

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/ProtocolStack/KelRemoteEntity.h"
#include "Kel/Utils/KelTypes.h"

struct KelCmcpDialog;
struct KelCmcpSignalingStack;

// The conference-control result codes the stack and the dialogs use.
enum : KelInt {
    KEL_CMCP_OK = 200,
    KEL_CMCP_MISC_CLIENT_ERROR = 400,
    KEL_CMCP_PROTOCOL_VIOLATION = 402,
    KEL_CMCP_PERMISSION_DENIED = 403,
    KEL_CMCP_UNKNOWN_DIALOG = 404,
    KEL_CMCP_DIALOG_TERMINATING = 405,
    KEL_CMCP_INVALID_STATE = 407,
    KEL_CMCP_UNKNOWN_CONFERENCE = 460,
    KEL_CMCP_UNKNOWN_PACKAGE = 470,
    KEL_CMCP_PACKAGE_SYNTAX_ERROR = 471,
    KEL_CMCP_UNKNOWN_RESOURCE = 472,
    KEL_CMCP_MISC_SERVER_ERROR = 500,
    KEL_CMCP_NOT_IMPLEMENTED = 501,
    KEL_CMCP_CONFERENCE_FULL = 560,
};

// The owner's handler of the peer's commands on the dialog: the reply's
// result is 200 on entry and the handler may change it.
struct KelCmcpDialogPlugIn {
    void (*processCommand)(KelCmcpDialog *dialog, const char *from, const KelCmcpCommand *command,
                           KelCmcpReply *reply);
};

// The answer to one command: the first reply, valid during the call, or
// null (timedOut true when no response arrived at all, false for a response
// that is not a usable reply list).
using KelCmcpDialogResponseCallback = void (*)(KelCmcpDialog *dialog, const KelCmcpReply *reply,
                                               KelTransaction *request, KelBool timedOut);

struct KelCmcpDialog {
    KelUint32 localTag;
    std::atomic<KelUint32> remoteTag;  // 0 until learnt
    KelReferenceCountedObject *owner;
    void *ownerObject;        // the enclosing object
    KelRemoteEntity *remote;  // one reference for the dialog's life
    KelCmcpSignalingStack *stack;
    const KelCmcpDialogPlugIn *plugIn;
};

// Remote tag 0; takes a reference on the remote.
KelCmcpDialog *KelCmcpDialogConstruct(KelCmcpDialog *dialog, KelUint32 localTag, KelReferenceCountedObject *owner,
                                      void *ownerObject, KelRemoteEntity *remote, KelCmcpSignalingStack *stack,
                                      const KelCmcpDialogPlugIn *plugIn);
void KelCmcpDialogDestruct(KelCmcpDialog *dialog);

void KelCmcpDialogAddReference(KelCmcpDialog *dialog);
void KelCmcpDialogRemoveReference(KelCmcpDialog *dialog);
inline KelUint32 KelCmcpDialogGetLocalTag(const KelCmcpDialog *dialog) { return dialog->localTag; }
inline KelUint32 KelCmcpDialogGetRemoteTag(const KelCmcpDialog *dialog) { return dialog->remoteTag.load(); }
inline void KelCmcpDialogSetRemoteTag(KelCmcpDialog *dialog, KelUint32 tag) { dialog->remoteTag.store(tag); }

void KelCmcpDialogProcessCommand(KelCmcpDialog *dialog, const char *from, const KelCmcpCommand *command,
                                 KelCmcpReply *reply);
// The request, or null when nothing was sent: a command other than a join
// or a subscribe before the peer's tag is known ("%s missing remote dialog
// ID"), or a failed send.
KelTransaction *KelCmcpDialogSendCommand(KelCmcpDialog *dialog, const KelCmcpCommandBody *body,
                                         KelCmcpDialogResponseCallback callback);

// The element name of a command kind ("conferenceJoin", ...).
const char *KelCmcpCommandName(KelUint32 selector);

#endif
