// The receiver operations a TLS socket hands to its base socket: incoming
// connections, connect completion, close, and received ciphertext (the
// handshake steps, then decrypted data to the user).
#include "Kel/ConferenceServer/Tls/KelCsTlsTransportInternal.h"

#include <cstddef>

namespace kelcstls {

namespace {

// The base socket knows just the receiver embedded in the Socket; subtracting the field's offset
// leads back to the record around it. The pointer must therefore be one that lies inside a Socket.
Socket *SocketOfReceiver(KelTransportReceiver *r) {
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(r) - offsetof(Socket, receiver));
}

// Called locked, returns unlocked: BaseClosed takes the mutex itself. normal affects the log line
// and nothing else. The connection may be destroyed by the user on the way, so callers return at
// once.
void CloseFromRead(Connection *c, bool normal) {
    KelMutexUnlock(&c->mutex);
    KEL_LOG_ERROR(Log(), "TlsReceiverProcessData: OpenSslReadData causing connection %p to close (normal close=%d).",
                  static_cast<void *>(c), normal ? 1 : 0);
    BaseClosed(c);
}

}  // namespace

// The pointer returned here comes back as userData in the base's later calls for this connection;
// null refuses it.
void *BaseNewConnection(KelTransportReceiver *receiver, KelTransportSocket *, KelTransportConnection *connection,
                        KelTransport *) {
    Socket *s = SocketOfReceiver(receiver);
    Connection *c = ConnectionCreate(s, connection);
    if (c == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsReceiverNewConnection: TlsTransportConnectionCreate failed.");
        return nullptr;
    }
    KEL_LOG_INFO(Log(), "TlsReceiverNewConnection: New incoming connection %p (base %p) created from socket %p",
                 static_cast<void *>(c), static_cast<void *>(connection), static_cast<void *>(s));
    KelMutexLock(&c->mutex);
    // ServerHandshake releases the mutex taken above. Usually no ciphertext is there yet, so the
    // step ends in progress, which counts as true, and BaseProcessData carries on from there.
    return ServerHandshake(c, true) ? c : nullptr;
}

void BaseConnectComplete(KelTransportReceiver *, KelTransportConnection *connection, void *userData,
                         KelBool success) {
    auto *c = static_cast<Connection *>(userData);
    KelMutexLock(&c->mutex);
    // The completion may come before the base connection has been stored, and the handshake needs
    // it for sending.
    if (c->baseConnection == nullptr) {
        c->baseConnection = connection;
    }
    if (c->state == Connecting && success) {
        // The base transport reports the completion of a connect it already
        // called connected: the handshake started then.
        KelMutexUnlock(&c->mutex);
        return;
    }
    if (c->state != Opening) {
        c->state = Closed;
        KEL_LOG_INFO(Log(),
                     "TLS connection %p (base %p) completed TCP connect (success = %d) but wasn't in opening state, "
                     "aborting connection",
                     static_cast<void *>(c), static_cast<void *>(connection), success ? 1 : 0);
        KelMutexUnlock(&c->mutex);
        return;
    }
    if (success) {
        c->state = Connecting;
        KEL_LOG_INFO(Log(), "TLS connection %p (base %p) completed TCP connect", static_cast<void *>(c),
                     static_cast<void *>(connection));
        // The result can be ignored: the step releases the mutex and, with notify set, tells the
        // user the outcome itself. c may be gone afterwards.
        ClientHandshake(c, true);
        return;
    }
    // Closed is set before the callback, so a later close from the base doesn't report this
    // failure a second time.
    c->state = Closed;
    bool gone = false;
    const bool call = EnterCallback(c, &gone);
    KelMutexUnlock(&c->mutex);
    KEL_LOG_INFO(Log(), "TLS connection %p (base %p) failed, TCP connect unsuccessful", static_cast<void *>(c),
                 static_cast<void *>(connection));
    if (call) {
        CallConnectComplete(c, false);
        if (!gone) {
            KelMutexLock(&c->mutex);
            c->marker = nullptr;
            KelMutexUnlock(&c->mutex);
        }
    }
}

void BaseConnectionClosed(KelTransportReceiver *, KelTransportConnection *, void *userData) {
    BaseClosed(static_cast<Connection *>(userData));
}

