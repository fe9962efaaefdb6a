// libFuzzer target: notify bodies into a joined membership. The first byte
// picks the subscription (participant, selected participant, mesh), the rest
// is the event body; the handler walks every event it receives.
#include <cstdint>
#include <cstring>
#include <string>

#include "Kel/Cmcp/PlugIn/KelCmcpMembership.h"
#include "Kel/Cmcp/PlugIn/KelCmcpSignalingStack.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTimer.h"

namespace {

// Every construction in the harness draws on this one allocator.
KelAllocator *A() { return KelMallocAllocatorGet(); }

// A session that only names its peer; nothing is ever sent.
struct QuietSession {
    KelReferenceCountedObject reference;
    KelSession base;
    // The peer's URI is a fixed text, so creating the membership needs no real connection. A null
    // result from the assignment is passed on as false.
    static KelBool RemoteUri(KelSession *, KelString *uri) { return KelStringAssignCStr(uri, "scip:focus@h") != nullptr; }
    // Refusing each message keeps the target off the network.
    static KelBool Send(KelSession *, const char *, const char *, KelSizeT, KelSessionSendMessageCallback, KelVoidPtr) {
        return false;
    }
    // Empty because the session is a member of the static harness and not a heap object of its
    // own.
    static void Destroy(KelReferenceCountedObject *) {}
};

// Running total of the sizes and lengths the walks read; nothing checks its value.
size_t sink = 0;
void Walk(const KelVector_KelPerson *v) {
    for (const KelPerson *p = v->begin; p != v->end; ++p) {
        sink += KelVectorSize(KelPersonGetSources(p)) + std::strlen(KelPersonGetName(p));
    }
}
void WalkMeshes(const KelVector_KelMesh *v) {
    for (const KelMesh *m = v->begin; m != v->end; ++m) {
        // The added and removed lists are each tested for null, so a mesh that changes in one
        // direction only can still be walked.
        sink += KelMeshGetAdded(m) != nullptr ? KelVectorSize(KelMeshGetAdded(m)) : 0;
        sink += KelMeshGetRemoved(m) != nullptr ? KelVectorSize(KelMeshGetRemoved(m)) : 0;
    }
}

void JoinCompleted(KelMembershipHandler *, KelMembership *, KelUint) {}
void LeaveCompleted(KelMembershipHandler *, KelMembership *, KelBool) {}
void Terminated(KelMembershipHandler *, KelMembership *, KelUint) {}
void SetRoster(KelMembershipHandler *, KelMembership *, const KelVector_KelPerson *joined) { Walk(joined); }
void ModifyRoster(KelMembershipHandler *, KelMembership *, const KelVector_KelPerson *joined,
                  const KelVector_KelPerson *updated, const KelVector_KelUri *left) {
    Walk(joined);
    Walk(updated);
    sink += KelVectorSize(left);
}
void Selected(KelMembershipHandler *, KelMembership *, const KelUri *, KelSizeT count) { sink += count; }
void SetMeshes(KelMembershipHandler *, KelMembership *, const KelVector_KelMesh *meshes) { WalkMeshes(meshes); }
void ModifyMeshes(KelMembershipHandler *, KelMembership *, const KelVector_KelMesh *added,
                  const KelVector_KelMesh *updated, const KelVector_KelString *removed) {
    WalkMeshes(added);
    WalkMeshes(updated);
    sink += KelVectorSize(removed);
}
void Data(KelMembershipHandler *, KelMembership *, const char *, const char *, const char *, const char *) {}
const KelMembershipHandlerPlugIn kHandler = {JoinCompleted, LeaveCompleted, Terminated, SetRoster, ModifyRoster,
                                             Selected,      SetMeshes,      ModifyMeshes, Data};

// The timers, stack, session and handler that one membership needs. The constructor leaves
// membership null when a step fails, and the entry point then skips the input.
struct Harness {
    KelTimerManager timers{};
    KelCmcpSignalingStack stack{};
    QuietSession session{};
    KelSessionPlugIn plugIn{};
    KelMembershipHandler handler{&kHandler};
    KelCmcpMembership *membership = nullptr;
    Harness() {
        KelCmcpPlugInInitialize();
        if (KelTimerManagerConstruct(&timers, 16, 1, A()) == nullptr ||
            KelCmcpSignalingStackConstruct(&stack, &timers, A()) == nullptr) {
            return;
        }
        KelUri local;
        KelUriConstructCStr(&local, "scip:me@h;transport=TCP", A());
        KelCmcpSignalingStackAddListener(&stack, &local);
        KelUriDestruct(&local);
        // Just these two entries are filled in; the others stay null from the value initialisation
        // of plugIn.
        plugIn.getRemoteUri = QuietSession::RemoteUri;
        plugIn.sendMessageEx = QuietSession::Send;
        KelReferenceCountedObjectConstruct(&session.reference, QuietSession::Destroy);
        KelSessionConstructBase(&session.base, &session.reference, &plugIn);
        KelMembership *m = KelCmcpSignalingStackCreateMembership(&stack, "conf", &session.base, &handler, "mesh");
        if (m != nullptr) {
            // The stack returns the embedded interface, so the address of the enclosing object is
            // found by subtracting the member's offset.
            membership = reinterpret_cast<KelCmcpMembership *>(reinterpret_cast<char *>(m) -
                                                               offsetof(KelCmcpMembership, membership));
            // Written directly, without a join exchange or lock. The 4 must stay equal to kJoined
            // in KelCmcpMembership.cpp: in another state Report drops package events and the
            // handler's walks never run.
            membership->state = 4;  // joined: package events reach the handler
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Built on the first call and reused for later inputs, so setup is paid for once and the
    // membership is shared between inputs.
    static Harness harness;
    if (harness.membership == nullptr || size == 0) {
        return 0;
    }
    KelSubscription *subscriptions[] = {harness.membership->participantSubscription,
                                        harness.membership->selectedSubscription,
                                        harness.membership->meshSubscription};
    // The copy supplies the terminating NUL that the C string body needs. A one-byte input gives
    // an empty body, and a zero byte inside the data ends the body early.
    const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The remainder picks the entry: a first byte of 5 gives 5 % 3 = 2, the mesh subscription. The
    // call goes straight to the notify entry, with no subscribe exchange before it.
    KelCmcpMembershipNotify(&harness.membership->subscriptionHandler, subscriptions[data[0] % 3], "conf", body.c_str());
    return 0;
}
