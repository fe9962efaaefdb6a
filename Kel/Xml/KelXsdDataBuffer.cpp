// xs:base64Binary values: Base64 text (RFC 4648 alphabet, "=" padding, no
// line breaks) to and from data buffers.
#include "Kel/Xml/KelXsdBuiltins.h"

#include "Kel/Utils/KelBase64.h"
#include "Kel/Xml/KelXmlLog.h"

// Turns base64Binary text into a data buffer and writes a buffer back as an XML element with
// Base64 content. Reading replaces the old value and takes memory from the text's allocator;
// writing borrows scratch space from the output string's allocator.
KelBool KelXsdDataBufferConvert_(KelDataBuffer *value, const KelString *text) {
    KelAllocator *allocator = text->allocator;
    KelDataBufferDestruct(value);
    // Emptied first, so the early returns below leave a valid empty buffer.
    KelDataBufferConstruct(value, 0, allocator);
    if (text->length < 4) {
        return true;
    }
    KelDataBuffer decoded;
    // Upper bound, since padding yields fewer bytes: "QUJDRA==" reserves 6 and decodes to 4, the
    // count set below.
    if (KelDataBufferConstruct(&decoded, (text->length / 4) * 3, allocator) == nullptr) {
        return false;
    }
    KelSizeT count = 0;
    if (!KelBase64Decode(KelStringGetCStr(text), KelDataBufferGetData(&decoded), &count)) {
        KEL_LOG_ERROR(KelXsdParserLogCategory_(), "Error while decoding base64Binary");
        KelDataBufferDestruct(&decoded);
        return true;
    }
    KelDataBufferSetLength(&decoded, count);
    // The struct copy hands decoded's storage to value, so decoded must not be destructed
    // afterwards.
    KelDataBufferDestruct(value);
    *value = decoded;
    return true;
}

void KelDataBufferConvXml2C(KelDataBuffer *value, const KelString *text) { KelXsdDataBufferConvert_(value, text); }

KelBool KelDataBufferEncode(const KelDataBuffer *value, const char *name, const char *prefix, const char *ns, KelBool,
                            KelString *output) {
    if (!KelXsdParserEncodeOpenTag(name, prefix, ns, output)) {
        return false;
    }
    const KelSizeT size = KelDataBufferGetLength(value);
    // Rounds up to whole groups: 4 bytes give 2 groups, 8 characters, and a scratchSize of 9.
    KelSizeT groups = (size + 2) / 3;
    KelSizeT scratchSize;
    if (__builtin_mul_overflow(groups, static_cast<KelSizeT>(4), &scratchSize) ||
        __builtin_add_overflow(scratchSize, static_cast<KelSizeT>(1), &scratchSize)) {
        return false;
    }
    KelAllocator *allocator = output->allocator;
    if (scratchSize > KelAllocatorGetMaxSize(allocator)) {
        return false;
    }
    char *scratch = static_cast<char *>(KelAllocatorAllocate(allocator, scratchSize));
    if (scratch == nullptr) {
        return false;
    }
    // The encoder returns the end of its output, hence the subtraction.
    const KelSizeT length =
        static_cast<KelSizeT>(KelBase64Encode(KelDataBufferGetDataConst(value), size, scratch) - scratch);
    const KelBool appended = length == 0 || KelStringAppendCStrLen(output, scratch, length) != nullptr;
    // Released before the result is checked, so a failed append does not leak it.
    KelAllocatorDeallocate(allocator, scratch, scratchSize);
    if (!appended) {
        return false;
    }
    return KelXsdParserEncodeCloseTag(name, prefix, output);
}
