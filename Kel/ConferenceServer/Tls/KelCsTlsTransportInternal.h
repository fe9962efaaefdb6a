// What the sources of the TLS transport share: the socket and connection
// records, the send queue's entries, and the steps one source calls in
// another (the address plug-in, the OpenSSL context, the send path, the
// handshakes, the receiver operations of the base socket, the accept list).
// The threads and locks are those of KelCsTlsTransport.h.
#ifndef KEL_CONFERENCESERVER_TLS_KELCSTLSTRANSPORTINTERNAL_H
#define KEL_CONFERENCESERVER_TLS_KELCSTLSTRANSPORTINTERNAL_H

#include <openssl/ssl.h>

#include "Kel/ConferenceServer/Tls/KelCsTlsLog.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Os/KelLog.h"

namespace kelcstls {
enum TlsState : KelUint32 { Opening = 0, Connecting = 1, Accepting = 2, Established = 3, Closed = 4 };

constexpr const char defaultCipherList[] = "HIGH+AES:!aNULL";
constexpr const char fipsCipherList[] = "FIPS+AES:!aNULL";
constexpr int maxVerifyDepth = 10;
constexpr KelSizeT readPiece = 2048;
constexpr KelSizeT errorTextSize = 256;

struct QueueEntry {
    QueueEntry *next;
    KelSizeT length;  // bytes still to send, from offset
    KelSizeT offset;
    KelSizeT size;    // allocated bytes after the header
};

inline KelUint8 *EntryBytes(QueueEntry *e) { return reinterpret_cast<KelUint8 *>(e + 1); }

// Where the received ciphertext stands in its records (a type byte, two
// version bytes and a 16-bit length before each body). A read of plaintext
// can only yield something once a whole record has arrived, so arrivals
// that end none skip it. A header no TLS record has (an old-style hello,
// garbage) puts the scanner out of step for good: every arrival is then
// read, and OpenSSL judges the bytes.
constexpr KelSizeT recordHeaderSize = 5;
constexpr KelSizeT recordMaxBody = 16384 + 2048;  // the largest protected body of TLS 1.2 and 1.3

struct RecordScanner {
    KelUint8 header[recordHeaderSize];
    KelSizeT headerSeen;  // header bytes of the current record so far
    KelSizeT bodyLeft;    // body bytes still to come, once the header is whole
    bool lost;            // out of step
    bool unread;          // a record ended since OpenSSL last asked for more bytes
};

}  // namespace kelcstls

struct KelCsTlsTransportSocket {
    KelTransportSocket base;
    KelTransportSocket *baseSocket;
    KelTransportReceiver receiver;  // handed to the base socket
    KelCsTlsTransport *transport;
    KelTransportReceiver *user;
    SSL_CTX *context;
    KelBool requireIncoming;
    KelBool requireOutgoing;
    KelBool verifyHostName;
    KelString cipherList;
};

struct KelCsTlsTransportConnection {
    KelTransportConnection base;
    KelCsTlsTransport *transport;
    KelCsTlsTransportSocket *socket;
    KelTransportConnection *baseConnection;
    KelBool verifyHostName;
    KelString hostName;
    KelTime created;
    void *userData;
    KelAllocator *allocator;
    KelMutex mutex;
    kelcstls::TlsState state;
    SSL *ssl;
    BIO *readBio;   // received ciphertext, read by OpenSSL
    BIO *writeBio;  // ciphertext OpenSSL produced, drained to the base connection
    KelBool destroyed;
    bool *marker;  // set while a callback to the user runs
    kelcstls::RecordScanner records;
    kelcstls::QueueEntry *queueHead;
    kelcstls::QueueEntry *queueTail;
    KelSizeT queueBytes;
    KelSizeT queueEntries;
    KelCsTlsTransportConnection *acceptPrev;
    KelCsTlsTransportConnection *acceptNext;
    KelBool onAcceptList;
};

