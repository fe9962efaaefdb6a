// KelXsdParser: reads XML documents against the generated schema tables and
// builds the generated value records as it goes, through the wrappers the
// tables point to.
//
// Whole documents: KelXmlRootCreateFromXmlWithLength_ parses one text and
// returns the root record; each thread keeps one parser for these reads and
// resets it per document instead of building one each time. Streams: a parser with a root callback reads root
// element after root element from one byte stream, hands each completed root
// record to the callback and resets itself for the next one.
//
// Undeclared content is kept: an undeclared attribute's value goes to the
// type's wildcard attribute "unparsedAttr", and an undeclared element is
// captured as raw XML into the type's "unparsed" member. Namespace prefixes
// on element names are ignored, and so is every attribute whose name begins
// with "xmlns", except in raw XML: there the declarations are kept, and a
// prefix that a raw tag uses but an enclosing element outside the raw text
// declared is declared on that tag too, so the raw text means the same on
// its own (written into another document, read by a namespace-aware reader).
#ifndef KEL_XML_KELXSDPARSER_H
#define KEL_XML_KELXSDPARSER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"
#include "Kel/Xml/KelUtf8Stream.h"
#include "Kel/Xml/KelXmlMemoryReader.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Kel/Xml/KelXsdTables.h"

struct KelXsdParser;

// Receives each completed root record; the record belongs to the parser and
// is destroyed when the callback returns.
using KelXsdParserRootCallback = KelBool (*)(KelXsdParser *parser, void *root, void *userData);
// Stored and returned, never called.
using KelXsdParserErrorCallback = void (*)(KelXsdParser *parser, void *userData);

// Parser statuses.
inline constexpr KelInt kelXsdParserReady = 0;
inline constexpr KelInt kelXsdParserFailed = 1;
inline constexpr KelInt kelXsdParserResetting = 2;

// Most contexts (particles being matched) open at once; a document that
// would need more is refused.
inline constexpr KelSizeT kelXsdParserMaxContexts = 100;
// Most elements one document (one root, in a stream) may hold: far above
// any real answer (a full search answer holds some thousands), so that a
// document of millions of empty siblings costs no more than this many
// records' worth of work before it is refused.
inline constexpr KelSizeT kelXsdParserMaxElements = 100000;
inline constexpr KelSizeT kelXsdParserMatchedNameSize = 64;

// One per particle being matched.
struct KelXsdParserCtxt {
    const KelXsdParticle *particle;
    // The name or compact name that matched: the table's own text, or for
    // the wildcard element the document's name copied into matchedName.
    const char *matched;
    char matchedName[kelXsdParserMatchedNameSize];
    KelInt index;  // position in the parts of a content model or choice; -1 before the first
    KelInt count;  // occurrences started so far
    KelString text;  // character data, or the captured raw XML
    // Required attributes not yet seen: one bit per attribute of the element's type.
    KelVector<KelUint64> requiredAttrs;
    KelInt requiredMissing;
    KelInt nextAttr;  // where the search for the next attribute starts: they tend to come in order
    void *parentTarget;  // receives the value (through M) when the context completes
    void *value;         // made by C, or borrowed from the enclosing context
    void *item;          // made by I for a repeated particle
    void *target;        // receives attributes and children: the item, else the value
    KelUint8 inactive;   // the current occurrence has been closed
    KelUint8 expand;     // the element's content has not been opened yet
    KelUint8 hasValue;   // the occurrence received a value, an attribute or a child
    KelUint8 complete;   // holds a value to store into the parent
    KelUint8 inChoice;   // a choice, or opened inside one
    KelUint8 ownsValue;  // the value was made by this context's C wrapper
    KelXsdParserCtxt *nextFree;
};

