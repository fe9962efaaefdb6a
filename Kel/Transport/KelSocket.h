// KelSocket: a thin wrapper over one system socket. Opens TCP, UDP and local
// stream sockets, binds, connects, accepts, transfers, sets the options the
// transports need, and reports every outcome as a KelSocketStatus. It keeps
// no buffers and starts no threads; one owner uses a socket at a time.
//
// Every descriptor is opened close-on-exec, and every send asks the system
// not to raise SIGPIPE, so a peer's reset is reported as a status.
#ifndef KEL_TRANSPORT_KELSOCKET_H
#define KEL_TRANSPORT_KELSOCKET_H

#include <sys/socket.h>
#include <sys/uio.h>

#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Utils/KelTypes.h"

// The local family of KelSocketConstructPair.
inline constexpr KelInt kelSocketFamilyLocal = 1;

struct KelSocket {
    KelInt handle;      // the descriptor; -1 after a failed accept
    KelInt family;      // 2 IPv4, 30 IPv6, 1 local (the KelIpAddressFamily numbers)
    KelInt precedence;  // the last precedence set, -1 when none
};

// One scatter/gather element handed to KelSocketSendMsg: the system's own
// record (start address, length in bytes).
using KelBufferDescriptor = struct iovec;

enum KelSocketStatus : KelUint32 {
    KEL_SOCKET_STATUS_OK = 0,
    KEL_SOCKET_STATUS_NOT_INITIALIZED = 1,
    KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED = 2,
    KEL_SOCKET_STATUS_SOCKET_TYPE_NOT_SUPPORTED = 3,
    KEL_SOCKET_STATUS_PROTOCOL_NOT_SUPPORTED = 4,
    KEL_SOCKET_STATUS_ADDRESS_IN_USE = 5,
    KEL_SOCKET_STATUS_ADDRESS_NOT_AVAILABLE = 6,
    KEL_SOCKET_STATUS_WOULD_BLOCK = 7,
    KEL_SOCKET_STATUS_IN_PROGRESS = 8,
    KEL_SOCKET_STATUS_NETWORK_DOWN = 9,
    KEL_SOCKET_STATUS_NETWORK_UNREACHABLE = 10,
    KEL_SOCKET_STATUS_HOST_DOWN = 11,
    KEL_SOCKET_STATUS_HOST_UNREACHABLE = 12,
    KEL_SOCKET_STATUS_CONNECTION_TIMED_OUT = 13,
    KEL_SOCKET_STATUS_CONNECTION_REFUSED = 14,
    KEL_SOCKET_STATUS_NOT_CONNECTED = 15,
    KEL_SOCKET_STATUS_INVALID_SOCKET = 16,
    KEL_SOCKET_STATUS_SOCKET_SHUT_DOWN = 17,
    KEL_SOCKET_STATUS_MESSAGE_TOO_BIG = 18,
    KEL_SOCKET_STATUS_CONNECTION_RESET = 19,
    KEL_SOCKET_STATUS_CONNECTION_ABORTED = 20,
    KEL_SOCKET_STATUS_NOT_ENOUGH_MEMORY = 21,
    KEL_SOCKET_STATUS_INTERRUPTED = 22,
    KEL_SOCKET_STATUS_NO_BUFFER_SPACE = 23,
    KEL_SOCKET_STATUS_PERMISSION_DENIED = 24,
    KEL_SOCKET_STATUS_TOO_MANY_OPEN_SOCKETS = 25,
    KEL_SOCKET_STATUS_NO_SUCH_SOCKET = 26,
    KEL_SOCKET_STATUS_PROTOCOL_OPTION_NOT_SUPPORTED = 27,
    KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR = 28,  // and every value above
};

// ---- status ----

// The status of a system error number; an unmapped one gives 28 and a DEBUG line.
KelSocketStatus KelSocketErrorCodeToStatus(KelInt errorCode);
// The status of the calling thread's current error number.
KelSocketStatus KelSocketGetLastError_(void);
// Constant text; every value above 27 reads "Miscellaneous error".
const char *KelSocketStatusToStr(KelSocketStatus status);

// Init-table pair of the module; nothing to do.
KelBool KelSocketInit(void);
void KelSocketUninit(void);

