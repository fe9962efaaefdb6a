// The TLS handshakes of both sides over the memory BIOs (with the host-name
// check of outgoing connections), and the close of a connection's base.
#include "Kel/ConferenceServer/Tls/KelCsTlsTransportInternal.h"

#include "Kel/ConferenceServer/Tls/KelCsTlsCertVerify.h"

namespace kelcstls {

namespace {

// InProgress means that OpenSSL needs more bytes from the peer; the next arrival of data runs the
// step again.
enum class Handshake { Finished, InProgress, Failed };

// Runs the handshake as far as the received bytes allow, sending what
// OpenSSL writes after every step. Locked.
Handshake HandshakeSteps(Connection *c, bool client) {
    const char *attempt = client ? "connection" : "accept";
    void *self = static_cast<void *>(c);
    for (;;) {
        const int r = SSL_do_handshake(c->ssl);
        // Flushing comes before the result is looked at, because output can be waiting in each
        // outcome: the last flight of a finished handshake, a reply before a wait, or the alert
        // that tells the peer why it failed.
        const long flushed = Flush(c);
        if (flushed < 0) {
            KEL_LOG_INFO(Log(), "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting %s attempt", self,
                         static_cast<void *>(c->baseConnection), attempt);
            return Handshake::Failed;
        }
        if (r == 1) {
            return Handshake::Finished;
        }
        const int e = SSL_get_error(c->ssl, r);
        if (e == SSL_ERROR_WANT_READ) {
            return Handshake::InProgress;
        }
        if (e == SSL_ERROR_WANT_WRITE) {
            // Trying again makes sense if the flush made room. With nothing sent, the same call
            // would give the same answer and the loop would spin.
            if (flushed > 0) {
                continue;
            }
            KEL_LOG_INFO(Log(), "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting %s attempt",
                         self, static_cast<void *>(c->baseConnection), attempt);
            return Handshake::Failed;
        }
        char err[errorTextSize];
        ErrorText(err);
        if (client) {
            KEL_LOG_INFO(Log(), "TLS Connection %p (base %p) - connection attempt failed (connectResult:%d, sslErr=%d, err:%s)",
                         self, static_cast<void *>(c->baseConnection), r, e, err);
        } else {
            KEL_LOG_INFO(Log(), "TLS Connection %p (base %p) - accept attempt failed (acceptResult:%d, sslErr=%d, err:%s)",
                         self, static_cast<void *>(c->baseConnection), r, e, err);
        }
        return Handshake::Failed;
    }
}

}  // namespace

// notify chooses who tells the user: with true the outcome goes through CallConnectComplete, with
// false the caller has just the return value. After false the connection must not be touched,
// since the user may have destroyed it in the callback.
bool ClientHandshake(Connection *c, bool notify) {
    const Handshake step = HandshakeSteps(c, true);
    if (step == Handshake::InProgress) {
        KelMutexUnlock(&c->mutex);
        return true;
    }
    bool failed = step == Handshake::Failed;
    if (failed) {
        KEL_LOG_ERROR(Log(), "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsConnect failed",
                      static_cast<void *>(c), static_cast<void *>(c->baseConnection));
    }
    // The name is checked before the state becomes Established and before the queue is sent, so
    // data the user queued early doesn't reach a server whose certificate carries another name.
    if (!failed && c->verifyHostName) {
        // This call hands over a reference of its own, which X509_free gives back; freeing null
        // does nothing.
        X509 *peer = SSL_get1_peer_certificate(c->ssl);
        // Without a peer certificate there is nothing the name could be
        // checked against: a required name then fails.
        const bool named = peer != nullptr && KelCsTlsCertVerifyHostName(peer, &c->hostName);
        X509_free(peer);
        if (!named) {
            KEL_LOG_WARNING(Log(),
                            "TLS connection %p (base %p) failed because destination host name (%s) did not verify "
                            "against server's certificate.",
                            static_cast<void *>(c), static_cast<void *>(c->baseConnection),
                            KelStringGetCStr(&c->hostName));
            failed = true;
        }
    }
    if (!failed) {
        c->state = Established;
        // True can also mean that OpenSSL wants to read first. The rest then stays queued and
        // BaseProcessData sends it after a later read.
        if (!SendQueue(c)) {
            KEL_LOG_ERROR(Log(), "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsConnect failed",
                          static_cast<void *>(c), static_cast<void *>(c->baseConnection));
            failed = true;
        }
    }
    if (failed) {
        c->state = Closed;
        KelMutexUnlock(&c->mutex);
        // No marker is needed for this callback, because c isn't used after it.
        if (notify) {
            CallConnectComplete(c, false);
        }
        return false;
    }
    if (!notify) {
        KelMutexUnlock(&c->mutex);
        return true;
    }
    // gone lives on this stack frame and tells whether the user destroyed the connection during
    // the callback. It has to be tested before c is touched again, and the marker cleared before
    // the frame ends.
    bool gone = false;
    if (!EnterCallback(c, &gone)) {
        KelMutexUnlock(&c->mutex);
        return false;
    }
    KEL_LOG_INFO(Log(), "TLS connection %p (base %p) completed", static_cast<void *>(c),
                 static_cast<void *>(c->baseConnection));
    KelMutexUnlock(&c->mutex);
    CallConnectComplete(c, true);
    if (gone) {
        return false;
    }
    KelMutexLock(&c->mutex);
    c->marker = nullptr;
    KelMutexUnlock(&c->mutex);
    return true;
}

// inNewConnection is true while the base transport is still waiting for the answer to
// BaseNewConnection, and false for steps driven by received data. It decides who closes the base
// connection after a failure.
bool ServerHandshake(Connection *c, bool inNewConnection) {
    KelCsTlsTransport *t = c->transport;
    const Handshake step = HandshakeSteps(c, false);
    if (step == Handshake::InProgress) {
        KelMutexUnlock(&c->mutex);
        return true;
    }
    // The user hasn't heard of this connection yet, so a failure is logged and cleaned up here
    // without a callback.
    bool failed = step == Handshake::Failed;
    if (!failed) {
        c->state = Established;
        if (!SendQueue(c)) {
            KEL_LOG_ERROR(Log(), "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsAccept failed",
                          static_cast<void *>(c), static_cast<void *>(c->baseConnection));
            failed = true;
        }
    }
    if (failed) {
        c->state = Closed;
        if (inNewConnection) {
            c->baseConnection = nullptr;  // the base transport closes it when we refuse it
        }
        KEL_LOG_DEBUG(Log(), "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsAccept failed",
                      static_cast<void *>(c), static_cast<void *>(c->baseConnection));
        KelMutexUnlock(&c->mutex);
        // The connection mutex is released first: the accept list has the transport's mutex, and
        // the two aren't held together here.
        AcceptListRemove(t, c);
        ConnectionDestroy(c);
        return false;
    }
    bool gone = false;
    if (!EnterCallback(c, &gone)) {
        KelMutexUnlock(&c->mutex);
        AcceptListRemove(t, c);
        return false;
    }
    KEL_LOG_INFO(Log(), "TLS connection %p accepted, notifying app", static_cast<void *>(c));
    KelMutexUnlock(&c->mutex);
    AcceptListRemove(t, c);
    // The user's answer is the pointer it wants back in later callbacks; null refuses the
    // connection.
    void *user = KelTransportReceiverNewConnection(c->socket->user, &c->socket->base, &c->base, &t->base);
    if (gone) {
        return false;
    }
    KelMutexLock(&c->mutex);
    c->marker = nullptr;
    if (user != nullptr) {
        // Stored under the mutex, and after the test of gone, because the callback may have
        // destroyed the connection.
        c->userData = user;
        KelMutexUnlock(&c->mutex);
        return true;
    }
    c->state = Closed;
    KEL_LOG_WARNING(Log(), "TransportReceiverNewConnection rejected new TLS connection %p.", static_cast<void *>(c));
    // As after a failed handshake, the pointer is dropped so that ConnectionDestroy leaves the
    // base connection to the transport that is about to be refused.
    if (inNewConnection) {
        c->baseConnection = nullptr;
    }
    KelMutexUnlock(&c->mutex);
    ConnectionDestroy(c);
    return false;
}

// Takes the mutex itself, so callers release it first. What the user hears depends on the state
// before the close, which is why that is saved before Closed overwrites it; a second close finds
// Closed and tells the user nothing.
void BaseClosed(Connection *c) {
    KEL_LOG_INFO(Log(), "TLS connection %p (base %p) closed", static_cast<void *>(c),
                 static_cast<void *>(c->baseConnection));
    KelMutexLock(&c->mutex);
    const TlsState old = c->state;
    c->state = Closed;
    bool gone = false;
    // The state test comes first so that EnterCallback runs just for states that lead to a
    // callback.
    const bool call = (old == Opening || old == Connecting || old == Established) && EnterCallback(c, &gone);
    KelMutexUnlock(&c->mutex);
    switch (old) {
    case Opening:
        KEL_LOG_ERROR(Log(), "%s", "TlsReceiverConnectionClosed: Received close on connection which has not yet completed.");
        [[fallthrough]];
    // The user is still waiting for the result of its connect, so the close is reported as a
    // failed connect.
    case Connecting:
        if (call) {
            CallConnectComplete(c, false);
        }
        break;
    // The user was never told of this connection and can't destroy it, so that is done here.
    case Accepting:
        AcceptListRemove(c->transport, c);
        ConnectionDestroy(c);
        return;
    case Established:
        if (call) {
            KelTransportReceiverConnectionClosed(c->socket->user, &c->base, c->userData);
        }
        break;
    case Closed:
        break;
    }
    // When the user destroyed the connection in the callback, its mutex and marker must not be
    // touched.
    if (call && !gone) {
        KelMutexLock(&c->mutex);
        c->marker = nullptr;
        KelMutexUnlock(&c->mutex);
    }
}

}  // namespace kelcstls
