// The constant schema tables that the binding generator writes for every XML
// protocol and that the schema-driven parser walks, and the contracts of the
// small wrapper functions the tables point to.
//
// One particle layout serves elements, content models, choices and extension
// bases. Types describe content (a choice or a sequence, an extension base),
// attributes, and for simple types the facets, the restricted type and the
// value type that reads the value from text.
#ifndef KEL_XML_KELXSDTABLES_H
#define KEL_XML_KELXSDTABLES_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelXsdParticle;
struct KelXsdTypeInfo;

// Particle kinds.
inline constexpr KelInt kelXsdParticleSequence = 1;      // a sequence with a record of its own
inline constexpr KelInt kelXsdParticleChoice = 2;
inline constexpr KelInt kelXsdParticleContentModel = 3;  // a sequence that is a type's whole content
inline constexpr KelInt kelXsdParticleExtensionBase = 4;
inline constexpr KelInt kelXsdParticleElement = 5;

// maxOccurs of an unbounded particle.
inline constexpr KelInt kelXsdUnbounded = 0x1FFFFFFF;

// Attribute uses.
inline constexpr KelInt kelXsdUseRequired = 1;
inline constexpr KelInt kelXsdUseOptional = 3;
inline constexpr KelInt kelXsdUseWildcard = 4;

// Wrappers. Values and items are made and freed with the parser's allocator.
// C: a default-constructed value (a record, a scalar, or an empty vector for a
// repeated element); null when allocation fails.
using KelXsdConstructWrapper = void *(*)(KelAllocator *allocator);
// M: stores the finished value into the target record (marking it present);
// false when it cannot be stored. The parser frees the value with D afterwards.
using KelXsdModifyWrapper = KelBool (*)(void *target, void *value);
// I: one default-constructed item of a repeated particle; null on failure.
using KelXsdItemWrapper = void *(*)(KelAllocator *allocator);
// D: destroys and frees what C made.
using KelXsdDestructWrapper = void (*)(void *value, KelAllocator *allocator);
// A: appends the item to the vector; false when the vector cannot take it.
using KelXsdAppendWrapper = KelBool (*)(void *vector, void *item);
// IDel: destroys and frees what I made.
using KelXsdItemDeleteWrapper = void (*)(void *item, KelAllocator *allocator);
// Attribute setter: converts the text and stores it in the target's attribute
// set, marking it present; false when it cannot be stored.
using KelXsdAttrSetFunc = KelBool (*)(void *target, const KelString *text, KelAllocator *allocator);

struct KelXsdParticle {
    KelInt kind;
    const char *name;  // element name; "" for the other kinds
    KelInt minOccurs;
    KelInt maxOccurs;
    KelInt id;        // unique within its generated file
    KelInt wildcard;  // nonzero for "unparsed": matches any element name, kept as raw XML
    const KelXsdTypeInfo *type;          // elements and extension bases
    const KelXsdParticle *reference;     // a particle this one stands for
    const char *const *aliases;          // one compact name, or null
    KelInt partCount;                    // content models and choices
    const KelXsdParticle *const *parts;  // in schema order
    KelXsdConstructWrapper construct;
    KelXsdModifyWrapper modify;
    KelXsdItemWrapper item;
    KelXsdDestructWrapper destruct;
    KelXsdAppendWrapper append;
    KelXsdItemDeleteWrapper itemDelete;
};

struct KelXsdRestriction {
    const char *const *enumeration;  // null-terminated allowed texts, or null
    const void *facet2;
    const void *facet3;
    const char *minimum;  // numeric range as text, or null
    const char *maximum;
};

struct KelXsdBaseType {
    const char *name;
    KelBool (*validate)(const KelXsdRestriction *facets, const void *value);
    // Reads the text into the value; false only when memory ran out (text
    // that is not a valid value is no failure).
    KelBool (*convert)(void *value, const KelString *text);
    void *(*construct)(void *value, KelAllocator *allocator);  // or null
};

struct KelXsdAttrInfo {
    const char *name;
    const KelXsdTypeInfo *type;
    KelInt use;
    KelInt hasDefault;
    const char *defaultText;  // "" when none; never applied by the parser
    KelInt id;
    KelXsdAttrSetFunc set;
};

struct KelXsdTypeInfo {
    const char *name;
    const KelXsdParticle *extensionBase;  // kind 4, or null
    const KelXsdParticle *choice;         // the type's content when it is a choice
    const KelXsdParticle *contentModel;   // the type's content when it is a sequence
    KelInt attrCount;
    const KelXsdAttrInfo *const *attrs;
    const KelXsdRestriction *facets;
    const KelXsdTypeInfo *restrictionBase;
    const KelXsdBaseType *valueType;
    const void *reserved;
};

// One per root element.
struct KelXsdSchema {
    const KelXsdParticle *root;
    // A required element missing at the end of its parent keeps its default
    // construction instead of failing the document (kel:lenientEnd). Skipping
    // a required element before a later one fails either way.
    KelBool lenientEnd;
    // The prefix and namespace the writer declares on the root in the
    // namespace form (empty when the schema has no target namespace).
    const char *prefix;
    const char *ns;
};

#endif
