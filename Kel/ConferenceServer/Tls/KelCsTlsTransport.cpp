#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <new>

#include "Kel/ConferenceServer/Tls/KelCsTlsCertVerify.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsLog.h"
#include "Kel/ConferenceServer/Utils/KelCsOpenSsl.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"

namespace {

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

KelUint8 *EntryBytes(QueueEntry *e) { return reinterpret_cast<KelUint8 *>(e + 1); }

}  // namespace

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
    TlsState state;
    SSL *ssl;
    BIO *readBio;   // received ciphertext, read by OpenSSL
    BIO *writeBio;  // ciphertext OpenSSL produced, drained to the base connection
    KelBool destroyed;
    bool *marker;  // set while a callback to the user runs
    QueueEntry *queueHead;
    QueueEntry *queueTail;
    KelSizeT queueBytes;
    KelSizeT queueEntries;
    KelCsTlsTransportConnection *acceptPrev;
    KelCsTlsTransportConnection *acceptNext;
    KelBool onAcceptList;
};

namespace {

using Socket = KelCsTlsTransportSocket;
using Connection = KelCsTlsTransportConnection;

KelInt Log() { return KelCsTlsGetLog(); }

void *Allocate(KelAllocator *allocator, KelSizeT size) { return KelAllocatorAllocate(allocator, size); }

// The last error of the thread's OpenSSL queue, which is emptied.
void ErrorText(char (&text)[errorTextSize]) {
    unsigned long last = 0;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        last = e;
    }
    text[0] = '\0';
    if (last != 0) {
        ERR_error_string_n(last, text, sizeof(text));
    }
}

bool IsIpLiteral(const KelString *host) {
    char text[INET6_ADDRSTRLEN + 1];
    const char *h = KelStringGetCStr(host);
    KelSizeT n = host->length;
    if (n >= 2 && h[0] == '[' && h[n - 1] == ']') {
        ++h;
        n -= 2;
    }
    if (n >= sizeof(text)) {
        return false;
    }
    std::memcpy(text, h, n);
    text[n] = '\0';
    unsigned char address[16];
    return inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1;
}

KelCsTlsTransport *TransportOf(KelTransport *t) { return reinterpret_cast<KelCsTlsTransport *>(t); }

// ---- address data ----

void DataDestruct(KelCsTlsTransportAddressData *d) {
    KelString *texts[] = {&d->certificate, &d->privateKey, &d->privateKeyPassword,
                          &d->authorityList, &d->hostName, &d->cipherList};
    for (KelString *s : texts) {
        KelStringDestruct(s);
    }
    KelTransportAddressDestruct(&d->inner);
    KelAllocatorDeallocate(d->allocator, d, sizeof(*d));
}

// A record whose texts are empty and flags false; the inner address is left
// for the caller to construct.
KelCsTlsTransportAddressData *DataAllocate(KelAllocator *allocator) {
    void *block = Allocate(allocator, sizeof(KelCsTlsTransportAddressData));
    if (block == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        return nullptr;
    }
    auto *d = new (block) KelCsTlsTransportAddressData;
    d->allocator = allocator;
    KelString *texts[] = {&d->certificate, &d->privateKey, &d->privateKeyPassword,
                          &d->authorityList, &d->hostName, &d->cipherList};
    for (KelString *s : texts) {
        KelStringConstructDefault(s, allocator);  // without storage: never fails
    }
    d->requireIncoming = false;
    d->requireOutgoing = false;
    d->verifyHostName = false;
    return d;
}

bool Attach(KelTransportAddress *address, KelCsTlsTransportAddressData *d) {
    // Replaces (and frees) any data the address had.
    if (!KelTransportAddressSetPlugInData(address, d)) {
        KelTransportAddressDestruct(&d->inner);
        KelAllocatorDeallocate(d->allocator, d, sizeof(*d));
        return false;
    }
    return true;
}

KelBool ConstructDefaultAddress(KelTransport *t, KelTransportAddress *address) {
    KelCsTlsTransport *tls = TransportOf(t);
    KelCsTlsTransportAddressData *d = DataAllocate(tls->allocator);
    if (d == nullptr) {
        return false;
    }
    if (KelTransportAddressConstructDefault(&d->inner, tls->baseTransport) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        KelAllocatorDeallocate(tls->allocator, d, sizeof(*d));
        return false;
    }
    return Attach(address, d);
}

KelBool ConstructAddressFromSocketAddress(KelTransport *t, KelTransportAddress *address,
                                          const KelSocketAddress *socketAddress) {
    KelCsTlsTransport *tls = TransportOf(t);
    KelCsTlsTransportAddressData *d = DataAllocate(tls->allocator);
    if (d == nullptr) {
        return false;
    }
    if (KelTransportAddressConstructFromSocketAddress(&d->inner, tls->baseTransport, socketAddress) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        KelAllocatorDeallocate(tls->allocator, d, sizeof(*d));
        return false;
    }
    return Attach(address, d);
}

KelBool ConstructAddressFromString(KelTransport *t, KelTransportAddress *address, const char *text, KelSizeT length) {
    KelCsTlsTransport *tls = TransportOf(t);
    KelCsTlsTransportAddressData *d = DataAllocate(tls->allocator);
    if (d == nullptr) {
        return false;
    }
    if (KelTransportAddressConstructFromString(&d->inner, tls->baseTransport, text, length) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        KelAllocatorDeallocate(tls->allocator, d, sizeof(*d));
        return false;
    }
    // The host: before the ":" that follows a "]", or before the first ":".
    KelSizeT searchFrom = 0;
    for (KelSizeT i = 0; i < length; ++i) {
        if (text[i] == ']') {
            searchFrom = i;
            break;
        }
    }
    KelSizeT end = length;
    for (KelSizeT i = searchFrom; i < length; ++i) {
        if (text[i] == ':') {
            end = i;
            break;
        }
    }
    if (length != 0 && KelStringAssignCStrLen(&d->hostName, text, end) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        DataDestruct(d);
        return false;
    }
    return Attach(address, d);
}

