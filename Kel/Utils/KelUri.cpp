#include "Kel/Utils/KelUri.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelPrintfBuffer.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

const char kTransport[] = "transport";

// Scheme and host ignore ASCII case. Equality, order and hash all fold the
// same way, so that they agree with each other.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Three-way comparison of the case-folded bytes (as unsigned), shorter first on
// a common prefix.
KelInt CompareFolded(const KelString *a, const KelString *b) {
    const char *x = KelStringGetCStr(a);
    const char *y = KelStringGetCStr(b);
    const KelSizeT n = a->length < b->length ? a->length : b->length;
    for (KelSizeT i = 0; i < n; ++i) {
        const unsigned char cx = static_cast<unsigned char>(FoldCase(x[i]));
        const unsigned char cy = static_cast<unsigned char>(FoldCase(y[i]));
        if (cx != cy) {
            return cx < cy ? -1 : 1;
        }
    }
    if (a->length == b->length) {
        return 0;
    }
    return a->length < b->length ? -1 : 1;
}

// KelStringHash of the case-folded bytes.
KelUint HashFolded(const KelString *s) {
    const char *text = KelStringGetCStr(s);
    KelUint h = 0;
    for (KelSizeT i = 0; i < s->length; ++i) {
        h = h * 33U + static_cast<KelUint>(static_cast<KelInt>(static_cast<signed char>(FoldCase(text[i]))));
    }
    return h;
}

KelBool AppendAuthority(const KelUri *uri, KelString *string) {
    if (uri->user.length > 0 &&
        (!KelStringAppend(string, &uri->user) || !KelStringAppendChar(string, '@'))) {
        return false;
    }
    if (!KelStringAppend(string, &uri->host)) {
        return false;
    }
    return uri->port == 0 || KelStringAppendFormatted(string, ":%u", uri->port) != nullptr;
}

void FormatAuthority(const KelUri *uri, KelPrintfBuffer *out) {
    if (uri->user.length > 0) {
        KelPrintfBufferAppendFormatted(out, "%s@", KelStringGetCStr(&uri->user));
    }
    KelPrintfBufferAppendFormatted(out, "%s", KelStringGetCStr(&uri->host));
    if (uri->port != 0) {
        KelPrintfBufferAppendFormatted(out, ":%u", uri->port);
    }
}

const KelUriParam *FindParameter(const KelUri *uri, const char *name) {
    for (const KelUriParam *p = uri->parameters.begin; p != uri->parameters.end; ++p) {
        if (KelStringEqualCStr(&p->name, name)) {
            return p;
        }
    }
    return nullptr;
}

const KelUriParam *ParameterAt(const KelUri *uri, KelSizeT index) {
    KEL_ASSERT(index < KelVectorSize(&uri->parameters));
    return KelVectorAtConst(&uri->parameters, index);
}

// Builds a copy of other in uri with the given allocator; the address text is
// copied only when it is valid. Null with nothing left to undo on failure.
KelUri *ConstructCopyWith(KelUri *uri, const KelUri *other, KelAllocator *allocator) {
    if (!KelUriConstruct(uri, KelStringGetCStr(&other->scheme), KelStringGetCStr(&other->user),
                         KelStringGetCStr(&other->host), other->port, allocator)) {
        return nullptr;
    }
    if (other->addressTextValid) {
        if (!KelStringAssign(&uri->addressText, &other->addressText)) {
            KelUriDestruct(uri);
            return nullptr;
        }
        uri->addressTextValid = true;
    }
    if (!KelVectorReserve(&uri->parameters, KelVectorSize(&other->parameters))) {
        KelUriDestruct(uri);
        return nullptr;
    }
    for (const KelUriParam *p = other->parameters.begin; p != other->parameters.end; ++p) {
        if (!KelUriAddParameter(uri, KelStringGetCStr(&p->name), KelStringGetCStr(&p->value))) {
            KelUriDestruct(uri);
            return nullptr;
        }
    }
    return uri;
}

KelUri *ConstructWithTransport(KelUri *uri, const char *scheme, const char *user, const char *host, KelUint32 port,
                               const char *transport, KelAllocator *allocator) {
    if (!KelUriConstruct(uri, scheme, user, host, port, allocator)) {
        return nullptr;
    }
    (void)KelUriAddParameter(uri, kTransport, transport);  // the URI is usable without it
    return uri;
}

}  // namespace

// ---- Parameters

