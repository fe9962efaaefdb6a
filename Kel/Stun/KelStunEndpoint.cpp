/*
 * Runs STUN transactions and message delivery over one transport socket. Bytes come in through the
 * receiver plug-in functions, are unframed on stream transports, gathered into whole packets,
 * parsed and handed to the user's callbacks; a response must first match an outstanding request by
 * transaction ID, and ends it. Outgoing messages are encoded and sent in the way the connection's
 * mode asks for, and a timer per request repeats it until a response, a stop or the limit. The
 * endpoint mutex covers the transaction table and the framers, and is released before a user
 * callback is called. Callback guards let closing and destruction wait for callbacks still
 * running.
 */
#include "Kel/Stun/KelStunEndpoint.h"

#include <cstring>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Stun/KelStunLog.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelMisc.h"

// One client transaction.
struct KelStunClientState {
    KelTimer timer;
    KelTime nextExpiry;  // monotonic, absolute
    KelDataBuffer transactionId;
    KelDataBuffer request;  // the bytes each transmission sends
    KelVector<KelUint8> key;  // empty: responses are not checked; wiped when the state goes
    // Not owned. A retransmission sends through this pointer, so closing the connection first ends
    // the requests that were sent on it.
    KelStunConnection *connection;
    // Successful sends so far, held to MaxTransmissions. The count also selects the next wait in
    // TransmitRequest.
    KelUint32 transmissions;
    KelStunEndpoint *endpoint;
    // The user's own pointer, handed back when the request ends: to messageReceived with the
    // response, or to requestFailed with the reason.
    void *requestData;
    // Set under the mutex by a path that has begun to end the request. Expiry, an arriving
    // response, a retransmission and a stop by ID leave a state so marked alone.
    KelBool stopping;
};

