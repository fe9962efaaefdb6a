// libFuzzer target: a command document from a peer through the SCIP stack's
// whole receive path. Each input is the body of one request in a packet that
// arrives through a tunnel: the protocol stack reads the packet, the SCIP
// stack reads the command list, opens or finds dialogs (sessions with their
// capability translation, presentities, server subscribers) and answers;
// the answer leaves through the tunnel and is dropped. Handlers take every
// session, subscription and presence, so the dialogs live on and later
// inputs reach them; the stack is rebuilt every few hundred inputs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"

namespace {

KelAllocator *Heap() { return KelMallocAllocatorGet(); }

// Answers leave through here; they are acknowledged at once.
struct SinkTunnel {
    KelPsTunnel base;
    KelRemoteEntity *remote;
};
KelBool SinkSend(KelPsTunnel *tunnel, const char *, KelSizeT, KelVector_KelTransactionPtr *transactions) {
    KelRemoteEntityTunnelSendAck(reinterpret_cast<SinkTunnel *>(tunnel)->remote, true, transactions);
    return true;
}
void SinkDestroy(KelPsTunnel *tunnel) { delete reinterpret_cast<SinkTunnel *>(tunnel); }
const KelPsTunnelPlugIn kSinkPlugIn = {SinkSend, SinkDestroy};
KelPsTunnel *CreateSink(KelRemoteEntity *remote, void *, KelAllocator *) {
    auto *t = new SinkTunnel{};
    KelPsTunnelConstructBase(&t->base, &kSinkPlugIn);
    t->remote = remote;
    return &t->base;
}

// Handlers that take everything; sessions stay with the stack's table.
KelInt Initiated(KelSessionHandler *, KelSession *, KelBool, const KelVector_KelString *) { return 0; }
void Accepted(KelSessionHandler *, KelSession *) {}
void Terminated(KelSessionHandler *, KelSession *, KelSessionTerminateReason) {}
void TerminateCompleted(KelSessionHandler *, KelSession *) {}
void RemoteUpdated(KelSessionHandler *, KelSession *, KelBool) {}
void LocalUpdateAccepted(KelSessionHandler *, KelSession *, KelBool) {}
KelInt Show(KelSessionHandler *, KelSession *, KelUint, const KelShowParameters *) { return 0; }
KelInt Hide(KelSessionHandler *, KelSession *, KelUint) { return 0; }
KelBool Message(KelSessionHandler *, KelSession *, const char *, const char *, KelSizeT) { return true; }
const KelSessionHandlerPlugIn kSessionPlugIn = {Initiated,     Accepted,            Terminated,
                                                TerminateCompleted, RemoteUpdated, LocalUpdateAccepted,
                                                Show,          Hide,                Message};
KelInt AddSubscription(KelSubscriptionHandler *, KelServerSubscriber *, const KelUri *, const char *,
                       const KelVector_KelString *) {
    return KEL_SUBSCRIPTION_ADD_TAKEN;
}
void RemoveSubscription(KelSubscriptionHandler *, KelServerSubscriber *, const KelUri *, const char *,
                        const KelVector_KelString *) {}
const KelSubscriptionHandlerPlugIn kSubscriptionPlugIn = {AddSubscription, RemoveSubscription};
KelInt TakePresence(KelPresentityHandler *, const KelPresenceStatus *) { return KEL_PRESENTITY_TAKEN; }
void RemovePresence(KelPresentityHandler *, const char *) {}
const KelPresentityHandlerPlugIn kPresentityPlugIn = {TakePresence, TakePresence, RemovePresence};

struct Harness {
    KelTimerManager timers{};  // never run: no refresher fires
    KelScipSignalingStack stack{};
    KelSessionHandler sessions{&kSessionPlugIn};
    KelSubscriptionHandler subscriptions{&kSubscriptionPlugIn};
    KelPresentityHandler presence{&kPresentityPlugIn};
    bool built = false;
    unsigned inputs = 0;
    KelUint32 transactionId = 0;

    Harness() {
        if (!KelScipPlugInInitialize() || KelTimerManagerConstruct(&timers, 16, 1, Heap()) == nullptr) {
            return;
        }
        Build();
    }
    void Build() {
        if (KelScipSignalingStackConstruct(&stack, &timers, Heap()) == nullptr) {
            return;
        }
        KelProtocolStackSetTunnelInfo(&stack.protocolStack, "scip:me@fuzz.example;transport=TCP",
                                      &stack.reliableConfig, CreateSink);
        KelSignalingStack *s = KelScipSignalingStackGetSignalingStack(&stack);
        s->plugIn->setSessionHandler(s, &sessions, nullptr);
        s->plugIn->setSubscriptionHandler(s, &subscriptions);
        s->plugIn->setPresentityHandler(s, &presence);
        built = KelScipSignalingStackStart(&stack);
    }
    void Rebuild() {
        if (built) {
            KelScipSignalingStackDestruct(&stack);
            built = false;
        }
        Build();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness harness;
    if (!harness.built) {
        return 0;
    }
    if (++harness.inputs % 512 == 0) {
        harness.Rebuild();
        if (!harness.built) {
            return 0;
        }
    }
    // A fresh transaction id each time: a repeated one is a duplicate the
    // protocol stack answers from its history.
    const std::string packet = "<packet srcUri=\"scip:peer@fuzz.example;transport=TCP\" "
                               "dstUri=\"scip:me@fuzz.example;transport=TCP\" version=\"2\"><request transactionId=\"" +
                               std::to_string(++harness.transactionId) + "\">" +
                               std::string(reinterpret_cast<const char *>(data), size) + "</request></packet>";
    KelProtocolStackProcessPacketFromTunnel(&harness.stack.protocolStack, packet.data(), packet.size(), nullptr);
    return 0;
}
