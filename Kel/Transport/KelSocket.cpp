/*
 * Wraps the system's stream and datagram sockets behind status codes and address objects. Public
 * functions convert addresses, call the back ends at the end of the file, whose names end in an
 * underscore, and turn errno into a status. Constructors return null on failure and close a
 * descriptor they had already opened. A handle of -1 marks a closed socket, and the stored family
 * decides later how the precedence is set. Since failures travel through errno, the status has to
 * be taken before any other call can change it.
 */
#include "Kel/Transport/KelSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

// Length of the queue of connections waiting to be accepted, used by KelSocketConstructTcpServer.
constexpr KelInt kListenBacklog = 64;

// Indexed directly by the status value in KelSocketStatusToStr, so the order must follow the
// status numbering.
constexpr const char *kStatusTexts[] = {
    "OK",
    "Not initialized",
    "Family not supported",
    "Socket type not supported",
    "Protocol not supported",
    "Address in use",
    "Address not available",
    "Would block",
    "In progress",
    "Network down",
    "Network unreachable",
    "Host down",
    "Host unreachable",
    "Connection timed out",
    "Connection refused",
    "Not connected",
    "Invalid socket",
    "Socket shut down",
    "Message too big",
    "Connection reset",
    "Connection aborted",
    "Not enough memory",
    "Interrupted",
    "No buffer space",
    "Permission denied",
    "Too many open sockets",
    "No such socket exists",
    "Protocol option not supported",
};
// Catches an added or dropped text, but not two texts in the wrong order.
static_assert(sizeof kStatusTexts / sizeof kStatusTexts[0] == 28);

// The callers' family numbers (2, 30, 1) in the system's numbering; anything
// else becomes a family the system refuses.
int SystemFamily(KelInt family) {
    switch (family) {
        case KEL_IPADDRESSFAMILY_IPV4:
            return AF_INET;
        case KEL_IPADDRESSFAMILY_IPV6:
            return AF_INET6;
        case kelSocketFamilyLocal:
            return AF_UNIX;
        default:
            return AF_UNSPEC;
    }
}

// Lets callers skip formatting addresses, and in KelSocketBind a system call, when nobody listens
// at info level.
bool InfoWanted() { return KelLogHasListener(KEL_LOG_LEVEL_INFO, kelTransportLogCategory); }

// These two casts give the log's %u and %p the argument types they expect.
unsigned U(KelInt v) { return static_cast<unsigned>(v); }
void *P(const void *p) { return const_cast<void *>(p); }