namespace {

// KelTime units in one millisecond, so times here are in nanoseconds.
constexpr KelTime msec = 1000000;
constexpr KelSizeT textLimit = 256;

// Log texts, kept on the stack.
struct Text {
    // The text lives inside the object, and the helpers below return it by value. A temporary used
    // as an argument of a log call lasts until that whole call is done, so its c_str() stays valid
    // there; a pointer kept longer would dangle.
    char text[textLimit];
    Text() { text[0] = 0; }
    const char *c_str() const { return text; }
};

// An ID of another length gives the empty text rather than a partial print.
Text IdText(const KelDataBuffer *id) {
    Text out;
    if (KelDataBufferGetLength(id) == KEL_STUN_TRANSACTION_ID_SIZE_) {
        KelStunMessagePrintTransactionId(id, out.text, sizeof out.text);
    }
    return out;
}

// Gives the empty text when the socket has no local address to report. The address object is
// destructed on the path where the lookup filled it in.
Text SocketText(KelStunEndpoint *e) {
    Text out;
    KelTransportAddress a;
    if (!KelTransportSocketGetLocalAddress(e->socket, &a)) {
        return out;
    }
    const KelSocketAddress *sa = KelTransportAddressGetAddress(&a);
    if (sa != nullptr) {
        static_assert(kelSocketAddressMaxStrLen <= textLimit);
        KelSocketAddressAsStr(sa, out.text, sizeof out.text);
    }
    KelTransportAddressDestruct(&a);
    return out;
}

// Accepts null, which is what a closed connection holds, and gives the empty text for it. The last
// byte is set to zero afterwards so that the text ends inside the array even if the whole of it
// was written.
Text RemoteText(KelTransportConnection *c) {
    Text out;
    if (c != nullptr) {
        KelTransportConnectionGetRemoteAddressStr(c, out.text, sizeof out.text);
    }
    out.text[textLimit - 1] = 0;
    return out;
}

// The bytes are cleared with explicit_bzero because a plain memset just before the memory is
// released may be dropped by the optimizer. An empty vector is skipped, as it may have no storage
// to point at.
void WipeAndDestruct(KelVector<KelUint8> *key) {
    if (!KelVectorEmpty(key)) {
        explicit_bzero(KelVectorBegin(key), KelVectorSize(key));
    }
    KelVectorDestruct(key);
}

// A reliable transport does its own repeating, so the request is sent once and then merely waited
// for. Otherwise up to seven sends are made.
KelUint32 MaxTransmissions(KelStunEndpoint *e) { return KelTransportIsReliable(e->transport) ? 1 : 7; }

// Last step of a framed send: the framer hands back the bytes to put on the wire, and userData is
// the connection that was passed along with the send.
KelBool FramerSendCallback(KelStreamFramer *, const KelBufferDescriptor *buffers, KelSizeT count, void *userData) {
    auto *c = static_cast<KelStunConnection *>(userData);
    return KelTransportConnectionSendMsg(c->connection, buffers, count);
}

// Valid in the modes UserFramer and OwnFramer alone. In another mode it would return ownFramer
// without a framer having been constructed in it, so callers test or set the mode first.
KelStreamFramer *ConnectionFramer(KelStunConnection *c) {
    return c->mode == KEL_STUN_CONNECTION_MODE_UserFramer ? c->userFramer
                                                           : KelStunStreamFramerGetStreamFramer(&c->ownFramer);
}

// Sends bytes of a STUN message on a connection.
KelBool Transmit(KelStunEndpoint *e, KelStunConnection *c, const KelDataBuffer *bytes) {
    // Called with the mutex held. The texts below cost an ID copy and address lookups, so they are
    // made when somebody listens at this level.
    if (KelLogHasListener_(KEL_LOG_LEVEL_SENT, kelStunLogCategory)) {
        const KelUint8 *p = KelDataBufferGetDataConst(bytes);
        KelSizeT n = KelDataBufferGetLength(bytes);
        // A STUN header has 20 bytes: type 2, length 2, magic cookie 4 and transaction ID 12. The
        // ID taken here is the 16 bytes from offset 4, cookie included. For shorter data neither
        // these nor the type bytes are read.
        bool stun = n >= 20;
        KelDataBuffer id;
        Text idText;
        if (stun) {
            KelDataBufferConstructSubbuffer(&id, bytes, 4, 16);
            idText = IdText(&id);
            KelDataBufferDestruct(&id);
        }
        // The mask 0x0110 keeps the two class bits of the message type. A Binding success
        // response, 0x0101, gives 0x0100; a Binding request, 0x0001, gives 0.
        KEL_LOG_SENT(kelStunLogCategory, "STUN endpoint %p: sent %lu byte %s packet%s%s from %s socket %s to plugin connection %s.",
                     static_cast<void *>(e), static_cast<unsigned long>(n),
                     stun ? KelStunMessageClassGetName(static_cast<KelUint16>(((p[0] << 8) | p[1]) & 0x0110))
                          : "unknown class",
                     stun ? " transaction ID " : "", idText.c_str(), KelTransportGetName(e->transport),
                     SocketText(e).c_str(), RemoteText(c->connection).c_str());
    }
    const KelUint8 *data = KelDataBufferGetDataConst(bytes);
    KelSizeT length = KelDataBufferGetLength(bytes);
    switch (c->mode) {
    case KEL_STUN_CONNECTION_MODE_StreamNoFramer:
        // A stream connection can still be without a framer when the user sends from inside the
        // newConnection callback. It gets its own now, and the mode records that there is a framer
        // to destruct later. A closed connection ends in the default case, and the send fails.
        KelStunStreamFramerConstruct(&c->ownFramer, e->allocator);
        c->mode = KEL_STUN_CONNECTION_MODE_OwnFramer;
        [[fallthrough]];
    case KEL_STUN_CONNECTION_MODE_UserFramer:
    case KEL_STUN_CONNECTION_MODE_OwnFramer:
        return KelStreamFramerSend(ConnectionFramer(c), data, length, true, FramerSendCallback, c);
    case KEL_STUN_CONNECTION_MODE_Connectionless:
    case KEL_STUN_CONNECTION_MODE_Framed:
        return KelTransportConnectionSend(c->connection, data, length);
    default:
        return false;
    }
}

// One transmission of a transaction; advances the next expiry first.
KelBool TransmitRequest(KelStunClientState *s) {
    // Called with the mutex held, for the first send and for those made by the timer.
    KelStunEndpoint *e = s->endpoint;
    KEL_ASSERT(s->transmissions < MaxTransmissions(e));
    // Waits on an unreliable transport are 100, 200, 400, 800, 1600, 3200 and last 1600 ms, so the
    // sends fall at 0, 100, 300, 700, 1500, 3100 and 6300 ms and the request times out at 7900 ms.
    // A reliable transport waits the same 7900 ms after its one send. Each wait is added to the
    // previous expiry, not to the current time, so late timers do not add up.
    if (KelTransportIsReliable(e->transport)) {
        s->nextExpiry += 7900 * msec;
    } else if (s->transmissions == 6) {
        s->nextExpiry += 1600 * msec;
    } else {
        // The product is formed before the shift: with three sends done this is 100 ms shifted
        // left by 3, or 800 ms.
        s->nextExpiry += 100 * msec << s->transmissions;
    }
    // On failure the expiry has moved but the count has not. That does no harm, because both
    // callers then drop the request.
    if (!Transmit(e, s->connection, &s->request)) {
        return false;
    }
    ++s->transmissions;
    return true;
}

// The caller must have set endpoint and constructed the timer, both buffers and the key, and must
// see to it that the table is not searched for s again. The user is not told here; callers that
// report the end read requestData out of s first.
void FreeState(KelStunClientState *s) {
    KelTimerDestruct(&s->timer);
    KelDataBufferDestruct(&s->transactionId);
    KelDataBufferDestruct(&s->request);
    WipeAndDestruct(&s->key);
    // Read before the destructor runs, since the endpoint is reached through s.
    KelAllocator *allocator = s->endpoint->allocator;
    s->~KelStunClientState();
    KelAllocatorDeallocate(allocator, s, sizeof *s);
}

// Two empty IDs count as equal. The length test comes first so that memcmp stays within both
// buffers and is not given pointers of empty ones.
bool SameId(const KelDataBuffer *a, const KelDataBuffer *b) {
    const KelSizeT n = KelDataBufferGetLength(a);
    return n == KelDataBufferGetLength(b) &&
           (n == 0 || std::memcmp(KelDataBufferGetDataConst(a), KelDataBufferGetDataConst(b), n) == 0);
}

// Under the mutex. A handful of requests are outstanding at a time: a scan
// is as quick as a table.
KelStunClientState **FindEntry(KelStunEndpoint *e, const KelDataBuffer *id) {
    // The result points into the table itself, so it holds until the next insertion or removal.
    for (KelStunClientState **it = KelVectorBegin(&e->transactions); it != KelVectorEnd(&e->transactions); ++it) {
        if (SameId(&(*it)->transactionId, id)) {
            return it;
        }
    }
    return nullptr;
}

KelStunClientState *Find(KelStunEndpoint *e, const KelDataBuffer *id) {
    KelStunClientState **it = FindEntry(e, id);
    return it == nullptr ? nullptr : *it;
}

// Under the mutex: takes s out of the table (when it is there).
void Forget(KelStunEndpoint *e, KelStunClientState *s) {
    // Compares the pointer, not the ID. The loop must end after the erase, which invalidates the
    // iterator. A state that is no longer in the table is passed over quietly.
    for (KelStunClientState **it = KelVectorBegin(&e->transactions); it != KelVectorEnd(&e->transactions); ++it) {
        if (*it == s) {
            KelVectorErase(&e->transactions, it);
            return;
        }
    }
}

// Timer callback of one request: it sends again, or ends the request with Timeout or NetworkError.
// When the endpoint is being destructed the guard refuses entry and s is left to the destructor.
void Expiry(KelTimer *, void *userData) {
    auto *s = static_cast<KelStunClientState *>(userData);
    KelStunEndpoint *e = s->endpoint;
    if (!KelCallbackGuardEnterCallback(&e->guard)) {
        return;
    }
    bool removed = false;
    bool rearm = false;
    KelStunEndpointRequestStatus status = KEL_STUN_ENDPOINT_REQUEST_STATUS_Timeout;
    {
        std::lock_guard<std::recursive_mutex> lock(*e->mutex);
        // Another path is ending this request and will free s, so nothing is sent, rearmed or
        // reported here.
        if (!s->stopping) {
            // The last allowed send has had its wait as well, so no response came in time. With
            // seven sends this is the eighth step of the schedule: six expiries sent again, and
            // this one gives up.
            if (s->transmissions >= MaxTransmissions(e)) {
                removed = true;
            } else if (TransmitRequest(s)) {
                rearm = true;
            } else {
                status = KEL_STUN_ENDPOINT_REQUEST_STATUS_NetworkError;
                removed = true;
            }
            if (removed) {
                // Done under the same lock as the decision, so that a response or a stop on
                // another thread can no longer find s once it is about to be freed.
                Forget(e, s);
            }
        }
    }
    if (rearm) {
        KelTimerStartAbsolute(&s->timer, s->nextExpiry);
    }
    if (removed) {
        // Saved before s goes. The state is freed ahead of the report, so in the callback the
        // request is already gone and its ID may be used again.
        void *requestData = s->requestData;
        FreeState(s);
        if (e->requestFailed != nullptr) {
            e->requestFailed(e, status, requestData);
        }
    }
    KelCallbackGuardLeaveCallback(&e->guard);
}

// Returns a connection that has no transport connection and no user data yet, or null when memory
// or the guard cannot be had. The caller fills in the rest.
KelStunConnection *NewStunConnection(KelStunEndpoint *e) {
    void *block = KelAllocatorAllocate(e->allocator, sizeof(KelStunConnection));
    if (block == nullptr) {
        return nullptr;
    }
    auto *c = new (block) KelStunConnection;
    if (KelCallbackGuardConstruct(&c->guard, e->allocator) == nullptr) {
        KelAllocatorDeallocate(e->allocator, block, sizeof(KelStunConnection));
        return nullptr;
    }
    c->connection = nullptr;
    c->userData = nullptr;
    KelVectorConstructDefault(&c->assembly, e->allocator);
    // Transports that keep packet boundaries need no framer. A byte stream begins as
    // StreamNoFramer, in which ownFramer is raw storage: it must be constructed before the mode
    // becomes OwnFramer.
    c->mode = KelTransportIsConnectionless(e->transport) ? KEL_STUN_CONNECTION_MODE_Connectionless
              : KelTransportIsFramed(e->transport)       ? KEL_STUN_CONNECTION_MODE_Framed
                                                         : KEL_STUN_CONNECTION_MODE_StreamNoFramer;
    c->userFramer = nullptr;
    c->endpoint = e;
    // These three settle who frees a connection closed inside one of its own callbacks. LeaveBoth
    // frees it when the count falls to zero with closePending set, and freeClaimed lets one
    // leaving thread alone do so.
    c->callbacks = 0;
    c->closePending = false;
    c->freeClaimed = false;
    return c;
}

// The mode tells whether ownFramer holds a live framer. Code that destructs it earlier must change
// the mode too, or it would be destructed twice here. A user's framer is left to the user.
void FreeStunConnection(KelStunEndpoint *e, KelStunConnection *c) {
    if (c->mode == KEL_STUN_CONNECTION_MODE_OwnFramer) {
        KelStunStreamFramerDestruct(&c->ownFramer);
    }
    KelVectorDestruct(&c->assembly);
    KelCallbackGuardDestruct(&c->guard);
    KelAllocatorDeallocate(e->allocator, c, sizeof(KelStunConnection));
}

// Parses and dispatches one whole packet received on c.
void HandlePacket(KelStunEndpoint *e, KelStunConnection *c, const KelDataBuffer *packet,
                  const KelTransportPacketInfo *info) {
    // What m holds depends on the parse: nothing when the result is null, an error response to
    // send back when sendError is set, and otherwise the received message.
    KelStunMessage m;
    KelBool sendError = false;
    std::unique_lock<std::recursive_mutex> lock(*e->mutex);
    if (KelStunMessageConstructFromBuffer(&m, packet, e->requireCookie, &sendError, e->allocator) == nullptr) {
        // The bytes are not STUN. They go to the user as they came, with the mutex released so
        // that the callback may block or call the endpoint from another thread.
        lock.unlock();
        if (e->nonStunPacketReceived != nullptr) {
            e->nonStunPacketReceived(e, KelDataBufferGetDataConst(packet), KelDataBufferGetLength(packet), c,
                                     c->userData, info);
        }
        return;
    }
    // The user hears nothing of a packet that is answered this way. The integrity attribute is
    // added before the send because the send encodes m as it then stands; without a credential the
    // response goes out unsigned.
    if (sendError) {
        if (KelVectorSize(&e->credential) != 0) {
            KelStunMessageAddMessageIntegrity(&m, KelVectorBegin(&e->credential), KelVectorSize(&e->credential),
                                              false, e->allocator);
        }
        KEL_LOG_INFO(kelStunLogCategory,
                     "STUN endpoint %p: error parsing %lu byte packet on %s socket %s from %s with transaction ID %s; sending error response.",
                     static_cast<void *>(e), static_cast<unsigned long>(KelDataBufferGetLength(packet)),
                     KelTransportGetName(e->transport), SocketText(e).c_str(), RemoteText(c->connection).c_str(),
                     IdText(KelStunMessageGetTransactionId(&m)).c_str());
        if (!KelStunEndpointSendResponse(e, &m, c, false)) {
            KEL_LOG_ERROR(kelStunLogCategory, "Error sending STUN parse error response");
        }
        KelStunMessageDestruct(&m);
        return;
    }
    KelUint16 cls = KelStunMessageGetClass(&m);
    KEL_LOG_RECEIVED(kelStunLogCategory, "STUN endpoint %p: received %lu byte %s packet transaction ID %s on %s socket %s from %s.",
                     static_cast<void *>(e), static_cast<unsigned long>(KelDataBufferGetLength(packet)),
                     KelStunMessageClassGetName(cls), IdText(KelStunMessageGetTransactionId(&m)).c_str(),
                     KelTransportGetName(e->transport), SocketText(e).c_str(), RemoteText(c->connection).c_str());
    void *requestData = nullptr;
    if (cls == KEL_STUN_MESSAGE_CLASS_SuccessResponse || cls == KEL_STUN_MESSAGE_CLASS_ErrorResponse) {
        // Responses are matched by transaction ID alone. One that matches nothing is dropped, and
        // so is a repeated response, because the first one took the request out of the table.
        KelStunClientState *s = Find(e, KelStunMessageGetTransactionId(&m));
        if (s == nullptr) {
            KEL_LOG_DEBUG(kelStunLogCategory,
                          "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s does not match any outstanding requests.",
                          static_cast<void *>(e), RemoteText(c->connection).c_str(), KelTransportGetName(e->transport),
                          SocketText(e).c_str(), IdText(KelStunMessageGetTransactionId(&m)).c_str());
            KelStunMessageDestruct(&m);
            return;
        }
        if (s->stopping) {
            KelStunMessageDestruct(&m);
            return;
        }
        // The check runs on the received bytes and before the request is marked. A response that
        // fails it is dropped while the request stays outstanding with its timer running, so a
        // later valid one can still complete it.
        if (!KelVectorEmpty(&s->key) &&
            !KelStunMessageCheckMessageIntegrity(&m, packet, KelVectorBegin(&s->key), KelVectorSize(&s->key))) {
            KEL_LOG_DEBUG(kelStunLogCategory,
                          "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s failed HMAC validation.",
                          static_cast<void *>(e), RemoteText(c->connection).c_str(), KelTransportGetName(e->transport),
                          SocketText(e).c_str(), IdText(KelStunMessageGetTransactionId(&m)).c_str());
            KelStunMessageDestruct(&m);
            return;
        }
        // Marked before the mutex is released, so that Expiry and a second response leave s alone
        // in the meantime. Expiry takes the mutex, so a KelTimerStop that waits for a running
        // Expiry could not finish with it held. s stays in the table during the wait, which also
        // keeps its ID from being used for a new request.
        s->stopping = true;
        lock.unlock();
        KelTimerStop(&s->timer);
        lock.lock();
        Forget(e, s);
        requestData = s->requestData;
        lock.unlock();
        FreeState(s);
    } else {
        lock.unlock();
    }
    // requestData is null for requests and indications, and for a response it is the pointer given
    // with the request. The raw packet goes along because an integrity check needs the received
    // bytes. Both m and packet end after the callback, so the user must copy what is to be kept.
    if (e->messageReceived != nullptr) {
        e->messageReceived(e, &m, packet, c, c->userData, requestData, info);
    }
    KelStunMessageDestruct(&m);
}

// A piece of a message on a connection; complete ends the message.
void FramedData(KelStunEndpoint *e, KelStunConnection *c, const KelUint8 *data, KelSizeT length, KelBool complete,
                const KelTransportPacketInfo *info) {
    // Pieces are appended to the connection's assembly until one comes with complete set; then the
    // whole is copied into a packet. For example, pieces of 12 and 16 bytes, the second complete,
    // give one packet of 28 bytes.
    KelDataBuffer packet;
    {
        std::lock_guard<std::recursive_mutex> lock(*e->mutex);
        if (length != 0 && !KelVectorInsertRange(&c->assembly, KelVectorEnd(&c->assembly), data, data + length)) {
            KEL_LOG_ERROR(kelStunLogCategory, "Error constructing buffer for received packet");
            return;
        }
        KEL_LOG_RECEIVED(kelStunLogCategory, "STUN endpoint %p: received %lu bytes from plugin connection %s on %s socket %s (%s).",
                         static_cast<void *>(e), static_cast<unsigned long>(length), RemoteText(c->connection).c_str(),
                         KelTransportGetName(e->transport), SocketText(e).c_str(),
                         complete ? "complete" : "incomplete");
        if (!complete) {
            return;
        }
        KelSizeT n = KelVectorSize(&c->assembly);
        if (KelDataBufferConstruct(&packet, n, e->allocator) == nullptr) {
            KEL_LOG_ERROR(kelStunLogCategory, "Error constructing received packet");
            // Dropping the bytes loses this one message; left in place, they would be put in front
            // of the next.
            KelVectorClear(&c->assembly);
            return;
        }
        KelDataBufferSetLength(&packet, n);
        if (n != 0) {
            std::memcpy(KelDataBufferGetData(&packet), KelVectorBegin(&c->assembly), n);
        }
        // Emptied before the packet is handled, so data that arrives on c during a user callback
        // starts a new message.
        KelVectorClear(&c->assembly);
    }
    HandlePacket(e, c, &packet, info);
    KelDataBufferDestruct(&packet);
}

// Pieces a framer delivered while the endpoint mutex was held; handled after
// it is released, so that no user callback runs under it and no other thread
// can change the framer while it is working. Their bytes one after another;
// for each piece where it ends and whether it ends a message.
struct Pieces {
    // Two whole messages of 20 and 28 bytes give 48 bytes, ends 20 and 48, and complete true
    // twice. Offsets are kept instead of pointers because the byte vector may move as it grows.
    KelVector<KelUint8> bytes;
    KelVector<KelSizeT> ends;
    KelVector<KelBool> complete;
    // Once set, later pieces are refused, so what was kept has no gap in it.
    KelBool failed;  // one could not be kept
    explicit Pieces(KelAllocator *a) : failed(false) {
        KelVectorConstructDefault(&bytes, a);
        KelVectorConstructDefault(&ends, a);
        KelVectorConstructDefault(&complete, a);
    }
    ~Pieces() {
        KelVectorDestruct(&bytes);
        KelVectorDestruct(&ends);
        KelVectorDestruct(&complete);
    }
    // The destructor releases the vectors, so a copy would release them a second time.
    Pieces(const Pieces &) = delete;
    Pieces &operator=(const Pieces &) = delete;
};

// Called by the framer with the mutex held, so it just stores. It has no result to return; a
// failure is left in pieces->failed for HandlePieces to log.
void CollectDeliver(KelStreamFramer *, const KelUint8 *data, KelSizeT length, KelBool complete,
                    const KelTransportPacketInfo *, void *userData) {
    auto *pieces = static_cast<Pieces *>(userData);
    // Taken before the insertion, while the size is still where this piece starts. If recording
    // the end fails, the bytes already added do no harm: readers go by the recorded ends, and
    // nothing more is added after a failure.
    const KelSizeT end = KelVectorSize(&pieces->bytes) + length;
    if (pieces->failed || (length != 0 && !KelVectorInsertRange(&pieces->bytes, KelVectorEnd(&pieces->bytes), data,
                                                                data + length)) ||
        !KelVectorPushBack(&pieces->ends, &end)) {
        pieces->failed = true;
        return;
    }
    if (!KelVectorPushBack(&pieces->complete, &complete)) {
        // ends and complete must have the same length, since HandlePieces reads both with one
        // index.
        KelVectorPopBack(&pieces->ends);
        pieces->failed = true;
    }
}

// Runs without the mutex. After a failure the pieces that were kept are still handled, in the
// order they came.
void HandlePieces(KelStunEndpoint *e, KelStunConnection *c, const Pieces &pieces, const KelTransportPacketInfo *info) {
    if (pieces.failed) {
        KEL_LOG_ERROR(kelStunLogCategory, "Error constructing buffer for received packet");
    }
    // A piece reaches from the end of the one before to its own end. With ends 20 and 48 the
    // second begins at byte 20 and has 28 bytes.
    KelSizeT start = 0;
    for (KelSizeT i = 0; i < KelVectorSize(&pieces.ends); ++i) {
        if (c->closePending.load()) {
            return;  // closed by a callback of an earlier piece
        }
        const KelSizeT end = *KelVectorAtConst(&pieces.ends, i);
        FramedData(e, c, KelVectorBeginConst(&pieces.bytes) + start, end - start, *KelVectorAtConst(&pieces.complete, i),
                   info);
        start = end;
    }
}

// The transport knows the base member whose address was given at the start. The cast back needs
// base to be the first member of KelStunEndpointReceiver.
KelStunEndpoint *EndpointOf(KelTransportReceiver *r) {
    return reinterpret_cast<KelStunEndpointReceiver *>(r)->endpoint;
}

// Used when the user gave no newConnection callback. A non-null result accepts the connection, and
// the endpoint itself serves as that value.
void *DefaultNewConnection(KelStunEndpoint *e, KelStunConnection *) { return e; }

// The pointer returned here comes back as userData in the later calls for this connection. Null
// refuses it.
void *ReceiverNewConnection(KelTransportReceiver *r, KelTransportSocket *socket, KelTransportConnection *connection,
                            KelTransport *transport) {
    KelStunEndpoint *e = EndpointOf(r);
    if (!KelCallbackGuardEnterCallback(&e->guard)) {
        return nullptr;
    }
    KEL_ASSERT(transport == e->transport && socket == e->socket);
    KelStunConnection *c = NewStunConnection(e);
    if (c == nullptr) {
        KelCallbackGuardLeaveCallback(&e->guard);
        return nullptr;
    }
    c->connection = connection;
    KEL_LOG_RECEIVED(kelStunLogCategory, "STUN endpoint %p: new connection from plugin connection %s on %s socket %s.",
                     static_cast<void *>(e), RemoteText(connection).c_str(), KelTransportGetName(e->transport),
                     SocketText(e).c_str());
    // c already has its transport connection, so the callback may send on it or choose a stream
    // framer. Its user data is not set until the callback returns.
    void *userData = e->newConnection(e, c);
    if (userData == nullptr) {
        FreeStunConnection(e, c);
        KelCallbackGuardLeaveCallback(&e->guard);
        return nullptr;
    }
    c->userData = userData;
    // Still true when the callback neither sent on c nor set a framer. Received data is unframed
    // in the modes OwnFramer and UserFramer, so the stream must have a framer before any arrives.
    if (c->mode == KEL_STUN_CONNECTION_MODE_StreamNoFramer) {
        KelStunStreamFramerConstruct(&c->ownFramer, e->allocator);
        c->mode = KEL_STUN_CONNECTION_MODE_OwnFramer;
    }
    KelCallbackGuardLeaveCallback(&e->guard);
    return c;
}

// Enters the endpoint's and the connection's guards; false when either is stopping.
bool EnterBoth(KelStunEndpoint *e, KelStunConnection *c) {
    // The endpoint's guard is taken first and left last, as the endpoint must outlast the
    // connection. If the connection refuses, the endpoint's guard is given back, so a false result
    // leaves nothing to undo.
    if (!KelCallbackGuardEnterCallback(&e->guard)) {
        return false;
    }
    if (!KelCallbackGuardEnterCallback(&c->guard)) {
        KelCallbackGuardLeaveCallback(&e->guard);
        return false;
    }
    // Counted after both guards are held. Each true result must be paired with one LeaveBoth, or a
    // connection closed in a callback would not be freed.
    c->callbacks.fetch_add(1);
    return true;
}

// The last callback to leave a connection closed inside a callback frees it,
// once every other thread has left its guard too.
void LeaveBoth(KelStunEndpoint *e, KelStunConnection *c) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last callback.
    const bool last = c->callbacks.fetch_sub(1) == 1;
    // Decided while this thread is still inside the guard. After leaving it, a thread that is not
    // to free c must not touch c, as another may free it.
    const bool freeNow = last && c->closePending.load() && !c->freeClaimed.exchange(true);
    KelCallbackGuardLeaveCallback(&c->guard);
    if (freeNow) {
        // This thread has left the guard by now, so the wait is for the other threads. The
        // endpoint's guard is still held, because freeing c uses the endpoint's allocator.
        KelCallbackGuardStopCallbacks(&c->guard);
        FreeStunConnection(e, c);
    }
    KelCallbackGuardLeaveCallback(&e->guard);
}

