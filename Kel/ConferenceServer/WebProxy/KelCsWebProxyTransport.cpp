#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyTransport.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyLog.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyNtlm.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyTunnelOps.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelBase64.h"
#include "Kel/Utils/KelRedact.h"

namespace {

KelInt Log() { return KelCsWebProxyGetLog(); }
void *P(const void *p) { return const_cast<void *>(p); }

constexpr const char kAddressLog[] = "WebProxyTransportAddressCreate";

enum State : KelUint32 {
    STATE_OPENING = 0,      // connecting to the proxy
    STATE_REQUESTING = 1,   // CONNECT sent; the answer awaited
    STATE_ESTABLISHED = 2,  // tunnel open, or a pass-through connection
    STATE_CLOSED = 3,
};

struct Socket;

struct QueuedBuffer {
    QueuedBuffer *next;
    KelDataBuffer bytes;
};

struct Connection {
    KelTransportConnection header;  // first
    KelCsWebProxyTransport *transport;
    Socket *socket;
    KelTransportAddress remote;
    KelBool hasRemote;
    void *userData;
    KelAllocator *allocator;
    KelMutex mutex;
    State state;
    KelUint32 scheme;
    KelTransportConnection *baseConnection;
    KelBool connectedAtOnce;  // a later report of that connect is no fault
    // The answer being read: "HTTP" and what follows, up to the header end.
    KelString answer;
    KelUint32 httpMatched;  // characters of "HTTP" matched
    KelUint32 endMatched;   // characters of "\r\n\r\n" matched
    KelSizeT scanned;
    KelSizeT bodyToSkip;  // of the last 407
    QueuedBuffer *queueFirst;
    QueuedBuffer *queueLast;
    KelSizeT queueBytes;
    KelSizeT queueCount;
    // A user callback of this connection runs on callbackThread: a destroy
    // made there waits until it returns.
    KelBool inCallback;
    KelThreadId callbackThread;
    KelBool destroyAfterCallback;
    // Fails the attempt when no tunnel opens in time (see the header).
    KelTimer answerTimer;
    KelBool answerTimerBuilt;
};

struct Socket {
    KelTransportSocket header;  // first
    KelTransportSocket *baseSocket;
    KelTransportReceiver receiverWord;
    KelCsWebProxyTransport *transport;
    KelTransportReceiver *receiver;
    // The owner's reference and one per connection record: a socket its
    // owner destroys from inside a connection's callback (a connection
    // manager closing on a close) stays, with its base socket, until that
    // connection's deferred destruction is done with it.
    std::atomic<int> references{1};
};

void SocketRelease(KelCsWebProxyTransport *t, Socket *s);

KelCsWebProxyTransport *TransportOf(KelTransport *t) { return reinterpret_cast<KelCsWebProxyTransport *>(t); }
Socket *SocketOf(KelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
Connection *ConnectionOf(KelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }
Socket *SocketOfReceiver(KelTransportReceiver *r) {
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(r) - offsetof(Socket, receiverWord));
}
KelCsWebProxyTransportAddressData *DataOf(const KelTransportAddress *a) {
    return static_cast<KelCsWebProxyTransportAddressData *>(KelTransportAddressGetPlugInData(a));
}

// ---- addresses ----

KelBool Create(KelTransport *t, KelTransportAddress *address, KelCsTalvoProxyUnderlying how,
               const KelSocketAddress *socketAddress, const char *text, KelSizeT length,
               const KelTransportAddress *copyOf, const KelString *destination) {
    KelCsWebProxyTransport *w = TransportOf(t);
    return KelCsTalvoProxyOuterAddressCreate(&w->outer, w->allocator, kAddressLog, address, how, socketAddress, text,
                                             length, copyOf, &w->outer.proxyAddress, destination);
}
KelBool ConstructDefaultAddress(KelTransport *t, KelTransportAddress *a) {
    return Create(t, a, KEL_CS_TALVOPROXY_UNDERLYING_DEFAULT, nullptr, nullptr, 0, nullptr, nullptr);
}
KelBool ConstructAddressFromSocketAddress(KelTransport *t, KelTransportAddress *a, const KelSocketAddress *sa) {
    return Create(t, a, KEL_CS_TALVOPROXY_UNDERLYING_FROM_SOCKET_ADDRESS, sa, nullptr, 0, nullptr, nullptr);
}
KelBool ConstructAddressFromString(KelTransport *t, KelTransportAddress *a, const char *text, KelSizeT length) {
    return Create(t, a, KEL_CS_TALVOPROXY_UNDERLYING_FROM_STRING, nullptr, text, length, nullptr, nullptr);
}
KelBool CopyAddressPlugInData(KelTransport *t, KelTransportAddress *destination, const KelTransportAddress *,
                              void *sourceData) {
    auto *s = static_cast<KelCsWebProxyTransportAddressData *>(sourceData);
    return Create(t, destination, KEL_CS_TALVOPROXY_UNDERLYING_COPY, nullptr, nullptr, 0, &s->underlying,
                  &s->destination);
}
bool Wrap(KelCsWebProxyTransport *t, const KelTransportAddress *baseAddress, KelTransportAddress *out) {
    return KelCsTalvoProxyOuterWrapAddress(&t->outer, t->allocator, kAddressLog, &t->base, baseAddress, out);
}

// ---- connections ----

void QueueRelease(Connection *c) {
    while (c->queueFirst != nullptr) {
        QueuedBuffer *q = c->queueFirst;
        c->queueFirst = q->next;
        KelDataBufferDestruct(&q->bytes);
        KelAllocatorDeallocate(c->allocator, q, sizeof(*q));
    }
    c->queueLast = nullptr;
    c->queueBytes = c->queueCount = 0;
}

bool Enqueue(Connection *c, const void *bytes, KelSizeT length) {
    if (bytes == nullptr || length == 0 || c->queueCount >= kelCsWebProxyQueueMaxEntries ||
        length > kelCsWebProxyQueueMaxBytes - c->queueBytes) {
        return false;
    }
    void *block = KelAllocatorAllocate(c->allocator, sizeof(QueuedBuffer));
    if (block == nullptr) {
        return false;
    }
    auto *q = new (block) QueuedBuffer;
    if (KelDataBufferConstruct(&q->bytes, length, c->allocator) == nullptr) {
        KelAllocatorDeallocate(c->allocator, q, sizeof(*q));
        return false;
    }
    std::memcpy(KelDataBufferGetData(&q->bytes), bytes, length);
    KelDataBufferSetLength(&q->bytes, length);
    q->next = nullptr;
    (c->queueLast == nullptr ? c->queueFirst : c->queueLast->next) = q;
    c->queueLast = q;
    c->queueBytes += length;
    ++c->queueCount;
    return true;
}

void ResetScan(Connection *c) {
    c->httpMatched = c->endMatched = 0;
    c->scanned = 0;
    KelStringAssignCStrLen(&c->answer, "", 0);
}

Connection *ConnectionCreate(KelCsWebProxyTransport *t, Socket *s, const KelTransportAddress *remote, void *userData,
                             KelTransportConnection *accepted) {
    void *block = KelAllocatorAllocate(t->allocator, sizeof(Connection));
    if (block == nullptr) {
        return nullptr;
    }
    auto *c = new (block) Connection;
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportConnectionCreate: MutexConstruct failed.");
        KelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return nullptr;
    }
    c->hasRemote = remote != nullptr;
    if (remote != nullptr && KelTransportAddressConstructCopy(&c->remote, remote) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportConnectionCreate: TransportAddressConstructCopy failed.");
        KelMutexDestruct(&c->mutex);
        KelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return nullptr;
    }
    KelTransportConnectionConstructBase(&c->header, &t->connectionPlugIn);
    c->transport = t;
    c->socket = s;
    s->references.fetch_add(1);
    c->userData = userData;
    c->allocator = t->allocator;
    c->state = accepted != nullptr ? STATE_ESTABLISHED : STATE_OPENING;
    KelUint32 preferred = t->preferredScheme.load();
    c->scheme = preferred == KEL_CS_WEBPROXY_AUTH_UNSET ? KEL_CS_WEBPROXY_AUTH_NONE : preferred;
    c->baseConnection = accepted;
    c->connectedAtOnce = false;
    KelStringConstructDefault(&c->answer, t->allocator);
    c->httpMatched = c->endMatched = 0;
    c->scanned = 0;
    c->bodyToSkip = 0;
    c->queueFirst = c->queueLast = nullptr;
    c->queueBytes = c->queueCount = 0;
    c->inCallback = false;
    c->callbackThread = KelThreadId{};
    c->destroyAfterCallback = false;
    c->answerTimerBuilt = false;
    KEL_LOG_INFO(Log(), "Web Proxy connection %p (base %p) created", P(c), P(accepted));
    return c;
}

