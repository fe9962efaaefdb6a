// The parts of the XML binding that belong to no one schema: the built-in
// simple types every generated table points to, their conversions from text
// and validators, and the writers every generated encoder calls. Their output
// is the system's XML wire form: text and attribute values escape exactly the
// double quote, the ampersand and the less-than.
#ifndef KEL_XML_KELXSDBUILTINS_H
#define KEL_XML_KELXSDBUILTINS_H

#include <cstring>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUintVector.h"
#include "Kel/Utils/KelVector.h"
#include "Kel/Xml/KelXsdTables.h"

KEL_VECTOR_INSTANCE(KelBool);
KEL_VECTOR_INSTANCE(KelDataBuffer);

// Built-in type records (each fills its name and its value type).
extern const KelXsdTypeInfo TypeInfo_xsstring;
extern const KelXsdTypeInfo TypeInfo_xsnormalizedString;
extern const KelXsdTypeInfo TypeInfo_xsname;
extern const KelXsdTypeInfo TypeInfo_xsanyURI;
extern const KelXsdTypeInfo TypeInfo_xsanyType;
extern const KelXsdTypeInfo TypeInfo_xsduration;
extern const KelXsdTypeInfo TypeInfo_xsNMTOKEN;
extern const KelXsdTypeInfo TypeInfo_xsboolean;
extern const KelXsdTypeInfo TypeInfo_xspositiveInteger;
extern const KelXsdTypeInfo TypeInfo_xsinteger;
extern const KelXsdTypeInfo TypeInfo_xslong;
extern const KelXsdTypeInfo TypeInfo_xsunsignedInt;
extern const KelXsdTypeInfo TypeInfo_xsunsignedByte;
extern const KelXsdTypeInfo TypeInfo_xsunsignedShort;
extern const KelXsdTypeInfo TypeInfo_xsunsignedLong;
extern const KelXsdTypeInfo TypeInfo_xsbase64Binary;

// Value-type records.
extern const KelXsdBaseType BaseType_KelString;
extern const KelXsdBaseType BaseType_KelBool;
extern const KelXsdBaseType BaseType_KelInt;
extern const KelXsdBaseType BaseType_KelInt64;
extern const KelXsdBaseType BaseType_KelUint;
extern const KelXsdBaseType BaseType_KelUint16;
extern const KelXsdBaseType BaseType_KelUint64;
extern const KelXsdBaseType BaseType_KelDataBuffer;

// Conversions from text. None reports failure: numbers stop at the first byte
// that does not fit (an empty or non-numeric text gives 0); the 32-bit and
// 16-bit readers take an automatic base ("0x" hexadecimal, a leading "0"
// octal), the 64-bit ones decimal only.
void KelStringConvXml2C(KelString *value, const KelString *text);
void KelIntConvXml2C(KelInt *value, const KelString *text);
void KelUintConvXml2C(KelUint *value, const KelString *text);
void KelUint16ConvXml2C(KelUint16 *value, const KelString *text);
void KelInt64ConvXml2C(KelInt64 *value, const KelString *text);
void KelUint64ConvXml2C(KelUint64 *value, const KelString *text);
// True exactly for "true" in any case.
void KelBoolConvXml2C(KelBool *value, const KelString *text);
// Base64 text into a new buffer made with the text's allocator; a text
// shorter than 4 bytes or one that does not decode gives an empty buffer.
// The value must hold a buffer (it is replaced).
void KelDataBufferConvXml2C(KelDataBuffer *value, const KelString *text);
// The same; false when the buffer could not be allocated (the value is then empty).
KelBool KelXsdDataBufferConvert_(KelDataBuffer *value, const KelString *text);

// Validators: every value is valid except a boolean byte other than 0 or 1.
KelBool KelXsdValidate_KelString(const KelXsdRestriction *facets, const void *value);
KelBool KelXsdValidate_KelBool(const KelXsdRestriction *facets, const void *value);
KelBool KelXsdValidate_KelInt(const KelXsdRestriction *facets, const void *value);
KelBool KelXsdValidate_KelUint(const KelXsdRestriction *facets, const void *value);
KelBool KelXsdValidate_KelUint16(const KelXsdRestriction *facets, const void *value);
KelBool KelXsdValidate_KelInt64(const KelXsdRestriction *facets, const void *value);
KelBool KelXsdValidate_KelUint64(const KelXsdRestriction *facets, const void *value);
KelBool KelXsdValidate_KelDataBuffer(const KelXsdRestriction *facets, const void *value);