bool ClosePending(const KelStunConnection *c) { return c->closePending.load(); }

// A failed connect is reported but does not free c; the user still has to close it.
void ReceiverConnectComplete(KelTransportReceiver *r, KelTransportConnection *connection, void *userData,
                             KelBool success) {
    KelStunEndpoint *e = EndpointOf(r);
    auto *c = static_cast<KelStunConnection *>(userData);
    if (!EnterBoth(e, c)) {
        return;
    }
    KEL_LOG_RECEIVED(kelStunLogCategory, "STUN endpoint %p: connect to plugin connection %s from %s socket %s %s.",
                     static_cast<void *>(e), RemoteText(connection).c_str(), KelTransportGetName(e->transport),
                     SocketText(e).c_str(), success ? "complete" : "failed");
    if (e->connectComplete != nullptr) {
        e->connectComplete(e, c, c->userData, success);
    }
    LeaveBoth(e, c);
}

void ReceiverConnectionClosed(KelTransportReceiver *r, KelTransportConnection *connection, void *userData) {
    KelStunEndpoint *e = EndpointOf(r);
    auto *c = static_cast<KelStunConnection *>(userData);
    if (!EnterBoth(e, c)) {
        return;
    }
    KEL_LOG_RECEIVED(kelStunLogCategory, "STUN endpoint %p: connection closed on plugin connection %s from %s socket %s.",
                     static_cast<void *>(e), RemoteText(connection).c_str(), KelTransportGetName(e->transport),
                     SocketText(e).c_str());
    {
        // The mode changes together with the framer, so later sends fail in Transmit and
        // FreeStunConnection does not destruct the framer again. The connection stays allocated
        // until the user closes it.
        std::lock_guard<std::recursive_mutex> lock(*e->mutex);
        if (c->mode == KEL_STUN_CONNECTION_MODE_OwnFramer) {
            KelStunStreamFramerDestruct(&c->ownFramer);
            c->mode = KEL_STUN_CONNECTION_MODE_Closed;
        } else if (c->mode == KEL_STUN_CONNECTION_MODE_UserFramer) {
            c->mode = KEL_STUN_CONNECTION_MODE_Closed;
        }
    }
    if (e->connectionClosed != nullptr) {
        e->connectionClosed(e, c, c->userData);
    }
    LeaveBoth(e, c);
}