// Waits, without a time limit, for an interrupted connect to finish and
// leaves its outcome in errno. poll has no limit on descriptor numbers (the
// process may hold thousands of descriptors).
bool WaitForInterruptedConnect(int handle) {
    // A connect cut short by a signal goes on in the background, and the descriptor turns writable
    // when it has succeeded or failed.
    struct pollfd pfd = {handle, POLLOUT | POLLPRI, 0};
    int ready;
    do {
        ready = poll(&pfd, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Writability alone does not tell success from failure; SO_ERROR does, and reading it also
    // clears it.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return false;
    }
    if (error != 0) {
        // Puts the outcome where KelSocketGetLastError_ looks, as if connect itself had failed
        // with it.
        errno = error;
        return false;
    }
    return true;
}

// Shared by the constructors that open a new descriptor. On failure it returns null with a
// negative handle, so a later KelSocketDestruct does nothing.
KelSocket *ConstructInternal(KelSocket *s, KelInt family, KelInt type, KelInt protocol) {
    KelSocketConstructQos_(s);
    s->handle = KelSocketOpen_(family, type, protocol);
    if (s->handle < 0) {
        // Read before logging, which may change errno.
        const KelSocketStatus status = KelSocketGetLastError_();
        KEL_LOG_ERROR(kelTransportLogCategory, "Socket %p open (family=%u, type=%u, proto=%u) failed: %s", P(s),
                      U(family), U(type), U(protocol), KelSocketStatusToStr(status));
        return nullptr;
    }
    KEL_LOG_DEBUG(kelTransportLogCategory, "Socket %p open (family=%u, type=%u, proto=%u) succeeded, handle=%d", P(s),
                  U(family), U(type), U(protocol), s->handle);
    s->family = family;
    if (family == KEL_IPADDRESSFAMILY_IPV6) {
        // Keeps IPv4 traffic off the IPv6 socket, so an IPv4 socket can be bound to the same port
        // beside it.
        const int on = 1;
        if (!KelSocketSetSocketOption_(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on)) {
            const KelSocketStatus status = KelSocketGetLastError_();
            // A system without this option is tolerated and the socket is kept; any other error
            // closes it.
            if (status != KEL_SOCKET_STATUS_PROTOCOL_OPTION_NOT_SUPPORTED) {
                KEL_LOG_ERROR(kelTransportLogCategory,
                              "Socket %p (family=%u, type=%u, proto=%u; handle %d) set IPV6_V6ONLY failed: %s", P(s),
                              U(family), U(type), U(protocol), s->handle, KelSocketStatusToStr(status));
                KelSocketClose_(s);
                s->handle = -1;
                return nullptr;
            }
        }
    }
    return s;
}

// Opens a socket of the address's family and binds it; null (closed) on failure.
KelSocket *ConstructBound(KelSocket *s, const KelSocketAddress *local, KelInt type, KelInt protocol) {
    if (ConstructInternal(s, static_cast<KelInt>(local->ip.family), type, protocol) == nullptr) {
        return nullptr;
    }
    if (KelSocketBind(s, local) != KEL_SOCKET_STATUS_OK) {
        KelSocketDestruct(s);
        return nullptr;
    }
    return s;
}

// The argument must come straight from the system call, because a false one makes this read errno.
KelSocketStatus StatusOf(bool ok) { return ok ? KEL_SOCKET_STATUS_OK : KelSocketGetLastError_(); }

KelSocketStatus SetIntOption(KelSocket *s, int level, int option, int value) {
    return StatusOf(KelSocketSetSocketOption_(s, level, option, &value, sizeof value));
}

KelSocketStatus GetIntOption(KelSocket *s, int level, int option, int *value) {
    socklen_t length = sizeof *value;
    return StatusOf(KelSocketGetSocketOption_(s, level, option, value, &length));
}

KelSocketStatus ChangeFileFlags(KelSocket *s, bool nonblocking) {
    // Reads the current flags first, so that the others survive when O_NONBLOCK is set or cleared.
    const int flags = fcntl(s->handle, F_GETFL);
    if (flags < 0) {
        return KelSocketGetLastError_();
    }
    const int wanted = nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return StatusOf(fcntl(s->handle, F_SETFL, wanted) == 0);
}

// Converts a system record that must hold an IP address.
KelSocketStatus FromSockaddr(const struct sockaddr_storage *storage, KelSocketAddress *address) {
    return KelSocketAddressAssignFromSockaddr(address, reinterpret_cast<const struct sockaddr *>(storage)) != nullptr
               ? KEL_SOCKET_STATUS_OK
               : KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
}

}  // namespace

// ---- status ----

KelSocketStatus KelSocketErrorCodeToStatus(KelInt errorCode) {
    // Several errno values may share one status, so the original number cannot be recovered from
    // the result.
    switch (errorCode) {
        case 0:
            return KEL_SOCKET_STATUS_OK;
        case EPFNOSUPPORT:
        case EAFNOSUPPORT:
            return KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
        case ESOCKTNOSUPPORT:
            return KEL_SOCKET_STATUS_SOCKET_TYPE_NOT_SUPPORTED;
        case EPROTONOSUPPORT:
            return KEL_SOCKET_STATUS_PROTOCOL_NOT_SUPPORTED;
        case EADDRINUSE:
            return KEL_SOCKET_STATUS_ADDRESS_IN_USE;
        case EADDRNOTAVAIL:
            return KEL_SOCKET_STATUS_ADDRESS_NOT_AVAILABLE;
        // EWOULDBLOCK has the same value on Linux, so a case of its own would be a duplicate
        // label.
        case EAGAIN:
            return KEL_SOCKET_STATUS_WOULD_BLOCK;
        // The usual answer to a connect on a nonblocking socket: the attempt is under way and has
        // not failed.
        case EINPROGRESS:
            return KEL_SOCKET_STATUS_IN_PROGRESS;
        case ENETDOWN:
            return KEL_SOCKET_STATUS_NETWORK_DOWN;
        case ENETUNREACH:
            return KEL_SOCKET_STATUS_NETWORK_UNREACHABLE;
        case EHOSTDOWN:
            return KEL_SOCKET_STATUS_HOST_DOWN;
        case EHOSTUNREACH:
            return KEL_SOCKET_STATUS_HOST_UNREACHABLE;
        case ETIMEDOUT:
            return KEL_SOCKET_STATUS_CONNECTION_TIMED_OUT;
        case ECONNREFUSED:
            return KEL_SOCKET_STATUS_CONNECTION_REFUSED;
        case ENOTCONN:
            return KEL_SOCKET_STATUS_NOT_CONNECTED;
        case ENOTSOCK:
            return KEL_SOCKET_STATUS_INVALID_SOCKET;
        case ESHUTDOWN:
            return KEL_SOCKET_STATUS_SOCKET_SHUT_DOWN;
        case EMSGSIZE:
            return KEL_SOCKET_STATUS_MESSAGE_TOO_BIG;
        case ECONNRESET:
            return KEL_SOCKET_STATUS_CONNECTION_RESET;
        case ECONNABORTED:
            return KEL_SOCKET_STATUS_CONNECTION_ABORTED;
        case ENOMEM:
            return KEL_SOCKET_STATUS_NOT_ENOUGH_MEMORY;
        case EINTR:
            return KEL_SOCKET_STATUS_INTERRUPTED;
        case ENOBUFS:
            return KEL_SOCKET_STATUS_NO_BUFFER_SPACE;
        case EPERM:
        case EACCES:
            return KEL_SOCKET_STATUS_PERMISSION_DENIED;
        // ENFILE is the limit of the whole system and EMFILE that of the process; callers see one
        // status for both.
        case ENFILE:
        case EMFILE:
            return KEL_SOCKET_STATUS_TOO_MANY_OPEN_SOCKETS;
        // Arises with local sockets, when the path to connect to does not exist.
        case ENOENT:
            return KEL_SOCKET_STATUS_NO_SUCH_SOCKET;
        case ENOPROTOOPT:
            return KEL_SOCKET_STATUS_PROTOCOL_OPTION_NOT_SUPPORTED;
        default:
            KEL_LOG_DEBUG(kelTransportLogCategory, "Unmapped socket error code %d", errorCode);
            return KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR;
    }
}

