// The part every SCIP dialog object (session, subscription, publication,
// presentity, server subscriber) embeds: its two tags, the sending of its
// commands through the stack with the answer turned into a callback, the
// hand-over of commands that arrive for it to its owner, and the session
// refresher (a periodic refresh command and a watchdog that ends the dialog
// when the peer falls silent).
//
// Threads: answers arrive on the protocol stack's threads, refresher events
// on the timer manager's, sends come from any thread. The refresher's mutex
// guards only its flags and is never held while sending or calling out.
// Every command in flight holds one reference on the owner until its answer
// has been handled.
#ifndef KEL_SCIP_PLUGIN_KELSCIPDIALOG_H
#define KEL_SCIP_PLUGIN_KELSCIPDIALOG_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelReferenceCountedObject.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/ProtocolStack/KelRemoteEntity.h"
#include "Kel/Scip/KelScip.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelScipDialog;
struct KelScipSignalingStack;

// The SCIP result codes.
enum : KelInt {
    KEL_SCIP_OK = 200,
    KEL_SCIP_MISC_CLIENT_ERROR = 400,
    KEL_SCIP_VERSION_NOT_SUPPORTED = 401,
    KEL_SCIP_PROTOCOL_VIOLATION = 402,
    KEL_SCIP_PERMISSION_DENIED = 403,
    KEL_SCIP_UNKNOWN_DIALOG = 404,
    KEL_SCIP_DIALOG_TERMINATING = 405,
    KEL_SCIP_INVALID_STATE = 407,
    KEL_SCIP_INTERVAL_TOO_BRIEF = 408,
    KEL_SCIP_CAPABILITIES_NOT_SUPPORTED = 420,
    KEL_SCIP_UPDATE_IN_PROGRESS = 421,
    KEL_SCIP_UNKNOWN_PACKAGE = 470,
    KEL_SCIP_PACKAGE_SYNTAX_ERROR = 471,
    KEL_SCIP_UNKNOWN_RESOURCE = 472,
    KEL_SCIP_MISC_SERVER_ERROR = 500,
    KEL_SCIP_NOT_IMPLEMENTED = 501,
    KEL_SCIP_SHUTTING_DOWN = 502,
    KEL_SCIP_OUT_OF_RESOURCES = 503,
    KEL_SCIP_NO_CRYPTO = 504,
    KEL_SCIP_BUSY = 520,
    KEL_SCIP_GLARE = 521,
};
// The text of a result code; "Unknown error" for any other value.
const char *KelScipResultCodeToStr(KelInt code);

// The owner's handler of commands addressed to the dialog; sets the reply's
// result (200 on entry) and may attach a body.
struct KelScipDialogPlugIn {
    void (*processCommand)(KelScipDialog *dialog, const char *from, const KelScipCommand *command,
                           KelScipReply *reply);
};

// The answer to one command: the first reply of the answer's list, or null
// (timedOut true when no response arrived at all, false for an answer that
// is not a reply list).
using KelScipDialogResponseCallback = void (*)(KelScipDialog *dialog, const KelScipReply *reply,
                                               KelTransaction *transaction, KelBool timedOut, void *userData);
using KelScipDialogRefreshFailedCallback = void (*)(KelScipDialog *dialog, KelRemoteEntity *remote);

struct KelScipRefresher {
    KelUint32 expires;  // seconds; 0 while inactive
    KelTimer refreshTimer;
    KelTimer watchdogTimer;
    KelBool active;
    KelBool alive;      // traffic since the last watchdog check
    KelBool postponed;  // no refresh sends until the next watchdog check
    KelScipDialog *dialog;
    KelScipDialogRefreshFailedCallback refreshFailed;
    KelScipCommandBody *refreshBody;  // owned copy, or null
    KelMutex mutex;  // expires, active, alive, postponed
};

// The refresher's watchdog period.
inline constexpr KelTime kelScipWatchdogPeriod = 30000000000LL;

