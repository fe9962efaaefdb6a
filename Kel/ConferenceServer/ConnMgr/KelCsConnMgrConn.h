// One connection of the connection manager to a conference-server peer:
// reference counted, with a small state machine, an abort timer bounding the
// connect and an auto-close timer bounding an established connection's life,
// optional "KE" framing of the byte stream into messages, and three callbacks
// to its owner (established, closed, message received), each inside a
// callback guard so that deleting the connection on any thread waits for
// callbacks running on other threads. A callback may delete its own
// connection.
//
// References: the creator, the manager's list, each running timer, the
// transport connection and each callback or receive in progress hold one;
// deleting (closing, waiting for callbacks) is separate from the last
// release, which frees. Timers are cancelled and sockets destroyed outside
// the connection's mutex; sends on one connection are serialised under it.
#ifndef KEL_CONFERENCESERVER_CONNMGR_KELCSCONNMGRCONN_H
#define KEL_CONFERENCESERVER_CONNMGR_KELCSCONNMGRCONN_H

#include <atomic>

#include "Kel/ConferenceServer/Utils/KelCsCallbackGuard.h"
#include "Kel/ConferenceServer/Utils/KelCsTimer.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelPacketStreamFramer.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

#include <openssl/x509.h>

struct KelCsConnMgrConn;

enum KelCsConnMgrConnState : KelUint32 {
    KEL_CS_CONN_IDLE = 0,
    KEL_CS_CONN_CONNECTING = 1,
    KEL_CS_CONN_ESTABLISHED = 2,
    KEL_CS_CONN_CLOSED = 3,
    KEL_CS_CONN_DELETED = 4,
};

struct KelCsConnMgrConnOps {
    void (*established)(KelCsConnMgrConn *connection, void *userData);
    void (*closed)(KelCsConnMgrConn *connection, void *userData);
    void (*received)(KelCsConnMgrConn *connection, void *userData, const KelUint8 *message, KelSizeT length);
};

// A precedence of this value or more sets none.
inline constexpr KelUint kelCsConnNoPrecedence = 256;

struct KelCsConnMgrConn {
    KelUint64 id;
    KelTimerManager *timerMgr;
    void *owner;  // the connection manager
    KelAllocator *allocator;
    KelBool isSecure;
    KelBool useFramer;
    KelCsConnMgrConnOps ops;
    KelMutex mutex;  // guards everything below
    KelCsCallbackGuard guard;
    KelCsConnMgrConnState state;
    std::atomic<KelInt> refCount;
    KelCsTimer *abortTimer;
    KelCsTimer *autoCloseTimer;
    KelTime autoCloseTime;
    KelTransportSocket *socket;
    KelTransport *transport;  // set when this connection made the socket
    KelTransportConnection *transportConnection;
    KelPacketStreamFramer framer;
    KelBool framerBusy;
    void *listNode;
    void *userData;
};

// ---- for the owner ----
KelCsConnMgrConn *KelCsConnMgrConnReferenceGet(KelCsConnMgrConn *connection);
// True when this release destroyed the connection.
KelBool KelCsConnMgrConnReferenceRelease(KelCsConnMgrConn *connection);
KelBool KelCsConnMgrConnSendMsg(KelCsConnMgrConn *connection, const KelUint8 *message, KelSizeT length);
KelBool KelCsConnMgrConnStopAutoClose(KelCsConnMgrConn *connection);
// Construct out with the address text; null unless established.
KelString *KelCsConnMgrConnGetLocalAddressStr(KelCsConnMgrConn *connection, KelString *out);
KelString *KelCsConnMgrConnGetRemoteAddressStr(KelCsConnMgrConn *connection, KelString *out);
// The peer's certificate of an established secure connection (free it with
// KelCsTlsTransportFreeCert), else null.
X509 *KelCsConnMgrConnGetRemoteSecurityCert(KelCsConnMgrConn *connection, long *verifyResult);
void KelCsConnMgrConnSetUserData(KelCsConnMgrConn *connection, void *userData);
void *KelCsConnMgrConnGetUserData(KelCsConnMgrConn *connection);

// ---- for the manager ----
KelCsConnMgrConn *KelCsConnMgrConnCreate(KelUint64 id, KelTimerManager *timerMgr, KelBool isSecure,
                                         KelBool useFramer, void *owner, void *userData,
                                         const KelCsConnMgrConnOps *ops, KelAllocator *allocator);
KelBool KelCsConnMgrConnEstablish(KelCsConnMgrConn *connection, KelTransport *transport,
                                  KelTransportReceiver *receiver, const char *destination, KelTime abortTime,
                                  KelTime autoCloseTime, const KelString *authorityList,
                                  const KelString *certificate, const KelString *privateKey,
                                  const KelString *privateKeyPassword, KelBool verifyHostName, KelUint precedence,
                                  KelBool *connectedNow);
KelBool KelCsConnMgrConnAccepted(KelCsConnMgrConn *connection, KelTransportConnection *transportConnection,
                                 KelTransportSocket *socket, KelTime autoCloseTime);
KelBool KelCsConnMgrConnEstablished(KelCsConnMgrConn *connection);
KelBool KelCsConnMgrConnClosed(KelCsConnMgrConn *connection);
KelBool KelCsConnMgrConnRecvMsg(KelCsConnMgrConn *connection, const KelUint8 *bytes, KelSizeT length);
// False when already deleted. Makes no callback.
KelBool KelCsConnMgrConnDelete(KelCsConnMgrConn *connection);

#endif
