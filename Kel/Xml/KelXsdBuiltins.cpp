/*
 * Binds the built-in XML simple types to C++ values in both directions. Constant tables pair an
 * XML type name with a value-type record, whose function pointers validate, convert and construct
 * a value through an untyped pointer. On the way out, element encoders write an open tag, the
 * content and a close tag by appending to one caller-owned output string, and the vector forms
 * repeat this for each item. A failed append stops the chain and returns false or null, and what
 * was appended before stays in the output, so the caller has to discard it. The code keeps no
 * mutable state of its own.
 */
#include "Kel/Xml/KelXsdBuiltins.h"

#include <cstring>

#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Xml/KelUtf8Stream.h"
#include "Kel/Xml/KelXmlAppend.h"
#include "Kel/Xml/KelXmlLog.h"

namespace {

// Adapters between the typed functions and the untyped value-type records.
template <typename T, void (*Convert)(T *, const KelString *)>
KelBool ConvertUntyped(void *value, const KelString *text) {
    // Convert is a template argument, so each value type gets its own function with the untyped
    // signature the record needs. The pointer must really address a T, since the cast is not
    // checked.
    Convert(static_cast<T *>(value), text);
    // The numeric and boolean conversions return nothing, so there is no failure to pass on: text
    // that is not a number still counts as converted.
    return true;
}

// A failed assignment leaves the value as it was.
KelBool AssignText(KelString *value, const KelString *text) {
    // The pointer comparison comes first, so assigning a string to itself succeeds without
    // touching it. Otherwise a null result from KelStringAssign is the failure sign.
    if (value == text || KelStringAssign(value, text) != nullptr) {
        return true;
    }
    KEL_LOG_ERROR(KelXsdParserLogCategory_(), "Error in data conversion to string.");
    return false;
}

// Text and data conversions can run out of memory; the parser must know.
KelBool ConvertString(void *value, const KelString *text) { return AssignText(static_cast<KelString *>(value), text); }

// Calls the form that returns a result. KelDataBufferConvXml2C returns void and would hide a
// failed allocation from the parser.
KelBool ConvertDataBuffer(void *value, const KelString *text) {
    return KelXsdDataBufferConvert_(static_cast<KelDataBuffer *>(value), text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Value-type and type records
// ---------------------------------------------------------------------------

const KelXsdBaseType BaseType_KelString = {"KelString", KelXsdValidate_KelString, ConvertString,
                                           KelXsdConstruct_KelString};
// The fields are the name, the validator, the conversion and the constructor. The constructor is
// null for the boolean and the numbers, which own no storage; only the string and the data buffer
// have one.
const KelXsdBaseType BaseType_KelBool = {"KelBool", KelXsdValidate_KelBool, ConvertUntyped<KelBool, KelBoolConvXml2C>,
                                         nullptr};
const KelXsdBaseType BaseType_KelInt = {"KelInt", KelXsdValidate_KelInt, ConvertUntyped<KelInt, KelIntConvXml2C>,
                                        nullptr};
const KelXsdBaseType BaseType_KelInt64 = {"KelInt64", KelXsdValidate_KelInt64,
                                          ConvertUntyped<KelInt64, KelInt64ConvXml2C>, nullptr};
const KelXsdBaseType BaseType_KelUint = {"KelUint", KelXsdValidate_KelUint, ConvertUntyped<KelUint, KelUintConvXml2C>,
                                         nullptr};
const KelXsdBaseType BaseType_KelUint16 = {"KelUint16", KelXsdValidate_KelUint16,
                                           ConvertUntyped<KelUint16, KelUint16ConvXml2C>, nullptr};
const KelXsdBaseType BaseType_KelUint64 = {"KelUint64", KelXsdValidate_KelUint64,
                                           ConvertUntyped<KelUint64, KelUint64ConvXml2C>, nullptr};
const KelXsdBaseType BaseType_KelDataBuffer = {"KelDataBuffer", KelXsdValidate_KelDataBuffer, ConvertDataBuffer,
                                               KelXsdConstruct_KelDataBuffer};

// Only the XML name and the value-type record are filled; the other pointers stay null and the
// count 0. A const object at namespace scope is normally local to its source file, so the extern
// declarations in the header must come first to make these records visible elsewhere.
#define KEL_XSD_BUILTIN_TYPE_(Name, Text, ValueType) \
    const KelXsdTypeInfo Name = {Text, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &ValueType, nullptr};

// Several XML types share one record, so they convert and validate alike: the seven text types
// from xs:string to xs:NMTOKEN are all stored as KelString, and xs:unsignedInt and xs:unsignedByte
// both as KelUint.
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsstring, "xs:string", BaseType_KelString)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsnormalizedString, "xs:normalizedString", BaseType_KelString)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsname, "xs:Name", BaseType_KelString)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsanyURI, "xs:anyURI", BaseType_KelString)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsanyType, "xs:anyType", BaseType_KelString)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsduration, "xs:duration", BaseType_KelString)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsNMTOKEN, "xs:NMTOKEN", BaseType_KelString)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsboolean, "xs:boolean", BaseType_KelBool)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xspositiveInteger, "xs:positiveInteger", BaseType_KelInt)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsinteger, "xs:integer", BaseType_KelInt)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xslong, "xs:long", BaseType_KelInt64)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsunsignedInt, "xs:unsignedInt", BaseType_KelUint)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsunsignedByte, "xs:unsignedByte", BaseType_KelUint)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsunsignedShort, "xs:unsignedShort", BaseType_KelUint16)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsunsignedLong, "xs:unsignedLong", BaseType_KelUint64)
KEL_XSD_BUILTIN_TYPE_(TypeInfo_xsbase64Binary, "xs:base64Binary", BaseType_KelDataBuffer)
#undef KEL_XSD_BUILTIN_TYPE_

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