// Reports the calling thread's errno, not the error stored on a socket; KelSocketGetLastError
// reads that one.
KelSocketStatus KelSocketGetLastError_(void) { return KelSocketErrorCodeToStatus(errno); }

const char *KelSocketStatusToStr(KelSocketStatus status) {
    // The miscellaneous status has no entry in the table, so it and anything above it get the
    // fixed text.
    if (status < KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR) {
        return kStatusTexts[status];
    }
    return "Miscellaneous error";
}

// The system's sockets need no process-wide setup, so this pair has nothing to do.
KelBool KelSocketInit(void) { return true; }
void KelSocketUninit(void) {}

// ---- construction ----

KelSocket *KelSocketConstruct(KelSocket *s, KelInt family, KelInt type, KelInt protocol) {
    return ConstructInternal(s, family, type, protocol);
}

KelSocket *KelSocketConstructWithoutQos(KelSocket *s, KelInt family, KelInt type, KelInt protocol) {
    return ConstructInternal(s, family, type, protocol);
}

void KelSocketDestruct(KelSocket *s) {
    // Resetting the handle makes a second call harmless. Without it, the second close could hit a
    // descriptor that has since been given to someone else.
    if (s->handle >= 0) {
        KelSocketClose_(s);
        s->handle = -1;
    }
}

KelSocketStatus KelSocketConstructPair(KelSocket *first, KelSocket *second) {
    int handles[2];
    // Comes before either object is touched, so on failure both are left as they were.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handles) != 0) {
        return KelSocketGetLastError_();
    }
    KelSocketConstructQos_(first);
    KelSocketConstructQos_(second);
    first->handle = handles[0];
    second->handle = handles[1];
    // With this family KelSocketSetPrecedence has no option to set and reports
    // FAMILY_NOT_SUPPORTED.
    first->family = kelSocketFamilyLocal;
    second->family = kelSocketFamilyLocal;
    return KEL_SOCKET_STATUS_OK;
}

KelSocket *KelSocketConstructTcpClient(KelSocket *s, const KelSocketAddress *local) {
    return ConstructBound(s, local, SOCK_STREAM, IPPROTO_TCP);
}

KelSocket *KelSocketConstructTcpClientWithoutQos(KelSocket *s, const KelSocketAddress *local) {
    return ConstructBound(s, local, SOCK_STREAM, IPPROTO_TCP);
}

// Leaves the socket unbound; the system picks the local address and port at connect time.
KelSocket *KelSocketConstructTcpClientAny(KelSocket *s, KelInt family) {
    return ConstructInternal(s, family, SOCK_STREAM, IPPROTO_TCP);
}

KelSocket *KelSocketConstructTcpClientAnyWithoutQos(KelSocket *s, KelInt family) {
    return ConstructInternal(s, family, SOCK_STREAM, IPPROTO_TCP);
}