KelUriParam *KelUriParamConstruct(KelUriParam *param, const char *name, const char *value, KelAllocator *allocator) {
    if (!KelStringConstructCStr(&param->name, name, allocator)) {
        return nullptr;
    }
    if (!KelStringConstructCStr(&param->value, value, allocator)) {
        KelStringDestruct(&param->name);
        return nullptr;
    }
    return param;
}

KelUriParam *KelUriParamConstructCopy(KelUriParam *param, const KelUriParam *other) {
    if (!KelStringConstructCopy(&param->name, &other->name)) {
        return nullptr;
    }
    if (!KelStringConstructCopy(&param->value, &other->value)) {
        KelStringDestruct(&param->name);
        return nullptr;
    }
    return param;
}

KelUriParam *KelUriParamAssign(KelUriParam *param, const KelUriParam *other) {
    if (param == other) {
        return param;
    }
    // Both copies are made before either field changes.
    KelUriParam copy;
    if (!KelStringConstructCStrLen(&copy.name, KelStringGetCStr(&other->name), other->name.length,
                                   param->name.allocator)) {
        return nullptr;
    }
    if (!KelStringConstructCStrLen(&copy.value, KelStringGetCStr(&other->value), other->value.length,
                                   param->value.allocator)) {
        KelStringDestruct(&copy.name);
        return nullptr;
    }
    KelUriParamSwap(param, &copy);
    KelUriParamDestruct(&copy);
    return param;
}

void KelUriParamDestruct(KelUriParam *param) {
    KelStringDestruct(&param->value);
    KelStringDestruct(&param->name);
}

KelBool KelUriParamEqual(const KelUriParam *a, const KelUriParam *b) {
    return KelStringEqual(&a->name, &b->name) && KelStringEqual(&a->value, &b->value);
}

KelBool KelUriParamLess(const KelUriParam *a, const KelUriParam *b) {
    const KelInt byName = KelStringCompare(&a->name, &b->name);
    if (byName != 0) {
        return byName < 0;
    }
    return KelStringCompare(&a->value, &b->value) < 0;
}

void KelUriParamSwap(KelUriParam *a, KelUriParam *b) {
    KelStringSwap(&a->name, &b->name);
    KelStringSwap(&a->value, &b->value);
}

// ---- Construction

KelUri *KelUriConstruct(KelUri *uri, const char *scheme, const char *user, const char *host, KelUint32 port,
                        KelAllocator *allocator) {
    if (!KelStringConstructCStr(&uri->scheme, scheme, allocator)) {
        return nullptr;
    }
    if (!KelStringConstructCStr(&uri->user, user ? user : "", allocator)) {
        KelStringDestruct(&uri->scheme);
        return nullptr;
    }
    if (!KelStringConstructCStr(&uri->host, host, allocator)) {
        KelStringDestruct(&uri->user);
        KelStringDestruct(&uri->scheme);
        return nullptr;
    }
    if (!KelStringConstructDefault(&uri->addressText, allocator)) {
        KelStringDestruct(&uri->host);
        KelStringDestruct(&uri->user);
        KelStringDestruct(&uri->scheme);
        return nullptr;
    }
    KelVectorConstructDefault(&uri->parameters, allocator);
    uri->port = port;
    uri->addressTextValid = false;
    uri->allocator = allocator;
    return uri;
}

KelUri *KelUriConstructCStr(KelUri *uri, const char *text, KelAllocator *allocator) {
    char buffer[kelUriMaxTextLength + 1];
    if (KelStrLCpy(buffer, text, sizeof buffer) >= sizeof buffer) {
        return nullptr;
    }
    KelSimpleLexer lexer;
    KelSimpleLexerConstruct(&lexer, buffer);
    char *scheme = KelSimpleLexerGetToken(&lexer, ":", false, false);
    if (!lexer.position) {  // the text ran out before a ":"
        KelSimpleLexerDestruct(&lexer);
        return nullptr;
    }
    char *address = KelSimpleLexerGetToken(&lexer, ";", false, false);

    const char *user = nullptr;
    char *host = address;
    if (char *at = KelStrChr(address, '@')) {
        *at = '\0';
        user = address;
        host = at + 1;
    }
    KelUint32 port = 0;
    if (char *colon = KelStrRChr(host, ':')) {
        *colon = '\0';
        port = KelStrToUint32(colon + 1, nullptr, 10);  // not a number: 0
    }
    if (!KelUriConstruct(uri, scheme, user, host, port, allocator)) {
        KelSimpleLexerDestruct(&lexer);
        return nullptr;
    }
    while (char *piece = KelSimpleLexerGetToken(&lexer, ";", false, false)) {
        char *equals = KelStrChr(piece, '=');
        if (!equals) {
            continue;
        }
        *equals = '\0';
        (void)KelUriAddParameter(uri, piece, equals + 1);  // a parameter that cannot be added is left out
    }
    KelSimpleLexerDestruct(&lexer);
    return uri;
}