void ConnectionFree(Connection *c) {
    QueueRelease(c);
    KelStringDestruct(&c->answer);
    if (c->hasRemote) {
        KelTransportAddressDestruct(&c->remote);
    }
    KelMutexDestruct(&c->mutex);
    KelCsWebProxyTransport *t = c->transport;
    Socket *s = c->socket;
    KelAllocatorDeallocate(c->allocator, c, sizeof(*c));
    SocketRelease(t, s);
}

// Frees a connection: the base connection goes first, so that a base
// callback running on another thread has returned before the record goes.
void ConnectionDestroy(Connection *c) {
    KelMutexLock(&c->mutex);
    c->state = STATE_CLOSED;
    KelTransportConnection *base = c->baseConnection;
    c->baseConnection = nullptr;
    KelMutexUnlock(&c->mutex);
    // Unlocked: the destruction waits for a time-out running elsewhere, which
    // takes the lock (and finds the attempt closed).
    if (c->answerTimerBuilt) {
        KelTimerDestruct(&c->answerTimer);
        c->answerTimerBuilt = false;
    }
    if (base != nullptr) {
        KelTransportSocketDestroyConnection(c->socket->baseSocket, base);
    }
    ConnectionFree(c);
}

// Runs a user callback (unlocked). False when the user destroyed the
// connection inside it: the record is gone.
template <typename F>
bool CallUser(Connection *c, F call) {
    KelMutexLock(&c->mutex);
    bool nested = c->inCallback;
    c->inCallback = true;
    c->callbackThread = KelThreadIdGetCurrent();
    KelMutexUnlock(&c->mutex);
    call(c->socket->receiver);
    KelMutexLock(&c->mutex);
    c->inCallback = nested;
    bool destroy = !nested && c->destroyAfterCallback;
    KelMutexUnlock(&c->mutex);
    if (destroy) {
        ConnectionDestroy(c);
        return false;
    }
    return true;
}

bool UserConnectComplete(Connection *c, KelBool success) {
    return CallUser(c, [&](KelTransportReceiver *r) {
        if (r != nullptr) {
            KelTransportReceiverConnectComplete(r, &c->header, c->userData, success);
        }
    });
}

// A destination the request line can carry: no blank, no control character.
bool CarriesInRequestLine(const KelString *destination) {
    const char *p = KelStringGetCStr(destination);
    for (KelSizeT i = 0; i < destination->length; ++i) {
        unsigned char ch = static_cast<unsigned char>(p[i]);
        if (ch <= 0x20 || ch == 0x7F) {
            return false;
        }
    }
    return destination->length != 0;
}