KelSocket *KelSocketConstructTcpServer(KelSocket *s, const KelSocketAddress *local, KelBool reuseAddress) {
    if (ConstructInternal(s, static_cast<KelInt>(local->ip.family), SOCK_STREAM, IPPROTO_TCP) == nullptr) {
        return nullptr;
    }
    // The order matters: SO_REUSEADDR has to be set before the bind it should affect, and listen
    // needs the bound address. The first failing step skips the rest, and the socket is closed.
    if ((reuseAddress && SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1) != KEL_SOCKET_STATUS_OK) ||
        KelSocketBind(s, local) != KEL_SOCKET_STATUS_OK || KelSocketListen(s, kListenBacklog) != KEL_SOCKET_STATUS_OK) {
        KelSocketDestruct(s);
        return nullptr;
    }
    return s;
}

// Takes the next waiting connection from the listening socket. On failure it returns null, with
// the reason in status if the caller passed one. On Linux the new socket does not inherit
// nonblocking mode, so a caller who wants it must set it again.
KelSocket *KelSocketConstructAccept(KelSocket *newSocket, KelSocket *listening, KelSocketAddress *peer,
                                    KelSocketStatus *status) {
    KelSocketConstructQos_(newSocket);
    // The new socket takes over the listener's family, which setting its precedence later depends
    // on.
    newSocket->family = listening->family;
    struct sockaddr_storage storage;
    socklen_t length = sizeof storage;
    newSocket->handle = KelSocketAccept_(listening, reinterpret_cast<struct sockaddr *>(&storage), &length);
    if (newSocket->handle < 0) {
        newSocket->handle = -1;
        if (status != nullptr) {
            *status = KelSocketGetLastError_();
        }
        return nullptr;
    }
    // The connection already exists at this point, so a peer address that cannot be converted
    // means closing it again.
    if (FromSockaddr(&storage, peer) != KEL_SOCKET_STATUS_OK) {
        KelSocketDestruct(newSocket);
        if (status != nullptr) {
            *status = KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
        }
        return nullptr;
    }
    if (status != nullptr) {
        *status = KEL_SOCKET_STATUS_OK;
    }
    if (InfoWanted()) {
        char text[kelSocketAddressMaxStrLen];
        KelSocketAddressAsStr(peer, text, sizeof text);
        KEL_LOG_INFO(kelTransportLogCategory, "Socket %p received connection from %s. New socket:%p", P(listening),
                     text, P(newSocket));
    }
    return newSocket;
}

KelSocket *KelSocketConstructAcceptWithoutQos(KelSocket *newSocket, KelSocket *listening, KelSocketAddress *peer,
                                              KelSocketStatus *status) {
    return KelSocketConstructAccept(newSocket, listening, peer, status);
}

KelSocket *KelSocketConstructUdp(KelSocket *s, const KelSocketAddress *local) {
    return ConstructBound(s, local, SOCK_DGRAM, IPPROTO_UDP);
}