KelUri *KelUriConstructStr(KelUri *uri, const KelString *text, KelAllocator *allocator) {
    if (text->length > kelUriMaxTextLength) {
        return nullptr;
    }
    return KelUriConstructCStr(uri, KelStringGetCStr(text), allocator);
}

KelUri *KelUriConstructScip(KelUri *uri, const char *user, const char *host, KelUint32 port, const char *transport,
                            KelAllocator *allocator) {
    return ConstructWithTransport(uri, "scip", user, host, port, transport, allocator);
}

KelUri *KelUriConstructCmcp(KelUri *uri, const char *user, const char *host, KelUint32 port, const char *transport,
                            KelAllocator *allocator) {
    return ConstructWithTransport(uri, "cmcp", user, host, port, transport, allocator);
}

KelUri *KelUriConstructCopy(KelUri *uri, const KelUri *other) {
    return ConstructCopyWith(uri, other, other->allocator);
}

KelUri *KelUriAssign(KelUri *uri, const KelUri *other) {
    if (uri == other) {
        return uri;
    }
    KelUri copy;
    if (!ConstructCopyWith(&copy, other, uri->allocator)) {
        return nullptr;
    }
    KelUriSwap(uri, &copy);
    KelUriDestruct(&copy);
    return uri;
}

void KelUriDestruct(KelUri *uri) {
    KelVectorDestruct(&uri->parameters);
    KelStringDestruct(&uri->addressText);
    KelStringDestruct(&uri->host);
    KelStringDestruct(&uri->user);
    KelStringDestruct(&uri->scheme);
}

void KelUriSwap(KelUri *a, KelUri *b) {
    // No field points into its own record, so the records exchange as bytes.
    KelUri t = *a;
    *a = *b;
    *b = t;
}

// ---- Comparison

KelBool KelUriEqual(const KelUri *a, const KelUri *b) {
    return a->port == b->port && CompareFolded(&a->scheme, &b->scheme) == 0 && KelStringEqual(&a->user, &b->user) &&
           CompareFolded(&a->host, &b->host) == 0 && KelVectorEqual(&a->parameters, &b->parameters);
}

KelBool KelUriLess(const KelUri *a, const KelUri *b) {
    if (const KelInt c = CompareFolded(&a->scheme, &b->scheme); c != 0) {
        return c < 0;
    }
    if (const KelInt c = KelStringCompare(&a->user, &b->user); c != 0) {
        return c < 0;
    }
    if (const KelInt c = CompareFolded(&a->host, &b->host); c != 0) {
        return c < 0;
    }
    if (a->port != b->port) {
        return a->port < b->port;
    }
    return KelVectorLess(&a->parameters, &b->parameters);
}

KelUint KelUriHash(const KelUri *uri) { return HashFolded(&uri->scheme) ^ HashFolded(&uri->host) ^ uri->port; }

// ---- Parts

const char *KelUriGetScheme(const KelUri *uri) { return KelStringGetCStr(&uri->scheme); }
const KelString *KelUriGetSchemeStr(const KelUri *uri) { return &uri->scheme; }

const char *KelUriGetName(const KelUri *uri) {
    return uri->user.length > 0 ? KelStringGetCStr(&uri->user) : nullptr;
}
const KelString *KelUriGetNameStr(const KelUri *uri) { return uri->user.length > 0 ? &uri->user : nullptr; }

KelBool KelUriSetName(KelUri *uri, const char *user) {
    return KelStringAssignCStr(&uri->user, user ? user : "") != nullptr;
}

const char *KelUriGetHost(const KelUri *uri) { return KelStringGetCStr(&uri->host); }
const KelString *KelUriGetHostStr(const KelUri *uri) { return &uri->host; }

KelBool KelUriSetHost(KelUri *uri, const char *host) {
    if (!KelStringAssignCStr(&uri->host, host)) {
        return false;
    }
    uri->addressTextValid = false;
    return true;
}

KelUint32 KelUriGetPort(const KelUri *uri) { return uri->port; }

void KelUriSetPort(KelUri *uri, KelUint32 port) {
    uri->port = port;
    uri->addressTextValid = false;
}

