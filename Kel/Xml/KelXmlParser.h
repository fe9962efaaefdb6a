// KelXmlParser: the byte-level XML tokenizer under every protocol binding.
//
// A fixed state machine driven by two constant tables reads a document one
// byte at a time from a KelUtf8Stream and reports start tags, attributes,
// end tags, text, comments and processing instructions through callbacks. It
// checks that end tags match, builds no tree, knows no namespaces (a prefix
// is part of the name) and supports no document type declaration. Bytes from
// 0x80 up pass through unchanged into text, attribute values, comments and
// processing instructions; they are not allowed in names.
//
// Every name and text handed to a callback is a string owned by the parser
// and valid only during the call. A callback returns false to refuse the
// event, which fails the parse; it may leave its own text in the message
// first (KelXmlParserSetMessage), else the message says "Semantic error".
#ifndef KEL_XML_KELXMLPARSER_H
#define KEL_XML_KELXMLPARSER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"
#include "Kel/Xml/KelUtf8Stream.h"

struct KelXmlParser;

using KelXmlParserStartOfStartTagCallback = KelBool (*)(KelXmlParser *parser, const KelString *name);
using KelXmlParserEndOfStartTagCallback = KelBool (*)(KelXmlParser *parser, const KelString *name);
using KelXmlParserEndTagCallback = KelBool (*)(KelXmlParser *parser, const KelString *name);
using KelXmlParserAttributeCallback = KelBool (*)(KelXmlParser *parser, const KelString *name, const KelString *value);
using KelXmlParserContentCallback = KelBool (*)(KelXmlParser *parser, const KelString *text);
using KelXmlParserEntityReferenceCallback = KelBool (*)(KelXmlParser *parser, const KelString *name,
                                                        KelString *output);
using KelXmlParserCommentCallback = KelBool (*)(KelXmlParser *parser, const KelString *text);
using KelXmlParserProcessingInstructionCallback = KelBool (*)(KelXmlParser *parser, const KelString *target,
                                                              const KelString *data);

// The state of a parser that has finished a document (after the end of input
// or an error); the next parse starts afresh.
inline constexpr KelUint8 kelXmlParserStateFinished = 255;

// Limits of the tokenizer: a byte is appended only while its string is below
// the limit.
inline constexpr KelSizeT kelXmlParserMaxNameLength = 64;
inline constexpr KelSizeT kelXmlParserMaxReferenceNameLength = 32;
inline constexpr KelSizeT kelXmlParserMaxContentLength = 10240;
inline constexpr KelSizeT kelXmlParserMaxDepth = 128;

struct KelXmlParser {
    KelInt tabWidth;  // column advance of a TAB byte
    KelUint line;     // position of the last byte read, from 1
    KelUint column;
    KelUint8 state;   // 0 to 28 inside a document, 255 when finished
    KelString message;        // text of the last error
    KelString referenceName;  // entity name or character-reference body being read
    KelString name;           // element or attribute name being read
    KelString content;        // text, attribute value, CDATA, comment or PI being read
    // Names of the open elements, innermost at tagDepth - 1. Slots at and
    // above tagDepth stay constructed so their storage is reused.
    KelVector<KelString> tagStack;
    KelSizeT tagDepth;
    KelUint8 quote;  // the quote byte that opened the current attribute value
    void *userData;
    KelXmlParserStartOfStartTagCallback startOfStartTag;
    KelXmlParserEndOfStartTagCallback endOfStartTag;
    KelXmlParserEndTagCallback endTag;
    KelXmlParserAttributeCallback attribute;
    KelXmlParserContentCallback contentCallback;
    KelXmlParserEntityReferenceCallback entityReference;
    KelXmlParserCommentCallback comment;
    KelXmlParserProcessingInstructionCallback processingInstruction;
    KelString scratch;      // processing-instruction data, entity replacement
    KelUint messageSerial;  // counts KelXmlParserSetMessage calls
};

// Module start and stop: Utils, Os, the tokenizer, the schema-driven parser.
KelBool KelXmlInitialize(void);
void KelXmlUninitialize(void);
KelBool KelXmlParserInitialize(void);
void KelXmlParserUninitialize(void);

// Null when the strings or the tag stack cannot reserve their capacities.
KelXmlParser *KelXmlParserConstruct(KelXmlParser *parser, KelInt tabWidth, void *userData, KelAllocator *allocator);
void KelXmlParserDestruct(KelXmlParser *parser);

// Reads bytes until the stream ends, has no byte now, or an error occurs.
// False on an error (the message says why); true at the end of a well-formed
// document and when the stream has no byte now: a later call continues the
// same document.
KelBool KelXmlParserParse(KelXmlParser *parser, KelUtf8Stream *stream);
// Line and column to 1, state 0, strings emptied, tag stack cleared; the message stays.
void KelXmlParserReset(KelXmlParser *parser);

const KelString *KelXmlParserGetMessage(const KelXmlParser *parser);
// False when the text cannot be stored (the message is then emptied).
KelBool KelXmlParserSetMessage(KelXmlParser *parser, const char *text);
inline void *KelXmlParserGetUserData(const KelXmlParser *parser) { return parser->userData; }

// Each stores the callback and returns the one it replaces.
KelXmlParserStartOfStartTagCallback KelXmlParserRegisterStartOfStartTagCallback(
    KelXmlParser *parser, KelXmlParserStartOfStartTagCallback callback);
KelXmlParserEndOfStartTagCallback KelXmlParserRegisterEndOfStartTagCallback(KelXmlParser *parser,
                                                                            KelXmlParserEndOfStartTagCallback callback);
KelXmlParserEndTagCallback KelXmlParserRegisterEndTagCallback(KelXmlParser *parser,
                                                              KelXmlParserEndTagCallback callback);
KelXmlParserAttributeCallback KelXmlParserRegisterAttributeCallback(KelXmlParser *parser,
                                                                    KelXmlParserAttributeCallback callback);
KelXmlParserContentCallback KelXmlParserRegisterContentCallback(KelXmlParser *parser,
                                                                KelXmlParserContentCallback callback);
KelXmlParserEntityReferenceCallback KelXmlParserRegisterEntityReferenceCallback(
    KelXmlParser *parser, KelXmlParserEntityReferenceCallback callback);
KelXmlParserCommentCallback KelXmlParserRegisterCommentCallback(KelXmlParser *parser,
                                                                KelXmlParserCommentCallback callback);
KelXmlParserProcessingInstructionCallback KelXmlParserRegisterProcessingInstructionCallback(
    KelXmlParser *parser, KelXmlParserProcessingInstructionCallback callback);

// Pushes the current name onto the tag stack; false when 128 names are
// already there or the copy fails.
KelBool KelXmlParserPushTag(KelXmlParser *parser);

// Writes the UTF-8 form of a code point up to U+10FFFF (one to four bytes)
// and a zero byte into output (at least 5 bytes); returns the byte count, 0
// for a code point above U+10FFFF (output is then the empty text).
KelSizeT KelUcs4ToUtf8(KelUint code, KelUint8 *output);

#endif