// ---- construction ----

// Opens a socket of the family (2, 30 or 1), type and protocol; an IPv6
// socket is IPv6-only. Null on failure. The two forms are the same.
KelSocket *KelSocketConstruct(KelSocket *s, KelInt family, KelInt type, KelInt protocol);
KelSocket *KelSocketConstructWithoutQos(KelSocket *s, KelInt family, KelInt type, KelInt protocol);
void KelSocketDestruct(KelSocket *s);

// A connected local stream pair; both get family 1.
KelSocketStatus KelSocketConstructPair(KelSocket *first, KelSocket *second);

// A TCP socket of the address's family bound to it / not bound.
KelSocket *KelSocketConstructTcpClient(KelSocket *s, const KelSocketAddress *local);
KelSocket *KelSocketConstructTcpClientWithoutQos(KelSocket *s, const KelSocketAddress *local);
KelSocket *KelSocketConstructTcpClientAny(KelSocket *s, KelInt family);
KelSocket *KelSocketConstructTcpClientAnyWithoutQos(KelSocket *s, KelInt family);
// A listening TCP socket (backlog 64), SO_REUSEADDR when asked.
KelSocket *KelSocketConstructTcpServer(KelSocket *s, const KelSocketAddress *local, KelBool reuseAddress);
// Accepts one connection into newSocket, filling peer; *status (optional)
// tells why it failed. On a failed accept newSocket's handle is -1.
KelSocket *KelSocketConstructAccept(KelSocket *newSocket, KelSocket *listening, KelSocketAddress *peer,
                                    KelSocketStatus *status);
KelSocket *KelSocketConstructAcceptWithoutQos(KelSocket *newSocket, KelSocket *listening, KelSocketAddress *peer,
                                              KelSocketStatus *status);
// A UDP socket bound to the address / to the family's unspecified address, port 0.
KelSocket *KelSocketConstructUdp(KelSocket *s, const KelSocketAddress *local);
KelSocket *KelSocketConstructUdpAny(KelSocket *s, KelInt family);

// ---- operations ----

KelSocketStatus KelSocketBind(KelSocket *s, const KelSocketAddress *address);
KelSocketStatus KelSocketListen(KelSocket *s, KelInt backlog);
// On a non-blocking socket the normal answer is "In progress". An
// interrupted connect waits until the socket is writable and then reports
// how the connect ended.
KelSocketStatus KelSocketConnect(KelSocket *s, const KelSocketAddress *remote);
// Dissolves a datagram socket's association.
KelSocketStatus KelSocketUnconnect(KelSocket *s);
KelSocketStatus KelSocketShutdown(KelSocket *s, KelInt how);

// The flags arguments are accepted and not used. Counts are 0 on failure;
// a receive of 0 bytes with status OK means the peer closed.
KelSocketStatus KelSocketRecv(KelSocket *s, void *buffer, KelSizeT size, KelInt flags, KelSizeT *received);
KelSocketStatus KelSocketSend(KelSocket *s, const void *data, KelSizeT length, KelInt flags, KelSizeT *sent);
// Up to `count` receives of at most `chunkSize` bytes each in one system
// call, into consecutive chunks of `buffer`; sizes[i] is what receive i
// took and *received the number of receives made (at least one when the
// status is OK). On a stream socket a size of 0 means the peer closed (the
// receives after it also read 0); an error after some data is reported by
// the next call.
KelSocketStatus KelSocketRecvChunks(KelSocket *s, KelUint8 *buffer, KelSizeT chunkSize, KelSizeT count,
                                    KelSizeT *sizes, KelSizeT *received);
KelSocketStatus KelSocketRecvFrom(KelSocket *s, void *buffer, KelSizeT size, KelInt flags, KelSizeT *received,
                                  KelSocketAddress *source);
KelSocketStatus KelSocketSendTo(KelSocket *s, const void *data, KelSizeT length, KelInt flags, KelSizeT *sent,
                                const KelSocketAddress *destination);
// One gathered send; a null destination sends on a connected socket.
KelSocketStatus KelSocketSendMsg(KelSocket *s, const KelBufferDescriptor *buffers, KelSizeT count, KelInt flags,
                                 KelSizeT *sent, const KelSocketAddress *destination);

