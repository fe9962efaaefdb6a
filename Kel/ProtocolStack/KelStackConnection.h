// The protocol stack's side of one transport connection: one the stack
// opened to a peer (outbound) or one a peer opened to a listener (inbound).
// It sends whole packet texts (framed with the packet framer over byte
// streams) and parses received bytes incrementally into packets, handing
// each complete packet to the remote entity of its srcUri. It is its
// connection's user data.
#ifndef KEL_PROTOCOLSTACK_KELSTACKCONNECTION_H
#define KEL_PROTOCOLSTACK_KELSTACKCONNECTION_H

#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelPacketStreamFramer.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Xml/KelXsdParser.h"

struct KelProtocolStack;
struct KelRemoteEntity;
struct KelStackConnectionNode;

// Attach states, guarded by the stack's mutex.
inline constexpr KelInt32 kelStackConnectionNew = 0;       // inbound, in the stack's new-connection list
inline constexpr KelInt32 kelStackConnectionAttached = 1;  // belongs to a remote entity
inline constexpr KelInt32 kelStackConnectionDetached = 2;  // its remote entity was stopped or released
inline constexpr KelInt32 kelStackConnectionClosing = 3;   // the stack is destroying it

struct KelStackConnection {
    KelXsdParser parser;          // over the packet schema; root callback KelStackConnectionProcessPacket
    KelPacketStreamFramer framer; // partial delivery, bounded by the stack's receive limit
    KelBool discarding;           // after a parse error, until its message ends
    KelInt32 attachState;
    KelStackConnectionNode *newConnectionNode;
    KelTime createdTime;  // acceptance of an inbound connection
    KelBool hasPeer;      // inbound: the peer's address is known
    KelSocketAddress peer;
    KelRemoteEntity *remote;
    KelProtocolStack *stack;
    KelTransport *transport;
    KelTransportSocket *socket;
    KelTransportConnection *connection;
};

// Attached to remote; creates the transport connection. Null (logged "Could
// not create connection to %s") when it cannot even start.
KelStackConnection *KelStackConnectionConstructOutbound(KelStackConnection *sc, KelProtocolStack *stack,
                                                        KelTransport *transport, KelTransportSocket *socket,
                                                        KelRemoteEntity *remote, const KelTransportAddress *address,
                                                        KelConnectionStatus *status);
KelStackConnection *KelStackConnectionConstructInbound(KelStackConnection *sc, KelProtocolStack *stack,
                                                       KelTransport *transport, KelTransportSocket *socket,
                                                       KelTransportConnection *connection);
// Destroys the transport connection through its socket, then the framer and parser.
void KelStackConnectionDestruct(KelStackConnection *sc);

KelBool KelStackConnectionSend(KelStackConnection *sc, const char *bytes, KelSizeT length);
// False when the framing is broken or too long: the stack closes the connection.
KelBool KelStackConnectionParse(KelStackConnection *sc, const KelUint8 *bytes, KelSizeT length, KelBool complete,
                                const KelTransportPacketInfo *packetInfo);
KelSizeT KelStackConnectionGetAddress(KelStackConnection *sc, char *buffer, KelSizeT size);
KelConnectionStatus KelStackConnectionGetSendStatus(KelStackConnection *sc);

KelBool KelStackConnectionProcessPacket(KelXsdParser *parser, void *packet, void *sc);

#endif