KelBool CopyAddressPlugInData(KelTransport *t, KelTransportAddress *destination, const KelTransportAddress *,
                              void *sourceData) {
    auto *s = static_cast<KelCsTlsTransportAddressData *>(sourceData);
    KelCsTlsTransportAddressData *d = DataAllocate(TransportOf(t)->allocator);
    if (d == nullptr) {
        return false;
    }
    if (KelTransportAddressConstructCopy(&d->inner, &s->inner) == nullptr) {
        KelAllocatorDeallocate(d->allocator, d, sizeof(*d));
        return false;
    }
    const bool ok = KelStringAssign(&d->certificate, &s->certificate) != nullptr &&
                    KelStringAssign(&d->privateKey, &s->privateKey) != nullptr &&
                    KelStringAssign(&d->privateKeyPassword, &s->privateKeyPassword) != nullptr &&
                    KelStringAssign(&d->authorityList, &s->authorityList) != nullptr &&
                    KelStringAssign(&d->hostName, &s->hostName) != nullptr &&
                    KelStringAssign(&d->cipherList, &s->cipherList) != nullptr;
    if (!ok) {
        DataDestruct(d);
        return false;
    }
    d->requireIncoming = s->requireIncoming;
    d->requireOutgoing = s->requireOutgoing;
    d->verifyHostName = s->verifyHostName;
    return KelTransportAddressSetPlugInData(destination, d) || (DataDestruct(d), false);
}

void FreeAddressPlugInData(KelTransport *, KelTransportAddress *, void *data) {
    DataDestruct(static_cast<KelCsTlsTransportAddressData *>(data));
}

KelSizeT GetAddressAsString(KelTransport *, const KelTransportAddress *address, char *buffer, KelSizeT size) {
    auto *d = static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(address));
    if (d == nullptr) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    KelTransport *inner = d->inner.transport;
    if (inner->plugIn->GetAddressAsString != nullptr) {
        return inner->plugIn->GetAddressAsString(inner, &d->inner, buffer, size);
    }
    const KelSocketAddress *sa = KelTransportAddressGetAddress(&d->inner);
    if (sa == nullptr) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    return KelSocketAddressAsStr(sa, buffer, size);
}

// ---- OpenSSL context of a socket ----

int PasswordCallback(char *buffer, int size, int, void *userData) {
    const auto *password = static_cast<const KelString *>(userData);
    if (password == nullptr || size <= 0) {
        return 0;
    }
    const int n = static_cast<int>(password->length < static_cast<KelSizeT>(size) ? password->length : size);
    std::memcpy(buffer, KelStringGetCStr(password), static_cast<size_t>(n));
    return n;
}

int VerifyCallback(int ok, X509_STORE_CTX *store) {
    const int depth = X509_STORE_CTX_get_error_depth(store);
    if (depth > maxVerifyDepth - 1) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
        ok = 0;
    }
    if (!ok) {
        char subject[256] = "";
        char issuer[256] = "";
        X509 *cert = X509_STORE_CTX_get_current_cert(store);
        if (cert != nullptr) {
            X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
            X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof(issuer));
        }
        const int err = X509_STORE_CTX_get_error(store);
        KEL_LOG_DEBUG(Log(), "Certificate verification failed: %s (subjectName=%s, issuerName=%s, depth=%d, err=%d)",
                      X509_verify_cert_error_string(err), subject, issuer, depth, err);
    }
    return ok;
}

SSL_CTX *ContextCreate(Socket *s, const KelCsTlsTransportAddressData *d) {
    char err[errorTextSize];
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    if (ctx == nullptr) {
        ErrorText(err);
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) SSL_CTX_new failed (err:%s)", static_cast<void *>(s),
                      static_cast<void *>(s), err);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    enum class Failed { None, Authorities, Certificate, Key } failed = Failed::None;
    if (d->authorityList.length != 0) {
        if (SSL_CTX_load_verify_locations(ctx, KelStringGetCStr(&d->authorityList), nullptr) != 1) {
            failed = Failed::Authorities;
        }
    } else if (d->requireIncoming) {
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) requires certificate authority list when remote certificate required",
                      static_cast<void *>(s), static_cast<void *>(s));
        SSL_CTX_free(ctx);
        return nullptr;
    } else if (d->requireOutgoing && SSL_CTX_set_default_verify_paths(ctx) != 1) {
        // An outgoing connection without a list of its own trusts the system's.
        failed = Failed::Authorities;
    }
    if (failed == Failed::None && d->certificate.length != 0) {
        SSL_CTX_set_default_passwd_cb(ctx, PasswordCallback);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<KelString *>(&d->privateKeyPassword));
        if (SSL_CTX_use_certificate_chain_file(ctx, KelStringGetCStr(&d->certificate)) != 1) {
            failed = Failed::Certificate;
        } else if (SSL_CTX_use_PrivateKey_file(ctx, KelStringGetCStr(&d->privateKey), SSL_FILETYPE_PEM) != 1) {
            failed = Failed::Key;
        }
        // The password is needed only while the key is read.
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    }
    if (failed == Failed::None) {
        return ctx;
    }
    ErrorText(err);
    void *p = static_cast<void *>(s);
    switch (failed) {
    case Failed::Authorities:
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) could not load specified certificate authority list from %s (err:%s)",
                      p, p, KelStringGetCStr(&d->authorityList), err);
        break;
    case Failed::Certificate:
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) could not load specified certificate from %s (err:%s)", p, p,
                      KelStringGetCStr(&d->certificate), err);
        break;
    case Failed::Key:
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) could not load specified private key from %s (err:%s)", p, p,
                      KelStringGetCStr(&d->privateKey), err);
        break;
    case Failed::None:
        break;
    }
    SSL_CTX_free(ctx);
    return nullptr;
}