KelSocketStatus KelSocketGetLocalAddr(KelSocket *s, KelSocketAddress *address);
KelSocketStatus KelSocketGetRemoteAddr(KelSocket *s, KelSocketAddress *address);
// As one-element lists: the local form clears the list first, the remote
// form appends to it.
KelSocketStatus KelSocketGetLocalAddrs(KelSocket *s, KelSocketAddressList *list);
KelSocketStatus KelSocketGetRemoteAddrs(KelSocket *s, KelSocketAddressList *list);

KelSocketStatus KelSocketSetSendBufferSize(KelSocket *s, KelInt size);
KelSocketStatus KelSocketGetSendBufferSize(KelSocket *s, KelInt *size);
KelSocketStatus KelSocketSetReceiveBufferSize(KelSocket *s, KelInt size);
KelSocketStatus KelSocketGetReceiveBufferSize(KelSocket *s, KelInt *size);
// The differentiated-services code point: (precedence & 0x3F) << 2 in the
// traffic class (IPv6) or type of service (IPv4). The same value twice
// makes no system call.
KelSocketStatus KelSocketSetPrecedence(KelSocket *s, KelInt precedence);
// The traffic-class or type-of-service byte as the system gives it (the
// precedence shifted left by two).
KelSocketStatus KelSocketGetPrecedence(KelSocket *s, KelInt *value);
KelSocketStatus KelSocketSetNoDelay(KelSocket *s, KelBool noDelay);
KelSocketStatus KelSocketGetNoDelay(KelSocket *s, KelBool *noDelay);
KelSocketStatus KelSocketSetBlockingMode(KelSocket *s);
KelSocketStatus KelSocketSetNonblockingMode(KelSocket *s);
KelSocketStatus KelSocketGetSocketType(KelSocket *s, KelInt *type);
// Reads and clears the pending error (how a non-blocking connect ended).
KelSocketStatus KelSocketGetLastError(KelSocket *s);
// No effect on this platform: set succeeds, get reports true.
KelSocketStatus KelSocketSetBackgroundable(KelSocket *s, KelBool backgroundable);
KelSocketStatus KelSocketGetBackgroundable(KelSocket *s, KelBool *backgroundable);

inline KelInt KelSocketGetHandle(const KelSocket *s) { return s->handle; }
inline KelInt KelSocketGetFamily(const KelSocket *s) { return s->family; }

// ---- platform back ends: one system call each, no status mapping ----

KelInt KelSocketOpen_(KelInt family, KelInt type, KelInt protocol);  // handle or -1
KelBool KelSocketBind_(KelSocket *s, const struct sockaddr *addr, socklen_t length);
KelBool KelSocketListen_(KelSocket *s, KelInt backlog);
KelBool KelSocketConnect_(KelSocket *s, const struct sockaddr *addr, socklen_t length);
KelInt KelSocketAccept_(KelSocket *s, struct sockaddr *addr, socklen_t *length);  // handle or -1
// The transfer calls retry while interrupted; -1 on any other failure.
long KelSocketRecv_(KelSocket *s, void *buffer, KelSizeT size);
long KelSocketSend_(KelSocket *s, const void *data, KelSizeT length);
long KelSocketRecvFrom_(KelSocket *s, void *buffer, KelSizeT size, struct sockaddr *addr, socklen_t *length);
long KelSocketSendTo_(KelSocket *s, const void *data, KelSizeT length, const struct sockaddr *addr,
                      socklen_t addrLength);
KelBool KelSocketGetSockName_(KelSocket *s, struct sockaddr *addr, socklen_t *length);
KelBool KelSocketGetPeerName_(KelSocket *s, struct sockaddr *addr, socklen_t *length);
KelBool KelSocketShutdown_(KelSocket *s, KelInt how);
KelBool KelSocketSetSocketOption_(KelSocket *s, KelInt level, KelInt option, const void *value, socklen_t length);
KelBool KelSocketGetSocketOption_(KelSocket *s, KelInt level, KelInt option, void *value, socklen_t *length);
KelBool KelSocketClose_(KelSocket *s);
KelSocket *KelSocketConstructQos_(KelSocket *s);
KelSocket *KelSocketConstructNoQos_(KelSocket *s);

#endif
