// The proxy server's tunnelling messages, both ends: builders for every
// message a client or the server sends, and readers for their bodies.
//
// A message is a 16-byte header (32-bit type, 32-bit parameter, 8 reserved
// zero bytes; big-endian) and a body. The header carries no length: each
// message travels as one packet of the packet-stream framer, which delimits
// it. One proxy-server connection carries one tunnelled TCP connection or one
// tunnelled UDP socket, so no message names a tunnel.
//
// Builders take the buffer to construct first and return it, or null (with
// nothing to destruct) when a required argument is missing or empty or memory
// runs out. Each message is one allocation of exactly its size from the
// process-wide malloc allocator.
//
// Readers take the bytes the framer delivered and never check the type: the
// caller reads the type first and calls the reader of that type. Messages
// come from the network, so every reader goes through the bounded reader and
// a short message is a plain failure. Text results are new strings (malloc
// allocator) that the caller destructs; TcpData and UdpData payloads are
// returned in place.
#ifndef KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYMESSAGES_H
#define KEL_CONFERENCESERVER_TALVOPROXY_KELCSTALVOPROXYMESSAGES_H

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Transport/KelSocket.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelCsTalvoProxyHeaderSize = 16;

enum KelCsTalvoProxyMessageType : KelUint32 {
    KEL_CS_TALVOPROXY_OPEN_TCP = 2001,
    KEL_CS_TALVOPROXY_TCP_DATA_FROM_CLIENT = 2002,
    KEL_CS_TALVOPROXY_CREATE_UDP = 2004,
    KEL_CS_TALVOPROXY_START_UDP = 2005,
    KEL_CS_TALVOPROXY_UDP_DATA = 2007,
    KEL_CS_TALVOPROXY_TCP_OPEN_SUCCESS = 20010,
    KEL_CS_TALVOPROXY_TCP_OPEN_FAILURE = 20011,
    KEL_CS_TALVOPROXY_TCP_DATA_FROM_SERVER = 20020,
    KEL_CS_TALVOPROXY_TCP_CLOSED = 20032,
    KEL_CS_TALVOPROXY_UDP_CREATE_SUCCESS = 20040,
    KEL_CS_TALVOPROXY_UDP_CREATE_FAILURE = 20041,
    KEL_CS_TALVOPROXY_REPLACE_UDP = 20042,
    KEL_CS_TALVOPROXY_REPLACE_UDP_SUCCESS = 20043,
    KEL_CS_TALVOPROXY_REPLACE_UDP_FAILURE = 20044,
    KEL_CS_TALVOPROXY_UDP_START_SUCCESS = 20050,
    KEL_CS_TALVOPROXY_UDP_START_FAILURE = 20051,
    KEL_CS_TALVOPROXY_PING_REQUEST = 20091,
    KEL_CS_TALVOPROXY_PING_RESPONSE = 20092,
    KEL_CS_TALVOPROXY_RESOLVE_DNS = 20093,
    KEL_CS_TALVOPROXY_RESOLVE_DNS_SUCCESS = 20094,
    KEL_CS_TALVOPROXY_RESOLVE_DNS_FAILURE = 20095,
    KEL_CS_TALVOPROXY_PING_NOT_REQUEST = 20097,
    KEL_CS_TALVOPROXY_UDP_DATA_FAILED = 20100,
};

// ---- builders ----

KelDataBuffer *KelCsTalvoProxyOpenTcpConstruct(KelDataBuffer *b, const KelString *destination);
// Success carries the body "0.0.0.0:0", which clients do not read.
KelDataBuffer *KelCsTalvoProxyTcpOpenResultConstruct(KelDataBuffer *b, KelBool success);
KelDataBuffer *KelCsTalvoProxyTcpClosedConstruct(KelDataBuffer *b);
// 2002 from the client, 20020 from the server.
KelDataBuffer *KelCsTalvoProxyTcpDataConstruct(KelDataBuffer *b, const void *data, KelSizeT length,
                                               KelBool fromClient);