void KelStringConvXml2C(KelString *value, const KelString *text) { AssignText(value, text); }

namespace {

// Text of one to nine decimal digits and nothing else, without a leading
// zero (or "0" itself): every conversion below, whatever its base, reads such
// text as this value and cannot overflow, so it is read here without the C
// library; any other text takes the library's way.
inline bool PlainDecimal(const KelString *text, KelUint32 *value) {
    // The value is written only on success. Callers leave their variable uninitialized and may
    // read it only after a true result.
    const KelSizeT n = text->length;
    // Nine digits reach at most 999999999, which fits even a signed 32-bit integer. Ten digits
    // could exceed it, so they go to the library, as does empty text.
    if (n == 0 || n > 9) {
        return false;
    }
    const char *digits = KelStringGetCStr(text);
    // With an automatic base a leading zero means octal: "010" is 8 to the 32-bit readers but 10
    // to the 64-bit ones. Leaving such text to the library keeps this shortcut independent of the
    // base.
    if (digits[0] == '0' && n > 1) {
        return false;
    }
    KelUint32 v = 0;
    for (KelSizeT i = 0; i < n; ++i) {
        // The subtraction is unsigned, so a byte below '0' wraps to a huge number and the single
        // test against 9 rejects it too. A minus sign (45) gives 45 - 48, which wraps to
        // 4294967293.
        const KelUint32 d = static_cast<KelUint32>(static_cast<unsigned char>(digits[i])) - '0';
        if (d > 9) {
            return false;
        }
        // For "407" the value goes 4, 40, 407.
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

}  // namespace

// Base 0 lets the library choose the base from the prefix, so "0x1F" gives 31. The null argument
// drops the position where reading stopped, so the caller cannot tell "12abc" from "12".
void KelIntConvXml2C(KelInt *value, const KelString *text) {
    KelUint32 plain;
    *value = PlainDecimal(text, &plain) ? static_cast<KelInt>(plain)
                                        : KelStrToInt32(KelStringGetCStr(text), nullptr, 0);
}

void KelUintConvXml2C(KelUint *value, const KelString *text) {
    KelUint32 plain;
    *value = PlainDecimal(text, &plain) ? plain : KelStrToUint32(KelStringGetCStr(text), nullptr, 0);
}

// Reads through the 32-bit conversion and keeps the low 16 bits. Text above 65535 therefore wraps
// instead of being clamped: "70000" gives 70000 - 65536 = 4464.
void KelUint16ConvXml2C(KelUint16 *value, const KelString *text) {
    KelUint32 plain;
    if (!PlainDecimal(text, &plain)) {
        plain = KelStrToUint32(KelStringGetCStr(text), nullptr, 0);
    }
    *value = static_cast<KelUint16>(plain & 0xFFFF);
}

// The base is fixed at 10 here, unlike in the 32-bit readers. Negative numbers and those of ten or
// more digits take the library call, since PlainDecimal accepts digits only.
void KelInt64ConvXml2C(KelInt64 *value, const KelString *text) {
    KelUint32 plain;
    *value = PlainDecimal(text, &plain) ? KelInt64{plain} : KelStrToInt64(KelStringGetCStr(text), nullptr, 10);
}

void KelUint64ConvXml2C(KelUint64 *value, const KelString *text) {
    KelUint32 plain;
    *value = PlainDecimal(text, &plain) ? KelUint64{plain} : KelStrToUint64(KelStringGetCStr(text), nullptr, 10);
}

// The length is tested before the bytes, so a shorter text is not indexed past its end. Any other
// text, such as "yes", gives false, not an error.
void KelBoolConvXml2C(KelBool *value, const KelString *text) {
    // "true" in any case; bit 5 is the only difference between the cases of a letter.
    const char *s = KelStringGetCStr(text);
    *value = text->length == 4 && (s[0] | 0x20) == 't' && (s[1] | 0x20) == 'r' && (s[2] | 0x20) == 'u' &&
             (s[3] | 0x20) == 'e';
}

// ---------------------------------------------------------------------------
// Validators and constructors
// ---------------------------------------------------------------------------

KelBool KelXsdValidate_KelString(const KelXsdRestriction *, const void *) { return true; }
// Neither pointer is read in the validators that accept everything, so both may be null. They
// exist so that each value-type record can hold a validator.
KelBool KelXsdValidate_KelInt(const KelXsdRestriction *, const void *) { return true; }
KelBool KelXsdValidate_KelUint(const KelXsdRestriction *, const void *) { return true; }
KelBool KelXsdValidate_KelUint16(const KelXsdRestriction *, const void *) { return true; }
KelBool KelXsdValidate_KelInt64(const KelXsdRestriction *, const void *) { return true; }
KelBool KelXsdValidate_KelUint64(const KelXsdRestriction *, const void *) { return true; }
KelBool KelXsdValidate_KelDataBuffer(const KelXsdRestriction *, const void *) { return true; }

// Copies the raw byte instead of loading a KelBool, so that a stray pattern can be tested as a
// number: a stored 2 gives false. Loading such a byte as a C++ bool would be undefined behavior.
KelBool KelXsdValidate_KelBool(const KelXsdRestriction *, const void *value) {
    KelUint8 byte;
    std::memcpy(&byte, value, 1);
    return byte == 0 || byte == 1;
}

void *KelXsdConstruct_KelString(void *value, KelAllocator *allocator) {
    KelString *s = KelStringConstructDefault(static_cast<KelString *>(value), allocator);
    // If the reserve fails, the string is destructed here before null is returned, so a caller
    // that gets null has nothing to destruct.
    if (s != nullptr && !KelStringReserve(s, 80)) {
        KelStringDestruct(s);
        return nullptr;
    }
    return s;
}

void *KelXsdConstruct_KelDataBuffer(void *value, KelAllocator *allocator) {
    return KelDataBufferConstruct(static_cast<KelDataBuffer *>(value), 0, allocator);
}

// Differs from KelXsdConstruct_KelString in reserving no capacity up front and in taking a typed
// pointer.
KelString *KelStringConstructAsExtnBase_(KelString *s, KelAllocator *allocator) {
    return KelStringConstructDefault(s, allocator);
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

namespace {

// Null and "" count as the same, so callers can pass null for an absent name, prefix or namespace.
inline KelBool IsEmpty(const char *text) { return text == nullptr || text[0] == '\0'; }

// The text must be a non-null, zero-terminated string because strlen reads it. Optional arguments
// have to pass IsEmpty first.
inline KelBool Append(KelString *output, const char *text) { return KelXmlAppend_(output, text, std::strlen(text)); }

// Takes an explicit length, for bytes without a closing zero (the number buffers) and for strings
// that may contain a zero byte.
inline KelBool AppendLen(KelString *output, const char *bytes, KelSizeT n) { return KelXmlAppend_(output, bytes, n); }

// Decimal text of an unsigned magnitude, written backwards from end.
char *FormatUnsigned(KelUint64 value, char *end) {
    // Division yields the lowest digit first, hence the backward writing: 407 stores 7, then 0,
    // then 4. The loop tests at its end so that 0 still writes one digit.
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

KelBool AppendUnsigned(KelString *output, KelUint64 value) {
    // The largest 64-bit value has 20 digits, so 24 bytes are enough, also with a sign in front.
    // No zero byte is stored; the length is the distance from the first digit to the end of the
    // buffer.
    char buffer[24];
    char *first = FormatUnsigned(value, buffer + sizeof(buffer));
    return AppendLen(output, first, static_cast<KelSizeT>(buffer + sizeof(buffer) - first));
}

KelBool AppendSigned(KelString *output, KelInt64 value) {
    char buffer[24];
    // Negating in unsigned arithmetic also works for the lowest value: -9223372036854775808 has no
    // positive KelInt64 counterpart, but its magnitude 9223372036854775808 fits KelUint64.
    const KelUint64 magnitude = value < 0 ? 0 - static_cast<KelUint64>(value) : static_cast<KelUint64>(value);
    char *first = FormatUnsigned(magnitude, buffer + sizeof(buffer));
    // The sign goes in last because the text grows toward the front.
    if (value < 0) {
        *--first = '-';
    }
    return AppendLen(output, first, static_cast<KelSizeT>(buffer + sizeof(buffer) - first));
}

// The element around content written by write(output).
template <typename Write>
KelBool EncodeElement(const char *name, const char *prefix, const char *ns, KelString *output, Write write) {
    // For an empty name both tag writers succeed without output, so only the content is written.
    // The steps run in output order and stop at the first failure; a failed write leaves the open
    // tag behind without its close tag.
    if (!KelXsdParserEncodeOpenTag(name, prefix, ns, output)) {
        return false;
    }
    if (!write(output)) {
        return false;
    }
    return KelXsdParserEncodeCloseTag(name, prefix, output);
}

}  // namespace

// Stops before the closing angle bracket so that attributes can be appended to the tag; the caller
// then has to add the bracket. With prefix "s", name "Body" and namespace "urn:x" the tag reads
// s:Body, followed by xmlns:s="urn:x". The three texts are copied without escaping, so they must
// already be fit for a tag.
KelBool KelXsdParserEncodeOpenTagUnclosed(const char *name, const char *prefix, const char *ns, KelString *output) {
    if (IsEmpty(name)) {
        return true;
    }
    // One flag decides both the prefix and its declaration, so this tag does not use a prefix
    // without declaring it.
    const KelBool qualified = !IsEmpty(prefix) && !IsEmpty(ns);
    if (!Append(output, "<")) {
        return false;
    }
    if (qualified && (!Append(output, prefix) || !Append(output, ":"))) {
        return false;
    }
    if (!Append(output, name)) {
        return false;
    }
    if (qualified && (!Append(output, " xmlns:") || !Append(output, prefix) || !Append(output, "=\"") ||
                      !Append(output, ns) || !Append(output, "\""))) {
        return false;
    }
    return true;
}

KelBool KelXsdParserEncodeOpenTag(const char *name, const char *prefix, const char *ns, KelString *output) {
    // This test is needed although the unclosed form makes it too: that form reports success for
    // an empty name, and a lone closing bracket would then be appended.
    if (IsEmpty(name)) {
        return true;
    }
    return KelXsdParserEncodeOpenTagUnclosed(name, prefix, ns, output) && Append(output, ">");
}

KelBool KelXsdParserEncodeCloseTag(const char *name, const char *prefix, KelString *output) {
    // Follows the open tag's rule for an empty name, so an element without a name gets no stray
    // close tag.
    if (IsEmpty(name)) {
        return true;
    }
    if (!Append(output, "</")) {
        return false;
    }
    if (!IsEmpty(prefix) && (!Append(output, prefix) || !Append(output, ":"))) {
        return false;
    }
    return Append(output, name) && Append(output, ">");
}

// Copies the input in runs: bytes that need no change are only stepped over, and the pending run
// is appended in one call when a replacement is due or the input ends. For a<b the run "a" is
// written, then "&lt;", then the rest "b". The same escaping serves element text and attribute
// values, which is why the double quote is replaced as well.
KelString *KelXsdParserEscapeBytes_(const char *bytes, KelSizeT n, KelString *output) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers in
    // the range tests below.
    const auto *u = reinterpret_cast<const KelUint8 *>(bytes);
    // Start of the bytes accepted but not yet appended. The continue paths below leave it alone,
    // which lengthens the run.
    KelSizeT runStart = 0;
    for (KelSizeT i = 0; i < n;) {
        const char *replacement;
        KelSizeT skip = 1;
        switch (bytes[i]) {
            case '"':
                replacement = "&quot;";
                break;
            case '&':
                replacement = "&amp;";
                break;
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                // Only "]]>" is not allowed in text.
                if (i < 2 || bytes[i - 1] != ']' || bytes[i - 2] != ']') {
                    ++i;
                    continue;
                }
                replacement = "&gt;";
                break;
            default:
                // Short path for the common ASCII bytes. Control bytes and everything from 0x80 up
                // need the full character check.
                if (u[i] >= 0x20 && u[i] < 0x80) {
                    ++i;
                    continue;
                }
                // Passes the number of bytes left, so a character cut off by the end of the input
                // can be recognized. A valid one is stepped over as a whole, since its
                // continuation bytes would not pass as characters on their own.
                skip = KelUtf8XmlCharLength(u + i, n - i);
                if (skip != 0) {
                    i += skip;
                    continue;
                }
                // Not a character XML allows: U+FFFD in its place, so that
                // the document stays well-formed.
                replacement = "\xEF\xBF\xBD";
                // The length is 0 at this point, and without this reset the loop would never
                // advance. Moving by one byte means the next byte is judged afresh, so several bad
                // bytes in a row can each give a replacement.
                skip = 1;
                break;
        }
        // The run has to go out before the replacement to keep the order. It may be empty, as with
        // two ampersands side by side.
        if (!AppendLen(output, bytes + runStart, i - runStart) || !Append(output, replacement)) {
            return nullptr;
        }
        i += skip;
        // The next run begins after the replaced byte, so the original is not copied as well.
        runStart = i;
    }
    // Appends what follows the last replacement, which is the whole input when nothing was
    // replaced.
    return AppendLen(output, bytes + runStart, n - runStart) ? output : nullptr;
}

// Uses the stored length, not a search for the zero byte, so a zero byte inside the string does
// not cut the text short.
KelString *KelXsdParserPrintToString_KelString(const KelString *value, KelString *output) {
    return KelXsdParserEscapeBytes_(KelStringGetCStr(value), value->length, output);
}

// The number printers widen to 64 bits and share two formatters. Digits and a minus sign need no
// escaping, so they are appended directly.
KelString *KelXsdParserPrintToString_KelInt(const KelInt *value, KelString *output) {
    return AppendSigned(output, *value) ? output : nullptr;
}
KelString *KelXsdParserPrintToString_KelUint(const KelUint *value, KelString *output) {
    return AppendUnsigned(output, *value) ? output : nullptr;
}
KelString *KelXsdParserPrintToString_KelUint16(const KelUint16 *value, KelString *output) {
    return AppendUnsigned(output, *value) ? output : nullptr;
}
KelString *KelXsdParserPrintToString_KelInt64(const KelInt64 *value, KelString *output) {
    return AppendSigned(output, *value) ? output : nullptr;
}
KelString *KelXsdParserPrintToString_KelUint64(const KelUint64 *value, KelString *output) {
    return AppendUnsigned(output, *value) ? output : nullptr;
}
// Writes the lower-case words; KelBoolConvXml2C reads both back to the same value.
KelString *KelXsdParserPrintToString_KelBool(const KelBool *value, KelString *output) {
    return Append(output, *value ? "true" : "false") ? output : nullptr;
}

// Meant to follow KelXsdParserEncodeOpenTagUnclosed, before the tag is closed; the leading space
// separates the attribute from what precedes it. Only the value is escaped, the name is copied as
// it is. Escaping the double quote keeps a value from ending its own quotes.
KelBool KelXsdParserEncodeAttribute_(const char *name, const KelString *value, KelString *output) {
    return Append(output, " ") && Append(output, name) && Append(output, "=\"") &&
           KelXsdParserPrintToString_KelString(value, output) != nullptr && Append(output, "\"");
}

// The same for zero-terminated text. Neither the name nor the text may be null, since both are
// measured with strlen.
KelBool KelXsdParserEncodeAttributeText_(const char *name, const char *text, KelString *output) {
    return Append(output, " ") && Append(output, name) && Append(output, "=\"") &&
           KelXsdParserEscapeBytes_(text, std::strlen(text), output) != nullptr && Append(output, "\"");
}

// The lambda holds only the pointer to the value and runs before EncodeElement returns, so the
// value has to live no longer than this call. The unnamed flag keeps the signature equal to that
// of the other encoders, which EncodeEach relies on.
KelBool KelStringEncode(const KelString *value, const char *name, const char *prefix, const char *ns, KelBool,
                        KelString *output) {
    return EncodeElement(name, prefix, ns, output,
                         [value](KelString *o) { return KelXsdParserPrintToString_KelString(value, o) != nullptr; });
}

KelBool KelIntEncode(const KelInt *value, const char *name, const char *prefix, const char *ns, KelBool,
                     KelString *output) {
    return EncodeElement(name, prefix, ns, output, [value](KelString *o) { return AppendSigned(o, *value); });
}

KelBool KelUintEncode(const KelUint *value, const char *name, const char *prefix, const char *ns, KelBool,
                      KelString *output) {
    return EncodeElement(name, prefix, ns, output, [value](KelString *o) { return AppendUnsigned(o, *value); });
}

KelBool KelUint16Encode(const KelUint16 *value, const char *name, const char *prefix, const char *ns, KelBool,
                        KelString *output) {
    return EncodeElement(name, prefix, ns, output, [value](KelString *o) { return AppendUnsigned(o, *value); });
}

KelBool KelInt64Encode(const KelInt64 *value, const char *name, const char *prefix, const char *ns, KelBool,
                       KelString *output) {
    return EncodeElement(name, prefix, ns, output, [value](KelString *o) { return AppendSigned(o, *value); });
}

KelBool KelUint64Encode(const KelUint64 *value, const char *name, const char *prefix, const char *ns, KelBool,
                        KelString *output) {
    return EncodeElement(name, prefix, ns, output, [value](KelString *o) { return AppendUnsigned(o, *value); });
}

KelBool KelBoolEncode(const KelBool *value, const char *name, const char *prefix, const char *ns, KelBool,
                      KelString *output) {
    return EncodeElement(name, prefix, ns, output,
                         [value](KelString *o) { return Append(o, *value ? "true" : "false"); });
}

// Skips the escaping, so the value must already be well-formed content: the text "a & b" goes out
// with a bare ampersand here, while KelStringEncode writes "&amp;".
KelBool KelXmlRawStringEncode(const KelString *value, const char *name, const char *prefix, const char *ns, KelBool,
                              KelString *output) {
    return EncodeElement(name, prefix, ns, output,
                         [value](KelString *o) { return AppendLen(o, KelStringGetCStr(value), value->length); });
}

namespace {

// Writes the items as siblings with no element around them, each repeating the prefix declaration
// if there is one. An empty vector writes nothing and succeeds. The encoder is any function with
// the common element signature, so a new item type needs only its own encoder.
template <typename T, typename Encoder>
KelBool EncodeEach(const KelVector<T> *vector, const char *name, const char *prefix, const char *ns, KelBool compact,
                   KelString *output, Encoder encode) {
    // An item that cannot be written fails the whole vector: the caller
    // discards the partial output instead of sending a truncated document.
    for (const T *item = vector->begin; item != vector->end; ++item) {
        if (!encode(item, name, prefix, ns, compact, output)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// This and the following vector encoders differ only in the item type and the element encoder they
// pass on.
KelBool KelVectorKelStringEncode(const KelVector<KelString> *vector, const char *name, const char *prefix,
                                 const char *ns, KelBool compact, KelString *output) {
    return EncodeEach(vector, name, prefix, ns, compact, output, KelStringEncode);
}
KelBool KelVectorKelIntEncode(const KelVector<KelInt> *vector, const char *name, const char *prefix, const char *ns,
                              KelBool compact, KelString *output) {
    return EncodeEach(vector, name, prefix, ns, compact, output, KelIntEncode);
}
KelBool KelVectorKelUintEncode(const KelVector<KelUint> *vector, const char *name, const char *prefix,
                               const char *ns, KelBool compact, KelString *output) {
    return EncodeEach(vector, name, prefix, ns, compact, output, KelUintEncode);
}
KelBool KelVectorKelUint16Encode(const KelVector<KelUint16> *vector, const char *name, const char *prefix,
                                 const char *ns, KelBool compact, KelString *output) {
    return EncodeEach(vector, name, prefix, ns, compact, output, KelUint16Encode);
}
KelBool KelVectorKelInt64Encode(const KelVector<KelInt64> *vector, const char *name, const char *prefix,
                                const char *ns, KelBool compact, KelString *output) {
    return EncodeEach(vector, name, prefix, ns, compact, output, KelInt64Encode);
}
KelBool KelVectorKelUint64Encode(const KelVector<KelUint64> *vector, const char *name, const char *prefix,
                                 const char *ns, KelBool compact, KelString *output) {
    return EncodeEach(vector, name, prefix, ns, compact, output, KelUint64Encode);
}
KelBool KelVectorKelBoolEncode(const KelVector<KelBool> *vector, const char *name, const char *prefix,
                               const char *ns, KelBool compact, KelString *output) {
    return EncodeEach(vector, name, prefix, ns, compact, output, KelBoolEncode);
}
KelBool KelVectorKelDataBufferEncode(const KelVector<KelDataBuffer> *vector, const char *name, const char *prefix,
                                     const char *ns, KelBool compact, KelString *output) {
    return EncodeEach(vector, name, prefix, ns, compact, output, KelDataBufferEncode);
}
// Has the same item type as KelVectorKelStringEncode but passes the unescaped encoder, so the
// choice between the two decides whether the strings are treated as text or as finished XML.
KelBool KelXmlRawStringVectorEncode(const KelVector<KelString> *vector, const char *name, const char *prefix,
                                    const char *ns, KelBool compact, KelString *output) {
    return EncodeEach(vector, name, prefix, ns, compact, output, KelXmlRawStringEncode);
}

// ---------------------------------------------------------------------------
// KelUintList
// ---------------------------------------------------------------------------

KelUintList *KelUintListConstructDefault(KelUintList *list, KelAllocator *allocator) {
    // The vector and the list's own field get the same allocator, which must outlive the list
    // because the vector's storage comes from it.
    KelVectorConstructDefault(&list->values, allocator);
    list->allocator = allocator;
    return list;
}

// Releases the vector only. The memory of the list object itself and the allocator remain the
// caller's.
void KelUintListDestruct(KelUintList *list) { KelVectorDestruct(&list->values); }

// Growing can move the stored values, so a pointer from KelUintListAt must not be kept across this
// call.
KelBool KelUintListAdd(KelUintList *list, const KelUint *value) { return KelVectorPushBack(&list->values, value); }

// The list stays constructed and can be filled again; it still needs KelUintListDestruct at the
// end.
void KelUintListClear(KelUintList *list) { KelVectorClear(&list->values); }