// ---- the send queue ----

bool QueueAppend(Connection *c, const KelUint8 *bytes, KelSizeT length, bool atHead, bool bounded = true) {
    if (bounded && (c->queueEntries >= kelCsTlsQueueMaxEntries || length > kelCsTlsQueueMaxBytes - c->queueBytes)) {
        KEL_LOG_WARNING(Log(), "TLS connection %p (base %p) send queue full (%lu bytes in %lu entries)",
                        static_cast<void *>(c), static_cast<void *>(c->baseConnection),
                        static_cast<unsigned long>(c->queueBytes), static_cast<unsigned long>(c->queueEntries));
        return false;
    }
    void *block = Allocate(c->allocator, sizeof(QueueEntry) + length);
    if (block == nullptr) {
        return false;
    }
    auto *e = new (block) QueueEntry{nullptr, length, 0, length};
    std::memcpy(EntryBytes(e), bytes, length);
    if (atHead) {
        e->next = c->queueHead;
        c->queueHead = e;
        if (c->queueTail == nullptr) {
            c->queueTail = e;
        }
    } else {
        if (c->queueTail != nullptr) {
            c->queueTail->next = e;
        } else {
            c->queueHead = e;
        }
        c->queueTail = e;
    }
    c->queueBytes += length;
    ++c->queueEntries;
    return true;
}

void QueueFreeHead(Connection *c) {
    QueueEntry *e = c->queueHead;
    c->queueHead = e->next;
    if (c->queueHead == nullptr) {
        c->queueTail = nullptr;
    }
    c->queueBytes -= e->length;
    --c->queueEntries;
    KelAllocatorDeallocate(c->allocator, e, sizeof(QueueEntry) + e->size);
}

// ---- OpenSSL I/O over the memory BIOs ----

// Sends what OpenSSL wrote, in one send; the number of bytes, -1 on failure.
long Flush(Connection *c) {
    char *data = nullptr;
    const long pending = BIO_get_mem_data(c->writeBio, &data);
    if (pending <= 0) {
        return 0;
    }
    if (c->baseConnection == nullptr ||
        !KelTransportConnectionSend(c->baseConnection, data, static_cast<KelSizeT>(pending))) {
        KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) FlushOutputBuf - ConnectionSend failed",
                      static_cast<void *>(c), static_cast<void *>(c->baseConnection));
        return -1;
    }
    (void)BIO_reset(c->writeBio);
    return pending;
}

enum class Io { Done, WantRead, Failed };

// Hands bytes to OpenSSL; *taken says how many it took (0 when it wants to
// read first).
Io Write(Connection *c, const KelUint8 *bytes, KelSizeT length, KelSizeT *taken) {
    *taken = 0;
    for (;;) {
        const int n = SSL_write(c->ssl, bytes, static_cast<int>(length));
        const long flushed = Flush(c);
        if (flushed < 0) {
            KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) OpenSslSendData - OpenSslFlushOutputBuf failed",
                          static_cast<void *>(c), static_cast<void *>(c->baseConnection));
            return Io::Failed;
        }
        if (n > 0) {
            *taken = static_cast<KelSizeT>(n);
            return Io::Done;
        }
        const int e = SSL_get_error(c->ssl, n);
        if (e == SSL_ERROR_WANT_READ) {
            return Io::WantRead;
        }
        if (e == SSL_ERROR_WANT_WRITE && flushed > 0) {
            continue;
        }
        char err[errorTextSize];
        ErrorText(err);
        KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) - write attempt failed (writeResult:%d, sslErr=%d, err:%s)",
                      static_cast<void *>(c), static_cast<void *>(c->baseConnection), n, e, err);
        return Io::Failed;
    }
}

// Sends the queue in order. When OpenSSL wants to read first (a
// renegotiation) the rest stays at the head until more data arrives.
bool SendQueue(Connection *c) {
    while (c->queueHead != nullptr) {
        QueueEntry *e = c->queueHead;
        KelSizeT taken = 0;
        const Io io = Write(c, EntryBytes(e) + e->offset, e->length, &taken);
        if (io == Io::Failed) {
            KEL_LOG_WARNING(Log(), "%s", "ConnectionSendQueuedData: OpenSslSendData failed, connection failed.");
            return false;
        }
        if (io == Io::WantRead) {
            return true;
        }
        e->offset += taken;
        e->length -= taken;
        c->queueBytes -= taken;
        if (e->length != 0) {
            continue;
        }
        QueueFreeHead(c);
    }
    return true;
}

// ---- the callback marker ----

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

// ---- the accept list (transport mutex) ----

void AcceptListRemove(KelCsTlsTransport *t, Connection *c) {
    KelMutexLock(&t->mutex);
    if (c->onAcceptList) {
        (c->acceptPrev != nullptr ? c->acceptPrev->acceptNext : t->acceptFirst) = c->acceptNext;
        (c->acceptNext != nullptr ? c->acceptNext->acceptPrev : t->acceptLast) = c->acceptPrev;
        c->acceptPrev = c->acceptNext = nullptr;
        c->onAcceptList = false;
    }
    KelMutexUnlock(&t->mutex);
}

void AcceptListAdd(KelCsTlsTransport *t, Connection *c) {
    KelMutexLock(&t->mutex);
    c->acceptPrev = t->acceptLast;
    c->acceptNext = nullptr;
    (t->acceptLast != nullptr ? t->acceptLast->acceptNext : t->acceptFirst) = c;
    t->acceptLast = c;
    c->onAcceptList = true;
    KelMutexUnlock(&t->mutex);
}