const KelString *KelUriGetAddressStr(KelUri *uri) {
    if (!uri->addressTextValid) {
        if (!KelStringAssignFormatted(&uri->addressText, "%s:%u", KelStringGetCStr(&uri->host), uri->port)) {
            return nullptr;
        }
        uri->addressTextValid = true;
    }
    return &uri->addressText;
}

const char *KelUriGetAddress(KelUri *uri) {
    const KelString *address = KelUriGetAddressStr(uri);
    return address ? KelStringGetCStr(address) : nullptr;
}

// ---- Parameters of a URI

KelBool KelUriAddParameter(KelUri *uri, const char *name, const char *value) {
    KelUriParam param;
    if (!KelUriParamConstruct(&param, name, value, uri->allocator)) {
        return false;
    }
    const KelBool added = KelVectorPushBack(&uri->parameters, &param);
    KelUriParamDestruct(&param);
    return added;
}

void KelUriClearParameters(KelUri *uri) { KelVectorClear(&uri->parameters); }

KelSizeT KelUriGetNumParameters(const KelUri *uri) { return KelVectorSize(&uri->parameters); }

const char *KelUriGetParameterNameAt(const KelUri *uri, KelSizeT index) {
    return KelStringGetCStr(&ParameterAt(uri, index)->name);
}
const char *KelUriGetParameterValueAt(const KelUri *uri, KelSizeT index) {
    return KelStringGetCStr(&ParameterAt(uri, index)->value);
}
const KelString *KelUriGetParameterNameStrAt(const KelUri *uri, KelSizeT index) {
    return &ParameterAt(uri, index)->name;
}
const KelString *KelUriGetParameterValueStrAt(const KelUri *uri, KelSizeT index) {
    return &ParameterAt(uri, index)->value;
}

const char *KelUriGetParameter(const KelUri *uri, const char *name) {
    const KelUriParam *p = FindParameter(uri, name);
    return p ? KelStringGetCStr(&p->value) : nullptr;
}
const KelString *KelUriGetParameterStr(const KelUri *uri, const char *name) {
    const KelUriParam *p = FindParameter(uri, name);
    return p ? &p->value : nullptr;
}
const char *KelUriGetTransportParam(const KelUri *uri) { return KelUriGetParameter(uri, kTransport); }
const KelString *KelUriGetTransportParamStr(const KelUri *uri) { return KelUriGetParameterStr(uri, kTransport); }

// ---- Text output

KelBool KelUriAppendToString(const KelUri *uri, KelString *string) {
    if (!KelStringAppend(string, &uri->scheme) || !KelStringAppendChar(string, ':') || !AppendAuthority(uri, string)) {
        return false;
    }
    for (const KelUriParam *p = uri->parameters.begin; p != uri->parameters.end; ++p) {
        if (!KelStringAppendChar(string, ';') || !KelStringAppend(string, &p->name) ||
            !KelStringAppendChar(string, '=') || !KelStringAppend(string, &p->value)) {
            return false;
        }
    }
    return true;
}

KelBool KelUriAsString(const KelUri *uri, KelString *string) {
    KelStringEraseSubstring(string, 0, string->length);
    return KelUriAppendToString(uri, string);
}

KelBool KelUriGetAuthorityStr(const KelUri *uri, KelString *string) {
    KelStringEraseSubstring(string, 0, string->length);
    return AppendAuthority(uri, string);
}

KelSizeT KelUriAsStr(const KelUri *uri, char *buffer, KelSizeT size) {
    KelPrintfBuffer out;
    KelPrintfBufferConstruct(&out, buffer, size);
    KelPrintfBufferAppendFormatted(&out, "%s:", KelStringGetCStr(&uri->scheme));
    FormatAuthority(uri, &out);
    for (const KelUriParam *p = uri->parameters.begin; p != uri->parameters.end; ++p) {
        KelPrintfBufferAppendFormatted(&out, ";%s=%s", KelStringGetCStr(&p->name), KelStringGetCStr(&p->value));
    }
    const KelSizeT length = KelPrintfBufferGetStringLength(&out);
    KelPrintfBufferDestruct(&out);
    return length;
}

KelSizeT KelUriGetAuthority(const KelUri *uri, char *buffer, KelSizeT size) {
    KelPrintfBuffer out;
    KelPrintfBufferConstruct(&out, buffer, size);
    FormatAuthority(uri, &out);
    const KelSizeT length = KelPrintfBufferGetStringLength(&out);
    KelPrintfBufferDestruct(&out);
    return length;
}
