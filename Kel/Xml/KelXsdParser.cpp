#include "Kel/Xml/KelXsdParser.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Xml/KelXmlAppend.h"
#include "Kel/Xml/KelXmlLog.h"
#include "Kel/Xml/KelXsdBuiltins.h"

// Every log line of this parser goes to the category "KelXsdParser".

namespace {

// Numbers for the debug log lines; process-wide, they only number lines.
std::atomic<KelUint> startCounter{0};
std::atomic<KelUint> attributeCounter{0};
std::atomic<KelUint> endCounter{0};

// The next number of a counter, starting at 1.
int Count(std::atomic<KelUint> &counter) {
    return static_cast<int>(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Search states of FindElemByName.
constexpr KelInt kSearching = 1;
constexpr KelInt kNotHere = -2;  // a content model whose occurrence matched nothing
constexpr KelInt kSearchFailed = -1;
// A required part missed while a group's new occurrence was tried: the
// occurrence did not begin, so this is no error of its own (nothing is
// reported); the group's own occurrences decide.
constexpr KelInt kGroupAbsent = -3;

KelXsdParser *ParserOf(KelXmlParser *tokenizer) { return static_cast<KelXsdParser *>(tokenizer->userData); }

KelXsdParserCtxt *Top(KelXsdParser *p) { return p->depth ? p->contexts[p->depth - 1] : nullptr; }

// Leaves the text for the tokenizer to report and logs it.
KEL_PRINTF_FORMAT(2, 3) void SetMessage(KelXsdParser *p, const char *format, ...) {
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    KelVSNPrintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    KelXmlParserSetMessage(&p->tokenizer, buffer);
    KEL_LOG_ERROR(KelXsdParserLogCategory_(), "%s", buffer);
}

void Fail(KelXsdParser *p) { p->status = kelXsdParserFailed; }

// A value, context or text that could not be made fails the parse.
void OutOfMemory(KelXsdParser *p) {
    KEL_LOG_ERROR(KelXsdParserLogCategory_(), "Error in mem alloc.");
    KelXmlParserSetMessage(&p->tokenizer, "Error in mem alloc.");
    Fail(p);
}

void EmptyText(KelString *s) {
    s->length = 0;
    if (s->capacity != 0) {
        s->text[0] = '\0';
    }
}

// The name without its namespace prefix (everything up to the first colon).
const char *StripOffNameSpace(const KelString *name) {
    const char *text = KelStringGetCStr(name);
    for (KelSizeT i = 0; i < name->length; ++i) {  // names are short: no library call
        if (text[i] == ':') {
            return text + i + 1;
        }
    }
    return text;
}

const KelXsdParticle *Resolve(const KelXsdParticle *particle) {
    while (particle->reference != nullptr) {
        particle = particle->reference;
    }
    return particle;
}

const KelXsdTypeInfo *ParticleGetType(const KelXsdParticle *particle) { return Resolve(particle)->type; }

const KelXsdTypeInfo *CtxtGetType(const KelXsdParserCtxt *ctx) { return ParticleGetType(ctx->particle); }

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------

constexpr KelSizeT kContextTextReserve = 80;

KelXsdParserCtxt *AllocateCtxt(KelXsdParser *p) {
    KelXsdParserCtxt *ctx = p->freeContexts;
    if (ctx != nullptr) {
        p->freeContexts = ctx->nextFree;
        return ctx;
    }
    KelAllocator *work = p->workAllocator;
    ctx = static_cast<KelXsdParserCtxt *>(KelAllocatorAllocateArray_(work, 1, sizeof(KelXsdParserCtxt)));
    if (ctx == nullptr) {
        return nullptr;
    }
    std::memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
    KelStringConstructDefault(&ctx->text, work);
    KelVectorConstructDefault(&ctx->requiredAttrs, work);
    if (!KelStringReserve(&ctx->text, kContextTextReserve)) {
        KelStringDestruct(&ctx->text);
        KelAllocatorDeallocate(work, ctx, sizeof(*ctx));
        return nullptr;
    }
    return ctx;
}

void ReleaseCtxt(KelXsdParser *p, KelXsdParserCtxt *ctx) {
    ctx->nextFree = p->freeContexts;
    p->freeContexts = ctx;
}

void FreeCtxt(KelXsdParser *p, KelXsdParserCtxt *ctx) {
    KelStringDestruct(&ctx->text);
    KelVectorDestruct(&ctx->requiredAttrs);
    KelAllocatorDeallocate(p->workAllocator, ctx, sizeof(*ctx));
}

// Releases what a context made itself and gives the context back.
void DiscardCtxt(KelXsdParser *p, KelXsdParserCtxt *ctx) {
    const KelXsdParticle *particle = ctx->particle;
    if (ctx->ownsValue && ctx->value != nullptr && particle->destruct) {
        particle->destruct(ctx->value, p->allocator);
    }
    if (ctx->item != nullptr && particle->itemDelete) {
        particle->itemDelete(ctx->item, p->allocator);
    }
    ctx->value = nullptr;
    ctx->item = nullptr;
    ctx->target = nullptr;
    ReleaseCtxt(p, ctx);
}

// Pushes a context for the particle; null (the parse then fails) when the
// stack is full or the context or its values cannot be made.
KelXsdParserCtxt *PushParserCtxt(KelXsdParser *p, const KelXsdParticle *particle) {
    if (p->depth >= kelXsdParserMaxContexts) {
        KelXmlParserSetMessage(&p->tokenizer, "Maximum schema nesting exceeded");
        Fail(p);
        return nullptr;
    }
    KelXsdParserCtxt *ctx = AllocateCtxt(p);
    if (ctx == nullptr) {
        OutOfMemory(p);
        return nullptr;
    }
    KelXsdParserCtxt *enclosing = Top(p);
    ctx->particle = particle;
    ctx->matchedName[0] = '\0';
    ctx->matched = ctx->matchedName;
    ctx->index = -1;
    ctx->count = 0;
    EmptyText(&ctx->text);
    KelVectorClear(&ctx->requiredAttrs);
    ctx->requiredMissing = 0;
    ctx->nextAttr = 0;
    ctx->parentTarget = nullptr;
    ctx->value = nullptr;
    ctx->item = nullptr;
    ctx->target = nullptr;
    ctx->inactive = 0;
    ctx->expand = 1;
    ctx->hasValue = 0;
    ctx->complete = 0;
    ctx->ownsValue = 0;
    // Inside a choice, a part that matched nothing is an alternative not
    // taken; an element's own content starts afresh.
    ctx->inChoice = particle->kind == kelXsdParticleChoice ||
                    (enclosing != nullptr && enclosing->inChoice && enclosing->particle->kind != kelXsdParticleElement);
    if (particle->construct) {
        if (enclosing != nullptr) {
            ctx->parentTarget = enclosing->target;
            if (ctx->parentTarget == nullptr) {
                KEL_LOG_ERROR(KelXsdParserLogCategory_(), "Error in parent ptr calc");
            }
        }
        ctx->value = particle->construct(p->allocator);
        if (ctx->value == nullptr) {
            OutOfMemory(p);
            ReleaseCtxt(p, ctx);
            return nullptr;
        }
        ctx->ownsValue = 1;
        if (particle->item) {
            ctx->item = particle->item(p->allocator);
            if (ctx->item == nullptr) {
                OutOfMemory(p);
                DiscardCtxt(p, ctx);
                return nullptr;
            }
        }
        ctx->target = ctx->item ? ctx->item : ctx->value;
    } else if (enclosing != nullptr) {
        if (particle->kind == kelXsdParticleContentModel) {
            ctx->value = Resolve(enclosing->particle)->maxOccurs >= 2 ? enclosing->item : enclosing->value;
        } else {
            ctx->value = enclosing->value;
        }
        ctx->target = enclosing->target;
        ctx->parentTarget = enclosing->parentTarget;
    }
    p->contexts[p->depth++] = ctx;
    return ctx;
}

KelBool CtxtActivate(KelXsdParser *p, KelXsdParserCtxt *ctx) {
    if (ctx->item == nullptr && ctx->particle->item) {
        ctx->item = ctx->particle->item(p->allocator);
        if (ctx->item == nullptr) {
            OutOfMemory(p);
            return false;
        }
        ctx->target = ctx->item;
    }
    ctx->inactive = 0;
    ctx->hasValue = 0;
    // A new occurrence opens its content afresh.
    ctx->expand = 1;
    return true;
}

// Closes the current occurrence: a repeated particle's item is appended to
// its vector. False when the append fails (the parse then fails).
KelBool CtxtDeactivate(KelXsdParser *p, KelXsdParserCtxt *ctx) {
    if (ctx->inactive) {
        return true;
    }
    KelBool ok = true;
    const KelXsdParticle *particle = ctx->particle;
    if (p->status == kelXsdParserReady && ctx->hasValue) {
        if (Resolve(particle)->maxOccurs > 1 && particle->append && ctx->item != nullptr) {
            if (!particle->append(ctx->value, ctx->item)) {
                OutOfMemory(p);
                ok = false;
            }
            ctx->hasValue = 0;
        }
        ctx->complete = 1;
    }
    if (ctx->item != nullptr && particle->itemDelete) {
        particle->itemDelete(ctx->item, p->allocator);
        if (ctx->target == ctx->item) {
            ctx->target = nullptr;
        }
        ctx->item = nullptr;
    }
    EmptyText(&ctx->text);
    ctx->inactive = 1;
    return ok;
}

// Takes the top context off the stack; a complete one stores its value into
// its parent first. False when storing fails.
KelBool PopParserCtxt(KelXsdParser *p) {
    KelXsdParserCtxt *ctx = p->contexts[--p->depth];
    KelBool ok = CtxtDeactivate(p, ctx);
    if (p->status == kelXsdParserReady && ctx->complete) {
        KelXsdParserCtxt *top = Top(p);
        if (top != nullptr) {
            top->hasValue = 1;
        }
        if (ctx->particle->modify && ctx->value != nullptr) {
            if (ctx->parentTarget == nullptr || !ctx->particle->modify(ctx->parentTarget, ctx->value)) {
                OutOfMemory(p);
                ok = false;
            }
        }
    }
    DiscardCtxt(p, ctx);
    return ok;
}

// Pops down to (and keeping) the given depth.
KelBool PopTo(KelXsdParser *p, KelSizeT depth) {
    KelBool ok = true;
    while (p->depth > depth) {
        ok = PopParserCtxt(p) && ok;
    }
    return ok;
}

KelBool StartNewOccurrence(KelXsdParser *p, KelXsdParserCtxt *ctx) {
    if (ctx->count > 0 && !ctx->inactive) {
        if (!CtxtDeactivate(p, ctx) || !CtxtActivate(p, ctx)) {
            return false;
        }
    }
    ++ctx->count;
    return true;
}

// An occurrence below minOccurs ends the search, unless a choice simply did
// not take this alternative. Inside a group's new occurrence (inGroup) it only
// marks the occurrence as not begun.
void ReportMinOccurs(KelXsdParser *p, const char *name, KelInt minOccurs, KelInt *state, bool inGroup) {
    if (inGroup) {
        *state = kGroupAbsent;
        return;
    }
    *state = kSearchFailed;
    SetMessage(p, "Occurrences of %s < %d", name, minOccurs);
}

void CheckMinOccurs(KelXsdParser *p, KelXsdParserCtxt *ctx, const char *name, KelInt *state, bool inGroup) {
    const KelXsdParticle *particle = Resolve(ctx->particle);
    if (ctx->count < particle->minOccurs && !(ctx->inChoice && ctx->count == 0)) {
        ReportMinOccurs(p, name, particle->minOccurs, state, inGroup);
    }
}

KelBool FindElemByName(KelXsdParser *p, KelXsdParserCtxt *ctx, const char *name, KelInt *state, bool inGroup);

// Name comparison on the reader's hot path, inline: names are short and most
// candidates differ in their first bytes.
inline bool SameName(const char *a, const char *b) {
    while (*a == *b) {
        if (*a == '\0') {
            return true;
        }
        ++a;
        ++b;
    }
    return false;
}

// The element particle's name that takes the document's name: for a
// wildcard the name itself, else its name or its compact alias; null when
// none does.
inline const char *MatchingName(const KelXsdParticle *element, const char *name) {
    if (element->wildcard) {
        return name;
    }
    if (SameName(name, element->name)) {
        return element->name;
    }
    if (element->aliases != nullptr && SameName(name, element->aliases[0])) {
        return element->aliases[0];
    }
    return nullptr;
}

KelBool FindElement(KelXsdParser *p, KelXsdParserCtxt *ctx, const char *matched, KelInt *state, bool inGroup);

// Tries the parts after the context's index, each in a context of its own;
// a match leaves the pushed contexts on the stack. A part that is itself a
// group is tried as a new occurrence of it: when that matches nothing, the
// group is absent here, whatever its own required parts.
KelBool FindElemInList(KelXsdParser *p, KelXsdParserCtxt *ctx, const char *name, KelInt *state, bool inGroup) {
    const KelXsdParticle *particle = Resolve(ctx->particle);
    const KelSizeT depth = p->depth;
    for (KelInt i = ctx->index + 1; i < particle->partCount; ++i) {
        ctx->index = i;
        const KelXsdParticle *part = Resolve(particle->parts[i]);
        // An element of another name is passed over before a context and its
        // value are made for it: a long choice then costs name comparisons,
        // not a record built and released per alternative.
        const char *matched = nullptr;
        if (part->kind == kelXsdParticleElement) {
            matched = MatchingName(part, name);
            if (matched == nullptr) {
                if (part->minOccurs > 0 && !ctx->inChoice) {
                    ReportMinOccurs(p, part->name, part->minOccurs, state, inGroup);
                    return false;
                }
                continue;
            }
        }
        KelXsdParserCtxt *child = PushParserCtxt(p, particle->parts[i]);
        if (child == nullptr) {
            *state = kSearchFailed;
            return false;
        }
        const bool group = part->kind == kelXsdParticleSequence || part->kind == kelXsdParticleContentModel;
        // An element's name was compared above already.
        if (matched != nullptr ? FindElement(p, child, matched, state, inGroup)
                               : FindElemByName(p, child, name, state, inGroup || group)) {
            return true;
        }
        if (!PopTo(p, depth)) {
            *state = kSearchFailed;
            return false;
        }
        if (*state == kSearching) {
            continue;
        }
        if (group && *state == kGroupAbsent) {
            *state = kNotHere;
        }
        if (*state == kNotHere) {
            if (particle->kind == kelXsdParticleChoice) {
                *state = kSearching;
                continue;
            }
            // A group that matched nothing inside a sequence: absent when it may be.
            if (part->minOccurs == 0) {
                *state = kSearching;
                continue;
            }
            ReportMinOccurs(p, part->name, part->minOccurs, state, inGroup);
        }
        return false;
    }
    return false;
}

// Notes the name that matched: a table's name stays where it is; the
// document's name (a wildcard's match) is copied, cut at the buffer's size.
inline void NoteMatchedName(KelXsdParserCtxt *ctx, const KelXsdParticle *particle, const char *name) {
    if (!particle->wildcard) {
        ctx->matched = name;
        return;
    }
    KelSizeT i = 0;
    for (; i + 1 < sizeof(ctx->matchedName) && name[i] != '\0'; ++i) {
        ctx->matchedName[i] = name[i];
    }
    ctx->matchedName[i] = '\0';
    ctx->matched = ctx->matchedName;
}

// An element context whose particle's name matched (matched, the name that
// did) or did not (null): a new occurrence when it may have one more.
KelBool FindElement(KelXsdParser *p, KelXsdParserCtxt *ctx, const char *matched, KelInt *state, bool inGroup) {
    if (*state != kSearching) {
        return false;
    }
    const KelXsdParticle *particle = Resolve(ctx->particle);
    if (!StartNewOccurrence(p, ctx)) {
        *state = kSearchFailed;
        return false;
    }
    if (matched != nullptr && ctx->count <= particle->maxOccurs) {
        NoteMatchedName(ctx, particle, matched);
        return true;
    }
    --ctx->count;
    CheckMinOccurs(p, ctx, particle->name, state, inGroup);
    return false;
}

KelBool FindElemByName(KelXsdParser *p, KelXsdParserCtxt *ctx, const char *name, KelInt *state, bool inGroup) {
    if (*state != kSearching) {
        return false;
    }
    const KelXsdParticle *particle = Resolve(ctx->particle);
    switch (particle->kind) {
        case kelXsdParticleElement:
            return FindElement(p, ctx, MatchingName(particle, name), state, inGroup);
        case kelXsdParticleChoice: {
            ctx->index = -1;
            if (!StartNewOccurrence(p, ctx)) {
                *state = kSearchFailed;
                return false;
            }
            if (ctx->count <= particle->maxOccurs) {
                if (FindElemInList(p, ctx, name, state, inGroup)) {
                    return true;
                }
                if (*state == kSearchFailed) {
                    return false;
                }
            }
            --ctx->count;
            CheckMinOccurs(p, ctx, "", state, inGroup);
            return false;
        }
        case kelXsdParticleSequence:
        case kelXsdParticleContentModel: {
            if (ctx->index != -1) {
                // Go on after the part that matched last.
                if (FindElemInList(p, ctx, name, state, inGroup)) {
                    return true;
                }
                if (*state != kSearching) {
                    return false;
                }
                if (ctx->count >= particle->maxOccurs) {
                    CheckMinOccurs(p, ctx, "", state, inGroup);
                    return false;
                }
                ctx->index = -1;
            }
            // A new occurrence from the first part.
            if (!StartNewOccurrence(p, ctx)) {
                *state = kSearchFailed;
                return false;
            }
            if (ctx->count <= particle->maxOccurs && FindElemInList(p, ctx, name, state, inGroup)) {
                return true;
            }
            --ctx->count;  // the occurrence never started
            if (*state == kSearching) {
                *state = kNotHere;
            }
            return false;
        }
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// The end of an element's content
// ---------------------------------------------------------------------------

bool TypeMayBeEmpty(const KelXsdTypeInfo *type);

// Whether the particle may match nothing at all: it may be absent, or it is
// a group whose parts (a sequence's all, a choice's any) may be.
bool MayBeEmpty(const KelXsdParticle *particle) {
    particle = Resolve(particle);
    if (particle->minOccurs == 0) {
        return true;
    }
    switch (particle->kind) {
        case kelXsdParticleSequence:
        case kelXsdParticleContentModel:
            for (KelInt i = 0; i < particle->partCount; ++i) {
                if (!MayBeEmpty(particle->parts[i])) {
                    return false;
                }
            }
            return true;
        case kelXsdParticleChoice:
            for (KelInt i = 0; i < particle->partCount; ++i) {
                if (MayBeEmpty(particle->parts[i])) {
                    return true;
                }
            }
            return false;
        case kelXsdParticleExtensionBase:
            return TypeMayBeEmpty(ParticleGetType(particle));
        default:
            return false;
    }
}

// The type's own content, without its extension bases'.
bool OwnContentMayBeEmpty(const KelXsdTypeInfo *type) {
    const KelXsdParticle *content = type->choice ? type->choice : type->contentModel;
    return content == nullptr || MayBeEmpty(content);
}

bool TypeMayBeEmpty(const KelXsdTypeInfo *type) {
    if (type == nullptr) {
        return true;
    }
    if (type->extensionBase != nullptr && !MayBeEmpty(type->extensionBase)) {
        return false;
    }
    return OwnContentMayBeEmpty(type);
}

// When an element ends, whether what a context of its content still expects
// may be absent: a group's parts after the one matched last, the rest of its
// occurrences, or (for an extension base whose content was still being read)
// the derived type's own content, which never began. below is the context
// under it on the stack.
bool RestMayBeAbsent(const KelXsdParserCtxt *ctx, const KelXsdParserCtxt *below) {
    const KelXsdParticle *particle = Resolve(ctx->particle);
    switch (particle->kind) {
        case kelXsdParticleSequence:
        case kelXsdParticleContentModel:
            if (ctx->count == 0) {
                return MayBeEmpty(particle);
            }
            for (KelInt i = ctx->index + 1; i < particle->partCount; ++i) {
                if (!MayBeEmpty(particle->parts[i])) {
                    return false;
                }
            }
            return ctx->count >= particle->minOccurs;
        case kelXsdParticleChoice:
            return ctx->count == 0 ? MayBeEmpty(particle) : ctx->count >= particle->minOccurs;
        case kelXsdParticleExtensionBase:
            return below == nullptr || OwnContentMayBeEmpty(CtxtGetType(below));
        default:
            return ctx->count >= particle->minOccurs;
    }
}

// Pushes the type's own content: its choice, else its content model.
KelBool PushOwnContent(KelXsdParser *p, const KelXsdTypeInfo *type) {
    const KelXsdParticle *content = type->choice ? type->choice : type->contentModel;
    return content == nullptr || PushParserCtxt(p, content) != nullptr;
}

// Opens an element's content: the extension bases down to the first type,
// then that type's choice or content model.
KelBool ExpandContent(KelXsdParser *p, const KelXsdTypeInfo *type) {
    while (type->extensionBase != nullptr) {
        if (PushParserCtxt(p, type->extensionBase) == nullptr) {
            return false;
        }
        type = ParticleGetType(type->extensionBase);
        if (type == nullptr) {
            KelXmlParserSetMessage(&p->tokenizer, "Null Type from Context.");
            Fail(p);
            return false;
        }
    }
    return PushOwnContent(p, type);
}

// The value type of an element's text: its type's own, else its
// restriction base's, else that of its extension base's type.
const KelXsdTypeInfo *FindValueTypeOwner(const KelXsdTypeInfo *type) {
    while (type != nullptr) {
        if (type->valueType != nullptr) {
            return type;
        }
        if (type->restrictionBase != nullptr && type->restrictionBase != type &&
            type->restrictionBase->valueType != nullptr) {
            return type->restrictionBase;
        }
        type = type->extensionBase != nullptr ? ParticleGetType(type->extensionBase) : nullptr;
    }
    return nullptr;
}

// Validates with the first value-type record along the type and its
// restriction bases, passing that type's facets.
KelBool ValidateValue(const KelXsdTypeInfo *type, const void *value) {
    for (const KelXsdTypeInfo *t = type; t != nullptr; t = (t->restrictionBase != t) ? t->restrictionBase : nullptr) {
        if (t->valueType != nullptr) {
            return t->valueType->validate == nullptr || t->valueType->validate(t->facets, value);
        }
    }
    return true;
}

// Notes the required attributes of the element's type as missing.
KelBool NoteRequiredAttributes(KelXsdParser *p, KelXsdParserCtxt *ctx, const KelXsdTypeInfo *type) {
    ctx->requiredMissing = 0;
    KelVectorClear(&ctx->requiredAttrs);
    if (type == nullptr || type->attrCount == 0) {
        return true;
    }
    const KelSizeT words = (static_cast<KelSizeT>(type->attrCount) + 63) / 64;
    const KelUint64 zero = 0;
    if (!KelVectorResize(&ctx->requiredAttrs, words, &zero)) {
        OutOfMemory(p);
        return false;
    }
    for (KelInt i = 0; i < type->attrCount; ++i) {
        if (type->attrs[i]->use == kelXsdUseRequired) {
            ctx->requiredAttrs.begin[i / 64] |= KelUint64{1} << (i % 64);
            ++ctx->requiredMissing;
        }
    }
    return true;
}

KelBool AppendText(KelXsdParser *p, KelString *text, const char *bytes, KelSizeT n) {
    if (!KelXmlAppend_(text, bytes, n)) {
        OutOfMemory(p);
        return false;
    }
    return true;
}

KelBool AppendEscaped(KelXsdParser *p, KelString *text, const KelString *value) {
    if (KelXsdParserPrintToString_KelString(value, text) == nullptr) {
        OutOfMemory(p);
        return false;
    }
    return true;
}

// Character data of raw text arrives in pieces (an entity splits it), so a
// "]]>" may span two of them: a '>' that completes one begun in the text kept
// so far is escaped too, and the raw text stays the same when read again.
KelBool AppendEscapedPiece(KelXsdParser *p, KelString *text, const KelString *piece) {
    const char *bytes = KelStringGetCStr(piece);
    KelSizeT n = piece->length;
    const char *kept = KelStringGetCStr(text);
    const KelSizeT length = text->length;
    const bool endsWithTwo = length >= 2 && kept[length - 1] == ']' && kept[length - 2] == ']';
    const bool endsWithOne = length >= 1 && kept[length - 1] == ']';
    const char *completed = nullptr;
    if (endsWithTwo && n >= 1 && bytes[0] == '>') {
        completed = "&gt;";
        bytes += 1;
        n -= 1;
    } else if (endsWithOne && n >= 2 && bytes[0] == ']' && bytes[1] == '>') {
        completed = "]&gt;";
        bytes += 2;
        n -= 2;
    }
    if (completed != nullptr && !AppendText(p, text, completed, std::strlen(completed))) {
        return false;
    }
    if (n > 0 && KelXsdParserEscapeBytes_(bytes, n, text) == nullptr) {
        OutOfMemory(p);
        return false;
    }
    return true;
}

KelBool AppendTagText(KelXsdParser *p, KelString *text, const char *open, const KelString *name, const char *close) {
    return AppendText(p, text, open, std::strlen(open)) &&
           AppendText(p, text, KelStringGetCStr(name), name->length) &&
           AppendText(p, text, close, std::strlen(close));
}

// Namespace declarations: "xmlns" (the default namespace, prefix "") and
// "xmlns:prefix", the first five letters in any case as the reader has always
// taken them. Other names beginning with xmlns declare nothing.
bool IsNamespaceAttribute(const KelString *name) {
    const char *text = KelStringGetCStr(name);
    return name->length >= 5 && (text[0] | 0x20) == 'x' && KelStrNCaseCmp(text, "xmlns", 5) == 0;
}
bool DeclaredPrefix(const KelString *name, const char **prefix, KelSizeT *length) {
    const char *text = KelStringGetCStr(name);
    if (name->length == 5) {
        *prefix = text + 5;
        *length = 0;
        return true;
    }
    if (text[5] != ':' || name->length == 6) {
        return false;
    }
    *prefix = text + 6;
    *length = name->length - 6;
    return true;
}

KelBool PushNamespace(KelXsdParser *p, const char *prefix, KelSizeT prefixLength, const char *uri,
                      KelSizeT uriLength, KelInt depth) {
    const KelSizeT at = p->namespaceText.length;
    const KelXsdParserNamespace entry = {at, prefixLength, at + prefixLength, uriLength, depth};
    if (!AppendText(p, &p->namespaceText, prefix, prefixLength) || !AppendText(p, &p->namespaceText, uri, uriLength)) {
        return false;
    }
    if (!KelVectorPushBack(&p->namespaces, &entry)) {
        OutOfMemory(p);
        return false;
    }
    return true;
}

// Forgets the declarations made at depth or deeper.
void PopNamespaces(KelXsdParser *p, KelInt depth) {
    while (KelVectorSize(&p->namespaces) > 0 && p->namespaces.end[-1].depth >= depth) {
        const KelSizeT at = p->namespaces.end[-1].prefixAt;
        KelVectorPopBack(&p->namespaces);
        p->namespaceText.length = at;  // the storage stays for the next declaration
        if (p->namespaceText.capacity != 0) {
            p->namespaceText.text[at] = '\0';
        }
    }
}

// The innermost declaration of the prefix, or null.
const KelXsdParserNamespace *FindNamespace(const KelXsdParser *p, const char *prefix, KelSizeT length) {
    const char *text = KelStringGetCStr(&p->namespaceText);
    for (const KelXsdParserNamespace *e = p->namespaces.end; e != p->namespaces.begin;) {
        --e;
        if (e->prefixLength == length && std::memcmp(text + e->prefixAt, prefix, length) == 0) {
            return e;
        }
    }
    return nullptr;
}

// Whether the prefix (length bytes) is the one the writer declares on the
// root in the namespace form.
bool IsWritersPrefix(const KelXsdParser *p, const char *prefix, KelSizeT length) {
    const char *own = p->schema->prefix;
    return length > 0 && own != nullptr && std::strlen(own) == length && std::memcmp(own, prefix, length) == 0 &&
           p->schema->ns != nullptr && p->schema->ns[0] != '\0';
}

// A prefix the raw start tag uses (at prefixAt in the raw text): when its
// declaration in scope was made outside the raw text, the tag declares it
// too, and that declaration is then in scope inside the raw text, so the
// tags within do not repeat it. The writer's own prefix used undeclared is
// declared with the writer's namespace: written in the namespace form, the
// root's declaration would bind it so anyway, and a text read back would
// then gain that declaration here, so that the raw text changed on each
// round trip.
KelBool DeclareOnRawTag(KelXsdParser *p, KelString *text, KelSizeT prefixAt, KelSizeT length) {
    const char *prefix = KelStringGetCStr(text) + prefixAt;
    if (length == 3 && std::memcmp(prefix, "xml", 3) == 0) {
        return true;
    }
    const KelXsdParserNamespace *e = FindNamespace(p, prefix, length);
    KelXsdParserNamespace noted;
    if (e == nullptr && IsWritersPrefix(p, prefix, length)) {
        // Noted with copies of the prefix and the URI, in scope to the end
        // of this element like a declaration of its own.
        noted = {p->namespaceText.length, length, p->namespaceText.length + length, std::strlen(p->schema->ns),
                 p->elementDepth};
        if (!AppendText(p, &p->namespaceText, prefix, length) ||
            !AppendText(p, &p->namespaceText, p->schema->ns, noted.uriLength)) {
            return false;
        }
    } else if (e == nullptr || e->depth >= p->rawFrom || (length == 0 && e->uriLength == 0)) {
        return true;
    } else {
        // Noted with a copy of the prefix; the URI's bytes are the outer
        // declaration's, which stays in scope longer than this one.
        noted = {p->namespaceText.length, length, e->uriAt, e->uriLength, p->elementDepth};
        if (!AppendText(p, &p->namespaceText, prefix, length)) {
            return false;
        }
    }
    if (!KelVectorPushBack(&p->namespaces, &noted)) {
        OutOfMemory(p);
        return false;
    }
    const char *names = KelStringGetCStr(&p->namespaceText);
    if (!AppendText(p, text, " xmlns", 6) || (length > 0 && !AppendText(p, text, ":", 1)) ||
        !AppendText(p, text, names + noted.prefixAt, length) || !AppendText(p, text, "=\"", 2)) {
        return false;
    }
    if (KelXsdParserEscapeBytes_(names + noted.uriAt, noted.uriLength, text) == nullptr) {
        OutOfMemory(p);
        return false;
    }
    return AppendText(p, text, "\"", 1);
}

// Before the raw start tag from rawTagStart closes: the prefixes of its name
// (none: the default namespace) and of its attributes, as written there.
KelBool DeclareRawTagPrefixes(KelXsdParser *p, KelString *text) {
    const KelSizeT end = text->length;
    KelSizeT i = p->rawTagStart + 1;  // after "<"
    const auto at = [&](KelSizeT k) { return KelStringGetCStr(text)[k]; };
    const auto prefixOf = [&](KelSizeT from, KelSizeT to, KelSizeT *length) {
        for (KelSizeT k = from; k < to; ++k) {
            if (at(k) == ':') {
                *length = k - from;
                return true;
            }
        }
        *length = 0;
        return false;
    };
    KelSizeT nameEnd = i;
    while (nameEnd < end && at(nameEnd) != ' ') {
        ++nameEnd;
    }
    KelSizeT length = 0;
    prefixOf(i, nameEnd, &length);
    if (!DeclareOnRawTag(p, text, i, length)) {
        return false;
    }
    // Attributes as the capture wrote them: ' name="escaped value"'.
    for (i = nameEnd; i < end && at(i) == ' ';) {
        const KelSizeT name = i + 1;
        KelSizeT eq = name;
        while (eq < end && at(eq) != '=') {
            ++eq;
        }
        const bool declaration = eq - name >= 5 && KelStrNCaseCmp(KelStringGetCStr(text) + name, "xmlns", 5) == 0;
        if (!declaration && prefixOf(name, eq, &length) && !DeclareOnRawTag(p, text, name, length)) {
            return false;
        }
        i = eq + 2;  // past '="'
        while (i < end && at(i) != '"') {
            ++i;
        }
        ++i;
    }
    return true;
}

// A text of the parser's own storage as the wrappers see it: the same bytes,
// under the values' allocator, which a conversion that allocates (a decoded
// base64 buffer) takes from the text it is given. Only read, never freed.
inline KelString ValueText(const KelXsdParser *p, const KelString *text) {
    KelString view = *text;
    view.allocator = p->allocator;
    return view;
}

KelBool NotFound(KelXsdParser *p, const char *name) {
    SetMessage(p, "Could not find element %s in schema", name);
    Fail(p);
    return false;
}

// ---------------------------------------------------------------------------
// Tokenizer callbacks
// ---------------------------------------------------------------------------

KelBool StartElemHdlr(KelXmlParser *tokenizer, const KelString *writtenName) {
    KelXsdParser *p = ParserOf(tokenizer);
    const KelInt category = KelXsdParserLogCategory_();
    KEL_LOG_DEBUG(category, "%d. Processing B<%s>", Count(startCounter), KelStringGetCStr(writtenName));
    // Only the debug line of the element's text needs to know whether it is
    // a secret's: the names are checked while that line is wanted, and a
    // line turned on inside the element masks the text it was not checked for.
    const bool traced = KelLogWanted_(KEL_LOG_LEVEL_DEBUG, category);
    p->secretText = traced ? KelRedactIsSecretName(KelStringGetCStr(writtenName), writtenName->length) : 1;
    if (p->status != kelXsdParserReady) {
        KEL_LOG_ERROR(category, "Start<%s>:Parser already in error.", KelStringGetCStr(writtenName));
        return false;
    }
    if (++p->elementCount > kelXsdParserMaxElements) {
        SetMessage(p, "More than %zu elements in one document", kelXsdParserMaxElements);
        Fail(p);
        return false;
    }
    ++p->elementDepth;
    const char *name = StripOffNameSpace(writtenName);
    KEL_LOG_DEBUG(category, "Converted name = <%s>", name);
    if (p->depth == 0) {
        KEL_LOG_ERROR(category, "%s: NULL context.", __func__);
        return NotFound(p, name);
    }
    KelXsdParserCtxt *found = nullptr;
    if (p->capture) {
        ++p->captureDepth;
        found = Top(p);
    } else {
        KelXsdParserCtxt *top = Top(p);
        const KelXsdParticle *topParticle = Resolve(top->particle);
        // A closed element that occurs at most once, and has, matches
        // nothing more: it gives way (is popped) without a search.
        bool searchTop = true;
        if (top->inactive && topParticle->kind == kelXsdParticleElement && topParticle->maxOccurs <= 1 &&
            top->count >= topParticle->maxOccurs) {
            searchTop = false;
        } else if (top->inactive) {
            if (!CtxtActivate(p, top)) {
                return false;
            }
        } else {
            const KelXsdTypeInfo *type = CtxtGetType(top);
            if (type == nullptr) {
                KEL_LOG_ERROR(category, "Null Type from Context.");
                return NotFound(p, name);
            }
            if (top->expand) {
                top->expand = 0;
                if (!ExpandContent(p, type)) {
                    return false;
                }
            }
        }
        KelInt state = kSearching;
        while (!(searchTop && FindElemByName(p, Top(p), name, &state, false))) {
            searchTop = true;
            if (state == kSearchFailed || p->status != kelXsdParserReady) {
                return NotFound(p, name);
            }
            if (!PopParserCtxt(p) || p->depth == 0) {
                return NotFound(p, name);
            }
            KelXsdParserCtxt *next = Top(p);
            if (next->particle->kind == kelXsdParticleExtensionBase) {
                // The base's content is over: store it and go on with the
                // derived type's own content.
                if (!PopParserCtxt(p) || p->depth == 0) {
                    return NotFound(p, name);
                }
                next = Top(p);
                const KelXsdTypeInfo *type = CtxtGetType(next);
                if (type != nullptr && type->extensionBase != nullptr && !PushOwnContent(p, type)) {
                    return false;
                }
            }
            state = kSearching;
        }
        found = Top(p);
    }
    if (traced && !p->capture && !p->secretText && found->particle->kind == kelXsdParticleElement) {
        // Matched by its compact alias, the element is still known by its name.
        const char *declared = Resolve(found->particle)->name;
        p->secretText = KelRedactIsSecretName(declared, std::strlen(declared));
    }
    const KelBool wildcard = Resolve(found->particle)->wildcard != 0;
    if (!p->capture && CtxtGetType(found) == &TypeInfo_xsanyType) {
        p->capture = 1;
        p->captureDepth = 0;
        p->rawFrom = p->elementDepth + 1;  // xs:anyType content: the children are raw
    }
    if (wildcard && p->captureDepth == 0) {
        p->rawFrom = p->elementDepth;  // an undeclared element: raw itself
    }
    if (wildcard || p->captureDepth > 0) {
        p->rawTagStart = found->text.length;
        return AppendTagText(p, &found->text, "<", writtenName, "");
    }
    return NoteRequiredAttributes(p, found, CtxtGetType(found));
}

KelBool AttrHdlr(KelXmlParser *tokenizer, const KelString *name, const KelString *value) {
    KelXsdParser *p = ParserOf(tokenizer);
    const KelInt category = KelXsdParserLogCategory_();
    const char *text = KelStringGetCStr(name);
    // Values of secrets (a PIN, a token) stay out of the trace.
    KEL_LOG_DEBUG(category, "%d. Processing A<%s>=<%s>", Count(attributeCounter), text,
                  KelRedactIsSecretName(text, name->length) ? kelRedactMask : KelStringGetCStr(value));
    KelXsdParserCtxt *top = Top(p);
    const bool raw = top != nullptr && (Resolve(top->particle)->wildcard || (p->capture && p->captureDepth > 0));
    if (IsNamespaceAttribute(name)) {
        // Not a value of any record; in scope for the raw text, which keeps it.
        const char *prefix = nullptr;
        KelSizeT length = 0;
        if (p->status == kelXsdParserReady && DeclaredPrefix(name, &prefix, &length) &&
            !PushNamespace(p, prefix, length, KelStringGetCStr(value), value->length, p->elementDepth)) {
            return false;
        }
        if (!raw) {
            KEL_LOG_DEBUG(category, "Ignoring the namespcae attr %s=%s", text, KelStringGetCStr(value));
            return true;
        }
    }
    if (top == nullptr || p->status != kelXsdParserReady) {
        Fail(p);
        return false;
    }
    if (raw) {
        return AppendTagText(p, &top->text, " ", name, "=\"") && AppendEscaped(p, &top->text, value) &&
               AppendText(p, &top->text, "\"", 1);
    }
    const KelXsdTypeInfo *type = CtxtGetType(top);
    const KelXsdAttrInfo *attr = nullptr;
    KelInt index = -1;
    const KelInt attrCount = type != nullptr ? type->attrCount : 0;
    // Starting after the last attribute matched, so that attributes written
    // in the schema's order are found at the first try.
    KelInt i = top->nextAttr < attrCount ? top->nextAttr : 0;
    for (KelInt tried = 0; tried < attrCount; ++tried, i = i + 1 < attrCount ? i + 1 : 0) {
        if (SameName(type->attrs[i]->name, text)) {
            attr = type->attrs[i];
            index = i;
            top->nextAttr = i + 1;
            break;
        }
    }
    for (KelInt w = 0; attr == nullptr && w < attrCount; ++w) {  // else the first wildcard
        if (SameName(type->attrs[w]->name, "unparsedAttr")) {
            attr = type->attrs[w];
        }
    }
    if (attr == nullptr) {
        SetMessage(p, "Attribute \"%s\" NOT FOUND.", text);
        Fail(p);
        return false;
    }
    const KelString valueText = ValueText(p, value);
    if (top->target == nullptr || !attr->set(top->target, &valueText, p->allocator)) {
        KEL_LOG_ERROR(category, "Error in setting XML value");
        Fail(p);
        return false;
    }
    top->hasValue = 1;
    if (index >= 0 && static_cast<KelSizeT>(index / 64) < KelVectorSize(&top->requiredAttrs)) {
        KelUint64 &word = top->requiredAttrs.begin[index / 64];
        const KelUint64 bit = KelUint64{1} << (index % 64);
        if (word & bit) {
            word &= ~bit;
            --top->requiredMissing;
        }
    }
    return true;
}

KelBool EndOfStartElemHdlr(KelXmlParser *tokenizer, const KelString *name) {
    KelXsdParser *p = ParserOf(tokenizer);
    KelXsdParserCtxt *top = Top(p);
    if (top == nullptr || p->status != kelXsdParserReady) {
        return false;
    }
    if (p->capture) {
        if (Resolve(top->particle)->wildcard || p->captureDepth > 0) {
            return DeclareRawTagPrefixes(p, &top->text) && AppendText(p, &top->text, ">", 1);
        }
        return true;
    }
    if (top->requiredMissing > 0) {
        const KelInt category = KelXsdParserLogCategory_();
        KEL_LOG_ERROR(category, "Missing attributes for element <%s>:", KelStringGetCStr(name));
        const KelXsdTypeInfo *type = CtxtGetType(top);
        const KelSizeT words = KelVectorSize(&top->requiredAttrs);
        for (KelInt i = 0; type != nullptr && i < type->attrCount && static_cast<KelSizeT>(i / 64) < words; ++i) {
            if ((top->requiredAttrs.begin[i / 64] >> (i % 64)) & 1) {
                KEL_LOG_ERROR(category, "  \"%s\"", type->attrs[i]->name);
            }
        }
        return false;
    }
    return true;
}

KelBool CharHdlr(KelXmlParser *tokenizer, const KelString *text) {
    KelXsdParser *p = ParserOf(tokenizer);
    KelXsdParserCtxt *top = Top(p);
    if (top == nullptr || top->inactive || top->particle->kind != kelXsdParticleElement) {
        return true;
    }
    KEL_LOG_DEBUG(KelXsdParserLogCategory_(), "Appended [%s]\n",
                  p->secretText && text->length > 0 ? kelRedactMask : KelStringGetCStr(text));
    const KelBool wildcard = Resolve(top->particle)->wildcard != 0;
    if (!p->capture || (p->captureDepth == 0 && !wildcard)) {
        return AppendText(p, &top->text, KelStringGetCStr(text), text->length);
    }
    return AppendEscapedPiece(p, &top->text, text);
}

KelBool EndElemHdlr(KelXmlParser *tokenizer, const KelString *writtenName) {
    KelXsdParser *p = ParserOf(tokenizer);
    const KelInt category = KelXsdParserLogCategory_();
    if (p->status != kelXsdParserReady) {
        KEL_LOG_ERROR(category, "End<%s>:Parser is in error.", KelStringGetCStr(writtenName));
        return false;
    }
    KEL_LOG_DEBUG(category, "%d. Processing E<%s>", Count(endCounter), KelStringGetCStr(writtenName));
    p->secretText = 0;
    PopNamespaces(p, p->elementDepth);
    --p->elementDepth;
    // The element's content ends here: what it still required is missing.
    while (p->depth > 0) {
        KelXsdParserCtxt *top = Top(p);
        if (top->particle->kind == kelXsdParticleElement && !top->inactive) {
            break;
        }
        if (!p->schema->lenientEnd && !RestMayBeAbsent(top, p->depth >= 2 ? p->contexts[p->depth - 2] : nullptr)) {
            SetMessage(p, "Missing content at the end of %s", KelStringGetCStr(writtenName));
            Fail(p);
            return false;
        }
        if (!PopParserCtxt(p)) {
            return false;
        }
    }
    KelXsdParserCtxt *ctx = Top(p);
    if (ctx == nullptr) {
        Fail(p);
        return false;
    }
    const KelBool wildcard = Resolve(ctx->particle)->wildcard != 0;
    // An element of complex content that held no child at all.
    if (!p->capture && !wildcard && ctx->expand && !p->schema->lenientEnd && FindValueTypeOwner(CtxtGetType(ctx)) == nullptr &&
        !TypeMayBeEmpty(CtxtGetType(ctx))) {
        SetMessage(p, "Missing content in %s", KelStringGetCStr(writtenName));
        Fail(p);
        return false;
    }
    if (p->capture) {
        if (p->captureDepth > 0) {
            --p->captureDepth;
            return AppendTagText(p, &ctx->text, "</", writtenName, ">");
        }
        p->capture = 0;
    }
    if (wildcard && !AppendTagText(p, &ctx->text, "</", writtenName, ">")) {
        return false;
    }
    const KelXsdTypeInfo *type = CtxtGetType(ctx);
    const KelXsdTypeInfo *valueOwner = FindValueTypeOwner(type);
    if (valueOwner != nullptr) {
        void *target = ctx->target;
        if (target == nullptr) {
            Fail(p);
            return false;
        }
        const KelString valueText = ValueText(p, &ctx->text);
        if (!valueOwner->valueType->convert(target, &valueText)) {
            OutOfMemory(p);
            return false;
        }
        if (!ValidateValue(type, target)) {
            SetMessage(p, "Validation failure for value of %s", ctx->matched);
            Fail(p);
            return false;
        }
        ctx->hasValue = 1;
    } else {
        // Complex content: the occurrence happened even when it was empty,
        // so a repeated element keeps an empty item too.
        ctx->complete = 1;
        ctx->hasValue = 1;
    }
    if (!CtxtDeactivate(p, ctx)) {
        return false;
    }
    // An alternative that occurs once closes the choice's occurrence here. A
    // repeated alternative stays on top, inactive, so that its next
    // occurrence goes on in the same choice occurrence; any other element
    // pops it, and the choice then starts a new occurrence of its own or
    // gives way to what follows it.
    if (p->depth >= 2 && p->contexts[p->depth - 2]->particle->kind == kelXsdParticleChoice &&
        Resolve(ctx->particle)->maxOccurs <= 1) {
        if (!PopParserCtxt(p) || !CtxtDeactivate(p, Top(p))) {
            return false;
        }
    }
    if (p->depth == 1) {
        // The root element is complete.
        KelXsdParserCtxt *root = Top(p);
        if (p->rootCallback) {
            if (!p->rootCallback(p, root->value, p->rootUserData)) {
                KEL_LOG_ERROR(category, "In packet callback.");
                Fail(p);
            }
            KelXsdParserReset(p);
            return p->status == kelXsdParserReady;
        }
        if (p->rootResult != nullptr && root->particle->destruct) {
            root->particle->destruct(p->rootResult, p->allocator);
        }
        p->rootResult = root->value;
        root->value = nullptr;
        root->ownsValue = 0;
    }
    return true;
}

// Pushes the schema's root particle, waiting for the root element.
KelBool PushRoot(KelXsdParser *p) {
    KEL_ASSERT(p->schema->root != nullptr);
    KelXsdParserCtxt *root = PushParserCtxt(p, p->schema->root);
    if (root == nullptr) {
        return false;
    }
    root->inactive = 1;
    return true;
}

void DropEverything(KelXsdParser *p) {
    p->status = kelXsdParserResetting;
    p->capture = 0;
    p->captureDepth = 0;
    p->secretText = 0;
    p->elementDepth = 0;
    p->elementCount = 0;
    PopNamespaces(p, 0);
    EmptyText(&p->namespaceText);  // also what a failed declaration left
    while (p->depth > 0) {
        PopParserCtxt(p);
    }
    if (p->rootResult != nullptr) {
        p->schema->root->destruct(p->rootResult, p->allocator);
        p->rootResult = nullptr;
    }
}


}  // namespace

// Registering an existing name gives its index again, so each module start
// registers afresh; the start goes on without the category when the log
// module refuses it.
KelBool KelXsdParserLogInit(void) {
    kelXsdParserLogCategory_.store(KelLogRegisterCategory("KelXsdParser", "XSD Parser"), std::memory_order_relaxed);
    return true;
}

KelBool KelXsdParserInitialize(void) {
    static const KelInitTableEntry table[] = {{KelXsdParserLogInit, nullptr}};
    return KelInitTableInitialize(table, 1);
}

void KelXsdParserUninitialize(void) { kelXsdParserLogCategory_.store(-1, std::memory_order_relaxed); }

namespace {

// Everything but the root context: the tokenizer and the namespace records
// from work, values from allocator. Null when the tokenizer cannot be built.
KelXsdParser *ConstructParts(KelXsdParser *parser, const KelXsdSchema *schema, KelAllocator *work,
                             KelAllocator *allocator) {
    std::memset(static_cast<void *>(parser), 0, sizeof(*parser));
    parser->status = kelXsdParserReady;
    parser->allocator = allocator;
    parser->workAllocator = work;
    parser->schema = schema;
    KelStringConstructDefault(&parser->namespaceText, work);
    KelVectorConstructDefault(&parser->namespaces, work);
    if (KelXmlParserConstruct(&parser->tokenizer, 4, parser, work) == nullptr) {
        return nullptr;
    }
    KelXmlParserRegisterStartOfStartTagCallback(&parser->tokenizer, StartElemHdlr);
    KelXmlParserRegisterEndTagCallback(&parser->tokenizer, EndElemHdlr);
    KelXmlParserRegisterAttributeCallback(&parser->tokenizer, AttrHdlr);
    KelXmlParserRegisterContentCallback(&parser->tokenizer, CharHdlr);
    KelXmlParserRegisterEndOfStartTagCallback(&parser->tokenizer, EndOfStartElemHdlr);
    return parser;
}

}  // namespace

KelXsdParser *KelXsdParserConstruct(KelXsdParser *parser, const KelXsdSchema *schema, KelAllocator *allocator) {
    if (ConstructParts(parser, schema, allocator, allocator) == nullptr) {
        return nullptr;
    }
    if (schema == nullptr || schema->root == nullptr || !PushRoot(parser)) {
        KelXmlParserSetMessage(&parser->tokenizer, "No root element found in schema.");
        KEL_LOG_ERROR(KelXsdParserLogCategory_(), "No root element found in schema.");
        KelXsdParserDestruct(parser);
        return nullptr;
    }
    return parser;
}

void KelXsdParserDestruct(KelXsdParser *parser) {
    DropEverything(parser);
    KelXmlParserDestruct(&parser->tokenizer);
    while (parser->freeContexts != nullptr) {
        KelXsdParserCtxt *ctx = parser->freeContexts;
        parser->freeContexts = ctx->nextFree;
        FreeCtxt(parser, ctx);
    }
    KelVectorDestruct(&parser->namespaces);
    KelStringDestruct(&parser->namespaceText);
}

void KelXsdParserReset(KelXsdParser *parser) {
    DropEverything(parser);
    parser->status = PushRoot(parser) ? kelXsdParserReady : kelXsdParserFailed;
}

KelBool KelXsdParserParse(KelXsdParser *parser, KelUtf8Stream *stream) {
    if (parser->status != kelXsdParserReady) {
        KelXsdParserReset(parser);
        if (parser->status != kelXsdParserReady) {
            return false;
        }
    }
    if (!KelXmlParserParse(&parser->tokenizer, stream)) {
        parser->status = kelXsdParserFailed;
        return false;
    }
    return true;
}

void *KelXsdParserSynchronizedParse(KelXsdParser *parser, KelUtf8Stream *stream) {
    parser->rootCallback = nullptr;
    parser->rootUserData = nullptr;
    if (!KelXsdParserParse(parser, stream)) {
        return nullptr;
    }
    void *root = parser->rootResult;
    parser->rootResult = nullptr;
    return root;
}

KelXsdParser *KelXsdParserRegisterRootCallback(KelXsdParser *parser, KelXsdParserRootCallback callback,
                                               void *userData) {
    parser->rootCallback = callback;
    parser->rootUserData = userData;
    return parser;
}

void KelXsdParserGetXsdRootCallbackInfo(const KelXsdParser *parser, KelXsdParserRootCallback *callback,
                                        void **userData) {
    *callback = parser->rootCallback;
    *userData = parser->rootUserData;
}

KelXsdParser *KelXsdParserRegisterErrorCallback(KelXsdParser *parser, KelXsdParserErrorCallback callback,
                                                void *userData) {
    parser->errorCallback = callback;
    parser->errorUserData = userData;
    return parser;
}

namespace {

// Storage a kept reader gives back after a document when one of its strings
// grew past this (a long text, captured raw XML), so that what one large
// document needed is not held for the thread's life.
constexpr KelSizeT kKeptTextLimit = 16384;

// The whole-document reader of one thread, kept between documents: its
// tokenizer, tag stack, contexts and namespace records come from a heap of
// its own, so between documents it holds nothing of any caller's allocator
// and no value. A read begun while the reader is busy (a wrapper reading a
// document of its own) builds a parser of its own.
struct KelXsdThreadReader {
    KelAllocator heap{};
    KelXsdParser parser{};
    bool made = false;
    bool busy = false;

    ~KelXsdThreadReader() {
        if (made) {
            KelXsdParserDestruct(&parser);
            KelMallocAllocatorDestruct(&heap);
        }
        // A read from a destructor that runs after this one (the thread's
        // last) finds the reader busy and builds a parser of its own.
        made = false;
        busy = true;
    }
};

thread_local KelXsdThreadReader threadReader;

// Gives a string's storage back to its allocator when it grew past the limit,
// keeping the reserve a new one would have (none when that cannot be had).
void TrimText(KelString *s, KelSizeT reserve) {
    if (s->capacity <= kKeptTextLimit) {
        return;
    }
    KelAllocator *allocator = s->allocator;
    KelStringDestruct(s);
    KelStringConstructDefault(s, allocator);
    KelStringReserve(s, reserve);
}

// After a document: the contexts kept for reuse and the namespace text back
// to a modest size (the tokenizer's strings stay below its own limits).
void TrimKept(KelXsdParser *p) {
    for (KelXsdParserCtxt *ctx = p->freeContexts; ctx != nullptr; ctx = ctx->nextFree) {
        TrimText(&ctx->text, kContextTextReserve);
    }
    TrimText(&p->namespaceText, 0);
}

// The thread's reader, marked busy, for a document of the schema with values
// from allocator; null when it is busy or cannot be built.
KelXsdParser *TakeThreadReader(const KelXsdSchema *schema, KelAllocator *allocator) {
    KelXsdThreadReader &r = threadReader;
    if (r.busy) {
        return nullptr;
    }
    if (!r.made) {
        KelMallocAllocatorConstruct(&r.heap);
        if (ConstructParts(&r.parser, schema, &r.heap, allocator) == nullptr) {
            KelMallocAllocatorDestruct(&r.heap);  // the tokenizer gave back what it had
            return nullptr;
        }
        r.made = true;
        DropEverything(&r.parser);
    }
    // Busy before anything is made: the allocator may itself read a document.
    r.busy = true;
    KelXsdParser *p = &r.parser;
    p->schema = schema;
    p->allocator = allocator;
    p->rootCallback = nullptr;
    p->rootUserData = nullptr;
    KelXmlParserReset(&p->tokenizer);
    return p;
}

// Drops what the document left (a failed one's values included, destroyed
// with the caller's allocator) and makes the reader free again.
void GiveBackThreadReader(KelXsdParser *p) {
    DropEverything(p);
    TrimKept(p);
    p->allocator = nullptr;
    p->schema = nullptr;
    threadReader.busy = false;
}

}  // namespace

void *KelXmlRootCreateFromXmlWithLength_(const char *text, KelSizeT length, const KelXsdSchema *schema,
                                         KelAllocator *allocator) {
    if (text == nullptr || allocator == nullptr || schema == nullptr) {
        return nullptr;
    }
    KelXmlMemoryReader reader;
    KelUtf8Stream stream;
    KelXmlMemoryStreamConstruct_(&stream, &reader, text, length);
    if (schema->root != nullptr) {
        KelXsdParser *kept = TakeThreadReader(schema, allocator);
        if (kept != nullptr) {
            void *root = nullptr;
            if (PushRoot(kept)) {
                kept->status = kelXsdParserReady;
                root = KelXsdParserSynchronizedParse(kept, &stream);
            }
            GiveBackThreadReader(kept);
            return root;
        }
    }
    KelXsdParser parser;
    if (KelXsdParserConstruct(&parser, schema, allocator) == nullptr) {
        return nullptr;
    }
    void *root = KelXsdParserSynchronizedParse(&parser, &stream);
    KelXsdParserDestruct(&parser);
    return root;
}

void *KelXmlRootCreateFromXml_(const char *text, const KelXsdSchema *schema, KelAllocator *allocator) {
    if (text == nullptr) {
        return nullptr;
    }
    return KelXmlRootCreateFromXmlWithLength_(text, std::strlen(text), schema, allocator);
}