// ---- connections ----

void ConnectionDestroy(Connection *c);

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
            BIO_free(c->readBio);
            BIO_free(c->writeBio);
            c->readBio = c->writeBio = nullptr;
        }
    }
    bool ok = c->readBio != nullptr;
    if (ok) {
        BIO_set_mem_eof_return(c->readBio, -1);
        BIO_set_mem_eof_return(c->writeBio, -1);
        SSL_set_bio(c->ssl, c->readBio, c->writeBio);
        if (incoming) {
            SSL_set_accept_state(c->ssl);
            SSL_set_verify(c->ssl,
                           s->requireIncoming ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE
                                              : SSL_VERIFY_NONE,
                           VerifyCallback);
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
        SSL_free(c->ssl);
        KelMutexDestruct(&c->mutex);
        KelAllocatorDeallocate(t->allocator, block, sizeof(Connection));
        return nullptr;
    }
    if (incoming) {
        AcceptListAdd(t, c);
    }
    KEL_LOG_INFO(Log(), "TLS connection %p (base %p) created, incoming=%d", static_cast<void *>(c),
                 static_cast<void *>(baseConnection), incoming ? 1 : 0);
    return c;
}

void ConnectionDestroy(Connection *c) {
    KEL_LOG_INFO(Log(), "Destroying TLS connection %p (base %p)", static_cast<void *>(c),
                 static_cast<void *>(c->baseConnection));
    KelMutexLock(&c->mutex);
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
    if (base != nullptr) {
        KelTransportSocketDestroyConnection(c->socket->baseSocket, base);
    }
    AcceptListRemove(c->transport, c);
    SSL_free(c->ssl);  // frees both BIOs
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

void CallConnectComplete(Connection *c, KelBool success) {
    KelTransportReceiverConnectComplete(c->socket->user, &c->base, c->userData, success);
}

enum class Handshake { Finished, InProgress, Failed };

// Runs the handshake as far as the received bytes allow, sending what
// OpenSSL writes after every step. Locked.
Handshake HandshakeSteps(Connection *c, bool client) {
    const char *attempt = client ? "connection" : "accept";
    void *self = static_cast<void *>(c);
    for (;;) {
        const int r = SSL_do_handshake(c->ssl);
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

// Step of the client handshake: called locked, returns unlocked. True while
// it runs or when it finished.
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
    if (!failed && c->verifyHostName) {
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
        if (!SendQueue(c)) {
            KEL_LOG_ERROR(Log(), "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsConnect failed",
                          static_cast<void *>(c), static_cast<void *>(c->baseConnection));
            failed = true;
        }
    }
    if (failed) {
        c->state = Closed;
        KelMutexUnlock(&c->mutex);
        if (notify) {
            CallConnectComplete(c, false);
        }
        return false;
    }
    if (!notify) {
        KelMutexUnlock(&c->mutex);
        return true;
    }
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

// Step of the server handshake: called locked, returns unlocked. False when
// the connection failed (it is then destroyed, or, inside the base's
// new-connection callback, left for the base transport to close).
bool ServerHandshake(Connection *c, bool inNewConnection) {
    KelCsTlsTransport *t = c->transport;
    const Handshake step = HandshakeSteps(c, false);
    if (step == Handshake::InProgress) {
        KelMutexUnlock(&c->mutex);
        return true;
    }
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
    void *user = KelTransportReceiverNewConnection(c->socket->user, &c->socket->base, &c->base, &t->base);
    if (gone) {
        return false;
    }
    KelMutexLock(&c->mutex);
    c->marker = nullptr;
    if (user != nullptr) {
        c->userData = user;
        KelMutexUnlock(&c->mutex);
        return true;
    }
    c->state = Closed;
    KEL_LOG_WARNING(Log(), "TransportReceiverNewConnection rejected new TLS connection %p.", static_cast<void *>(c));
    if (inNewConnection) {
        c->baseConnection = nullptr;
    }
    KelMutexUnlock(&c->mutex);
    ConnectionDestroy(c);
    return false;
}

// The base connection closed, or this side gave up on it.
void BaseClosed(Connection *c) {
    KEL_LOG_INFO(Log(), "TLS connection %p (base %p) closed", static_cast<void *>(c),
                 static_cast<void *>(c->baseConnection));
    KelMutexLock(&c->mutex);
    const TlsState old = c->state;
    c->state = Closed;
    bool gone = false;
    const bool call = (old == Opening || old == Connecting || old == Established) && EnterCallback(c, &gone);
    KelMutexUnlock(&c->mutex);
    switch (old) {
    case Opening:
        KEL_LOG_ERROR(Log(), "%s", "TlsReceiverConnectionClosed: Received close on connection which has not yet completed.");
        [[fallthrough]];
    case Connecting:
        if (call) {
            CallConnectComplete(c, false);
        }
        break;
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
    if (call && !gone) {
        KelMutexLock(&c->mutex);
        c->marker = nullptr;
        KelMutexUnlock(&c->mutex);
    }
}

// ---- receiver operations of the base socket ----

Socket *SocketOfReceiver(KelTransportReceiver *r) {
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(r) - offsetof(Socket, receiver));
}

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
    return ServerHandshake(c, true) ? c : nullptr;
}

void BaseConnectComplete(KelTransportReceiver *, KelTransportConnection *connection, void *userData,
                         KelBool success) {
    auto *c = static_cast<Connection *>(userData);
    KelMutexLock(&c->mutex);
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
        ClientHandshake(c, true);
        return;
    }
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

void CloseFromRead(Connection *c, bool normal) {
    KelMutexUnlock(&c->mutex);
    KEL_LOG_ERROR(Log(), "TlsReceiverProcessData: OpenSslReadData causing connection %p to close (normal close=%d).",
                  static_cast<void *>(c), normal ? 1 : 0);
    BaseClosed(c);
}

void BaseProcessData(KelTransportReceiver *, KelTransportConnection *, void *userData, const KelUint8 *data,
                     KelSizeT length, KelBool, const KelTransportPacketInfo *packetInfo) {
    auto *c = static_cast<Connection *>(userData);
    KEL_LOG_DEBUG(Log(), "TLS connection %p (base %p) received data", static_cast<void *>(c),
                  static_cast<void *>(c->baseConnection));
    KelMutexLock(&c->mutex);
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
    if (c->state == Connecting || c->state == Accepting) {
        const bool done = c->state == Connecting ? ClientHandshake(c, true) : ServerHandshake(c, false);
        if (!done) {
            return;
        }
        KelMutexLock(&c->mutex);
        if (c->destroyed || c->state != Established) {
            KelMutexUnlock(&c->mutex);
            return;
        }
    }
    KelUint8 plain[readPiece];
    while (c->state == Established) {
        const int n = SSL_read(c->ssl, plain, sizeof(plain));
        const long flushed = Flush(c);
        if (flushed < 0) {
            KEL_LOG_ERROR(Log(), "TLS Connection %p (base %p) OpenSslReadData - OpenSslFlushOutputBuf failed",
                          static_cast<void *>(c), static_cast<void *>(c->baseConnection));
            CloseFromRead(c, false);
            return;
        }
        if (n <= 0) {
            const int e = SSL_get_error(c->ssl, n);
            if (e == SSL_ERROR_ZERO_RETURN || (SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN) != 0) {
                CloseFromRead(c, true);
                return;
            }
            if (e == SSL_ERROR_WANT_WRITE && flushed > 0) {
                continue;
            }
            if (e != SSL_ERROR_WANT_READ) {
                char err[errorTextSize];
                ErrorText(err);
                KEL_LOG_INFO(Log(), "TLS Connection %p (base %p) - read attempt failed (readResult:%d, sslErr=%d, err:%s)",
                             static_cast<void *>(c), static_cast<void *>(c->baseConnection), n, e, err);
                CloseFromRead(c, false);
                return;
            }
        }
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
        const bool more = SSL_pending(c->ssl) > 0 || BIO_ctrl_pending(c->readBio) > 0;
        bool gone = false;
        if (!EnterCallback(c, &gone)) {
            KelMutexUnlock(&c->mutex);
            return;
        }
        KelMutexUnlock(&c->mutex);
        KelTransportReceiverProcessData(c->socket->user, &c->base, c->userData, plain, static_cast<KelSizeT>(n),
                                        false, packetInfo);
        if (gone) {
            return;
        }
        KelMutexLock(&c->mutex);
        c->marker = nullptr;
        if (!more || c->destroyed) {
            KelMutexUnlock(&c->mutex);
            return;
        }
    }
    KelMutexUnlock(&c->mutex);
}

void BaseProcessPacket(KelTransportReceiver *, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                       const KelTransportAddress *, const KelTransportPacketInfo *) {}

// ---- connection operations ----

Connection *ConnectionOf(KelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }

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
    if (c->state != Established || c->queueHead != nullptr) {
        KEL_LOG_DEBUG(Log(), "TLS connection %p (base %p) queuing message", static_cast<void *>(c),
                      static_cast<void *>(c->baseConnection));
        return QueueAppend(c, bytes, length, false);
    }
    KEL_LOG_DEBUG(Log(), "TLS connection %p (base %p) sending message", static_cast<void *>(c),
                  static_cast<void *>(c->baseConnection));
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

KelBool Send(KelTransportConnection *connection, const void *data, KelSizeT length) {
    Connection *c = ConnectionOf(connection);
    KelMutexLock(&c->mutex);
    const bool ok = c->state != Closed && SendLocked(c, static_cast<const KelUint8 *>(data), length);
    KelMutexUnlock(&c->mutex);
    return ok;
}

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
    return c->baseConnection != nullptr && KelTransportConnectionGetLocalAddress(c->baseConnection, address);
}

KelBool ConnGetRemoteAddress(KelTransportConnection *connection, KelTransportAddress *address) {
    Connection *c = ConnectionOf(connection);
    return c->baseConnection != nullptr && KelTransportConnectionGetRemoteAddress(c->baseConnection, address);
}

KelSizeT ConnGetRemoteAddressStr(KelTransportConnection *connection, char *buffer, KelSizeT size) {
    Connection *c = ConnectionOf(connection);
    if (c->baseConnection == nullptr) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    return KelTransportConnectionGetRemoteAddressStr(c->baseConnection, buffer, size);
}

// ---- socket operations ----

Socket *SocketOf(KelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }

KelTransportSocket *CreateSocket(KelTransport *transport, const KelTransportAddress *local) {
    KelCsTlsTransport *t = TransportOf(transport);
    if (local == nullptr || local->transport != transport) {
        return nullptr;
    }
    auto *d = static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(local));
    if (d == nullptr) {
        return nullptr;
    }
    void *block = Allocate(t->allocator, sizeof(Socket));
    if (block == nullptr) {
        return nullptr;
    }
    auto *s = new (block) Socket{};
    KelTransportSocketConstructBase(&s->base, &t->socketPlugIn);
    KelTransportReceiverConstructBase(&s->receiver, &t->receiverPlugIn);
    s->transport = t;
    s->requireIncoming = d->requireIncoming;
    s->requireOutgoing = d->requireOutgoing;
    s->verifyHostName = d->verifyHostName;
    if (KelStringConstructCopy(&s->cipherList, &d->cipherList) == nullptr) {
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) could not construct cipher list string", block, block);
        KelAllocatorDeallocate(t->allocator, block, sizeof(Socket));
        return nullptr;
    }
    s->context = ContextCreate(s, d);
    if (s->context == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportCreateSocket: OpenSslSocketCreate failed.");
        KelStringDestruct(&s->cipherList);
        KelAllocatorDeallocate(t->allocator, block, sizeof(Socket));
        return nullptr;
    }
    // The outer address's connection mode (listening or active) is the base
    // socket's.
    KelTransportAddress inner;
    bool built = KelTransportAddressConstructCopy(&inner, &d->inner) != nullptr;
    if (built && (local->flags & KEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) != 0) {
        KelTransportAddressSetConnectionMode(&inner, local->connectionMode);
    }
    s->baseSocket = built ? KelTransportCreateSocket(t->baseTransport, &inner) : nullptr;
    if (built) {
        KelTransportAddressDestruct(&inner);
    }
    if (s->baseSocket == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportCreateSocket: TransportCreateSocket failed.");
        SSL_CTX_free(s->context);
        KelStringDestruct(&s->cipherList);
        KelAllocatorDeallocate(t->allocator, block, sizeof(Socket));
        return nullptr;
    }
    KEL_LOG_INFO(Log(), "TLS Socket %p (base %p) created", static_cast<void *>(s), static_cast<void *>(s->baseSocket));
    return &s->base;
}