// Packet transports hand their data straight to the assembly. Stream data goes through the framer
// first, and the messages it yields are handled after the mutex is released.
void ReceiverProcessData(KelTransportReceiver *r, KelTransportConnection *, void *userData, const KelUint8 *data,
                         KelSizeT length, KelBool complete, const KelTransportPacketInfo *info) {
    KelStunEndpoint *e = EndpointOf(r);
    auto *c = static_cast<KelStunConnection *>(userData);
    if (!EnterBoth(e, c)) {
        return;
    }
    switch (c->mode) {
    case KEL_STUN_CONNECTION_MODE_Connectionless:
    case KEL_STUN_CONNECTION_MODE_Framed:
        FramedData(e, c, data, length, complete, info);
        break;
    case KEL_STUN_CONNECTION_MODE_UserFramer:
    case KEL_STUN_CONNECTION_MODE_OwnFramer: {
        Pieces pieces(e->allocator);
        bool failed = false;
        {
            std::lock_guard<std::recursive_mutex> lock(*e->mutex);
            // The mode is tested again because the first look was made without the mutex, and
            // another thread may have closed the connection since. In that case pieces stays empty
            // and the data is dropped.
            if (c->mode == KEL_STUN_CONNECTION_MODE_UserFramer || c->mode == KEL_STUN_CONNECTION_MODE_OwnFramer) {
                failed = !KelStreamFramerDataReceived(ConnectionFramer(c), data, length, info, CollectDeliver, &pieces);
                // A framer that cannot go on has lost its place in the stream, so the connection
                // takes no more data.
                if (failed) {
                    if (c->mode == KEL_STUN_CONNECTION_MODE_OwnFramer) {
                        KelStunStreamFramerDestruct(&c->ownFramer);
                    }
                    c->mode = KEL_STUN_CONNECTION_MODE_Closed;
                }
            }
        }
        // Messages that were whole before the framing error are delivered ahead of the report that
        // the connection closed. The report is left out if one of their callbacks closed c.
        HandlePieces(e, c, pieces, info);
        if (failed && !ClosePending(c)) {
            KEL_LOG_WARNING(kelStunLogCategory, "Error unframing received data");
            if (e->connectionClosed != nullptr) {
                e->connectionClosed(e, c, c->userData);
            }
        }
        break;
    }
    default:
        break;
    }
    LeaveBoth(e, c);
}

