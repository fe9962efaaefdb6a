// KelHost: the addresses a host name resolves to, all carrying the port
// asked for. Resolution is synchronous, through the system resolver, on the
// calling thread (a caller on a socket loop stalls that loop meanwhile).
#ifndef KEL_TRANSPORT_KELHOST_H
#define KEL_TRANSPORT_KELHOST_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// In the order the resolver returned them.
using KelHost = KelSocketAddressList;

// Resolves name for one family (2 IPv4, 30 IPv6) or for any (0, then only
// the families the host has configured). Null when the resolver fails; a
// name without addresses of the family gives an empty host.
KelHost *KelHostConstruct(KelHost *host, const char *name, KelUint16 port, KelInt family, KelAllocator *allocator);
// Takes a "name:port" text: a literal IPv4 address or bracketed IPv6 address
// is used as it is, any other name is resolved for any family. Null when an
// argument is null or the text cannot be taken apart or resolved.
KelHost *KelHostConstructCStr(KelHost *host, const char *text, KelAllocator *allocator);
KelHost *KelHostConstructCopy(KelHost *host, const KelHost *other);
void KelHostDestruct(KelHost *host);

KelSizeT KelHostGetNumAddrs(const KelHost *host);
// By index, unchecked.
const KelSocketAddress *KelHostGetAddr(const KelHost *host, KelSizeT index);

// Splits "name:port": the separator is the first ':' after the first ']'
// when there is one, else the first ':'. The port text is read as a C
// unsigned number with base 0 (0x hexadecimal, leading 0 octal) and cut to
// 16 bits; without a separator the port is 0. Constructs *name (brackets
// kept); false when it cannot be built.
KelBool KelHostGetNameAndPort(const char *text, KelString *name, KelUint16 *port, KelAllocator *allocator);

// The texts of the asynchronous request statuses: 0 "OK" ... 8
// "OtherFailure", any other "Undefined".
const char *KelHostRequestResultStatusStr(KelInt status);

// Init-table pair of the module.
KelBool KelHostInitialize(void);
void KelHostUninitialize(void);

#endif