void DestroySocket(KelTransport *transport, KelTransportSocket *socket) {
    KelCsTlsTransport *t = TransportOf(transport);
    Socket *s = SocketOf(socket);
    if (socket == nullptr || socket->plugIn != &t->socketPlugIn) {
        return;
    }
    KEL_LOG_INFO(Log(), "Destroying TLS socket %p (base %p)", static_cast<void *>(s),
                 static_cast<void *>(s->baseSocket));
    // Incoming handshakes still running on this socket go with it: nobody
    // else knows of them, and they point to the socket.
    for (;;) {
        KelMutexLock(&t->mutex);
        Connection *pending = t->acceptFirst;
        while (pending != nullptr && pending->socket != s) {
            pending = pending->acceptNext;
        }
        KelMutexUnlock(&t->mutex);
        if (pending == nullptr) {
            break;
        }
        AcceptListRemove(t, pending);
        ConnectionDestroy(pending);
    }
    KelTransportDestroySocket(t->baseTransport, s->baseSocket);
    KelStringDestruct(&s->cipherList);
    SSL_CTX_free(s->context);
    KelAllocatorDeallocate(t->allocator, s, sizeof(Socket));
}

KelBool SocketStart(KelTransportSocket *socket, KelTransportReceiver *receiver) {
    Socket *s = SocketOf(socket);
    KEL_LOG_INFO(Log(), "TLS socket %p (base %p) starting", static_cast<void *>(s),
                 static_cast<void *>(s->baseSocket));
    s->user = receiver;
    return KelTransportSocketStart(s->baseSocket, &s->receiver);
}