// The body is the port in decimal; 0 asks for any port.
KelDataBuffer *KelCsTalvoProxyCreateUdpConstruct(KelDataBuffer *b, KelUint16 port);
// With an address: 20040, body "address:port"; without: 20041, body "port".
KelDataBuffer *KelCsTalvoProxyUdpCreateResultConstruct(KelDataBuffer *b, const KelString *address, KelUint16 port);
KelDataBuffer *KelCsTalvoProxyStartUdpConstruct(KelDataBuffer *b);
KelDataBuffer *KelCsTalvoProxyUdpStartResultConstruct(KelDataBuffer *b, KelBool success);
// Null for port 0.
KelDataBuffer *KelCsTalvoProxyReplaceUdpConstruct(KelDataBuffer *b, KelUint16 port);
KelDataBuffer *KelCsTalvoProxyUdpReplaceUdpResultConstruct(KelDataBuffer *b, KelUint16 port, KelBool success);
// Parameter: the address text's length; body: the address text, then the datagram.
KelDataBuffer *KelCsTalvoProxyUdpDataConstruct(KelDataBuffer *b, const void *data, KelSizeT length,
                                               const KelString *address);
// The same, the datagram gathered from the entries in order (empty entries
// add nothing); null when the whole is empty.
KelDataBuffer *KelCsTalvoProxyUdpDataConstructFromBufs(KelDataBuffer *b, const KelBufferDescriptor *buffers,
                                                       KelSizeT count, const KelString *address);
KelDataBuffer *KelCsTalvoProxyUdpDataFailedConstruct(KelDataBuffer *b);
// 20091 for a request, else 20097 (which is not a ping response).
KelDataBuffer *KelCsTalvoProxyPingConstruct(KelDataBuffer *b, KelUint sequence, KelBool request);
// The server's answer to a ping request: 20092 with the request's number.
KelDataBuffer *KelCsTalvoProxyPingResponseConstruct(KelDataBuffer *b, KelUint sequence);
KelDataBuffer *KelCsTalvoProxyResolveDnsConstruct(KelDataBuffer *b, const KelString *name);
// With a result: 20094 and the text (possibly empty); without: 20095.
KelDataBuffer *KelCsTalvoProxyResolveDnsResultConstruct(KelDataBuffer *b, const KelString *result);

// ---- readers ----

// 0 (no valid type) when the bytes are missing or shorter than the header.
KelUint32 KelCsTalvoProxyGetMessageType(const KelUint8 *bytes, KelSizeT length);
// The body as text; false for a message without body. *text is constructed
// only on success.
KelBool KelCsTalvoProxyGetOpenTcp(const KelUint8 *bytes, KelSizeT length, KelString *text);
KelBool KelCsTalvoProxyGetUdpCreateSuccess(const KelUint8 *bytes, KelSizeT length, KelString *text);
KelBool KelCsTalvoProxyGetResolveDns(const KelUint8 *bytes, KelSizeT length, KelString *text);
KelBool KelCsTalvoProxyGetDnsResult(const KelUint8 *bytes, KelSizeT length, KelString *text);
// The body in place; null for a message without body.
const KelUint8 *KelCsTalvoProxyGetTcpData(const KelUint8 *bytes, KelSizeT length, KelSizeT *dataLength);
// The body read as a decimal number (leading white space skipped, up to the
// first non-digit, none gives 0), kept to its low 16 bits.
KelBool KelCsTalvoProxyGetCreateUdp(const KelUint8 *bytes, KelSizeT length, KelUint16 *port);
// The low half of the parameter.
KelBool KelCsTalvoProxyGetReplaceUdp(const KelUint8 *bytes, KelSizeT length, KelUint16 *port);
KelBool KelCsTalvoProxyGetPing(const KelUint8 *bytes, KelSizeT length, KelUint *sequence);
// The datagram in place, at least one byte after the address text; the
// address text is cut at its first blank. *address is constructed only on
// success.
const KelUint8 *KelCsTalvoProxyGetUdpData(const KelUint8 *bytes, KelSizeT length, KelSizeT *dataLength,
                                          KelString *address);

#endif
