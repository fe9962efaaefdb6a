// A transport receiver for tests that records what a transport reports:
// events in order ("new", "complete 1", "complete 0", "closed"), the bytes of
// every connection joined, accepted connections, and datagrams with their
// source address text. Hooks run after an event is recorded (on the
// transport's thread); a hook may destroy the connection it is given.
#ifndef KEL_TESTING_KELTESTTRANSPORTRECORDER_H
#define KEL_TESTING_KELTESTTRANSPORTRECORDER_H

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"

namespace keltest {

struct TransportRecorder {
    TransportRecorder() {
        KelTransportReceiverPlugInConstruct(&plugIn, NewConnection, ConnectComplete, ConnectionClosed, ProcessData,
                                            ProcessPacket);
        KelTransportReceiverConstructBase(&base, &plugIn);
    }
    TransportRecorder(const TransportRecorder &) = delete;
    TransportRecorder &operator=(const TransportRecorder &) = delete;

    KelTransportReceiver base;  // first: the receiver pointer is the record
    KelTransportReceiverPlugIn plugIn;
    std::mutex mutex;
    std::vector<std::string> events;
    std::string data;
    std::vector<KelTransportConnection *> accepted;
    std::vector<std::pair<std::string, std::string>> packets;  // source, datagram
    std::function<void(KelTransportConnection *)> onComplete;
    std::function<void(KelTransportConnection *)> onClosed;

    size_t Count(const std::string &event) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
    size_t Completions() { return Count("complete 1") + Count("complete 0"); }
    std::string Data() {
        std::lock_guard<std::mutex> lock(mutex);
        return data;
    }
    size_t PacketCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }
    void Add(const std::string &event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }

    static TransportRecorder *Of(KelTransportReceiver *r) { return reinterpret_cast<TransportRecorder *>(r); }
    static void *NewConnection(KelTransportReceiver *r, KelTransportSocket *, KelTransportConnection *c,
                               KelTransport *) {
        TransportRecorder *self = Of(r);
        self->Add("new");
        std::lock_guard<std::mutex> lock(self->mutex);
        self->accepted.push_back(c);
        return self;
    }
    // The follow-up is taken before the event is recorded: once a waiting
    // test sees the event it may end and take the recorder with it (a test
    // that sets a follow-up keeps its recorder while the follow-up runs).
    static void ConnectComplete(KelTransportReceiver *r, KelTransportConnection *c, void *, KelBool ok) {
        const std::function<void(KelTransportConnection *)> then = Of(r)->onComplete;
        Of(r)->Add(ok ? "complete 1" : "complete 0");
        if (then) {
            then(c);
        }
    }
    static void ConnectionClosed(KelTransportReceiver *r, KelTransportConnection *c, void *) {
        const std::function<void(KelTransportConnection *)> then = Of(r)->onClosed;
        Of(r)->Add("closed");
        if (then) {
            then(c);
        }
    }
    static void ProcessData(KelTransportReceiver *r, KelTransportConnection *, void *, const KelUint8 *bytes,
                            KelSizeT n, KelBool, const KelTransportPacketInfo *) {
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        Of(r)->data.append(reinterpret_cast<const char *>(bytes), n);
    }
    static void ProcessPacket(KelTransportReceiver *r, KelTransportSocket *, const KelUint8 *bytes, KelSizeT n,
                              KelTransport *, const KelTransportAddress *source, const KelTransportPacketInfo *) {
        char text[128];
        KelTransportAddressGetAddressAsStr(source, text, sizeof text);
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        Of(r)->packets.emplace_back(text, std::string(reinterpret_cast<const char *>(bytes), n));
    }
};

}  // namespace keltest

#endif
