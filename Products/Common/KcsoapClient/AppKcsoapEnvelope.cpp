#include "Products/Common/KcsoapClient/AppKcsoapEnvelope.h"

#include <cstring>

#include "Kel/Utils/KelStdCLib.h"

namespace {

constexpr KelSizeT kOpeningSize = 512;

constexpr const char *kClientTypeLetters[] = {"M", "V", "W", "R", "L", "S", "U", "T", "X", "A", "I"};

const char *XmlEntityOf(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    default:
        return nullptr;
    }
}

bool IsUnreservedForModel(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '~' || c == '-' ||
           c == '.' || c == '_' || c == ' ';
}

}  // namespace

void UpdateSoapEnvelopeWsdlVersion(const char *templateText, const char *wsdlVersion, char *out) {
    if (wsdlVersion == nullptr || wsdlVersion[0] == '\0') {
        KelStrLCpy(out, templateText, kOpeningSize);
        return;
    }
    const KelSizeT length = std::strlen(templateText);
    KelSizeT at = 0;
    const auto put = [&](const char *text, KelSizeT n) {
        for (KelSizeT i = 0; i < n && at + 1 < kOpeningSize; ++i) {
            out[at++] = text[i];
        }
        out[at] = '\0';
    };
    put(templateText, length >= 2 ? length - 2 : 0);  // without its closing quote and ">"
    put("/", 1);
    for (const char *v = wsdlVersion; *v != '\0'; ++v) {
        const char *entity = XmlEntityOf(*v);
        put(entity != nullptr ? entity : v, entity != nullptr ? std::strlen(entity) : 1);
    }
    put("\">", 2);
}

const char *ClientTypeEnumToCStr(KelUint32 index) {
    return index <= kAppKcsoapMaxClientType ? kClientTypeLetters[index] : "ERROR!";
}

void EncodeSpecialCharacters(const char *text, char *out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    KelSizeT at = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (IsUnreservedForModel(c)) {
            out[at++] = static_cast<char>(c);
        } else {
            out[at++] = '%';
            out[at++] = hex[c >> 4];
            out[at++] = hex[c & 0x0f];
        }
    }
    out[at] = '\0';
}

KelBool AppKcsoapAppendXmlEscaped(KelString *out, const char *text) {
    const char *run = text;
    for (const char *p = text;; ++p) {
        const char *entity = *p != '\0' ? XmlEntityOf(*p) : nullptr;
        if (*p != '\0' && entity == nullptr) {
            continue;
        }
        if (p > run && KelStringAppendCStrLen(out, run, static_cast<KelSizeT>(p - run)) == nullptr) {
            return false;
        }
        if (*p == '\0') {
            return true;
        }
        if (KelStringAppendCStr(out, entity) == nullptr) {
            return false;
        }
        run = p + 1;
    }
}

void AppKcsoapEnvelopeLine(AppKcsoapEnvelopeWriter_ *w, const char *text) {
    w->ok = w->ok && KelStringAppendCStr(w->out, text) != nullptr && KelStringAppendChar(w->out, '\n') != nullptr;
}

void AppKcsoapEnvelopeBegin(AppKcsoapEnvelopeWriter_ *w, const char *opening, const char *wsdlVersion, bool header,
                            const char *requestBegin) {
    char versioned[kOpeningSize] = {};
    UpdateSoapEnvelopeWsdlVersion(opening, wsdlVersion, versioned);
    AppKcsoapEnvelopeLine(w, XML_BEGIN);
    AppKcsoapEnvelopeLine(w, versioned);
    if (header) {
        AppKcsoapEnvelopeLine(w, SOAP_HEADER_TAG);
    }
    AppKcsoapEnvelopeLine(w, SOAP_BODY_BEGIN);
    AppKcsoapEnvelopeLine(w, requestBegin);
}

void AppKcsoapEnvelopeChild(AppKcsoapEnvelopeWriter_ *w, const char *begin, const char *value, const char *end) {
    w->ok = w->ok && KelStringAppendChar(w->out, ' ') != nullptr && KelStringAppendCStr(w->out, begin) != nullptr &&
            AppKcsoapAppendXmlEscaped(w->out, value != nullptr ? value : "") &&
            KelStringAppendCStr(w->out, end) != nullptr && KelStringAppendChar(w->out, '\n') != nullptr;
}

void AppKcsoapEnvelopeChildUnsigned(AppKcsoapEnvelopeWriter_ *w, const char *begin, KelUint32 value,
                                    const char *end) {
    w->ok = w->ok && KelStringAppendFormatted(w->out, " %s%u%s\n", begin, static_cast<unsigned>(value), end) != nullptr;
}

void AppKcsoapEnvelopeEnd(AppKcsoapEnvelopeWriter_ *w, const char *requestEnd) {
    AppKcsoapEnvelopeLine(w, requestEnd);
    AppKcsoapEnvelopeClose(w);
}

void AppKcsoapEnvelopeClose(AppKcsoapEnvelopeWriter_ *w) {
    AppKcsoapEnvelopeLine(w, SOAP_BODY_END);
    AppKcsoapEnvelopeLine(w, SOAP_END);
}
