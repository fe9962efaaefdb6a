// libFuzzer target for the TLS transport's receive path: arbitrary bytes
// arrive from a fake base connection, on an incoming connection (first input
// byte even: the server handshake reads them) or an outgoing one (odd: the
// client handshake reads them after its hello). Nothing may crash, leak or
// call the user twice at once; the transport's destructor cleans up what is
// left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/Peers/KelTestSelfSigned.h"
#include "Kel/Transport/KelTransportAddress.h"

namespace {

// An abort is what libFuzzer records as a crash, so this suits only conditions that no input may
// break.
void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A base transport with one socket and one connection that take every send
// and deliver nothing by themselves.
struct Fake {
    KelTransport transport;
    KelTransportPlugIn transportPlugIn;
    KelTransportSocket socket;
    KelTransportSocketPlugIn socketPlugIn;
    KelTransportConnection connection;
    KelTransportConnectionPlugIn connectionPlugIn;
    // Set by Start and cleared by Stop. It is the way bytes are injected into the TLS transport,
    // and null means the base socket isn't running.
    KelTransportReceiver *receiver = nullptr;
};

// The plug-in functions reach their state through this one object, which all runs share. Nothing
// in it is allocated per run, so the destroy functions have nothing to do.
Fake fake;

KelTransportSocket *CreateSocket(KelTransport *, const KelTransportAddress *) { return &fake.socket; }
void DestroySocket(KelTransport *, KelTransportSocket *) {}
KelBool Start(KelTransportSocket *, KelTransportReceiver *receiver) {
    fake.receiver = receiver;
    return true;
}
void Stop(KelTransportSocket *) { fake.receiver = nullptr; }
// Reports a connection as made at once, so no completion has to be delivered before an outgoing
// handshake can be fed.
KelTransportConnection *CreateConnection(KelTransportSocket *, const KelTransportAddress *, void *,
                                         KelConnectionStatus *status) {
    *status = KEL_CONNECTIONSTATUS_CONNECTED;
    return &fake.connection;
}
void DestroyConnection(KelTransportSocket *, KelTransportConnection *) {}
KelBool GetLocalAddress(KelTransportSocket *, KelTransportAddress *address) {
    return KelTransportAddressConstructDefault(address, &fake.transport) != nullptr;
}
KelBool Send(KelTransportConnection *, const void *, KelSizeT) { return true; }
KelBool SendMsg(KelTransportConnection *, const KelBufferDescriptor *, KelSizeT) { return true; }
// The fake has no remote address to give, so this fails and the text form below has length zero.
KelBool GetRemoteAddress(KelTransportConnection *, KelTransportAddress *) { return false; }
KelSizeT GetRemoteAddressStr(KelTransportConnection *, char *, KelSizeT) { return 0; }

// The user's side: keeps the connections it was given.
struct User {
    // First member, since NewConnection casts the receiver pointer back to User.
    KelTransportReceiver base;
    KelTransportReceiverPlugIn plugIn;
    // Stays null until the TLS transport hands a connection over, which the feeding loop and the
    // clean-up both test.
    KelTransportConnection *accepted = nullptr;
};

void *NewConnection(KelTransportReceiver *r, KelTransportSocket *, KelTransportConnection *c, KelTransport *) {
    reinterpret_cast<User *>(r)->accepted = c;
    return r;
}
void ConnectComplete(KelTransportReceiver *, KelTransportConnection *, void *, KelBool) {}
void Closed(KelTransportReceiver *, KelTransportConnection *, void *) {}
void Data(KelTransportReceiver *, KelTransportConnection *, void *, const KelUint8 *, KelSizeT, KelBool,
          const KelTransportPacketInfo *) {}

// A server certificate and key in files, made once.
keltest::SelfSigned serverCert;

// Each plug-in table is filled before the base object that points to it. The TLS module is started
// before the certificate is made, and the result covers both.
bool Initialize() {
    KelTransportPlugInConstruct(&fake.transportPlugIn, CreateSocket, nullptr, DestroySocket, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, "FAKE", true, false, false);
    KelTransportSocketPlugInConstruct(&fake.socketPlugIn, Start, Stop, CreateConnection, DestroyConnection,
                                      GetLocalAddress, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    KelTransportConnectionPlugInConstruct(&fake.connectionPlugIn, nullptr, nullptr, Send, SendMsg, nullptr,
                                          GetRemoteAddress, GetRemoteAddressStr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    KelTransportConstructBase(&fake.transport, &fake.transportPlugIn);
    KelTransportSocketConstructBase(&fake.socket, &fake.socketPlugIn);
    KelTransportConnectionConstructBase(&fake.connection, &fake.connectionPlugIn);
    return KelCsTlsInitialize() && keltest::MakeSelfSigned(&serverCert);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Runs once per process, on the first input, because the fake and the certificate files serve
    // all later runs.
    static bool initialized = Initialize();
    Check(initialized);
    // The first byte is read below, so an empty input has to leave here.
    if (size == 0) {
        return 0;
    }
    const bool incoming = (data[0] & 1) == 0;
    KelAllocator *m = KelMallocAllocatorGet();
    KelCsTlsTransport tls;
    // No timer manager is given and the fake delivers nothing by itself, so received data comes
    // only from the loop below.
    Check(KelCsTlsTransportConstruct(&tls, nullptr, &fake.transport, nullptr, m) != nullptr);
    KelTransportAddress local;
    Check(KelTransportAddressConstructDefault(&local, KelCsTlsTransportGetTransport(&tls)) != nullptr);
    KelString cert, key;
    Check(KelStringConstructCStr(&cert, serverCert.cert.c_str(), m) != nullptr);
    Check(KelStringConstructCStr(&key, serverCert.key.c_str(), m) != nullptr);
    Check(KelCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, nullptr, nullptr, false, false));
    KelTransportSocket *socket = KelTransportCreateSocket(KelCsTlsTransportGetTransport(&tls), &local);
    Check(socket != nullptr);
    User user;
    KelTransportReceiverPlugInConstruct(&user.plugIn, NewConnection, ConnectComplete, Closed, Data, nullptr);
    KelTransportReceiverConstructBase(&user.base, &user.plugIn);
    Check(KelTransportSocketStart(socket, &user.base));
    KelTransportConnection *outgoing = nullptr;
    void *baseUserData = nullptr;
    if (incoming) {
        // The fake announces a connection as a real base transport would. The returned pointer is
        // the TLS side's own user data and must accompany each delivery; null means it was
        // refused.
        baseUserData = KelTransportReceiverNewConnection(fake.receiver, &fake.socket, &fake.connection, &fake.transport);
    } else {
        KelConnectionStatus status;
        // The local address doubles as the remote one, since the fake ignores where it is asked to
        // connect. The TLS connection itself then serves as the base connection's user data.
        outgoing = KelTransportSocketCreateConnection(socket, &local, &user, &status);
        baseUserData = outgoing;
    }
    // The bytes arrive in pieces whose sizes the input's second byte sets.
    const size_t piece = size > 1 ? 1 + data[1] * 16 : 1;
    // The second byte sets the piece size: 0 gives 1 byte, 1 gives 17 and 255 gives 4081. That
    // byte is also delivered, as feeding starts at index 1. For 100 input bytes and a second byte
    // of 2, three pieces of 33 are sent.
    for (size_t at = 1; at < size && baseUserData != nullptr && fake.receiver != nullptr; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        KelTransportReceiverProcessData(fake.receiver, &fake.connection, baseUserData, data + at, n, false, nullptr);
        // An incoming connection is either in the accept list or with the user. When it is in
        // neither, its user data is no longer valid, and another delivery would use a dead object.
        if (incoming && user.accepted == nullptr && KelCsTlsTransportGetAcceptListSize_(&tls) == 0) {
            baseUserData = nullptr;  // refused and destroyed
        }
    }
    // Only a connection that reached the user is destroyed here; one still in its handshake is
    // left to the transport.
    if (user.accepted != nullptr) {
        KelTransportSocketDestroyConnection(socket, user.accepted);
    }
    if (outgoing != nullptr) {
        KelTransportSocketDestroyConnection(socket, outgoing);
    }
    KelTransportSocketStop(socket);
    // The socket belongs to the TLS transport, so it goes before the transport is destructed.
    KelTransportDestroySocket(KelCsTlsTransportGetTransport(&tls), socket);
    KelStringDestruct(&cert);
    KelStringDestruct(&key);
    KelTransportAddressDestruct(&local);
    KelCsTlsTransportDestruct(&tls);
    return 0;
}