struct KelScipDialog {
    KelUint32 localTag;
    std::atomic<KelUint32> remoteTag;  // 0 until learnt
    KelReferenceCountedObject *owner;
    void *ownerObject;  // the enclosing object
    KelRemoteEntity *remote;  // one reference for the dialog's life
    KelScipSignalingStack *stack;
    const KelScipDialogPlugIn *plugIn;  // null for publications
    KelScipRefresher refresher;
    KelAllocator *objectAllocator;
    KelMutex uriMutex;  // localUri
    KelString localUri;  // the "from" of the dialog's commands; empty: the remote entity's local URI
    // The peer the dialog takes commands from (tags are small numbers anyone
    // can guess), set once by the stack before the dialog enters its table.
    KelBool openedByPeer;     // through `remote`, which stands for the opener's URI and transport
    KelString peerUri;        // this side opened it: the URI it was opened with
    KelBool hasPeerSource;    // opened by the peer: the address its opening command came from
    KelSocketAddress peerSource;
};

KelScipDialog *KelScipDialogConstruct(KelScipDialog *dialog, KelUint32 localTag, KelReferenceCountedObject *owner,
                                      void *ownerObject,
                                      KelRemoteEntity *remote, KelScipSignalingStack *stack,
                                      const KelScipDialogPlugIn *plugIn);
void KelScipDialogDestruct(KelScipDialog *dialog);

// The transaction, or null when nothing was sent (a command other than
// sessionInitiate, subscribe and publish before the remote tag is known, or
// a failed send).
KelTransaction *KelScipDialogSendCommand(KelScipDialog *dialog, const KelScipCommandBody *body,
                                         KelScipDialogResponseCallback callback, void *userData);
void KelScipDialogProcessCommand(KelScipDialog *dialog, const char *from, const KelScipCommand *command,
                                 KelScipReply *reply);

void KelScipDialogAddReference(KelScipDialog *dialog);
void KelScipDialogRemoveReference(KelScipDialog *dialog);
// Adds a reference unless the owner's count already reached 0 (its
// destruction is under way); true when added.
KelBool KelScipDialogTryAddReference_(KelScipDialog *dialog);

inline KelUint32 KelScipDialogGetLocalTag(const KelScipDialog *dialog) { return dialog->localTag; }
inline KelUint32 KelScipDialogGetRemoteTag(const KelScipDialog *dialog) { return dialog->remoteTag.load(); }
inline void KelScipDialogSetRemoteTag(KelScipDialog *dialog, KelUint32 tag) { dialog->remoteTag.store(tag); }
KelBool KelScipDialogSetLocalUri(KelScipDialog *dialog, const KelUri *uri);

// Binds a dialog the peer opened to the remote entity the opening command came
// through and records that entity's address (the source the stack counts
// dialogs per).
void KelScipDialogBindToOpener_(KelScipDialog *dialog);
// Binds a dialog this side opened to the URI it was opened with; false when
// the text cannot be stored.
KelBool KelScipDialogBindToUri_(KelScipDialog *dialog, const char *uri);
// Whether a command list from the URI `from`, received through remote, comes
// from the dialog's peer: the same remote entity for a dialog the peer opened;
// for one this side opened, the same transport and a sender URI naming the
// same user, host and transport (and port, when both give one).
KelBool KelScipDialogIsFromPeer_(KelScipDialog *dialog, KelRemoteEntity *remote, const char *from);

// Stores the callback and a copy of the body sent as refresh.
KelBool KelScipDialogRegisterRefreshFailedCallback(KelScipDialog *dialog, const KelScipCommandBody *body,
                                                   KelScipDialogRefreshFailedCallback callback);
// Refreshes every expires/2 seconds in periods without other traffic; the
// dialog fails when a whole watchdog period (30 s) passes without an answer
// or a command, or at the first refresh answer other than 200. A refresher
// already running keeps its expiry.
void KelScipDialogStartRefresh(KelScipDialog *dialog, KelUint32 expires);
void KelScipDialogStopRefresh(KelScipDialog *dialog);
// Test seam, process-wide: the time between a refresher's refreshes (zero:
// half its expiry) and its watchdog period (zero: kelScipWatchdogPeriod).
// Timers armed afterwards use them, so tests set them before a dialog starts
// refreshing, and reset them with zeros.
void KelScipDialogSetRefreshTimings_(KelTime interval, KelTime watchdogPeriod);
// Marks traffic: counts as life and suppresses refresh sends until the next
// watchdog check.
void KelScipDialogPostponeRefresh(KelScipDialog *dialog);

#endif