// The CONNECT request (locked), with the credential of the
// connection's scheme, sent in one send.
bool SendConnectRequest(Connection *c, const KelString *challenge) {
    KelCsWebProxyTransport *t = c->transport;
    KelCsWebProxyTransportAddressData *d = DataOf(&c->remote);
    if (d == nullptr || !CarriesInRequestLine(&d->destination)) {
        KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
        return false;
    }
    KelString request, credential;
    KelStringConstructDefault(&credential, c->allocator);
    if (KelStringConstructFormatted(&request, c->allocator, "CONNECT %s HTTP/1.0\r\nProxy-Connection: keep-alive\r\n",
                                    KelStringGetCStr(&d->destination)) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
        KelStringDestruct(&credential);
        return false;
    }
    const char *word = nullptr;
    bool ok = true;
    switch (c->scheme) {
    case KEL_CS_WEBPROXY_AUTH_UNSET:
    case KEL_CS_WEBPROXY_AUTH_NONE:
        break;
    case KEL_CS_WEBPROXY_AUTH_BASIC:
        word = "Basic";
        if (!t->hasCredentials) {
            KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportSendConnectRequest: Authorization info required for basic authorization, ignoring.");
            ok = false;
        } else {
            ok = KelStringAssign(&credential, &t->authInfo) != nullptr;
        }
        break;
    case KEL_CS_WEBPROXY_AUTH_NTLM:
        word = "NTLM";
        if (challenge == nullptr || challenge->length == 0) {
            ok = KelCsWebProxyNtlmConstructNegotiate(&credential, c->allocator);
            if (!ok) {
                KEL_LOG_ERROR(Log(), "WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.", "Negotiate");
            }
        } else if (!t->hasCredentials) {
            KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportSendConnectRequest: Authorization info required for NTML authorization, ignoring.");
            ok = false;
        } else {
            KelStringDestruct(&credential);
            ok = KelCsWebProxyNtlmConstructAuthenticate(&credential, challenge, &t->user, &t->password, &t->domain,
                                                        c->allocator);
            if (!ok) {
                KelStringConstructDefault(&credential, c->allocator);
                KEL_LOG_ERROR(Log(), "WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.", "Authenticate");
            }
        }
        break;
    case KEL_CS_WEBPROXY_AUTH_NEGOTIATE: {
        word = "Negotiate";
        KelCsWebProxyNegotiateSession session;
        if (!KelCsWebProxyNegotiateSessionConstruct(&session, &t->proxyAddressText, c->allocator)) {
            KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstruct failed.");
            ok = false;
            break;
        }
        KelStringDestruct(&credential);
        ok = KelCsWebProxyNegotiateSessionConstructToken(&session, challenge, &credential);
        if (!ok) {
            KelStringConstructDefault(&credential, c->allocator);
            KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstructToken failed.");
        }
        KelCsWebProxyNegotiateSessionDestruct(&session);
        break;
    }
    default:
        KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportSendConnectRequest: Invalid authorization type, ignoring.");
        ok = false;
        break;
    }
    if (ok && word != nullptr) {
        KelSizeT room = 4 * ((credential.length + 2) / 3) + 1;
        char *encoded = static_cast<char *>(KelAllocatorAllocate(c->allocator, room));
        ok = encoded != nullptr;
        if (ok) {
            KelBase64Encode(KelStringGetCStr(&credential), credential.length, encoded);
            ok = KelStringAppendFormatted(&request, "Proxy-Authorization: %s %s\r\n", word, encoded) != nullptr;
            std::memset(encoded, 0, room);
            KelAllocatorDeallocate(c->allocator, encoded, room);
        }
        if (!ok) {
            KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportSendConnectRequest: Could not append authorization info.");
        }
    }
    if (credential.length != 0) {
        std::memset(const_cast<char *>(KelStringGetCStr(&credential)), 0, credential.length);
    }
    KelStringDestruct(&credential);
    ok = ok && KelStringAppendCStrLen(&request, "\r\n", 2) != nullptr;
    if (ok) {
        // The credential stays out of the log.
        KelString shown;
        KelStringConstructDefault(&shown, c->allocator);
        KelRedactAppend(&shown, KelStringGetCStr(&request), request.length);
        KEL_LOG_INFO(Log(), "Sending connect request to proxy server: %s", KelStringGetCStr(&shown));
        KelStringDestruct(&shown);
        ok = c->baseConnection != nullptr &&
             KelTransportConnectionSend(c->baseConnection, KelStringGetCStr(&request), request.length);
        if (!ok) {
            KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportSendConnectRequest: ConnectionSend failed.");
        }
    }
    if (request.length != 0) {
        std::memset(const_cast<char *>(KelStringGetCStr(&request)), 0, request.length);
    }
    KelStringDestruct(&request);
    return ok;
}

// A base connection to the proxy (locked).
bool Connect(Connection *c, KelConnectionStatus *status) {
    c->state = STATE_OPENING;
    ResetScan(c);
    c->connectedAtOnce = false;
    KelConnectionStatus baseStatus = KEL_CONNECTIONSTATUS_CLOSED;
    c->baseConnection =
        KelTransportSocketCreateConnection(c->socket->baseSocket, &DataOf(&c->remote)->proxyAddress, c, &baseStatus);
    if (c->baseConnection == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        return false;
    }
    *status = KEL_CONNECTIONSTATUS_INPROGRESS;
    if (baseStatus == KEL_CONNECTIONSTATUS_INPROGRESS) {
        KEL_LOG_INFO(Log(), "Web Proxy connection %p to proxy server in progress", P(c));
        return true;
    }
    if (baseStatus != KEL_CONNECTIONSTATUS_CONNECTED) {
        return false;
    }
    c->state = STATE_REQUESTING;
    c->connectedAtOnce = true;
    KEL_LOG_INFO(Log(), "Web Proxy connection %p to proxy server completed immediately, sending connect request", P(c));
    if (!SendConnectRequest(c, nullptr)) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTransportConnectionConnect: SendConnectRequest failed.");
        return false;
    }
    return true;
}

// ---- reading the proxy's answer ----

bool StartsWithNoCase(const char *p, const char *end, const char *word) {
    KelSizeT n = std::strlen(word);
    if (static_cast<KelSizeT>(end - p) < n) {
        return false;
    }
    for (KelSizeT i = 0; i < n; ++i) {
        char a = p[i];
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char>(a - 'A' + 'a');
        }
        if (a != word[i]) {
            return false;
        }
    }
    return true;
}