void SocketStop(KelTransportSocket *socket) {
    Socket *s = SocketOf(socket);
    KEL_LOG_INFO(Log(), "TLS socket %p (base %p) stopping", static_cast<void *>(s),
                 static_cast<void *>(s->baseSocket));
    KelTransportSocketStop(s->baseSocket);
    s->user = nullptr;
}

KelTransportConnection *CreateConnection(KelTransportSocket *socket, const KelTransportAddress *remote,
                                         void *userData, KelConnectionStatus *status) {
    Socket *s = SocketOf(socket);
    *status = KEL_CONNECTIONSTATUS_CLOSED;
    if (remote == nullptr || remote->transport != &s->transport->base) {
        return nullptr;
    }
    auto *d = static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(remote));
    if (d == nullptr) {
        return nullptr;
    }
    Connection *c = ConnectionCreate(s, nullptr);
    if (c == nullptr) {
        return nullptr;
    }
    c->userData = userData;
    c->verifyHostName = c->verifyHostName || d->verifyHostName;
    KelMutexLock(&c->mutex);
    if (d->hostName.length != 0 && !IsIpLiteral(&d->hostName)) {
        SSL_set_tlsext_host_name(c->ssl, KelStringGetCStr(&d->hostName));
    }
    if (c->verifyHostName && KelStringAssign(&c->hostName, &d->hostName) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConnectionConnect: KelStringAssign of host name failed.");
        KelMutexUnlock(&c->mutex);
        ConnectionDestroy(c);
        return nullptr;
    }
    KelConnectionStatus baseStatus = KEL_CONNECTIONSTATUS_CLOSED;
    KelTransportConnection *base = KelTransportSocketCreateConnection(s->baseSocket, &d->inner, c, &baseStatus);
    if (base == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        KelMutexUnlock(&c->mutex);
        ConnectionDestroy(c);
        return nullptr;
    }
    c->baseConnection = base;
    if (baseStatus != KEL_CONNECTIONSTATUS_CONNECTED) {
        KEL_LOG_INFO(Log(), "TLS connection %p in progress", static_cast<void *>(c));
        KelMutexUnlock(&c->mutex);
        *status = KEL_CONNECTIONSTATUS_INPROGRESS;
        return &c->base;
    }
    *status = KEL_CONNECTIONSTATUS_INPROGRESS;
    c->state = Connecting;
    KEL_LOG_INFO(Log(), "TCP connection for TLS connection %p completed immediately, starting TLS connect",
                 static_cast<void *>(c));
    if (!ClientHandshake(c, false)) {
        ConnectionDestroy(c);
        *status = KEL_CONNECTIONSTATUS_CLOSED;
        return nullptr;
    }
    if (GetStatus(&c->base) == KEL_CONNECTIONSTATUS_CONNECTED) {
        KEL_LOG_INFO(Log(), "TLS connection %p completed immediately", static_cast<void *>(c));
        *status = KEL_CONNECTIONSTATUS_CONNECTED;
    }
    return &c->base;
}

