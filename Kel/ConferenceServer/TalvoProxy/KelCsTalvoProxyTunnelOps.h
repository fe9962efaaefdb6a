// The connection operations every tunnelling transport (proxy-server TCP,
// web proxy) forwards to its base connection, written once. Traits supplies,
// as static functions of the transport's connection record C:
//   KelMutex *Mutex(C *)                       the connection's mutex
//   bool IsOpen(C *), IsClosed(C *)            the tunnel is open (or passes through); closed
//   KelTransportConnection *OpenBase(C *)      the base connection while the tunnel is open, else null
//   KelTransportConnection *LiveBase(C *)      the base connection unless closed, else null
//   bool Wrap(C *, const KelTransportAddress *base, KelTransportAddress *out)
//                                              a base address as an address of the transport
//   KelInt Log(); const char *const kShuttingDown  the shut-down line, given the connection and its base
// Each operation runs under the connection's mutex.
#ifndef KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYTUNNELOPS_H
#define KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYTUNNELOPS_H

#include <new>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyOuter.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelTypes.h"

template <typename C, typename Traits>
struct KelCsTalvoProxyTunnelOps {
    static C *Of(KelTransportConnection *c) { return reinterpret_cast<C *>(c); }

    // The base connection's local or remote address, wrapped; false unless open.
    template <typename Get>
    static KelBool Address(KelTransportConnection *connection, KelTransportAddress *address, Get get) {
        C *c = Of(connection);
        KelMutexLocker lock(Traits::Mutex(c));
        KelTransportConnection *base = Traits::OpenBase(c);
        KelTransportAddress a;
        if (base == nullptr || !get(base, &a)) {
            return false;
        }
        bool ok = Traits::Wrap(c, &a, address);
        KelTransportAddressDestruct(&a);
        return ok;
    }
    static KelBool GetLocalAddress(KelTransportConnection *c, KelTransportAddress *address) {
        return Address(c, address, KelTransportConnectionGetLocalAddress);
    }
    static KelBool GetRemoteAddress(KelTransportConnection *c, KelTransportAddress *address) {
        return Address(c, address, KelTransportConnectionGetRemoteAddress);
    }
    static KelSizeT GetRemoteAddressStr(KelTransportConnection *connection, char *buffer, KelSizeT size) {
        C *c = Of(connection);
        KelMutexLocker lock(Traits::Mutex(c));
        KelTransportConnection *base = Traits::OpenBase(c);
        if (base == nullptr) {
            if (size > 0) {
                buffer[0] = '\0';
            }
            return 0;
        }
        return KelTransportConnectionGetRemoteAddressStr(base, buffer, size);
    }

    // The base connection's status while open; closed, or in progress before.
    static KelConnectionStatus GetStatus(KelTransportConnection *connection) {
        C *c = Of(connection);
        KelMutexLocker lock(Traits::Mutex(c));
        if (Traits::IsOpen(c)) {
            KelTransportConnection *base = Traits::OpenBase(c);
            return base == nullptr ? KEL_CONNECTIONSTATUS_CLOSED : KelTransportConnectionGetStatus(base);
        }
        return Traits::IsClosed(c) ? KEL_CONNECTIONSTATUS_CLOSED : KEL_CONNECTIONSTATUS_INPROGRESS;
    }
    // Shuts the base connection down while open.
    static void ShutDown(KelTransportConnection *connection) {
        C *c = Of(connection);
        KelMutexLocker lock(Traits::Mutex(c));
        KelTransportConnection *base = Traits::OpenBase(c);
        if (base != nullptr) {
            KEL_LOG_INFO(Traits::Log(), Traits::kShuttingDown, static_cast<void *>(c), static_cast<void *>(base));
            KelTransportConnectionShutDown(base);
        }
    }

    // Forwarded while a base connection lives; the generic operation's
    // default when the base lacks the entry.
    template <typename V, KelBool (*Call)(KelTransportConnection *, V)>
    static KelBool Forward(KelTransportConnection *connection, V value) {
        C *c = Of(connection);
        KelMutexLocker lock(Traits::Mutex(c));
        KelTransportConnection *base = Traits::LiveBase(c);
        return base != nullptr && Call(base, value);
    }