void ReceiverProcessPacket(KelTransportReceiver *r, KelTransportSocket *socket, const KelUint8 *data,
                           KelSizeT length, KelTransport *transport, const KelTransportAddress *source,
                           const KelTransportPacketInfo *info) {
    KelStunEndpoint *e = EndpointOf(r);
    if (!KelCallbackGuardEnterCallback(&e->guard)) {
        return;
    }
    // A datagram from a source without an open connection gets a connection on the stack, which
    // lasts for this one packet. The user may answer on it inside the callback but must not keep
    // the pointer.
    KelStunConnection c;
    if (KelCallbackGuardConstruct(&c.guard, e->allocator) == nullptr) {
        KEL_LOG_ERROR(kelStunLogCategory, "STUN endpoint %p: transport=%p, socket=%p, address=%p: KelCallbackGuardConstruct failed.",
                      static_cast<void *>(e), static_cast<void *>(transport), static_cast<void *>(socket),
                      static_cast<const void *>(source));
        KelCallbackGuardLeaveCallback(&e->guard);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(*e->mutex);
        KelConnectionStatus status;
        c.connection = KelTransportSocketCreateConnection(socket, source, &c, &status);
    }
    if (c.connection == nullptr) {
        KEL_LOG_ERROR(kelStunLogCategory, "STUN endpoint %p: transport=%p, socket=%p, address=%p: KelTransportSocketCreateConnection failed.",
                      static_cast<void *>(e), static_cast<void *>(transport), static_cast<void *>(socket),
                      static_cast<const void *>(source));
    } else {
        // No user has seen this connection before, so callbacks get null as its user data.
        c.userData = nullptr;
        KelVectorConstructDefault(&c.assembly, e->allocator);
        c.mode = KEL_STUN_CONNECTION_MODE_Connectionless;
        c.userFramer = nullptr;
        c.endpoint = e;
        KelDataBuffer packet;
        if (KelDataBufferConstruct(&packet, length, e->allocator) == nullptr) {
            KEL_LOG_ERROR(kelStunLogCategory, "Error constructing received packet");
        } else {
            KelDataBufferSetLength(&packet, length);
            if (length != 0) {
                std::memcpy(KelDataBufferGetData(&packet), data, length);
            }
            HandlePacket(e, &c, &packet, info);
            KelDataBufferDestruct(&packet);
        }
        // The transport connection is destroyed after the packet has been handled, because an
        // answer sent from the callback goes through it.
        KelVectorDestruct(&c.assembly);
        KelTransportSocketDestroyConnection(socket, c.connection);
    }
    KelCallbackGuardDestruct(&c.guard);
    KelCallbackGuardLeaveCallback(&e->guard);
}