// The status code of "HTTP/x.y NNN ..."; 0 when there is none.
int StatusCode(const char *line, KelSizeT length) {
    const char *end = line + length;
    const char *p = static_cast<const char *>(std::memchr(line, ' ', length));
    if (p == nullptr) {
        return 0;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
    if (end - p < 3 || p[0] < '1' || p[0] > '5' || p[1] < '0' || p[1] > '9' || p[2] < '0' || p[2] > '9' ||
        (end - p > 3 && p[3] != ' ')) {
        return 0;
    }
    return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

// The value of a header (name matched without case) in the answer's header
// lines; false when absent.
bool HeaderValue(const KelString *answer, const char *name, const char **value, KelSizeT *valueLength) {
    const char *p = KelStringGetCStr(answer);
    const char *end = p + answer->length;
    KelSizeT n = std::strlen(name);
    while (p < end) {
        const char *eol = p;
        while (eol + 1 < end && !(eol[0] == '\r' && eol[1] == '\n')) {
            ++eol;
        }
        if (eol + 1 >= end) {
            eol = end;
        }
        if (StartsWithNoCase(p, eol, name) && p + n < eol && p[n] == ':') {
            const char *v = p + n + 1;
            while (v < eol && (*v == ' ' || *v == '\t')) {
                ++v;
            }
            *value = v;
            *valueLength = static_cast<KelSizeT>(eol - v);
            return true;
        }
        p = eol + 2;
    }
    return false;
}

enum class Parsed { Failed, Established, Retry, Challenge };

// The scheme a 407 asks for, and the NTLM challenge.
Parsed Authenticate(Connection *c, const char *statusEnd, KelString *challenge, KelUint32 *scheme) {
    KelCsWebProxyTransport *t = c->transport;
    const char *end = KelStringGetCStr(&c->answer) + c->answer.length;
    static constexpr char kName[] = "Proxy-Authenticate";
    const char *p = statusEnd;
    *scheme = 0;
    while (p < end) {
        const char *found = static_cast<const char *>(memmem(p, static_cast<KelSizeT>(end - p), kName, sizeof(kName) - 1));
        if (found == nullptr) {
            break;
        }
        const char *eol = static_cast<const char *>(memmem(found, static_cast<KelSizeT>(end - found), "\r\n", 2));
        if (eol == nullptr) {
            eol = end;
        }
        const char *colon = static_cast<const char *>(std::memchr(found, ':', static_cast<KelSizeT>(eol - found)));
        if (colon == nullptr) {
            KEL_LOG_WARNING(Log(), "%s", "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have proper delimeter.");
            return Parsed::Failed;
        }
        const char *v = colon + 1;
        while (v < eol && (*v == ' ' || *v == '\t')) {
            ++v;
        }
        if (v == eol) {
            KEL_LOG_WARNING(Log(), "%s", "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have any data.");
            return Parsed::Failed;
        }
        auto is = [&](const char *word) {
            KelSizeT n = std::strlen(word);
            return StartsWithNoCase(v, eol, word) && (v + n == eol || v[n] == ' ' || v[n] == '\t');
        };
        if (is("basic") && t->basicAllowed) {
            *scheme = KEL_CS_WEBPROXY_AUTH_BASIC;
            break;
        }
        if (is("ntlm") && t->ntlmAllowed) {
            *scheme = KEL_CS_WEBPROXY_AUTH_NTLM;
            const char *token = v + 4;
            while (token < eol && (*token == ' ' || *token == '\t')) {
                ++token;
            }
            if (token < eol) {
                KelSizeT n = static_cast<KelSizeT>(eol - token);
                char *text = static_cast<char *>(KelAllocatorAllocate(c->allocator, n + 1));
                KelUint8 *bytes = static_cast<KelUint8 *>(KelAllocatorAllocate(c->allocator, n + 3));
                KelSizeT decoded = 0;
                bool ok = text != nullptr && bytes != nullptr;
                if (ok) {
                    std::memcpy(text, token, n);
                    text[n] = '\0';
                    ok = KelBase64Decode(text, bytes, &decoded) &&
                         KelStringAssignCStrLen(challenge, reinterpret_cast<const char *>(bytes), decoded) != nullptr;
                }
                if (text != nullptr) {
                    KelAllocatorDeallocate(c->allocator, text, n + 1);
                }
                if (bytes != nullptr) {
                    KelAllocatorDeallocate(c->allocator, bytes, n + 3);
                }
                if (!ok) {
                    KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportParseConnectResponse: Base64Decode failed for challengeInfo.");
                    return Parsed::Failed;
                }
            }
            break;
        }
        KelString line;
        KelStringConstructCStrLen(&line, found, static_cast<KelSizeT>(eol - found), c->allocator);
        KEL_LOG_INFO(Log(), "WebProxyTransportParseConnectResponse: Skipping unsupported authentication scheme: %s",
                     KelStringGetCStr(&line));
        KelStringDestruct(&line);
        p = eol;
    }
    if (*scheme == 0) {
        KEL_LOG_WARNING(Log(), "%s", "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 response.");
        return Parsed::Failed;
    }
    if (*scheme != c->scheme) {
        return Parsed::Retry;
    }
    if (*scheme != KEL_CS_WEBPROXY_AUTH_BASIC && challenge->length != 0) {
        return Parsed::Challenge;
    }
    KEL_LOG_ERROR(Log(), "%s", "ProxyReceiverProcessData: Authentication attempted caused unexpected authentication request for same scheme, aborting.");
    return Parsed::Failed;
}

// A whole answer (locked): its status code decides.
Parsed Parse(Connection *c, KelString *challenge, KelUint32 *scheme) {
    const char *a = KelStringGetCStr(&c->answer);
    const char *eol = static_cast<const char *>(memmem(a, c->answer.length, "\r\n", 2));
    KelSizeT lineLength = static_cast<KelSizeT>(eol - a);
    int status = StatusCode(a, lineLength);
    if (status == 200) {
        return Parsed::Established;
    }
    if (status == 407) {
        const char *value = nullptr;
        KelSizeT n = 0;
        c->bodyToSkip = 0;
        if (HeaderValue(&c->answer, "Content-Length", &value, &n)) {
            KelSizeT length = 0;
            for (KelSizeT i = 0; i < n && value[i] >= '0' && value[i] <= '9' && length < kelCsWebProxyAnswerLimit; ++i) {
                length = length * 10 + static_cast<KelSizeT>(value[i] - '0');
            }
            c->bodyToSkip = length;
        }
        return Authenticate(c, eol + 2, challenge, scheme);
    }
    KelString line;
    KelStringConstructCStrLen(&line, a, lineLength, c->allocator);
    KEL_LOG_WARNING(Log(), "WebProxyTransportParseConnectResponse: Unexpected response: %s", KelStringGetCStr(&line));
    KelStringDestruct(&line);
    return Parsed::Failed;
}

// Scans bytes for "HTTP" and then the header end (locked). Returns how many
// were consumed; *complete when the header end was reached; false result in
// *failed when the answer grew too long or could not be kept.
KelSizeT Scan(Connection *c, const KelUint8 *data, KelSizeT length, bool *complete, bool *failed) {
    static constexpr char kHttp[] = "HTTP";
    static constexpr char kEnd[] = "\r\n\r\n";
    KelSizeT i = 0;
    *complete = false;
    *failed = false;
    while (i < length && c->bodyToSkip > 0) {
        KelSizeT skip = length - i < c->bodyToSkip ? length - i : c->bodyToSkip;
        i += skip;
        c->bodyToSkip -= skip;
    }
    while (i < length && c->httpMatched < 4) {
        char ch = static_cast<char>(data[i++]);
        c->httpMatched = ch == kHttp[c->httpMatched] ? c->httpMatched + 1 : 0;
        if (c->httpMatched == 4) {
            KelStringAssignCStrLen(&c->answer, kHttp, 4);
        } else if (++c->scanned > kelCsWebProxyAnswerLimit) {
            KEL_LOG_WARNING(Log(), "%s", "WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. Aborting response wait.");
            *failed = true;
            return i;
        }
    }
    KelSizeT from = i;
    while (i < length && c->httpMatched == 4 && c->endMatched < 4) {
        char ch = static_cast<char>(data[i++]);
        c->endMatched = ch == kEnd[c->endMatched] ? c->endMatched + 1 : (ch == '\r' ? 1 : 0);
        if (++c->scanned > kelCsWebProxyAnswerLimit) {
            KEL_LOG_WARNING(Log(), "%s", "WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. Aborting response wait.");
            *failed = true;
            return i;
        }
    }
    if (i > from && KelStringAppendCStrLen(&c->answer, reinterpret_cast<const char *>(data) + from, i - from) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "WebProxyTransportRecvConnectResponse: WebProxyTransportResponseProcessorWrite failed.");
        *failed = true;
        return i;
    }
    *complete = c->endMatched == 4;
    return i;
}

void FlushQueue(Connection *c) {
    while (c->queueFirst != nullptr) {
        QueuedBuffer *q = c->queueFirst;
        c->queueFirst = q->next;
        if (!KelTransportConnectionSend(c->baseConnection, KelDataBufferGetDataConst(&q->bytes),
                                        KelDataBufferGetLength(&q->bytes))) {
            KEL_LOG_WARNING(Log(), "%s", "WebProxyReceiverProcessData: Could not send buffered data, data will be lost.");
        }
        KelDataBufferDestruct(&q->bytes);
        KelAllocatorDeallocate(c->allocator, q, sizeof(*q));
    }
    QueueRelease(c);
}

// The attempt's time ran out: a tunnel not open by now fails.
void AnswerTimedOut(KelTimer *, void *userData) {
    auto *c = static_cast<Connection *>(userData);
    KelMutexLock(&c->mutex);
    if (c->state != STATE_OPENING && c->state != STATE_REQUESTING) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    KEL_LOG_ERROR(Log(), "Web Proxy connection %p: no tunnel from the proxy within %lld ms, giving up", P(c),
                  static_cast<long long>(c->transport->answerWait / 1000000));
    c->state = STATE_CLOSED;
    KelMutexUnlock(&c->mutex);
    UserConnectComplete(c, false);
}

// Ends a connection attempt (locked on entry, unlocked on return).
void Fail(Connection *c) {
    c->state = STATE_CLOSED;
    KelMutexUnlock(&c->mutex);
    UserConnectComplete(c, false);
}

// ---- receiver operations ----

// Bytes from the base connection: the tunnel's, or the proxy's answer.
void ReceiverProcessData(KelTransportReceiver *, KelTransportConnection *base, void *userData, const KelUint8 *data,
                         KelSizeT length, KelBool, const KelTransportPacketInfo *packetInfo) {
    auto *c = static_cast<Connection *>(userData);
    KEL_LOG_DEBUG(Log(), "Web Proxy connection %p (base %p) received data", P(c), P(base));
    KelMutexLock(&c->mutex);
    while (length > 0) {
        if (c->state == STATE_ESTABLISHED) {
            KelMutexUnlock(&c->mutex);
            CallUser(c, [&](KelTransportReceiver *r) {
                if (r != nullptr) {
                    KelTransportReceiverProcessData(r, &c->header, c->userData, data, length, false, packetInfo);
                }
            });
            return;
        }
        if (c->state != STATE_REQUESTING || base != c->baseConnection) {
            break;
        }
        bool complete = false, failed = false;
        KelSizeT used = Scan(c, data, length, &complete, &failed);
        data += used;
        length -= used;
        if (failed) {
            KEL_LOG_ERROR(Log(), "%s", "ProxyReceiverProcessData: RecvConnectResponse failed.");
            Fail(c);
            return;
        }
        if (!complete) {
            break;
        }
        KEL_LOG_INFO(Log(), "Web Proxy connection %p (base %p) received proxy response", P(c), P(base));
        KelString challenge;
        KelStringConstructDefault(&challenge, c->allocator);
        KelUint32 scheme = 0;
        Parsed parsed = Parse(c, &challenge, &scheme);
        ResetScan(c);
        if (parsed == Parsed::Established) {
            KelStringDestruct(&challenge);
            c->state = STATE_ESTABLISHED;
            KEL_LOG_INFO(Log(), "Web Proxy connection %p (base %p) complete through proxy server", P(c), P(base));
            c->transport->preferredScheme.store(c->scheme);
            FlushQueue(c);
            KelMutexUnlock(&c->mutex);
            if (!UserConnectComplete(c, true)) {
                return;  // destroyed inside: the rest of the chunk is not delivered
            }
            KelMutexLock(&c->mutex);
            continue;  // tunnel bytes that came with the answer
        }
        if (parsed == Parsed::Challenge) {
            KEL_LOG_INFO(Log(), "Web Proxy connection %p (base %p) responding to NTLM or Negotiate challenge response", P(c), P(base));
            bool sent = SendConnectRequest(c, &challenge);
            KelStringDestruct(&challenge);
            if (!sent) {
                KEL_LOG_ERROR(Log(), "%s", "ProxyReceiverProcessData: WebProxyTransportSendConnectRequest failed sending NTLM or Negotiate challenge response, aborting.");
                Fail(c);
                return;
            }
            continue;  // the next answer may follow in this chunk
        }
        KelStringDestruct(&challenge);
        if (parsed == Parsed::Retry) {
            c->scheme = scheme;
            c->bodyToSkip = 0;
            KEL_LOG_INFO(Log(), "Web Proxy connection %p (base %p) trying authentication scheme %d", P(c), P(base),
                         static_cast<int>(scheme));
            KelTransportConnection *old = c->baseConnection;
            c->baseConnection = nullptr;
            KelConnectionStatus status;
            bool ok = Connect(c, &status);
            KelMutexUnlock(&c->mutex);
            // Destroying the base connection inside its own callback is
            // allowed; it goes when this callback returns.
            KelTransportSocketDestroyConnection(c->socket->baseSocket, old);
            if (!ok) {
                KEL_LOG_ERROR(Log(), "%s", "ProxyReceiverProcessData: WebProxyTransportConnectionConnect retry attempt failed, aborting.");
                KelMutexLock(&c->mutex);
                Fail(c);
            }
            return;
        }
        KEL_LOG_ERROR(Log(), "%s", "ProxyReceiverProcessData: ParseConnectResponse failed.");
        Fail(c);
        return;
    }
    KelMutexUnlock(&c->mutex);
}

// The base connection to the proxy completed: send the request.
void ReceiverConnectComplete(KelTransportReceiver *, KelTransportConnection *base, void *userData, KelBool success) {
    auto *c = static_cast<Connection *>(userData);
    KelMutexLock(&c->mutex);
    if (base != c->baseConnection) {
        KelMutexUnlock(&c->mutex);  // a replaced base connection
        return;
    }
    if (c->state != STATE_OPENING) {
        if (c->connectedAtOnce && success) {
            c->connectedAtOnce = false;
        } else {
            c->state = STATE_CLOSED;
        }
        KelMutexUnlock(&c->mutex);
        return;
    }
    KEL_LOG_INFO(Log(), "Web Proxy connection %p (base %p) complete (success = %d)", P(c), P(base), static_cast<int>(success));
    if (success) {
        c->state = STATE_REQUESTING;
        if (SendConnectRequest(c, nullptr)) {
            KelMutexUnlock(&c->mutex);
            return;
        }
        KEL_LOG_ERROR(Log(), "%s", "ProxyReceiverConnectComplete: SendConnectRequest failed.");
    }
    Fail(c);
}

// The base connection closed.
void ReceiverConnectionClosed(KelTransportReceiver *, KelTransportConnection *base, void *userData) {
    auto *c = static_cast<Connection *>(userData);
    KEL_LOG_INFO(Log(), "Web Proxy connection %p (base %p) closed", P(c), P(base));
    KelMutexLock(&c->mutex);
    if (base != c->baseConnection) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    State old = c->state;
    c->state = STATE_CLOSED;
    KelMutexUnlock(&c->mutex);
    switch (old) {
    case STATE_ESTABLISHED:
        CallUser(c, [&](KelTransportReceiver *r) {
            if (r != nullptr) {
                KelTransportReceiverConnectionClosed(r, &c->header, c->userData);
            }
        });
        break;
    case STATE_OPENING:
        KEL_LOG_ERROR(Log(), "%s", "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
        UserConnectComplete(c, false);
        break;
    case STATE_REQUESTING:
        UserConnectComplete(c, false);
        break;
    case STATE_CLOSED:
        break;
    }
}

// An accepted base connection passes through unchanged.
void *ReceiverNewConnection(KelTransportReceiver *receiver, KelTransportSocket *, KelTransportConnection *base,
                            KelTransport *) {
    Socket *s = SocketOfReceiver(receiver);
    Connection *c = ConnectionCreate(s->transport, s, nullptr, nullptr, base);
    if (c == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "WebProxyReceiverNewConnection: WebProxyTransportConnectionCreate failed.");
        return nullptr;
    }
    KEL_LOG_INFO(Log(), "Web Proxy new incoming connection %p (base %p) created from socket %p", P(c), P(base), P(s));
    void *user = s->receiver == nullptr
                     ? nullptr
                     : KelTransportReceiverNewConnection(s->receiver, &s->header, &c->header, &s->transport->base);
    if (user == nullptr) {
        c->baseConnection = nullptr;  // the base transport refuses and frees it
        ConnectionFree(c);
        KEL_LOG_ERROR(Log(), "%s", "WebProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return nullptr;
    }
    c->userData = user;
    return c;
}

void ReceiverProcessPacket(KelTransportReceiver *, KelTransportSocket *, const KelUint8 *, KelSizeT, KelTransport *,
                           const KelTransportAddress *, const KelTransportPacketInfo *) {}

// ---- socket operations ----

// What the shared socket operations need of a socket.
struct SocketTraits {
    static KelInt Log() { return ::Log(); }
    static constexpr const char *kStarting = "Web Proxy socket %p (base %p) starting";
    static constexpr const char *kStopping = "Web Proxy socket %p (base %p) stopping";
    static void *LogBase(Socket *s) { return P(s->baseSocket); }
    static bool Wrap(Socket *s, const KelTransportAddress *base, KelTransportAddress *out) {
        return ::Wrap(s->transport, base, out);
    }
};
using SocketOps = KelCsTalvoProxySocketOps<Socket, SocketTraits>;

KelTransportSocket *CreateSocket(KelTransport *transport, const KelTransportAddress *local) {
    KelCsWebProxyTransport *t = TransportOf(transport);
    Socket *s = SocketOps::Create(t, local, "ProxyTransportCreateSocket", "web proxy");
    if (s == nullptr) {
        return nullptr;
    }
    KEL_LOG_INFO(Log(), "Web Proxy socket %p (base %p) created", P(s), P(s->baseSocket));
    return &s->header;
}

void DestroySocket(KelTransport *transport, KelTransportSocket *socket) {
    KelCsWebProxyTransport *t = TransportOf(transport);
    if (socket == nullptr || socket->plugIn != &t->socketPlugIn) {
        return;
    }
    Socket *s = SocketOf(socket);
    KEL_LOG_INFO(Log(), "Destroying Web Proxy socket %p (base %p)", P(s), P(s->baseSocket));
    SocketRelease(t, s);
}

void SocketRelease(KelCsWebProxyTransport *t, Socket *s) {
    if (s->references.fetch_sub(1) != 1) {
        return;
    }
    KelTransportDestroySocket(t->outer.outer, s->baseSocket);
    s->~Socket();
    KelAllocatorDeallocate(t->allocator, s, sizeof(*s));
}

KelTransportConnection *SocketCreateConnection(KelTransportSocket *socket, const KelTransportAddress *remote,
                                               void *userData, KelConnectionStatus *status) {
    Socket *s = SocketOf(socket);
    KelConnectionStatus ignored;
    if (status == nullptr) {
        status = &ignored;
    }
    *status = KEL_CONNECTIONSTATUS_CLOSED;
    if (remote == nullptr || remote->transport != &s->transport->base || DataOf(remote) == nullptr) {
        return nullptr;
    }
    Connection *c = ConnectionCreate(s->transport, s, remote, userData, nullptr);
    if (c == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTransportSocketCreateConnection: ProxyTransportConnectionCreate failed.");
        return nullptr;
    }
    KEL_LOG_INFO(Log(), "Web Proxy socket %p (base %p) creating outgoing connection %p", P(s), P(s->baseSocket), P(c));
    KelCsWebProxyTransport *t = s->transport;
    if (t->answerTimers != nullptr) {
        c->answerTimerBuilt = KelTimerConstruct(&c->answerTimer, AnswerTimedOut, c, t->answerTimers) != nullptr;
        if (!c->answerTimerBuilt) {
            KEL_LOG_ERROR(Log(), "%s", "ProxyTransportSocketCreateConnection: KelTimerConstruct failed.");
            ConnectionDestroy(c);
            return nullptr;
        }
    }
    KelMutexLock(&c->mutex);
    bool ok = Connect(c, status);
    if (ok && c->answerTimerBuilt && !KelTimerStart(&c->answerTimer, t->answerWait)) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTransportSocketCreateConnection: KelTimerStart failed.");
        ok = false;
    }
    KelMutexUnlock(&c->mutex);
    if (!ok) {
        *status = KEL_CONNECTIONSTATUS_CLOSED;
        KEL_LOG_ERROR(Log(), "%s", "ProxyTransportSocketCreateConnection: ProxyTransportConnectionConnect failed.");
        ConnectionDestroy(c);
        return nullptr;
    }
    return &c->header;
}

// Destroy; deferred when called from inside one of the connection's callbacks.
void SocketDestroyConnection(KelTransportSocket *socket, KelTransportConnection *connection) {
    Connection *c = ConnectionOf(connection);
    KEL_LOG_INFO(Log(), "Web Proxy socket %p (base %p) destroying connection %p", P(socket), P(SocketOf(socket)->baseSocket), P(c));
    KEL_LOG_INFO(Log(), "Destroying Web Proxy connection %p (base %p)", P(c), P(c->baseConnection));
    KelMutexLock(&c->mutex);
    KelThreadId self = KelThreadIdGetCurrent();
    if (c->inCallback && KelThreadIdEqual(&c->callbackThread, &self)) {
        c->state = STATE_CLOSED;
        c->destroyAfterCallback = true;
        KelMutexUnlock(&c->mutex);
        return;
    }
    KelMutexUnlock(&c->mutex);
    ConnectionDestroy(c);
}

// ---- connection operations ----

KelBool ConnectionSend(KelTransportConnection *connection, const void *bytes, KelSizeT length) {
    Connection *c = ConnectionOf(connection);
    KelMutexLocker lock(&c->mutex);
    switch (c->state) {
    case STATE_CLOSED:
        return false;
    case STATE_ESTABLISHED:
        KEL_LOG_DEBUG(Log(), "Web Proxy connection %p (base %p) sending message", P(c), P(c->baseConnection));
        return c->baseConnection != nullptr && KelTransportConnectionSend(c->baseConnection, bytes, length);
    default:
        KEL_LOG_DEBUG(Log(), "Web Proxy connection %p (base %p) queuing message", P(c), P(c->baseConnection));
        return Enqueue(c, bytes, length);
    }
}

KelBool ConnectionSendMsg(KelTransportConnection *connection, const KelBufferDescriptor *buffers, KelSizeT count) {
    Connection *c = ConnectionOf(connection);
    KelMutexLocker lock(&c->mutex);
    switch (c->state) {
    case STATE_CLOSED:
        return false;
    case STATE_ESTABLISHED:
        KEL_LOG_DEBUG(Log(), "Web Proxy connection %p (base %p) sending message list", P(c), P(c->baseConnection));
        return c->baseConnection != nullptr && KelTransportConnectionSendMsg(c->baseConnection, buffers, count);
    default: {
        KEL_LOG_DEBUG(Log(), "Web Proxy connection %p (base %p) queuing message list", P(c), P(c->baseConnection));
        bool ok = count > 0;
        for (KelSizeT i = 0; i < count && ok; ++i) {
            ok = Enqueue(c, buffers[i].iov_base, buffers[i].iov_len);
        }
        return ok;
    }
    }
}

// What the shared tunnel operations need of a connection.
struct TunnelTraits {
    static KelMutex *Mutex(Connection *c) { return &c->mutex; }
    static bool IsOpen(Connection *c) { return c->state == STATE_ESTABLISHED; }
    static bool IsClosed(Connection *c) { return c->state == STATE_CLOSED; }
    static KelInt Log() { return ::Log(); }
    static constexpr const char *kShuttingDown = "Web Proxy connection %p (base %p) shutting down";
    static KelTransportConnection *OpenBase(Connection *c) { return c->state == STATE_ESTABLISHED ? c->baseConnection : nullptr; }
    static KelTransportConnection *LiveBase(Connection *c) { return c->state != STATE_CLOSED ? c->baseConnection : nullptr; }
    static bool Wrap(Connection *c, const KelTransportAddress *base, KelTransportAddress *out) {
        return ::Wrap(c->transport, base, out);
    }
};
using TunnelOps = KelCsTalvoProxyTunnelOps<Connection, TunnelTraits>;

void DestructCredentials(KelCsWebProxyTransport *t) {
    for (KelString *s : {&t->authInfo, &t->domain, &t->user, &t->password}) {
        if (s->length != 0) {
            std::memset(const_cast<char *>(KelStringGetCStr(s)), 0, s->length);
        }
        KelStringDestruct(s);
    }
}

// "[domain\]user:password": the password is everything after the first ":".
bool ParseAuthInfo(KelCsWebProxyTransport *t, const KelString *authInfo) {
    const char *text = KelStringGetCStr(authInfo);
    const char *colon = static_cast<const char *>(std::memchr(text, ':', authInfo->length));
    if (colon == nullptr) {
        KEL_LOG_ERROR(Log(), "ProxyTransportConstruct: Bad authInfo format %s.", "(no \":\")");
        return false;
    }
    const char *slash = static_cast<const char *>(std::memchr(text, '\\', static_cast<KelSizeT>(colon - text)));
    const char *userStart = slash == nullptr ? text : slash + 1;
    bool ok = KelStringAssign(&t->authInfo, authInfo) != nullptr &&
              KelStringAssignCStrLen(&t->domain, text, slash == nullptr ? 0 : static_cast<KelSizeT>(slash - text)) !=
                  nullptr &&
              KelStringAssignCStrLen(&t->user, userStart, static_cast<KelSizeT>(colon - userStart)) != nullptr &&
              KelStringAssignCStrLen(&t->password, colon + 1, authInfo->length - static_cast<KelSizeT>(colon + 1 - text)) !=
                  nullptr;
    if (!ok) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTransportConstruct: StringConstructCopy of authInfo failed.");
    }
    return ok;
}

}  // namespace