namespace kelcstls {

using Socket = KelCsTlsTransportSocket;
using Connection = KelCsTlsTransportConnection;

inline KelInt Log() { return KelCsTlsGetLog(); }

inline void *Allocate(KelAllocator *allocator, KelSizeT size) { return KelAllocatorAllocate(allocator, size); }

inline KelCsTlsTransport *TransportOf(KelTransport *t) { return reinterpret_cast<KelCsTlsTransport *>(t); }
inline Socket *SocketOf(KelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
inline Connection *ConnectionOf(KelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }

// ---- OpenSSL (KelCsTlsTransportContext.cpp) ----

// The last error of the thread's OpenSSL queue, which is emptied.
void ErrorText(char (&text)[errorTextSize]);
int VerifyCallback(int ok, X509_STORE_CTX *store);
// The context of a socket built from its address's TLS data; null (logged)
// on failure.
SSL_CTX *ContextCreate(Socket *s, const KelCsTlsTransportAddressData *d);
EVP_PKEY *Ffdhe2048();

// ---- the address plug-in (KelCsTlsTransportAddress.cpp) ----

KelBool ConstructDefaultAddress(KelTransport *t, KelTransportAddress *address);
KelBool ConstructAddressFromSocketAddress(KelTransport *t, KelTransportAddress *address,
                                          const KelSocketAddress *socketAddress);
KelBool ConstructAddressFromString(KelTransport *t, KelTransportAddress *address, const char *text, KelSizeT length);
KelBool CopyAddressPlugInData(KelTransport *t, KelTransportAddress *destination, const KelTransportAddress *,
                              void *sourceData);
void FreeAddressPlugInData(KelTransport *, KelTransportAddress *, void *data);
KelSizeT GetAddressAsString(KelTransport *, const KelTransportAddress *address, char *buffer, KelSizeT size);

// ---- the send queue and OpenSSL I/O over the memory BIOs (KelCsTlsTransportIo.cpp) ----

bool QueueAppend(Connection *c, const KelUint8 *bytes, KelSizeT length, bool atHead, bool bounded = true);
void QueueFreeHead(Connection *c);
// Sends what OpenSSL wrote, in one send; the number of bytes, -1 on failure.
long Flush(Connection *c);

// Follows the records through received bytes; true when one ended in them.
bool RecordsEnded(RecordScanner *r, const KelUint8 *bytes, KelSizeT length);

enum class Io { Done, WantRead, Failed };

// Hands bytes to OpenSSL; *taken says how many it took (0 when it wants to
// read first).
Io Write(Connection *c, const KelUint8 *bytes, KelSizeT length, KelSizeT *taken);
// Sends the queue in order. When OpenSSL wants to read first (a
// renegotiation) the rest stays at the head until more data arrives.
bool SendQueue(Connection *c);

// ---- connections (KelCsTlsTransportConnection.cpp) ----

bool EnterCallback(Connection *c, bool *flag);
// An incoming connection (baseConnection set) goes on the accept list.
Connection *ConnectionCreate(Socket *s, KelTransportConnection *baseConnection);
void ConnectionDestroy(Connection *c);
void CallConnectComplete(Connection *c, KelBool success);
KelConnectionStatus GetStatus(KelTransportConnection *connection);
KelBool Send(KelTransportConnection *connection, const void *data, KelSizeT length);
KelBool SendMsg(KelTransportConnection *connection, const KelBufferDescriptor *buffers, KelSizeT count);
KelBool ConnGetLocalAddress(KelTransportConnection *connection, KelTransportAddress *address);
KelBool ConnGetRemoteAddress(KelTransportConnection *connection, KelTransportAddress *address);
KelSizeT ConnGetRemoteAddressStr(KelTransportConnection *connection, char *buffer, KelSizeT size);

// ---- handshakes (KelCsTlsTransportHandshake.cpp) ----

// Step of the client handshake: called locked, returns unlocked. True while
// it runs or when it finished.
bool ClientHandshake(Connection *c, bool notify);
// Step of the server handshake: called locked, returns unlocked. False when
// the connection failed (it is then destroyed, or, inside the base's
// new-connection callback, left for the base transport to close).
bool ServerHandshake(Connection *c, bool inNewConnection);
// The base connection closed, or this side gave up on it.
void BaseClosed(Connection *c);

// ---- receiver operations of the base socket (KelCsTlsTransportReceiver.cpp) ----

void *BaseNewConnection(KelTransportReceiver *receiver, KelTransportSocket *, KelTransportConnection *connection,
                        KelTransport *);
void BaseConnectComplete(KelTransportReceiver *, KelTransportConnection *connection, void *userData,
                         KelBool success);
void BaseConnectionClosed(KelTransportReceiver *, KelTransportConnection *, void *userData);
void BaseProcessData(KelTransportReceiver *, KelTransportConnection *, void *userData, const KelUint8 *data,
                     KelSizeT length, KelBool, const KelTransportPacketInfo *packetInfo);
void BaseProcessPacket(KelTransportReceiver *, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                       const KelTransportAddress *, const KelTransportPacketInfo *);

// ---- socket operations (KelCsTlsTransportSocket.cpp) ----

KelTransportSocket *CreateSocket(KelTransport *transport, const KelTransportAddress *local);
void DestroySocket(KelTransport *transport, KelTransportSocket *socket);
KelBool SocketStart(KelTransportSocket *socket, KelTransportReceiver *receiver);
void SocketStop(KelTransportSocket *socket);
KelTransportConnection *CreateConnection(KelTransportSocket *socket, const KelTransportAddress *remote,
                                         void *userData, KelConnectionStatus *status);
void DestroyConnection(KelTransportSocket *, KelTransportConnection *connection);
KelBool SocketGetLocalAddress(KelTransportSocket *socket, KelTransportAddress *address);
KelBool SocketGetPrecedence(KelTransportSocket *socket, KelInt *precedence);
KelBool SocketSetPrecedence(KelTransportSocket *socket, KelInt precedence);

// ---- the accept list, under the transport mutex (KelCsTlsTransport.cpp) ----

void AcceptListRemove(KelCsTlsTransport *t, Connection *c);
void AcceptListAdd(KelCsTlsTransport *t, Connection *c);

}  // namespace kelcstls

#endif