// Construction of built-in values.
void *KelXsdConstruct_KelString(void *value, KelAllocator *allocator);  // empty, 80 bytes reserved
void *KelXsdConstruct_KelDataBuffer(void *value, KelAllocator *allocator);
KelString *KelStringConstructAsExtnBase_(KelString *s, KelAllocator *allocator);
inline KelInt *KelIntConstructDefault(KelInt *value) { return value; }
inline KelUint *KelUintConstructDefault(KelUint *value) { return value; }
inline KelUint16 *KelUint16ConstructDefault(KelUint16 *value) { return value; }
inline KelInt64 *KelInt64ConstructDefault(KelInt64 *value) { return value; }
inline KelUint64 *KelUint64ConstructDefault(KelUint64 *value) { return value; }

// Tag writers; false when the output cannot grow. The prefix and the xmlns
// declaration are written only when both prefix and namespace are non-empty.
// An empty (or null) name writes nothing.
KelBool KelXsdParserEncodeOpenTagUnclosed(const char *name, const char *prefix, const char *ns, KelString *output);
KelBool KelXsdParserEncodeOpenTag(const char *name, const char *prefix, const char *ns, KelString *output);
KelBool KelXsdParserEncodeCloseTag(const char *name, const char *prefix, KelString *output);

// Escaped text: the double quote, the ampersand and the less-than become
// "&quot;", "&amp;" and "&lt;", the greater-than of "]]>" "&gt;", and each
// byte that does not start a character XML allows (see KelUtf8XmlCharLength)
// U+FFFD; every other byte is copied. The output, or null when it cannot grow.
KelString *KelXsdParserPrintToString_KelString(const KelString *value, KelString *output);
KelString *KelXsdParserEscapeBytes_(const char *bytes, KelSizeT n, KelString *output);
KelString *KelXsdParserPrintToString_KelInt(const KelInt *value, KelString *output);
KelString *KelXsdParserPrintToString_KelUint(const KelUint *value, KelString *output);
KelString *KelXsdParserPrintToString_KelUint16(const KelUint16 *value, KelString *output);
KelString *KelXsdParserPrintToString_KelInt64(const KelInt64 *value, KelString *output);
KelString *KelXsdParserPrintToString_KelUint64(const KelUint64 *value, KelString *output);
KelString *KelXsdParserPrintToString_KelBool(const KelBool *value, KelString *output);

// Writes ` name="value"` with the value escaped (attribute writers of the
// generated encoders); false when the output cannot grow.
KelBool KelXsdParserEncodeAttribute_(const char *name, const KelString *value, KelString *output);
KelBool KelXsdParserEncodeAttributeText_(const char *name, const char *text, KelString *output);

// Element encoders: open tag, content, close tag (no tags for an empty name).
// The compact flag is accepted and ignored.
KelBool KelStringEncode(const KelString *value, const char *name, const char *prefix, const char *ns,
                        KelBool compact, KelString *output);
KelBool KelIntEncode(const KelInt *value, const char *name, const char *prefix, const char *ns, KelBool compact,
                     KelString *output);
KelBool KelUintEncode(const KelUint *value, const char *name, const char *prefix, const char *ns, KelBool compact,
                      KelString *output);
KelBool KelUint16Encode(const KelUint16 *value, const char *name, const char *prefix, const char *ns,
                        KelBool compact, KelString *output);
KelBool KelInt64Encode(const KelInt64 *value, const char *name, const char *prefix, const char *ns,
                       KelBool compact, KelString *output);
KelBool KelUint64Encode(const KelUint64 *value, const char *name, const char *prefix, const char *ns,
                        KelBool compact, KelString *output);
KelBool KelBoolEncode(const KelBool *value, const char *name, const char *prefix, const char *ns, KelBool compact,
                      KelString *output);