// A namespace declaration in scope: its prefix and URI in the parser's
// namespace text, and the element depth of the element that made it.
struct KelXsdParserNamespace {
    KelSizeT prefixAt;  // the text from here on is the declaration's own
    KelSizeT prefixLength;
    KelSizeT uriAt;
    KelSizeT uriLength;
    KelInt depth;
};
// Plain values: copied byte for byte, nothing to release.
template <>
struct KelElementTraits<KelXsdParserNamespace> {
    using T = KelXsdParserNamespace;
    static T *ConstructCopy(T *dst, const T *src) {
        *dst = *src;
        return dst;
    }
    static void Destruct(T *) {}
    static T *Assign(T *dst, const T *src) {
        *dst = *src;
        return dst;
    }
    static KelBool Equal(const T *a, const T *b) {
        return a->prefixAt == b->prefixAt && a->prefixLength == b->prefixLength && a->uriAt == b->uriAt &&
               a->uriLength == b->uriLength && a->depth == b->depth;
    }
    static void Swap(T *a, T *b) {
        const T t = *a;
        *a = *b;
        *b = t;
    }
};

struct KelXsdParser {
    KelInt status;
    KelXsdParserCtxt *contexts[kelXsdParserMaxContexts];
    KelSizeT depth;
    KelXmlParser tokenizer;  // tab width 4, this parser as user data
    KelAllocator *allocator;  // the values the wrappers make
    // The parser's own storage (tokenizer, contexts, namespace records): the
    // allocator given at construction; a reader kept between documents has
    // a heap of its own here, so it holds nothing of a caller's allocator.
    KelAllocator *workAllocator;
    void *rootResult;  // the last completed root without a root callback
    KelXsdParserRootCallback rootCallback;
    void *rootUserData;
    KelXsdParserErrorCallback errorCallback;
    void *errorUserData;
    const KelXsdSchema *schema;
    KelUint8 capture;  // capturing an undeclared element (or xs:anyType content) as raw XML
    KelInt captureDepth;
    KelXsdParserCtxt *freeContexts;  // contexts kept for reuse
    KelUint8 secretText;  // the element opened last has a secret's name: its text is masked in debug lines
    KelInt elementDepth;  // of the innermost open element (the root is 1)
    KelSizeT elementCount;  // start tags of the document so far
    KelInt rawFrom;  // while capturing: elements this deep are written into the raw text
    KelSizeT rawTagStart;  // where the raw start tag being read begins in its context's text
    KelVector<KelXsdParserNamespace> namespaces;  // the declarations in scope, innermost last
    KelString namespaceText;  // their prefixes and URIs
};

KelBool KelXsdParserInitialize(void);
void KelXsdParserUninitialize(void);
KelBool KelXsdParserLogInit(void);

// Null when the tokenizer cannot be built or the schema has no root element.
KelXsdParser *KelXsdParserConstruct(KelXsdParser *parser, const KelXsdSchema *schema, KelAllocator *allocator);
// Destroys the tokenizer and every value still held, a root result not taken included.
void KelXsdParserDestruct(KelXsdParser *parser);
// Drops every context (destroying its values) and a root result not taken,
// and prepares for a new root element.
void KelXsdParserReset(KelXsdParser *parser);
// Continues the document with the bytes of the stream (resetting first after
// a failure); false when the document fails.
KelBool KelXsdParserParse(KelXsdParser *parser, KelUtf8Stream *stream);
// Without the root callback: the root record (the caller's), or null.
void *KelXsdParserSynchronizedParse(KelXsdParser *parser, KelUtf8Stream *stream);

KelXsdParser *KelXsdParserRegisterRootCallback(KelXsdParser *parser, KelXsdParserRootCallback callback,
                                               void *userData);
void KelXsdParserGetXsdRootCallbackInfo(const KelXsdParser *parser, KelXsdParserRootCallback *callback,
                                        void **userData);
KelXsdParser *KelXsdParserRegisterErrorCallback(KelXsdParser *parser, KelXsdParserErrorCallback callback,
                                                void *userData);
inline KelAllocator *KelXsdParserGetAllocator(const KelXsdParser *parser) { return parser->allocator; }

// A whole document: the root record (freed with the root type's Destroy), or
// null when the text or allocator is null or the document fails.
void *KelXmlRootCreateFromXmlWithLength_(const char *text, KelSizeT length, const KelXsdSchema *schema,
                                         KelAllocator *allocator);
void *KelXmlRootCreateFromXml_(const char *text, const KelXsdSchema *schema, KelAllocator *allocator);

#endif
