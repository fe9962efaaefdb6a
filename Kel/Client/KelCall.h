// KelCall: an incoming call as the local participant offers it to the
// application (CallReceived): who calls, under which display name, the
// conferences offered with the session, and the session itself, held with
// one reference so the record stays valid however long the application
// keeps it. The application answers or rejects by handing it back.
#ifndef KEL_CLIENT_KELCALL_H
#define KEL_CLIENT_KELCALL_H

#include "Kel/Signaling/KelSession.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUri.h"

struct KelCall {
    KelUri remoteUri;
    KelString remoteDisplayName;
    KelVector_KelString conferences;  // may be empty
    KelSession *session;              // one reference
    void *userData;                   // the application's; null when built
};

// Builds a record over session (taking a reference); remoteUri is the
// caller's URI as text (an unreadable text leaves an empty URI), conferences
// may be null. Null when memory runs out.
KelCall *KelCallConstruct(KelCall *call, KelSession *session, const char *remoteUri, const char *remoteDisplayName,
                          const KelVector_KelString *conferences, KelAllocator *allocator);
KelCall *KelCallConstructCopy(KelCall *call, const KelCall *other);
KelCall *KelCallAssign(KelCall *call, const KelCall *other);
void KelCallDestruct(KelCall *call);
// The same session.
KelBool KelCallEqual(const KelCall *a, const KelCall *b);
// Orders by remote URI.
KelBool KelCallLess(const KelCall *a, const KelCall *b);
const KelUri *KelCallGetRemoteUri(const KelCall *call);
const char *KelCallGetRemoteDisplayName(const KelCall *call);
const KelVector_KelString *KelCallGetConferences(const KelCall *call);
KelSession *KelCallGetSession_(const KelCall *call);
void *KelCallGetUserData(const KelCall *call);
void KelCallSetUserData(KelCall *call, void *userData);

#endif