// Puts the ciphertext into the read BIO, moves a running handshake on, then passes decrypted
// pieces to the user until OpenSSL has no more. The mutex is held throughout except around
// callbacks.
void BaseProcessData(KelTransportReceiver *, KelTransportConnection *, void *userData, const KelUint8 *data,
                     KelSizeT length, KelBool, const KelTransportPacketInfo *packetInfo) {
    auto *c = static_cast<Connection *>(userData);
    KEL_LOG_DEBUG(Log(), "TLS connection %p (base %p) received data", static_cast<void *>(c),
                  static_cast<void *>(c->baseConnection));
    KelMutexLock(&c->mutex);
    // No handshake has begun or the connection is over, so the bytes are dropped.
    if (c->state == Opening || c->state == Closed) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    if (BIO_write(c->readBio, data, static_cast<int>(length)) != static_cast<int>(length)) {
        KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) OpenSslProcessData - BIO_write failed",
                      static_cast<void *>(c), static_cast<void *>(c->baseConnection));
        KEL_LOG_ERROR(Log(), "%s", "TlsReceiverProcessData: OpenSslProcessData failed, closing connection.");
        KelMutexUnlock(&c->mutex);
        BaseClosed(c);
        return;
    }
    // The flag is set here but not cleared when no record ended: an earlier whole record may still
    // be waiting for a read.
    if (RecordsEnded(&c->records, data, length)) {
        c->records.unread = true;
    }
    if (c->state == Connecting || c->state == Accepting) {
        // Both steps return unlocked. False means that c may already be destroyed, so it isn't
        // touched again.
        const bool done = c->state == Connecting ? ClientHandshake(c, true) : ServerHandshake(c, false);
        if (!done) {
            return;
        }
        KelMutexLock(&c->mutex);
        // True also covers a handshake that is still running, so the state has to be looked at
        // again. Once Established, the code goes on to read, because application data can arrive
        // together with the last handshake bytes.
        if (c->destroyed || c->state != Established) {
            KelMutexUnlock(&c->mutex);
            return;
        }
    }
    // A queue that isn't empty forces a read, since its write may be waiting for one. Otherwise a
    // record of 37 bytes arriving as 20 and 17 stops here the first time and is read the second.
    if (c->state == Established && !c->records.lost && !c->records.unread && c->queueHead == nullptr &&
        SSL_pending(c->ssl) == 0) {
        // Part of a record: a read would only ask for more bytes.
        KelMutexUnlock(&c->mutex);
        return;
    }
    KelUint8 plain[readPiece];
    while (c->state == Established) {
        const int n = SSL_read(c->ssl, plain, sizeof(plain));
        // Reading can produce output too, such as a handshake reply or an alert, and it has to
        // leave before the result is judged.
        const long flushed = Flush(c);
        if (flushed < 0) {
            KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) OpenSslReadData - OpenSslFlushOutputBuf failed",
                          static_cast<void *>(c), static_cast<void *>(c->baseConnection));
            CloseFromRead(c, false);
            return;
        }
        if (n <= 0) {
            const int e = SSL_get_error(c->ssl, n);
            // The peer ended the TLS session in an orderly way, so this counts as a normal close.
            if (e == SSL_ERROR_ZERO_RETURN || (SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN) != 0) {
                CloseFromRead(c, true);
                return;
            }
            if (e == SSL_ERROR_WANT_WRITE && flushed > 0) {
                continue;
            }
            if (e == SSL_ERROR_WANT_READ) {
                // OpenSSL took every byte it was given and still lacks some:
                // no whole record waits.
                if (BIO_ctrl_pending(c->readBio) == 0) {
                    c->records.unread = false;
                }
            } else {
                char err[errorTextSize];
                ErrorText(err);
                KEL_LOG_INFO(Log(), "TLS Connection %p (base %p) - read attempt failed (readResult:%d, sslErr=%d, err:%s)",
                             static_cast<void *>(c), static_cast<void *>(c->baseConnection), n, e, err);
                CloseFromRead(c, false);
                return;
            }
        }
        // This stands before the exit for reads without plaintext, because such a read may be just
        // what the waiting write needed.
        if (c->queueHead != nullptr && !SendQueue(c)) {
            KEL_LOG_ERROR(Log(), "TlsReceiverProcessData: OpenSslReadData causing connection %p to close because sending failed.",
                          static_cast<void *>(c));
            CloseFromRead(c, false);
            return;
        }
        if (n <= 0) {
            KelMutexUnlock(&c->mutex);
            return;
        }
        // Worked out before the callback, while c is surely still there. A record with 5000 bytes
        // of plaintext comes as 2048, 2048 and 904; after the first two SSL_pending is above 0, so
        // the loop goes on.
        const bool more = SSL_pending(c->ssl) > 0 || BIO_ctrl_pending(c->readBio) > 0;
        bool gone = false;
        if (!EnterCallback(c, &gone)) {
            KelMutexUnlock(&c->mutex);
            return;
        }
        // Unlocked so that the user can use the connection from the callback. plain is reused by
        // the next round, so the user has to copy what it wants to keep.
        KelMutexUnlock(&c->mutex);
        KelTransportReceiverProcessData(c->socket->user, &c->base, c->userData, plain, static_cast<KelSizeT>(n),
                                        false, packetInfo);
        if (gone) {
            return;
        }
        KelMutexLock(&c->mutex);
        c->marker = nullptr;
        // Leaving here saves a read that would just ask for more bytes. unread stays set on this
        // path, so the next arrival is read even if it ends no record.
        if (!more || c->destroyed) {
            KelMutexUnlock(&c->mutex);
            return;
        }
    }
    // Reached when the state changed while the mutex was released for the callback.
    KelMutexUnlock(&c->mutex);
}

// TLS here runs over connections, whose bytes come through BaseProcessData; single packets are
// dropped.
void BaseProcessPacket(KelTransportReceiver *, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                       const KelTransportAddress *, const KelTransportPacketInfo *) {}

}  // namespace kelcstls
