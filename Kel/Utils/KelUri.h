// KelUri: the name of a signalling endpoint, written
// scheme:[user@]host[:port][;name=value]... with no escaping.
//
// Scheme and host compare without regard to ASCII case, everything else
// exactly. Equal, Less and Hash agree: equal URIs hash equal, and Less is a
// strict weak order whose equivalent URIs are exactly the equal ones, so URIs
// work as keys of both hash maps and ordered maps.
#ifndef KEL_UTILS_KELURI_H
#define KEL_UTILS_KELURI_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// One ";name=value" parameter. Names need not be unique.
struct KelUriParam {
    KelString name;
    KelString value;
};

KelUriParam *KelUriParamConstruct(KelUriParam *param, const char *name, const char *value, KelAllocator *allocator);
KelUriParam *KelUriParamConstructCopy(KelUriParam *param, const KelUriParam *other);
// The parameter, or null with the parameter unchanged.
KelUriParam *KelUriParamAssign(KelUriParam *param, const KelUriParam *other);
void KelUriParamDestruct(KelUriParam *param);
KelBool KelUriParamEqual(const KelUriParam *a, const KelUriParam *b);  // name and value exactly
KelBool KelUriParamLess(const KelUriParam *a, const KelUriParam *b);   // name, then value, by byte order
void KelUriParamSwap(KelUriParam *a, KelUriParam *b);

KEL_ELEMENT_TRAITS_ORDERED(KelUriParam);
KEL_VECTOR_INSTANCE(KelUriParam);

struct KelUri {
    KelString scheme;
    KelString user;  // empty when there is no user part
    KelString host;
    KelUint32 port;  // 0: no port
    KelString addressText;  // "host:port", built on first request
    KelBool addressTextValid;
    KelVector_KelUriParam parameters;  // in the order added
    KelAllocator *allocator;           // for every string and the vector
};

// Longest text KelUriConstructCStr accepts.
inline constexpr KelSizeT kelUriMaxTextLength = 255;

// Constructors return the URI, or null with everything they built undone.
// user may be null (no user part).
KelUri *KelUriConstruct(KelUri *uri, const char *scheme, const char *user, const char *host, KelUint32 port,
                        KelAllocator *allocator);
// Parses the text form; null when the text is longer than kelUriMaxTextLength,
// has no ":" or construction fails. Parameter pieces without "=" are dropped.
KelUri *KelUriConstructCStr(KelUri *uri, const char *text, KelAllocator *allocator);
KelUri *KelUriConstructStr(KelUri *uri, const KelString *text, KelAllocator *allocator);
// Scheme "scip" or "cmcp" with the parameter "transport" (a failure to add it
// is ignored).
KelUri *KelUriConstructScip(KelUri *uri, const char *user, const char *host, KelUint32 port, const char *transport,
                            KelAllocator *allocator);
KelUri *KelUriConstructCmcp(KelUri *uri, const char *user, const char *host, KelUint32 port, const char *transport,
                            KelAllocator *allocator);
// Copies every field; the cached address text only when it is valid.
KelUri *KelUriConstructCopy(KelUri *uri, const KelUri *other);
// The URI, or null with the URI unchanged. The URI keeps its allocator.
KelUri *KelUriAssign(KelUri *uri, const KelUri *other);
void KelUriDestruct(KelUri *uri);
void KelUriSwap(KelUri *a, KelUri *b);

KelBool KelUriEqual(const KelUri *a, const KelUri *b);
KelBool KelUriLess(const KelUri *a, const KelUri *b);
KelUint KelUriHash(const KelUri *uri);

KEL_ELEMENT_TRAITS_ORDERED(KelUri);
KEL_VECTOR_INSTANCE(KelUri);

// Parts. Getters of the user return null while it is empty; setters return
// false with the URI unchanged when memory runs out. Setting the host or the
// port invalidates the cached address text.
const char *KelUriGetScheme(const KelUri *uri);
const KelString *KelUriGetSchemeStr(const KelUri *uri);
const char *KelUriGetName(const KelUri *uri);
const KelString *KelUriGetNameStr(const KelUri *uri);
KelBool KelUriSetName(KelUri *uri, const char *user);  // null empties the user
const char *KelUriGetHost(const KelUri *uri);
const KelString *KelUriGetHostStr(const KelUri *uri);
KelBool KelUriSetHost(KelUri *uri, const char *host);
KelUint32 KelUriGetPort(const KelUri *uri);
void KelUriSetPort(KelUri *uri, KelUint32 port);
// "host:port", the port written even when 0; null when memory runs out.
const KelString *KelUriGetAddressStr(KelUri *uri);
const char *KelUriGetAddress(KelUri *uri);

// Parameters. Index arguments must be below the count.
KelBool KelUriAddParameter(KelUri *uri, const char *name, const char *value);
void KelUriClearParameters(KelUri *uri);
KelSizeT KelUriGetNumParameters(const KelUri *uri);
const char *KelUriGetParameterNameAt(const KelUri *uri, KelSizeT index);
const char *KelUriGetParameterValueAt(const KelUri *uri, KelSizeT index);
const KelString *KelUriGetParameterNameStrAt(const KelUri *uri, KelSizeT index);
const KelString *KelUriGetParameterValueStrAt(const KelUri *uri, KelSizeT index);
// Value of the first parameter with exactly this name, or null.
const char *KelUriGetParameter(const KelUri *uri, const char *name);
const KelString *KelUriGetParameterStr(const KelUri *uri, const char *name);
const char *KelUriGetTransportParam(const KelUri *uri);
const KelString *KelUriGetTransportParamStr(const KelUri *uri);

// Text output. The string forms return false when memory runs out (the string
// then holds a prefix of the text). The buffer forms write as much as fits,
// terminated, and return the length the whole text needs.
KelBool KelUriAppendToString(const KelUri *uri, KelString *string);
KelBool KelUriAsString(const KelUri *uri, KelString *string);
KelBool KelUriGetAuthorityStr(const KelUri *uri, KelString *string);  // [user@]host[:port]
KelSizeT KelUriAsStr(const KelUri *uri, char *buffer, KelSizeT size);
KelSizeT KelUriGetAuthority(const KelUri *uri, char *buffer, KelSizeT size);

#endif