// The entries are matched by position, so their order must follow the members of
// KelTransportReceiverPlugIn.
const KelTransportReceiverPlugIn receiverPlugIn = {ReceiverNewConnection, ReceiverConnectComplete,
                                                   ReceiverConnectionClosed, ReceiverProcessData,
                                                   ReceiverProcessPacket};

// Drains a framer being replaced: messages it holds whole are collected, to
// be handled once the mutex is released.
void DrainFramer(KelStunConnection *c, Pieces *pieces) {
    // Must run while the mode still names the old framer, that is, before the mode or userFramer
    // changes. Passing no new data makes the framer deliver just what it already holds.
    KelStreamFramerDataReceived(ConnectionFramer(c), nullptr, 0, nullptr, CollectDeliver, pieces);
}

}  // namespace

KelStunEndpoint *KelStunEndpointConstruct(KelStunEndpoint *e, KelTransport *transport, KelTransportSocket *socket,
                                          KelBool requireCookie, const void *credential, KelSizeT credentialLength,
                                          KelStunEndpointMessageReceivedCallback messageReceived,
                                          KelStunEndpointNonStunPacketCallback nonStunPacketReceived,
                                          KelStunEndpointRequestFailedCallback requestFailed,
                                          KelStunEndpointNewConnectionCallback newConnection,
                                          KelStunEndpointConnectCompleteCallback connectComplete,
                                          KelStunEndpointConnectionClosedCallback connectionClosed,
                                          KelTimerManager *timerManager, void *userData, KelAllocator *allocator) {
    // The mutex comes from the given allocator too, so it is built in place and later destructed
    // by hand. On failure the constructor returns null with its parts undone, and
    // KelStunEndpointDestruct must not be called.
    void *mutexBlock = KelAllocatorAllocate(allocator, sizeof(std::recursive_mutex));
    e->mutex = mutexBlock != nullptr ? new (mutexBlock) std::recursive_mutex : nullptr;
    KelVectorConstructDefault(&e->transactions, allocator);
    KelVectorConstructDefault(&e->credential, allocator);
    const auto *cred = static_cast<const KelUint8 *>(credential);
    // The steps run left to right and stop at the first failure. The guard comes last, so the
    // cleanup below has no guard to destruct.
    const bool ok = e->mutex != nullptr &&
                    (credentialLength == 0 || KelVectorInsertRange(&e->credential, KelVectorEnd(&e->credential), cred,
                                                                   cred + credentialLength)) &&
                    KelCallbackGuardConstruct(&e->guard, allocator) != nullptr;
    if (!ok) {
        if (e->mutex != nullptr) {
            e->mutex->~recursive_mutex();
            KelAllocatorDeallocate(allocator, mutexBlock, sizeof(std::recursive_mutex));
        }
        KelVectorDestruct(&e->transactions);
        WipeAndDestruct(&e->credential);
        return nullptr;
    }
    e->transport = transport;
    e->socket = socket;
    e->receiver.base.plugIn = &receiverPlugIn;
    e->receiver.endpoint = e;
    e->requireCookie = requireCookie;
    e->messageReceived = messageReceived;
    e->nonStunPacketReceived = nonStunPacketReceived;
    e->requestFailed = requestFailed;
    // Filled in so that ReceiverNewConnection can call it without a test. The other callbacks may
    // stay null and are tested where they are called.
    e->newConnection = newConnection != nullptr ? newConnection : DefaultNewConnection;
    e->connectComplete = connectComplete;
    e->connectionClosed = connectionClosed;
    e->timerManager = timerManager;
    e->userData = userData;
    e->allocator = allocator;
    // Last, because callbacks may begin on another thread as soon as the socket starts, and they
    // use the fields set above.
    KelTransportSocketStart(socket, &e->receiver.base);
    return e;
}

// The user must close open connections first, since closing one uses the endpoint's mutex and
// allocator. Requests still outstanding are freed without a report; KelStunEndpointStopAllRequests
// beforehand gives one for each.
void KelStunEndpointDestruct(KelStunEndpoint *e) {
    // First of all, so that no callback is still using the table or the mutex while they are taken
    // apart.
    KelCallbackGuardStopCallbacks(&e->guard);
    KelTransportSocketStop(e->socket);
    for (KelStunClientState **it = KelVectorBegin(&e->transactions); it != KelVectorEnd(&e->transactions); ++it) {
        FreeState(*it);
    }
    KelVectorDestruct(&e->transactions);
    WipeAndDestruct(&e->credential);
    KelCallbackGuardDestruct(&e->guard);
    e->mutex->~recursive_mutex();
    KelAllocatorDeallocate(e->allocator, e->mutex, sizeof(std::recursive_mutex));
}

KelBool KelStunEndpointSendRequest(KelStunEndpoint *e, const KelStunMessage *request, KelStunConnection *connection,
                                   const void *key, KelSizeT keyLength, void *requestData,
                                   KelStunEndpointRequestStatus *status) {
    *status = KEL_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    // status tells why the result is false: NotSent for a failure before the transport was tried,
    // NetworkError when the send failed. In both cases requestFailed is not called, and
    // requestData stays the caller's to release.
    if (KelStunMessageGetClass(request) != KEL_STUN_MESSAGE_CLASS_Request) {
        return false;
    }
    // Held to the end, so a response that arrives on another thread right after the send has to
    // wait until the timer is started and the state complete.
    std::unique_lock<std::recursive_mutex> lock(*e->mutex);
    void *block = KelAllocatorAllocate(e->allocator, sizeof(KelStunClientState));
    if (block == nullptr) {
        return false;
    }
    auto *s = new (block) KelStunClientState;
    s->endpoint = e;
    // What FreeState takes apart is constructed from here on, before the first failure path that
    // calls it.
    KelDataBufferConstructCopy(&s->transactionId, KelStunMessageGetTransactionId(request));
    KelDataBufferConstruct(&s->request, 0, e->allocator);
    KelTimerConstruct(&s->timer, Expiry, s, e->timerManager);
    KelVectorConstructDefault(&s->key, e->allocator);
    const auto *keyBytes = static_cast<const KelUint8 *>(key);
    if (key != nullptr && keyLength != 0 &&
        !KelVectorInsertRange(&s->key, KelVectorEnd(&s->key), keyBytes, keyBytes + keyLength)) {
        FreeState(s);
        return false;
    }
    // The schedule starts from now; TransmitRequest adds the first wait to it.
    s->nextExpiry = KelTimeGetCurrentMonotonicTime();
    s->connection = connection;
    s->transmissions = 0;
    s->requestData = requestData;
    s->stopping = false;
    // Encoded once. Retransmissions send these same bytes, so they carry the same ID and
    // attributes, and the caller may release its message after this call.
    if (!KelStunMessageEncode(request, &s->request, e->allocator)) {
        FreeState(s);
        return false;
    }
    // A second request with an ID still outstanding is refused, because a response could not tell
    // the two apart.
    if (Find(e, &s->transactionId) != nullptr || !KelVectorPushBack(&e->transactions, &s)) {
        FreeState(s);
        return false;
    }
    if (!TransmitRequest(s)) {
        *status = KEL_STUN_ENDPOINT_REQUEST_STATUS_NetworkError;
        KEL_LOG_INFO(kelStunLogCategory, "STUN endpoint %p: request transmission failed, status=%d",
                     static_cast<void *>(e), static_cast<int>(*status));
        // Out of the table first, or a later lookup would reach freed memory.
        Forget(e, s);
        FreeState(s);
        return false;
    }
    KelTimerStartAbsolute(&s->timer, s->nextExpiry);
    return true;
}