KelCsWebProxyTransport *KelCsWebProxyTransportConstruct(KelCsWebProxyTransport *t, const char *registerName,
                                                        KelTransport *baseTransport, KelBool useTls,
                                                        const KelString *caList, KelBool verify,
                                                        const KelString *proxyAddress, const KelString *authInfo,
                                                        KelAllocator *allocator) {
    if (t == nullptr || baseTransport == nullptr || proxyAddress == nullptr || allocator == nullptr) {
        return nullptr;
    }
    t->allocator = allocator;
    t->answerTimers = nullptr;
    t->answerWait = 0;
    if (KelCsTalvoProxyOuterConstruct(&t->outer, "ProxyTransportConstruct", baseTransport, useTls, caList, verify,
                                      proxyAddress, allocator) == nullptr) {
        return nullptr;
    }
    for (KelString *s : {&t->authInfo, &t->domain, &t->user, &t->password, &t->proxyAddressText}) {
        KelStringConstructDefault(s, allocator);
    }
    t->basicAllowed = t->ntlmAllowed = false;
    t->negotiateAllowed = KelCsWebProxyNegotiateIsAvail();
    t->hasCredentials = authInfo != nullptr && authInfo->length != 0;
    bool ok = KelStringAssign(&t->proxyAddressText, proxyAddress) != nullptr;
    if (ok && t->hasCredentials) {
        t->basicAllowed = true;
        t->ntlmAllowed = KelCsWebProxyNtlmIsAvail();
        t->negotiateAllowed = false;
        ok = ParseAuthInfo(t, authInfo);
    }
    if (ok && KelStringConstructCStr(&t->registerName, registerName != nullptr ? registerName : "WebProxy", allocator) ==
                  nullptr) {
        KEL_LOG_ERROR(Log(), "%s", "ProxyTransportConstruct: StringConstructCStr of registerName failed.");
        ok = false;
    }
    if (!ok) {
        DestructCredentials(t);
        KelStringDestruct(&t->proxyAddressText);
        KelCsTalvoProxyOuterDestruct(&t->outer);
        return nullptr;
    }
    t->preferredScheme.store(t->hasCredentials ? KEL_CS_WEBPROXY_AUTH_UNSET : KEL_CS_WEBPROXY_AUTH_NONE);
    KelTransportPlugInConstruct(&t->transportPlugIn, CreateSocket, nullptr, DestroySocket, ConstructDefaultAddress,
                                ConstructAddressFromSocketAddress, ConstructAddressFromString, CopyAddressPlugInData,
                                KelCsTalvoProxyTunnelFreeAddressPlugInData, KelCsTalvoProxyTunnelGetAddressAsString,
                                KelStringGetCStr(&t->registerName), true,
                                false, false);
    KelTransportSocketPlugInConstruct(&t->socketPlugIn, SocketOps::Start, SocketOps::Stop, SocketCreateConnection,
                                      SocketDestroyConnection, SocketOps::GetLocalAddress, nullptr, nullptr, nullptr,
                                      nullptr, SocketOps::GetPrecedence, SocketOps::SetPrecedence,
                                      SocketOps::CheckAddressCompatibility);
    TunnelOps::Construct(&t->connectionPlugIn, TunnelOps::GetStatus, TunnelOps::ShutDown, ConnectionSend,
                         ConnectionSendMsg);
    KelTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    KelTransportConstructBase(&t->base, &t->transportPlugIn);
    KEL_LOG_INFO(Log(), "Web Proxy transport %p constructed (registerName:%s, proxyaddress:%s, useTls:%d, caList=%s)",
                 P(t), KelStringGetCStr(&t->registerName), KelStringGetCStr(proxyAddress), static_cast<int>(useTls),
                 t->outer.hasCaList ? KelStringGetCStr(&t->outer.caList) : "NULL");
    return t;
}

void KelCsWebProxyTransportSetAnswerTimeout(KelCsWebProxyTransport *t, KelTimerManager *timers, KelTime wait) {
    t->answerTimers = wait > 0 ? timers : nullptr;
    t->answerWait = wait;
}

void KelCsWebProxyTransportDestruct(KelCsWebProxyTransport *t) {
    if (t == nullptr) {
        return;
    }
    KEL_LOG_INFO(Log(), "Destructing Web Proxy transport %p", P(t));
    KelStringDestruct(&t->registerName);
    DestructCredentials(t);
    KelStringDestruct(&t->proxyAddressText);
    KelCsTalvoProxyOuterDestruct(&t->outer);
}
