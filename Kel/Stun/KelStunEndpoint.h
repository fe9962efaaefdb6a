// The STUN endpoint: speaks STUN on one transport socket. As a client it
// keeps one transaction per request (retransmitted on unreliable transports,
// sent once on reliable ones) and matches responses to them, checking their
// MESSAGE-INTEGRITY. Received requests and indications go up to the user,
// who answers them; malformed requests get error responses; bytes that are
// not STUN go to a separate callback. Over stream transports each
// connection gets a STUN stream framer (its own or one the user supplies).
#ifndef KEL_STUN_KELSTUNENDPOINT_H
#define KEL_STUN_KELSTUNENDPOINT_H

#include <atomic>
#include <mutex>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelCallbackGuard.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Stun/KelStunMessage.h"
#include "Kel/Stun/KelStunStreamFramer.h"
#include "Kel/Transport/KelStreamFramer.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelVector.h"

struct KelStunEndpoint;
struct KelStunClientState;

enum KelStunEndpointRequestStatus : KelUint32 {
    KEL_STUN_ENDPOINT_REQUEST_STATUS_Timeout = 0,
    KEL_STUN_ENDPOINT_REQUEST_STATUS_NetworkError = 1,
    KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped = 2,
    KEL_STUN_ENDPOINT_REQUEST_STATUS_NotSent = 4,
};

// Connection modes.
enum : KelUint32 {
    KEL_STUN_CONNECTION_MODE_StreamNoFramer = 0,
    KEL_STUN_CONNECTION_MODE_Connectionless = 1,
    KEL_STUN_CONNECTION_MODE_Framed = 2,
    KEL_STUN_CONNECTION_MODE_UserFramer = 3,
    KEL_STUN_CONNECTION_MODE_OwnFramer = 4,
    KEL_STUN_CONNECTION_MODE_Closed = 5,
};

struct KelStunConnection {
    KelTransportConnection *connection;
    void *userData;
    KelVector<KelUint8> assembly;  // bytes of a framed message not yet complete
    KelUint32 mode;
    KelCallbackGuard guard;
    KelStreamFramer *userFramer;     // mode 3
    KelStunStreamFramer ownFramer;   // mode 4
    KelStunEndpoint *endpoint;
    // Closed from inside one of its own callbacks: freed by the last callback
    // to leave (callbacks counts the ones running, nested ones included).
    std::atomic<KelUint32> callbacks;
    std::atomic<bool> closePending;
    std::atomic<bool> freeClaimed;
};
inline KelTransportConnection *KelStunConnectionGetTransportConnection(KelStunConnection *c) { return c->connection; }
inline void *KelStunConnectionGetUserData(KelStunConnection *c) { return c->userData; }

using KelStunEndpointMessageReceivedCallback = void (*)(KelStunEndpoint *endpoint, KelStunMessage *message,
                                                        const KelDataBuffer *received, KelStunConnection *connection,
                                                        void *connectionUserData, void *requestData,
                                                        const KelTransportPacketInfo *packetInfo);
using KelStunEndpointNonStunPacketCallback = void (*)(KelStunEndpoint *endpoint, const KelUint8 *data,
                                                      KelSizeT length, KelStunConnection *connection,
                                                      void *connectionUserData,
                                                      const KelTransportPacketInfo *packetInfo);
using KelStunEndpointRequestFailedCallback = void (*)(KelStunEndpoint *endpoint, KelStunEndpointRequestStatus status,
                                                      void *requestData);
using KelStunEndpointNewConnectionCallback = void *(*)(KelStunEndpoint *endpoint, KelStunConnection *connection);
using KelStunEndpointConnectCompleteCallback = void (*)(KelStunEndpoint *endpoint, KelStunConnection *connection,
                                                        void *connectionUserData, KelBool success);
using KelStunEndpointConnectionClosedCallback = void (*)(KelStunEndpoint *endpoint, KelStunConnection *connection,
                                                         void *connectionUserData);