// Binds to a default address of the given family, which has to be IPv4 or IPv6.
KelSocket *KelSocketConstructUdpAny(KelSocket *s, KelInt family) {
    KelSocketAddress any;
    KelSocketAddressConstructDefault(&any);
    if (family == KEL_IPADDRESSFAMILY_IPV6) {
        KelIpAddressConstructV6(&any.ip);
    } else if (family != KEL_IPADDRESSFAMILY_IPV4) {
        // No system call has run yet, so errno is set by hand for callers who ask
        // KelSocketGetLastError_ why they got null. The socket object has not been touched.
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    return ConstructBound(s, &any, SOCK_DGRAM, IPPROTO_UDP);
}

// ---- operations ----

KelSocketStatus KelSocketBind(KelSocket *s, const KelSocketAddress *address) {
    struct sockaddr_storage storage;
    // Goes in as the room available and comes out as the size of the converted address, which bind
    // needs.
    socklen_t length = sizeof storage;
    struct sockaddr *addr = KelSocketAddressGetSockaddr(address, reinterpret_cast<struct sockaddr *>(&storage), &length);
    if (addr == nullptr) {
        return KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    }
    if (KelSocketBind_(s, addr, length)) {
        KEL_LOG_DEBUG(kelTransportLogCategory, "Socket %p (handle %d) bind complete", P(s), s->handle);
        if (InfoWanted()) {
            // Asks the system for the address instead of logging the requested one, since a bind
            // to port 0 gets a port chosen by the system.
            KelSocketAddress bound;
            char text[kelSocketAddressMaxStrLen] = "";
            if (KelSocketGetLocalAddr(s, &bound) == KEL_SOCKET_STATUS_OK) {
                KelSocketAddressAsStr(&bound, text, sizeof text);
            }
            KEL_LOG_INFO(kelTransportLogCategory, "Socket %p (handle %d) bound to %s", P(s), s->handle, text);
        }
        return KEL_SOCKET_STATUS_OK;
    }
    // Has to precede the formatting and logging below, which may overwrite errno.
    const KelSocketStatus status = KelSocketGetLastError_();
    char text[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(address, text, sizeof text);
    KEL_LOG_ERROR(kelTransportLogCategory, "Bind error on socket %p for addr %s: %s", P(s), text,
                  KelSocketStatusToStr(status));
    return status;
}

KelSocketStatus KelSocketListen(KelSocket *s, KelInt backlog) { return StatusOf(KelSocketListen_(s, backlog)); }

// On a nonblocking socket IN_PROGRESS is the normal result. Once the socket is writable,
// KelSocketGetLastError tells how the attempt ended.
KelSocketStatus KelSocketConnect(KelSocket *s, const KelSocketAddress *remote) {
    struct sockaddr_storage storage;
    socklen_t length = sizeof storage;
    struct sockaddr *addr = KelSocketAddressGetSockaddr(remote, reinterpret_cast<struct sockaddr *>(&storage), &length);
    if (addr == nullptr) {
        return KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    }
    // Stored before logging, so the caller gets the status of the connect itself.
    const KelSocketStatus status = StatusOf(KelSocketConnect_(s, addr, length));
    if (InfoWanted()) {
        char text[kelSocketAddressMaxStrLen];
        KelSocketAddressAsStr(remote, text, sizeof text);
        KEL_LOG_INFO(kelTransportLogCategory, "Socket %p connecting to %s. (%s)", P(s), text,
                     KelSocketStatusToStr(status));
    }
    return status;
}

KelSocketStatus KelSocketUnconnect(KelSocket *s) {
    struct sockaddr_storage none;
    KelMemSet(&none, 0, sizeof none);
    // Connecting to an address of family AF_UNSPEC dissolves a datagram socket's tie to its peer,
    // after which it can receive from any sender again.
    none.ss_family = AF_UNSPEC;
    return StatusOf(KelSocketConnect_(s, reinterpret_cast<struct sockaddr *>(&none), sizeof none));
}

KelSocketStatus KelSocketShutdown(KelSocket *s, KelInt how) { return StatusOf(KelSocketShutdown_(s, how)); }

// The flags argument is ignored. OK with 0 bytes received means, on a stream, that the peer has
// closed its side; on a datagram socket it is an empty datagram.
KelSocketStatus KelSocketRecv(KelSocket *s, void *buffer, KelSizeT size, KelInt, KelSizeT *received) {
    const long n = KelSocketRecv_(s, buffer, size);
    *received = n < 0 ? 0 : static_cast<KelSizeT>(n);
    return StatusOf(n >= 0);
}

// Fetches up to 64 datagrams with one system call, each into its own slot of chunkSize bytes. A
// larger count is cut to 64, so the caller goes by the number received. Entries of sizes beyond
// that number are not written.
KelSocketStatus KelSocketRecvChunks(KelSocket *s, KelUint8 *buffer, KelSizeT chunkSize, KelSizeT count,
                                    KelSizeT *sizes, KelSizeT *received) {
    constexpr KelSizeT maxChunks = 64;
    struct iovec vectors[maxChunks];
    struct mmsghdr messages[maxChunks];
    if (count > maxChunks) {
        count = maxChunks;
    }
    // Clears the name and control fields too, so the system neither stores sender addresses nor
    // follows stray pointers.
    KelMemSet(messages, 0, count * sizeof messages[0]);
    for (KelSizeT i = 0; i < count; ++i) {
        // With a chunkSize of 1500, datagram 2 starts at offset 3000. A shorter datagram leaves a
        // gap before the next slot, and a longer one is cut off at the slot's end.
        vectors[i].iov_base = buffer + i * chunkSize;
        vectors[i].iov_len = chunkSize;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do {
        // MSG_DONTWAIT makes this return at once even on a blocking socket; an empty queue gives
        // WOULD_BLOCK.
        n = recvmmsg(s->handle, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *received = 0;
        return KelSocketGetLastError_();
    }
    for (int i = 0; i < n; ++i) {
        sizes[i] = messages[i].msg_len;
    }
    *received = static_cast<KelSizeT>(n);
    return KEL_SOCKET_STATUS_OK;
}

// On a stream OK does not mean that everything went out: the caller compares sent with length and
// sends the rest itself.
KelSocketStatus KelSocketSend(KelSocket *s, const void *data, KelSizeT length, KelInt, KelSizeT *sent) {
    const long n = KelSocketSend_(s, data, length);
    *sent = n < 0 ? 0 : static_cast<KelSizeT>(n);
    return StatusOf(n >= 0);
}

KelSocketStatus KelSocketRecvFrom(KelSocket *s, void *buffer, KelSizeT size, KelInt, KelSizeT *received,
                                  KelSocketAddress *source) {
    struct sockaddr_storage storage;
    socklen_t length = sizeof storage;
    // If the system supplies no sender, the family reads as zero instead of leftover stack bytes.
    KelMemSet(&storage, 0, sizeof storage);
    const long n = KelSocketRecvFrom_(s, buffer, size, reinterpret_cast<struct sockaddr *>(&storage), &length);
    if (n < 0) {
        *received = 0;
        return KelSocketGetLastError_();
    }
    *received = static_cast<KelSizeT>(n);
    // The byte count is already stored, so when the sender's address cannot be converted the
    // caller gets an error status together with a filled buffer.
    return FromSockaddr(&storage, source);
}

KelSocketStatus KelSocketSendTo(KelSocket *s, const void *data, KelSizeT length, KelInt, KelSizeT *sent,
                                const KelSocketAddress *destination) {
    *sent = 0;
    struct sockaddr_storage storage;
    socklen_t addrLength = sizeof storage;
    struct sockaddr *addr =
        KelSocketAddressGetSockaddr(destination, reinterpret_cast<struct sockaddr *>(&storage), &addrLength);
    if (addr == nullptr) {
        return KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    }
    const long n = KelSocketSendTo_(s, data, length, addr, addrLength);
    *sent = n < 0 ? 0 : static_cast<KelSizeT>(n);
    return StatusOf(n >= 0);
}

// Sends all buffers as one message, in order and without joining them first. A null destination is
// for connected sockets.
KelSocketStatus KelSocketSendMsg(KelSocket *s, const KelBufferDescriptor *buffers, KelSizeT count, KelInt,
                                 KelSizeT *sent, const KelSocketAddress *destination) {
    *sent = 0;
    struct msghdr message;
    KelMemSet(&message, 0, sizeof message);
    // Declared outside the block below because the message keeps a pointer to it until sendmsg has
    // run.
    struct sockaddr_storage storage;
    if (destination != nullptr) {
        socklen_t addrLength = sizeof storage;
        if (KelSocketAddressGetSockaddr(destination, reinterpret_cast<struct sockaddr *>(&storage), &addrLength) ==
            nullptr) {
            return KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
        }
        message.msg_name = &storage;
        message.msg_namelen = addrLength;
    }
    // sendmsg reads the descriptors without changing them; the cast is there because the msghdr
    // field is not const.
    message.msg_iov = const_cast<KelBufferDescriptor *>(buffers);
    message.msg_iovlen = count;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed stream into an error, where SIGPIPE would by
        // default end the process.
        n = sendmsg(s->handle, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    *sent = n < 0 ? 0 : static_cast<KelSizeT>(n);
    return StatusOf(n >= 0);
}

// After a bind to port 0 this is the way to learn the port that the system chose.
KelSocketStatus KelSocketGetLocalAddr(KelSocket *s, KelSocketAddress *address) {
    struct sockaddr_storage storage;
    socklen_t length = sizeof storage;
    KelMemSet(&storage, 0, sizeof storage);
    if (!KelSocketGetSockName_(s, reinterpret_cast<struct sockaddr *>(&storage), &length)) {
        return KelSocketGetLastError_();
    }
    return FromSockaddr(&storage, address);
}

KelSocketStatus KelSocketGetRemoteAddr(KelSocket *s, KelSocketAddress *address) {
    struct sockaddr_storage storage;
    socklen_t length = sizeof storage;
    KelMemSet(&storage, 0, sizeof storage);
    if (!KelSocketGetPeerName_(s, reinterpret_cast<struct sockaddr *>(&storage), &length)) {
        return KelSocketGetLastError_();
    }
    return FromSockaddr(&storage, address);
}

KelSocketStatus KelSocketGetLocalAddrs(KelSocket *s, KelSocketAddressList *list) {
    // Cleared before the query, so a failure leaves the list empty and success leaves one address
    // in it.
    KelSocketAddressListClear(list);
    KelSocketAddress address;
    const KelSocketStatus status = KelSocketGetLocalAddr(s, &address);
    if (status != KEL_SOCKET_STATUS_OK) {
        return status;
    }
    return KelSocketAddressListInsert(list, &address) ? KEL_SOCKET_STATUS_OK : KEL_SOCKET_STATUS_NOT_ENOUGH_MEMORY;
}

KelSocketStatus KelSocketGetRemoteAddrs(KelSocket *s, KelSocketAddressList *list) {
    KelSocketAddress address;
    const KelSocketStatus status = KelSocketGetRemoteAddr(s, &address);
    if (status != KEL_SOCKET_STATUS_OK) {
        return status;
    }
    return KelSocketAddressListInsert(list, &address) ? KEL_SOCKET_STATUS_OK : KEL_SOCKET_STATUS_NOT_ENOUGH_MEMORY;
}

// Linux stores double the requested size, within its limit, to cover its own bookkeeping. Reading
// it back after setting 65536 therefore gives 131072.
KelSocketStatus KelSocketSetSendBufferSize(KelSocket *s, KelInt size) {
    return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, size);
}

KelSocketStatus KelSocketGetSendBufferSize(KelSocket *s, KelInt *size) {
    return GetIntOption(s, SOL_SOCKET, SO_SNDBUF, size);
}

KelSocketStatus KelSocketSetReceiveBufferSize(KelSocket *s, KelInt size) {
    return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, size);
}

KelSocketStatus KelSocketGetReceiveBufferSize(KelSocket *s, KelInt *size) {
    return GetIntOption(s, SOL_SOCKET, SO_RCVBUF, size);
}

KelSocketStatus KelSocketSetPrecedence(KelSocket *s, KelInt precedence) {
    // The constructors store -1, which is no valid code point, so the first real value does reach
    // the system.
    if (precedence == s->precedence) {
        return KEL_SOCKET_STATUS_OK;
    }
    // The code point fills the upper six bits of the byte and the lower two stay 0: 46 becomes 184
    // (0xB8).
    const int value = (precedence & 0x3F) << 2;
    KelSocketStatus status;
    if (s->family == KEL_IPADDRESSFAMILY_IPV6) {
        status = SetIntOption(s, IPPROTO_IPV6, IPV6_TCLASS, value);
    } else if (s->family == KEL_IPADDRESSFAMILY_IPV4) {
        status = SetIntOption(s, IPPROTO_IP, IP_TOS, value);
    } else {
        status = KEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    }
    s->precedence = precedence;
    return status;
}

KelSocketStatus KelSocketGetPrecedence(KelSocket *s, KelInt *value) {
    // An IPv6 socket keeps its code point in the traffic class; its IPv4
    // type-of-service field is never set.
    int byte = 0;
    const KelSocketStatus status = s->family == KEL_IPADDRESSFAMILY_IPV6
                                       ? GetIntOption(s, IPPROTO_IPV6, IPV6_TCLASS, &byte)
                                       : GetIntOption(s, IPPROTO_IP, IP_TOS, &byte);
    // On failure the caller's variable keeps its old value.
    if (status == KEL_SOCKET_STATUS_OK) {
        *value = byte;
    }
    return status;
}

// True turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
// acknowledged. Only TCP sockets have this option.
KelSocketStatus KelSocketSetNoDelay(KelSocket *s, KelBool noDelay) {
    return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, noDelay ? 1 : 0);
}

KelSocketStatus KelSocketGetNoDelay(KelSocket *s, KelBool *noDelay) {
    int value = 0;
    const KelSocketStatus status = GetIntOption(s, IPPROTO_TCP, TCP_NODELAY, &value);
    if (status == KEL_SOCKET_STATUS_OK) {
        *noDelay = value != 0;
    }
    return status;
}

KelSocketStatus KelSocketSetBlockingMode(KelSocket *s) { return ChangeFileFlags(s, false); }

KelSocketStatus KelSocketSetNonblockingMode(KelSocket *s) { return ChangeFileFlags(s, true); }

// Yields the system's constant, such as SOCK_STREAM or SOCK_DGRAM.
KelSocketStatus KelSocketGetSocketType(KelSocket *s, KelInt *type) {
    int value = 0;
    const KelSocketStatus status = GetIntOption(s, SOL_SOCKET, SO_TYPE, &value);
    if (status == KEL_SOCKET_STATUS_OK) {
        *type = value;
    }
    return status;
}

// Fetches the error stored on the socket, for instance that of a nonblocking connect. The system
// clears it on reading, so a second call normally gives OK.
KelSocketStatus KelSocketGetLastError(KelSocket *s) {
    int error = 0;
    const KelSocketStatus status = GetIntOption(s, SOL_SOCKET, SO_ERROR, &error);
    if (status != KEL_SOCKET_STATUS_OK) {
        // Here the query itself failed; further down, the status describes the stored error.
        return status;
    }
    return KelSocketErrorCodeToStatus(error);
}

// Accepted without effect: the getter below reports true whatever was set.
KelSocketStatus KelSocketSetBackgroundable(KelSocket *, KelBool) { return KEL_SOCKET_STATUS_OK; }

KelSocketStatus KelSocketGetBackgroundable(KelSocket *, KelBool *backgroundable) {
    *backgroundable = true;
    return KEL_SOCKET_STATUS_OK;
}

// ---- platform back ends ----

KelInt KelSocketOpen_(KelInt family, KelInt type, KelInt protocol) {
    // SOCK_CLOEXEC is applied at creation, so no other thread can fork and exec in between and
    // pass the descriptor on.
    return socket(SystemFamily(family), type | SOCK_CLOEXEC, protocol);
}

KelBool KelSocketBind_(KelSocket *s, const struct sockaddr *addr, socklen_t length) {
    return bind(s->handle, addr, length) == 0;
}

KelBool KelSocketListen_(KelSocket *s, KelInt backlog) { return listen(s->handle, backlog) == 0; }

// Success includes a connect that was interrupted and then finished. Calling connect again after
// EINTR would fail with EALREADY or EISCONN, hence the wait.
KelBool KelSocketConnect_(KelSocket *s, const struct sockaddr *addr, socklen_t length) {
    if (connect(s->handle, addr, length) == 0) {
        return true;
    }
    if (errno != EINTR) {
        return false;
    }
    return WaitForInterruptedConnect(s->handle);
}

KelInt KelSocketAccept_(KelSocket *s, struct sockaddr *addr, socklen_t *length) {
    // The system overwrites the length with the size of the address, so each retry has to start
    // from the full capacity again.
    const socklen_t capacity = *length;
    int handle;
    do {
        *length = capacity;
        handle = accept4(s->handle, addr, length, SOCK_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

long KelSocketRecv_(KelSocket *s, void *buffer, KelSizeT size) {
    ssize_t n;
    do {
        // A signal that arrives before any data is not an error for the caller, so the call is
        // repeated.
        n = recv(s->handle, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long KelSocketSend_(KelSocket *s, const void *data, KelSizeT length) {
    ssize_t n;
    do {
        n = send(s->handle, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long KelSocketRecvFrom_(KelSocket *s, void *buffer, KelSizeT size, struct sockaddr *addr, socklen_t *length) {
    // Kept for the retries, as in KelSocketAccept_: the length is both input and output.
    const socklen_t capacity = *length;
    ssize_t n;
    do {
        *length = capacity;
        n = recvfrom(s->handle, buffer, size, 0, addr, length);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long KelSocketSendTo_(KelSocket *s, const void *data, KelSizeT length, const struct sockaddr *addr,
                      socklen_t addrLength) {
    ssize_t n;
    do {
        n = sendto(s->handle, data, length, MSG_NOSIGNAL, addr, addrLength);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

KelBool KelSocketGetSockName_(KelSocket *s, struct sockaddr *addr, socklen_t *length) {
    return getsockname(s->handle, addr, length) == 0;
}

KelBool KelSocketGetPeerName_(KelSocket *s, struct sockaddr *addr, socklen_t *length) {
    return getpeername(s->handle, addr, length) == 0;
}

// Takes the system's SHUT_RD, SHUT_WR or SHUT_RDWR unchanged. The descriptor stays open until
// KelSocketClose_.
KelBool KelSocketShutdown_(KelSocket *s, KelInt how) { return shutdown(s->handle, how) == 0; }

KelBool KelSocketSetSocketOption_(KelSocket *s, KelInt level, KelInt option, const void *value, socklen_t length) {
    return setsockopt(s->handle, level, option, value, length) == 0;
}

KelBool KelSocketGetSocketOption_(KelSocket *s, KelInt level, KelInt option, void *value, socklen_t *length) {
    return getsockopt(s->handle, level, option, value, length) == 0;
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just opened.
KelBool KelSocketClose_(KelSocket *s) { return close(s->handle) == 0; }

// Opens nothing; it marks the precedence as not yet set. Constructors call it before storing a
// handle.
KelSocket *KelSocketConstructQos_(KelSocket *s) {
    s->precedence = -1;
    return s;
}

KelSocket *KelSocketConstructNoQos_(KelSocket *s) {
    s->precedence = -1;
    return s;
}
