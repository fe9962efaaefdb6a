// The packet envelope of the protocol stack: the generated binding of
// Schema/KelPacket.xsd (KelPacket, KelContent, KelRequest, KelResponse, the
// packet schema tables and the version functions).
//
// One packet carries requests, responses and acknowledgements in document
// order. Request and response bodies are the layer above's XML documents,
// kept and written back verbatim. A sender always writes version 2
// (KelPacketGetVersionNumber); a receiver drops a packet whose version
// differs (KelPacketCheckVersion).
#ifndef KEL_PROTOCOLSTACK_KELPACKET_H
#define KEL_PROTOCOLSTACK_KELPACKET_H

#include "Kel/ProtocolStack/KelPacketSchema.h"

#endif
