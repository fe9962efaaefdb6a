// The TLS transport: a stream transport that runs TLS over another one (TCP,
// a web-proxy tunnel, a proxy-server tunnel). OpenSSL never touches a socket:
// each connection has two memory BIOs; bytes from the base connection go into
// the read BIO, and whatever OpenSSL writes is taken from the write BIO and
// sent on the base connection in one send.
//
// Threads and locks. Receiver callbacks of a TLS connection run on the base
// transport's socket-engine thread; sends come from any thread. Each
// connection's recursive mutex covers its state, OpenSSL object, BIOs and
// send queue (OpenSSL is only called under it); the transport's recursive
// mutex covers the accept list and the destroying flag and is taken first
// when both are needed. Callbacks to the user are made with no mutex held,
// one at a time per connection (the callback marker tells a destroy made
// inside a callback to the caller).
//
// Policy: TLS 1.2 is the lowest version offered or accepted; Diffie-Hellman
// for incoming connections uses the RFC 7919 group ffdhe2048; an outgoing
// connection that requires the server's certificate always checks the
// destination host name against it (an address without a host name then
// fails every connection); no server name is sent for an IP literal. An
// outgoing connection that requires the server's certificate and has no
// authority list of its own trusts the system's store; incoming connections
// that require a client certificate need a list. Data
// sent before the handshake ends waits in a queue of at most 1 MiB or 1,000
// sends; a send beyond that fails.
#ifndef KEL_CONFERENCESERVER_TLS_KELCSTLSTRANSPORT_H
#define KEL_CONFERENCESERVER_TLS_KELCSTLSTRANSPORT_H

#include <openssl/ssl.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelCsTlsTransportConnection;

// Time limits (the transport's timer manager, test clock in tests).
struct KelCsTlsTransportTimes {
    KelTime acceptListCheck;  // 5 s: how often unfinished incoming handshakes are looked at
    KelTime acceptExpiry;     // 10 s: how old such a handshake may grow
};
inline constexpr KelCsTlsTransportTimes kelCsTlsTransportDefaultTimes = {5000000000LL, 10000000000LL};

// The bounds of the queue of data sent before the handshake ends.
inline constexpr KelSizeT kelCsTlsQueueMaxBytes = 1024 * 1024;
inline constexpr KelSizeT kelCsTlsQueueMaxEntries = 1000;

struct KelCsTlsTransport {
    KelTransport base;  // first: the record is a KelTransport
    KelTransportPlugIn transportPlugIn;
    KelTransportSocketPlugIn socketPlugIn;
    KelTransportConnectionPlugIn connectionPlugIn;
    KelTransportReceiverPlugIn receiverPlugIn;
    KelString registerName;
    KelTransport *baseTransport;  // not owned
    EVP_PKEY *dhParameters;       // ffdhe2048
    KelMutex mutex;               // the accept list and the destroying flag
    KelCsTlsTransportConnection *acceptFirst;  // oldest first
    KelCsTlsTransportConnection *acceptLast;
    KelTimerManager *timerManager;  // may be null: no accept-list check
    KelTimer acceptTimer;
    KelCsTlsTransportTimes times;
    KelBool destroying;
    KelAllocator *allocator;
};

// The TLS data of a KelTransportAddress of a TLS transport.
struct KelCsTlsTransportAddressData {
    KelTransportAddress inner;  // of the base transport
    KelString certificate;      // PEM chain file; empty: none
    KelString privateKey;       // PEM key file
    KelString privateKeyPassword;
    KelString authorityList;    // PEM file of trusted authorities
    KelBool requireIncoming;    // incoming connections must present a certificate
    KelBool requireOutgoing;    // the server must present a verified certificate
    KelBool verifyHostName;
    KelString hostName;         // as the address text gave it
    KelString cipherList;       // empty: the default list
    KelAllocator *allocator;
};

// Null (logged, nothing left) when a part cannot be built. registerName null
// means "TLS"; timerManager may be null (no expiry of unfinished incoming
// handshakes).
KelCsTlsTransport *KelCsTlsTransportConstruct(KelCsTlsTransport *transport, const char *registerName,
                                              KelTransport *baseTransport, KelTimerManager *timerManager,
                                              KelAllocator *allocator);
// Destroys the connections still on the accept list; the base transport is
// left alone.
void KelCsTlsTransportDestruct(KelCsTlsTransport *transport);
inline KelTransport *KelCsTlsTransportGetTransport(KelCsTlsTransport *transport) { return &transport->base; }
// Tests: other time limits.
void KelCsTlsTransportSetTimes_(KelCsTlsTransport *transport, KelCsTlsTransportTimes times);
KelSizeT KelCsTlsTransportGetAcceptListSize_(KelCsTlsTransport *transport);

// Setters of a TLS address; false without a log when the address is not one
// of a TLS transport or carries no TLS data. Null texts clear. A certificate
// needs a private key; a require flag needs an authority list.
KelBool KelCsTlsTransportAddressSetTlsInfo(KelTransportAddress *address, const KelString *certificate,
                                           const KelString *privateKey, const KelString *privateKeyPassword,
                                           const KelString *authorityList, KelBool requireIncoming,
                                           KelBool requireOutgoing);
KelBool KelCsTlsTransportAddressSetTlsCipherList(KelTransportAddress *address, const KelString *cipherList);
void KelCsTlsTransportAddressEnableVerifyHostName(KelTransportAddress *address);
KelBool KelCsTlsTransportAddressSetDestHostName(KelTransportAddress *address, const KelString *hostName);
// The TLS data of an address of a TLS transport, else null.
KelCsTlsTransportAddressData *KelCsTlsTransportAddressGetData(const KelTransportAddress *address);

// The peer's certificate of an established connection (a reference the
// caller frees with KelCsTlsTransportFreeCert) and OpenSSL's verification
// result; null when there is none.
X509 *KelCsTlsTransportGetRemoteCert(KelTransportConnection *connection, long *verifyResult);
void KelCsTlsTransportFreeCert(X509 *certificate);

#endif
