// A TLS connection: its record and OpenSSL object, its callback marker, and
// the connection operations the user calls (status, send, addresses, the
// peer's certificate).
#include "Kel/ConferenceServer/Tls/KelCsTlsTransportInternal.h"

#include <new>

#include "Kel/ConferenceServer/Utils/KelCsOpenSsl.h"
#include "Kel/Os/KelTime.h"

namespace kelcstls {

// Registers the caller's flag for the duration of a callback. ConnectionDestroy sets it to true
// through the marker, so the caller can learn that the connection is gone without reading it. The
// flag must therefore stay valid until the callback has ended. A second callback is refused while
// a marker is set.
bool EnterCallback(Connection *c, bool *flag) {
    if (c->marker != nullptr) {
        KEL_LOG_FATAL(Log(), "%s",
                      "TlsTransportConnectionEnterCallback: Simultaneous callbacks not supported. TLS connections will "
                      "not function properly.");
        return false;
    }
    *flag = false;
    c->marker = flag;
    return true;
}

// A base connection marks the new connection as incoming; null means outgoing, with the base
// connection still to come. Failures after the mutex is built meet in one cleanup branch near the
// end.
Connection *ConnectionCreate(Socket *s, KelTransportConnection *baseConnection) {
    KelCsTlsTransport *t = s->transport;
    void *block = Allocate(t->allocator, sizeof(Connection));
    if (block == nullptr) {
        return nullptr;
    }
    auto *c = new (block) Connection{};
    KelTransportConnectionConstructBase(&c->base, &t->connectionPlugIn);
    c->transport = t;
    c->socket = s;
    c->baseConnection = baseConnection;
    // Requiring the server's certificate switches the host name check on even if the socket did
    // not ask for it.
    c->verifyHostName = s->verifyHostName || s->requireOutgoing;
    KelStringConstructDefault(&c->hostName, t->allocator);
    c->created = KelTimeGetCurrentMonotonicTime();
    c->allocator = t->allocator;
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        KelAllocatorDeallocate(t->allocator, block, sizeof(Connection));
        return nullptr;
    }
    const bool incoming = baseConnection != nullptr;
    c->state = incoming ? Accepting : Opening;
    char err[errorTextSize];
    c->ssl = SSL_new(s->context);
    if (c->ssl == nullptr) {
        ErrorText(err);
        KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) SSL_new failed (err:%s)", static_cast<void *>(c),
                      static_cast<void *>(baseConnection), err);
    } else {
        c->readBio = BIO_new(BIO_s_mem());
        c->writeBio = BIO_new(BIO_s_mem());
        if (c->readBio == nullptr || c->writeBio == nullptr) {
            ErrorText(err);
            KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) BIO_new failed (err:%s)", static_cast<void *>(c),
                          static_cast<void *>(baseConnection), err);
            // BIO_free accepts null, so this covers the case where just one of the two was
            // created. Clearing both pointers then makes the test below fail.
            BIO_free(c->readBio);
            BIO_free(c->writeBio);
            c->readBio = c->writeBio = nullptr;
        }
    }
    bool ok = c->readBio != nullptr;
    if (ok) {
        // An empty memory BIO would otherwise report end of file, which OpenSSL would take for a
        // closed stream. With -1 it reports that the read should be retried once more bytes have
        // arrived.
        BIO_set_mem_eof_return(c->readBio, -1);
        BIO_set_mem_eof_return(c->writeBio, -1);
        // The SSL object owns both BIOs from here on. The pointers kept in the record are only for
        // access and must not be freed separately.
        SSL_set_bio(c->ssl, c->readBio, c->writeBio);
        if (incoming) {
            SSL_set_accept_state(c->ssl);
            // On the server side SSL_VERIFY_PEER alone would still let in a client that sends no
            // certificate; the FAIL_IF_NO_PEER_CERT flag turns that into a handshake failure.
            SSL_set_verify(c->ssl,
                           s->requireIncoming ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE
                                              : SSL_VERIFY_NONE,
                           VerifyCallback);
            // SSL_set0_tmp_dh_pkey takes over a reference when it succeeds. One is added first so
            // that the transport's own survives, and it is handed back if the call fails.
            EVP_PKEY_up_ref(t->dhParameters);
            if (SSL_set0_tmp_dh_pkey(c->ssl, t->dhParameters) != 1) {
                EVP_PKEY_free(t->dhParameters);
                ok = false;
            }
        } else {
            SSL_set_connect_state(c->ssl);
            SSL_set_verify(c->ssl, s->requireOutgoing ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, VerifyCallback);
        }
        SSL_set_verify_depth(c->ssl, maxVerifyDepth);
        // The socket's own list wins, then the FIPS list when that mode is on, then the default.
        // This setting governs TLS 1.2 and below; OpenSSL configures the TLS 1.3 suites
        // separately.
        const char *ciphers = s->cipherList.length != 0 ? KelStringGetCStr(&s->cipherList)
                              : KelCsOpenSslGetFipsMode() ? fipsCipherList
                                                          : defaultCipherList;
        if (ok && SSL_set_cipher_list(c->ssl, ciphers) != 1) {
            KEL_LOG_ERROR(Log(), "SSL_set_cipher_list of %s resulted in no available ciphers", ciphers);
            ok = false;
        }
    }
    if (!ok) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConnectionCreate: OpenSslConnectionCreate failed.");
        // SSL_free accepts null, which covers a failed SSL_new, and it also frees the BIOs if they
        // were already attached.
        SSL_free(c->ssl);
        KelMutexDestruct(&c->mutex);
        KelAllocatorDeallocate(t->allocator, block, sizeof(Connection));
        return nullptr;
    }
    // Listed only when nothing can fail any more, so AcceptListCheck never meets a half-built
    // connection and the cleanup above has nothing to unlink.
    if (incoming) {
        AcceptListAdd(t, c);
    }
    KEL_LOG_INFO(Log(), "TLS connection %p (base %p) created, incoming=%d", static_cast<void *>(c),
                 static_cast<void *>(baseConnection), incoming ? 1 : 0);
    return c;
}

