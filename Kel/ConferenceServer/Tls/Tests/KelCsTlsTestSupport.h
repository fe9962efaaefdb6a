// The TLS tests' fixture: the TLS module, a socket/timer loop, TCP and a TLS
// transport over it; a receiver that records what the transport reports; and
// TLS addresses built from text.
#ifndef KEL_CONFERENCESERVER_TLS_TESTS_KELCSTLSTESTSUPPORT_H
#define KEL_CONFERENCESERVER_TLS_TESTS_KELCSTLSTESTSUPPORT_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestTcpLoop.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"

namespace keltlstest {

using keltest::WaitFor;

// Records every event of the connections it serves.
struct Receiver {
    // The plug-in table is filled first, then the base is tied to it; the base keeps working with
    // the table inside this object, so a Receiver must stay in place while in use.
    Receiver() {
        KelTransportReceiverPlugInConstruct(&plugIn, NewConnection, ConnectComplete, ConnectionClosed, ProcessData,
                                            ProcessPacket);
        KelTransportReceiverConstructBase(&base, &plugIn);
    }
    // Of casts a pointer to this member straight back to the Receiver, which works only while it
    // is the first member.
    KelTransportReceiver base;  // first
    KelTransportReceiverPlugIn plugIn;
    std::mutex mutex;
    std::vector<std::string> events;
    std::map<KelTransportConnection *, std::string> data;
    std::vector<KelTransportConnection *> accepted;
    // Read without the mutex, like onData, so a test should set both before connections or data
    // can arrive.
    bool refuse = false;
    std::function<void(KelTransportConnection *)> onData;

    // Counts events whose text is exactly the one given, such as "closed" or "complete 1".
    size_t Count(const std::string &event) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const std::string &e : events) {
            n += e == event;
        }
        return n;
    }
    // Returns a copy taken under the lock. A connection that has sent nothing yields an empty
    // string and gets an empty entry in the map.
    std::string Data(KelTransportConnection *c) {
        std::lock_guard<std::mutex> lock(mutex);
        return data[c];
    }
    // The most recently accepted connection, or null if there has been none.
    KelTransportConnection *Accepted() {
        std::lock_guard<std::mutex> lock(mutex);
        return accepted.empty() ? nullptr : accepted.back();
    }
    // Takes the mutex itself, and std::mutex is not recursive, so callers must not hold it.
    void Add(const std::string &event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }

    static Receiver *Of(KelTransportReceiver *r) { return reinterpret_cast<Receiver *>(r); }
    // Records "new" even when the connection is then refused by returning null, so a test can tell
    // a refusal from a connection that was never reported. The lock is taken only after Add has
    // released it.
    static void *NewConnection(KelTransportReceiver *r, KelTransportSocket *, KelTransportConnection *c,
                               KelTransport *) {
        Receiver *self = Of(r);
        self->Add("new");
        if (self->refuse) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->accepted.push_back(c);
        return self;
    }
    static void ConnectComplete(KelTransportReceiver *r, KelTransportConnection *, void *, KelBool ok) {
        Of(r)->Add(ok ? "complete 1" : "complete 0");
    }
    static void ConnectionClosed(KelTransportReceiver *r, KelTransportConnection *, void *) { Of(r)->Add("closed"); }
    // Gathers the bytes per connection, so a test can compare the whole text however it was split.
    // Data adds no entry to events.
    static void ProcessData(KelTransportReceiver *r, KelTransportConnection *c, void *, const KelUint8 *bytes,
                            KelSizeT n, KelBool, const KelTransportPacketInfo *) {
        Receiver *self = Of(r);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->data[c].append(reinterpret_cast<const char *>(bytes), n);
        }
        // Called after the lock is released, so the hook can use Data or Count without blocking on
        // the mutex.
        if (self->onData) {
            self->onData(c);
        }
    }
    static void ProcessPacket(KelTransportReceiver *, KelTransportSocket *, const KelUint8 *, KelSizeT,
                              KelTransport *, const KelTransportAddress *, const KelTransportPacketInfo *) {}
};

// TLS settings for one address. Address passes the certificate and key only when cert is set, and
// the CA only when ca is set.
struct Tls {
    std::string cert, key, ca;
    bool requireIncoming = false;
    bool requireOutgoing = false;
    std::string cipherList;
};

