/*
 * Carries packet text between a transport connection and the protocol stack. Received bytes go
 * through KelStackConnectionParse, straight to ParsePiece if the transport is framed and through
 * the packet framer if not. ParsePiece feeds one parser piece by piece, and that parser calls
 * KelStackConnectionProcessPacket, which finds the remote entity and passes the packet on. Sending
 * takes the same fork in the other direction. Both constructors share ConstructCommon, which sets
 * up parser and framer before a connection is stored, and KelStackConnectionDestruct undoes this
 * in reverse.
 */
#include "Kel/ProtocolStack/KelStackConnection.h"

#include "Kel/Os/KelLog.h"
#include "Kel/ProtocolStack/KelPacket.h"
#include "Kel/ProtocolStack/KelProtocolStack.h"
#include "Kel/ProtocolStack/KelProtocolStackLog.h"
#include "Kel/ProtocolStack/KelRemoteEntity.h"
#include "Kel/Xml/KelUtf8Stream.h"

namespace {

// One received piece of a packet, read by the incremental parser: at its end
// "no byte now" unless it ends the packet.
struct Piece {
    const KelUint8 *bytes;
    KelSizeT length;
    KelSizeT position;
    KelBool last;
};

KelInt ReadPiece(KelUtf8Stream *stream, KelUint8 *byte) {
    Piece *p = static_cast<Piece *>(stream->userData);
    if (p->position < p->length) {
        *byte = p->bytes[p->position++];
        return kelUtf8StreamByte;
    }
    return p->last ? kelUtf8StreamEnd : kelUtf8StreamNoByte;
}

// Hands over the whole unread rest at once, without copying. If ReadPiece has taken 3 of 10 bytes,
// this yields a pointer to the fourth and a count of 7. The shared position then equals length, so
// either reader reports the end state next.
KelInt ReadPieceSpan(KelUtf8Stream *stream, const KelUint8 **bytes, KelSizeT *count) {
    Piece *p = static_cast<Piece *>(stream->userData);
    if (p->position < p->length) {
        *bytes = p->bytes + p->position;
        *count = p->length - p->position;
        p->position = p->length;
        return kelUtf8StreamByte;
    }
    return p->last ? kelUtf8StreamEnd : kelUtf8StreamNoByte;
}

// Parser state lives in the connection and carries over from piece to piece, while the stream and
// Piece exist for this call alone and point into the caller's buffer.
void ParsePiece(KelStackConnection *sc, const KelUint8 *bytes, KelSizeT length, KelBool complete) {
    KEL_LOG_RECEIVED(kelProtocolStackLogCategory, "Received data (Packet %s)", complete ? "complete" : "incomplete");
    // The bytes carry their own length and need no terminator, hence the precision argument, which
    // printf-style formats take as an int.
    KEL_LOG_RECEIVED(kelProtocolStackLogCategory, "%.*s", static_cast<int>(length),
                     reinterpret_cast<const char *>(bytes));
    if (!sc->discarding) {
        Piece piece{bytes, length, 0, complete};
        KelUtf8Stream stream;
        KelUtf8StreamConstruct(&stream, ReadPiece, &piece);
        KelUtf8StreamSetSpanReader(&stream, ReadPieceSpan);
        if (!KelXsdParserParse(&sc->parser, &stream)) {
            // The rest of a broken message must not reach the parser. With an error in the second
            // of three pieces, the third is skipped, and its complete flag makes the next message
            // parse again.
            sc->discarding = true;
            KEL_LOG_ERROR(kelProtocolStackLogCategory, "Syntax Error: Line %u, Column %u. %s",
                          sc->parser.tokenizer.line, sc->parser.tokenizer.column,
                          KelStringGetCStr(&sc->parser.tokenizer.message));
        }
    }
    // Runs for discarded messages too; otherwise one syntax error would silence the connection for
    // good.
    if (complete) {
        sc->discarding = false;
        // The next message is a new document, whatever this one left open.
        KelXsdParserReset(&sc->parser);
    }
}

// Framer callback: userData is the connection that KelStackConnectionParse passed in.
void DoParseFramed(KelStreamFramer *, const KelUint8 *data, KelSizeT length, KelBool complete,
                   const KelTransportPacketInfo *, void *userData) {
    ParsePiece(static_cast<KelStackConnection *>(userData), data, length, complete);
}

KelBool SendFramedDataOnConnection(KelStreamFramer *, const KelBufferDescriptor *buffers, KelSizeT count,
                                   void *userData) {
    return KelTransportConnectionSendMsg(static_cast<KelStackConnection *>(userData)->connection, buffers, count);
}

// Sets up what both directions share. On failure it returns null with nothing left constructed. It
// leaves attachState and hasPeer to the callers.
KelStackConnection *ConstructCommon(KelStackConnection *sc, KelProtocolStack *stack, KelTransport *transport,
                                    KelTransportSocket *socket) {
    KelAllocator *allocator = stack->allocator;
    if (KelXsdParserConstruct(&sc->parser, KelPacketGetSchema(), allocator) == nullptr) {
        return nullptr;
    }
    KelXsdParserRegisterRootCallback(&sc->parser, KelStackConnectionProcessPacket, sc);
    // The stack's receive limit goes to the framer here, so it has to be set before connections
    // are constructed.
    if (KelPacketStreamFramerConstructEx(&sc->framer, false, stack->receiveLimit, allocator) == nullptr) {
        KelXsdParserDestruct(&sc->parser);
        return nullptr;
    }
    sc->discarding = false;
    sc->newConnectionNode = nullptr;
    sc->createdTime = 0;
    sc->remote = nullptr;
    sc->stack = stack;
    sc->transport = transport;
    sc->socket = socket;
    sc->connection = nullptr;
    return sc;
}

void DestructCommon(KelStackConnection *sc) {
    KelPacketStreamFramerDestruct(&sc->framer);
    KelXsdParserDestruct(&sc->parser);
}

}  // namespace