// Marks the connection closed and detaches its base connection and marker under the mutex, then
// tears everything down with the mutex released. The record is freed at the end, so the caller
// must not use it afterwards.
void ConnectionDestroy(Connection *c) {
    KEL_LOG_INFO(Log(), "Destroying TLS connection %p (base %p)", static_cast<void *>(c),
                 static_cast<void *>(c->baseConnection));
    KelMutexLock(&c->mutex);
    // A second call that arrives while the first is still at work returns at once.
    if (c->destroyed) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    c->destroyed = true;
    c->state = Closed;
    KelTransportConnection *base = c->baseConnection;
    c->baseConnection = nullptr;
    bool *marker = c->marker;
    c->marker = nullptr;
    KelMutexUnlock(&c->mutex);
    // The base connection goes first, while the OpenSSL object, the queue and the mutex still
    // exist, and without holding the mutex across the call into the base transport.
    if (base != nullptr) {
        KelTransportSocketDestroyConnection(c->socket->baseSocket, base);
    }
    AcceptListRemove(c->transport, c);
    SSL_free(c->ssl);  // frees both BIOs
    // Data still waiting to be sent is dropped.
    while (c->queueHead != nullptr) {
        QueueFreeHead(c);
    }
    if (marker != nullptr) {
        *marker = true;
    }
    KelStringDestruct(&c->hostName);
    KelMutexDestruct(&c->mutex);
    KelAllocatorDeallocate(c->allocator, c, sizeof(Connection));
}

// The receiver may destroy the connection inside this call, so nothing here touches it afterwards.
void CallConnectComplete(Connection *c, KelBool success) {
    KelTransportReceiverConnectComplete(c->socket->user, &c->base, c->userData, success);
}

// States other than Established and Closed count as in progress, among them Opening and Accepting.
// The answer is a snapshot and may be outdated once the mutex is released.
KelConnectionStatus GetStatus(KelTransportConnection *connection) {
    Connection *c = ConnectionOf(connection);
    KelMutexLock(&c->mutex);
    const TlsState state = c->state;
    KelMutexUnlock(&c->mutex);
    return state == Established ? KEL_CONNECTIONSTATUS_CONNECTED
           : state == Closed    ? KEL_CONNECTIONSTATUS_CLOSED
                                : KEL_CONNECTIONSTATUS_INPROGRESS;
}