    // Fills the forwarded entries of a connection table; the caller gives
    // status, shut-down and the sends.
    static KelTransportConnectionPlugIn *Construct(KelTransportConnectionPlugIn *plugIn,
                                                   decltype(KelTransportConnectionPlugIn::GetStatus) getStatus,
                                                   decltype(KelTransportConnectionPlugIn::ShutDown) shutDown,
                                                   decltype(KelTransportConnectionPlugIn::Send) send,
                                                   decltype(KelTransportConnectionPlugIn::SendMsg) sendMsg) {
        return KelTransportConnectionPlugInConstruct(
            plugIn, getStatus, shutDown, send, sendMsg, GetLocalAddress, GetRemoteAddress, GetRemoteAddressStr,
            Forward<KelInt *, KelTransportConnectionGetSendBufferSize>,
            Forward<KelInt, KelTransportConnectionSetSendBufferSize>,
            Forward<KelInt *, KelTransportConnectionGetRecvBufferSize>,
            Forward<KelInt, KelTransportConnectionSetRecvBufferSize>,
            Forward<KelInt *, KelTransportConnectionGetPrecedence>, Forward<KelInt, KelTransportConnectionSetPrecedence>,
            Forward<KelBool *, KelTransportConnectionGetBackgroundable>,
            Forward<KelBool, KelTransportConnectionSetBackgroundable>);
    }
};

// The socket operations every tunnelling transport forwards to its base
// socket, written once. Traits supplies, as static members for the
// transport's socket record S (which has header, baseSocket, receiverWord,
// receiver and transport):
//   KelInt Log()                               the log category of the lines
//   const char *const kStarting, kStopping     the lines, given the socket and a base pointer
//   void *LogBase(S *)                         the base pointer those lines print
//   bool Wrap(S *, const KelTransportAddress *base, KelTransportAddress *out)
//                                              a base address as an address of the transport
template <typename S, typename Traits>
struct KelCsTalvoProxySocketOps {
    static S *Of(KelTransportSocket *s) { return reinterpret_cast<S *>(s); }

    // A socket record of transport t (with outer, allocator, socketPlugIn and
    // receiverPlugIn) over a new base socket made as KelCsTalvoProxyOuterCreateSocket
    // says; the caller sets the record's own fields. Null when local is not an
    // address of t or a part cannot be made.
    template <typename T>
    static S *Create(T *t, const KelTransportAddress *local, const char *logPrefix, const char *proxyKind) {
        auto *d = local == nullptr
                      ? nullptr
                      : static_cast<KelCsTalvoProxyTunnelAddressData *>(KelTransportAddressGetPlugInData(local));
        if (d == nullptr || local->transport != &t->base) {
            return nullptr;
        }
        KelTransportSocket *base = KelCsTalvoProxyOuterCreateSocket(&t->outer, local, &d->underlying, logPrefix,
                                                                    proxyKind);
        if (base == nullptr) {
            return nullptr;
        }
        void *block = KelAllocatorAllocate(t->allocator, sizeof(S));
        if (block == nullptr) {
            KelTransportDestroySocket(t->outer.outer, base);
            return nullptr;
        }
        auto *s = new (block) S;
        s->baseSocket = base;
        KelTransportSocketConstructBase(&s->header, &t->socketPlugIn);
        KelTransportReceiverConstructBase(&s->receiverWord, &t->receiverPlugIn);
        s->transport = t;
        s->receiver = nullptr;
        return s;
    }

    static KelBool Start(KelTransportSocket *socket, KelTransportReceiver *receiver) {
        S *s = Of(socket);
        KEL_LOG_INFO(Traits::Log(), Traits::kStarting, static_cast<void *>(s), Traits::LogBase(s));
        s->receiver = receiver;
        return KelTransportSocketStart(s->baseSocket, &s->receiverWord);
    }
    static void Stop(KelTransportSocket *socket) {
        S *s = Of(socket);
        KEL_LOG_INFO(Traits::Log(), Traits::kStopping, static_cast<void *>(s), Traits::LogBase(s));
        KelTransportSocketStop(s->baseSocket);
        s->receiver = nullptr;
    }
    static KelBool GetLocalAddress(KelTransportSocket *socket, KelTransportAddress *address) {
        S *s = Of(socket);
        KelTransportAddress base;
        if (!KelTransportSocketGetLocalAddress(s->baseSocket, &base)) {
            return false;
        }
        bool ok = Traits::Wrap(s, &base, address);
        KelTransportAddressDestruct(&base);
        return ok;
    }
    static KelBool GetPrecedence(KelTransportSocket *socket, KelInt *precedence) {
        return KelTransportSocketGetPrecedence(Of(socket)->baseSocket, precedence);
    }
    static KelBool SetPrecedence(KelTransportSocket *socket, KelInt precedence) {
        return KelTransportSocketSetPrecedence(Of(socket)->baseSocket, precedence);
    }
    static KelBool CheckAddressCompatibility(KelTransportSocket *, const KelTransportAddress *) { return true; }
};

#endif