KelBool KelDataBufferEncode(const KelDataBuffer *value, const char *name, const char *prefix, const char *ns,
                            KelBool compact, KelString *output);
// The string unchanged: it already is XML.
KelBool KelXmlRawStringEncode(const KelString *value, const char *name, const char *prefix, const char *ns,
                              KelBool compact, KelString *output);

// Vector forms: each item under the same name; false as soon as an item
// cannot be written (the output then holds a partial text to discard).
KelBool KelVectorKelStringEncode(const KelVector<KelString> *vector, const char *name, const char *prefix,
                                 const char *ns, KelBool compact, KelString *output);
KelBool KelVectorKelIntEncode(const KelVector<KelInt> *vector, const char *name, const char *prefix, const char *ns,
                              KelBool compact, KelString *output);
KelBool KelVectorKelUintEncode(const KelVector<KelUint> *vector, const char *name, const char *prefix,
                               const char *ns, KelBool compact, KelString *output);
KelBool KelVectorKelUint16Encode(const KelVector<KelUint16> *vector, const char *name, const char *prefix,
                                 const char *ns, KelBool compact, KelString *output);
KelBool KelVectorKelInt64Encode(const KelVector<KelInt64> *vector, const char *name, const char *prefix,
                                const char *ns, KelBool compact, KelString *output);
KelBool KelVectorKelUint64Encode(const KelVector<KelUint64> *vector, const char *name, const char *prefix,
                                 const char *ns, KelBool compact, KelString *output);
KelBool KelVectorKelBoolEncode(const KelVector<KelBool> *vector, const char *name, const char *prefix,
                               const char *ns, KelBool compact, KelString *output);
KelBool KelVectorKelDataBufferEncode(const KelVector<KelDataBuffer> *vector, const char *name, const char *prefix,
                                     const char *ns, KelBool compact, KelString *output);
KelBool KelXmlRawStringVectorEncode(const KelVector<KelString> *vector, const char *name, const char *prefix,
                                    const char *ns, KelBool compact, KelString *output);

// A list of unsigned values.
struct KelUintList {
    KelVector_KelUint values;
    KelAllocator *allocator;
};

KelUintList *KelUintListConstructDefault(KelUintList *list, KelAllocator *allocator);
void KelUintListDestruct(KelUintList *list);
// Appends a copy; false when the list cannot grow.
KelBool KelUintListAdd(KelUintList *list, const KelUint *value);
void KelUintListClear(KelUintList *list);
inline KelUint *KelUintListAt(KelUintList *list, KelSizeT index) { return list->values.begin + index; }
inline const KelUint *KelUintListAtConst(const KelUintList *list, KelSizeT index) {
    return list->values.begin + index;
}
inline KelSizeT KelUintListSize(const KelUintList *list) { return KelVectorSize(&list->values); }

// Appends *item to the vector by moving its bytes: the records of the
// bindings are plain values that may be relocated, so neither the item nor
// the elements already stored are copied. The caller then reconstructs the
// item (it no longer owns what it held). Grows to twice the size (2 when the
// vector has no storage). False, with nothing changed, when it cannot grow.
template <typename T>
KelBool KelXsdVectorAppendMove_(KelVector<T> *vector, T *item) {
    if (vector->end == vector->capacityEnd) {
        const KelSizeT size = static_cast<KelSizeT>(vector->end - vector->begin);
        KelSizeT capacity = 2;
        if (vector->begin != nullptr && __builtin_mul_overflow(size, static_cast<KelSizeT>(2), &capacity)) {
            return false;
        }
        T *block = KelVectorAllocate_<T>(vector->allocator, capacity);
        if (block == nullptr) {
            return false;
        }
        if (size != 0) {
            std::memcpy(static_cast<void *>(block), static_cast<const void *>(vector->begin), size * sizeof(T));
        }
        KelVectorFree_(vector->allocator, vector->begin, static_cast<KelSizeT>(vector->capacityEnd - vector->begin));
        vector->begin = block;
        vector->end = block + size;
        vector->capacityEnd = block + capacity;
    }
    std::memcpy(static_cast<void *>(vector->end), static_cast<const void *>(item), sizeof(T));
    ++vector->end;
    return true;
}

#endif