// Tests derive from this to get a running loop with TLS over TCP. Sockets made by Socket and
// connections made by Connect are remembered and cleaned up in TearDown.
class TlsTransportTest : public ::testing::Test, protected keltest::TcpLoop {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsTlsInitialize());
        ASSERT_NO_FATAL_FAILURE(BuildTcpLoop("Tls test loop"));
        ASSERT_NE(KelCsTlsTransportConstruct(&tls, nullptr, KelTcpTransportGetTransport(&tcp),
                                             KelSocketTimerLoopGetTimerManager(&loop), KelMallocAllocatorGet()),
                  nullptr);
        // TearDown also runs after a failed or skipped SetUp, so this flag tells it whether there
        // is a transport to destruct.
        tlsBuilt = true;
        std::string why;
        // Without certificates the tests cannot run, so they are skipped with the reason instead
        // of failing.
        if (!certs.Make(&why)) {
            GTEST_SKIP() << why;
        }
    }
    // Destroys the connections still open; a test calls it before its
    // receivers go out of scope.
    void DestroyConnections() {
        for (auto &[socket, connections] : open) {
            for (KelTransportConnection *c : connections) {
                KelTransportSocketDestroyConnection(socket, c);
            }
        }
        // Emptying the map lets TearDown call this again after a test has done so, without
        // destroying a connection twice.
        open.clear();
    }
    // Undoes SetUp from the top layer down: connections before their sockets, sockets before the
    // TLS transport, and that before the TCP loop it runs on.
    void TearDown() override {
        DestroyConnections();
        keltest::StopAndDestroySockets(Transport(), sockets);
        if (tlsBuilt) {
            KelCsTlsTransportDestruct(&tls);
        }
        DestroyTcpLoop();
        KelCsTlsUninitialize();
    }

    KelTransport *Transport() { return KelCsTlsTransportGetTransport(&tls); }

    // A TLS address from text ("host:port"), with the TLS settings given.
    bool Address(KelTransportAddress *a, const std::string &text, const Tls &settings, bool active) {
        if (KelTransportAddressConstructFromString(a, Transport(), text.c_str(), text.size()) == nullptr) {
            return false;
        }
        if (active) {
            KelTransportAddressSetConnectionMode(a, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active);
        }
        KelString cert, key, ca, ciphers;
        KelAllocator *m = KelMallocAllocatorGet();
        KelStringConstructCStr(&cert, settings.cert.c_str(), m);
        KelStringConstructCStr(&key, settings.key.c_str(), m);
        KelStringConstructCStr(&ca, settings.ca.c_str(), m);
        KelStringConstructCStr(&ciphers, settings.cipherList.c_str(), m);
        // The cipher list is set only if the TLS settings were accepted, and either failure leads
        // to the same clean-up. The local strings are destructed in both cases.
        bool ok = KelCsTlsTransportAddressSetTlsInfo(a, settings.cert.empty() ? nullptr : &cert,
                                                     settings.cert.empty() ? nullptr : &key, nullptr,
                                                     settings.ca.empty() ? nullptr : &ca, settings.requireIncoming,
                                                     settings.requireOutgoing) &&
                  KelCsTlsTransportAddressSetTlsCipherList(a, &ciphers);
        for (KelString *s : {&cert, &key, &ca, &ciphers}) {
            KelStringDestruct(s);
        }
        if (!ok) {
            KelTransportAddressDestruct(a);
        }
        return ok;
    }

    // Port 0 lets the system pick a free port, so tests can run side by side; PortOf finds out
    // which one it was.
    KelTransportSocket *Socket(const Tls &settings, Receiver *receiver, bool active) {
        KelTransportAddress a;
        if (!Address(&a, "127.0.0.1:0", settings, active)) {
            return nullptr;
        }
        KelTransportSocket *s = KelTransportCreateSocket(Transport(), &a);
        KelTransportAddressDestruct(&a);
        if (s != nullptr) {
            // A failed start is reported but does not leave early, so the socket is still
            // remembered and destroyed in TearDown.
            EXPECT_TRUE(KelTransportSocketStart(s, &receiver->base));
            sockets.push_back(s);
        }
        return s;
    }

    // The port belongs to the base transport's address, so it is read from the inner address of
    // the TLS one. The result is 0 if there is none.
    int PortOf(KelTransportSocket *s) {
        KelTransportAddress a;
        EXPECT_TRUE(KelTransportSocketGetLocalAddress(s, &a));
        KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(&a);
        const KelSocketAddress *sa = d != nullptr ? KelTransportAddressGetAddress(&d->inner) : nullptr;
        const int port = sa != nullptr ? sa->port : 0;
        KelTransportAddressDestruct(&a);
        return port;
    }

    // The receiver goes along as the connection's user data. The status is not passed on: a test
    // learns the outcome from the receiver's events, and null means the attempt failed at once.
    KelTransportConnection *Connect(KelTransportSocket *s, const std::string &hostPort, Receiver *receiver) {
        KelTransportAddress remote;
        if (KelTransportAddressConstructFromString(&remote, Transport(), hostPort.c_str(), hostPort.size()) ==
            nullptr) {
            return nullptr;
        }
        KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
        KelTransportConnection *c = KelTransportSocketCreateConnection(s, &remote, receiver, &status);
        KelTransportAddressDestruct(&remote);
        if (c != nullptr) {
            // Remembered under its socket, because destroying a connection needs both.
            open[s].push_back(c);
        }
        return c;
    }

    // For a test that destroys a connection itself; without this DestroyConnections would destroy
    // it a second time. The loop stops after the erase because the iterator is no longer valid.
    void Forget(KelTransportSocket *s, KelTransportConnection *c) {
        auto &list = open[s];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == c) {
                list.erase(it);
                break;
            }
        }
    }

    KelCsTlsTransport tls;
    bool tlsBuilt = false;
    keltest::TestCertificates certs;
    std::vector<KelTransportSocket *> sockets;
    std::map<KelTransportSocket *, std::vector<KelTransportConnection *>> open;
};

}  // namespace keltlstest

#endif