// The endpoint's transport receiver; it knows its endpoint.
struct KelStunEndpointReceiver {
    KelTransportReceiver base;
    KelStunEndpoint *endpoint;
};

struct KelStunEndpoint {
    std::recursive_mutex *mutex;
    KelTransport *transport;
    KelTransportSocket *socket;
    KelStunEndpointReceiver receiver;
    KelBool requireCookie;
    KelCallbackGuard guard;
    KelVector<KelUint8> credential;
    KelStunEndpointMessageReceivedCallback messageReceived;
    KelStunEndpointNonStunPacketCallback nonStunPacketReceived;
    KelStunEndpointRequestFailedCallback requestFailed;
    KelStunEndpointNewConnectionCallback newConnection;
    KelStunEndpointConnectCompleteCallback connectComplete;
    KelStunEndpointConnectionClosedCallback connectionClosed;
    KelVector<KelStunClientState *> transactions;  // outstanding requests, found by transaction id
    KelTimerManager *timerManager;
    void *userData;
    KelAllocator *allocator;
};

KelStunEndpoint *KelStunEndpointConstruct(KelStunEndpoint *endpoint, KelTransport *transport,
                                          KelTransportSocket *socket, KelBool requireCookie, const void *credential,
                                          KelSizeT credentialLength,
                                          KelStunEndpointMessageReceivedCallback messageReceived,
                                          KelStunEndpointNonStunPacketCallback nonStunPacketReceived,
                                          KelStunEndpointRequestFailedCallback requestFailed,
                                          KelStunEndpointNewConnectionCallback newConnection,
                                          KelStunEndpointConnectCompleteCallback connectComplete,
                                          KelStunEndpointConnectionClosedCallback connectionClosed,
                                          KelTimerManager *timerManager, void *userData, KelAllocator *allocator);
void KelStunEndpointDestruct(KelStunEndpoint *endpoint);
inline void *KelStunEndpointGetUserData(KelStunEndpoint *endpoint) { return endpoint->userData; }

KelBool KelStunEndpointSendRequest(KelStunEndpoint *endpoint, const KelStunMessage *request,
                                   KelStunConnection *connection, const void *key, KelSizeT keyLength,
                                   void *requestData, KelStunEndpointRequestStatus *status);
KelBool KelStunEndpointRetransmitRequest(KelStunEndpoint *endpoint, const KelDataBuffer *transactionId);
KelBool KelStunEndpointStopRequest(KelStunEndpoint *endpoint, const KelDataBuffer *transactionId);
KelBool KelStunEndpointStopAllRequests(KelStunEndpoint *endpoint);
KelBool KelStunEndpointSendResponse(KelStunEndpoint *endpoint, const KelStunMessage *response,
                                    KelStunConnection *connection, KelBool remember);
KelBool KelStunEndpointSendIndication(KelStunEndpoint *endpoint, const KelStunMessage *indication,
                                      KelStunConnection *connection);
KelBool KelStunEndpointSendNonStunPacket(KelStunEndpoint *endpoint, const void *data, KelSizeT length,
                                         KelStunConnection *connection);
KelBool KelStunEndpointSendNonStunPacketMsg(KelStunEndpoint *endpoint, const KelBufferDescriptor *buffers,
                                            KelSizeT count, KelStunConnection *connection);
KelStunConnection *KelStunEndpointOpenConnection(KelStunEndpoint *endpoint, const KelTransportAddress *remote,
                                                 KelStreamFramer *framer, void *userData,
                                                 KelConnectionStatus *status);
// Also allowed inside the connection's own callbacks: nothing more is sent
// or delivered on it, and it is freed once the callback has returned.
void KelStunEndpointCloseConnection(KelStunEndpoint *endpoint, KelStunConnection *connection);
KelBool KelStunEndpointSetConnectionStreamFramer(KelStunEndpoint *endpoint, KelStunConnection *connection,
                                                 KelStreamFramer *framer);

#endif