KelStackConnection *KelStackConnectionConstructOutbound(KelStackConnection *sc, KelProtocolStack *stack,
                                                        KelTransport *transport, KelTransportSocket *socket,
                                                        KelRemoteEntity *remote, const KelTransportAddress *address,
                                                        KelConnectionStatus *status) {
    *status = KEL_CONNECTIONSTATUS_CLOSED;
    if (ConstructCommon(sc, stack, transport, socket) == nullptr) {
        return nullptr;
    }
    sc->attachState = kelStackConnectionAttached;
    sc->hasPeer = false;
    sc->remote = remote;
    // The connection gets sc as its user data here, so the parser, framer and attach fields are
    // filled in first.
    sc->connection = KelTransportSocketCreateConnection(socket, address, sc, status);
    if (sc->connection == nullptr) {
        KEL_LOG_ERROR(kelProtocolStackLogCategory, "Could not create connection to %s", KelRemoteEntityGetUri(remote));
        *status = KEL_CONNECTIONSTATUS_CLOSED;
        // There is no connection to destroy yet, so only the shared parts are undone. The memory
        // of sc stays with the caller.
        DestructCommon(sc);
        return nullptr;
    }
    return sc;
}

KelStackConnection *KelStackConnectionConstructInbound(KelStackConnection *sc, KelProtocolStack *stack,
                                                       KelTransport *transport, KelTransportSocket *socket,
                                                       KelTransportConnection *connection) {
    // On failure the accepted connection is neither stored nor destroyed, so it remains the
    // caller's.
    if (ConstructCommon(sc, stack, transport, socket) == nullptr) {
        return nullptr;
    }
    sc->attachState = kelStackConnectionNew;
    sc->createdTime = KelTimeGetCurrentMonotonicTime();
    sc->hasPeer = false;
    sc->connection = connection;
    return sc;
}

void KelStackConnectionDestruct(KelStackConnection *sc) {
    // The connection goes first, while the parser and framer that its received data would use
    // still exist.
    if (sc->connection != nullptr) {
        KelTransportSocketDestroyConnection(sc->socket, sc->connection);
        sc->connection = nullptr;
    }
    DestructCommon(sc);
}

// A framed transport keeps message borders itself. Over a byte stream the framer adds them and
// sends through SendFramedDataOnConnection.
KelBool KelStackConnectionSend(KelStackConnection *sc, const char *bytes, KelSizeT length) {
    if (KelTransportIsFramed(sc->transport)) {
        return KelTransportConnectionSend(sc->connection, bytes, length);
    }
    return KelStreamFramerSend(KelPacketStreamFramerGetStreamFramer(&sc->framer), bytes, length, true,
                               SendFramedDataOnConnection, sc);
}

KelBool KelStackConnectionParse(KelStackConnection *sc, const KelUint8 *bytes, KelSizeT length, KelBool complete,
                                const KelTransportPacketInfo *packetInfo) {
    if (KelTransportIsFramed(sc->transport)) {
        // A syntax error is not reported to the caller: it costs the message, not the connection,
        // so the result is true.
        ParsePiece(sc, bytes, length, complete);
        return true;
    }
    return KelStreamFramerDataReceived(KelPacketStreamFramerGetStreamFramer(&sc->framer), bytes, length, packetInfo,
                                       DoParseFramed, sc);
}

KelSizeT KelStackConnectionGetAddress(KelStackConnection *sc, char *buffer, KelSizeT size) {
    return KelTransportConnectionGetRemoteAddressStr(sc->connection, buffer, size);
}

KelConnectionStatus KelStackConnectionGetSendStatus(KelStackConnection *sc) {
    return KelTransportConnectionGetStatus(sc->connection);
}

KelBool KelStackConnectionProcessPacket(KelXsdParser *, void *root, void *userData) {
    KelStackConnection *sc = static_cast<KelStackConnection *>(userData);
    KelPacket *packet = static_cast<KelPacket *>(root);
    // Picks the remote entity by the packet's source URI. With none, the packet is dropped, yet
    // the result stays true.
    KelRemoteEntity *remote = KelProtocolStackAttachConnection(sc->stack, KelPacketGetSrcUriAttribute(packet), sc);
    if (remote != nullptr) {
        KelRemoteEntityProcessPacket(remote, packet);
        // Gives up the reference held while the packet was processed; remote must not be used
        // after this.
        KelRemoteEntityRemoveReference(remote);
    }
    return true;
}