// An extra send at the user's wish. It counts toward the limit but leaves the timer as set: after
// the first send at 0 ms, a call at 50 ms raises the count to 2, and the timer at 100 ms sends
// again and then waits 400 ms. On a reliable transport it is refused, as the one send is already
// used.
KelBool KelStunEndpointRetransmitRequest(KelStunEndpoint *e, const KelDataBuffer *id) {
    std::lock_guard<std::recursive_mutex> lock(*e->mutex);
    KelStunClientState *s = Find(e, id);
    if (s == nullptr) {
        KEL_LOG_DEBUG(kelStunLogCategory, "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                      static_cast<void *>(e), IdText(id).c_str());
        return false;
    }
    if (s->stopping) {
        KEL_LOG_DEBUG(kelStunLogCategory, "STUN endpoint %p: transaction is stopping, not retransmitting transaction ID %s.",
                      static_cast<void *>(e), IdText(id).c_str());
        return false;
    }
    if (s->transmissions >= MaxTransmissions(e)) {
        KEL_LOG_DEBUG(kelStunLogCategory, "STUN endpoint %p: max retransmission count reached, not retransmitting transaction ID %s.",
                      static_cast<void *>(e), IdText(id).c_str());
        return false;
    }
    KEL_LOG_DEBUG(kelStunLogCategory, "STUN endpoint %p: retransmitting transaction ID %s.", static_cast<void *>(e),
                  IdText(id).c_str());
    if (!Transmit(e, s->connection, &s->request)) {
        return false;
    }
    ++s->transmissions;
    return true;
}

// Ends one request and reports it as Stopped. The report is made inside this call, after the state
// is freed and with the mutex released.
KelBool KelStunEndpointStopRequest(KelStunEndpoint *e, const KelDataBuffer *id) {
    std::unique_lock<std::recursive_mutex> lock(*e->mutex);
    KelStunClientState *s = Find(e, id);
    if (s == nullptr) {
        KEL_LOG_DEBUG(kelStunLogCategory, "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                      static_cast<void *>(e), IdText(id).c_str());
        return false;
    }
    if (s->stopping) {
        KEL_LOG_DEBUG(kelStunLogCategory, "STUN endpoint %p: transaction ID %s is already stopping.",
                      static_cast<void *>(e), IdText(id).c_str());
        return false;
    }
    KEL_LOG_DEBUG(kelStunLogCategory, "STUN endpoint %p: stopping transaction ID %s.", static_cast<void *>(e),
                  IdText(id).c_str());
    // The order is the same as for a response in HandlePacket: mark, release the mutex, stop the
    // timer, then remove.
    s->stopping = true;
    lock.unlock();
    KelTimerStop(&s->timer);
    lock.lock();
    Forget(e, s);
    lock.unlock();
    void *requestData = s->requestData;
    FreeState(s);
    if (e->requestFailed != nullptr) {
        e->requestFailed(e, KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped, requestData);
    }
    return true;
}

// Returns false when there was nothing to stop. The reports are made inside this call, one after
// another.
KelBool KelStunEndpointStopAllRequests(KelStunEndpoint *e) {
    KelVector<KelStunClientState *> old;
    KelVectorConstructDefault(&old, e->allocator);
    {
        std::lock_guard<std::recursive_mutex> lock(*e->mutex);
        if (KelVectorEmpty(&e->transactions)) {
            KelVectorDestruct(&old);
            return false;
        }
        // The whole table is taken at once, so a request sent from one of the reports goes into
        // the new, empty table and is not stopped by this loop.
        KelVectorSwap(&old, &e->transactions);
        // All are marked before the first timer is stopped. A timer that fires while an earlier
        // request is being reported then finds its own request stopping and sends nothing.
        for (KelStunClientState **it = KelVectorBegin(&old); it != KelVectorEnd(&old); ++it) {
            (*it)->stopping = true;
        }
    }
    for (KelStunClientState **it = KelVectorBegin(&old); it != KelVectorEnd(&old); ++it) {
        KelStunClientState *s = *it;
        KEL_LOG_DEBUG(kelStunLogCategory, "STUN endpoint %p: stopping transaction ID %s.", static_cast<void *>(e),
                      IdText(&s->transactionId).c_str());
        KelTimerStop(&s->timer);
        void *requestData = s->requestData;
        FreeState(s);
        if (e->requestFailed != nullptr) {
            e->requestFailed(e, KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped, requestData);
        }
    }
    KelVectorDestruct(&old);
    return true;
}

// Used for messages that leave no state behind: one that gets lost is not sent again from here. If
// encoding fails, nothing is sent.
static KelBool EncodeAndTransmit(KelStunEndpoint *e, const KelStunMessage *m, KelStunConnection *c) {
    KelDataBuffer bytes;
    KelDataBufferConstruct(&bytes, 0, e->allocator);
    std::lock_guard<std::recursive_mutex> lock(*e->mutex);
    KelBool ok = KelStunMessageEncode(m, &bytes, e->allocator) && Transmit(e, c, &bytes);
    KelDataBufferDestruct(&bytes);
    return ok;
}

KelBool KelStunEndpointSendResponse(KelStunEndpoint *e, const KelStunMessage *response, KelStunConnection *c,
                                    KelBool remember) {
    // There is no store of sent responses to answer a repeated request from, so the caller must
    // pass false.
    KEL_ASSERT(!remember);
    KelUint16 cls = KelStunMessageGetClass(response);
    if (cls != KEL_STUN_MESSAGE_CLASS_SuccessResponse && cls != KEL_STUN_MESSAGE_CLASS_ErrorResponse) {
        return false;
    }
    return EncodeAndTransmit(e, response, c);
}

// An indication has no response, so no transaction is recorded for it.
KelBool KelStunEndpointSendIndication(KelStunEndpoint *e, const KelStunMessage *indication, KelStunConnection *c) {
    if (KelStunMessageGetClass(indication) != KEL_STUN_MESSAGE_CLASS_Indication) {
        return false;
    }
    return EncodeAndTransmit(e, indication, c);
}

KelBool KelStunEndpointSendNonStunPacket(KelStunEndpoint *e, const void *data, KelSizeT length,
                                         KelStunConnection *c) {
    // The descriptor holds a pointer that is not const, hence the cast.
    KelBufferDescriptor d{const_cast<void *>(data), length};
    return KelStunEndpointSendNonStunPacketMsg(e, &d, 1, c);
}

KelBool KelStunEndpointSendNonStunPacketMsg(KelStunEndpoint *e, const KelBufferDescriptor *buffers, KelSizeT count,
                                            KelStunConnection *c) {
    std::lock_guard<std::recursive_mutex> lock(*e->mutex);
    // The endpoint's own framer handles STUN messages, so other data on a stream needs a framer
    // from the user. OwnFramer, StreamNoFramer and Closed all give false.
    switch (c->mode) {
    case KEL_STUN_CONNECTION_MODE_Connectionless:
    case KEL_STUN_CONNECTION_MODE_Framed:
        return KelTransportConnectionSendMsg(c->connection, buffers, count);
    case KEL_STUN_CONNECTION_MODE_UserFramer:
        return KelStreamFramerSendMsg(c->userFramer, buffers, count, true, FramerSendCallback, c);
    default:
        return false;
    }
}

KelStunConnection *KelStunEndpointOpenConnection(KelStunEndpoint *e, const KelTransportAddress *remote,
                                                 KelStreamFramer *framer, void *userData,
                                                 KelConnectionStatus *status) {
    std::lock_guard<std::recursive_mutex> lock(*e->mutex);
    KelTransport *t = KelTransportAddressGetTransport(remote);
    // An address made by another transport object is accepted when the names are equal. A mismatch
    // returns null and leaves status as the caller set it.
    if (t != e->transport && (t == nullptr || std::strcmp(KelTransportGetName(t), KelTransportGetName(e->transport)) != 0)) {
        return nullptr;
    }
    KelStunConnection *c = NewStunConnection(e);
    if (c == nullptr) {
        return nullptr;
    }
    if (c->mode == KEL_STUN_CONNECTION_MODE_StreamNoFramer) {
        // The given framer stays the user's and must outlast its use here. On transports that keep
        // packet boundaries it is ignored.
        if (framer != nullptr) {
            c->userFramer = framer;
            c->mode = KEL_STUN_CONNECTION_MODE_UserFramer;
        } else {
            KelStunStreamFramerConstruct(&c->ownFramer, e->allocator);
            c->mode = KEL_STUN_CONNECTION_MODE_OwnFramer;
        }
    }
    // Set, like the mode, before the transport connection is made, since the transport may call
    // back with c once that exists.
    c->userData = userData;
    KelConnectionStatus ignored;
    c->connection = KelTransportSocketCreateConnection(e->socket, remote, c, status != nullptr ? status : &ignored);
    if (c->connection == nullptr) {
        KEL_LOG_DEBUG(kelStunLogCategory, "STUN connection open failed");
        FreeStunConnection(e, c);
        return nullptr;
    }
    KEL_LOG_DEBUG(kelStunLogCategory, "STUN connection %p open succeeded, transport connection=%p, status=%d",
                  static_cast<void *>(c), static_cast<void *>(c->connection), status != nullptr ? static_cast<int>(*status) : -1);
    return c;
}

namespace {

// Stops the requests sent on c, each as KelStunEndpointStopRequest would:
// their retransmission timers would otherwise send on c after it is freed.
// One at a time, so nothing is allocated and the mutex is not held while the
// user hears of a stop.
void StopRequestsOfConnection(KelStunEndpoint *e, KelStunConnection *c) {
    // The search starts over in each round, because the table may change while the mutex is
    // released. Requests already marked are left to the path that marked them.
    for (;;) {
        KelStunClientState *s = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(*e->mutex);
            for (KelStunClientState **it = KelVectorBegin(&e->transactions); it != KelVectorEnd(&e->transactions);
                 ++it) {
                if ((*it)->connection == c && !(*it)->stopping) {
                    s = *it;
                    break;
                }
            }
            if (s == nullptr) {
                return;
            }
            KEL_LOG_DEBUG(kelStunLogCategory, "STUN endpoint %p: connection %p closed, stopping transaction ID %s.",
                          static_cast<void *>(e), static_cast<void *>(c), IdText(&s->transactionId).c_str());
            s->stopping = true;
            // Removed in the same locked section that found it, so no later lookup returns it
            // while its timer is being stopped.
            Forget(e, s);
        }
        KelTimerStop(&s->timer);
        void *requestData = s->requestData;
        FreeState(s);
        if (e->requestFailed != nullptr) {
            e->requestFailed(e, KEL_STUN_ENDPOINT_REQUEST_STATUS_Stopped, requestData);
        }
    }
}

}  // namespace

void KelStunEndpointCloseConnection(KelStunEndpoint *e, KelStunConnection *c) {
    // Inside a callback of c the stop returns at once: the callback still
    // uses c, and the last one to leave frees it.
    const bool inside = KelCallbackGuardInCallbackThread(&c->guard);
    // After this no new callback enters for c. Called from outside, it also waits for the running
    // ones, which is why c can be freed directly at the end.
    KelCallbackGuardStopCallbacks(&c->guard);
    KelTransportSocketDestroyConnection(e->socket, c->connection);
    {
        std::lock_guard<std::recursive_mutex> lock(*e->mutex);
        // The framer goes now and the mode with it, so the later FreeStunConnection finds nothing
        // left to destruct.
        if (c->mode == KEL_STUN_CONNECTION_MODE_OwnFramer) {
            KelStunStreamFramerDestruct(&c->ownFramer);
        }
        c->mode = KEL_STUN_CONNECTION_MODE_Closed;  // nothing more is sent on it
        c->connection = nullptr;
    }
    // A request the user sends on c from a stop report fails at once: c is
    // closed by then.
    StopRequestsOfConnection(e, c);
    if (!inside) {
        FreeStunConnection(e, c);
        return;
    }
    // LeaveBoth sees this when the last callback leaves and then frees c. Until then c can still
    // be read, HandlePieces drops the remaining pieces, and sends on it fail.
    c->closePending = true;
}

// A null framer asks for the endpoint's own. Messages the old framer already holds whole are
// handled before this returns, so user callbacks may run inside the call.
KelBool KelStunEndpointSetConnectionStreamFramer(KelStunEndpoint *e, KelStunConnection *c, KelStreamFramer *framer) {
    Pieces pieces(e->allocator);
    {
        std::lock_guard<std::recursive_mutex> lock(*e->mutex);
        switch (c->mode) {
        case KEL_STUN_CONNECTION_MODE_Connectionless:
        case KEL_STUN_CONNECTION_MODE_Framed:
            // These transports keep packet boundaries, so the framer is not needed and the call
            // counts as done.
            return true;
        case KEL_STUN_CONNECTION_MODE_OwnFramer:
            if (framer == nullptr) {
                return true;
            }
            // Collected before the framer is destructed, or the messages it holds would be lost.
            DrainFramer(c, &pieces);
            KelStunStreamFramerDestruct(&c->ownFramer);
            c->userFramer = framer;
            c->mode = KEL_STUN_CONNECTION_MODE_UserFramer;
            break;
        case KEL_STUN_CONNECTION_MODE_UserFramer:
            if (framer == c->userFramer) {
                return true;
            }
            // The old framer is drained but not destructed, because it belongs to the user.
            DrainFramer(c, &pieces);
            [[fallthrough]];
        default:
            // A stream that had no framer yet arrives here directly, with nothing to drain.
            if (framer != nullptr) {
                c->userFramer = framer;
                c->mode = KEL_STUN_CONNECTION_MODE_UserFramer;
            } else {
                KelStunStreamFramerConstruct(&c->ownFramer, e->allocator);
                c->mode = KEL_STUN_CONNECTION_MODE_OwnFramer;
            }
            break;
        }
    }
    // The packet info that came with these bytes was not kept, so the callbacks get null for it.
    HandlePieces(e, c, pieces, nullptr);
    return true;
}