void DestroyConnection(KelTransportSocket *, KelTransportConnection *connection) {
    ConnectionDestroy(ConnectionOf(connection));
}

KelBool SocketGetLocalAddress(KelTransportSocket *socket, KelTransportAddress *address) {
    Socket *s = SocketOf(socket);
    KelTransportAddress inner;
    if (!KelTransportSocketGetLocalAddress(s->baseSocket, &inner)) {
        return false;
    }
    if (KelTransportAddressConstructDefault(address, &s->transport->base) == nullptr) {
        KelTransportAddressDestruct(&inner);
        return false;
    }
    auto *d = static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(address));
    KelTransportAddressSwap(&d->inner, &inner);
    KelTransportAddressDestruct(&inner);
    return true;
}

KelBool SocketGetPrecedence(KelTransportSocket *socket, KelInt *precedence) {
    return KelTransportSocketGetPrecedence(SocketOf(socket)->baseSocket, precedence);
}

KelBool SocketSetPrecedence(KelTransportSocket *socket, KelInt precedence) {
    return KelTransportSocketSetPrecedence(SocketOf(socket)->baseSocket, precedence);
}

// ---- the accept-list check ----

void AcceptListCheck(KelTimer *, void *userData) {
    auto *t = static_cast<KelCsTlsTransport *>(userData);
    KEL_LOG_DEBUG(Log(), "%s", "AcceptListCheck: checking for expired connections");
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    Connection *expired = nullptr;  // linked through acceptNext once off the list
    KelMutexLock(&t->mutex);
    if (t->destroying) {
        KelMutexUnlock(&t->mutex);
        return;
    }
    while (t->acceptFirst != nullptr && now - t->acceptFirst->created >= t->times.acceptExpiry) {
        Connection *c = t->acceptFirst;
        t->acceptFirst = c->acceptNext;
        (t->acceptFirst != nullptr ? t->acceptFirst->acceptPrev : t->acceptLast) = nullptr;
        c->onAcceptList = false;
        c->acceptPrev = nullptr;
        KelMutexLock(&c->mutex);
        const bool accepting = c->state == Accepting;
        if (accepting) {
            c->state = Closed;
        }
        KelMutexUnlock(&c->mutex);
        c->acceptNext = accepting ? expired : nullptr;
        if (accepting) {
            expired = c;
        }
    }
    KelMutexUnlock(&t->mutex);
    while (expired != nullptr) {
        Connection *next = expired->acceptNext;
        expired->acceptNext = nullptr;
        ConnectionDestroy(expired);
        expired = next;
    }
    KelMutexLock(&t->mutex);
    if (!t->destroying) {
        KelTimerStart(&t->acceptTimer, t->times.acceptListCheck);
    }
    KelMutexUnlock(&t->mutex);
}

EVP_PKEY *Ffdhe2048() {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY *params = nullptr;
    if (ctx == nullptr || EVP_PKEY_paramgen_init(ctx) != 1 || EVP_PKEY_CTX_set_group_name(ctx, "ffdhe2048") != 1 ||
        EVP_PKEY_paramgen(ctx, &params) != 1) {
        params = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return params;
}

}  // namespace