// Locked: writes now when it can, queues otherwise; the queue keeps order.
bool SendLocked(Connection *c, const KelUint8 *bytes, KelSizeT length) {
    // Even an established connection must queue while older data is waiting, or the new bytes
    // would overtake it.
    if (c->state != Established || c->queueHead != nullptr) {
        KEL_LOG_DEBUG(Log(), "TLS connection %p (base %p) queuing message", static_cast<void *>(c),
                      static_cast<void *>(c->baseConnection));
        return QueueAppend(c, bytes, length, false);
    }
    KEL_LOG_DEBUG(Log(), "TLS connection %p (base %p) sending message", static_cast<void *>(c),
                  static_cast<void *>(c->baseConnection));
    // Write reports how much it took. If it takes 600 of 1000 bytes, the 400 from offset 600 are
    // queued; if it takes none without failing, the whole message is.
    KelSizeT taken = 0;
    if (Write(c, bytes, length, &taken) == Io::Failed) {
        return false;
    }
    if (taken < length) {
        KEL_LOG_DEBUG(Log(), "TLS connection %p (base %p) queuing partial message", static_cast<void *>(c),
                      static_cast<void *>(c->baseConnection));
        // The rest of a send OpenSSL began is part of it: it never fails for
        // the queue's bound.
        return QueueAppend(c, bytes + taken, length - taken, false, false);
    }
    return true;
}

// True means that the data was written or queued, not that the peer has received it. Before the
// handshake ends it is only queued.
KelBool Send(KelTransportConnection *connection, const void *data, KelSizeT length) {
    Connection *c = ConnectionOf(connection);
    KelMutexLock(&c->mutex);
    const bool ok = c->state != Closed && SendLocked(c, static_cast<const KelUint8 *>(data), length);
    KelMutexUnlock(&c->mutex);
    return ok;
}

// The mutex is held across all buffers, so a send from another thread cannot land between them.
// The loop stops at the first failure, and earlier buffers stay sent or queued, so false does not
// mean that nothing went out.
KelBool SendMsg(KelTransportConnection *connection, const KelBufferDescriptor *buffers, KelSizeT count) {
    Connection *c = ConnectionOf(connection);
    KelMutexLock(&c->mutex);
    bool ok = c->state != Closed;
    for (KelSizeT i = 0; i < count && ok; ++i) {
        ok = SendLocked(c, static_cast<const KelUint8 *>(buffers[i].iov_base), buffers[i].iov_len);
    }
    KelMutexUnlock(&c->mutex);
    return ok;
}

KelBool ConnGetLocalAddress(KelTransportConnection *connection, KelTransportAddress *address) {
    Connection *c = ConnectionOf(connection);
    // The base connection is null for an outgoing connection that has none yet and again once
    // destruction has begun; the result is then false.
    return c->baseConnection != nullptr && KelTransportConnectionGetLocalAddress(c->baseConnection, address);
}

KelBool ConnGetRemoteAddress(KelTransportConnection *connection, KelTransportAddress *address) {
    Connection *c = ConnectionOf(connection);
    return c->baseConnection != nullptr && KelTransportConnectionGetRemoteAddress(c->baseConnection, address);
}

KelSizeT ConnGetRemoteAddressStr(KelTransportConnection *connection, char *buffer, KelSizeT size) {
    Connection *c = ConnectionOf(connection);
    // Without a base connection the text is empty and the length 0; the terminator is written only
    // if there is room.
    if (c->baseConnection == nullptr) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    return KelTransportConnectionGetRemoteAddressStr(c->baseConnection, buffer, size);
}

}  // namespace kelcstls

using namespace kelcstls;

// SSL_get1_peer_certificate adds a reference, so the certificate outlives the connection. OpenSSL
// also reports X509_V_OK when the peer sent no certificate, so a result of 0 means something only
// together with a non-null return value.
X509 *KelCsTlsTransportGetRemoteCert(KelTransportConnection *connection, long *verifyResult) {
    Connection *c = ConnectionOf(connection);
    KelMutexLock(&c->mutex);
    X509 *cert = c->state == Established ? SSL_get1_peer_certificate(c->ssl) : nullptr;
    if (verifyResult != nullptr) {
        *verifyResult = c->state == Established ? SSL_get_verify_result(c->ssl) : X509_V_ERR_UNSPECIFIED;
    }
    KelMutexUnlock(&c->mutex);
    return cert;
}

// Gives back the reference from KelCsTlsTransportGetRemoteCert; null is allowed, as X509_free
// ignores it.
void KelCsTlsTransportFreeCert(X509 *certificate) { X509_free(certificate); }