KelCsTlsTransport *KelCsTlsTransportConstruct(KelCsTlsTransport *t, const char *registerName,
                                              KelTransport *baseTransport, KelTimerManager *timerManager,
                                              KelAllocator *allocator) {
    if (t == nullptr || baseTransport == nullptr || allocator == nullptr) {
        return nullptr;
    }
    t->allocator = allocator;
    t->baseTransport = baseTransport;
    t->timerManager = timerManager;
    t->times = kelCsTlsTransportDefaultTimes;
    t->acceptFirst = t->acceptLast = nullptr;
    t->destroying = false;
    if (KelStringConstructCStr(&t->registerName, registerName != nullptr ? registerName : "TLS", allocator) ==
        nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConstruct: StringConstructCStr of registerName failed.");
        return nullptr;
    }
    KelTransportPlugInConstruct(&t->transportPlugIn, CreateSocket, nullptr, DestroySocket, ConstructDefaultAddress,
                                ConstructAddressFromSocketAddress, ConstructAddressFromString, CopyAddressPlugInData,
                                FreeAddressPlugInData, GetAddressAsString, KelStringGetCStr(&t->registerName), true,
                                false, false);
    KelTransportSocketPlugInConstruct(&t->socketPlugIn, SocketStart, SocketStop, CreateConnection, DestroyConnection,
                                      SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, SocketGetPrecedence,
                                      SocketSetPrecedence, nullptr);
    KelTransportConnectionPlugInConstruct(&t->connectionPlugIn, GetStatus, nullptr, Send, SendMsg, ConnGetLocalAddress,
                                          ConnGetRemoteAddress, ConnGetRemoteAddressStr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    KelTransportReceiverPlugInConstruct(&t->receiverPlugIn, BaseNewConnection, BaseConnectComplete,
                                        BaseConnectionClosed, BaseProcessData, BaseProcessPacket);
    KelTransportConstructBase(&t->base, &t->transportPlugIn);
    t->dhParameters = Ffdhe2048();
    if (t->dhParameters == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConstruct: OpenSslDhCreate failed.");
        KelStringDestruct(&t->registerName);
        return nullptr;
    }
    if (KelMutexConstruct(&t->mutex) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportConstruct: KelMutexConstruct failed.");
        EVP_PKEY_free(t->dhParameters);
        KelStringDestruct(&t->registerName);
        return nullptr;
    }
    if (timerManager != nullptr) {
        if (KelTimerConstruct(&t->acceptTimer, AcceptListCheck, t, timerManager) == nullptr) {
            KEL_LOG_ERROR(Log(), "%s", "TlsTransportConstruct: KelTimerConstruct failed.");
            KelMutexDestruct(&t->mutex);
            EVP_PKEY_free(t->dhParameters);
            KelStringDestruct(&t->registerName);
            return nullptr;
        }
        KelTimerStart(&t->acceptTimer, t->times.acceptListCheck);
    }
    KEL_LOG_INFO(Log(), "TLS Transport %p constructed (registerName:%s, cleanupTimer:%s)", static_cast<void *>(t),
                 KelStringGetCStr(&t->registerName), timerManager != nullptr ? "Y" : "N");
    return t;
}

void KelCsTlsTransportDestruct(KelCsTlsTransport *t) {
    KEL_LOG_INFO(Log(), "Destructing TLS Transport %p", static_cast<void *>(t));
    KelMutexLock(&t->mutex);
    t->destroying = true;
    KelMutexUnlock(&t->mutex);
    if (t->timerManager != nullptr) {
        KelTimerStop(&t->acceptTimer);
    }
    for (;;) {
        KelMutexLock(&t->mutex);
        Connection *c = t->acceptFirst;
        if (c != nullptr) {
            t->acceptFirst = c->acceptNext;
            (t->acceptFirst != nullptr ? t->acceptFirst->acceptPrev : t->acceptLast) = nullptr;
            c->onAcceptList = false;
            c->acceptNext = c->acceptPrev = nullptr;
        }
        KelMutexUnlock(&t->mutex);
        if (c == nullptr) {
            break;
        }
        ConnectionDestroy(c);
    }
    if (t->timerManager != nullptr) {
        KelTimerDestruct(&t->acceptTimer);
    }
    KelMutexDestruct(&t->mutex);
    EVP_PKEY_free(t->dhParameters);
    KelStringDestruct(&t->registerName);
}

void KelCsTlsTransportSetTimes_(KelCsTlsTransport *t, KelCsTlsTransportTimes times) {
    KelMutexLock(&t->mutex);
    t->times = times;
    if (t->timerManager != nullptr) {
        KelTimerReset(&t->acceptTimer, times.acceptListCheck, nullptr);
    }
    KelMutexUnlock(&t->mutex);
}

KelSizeT KelCsTlsTransportGetAcceptListSize_(KelCsTlsTransport *t) {
    KelMutexLock(&t->mutex);
    KelSizeT n = 0;
    for (Connection *c = t->acceptFirst; c != nullptr; c = c->acceptNext) {
        ++n;
    }
    KelMutexUnlock(&t->mutex);
    return n;
}

KelCsTlsTransportAddressData *KelCsTlsTransportAddressGetData(const KelTransportAddress *address) {
    if (address == nullptr || address->transport == nullptr ||
        address->transport->plugIn->CreateSocket != CreateSocket) {
        return nullptr;
    }
    return static_cast<KelCsTlsTransportAddressData *>(KelTransportAddressGetPlugInData(address));
}

KelBool KelCsTlsTransportAddressSetTlsInfo(KelTransportAddress *address, const KelString *certificate,
                                           const KelString *privateKey, const KelString *privateKeyPassword,
                                           const KelString *authorityList, KelBool requireIncoming,
                                           KelBool requireOutgoing) {
    KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(address);
    if (d == nullptr) {
        return false;
    }
    if (certificate != nullptr && privateKey == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: Failed - private key required with certificate.");
        return false;
    }
    if (authorityList == nullptr && requireIncoming) {
        KEL_LOG_ERROR(Log(), "%s",
                      "TlsTransportAddressSetTlsInfo: Failed - authority list required when remote certificate required.");
        return false;
    }
    const KelString empty = {nullptr, nullptr, 0, 0};
    if (KelStringAssign(&d->certificate, certificate != nullptr ? certificate : &empty) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: StringAssign failed for certificate.");
        return false;
    }
    if (KelStringAssign(&d->privateKey, certificate != nullptr ? privateKey : &empty) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: StringAssign failed for private key.");
        return false;
    }
    if (KelStringAssign(&d->privateKeyPassword, privateKeyPassword != nullptr ? privateKeyPassword : &empty) ==
        nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: StringAssign failed for private key password.");
        return false;
    }
    if (KelStringAssign(&d->authorityList, authorityList != nullptr ? authorityList : &empty) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsInfo: StringAssign failed for authority list.");
        return false;
    }
    d->requireIncoming = requireIncoming;
    d->requireOutgoing = requireOutgoing;
    return true;
}

KelBool KelCsTlsTransportAddressSetTlsCipherList(KelTransportAddress *address, const KelString *cipherList) {
    KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(address);
    if (d == nullptr) {
        return false;
    }
    const KelString empty = {nullptr, nullptr, 0, 0};
    if (KelStringAssign(&d->cipherList, cipherList != nullptr ? cipherList : &empty) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "TlsTransportAddressSetTlsCipherList: StringAssign failed for cipher list.");
        return false;
    }
    return true;
}

void KelCsTlsTransportAddressEnableVerifyHostName(KelTransportAddress *address) {
    KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(address);
    if (d != nullptr) {
        d->verifyHostName = true;
    }
}

KelBool KelCsTlsTransportAddressSetDestHostName(KelTransportAddress *address, const KelString *hostName) {
    KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(address);
    return d != nullptr && hostName != nullptr && KelStringAssign(&d->hostName, hostName) != nullptr;
}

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

void KelCsTlsTransportFreeCert(X509 *certificate) { X509_free(certificate); }
