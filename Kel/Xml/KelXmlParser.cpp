/*
 * Tokenizes XML with a table-driven state machine and reports what it reads through callbacks.
 * KelXmlParserParse pulls bytes from the stream and hands them to ProcessBytes, which classifies a
 * byte and runs the action the parse table names for the current state; shortcuts for runs and
 * whole tags give the same events and positions. Names, text and references gather in strings kept
 * in the parser, so input may break off at any byte and go on with the next call. An error or the
 * end of input sets the finished state, from which the next parse starts anew.
 */
#include "Kel/Xml/KelXmlParser.h"

#include <bit>
#include <cstring>

#include "Kel/Xml/KelXmlAppend.h"
#include "Kel/Xml/KelXmlLog.h"

namespace {

// Character classes of bytes below 0x80; bytes from 0x80 up are class Other.
enum CharClass : KelUint8 {
    kAmpersand,
    kSlash,
    kSemicolon,
    kBang,
    kDash,
    kEquals,
    kQuestion,
    kHash,
    kColon,
    kDot,
    kApostrophe,
    kDoubleQuote,
    kLessThan,
    kGreaterThan,
    kOpenBracket,
    kCloseBracket,
    kSpace,
    kDigit,
    kLetter,
    kOther,
    kClassCount
};

constexpr KelUint8 kStateCount = 29;
// The error result and the finished state are one value, so storing an action's failure as the
// state also ends the document.
constexpr KelUint8 kError = kelXmlParserStateFinished;

struct TokenTable {
    KelUint8 entries[128];
};

// Fills the table in layers: all bytes start as kOther, then digits, letters and single marks
// overwrite it. The underscore counts as a letter, so it may start a name. Bytes from 0x80 up are
// in no class that the name states accept, so names hold ASCII only.
constexpr TokenTable MakeTokenTable() {
    TokenTable t{};
    for (int c = 0; c < 128; ++c) {
        t.entries[c] = kOther;
    }
    for (int c = '0'; c <= '9'; ++c) {
        t.entries[c] = kDigit;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        t.entries[c] = kLetter;
    }
    for (int c = 'a'; c <= 'z'; ++c) {
        t.entries[c] = kLetter;
    }
    constexpr struct {
        char byte;
        KelUint8 charClass;
    } marks[] = {
        {'_', kLetter},
        {'&', kAmpersand},
        {'/', kSlash},
        {';', kSemicolon},
        {'!', kBang},
        {'-', kDash},
        {'=', kEquals},
        {'?', kQuestion},
        {'#', kHash},
        {':', kColon},
        {'.', kDot},
        {'\'', kApostrophe},
        {'"', kDoubleQuote},
        {'<', kLessThan},
        {'>', kGreaterThan},
        {'[', kOpenBracket},
        {']', kCloseBracket},
        {'\t', kSpace},
        {'\n', kSpace},
        {'\r', kSpace},
        {' ', kSpace},
    };
    for (const auto &mark : marks) {
        t.entries[static_cast<KelUint8>(mark.byte)] = mark.charClass;
    }
    return t;
}

constexpr TokenTable tokenTable = MakeTokenTable();

inline KelUint8 Classify(KelUint8 byte) { return byte < 0x80 ? tokenTable.entries[byte] : KelUint8{kOther}; }

// ---------------------------------------------------------------------------
// String helpers
// ---------------------------------------------------------------------------

void EmptyString(KelString *s) {
    // The block is kept for the next use. With capacity 0 the string owns no block, so its text
    // must not be written.
    s->length = 0;
    if (s->capacity != 0) {
        s->text[0] = '\0';
    }
}

// Appends one byte, in place when there is room.
inline KelBool PushByte(KelString *s, KelUint8 byte) {
    if (s->length < s->capacity) {
        s->text[s->length++] = static_cast<char>(byte);
        s->text[s->length] = '\0';
        return true;
    }
    return KelStringAppendChar(s, static_cast<char>(byte)) != nullptr;
}

// The depth must be at least 1; with no open element this would point before the first slot.
KelString *TopTag(KelXmlParser *p) { return p->tagStack.begin + (p->tagDepth - 1); }

// Only the depth drops. The string stays constructed in its slot, so the next element at this
// depth can reuse its storage, and the vector may be longer than the stack is deep.
void PopTag(KelXmlParser *p) { --p->tagDepth; }

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

KelUint8 Fail(KelXmlParser *p, const char *text) {
    // Returning kError lets an action report and leave in one statement. The serial is not
    // touched, which keeps the parser's own messages apart from those a callback sets.
    if (KelStringAssignFormatted(&p->message, "XML: %s", text) == nullptr) {
        EmptyString(&p->message);
    }
    return kError;
}

KelUint8 FailWith(KelXmlParser *p, const char *text, const KelString *detail) {
    if (KelStringAssignFormatted(&p->message, "XML: %s%s", text, KelStringGetCStr(detail)) == nullptr) {
        EmptyString(&p->message);
    }
    return kError;
}

KelUint8 FailOutOfMemory(KelXmlParser *p) { return Fail(p, "Out of memory"); }

// A refused callback keeps the text it left in the message; when it left none
// the message says "Semantic error".
KelUint8 FailRefused(KelXmlParser *p, KelUint serialBefore) {
    // Callers take the serial just before the callback. Comparing numbers instead of texts also
    // notices a callback that sets the very text already there.
    if (p->messageSerial == serialBefore) {
        return Fail(p, "Semantic error");
    }
    return kError;
}

// Appends a byte under a limit, failing with the limit's text.
inline KelBool AppendUnder(KelXmlParser *p, KelString *s, KelUint8 byte, KelSizeT limit, const char *text,
                           KelUint8 *failure) {
    // The limit is the greatest length allowed: with a limit of 3, a string of 2 takes one more
    // byte and a string of 3 takes none. The failure variable is written only when false is
    // returned, so callers may leave it unset.
    if (s->length >= limit) {
        *failure = Fail(p, text);
        return false;
    }
    if (!PushByte(s, byte)) {
        *failure = FailOutOfMemory(p);
        return false;
    }
    return true;
}

constexpr const char *kNameLimitText = "Maximum name length exceeded";
constexpr const char *kReferenceLimitText = "Maximum reference name length exceeded";
constexpr const char *kContentLimitText = "Maximum content length exceeded";
constexpr const char *kAttributeValueLimitText = "Maximum attribute value length exceeded";
constexpr const char *kAttributeLimitText = "Maximum attribute length exceeded";
constexpr const char *kCommentLimitText = "Maximum comment length exceeded";
constexpr const char *kPiLimitText = "Maximum processing instruction length exceeded";

// ---------------------------------------------------------------------------
// Steps shared by several transitions
// ---------------------------------------------------------------------------

// Text must consist of characters XML allows (a document echoed back must
// stay well-formed); the reader refuses anything else.
KelBool IsText(const KelString *s) { return KelUtf8IsXmlText(KelStringGetCStr(s), s->length); }

constexpr const char *kInvalidCharacterText = "Invalid character";

// Checks and delivers the gathered text, then empties it. It runs at each ampersand and less-than
// in text and at each CDATA end, so one stretch of text may come in several calls and a call may
// carry an empty string: "a&amp;b<" gives "a" at the ampersand and "&b" at the less-than. Checking
// here rather than per byte lets a UTF-8 sequence be split between two ranges of input.
KelUint8 FlushContent(KelXmlParser *p, KelUint8 next) {
    if (!IsText(&p->content)) {
        EmptyString(&p->content);
        return Fail(p, kInvalidCharacterText);
    }
    KelBool accepted = true;
    const KelUint serial = p->messageSerial;
    if (p->contentCallback) {
        accepted = p->contentCallback(p, &p->content);
    }
    EmptyString(&p->content);
    return accepted ? next : FailRefused(p, serial);
}

// Appends the bytes of text under a limit, each checked before it is appended.
KelUint8 AppendTextUnder(KelXmlParser *p, KelString *s, const char *bytes, KelSizeT n, KelSizeT limit,
                         const char *limitText, KelUint8 next) {
    KelUint8 failure = kError;
    for (KelSizeT i = 0; i < n; ++i) {
        if (!AppendUnder(p, s, static_cast<KelUint8>(bytes[i]), limit, limitText, &failure)) {
            return failure;
        }
    }
    return next;
}

// Resolves the entity named by the reference name into the content (text or
// attribute value).
KelUint8 ResolveEntity(KelXmlParser *p, const char *limitText, KelUint8 next) {
    // The replacement goes straight into the content and not back through the machine, so an
    // entity for a less-than adds a character of data and does not open a tag.
    static constexpr struct {
        const char *name;
        char byte;
    } kEntities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto &entity : kEntities) {
        if (KelStringEqualCStr(&p->referenceName, entity.name)) {
            EmptyString(&p->referenceName);
            return AppendTextUnder(p, &p->content, &entity.byte, 1, kelXmlParserMaxContentLength, limitText, next);
        }
    }
    KelUint8 result;
    // Both outcomes are errors; the callback only decides which message is given. The message
    // needs the name, so the name is emptied afterwards.
    if (p->entityReference && p->entityReference(p, &p->referenceName, &p->scratch)) {
        result = Fail(p, "Entity reference replacement not supported");
    } else {
        result = FailWith(p, "Unknown entity reference ", &p->referenceName);
    }
    EmptyString(&p->referenceName);
    EmptyString(&p->scratch);
    return result;
}

// Reads the reference body (without its semicolon) as a code point: after a
// lower-case x as hexadecimal, else decimal. Every byte must be a digit of
// the base. The value saturates above U+10FFFF, so that no number of digits
// wraps around to a small code point.
KelBool ParseCharacterReference(const char *body, KelSizeT length, KelUint *code) {
    KelUint base = 10;
    KelSizeT i = 0;
    if (length > 0 && body[0] == 'x') {
        base = 16;
        i = 1;
    }
    // With the body x41 the value goes 0, 4, 65; the body 65 goes 0, 6, 65.
    KelUint value = 0;
    for (; i < length; ++i) {
        const char c = body[i];
        KelUint digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<KelUint>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<KelUint>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<KelUint>(c - 'A' + 10);
        } else {
            return false;
        }
        // The largest value still multiplied is 0x10FFFF, which gives at most 0x10FFFFF, so the
        // product fits. Past the bound the remaining digits are still checked but no longer added.
        if (value <= 0x10FFFF) {
            value = value * base + digit;
        }
    }
    if (value > 0x10FFFF) {
        return false;
    }
    *code = value;
    return true;
}

KelUint8 ResolveCharacterReference(KelXmlParser *p, KelSizeT limit, const char *limitText, KelUint8 next) {
    KelString *ref = &p->referenceName;
    if (ref->length >= kelXmlParserMaxReferenceNameLength) {
        EmptyString(ref);
        return Fail(p, kReferenceLimitText);
    }
    KelUint code = 0;
    const KelBool valid = ParseCharacterReference(KelStringGetCStr(ref), ref->length, &code);
    EmptyString(ref);
    if (!valid) {
        return Fail(p, "Invalid Character Reference");
    }
    KelUint8 utf8[5];
    const KelSizeT n = code == 0 ? 0 : KelUcs4ToUtf8(code, utf8);
    // A code point that XML forbids, such as 0xD800, is still encoded here and is refused by
    // IsText when the content is delivered.
    return AppendTextUnder(p, &p->content, reinterpret_cast<const char *>(utf8), n, limit, limitText, next);
}

// Pushes the name, calls start-of-start-tag and then, each only while the one
// before accepted, end-of-start-tag and end-tag; pops again for an empty-element tag.
KelUint8 OpenElement(KelXmlParser *p, KelBool endOfStartTag, KelBool emptyElement, KelUint8 next) {
    // A name followed by a space comes here with both flags off and goes on to state 21; "<a>"
    // sets endOfStartTag and returns to text; "<a/>" sets both, so one call gives all three events
    // and leaves the depth as it was.
    if (p->tagDepth >= kelXmlParserMaxDepth) {
        EmptyString(&p->name);
        return Fail(p, "Maximum stack depth exceeded");
    }
    // A slot made before takes the name's storage in exchange for its own
    // (emptied below): no copy; only a new depth copies the name.
    if (p->tagDepth < KelVectorSize(&p->tagStack)) {
        KelString *slot = p->tagStack.begin + p->tagDepth;
        const KelString kept = *slot;  // the same allocator: the blocks simply change hands
        *slot = p->name;
        p->name = kept;
        ++p->tagDepth;
    } else if (!KelXmlParserPushTag(p)) {
        EmptyString(&p->name);
        return FailOutOfMemory(p);
    }
    const KelString *name = TopTag(p);
    const KelUint serial = p->messageSerial;
    KelBool accepted = p->startOfStartTag ? p->startOfStartTag(p, name) : true;
    if (accepted && endOfStartTag && p->endOfStartTag) {
        accepted = p->endOfStartTag(p, name);
    }
    if (accepted && emptyElement && p->endTag) {
        accepted = p->endTag(p, name);
    }
    // Popped after the callbacks, which still see the element as open, and popped even when one of
    // them refused.
    if (emptyElement) {
        PopTag(p);
    }
    EmptyString(&p->name);
    return accepted ? next : FailRefused(p, serial);
}

KelUint8 CompleteEndTag(KelXmlParser *p) {
    KelUint8 result = 0;
    if (p->tagDepth == 0) {
        result = FailWith(p, "No End-Tag expected, but found End-Tag ", &p->name);
    } else if (!KelStringEqual(TopTag(p), &p->name)) {
        if (KelStringAssignFormatted(&p->message, "XML: Expecting End-Tag %s, but found End-Tag %s",
                                     KelStringGetCStr(TopTag(p)), KelStringGetCStr(&p->name)) == nullptr) {
            EmptyString(&p->message);
        }
        result = kError;
    } else {
        const KelUint serial = p->messageSerial;
        const KelBool accepted = p->endTag ? p->endTag(p, &p->name) : true;
        PopTag(p);
        if (!accepted) {
            result = FailRefused(p, serial);
        }
    }
    // The messages and the callback above read the name, so it is emptied last. It must be
    // emptied, as the next end tag appends to it without clearing.
    EmptyString(&p->name);
    return result;
}

KelUint8 CompleteProcessingInstruction(KelXmlParser *p) {
    const KelString *c = &p->content;
    const char *text = KelStringGetCStr(c);
    // The target runs up to the first space, TAB or LF, and exactly one such byte is dropped: "a
    // b" with two spaces gives the target "a" and the data " b". Without any of them, as in
    // "<?a?>", split reaches the length and the instruction is invalid.
    KelSizeT split = 0;
    while (split < c->length && text[split] != ' ' && text[split] != '\t' && text[split] != '\n') {
        ++split;
    }
    KelUint8 result = 0;
    if (split == c->length) {
        result = Fail(p, "Invalid Processing Instruction");
    } else if (!IsText(c)) {
        // The XML declaration, whose target is "xml", has its characters checked but passes
        // without a callback. For other targets, name and scratch serve as temporary strings.
        result = Fail(p, kInvalidCharacterText);
    } else if (!(split == 3 && std::memcmp(text, "xml", 3) == 0) && p->processingInstruction) {
        if (KelStringAssignCStrLen(&p->name, text, split) == nullptr ||
            KelStringAssignCStrLen(&p->scratch, text + split + 1, c->length - split - 1) == nullptr) {
            result = FailOutOfMemory(p);
        } else if (!p->processingInstruction(p, &p->name, &p->scratch)) {
            // Fail replaces whatever text the callback set, unlike FailRefused, which keeps it.
            result = Fail(p, "Invalid Processing Instruction");
        }
        EmptyString(&p->scratch);
    }
    EmptyString(&p->name);
    EmptyString(&p->content);
    return result;
}

// ---------------------------------------------------------------------------
// Actions (transitionTable): each gets the parser, the class and the byte and
// returns the next state, or 255 for an error.
// ---------------------------------------------------------------------------

using Action = KelUint8 (*)(KelXmlParser *p, KelUint8 cls, KelUint8 byte);

KelUint8 SyntaxError(KelXmlParser *p, KelUint8, KelUint8) { return Fail(p, "Syntax error"); }
KelUint8 Stay(KelXmlParser *p, KelUint8, KelUint8) { return p->state; }

template <KelUint8 kNext>
KelUint8 Go(KelXmlParser *, KelUint8, KelUint8) {
    return kNext;
}

KelUint8 AppendNameStay(KelXmlParser *p, KelUint8, KelUint8 byte) {
    KelUint8 failure;
    return AppendUnder(p, &p->name, byte, kelXmlParserMaxNameLength, kNameLimitText, &failure) ? p->state : failure;
}

// Starts the name of an end tag or an attribute by appending, without clearing, so whoever used
// p->name before must have left it empty.
template <KelUint8 kNext>
KelUint8 AppendName(KelXmlParser *p, KelUint8, KelUint8 byte) {
    KelUint8 failure;
    return AppendUnder(p, &p->name, byte, kelXmlParserMaxNameLength, kNameLimitText, &failure) ? kNext : failure;
}

// The first letter of an entity name both enters the state and is kept, which is why aReferenceTo2
// and aAppendReferenceStay2 are the same function. After a hash nothing is appended, so the
// reference name holds only what follows it.
template <KelUint8 kNext>
KelUint8 AppendReference(KelXmlParser *p, KelUint8, KelUint8 byte) {
    KelUint8 failure;
    return AppendUnder(p, &p->referenceName, byte, kelXmlParserMaxReferenceNameLength, kReferenceLimitText, &failure)
               ? kNext
               : failure;
}

// Appends the byte to the content under the given limit text, going to kNext.
template <KelUint8 kNext, const char *const *kText>
KelUint8 AppendContent(KelXmlParser *p, KelUint8, KelUint8 byte) {
    KelUint8 failure;
    return AppendUnder(p, &p->content, byte, kelXmlParserMaxContentLength, *kText, &failure) ? kNext : failure;
}

// A template argument may not point to a string literal, but it may be the address of a constant,
// so the limit texts go in by one more level of pointer.
constexpr const char *const *kContentText = &kContentLimitText;
constexpr const char *const *kAttributeValueText = &kAttributeValueLimitText;
constexpr const char *const *kCommentText = &kCommentLimitText;
constexpr const char *const *kPiText = &kPiLimitText;

// Appends the prefix bytes and then the byte, each under the limit.
template <KelUint8 kNext, char kPrefix, int kCount, const char *const *kText>
KelUint8 AppendPrefixed(KelXmlParser *p, KelUint8, KelUint8 byte) {
    // The prefix bytes were held back as a possible end. For "]]a" in CDATA kCount is 2 and all
    // three bytes are appended; for "]a" it is 1, and starting at bytes + 1 appends two.
    const char bytes[3] = {kPrefix, kPrefix, static_cast<char>(byte)};
    return AppendTextUnder(p, &p->content, bytes + (2 - kCount), static_cast<KelSizeT>(kCount + 1),
                           kelXmlParserMaxContentLength, *kText, kNext);
}

// State 0: text content.
KelUint8 TextAmpersand(KelXmlParser *p, KelUint8, KelUint8) { return FlushContent(p, 1); }
KelUint8 TextLessThan(KelXmlParser *p, KelUint8, KelUint8) { return FlushContent(p, 4); }
KelUint8 TextResolveEntity(KelXmlParser *p, KelUint8, KelUint8) { return ResolveEntity(p, kContentLimitText, 0); }
KelUint8 TextResolveCharacter(KelXmlParser *p, KelUint8, KelUint8) {
    return ResolveCharacterReference(p, kelXmlParserMaxContentLength, kContentLimitText, 0);
}

// State 4: after a less-than; the name becomes the byte.
KelUint8 StartName(KelXmlParser *p, KelUint8, KelUint8 byte) {
    EmptyString(&p->name);
    return PushByte(&p->name, byte) ? 19 : FailOutOfMemory(p);
}

// State 6.
KelUint8 PiQuestion(KelXmlParser *p, KelUint8, KelUint8) {
    const char q = '?';
    return AppendTextUnder(p, &p->content, &q, 1, kelXmlParserMaxContentLength, kPiLimitText, 6);
}
KelUint8 PiEnd(KelXmlParser *p, KelUint8, KelUint8) { return CompleteProcessingInstruction(p); }

// State 8: the keyword after "<![".
KelUint8 CdataOpen(KelXmlParser *p, KelUint8, KelUint8) {
    // State 8 gathered letters only, so the comparison sees the bare keyword; any other keyword is
    // an error.
    const KelBool isCdata = KelStringEqualCStr(&p->name, "CDATA");
    EmptyString(&p->name);
    return isCdata ? 9 : Fail(p, "Syntax Error");
}

// State 11.
KelUint8 CdataEnd(KelXmlParser *p, KelUint8, KelUint8) { return FlushContent(p, 0); }
KelUint8 CdataExtraBracket(KelXmlParser *p, KelUint8, KelUint8) {
    // The oldest of three brackets is data while the last two may still close the section, so
    // "]]]>" leaves one bracket in the content.
    const char b = ']';
    return AppendTextUnder(p, &p->content, &b, 1, kelXmlParserMaxContentLength, kContentLimitText, 11);
}

// State 15.
KelUint8 CommentEnd(KelXmlParser *p, KelUint8, KelUint8) {
    if (!IsText(&p->content)) {
        EmptyString(&p->content);
        return Fail(p, kInvalidCharacterText);
    }
    const KelUint serial = p->messageSerial;
    const KelBool accepted = p->comment ? p->comment(p, &p->content) : true;
    EmptyString(&p->content);
    return accepted ? 0 : FailRefused(p, serial);
}
KelUint8 CommentExtraDash(KelXmlParser *p, KelUint8, KelUint8) {
    const char d = '-';
    return AppendTextUnder(p, &p->content, &d, 1, kelXmlParserMaxContentLength, kCommentLimitText, 15);
}

// States 17, 18.
KelUint8 EndTagEnd(KelXmlParser *p, KelUint8, KelUint8) { return CompleteEndTag(p); }

// State 19.
KelUint8 StartTagNameSpace(KelXmlParser *p, KelUint8, KelUint8) { return OpenElement(p, false, false, 21); }
KelUint8 StartTagNameEnd(KelXmlParser *p, KelUint8, KelUint8) { return OpenElement(p, true, false, 0); }
KelUint8 StartTagNameSlash(KelXmlParser *p, KelUint8, KelUint8) { return OpenElement(p, true, true, 20); }

// State 21: inside a start tag, after its name.
KelUint8 StartTagEnd(KelXmlParser *p, KelUint8, KelUint8) {
    const KelUint serial = p->messageSerial;
    const KelBool accepted = p->endOfStartTag ? p->endOfStartTag(p, TopTag(p)) : true;
    return accepted ? 0 : FailRefused(p, serial);
}
KelUint8 StartTagSlash(KelXmlParser *p, KelUint8, KelUint8) {
    const KelUint serial = p->messageSerial;
    KelBool accepted = p->endOfStartTag ? p->endOfStartTag(p, TopTag(p)) : true;
    if (accepted && p->endTag) {
        accepted = p->endTag(p, TopTag(p));
    }
    // For a tag such as "<a b='1'/>" OpenElement left the element on the stack for its attributes,
    // so it is taken off here, accepted or not.
    PopTag(p);
    return accepted ? 20 : FailRefused(p, serial);
}

// State 24.
KelUint8 AttributeQuote(KelXmlParser *p, KelUint8, KelUint8 byte) {
    p->quote = byte;
    return 25;
}

// State 25: attribute value.
KelUint8 AttributeValueQuote(KelXmlParser *p, KelUint8, KelUint8 byte) {
    // The other kind of quote is data: in "it's" between double quotes the apostrophe is appended
    // and the state stays 25.
    if (byte != p->quote) {
        KelUint8 failure;
        return AppendUnder(p, &p->content, byte, kelXmlParserMaxContentLength, kAttributeValueLimitText, &failure)
                   ? 25
                   : failure;
    }
    if (!IsText(&p->content)) {
        EmptyString(&p->name);
        EmptyString(&p->content);
        return Fail(p, kInvalidCharacterText);
    }
    const KelUint serial = p->messageSerial;
    const KelBool accepted = p->attribute ? p->attribute(p, &p->name, &p->content) : true;
    EmptyString(&p->name);
    EmptyString(&p->content);
    return accepted ? 21 : FailRefused(p, serial);
}
KelUint8 AttributeResolveEntity(KelXmlParser *p, KelUint8, KelUint8) {
    return ResolveEntity(p, kAttributeLimitText, 25);
}
KelUint8 AttributeResolveCharacter(KelXmlParser *p, KelUint8, KelUint8) {
    return ResolveCharacterReference(p, kelXmlParserMaxContentLength, kAttributeValueLimitText, 25);
}

// The action list. The parse table names actions by their index here.
enum ActionId : KelUint8 {
    // An action's value here is its index in transitionTable, so both lists must keep the same
    // order and length; several ids may name the same function.
    aError,
    aStay,
    aAppendNameStay,
    aAppendReferenceStay2,
    aAppendReferenceStay3,
    aAppendReferenceStay27,
    aAppendReferenceStay28,
    // state 0
    aTextAmpersand,
    aTextLessThan,
    aTextAppend,
    // 1, 2, 3
    aGo3,
    aReferenceTo2,
    aTextResolveEntity,
    aTextResolveCharacter,
    // 4
    aGo16,
    aGo7,
    aGo5,
    aStartName,
    // 5, 6
    aGo6,
    aPiAppend,
    aPiQuestion,
    aPiEnd,
    aPiOther,
    // 7, 8
    aGo12,
    aGo8,
    aCdataOpen,
    // 9, 10, 11
    aGo10,
    aCdataAppend,
    aGo11,
    aCdataBracketOther,
    aCdataEnd,
    aCdataExtraBracket,
    aCdataBracketsOther,
    // 12 to 15
    aGo13,
    aCommentAppend,
    aGo14,
    aCommentDashOther,
    aGo15,
    aCommentEnd,
    aCommentExtraDash,
    aCommentDashesOther,
    // 16 to 18
    aNameTo17,
    aGo18,
    aEndTagEnd,
    // 19, 20
    aStartTagNameSpace,
    aStartTagNameEnd,
    aStartTagNameSlash,
    aGo0,
    // 21 to 24
    aNameTo22,
    aStartTagEnd,
    aStartTagSlash,
    aGo23,
    aGo24,
    aAttributeQuote,
    // 25 to 28
    aGo26,
    aAttributeValueQuote,
    aAttributeAppend,
    aGo28,
    aReferenceTo27,
    aAttributeResolveEntity,
    aAttributeResolveCharacter,
    aActionCount
};

// An entry left out would shift those after it and leave a null pointer at the end, and the
// compiler would accept that.
constexpr Action transitionTable[aActionCount] = {
    SyntaxError,
    Stay,
    AppendNameStay,
    AppendReference<2>,
    AppendReference<3>,
    AppendReference<27>,
    AppendReference<28>,
    TextAmpersand,
    TextLessThan,
    AppendContent<0, kContentText>,
    Go<3>,
    AppendReference<2>,
    TextResolveEntity,
    TextResolveCharacter,
    Go<16>,
    Go<7>,
    Go<5>,
    StartName,
    Go<6>,
    AppendContent<5, kPiText>,
    PiQuestion,
    PiEnd,
    AppendPrefixed<5, '?', 1, kPiText>,
    Go<12>,
    Go<8>,
    CdataOpen,
    Go<10>,
    AppendContent<9, kContentText>,
    Go<11>,
    AppendPrefixed<9, ']', 1, kContentText>,
    CdataEnd,
    CdataExtraBracket,
    AppendPrefixed<9, ']', 2, kContentText>,
    Go<13>,
    AppendContent<13, kCommentText>,
    Go<14>,
    AppendPrefixed<13, '-', 1, kCommentText>,
    Go<15>,
    CommentEnd,
    CommentExtraDash,
    AppendPrefixed<13, '-', 2, kCommentText>,
    AppendName<17>,
    Go<18>,
    EndTagEnd,
    StartTagNameSpace,
    StartTagNameEnd,
    StartTagNameSlash,
    Go<0>,
    AppendName<22>,
    StartTagEnd,
    StartTagSlash,
    Go<23>,
    Go<24>,
    AttributeQuote,
    Go<26>,
    AttributeValueQuote,
    AppendContent<25, kAttributeValueText>,
    Go<28>,
    AppendReference<27>,
    AttributeResolveEntity,
    AttributeResolveCharacter,
};

struct ParseTable {
    KelUint8 cells[kStateCount][kClassCount];
};

// One row: every class defaults to the given action; the listed ones override it.
struct Cell {
    KelUint8 cls;
    KelUint8 action;
};

template <KelSizeT N>
constexpr void Row(ParseTable &t, KelUint8 state, KelUint8 otherwise, const Cell (&cells)[N]) {
    for (KelUint8 c = 0; c < kClassCount; ++c) {
        t.cells[state][c] = otherwise;
    }
    for (const Cell &cell : cells) {
        t.cells[state][cell.cls] = cell.action;
    }
}

constexpr ParseTable MakeParseTable() {
    ParseTable t{};
    // States 0 to 3 read text. An ampersand leads to 1, a hash from there to 3 and a letter to 2,
    // and the semicolon resolves the reference and returns to 0.
    Row(t, 0, aTextAppend, {{kAmpersand, aTextAmpersand}, {kLessThan, aTextLessThan}});
    Row(t, 1, aError, {{kHash, aGo3}, {kLetter, aReferenceTo2}});
    Row(t, 2, aError, {{kLetter, aAppendReferenceStay2}, {kDigit, aAppendReferenceStay2},
                       {kSemicolon, aTextResolveEntity}});
    Row(t, 3, aError, {{kLetter, aAppendReferenceStay3}, {kDigit, aAppendReferenceStay3},
                       {kSemicolon, aTextResolveCharacter}});
    // After a less-than the next byte picks the construct: a slash for an end tag (16 to 18), an
    // exclamation mark for CDATA or a comment (7 to 15), a question mark for a processing
    // instruction (5 and 6), a letter for a start tag (19 to 28).
    Row(t, 4, aError, {{kSlash, aGo16}, {kBang, aGo7}, {kQuestion, aGo5}, {kSpace, aStay}, {kLetter, aStartName}});
    Row(t, 5, aPiAppend, {{kQuestion, aGo6}});
    Row(t, 6, aPiOther, {{kQuestion, aPiQuestion}, {kGreaterThan, aPiEnd}});
    Row(t, 7, aError, {{kDash, aGo12}, {kOpenBracket, aGo8}, {kSpace, aStay}});
    Row(t, 8, aError, {{kLetter, aAppendNameStay}, {kOpenBracket, aCdataOpen}});
    // A closing bracket moves 9 to 10 and a second one to 11; a byte that breaks the sequence
    // appends the brackets held back and returns to 9. States 13 to 15 treat dashes the same way.
    Row(t, 9, aCdataAppend, {{kCloseBracket, aGo10}});
    Row(t, 10, aCdataBracketOther, {{kCloseBracket, aGo11}});
    Row(t, 11, aCdataBracketsOther, {{kGreaterThan, aCdataEnd}, {kCloseBracket, aCdataExtraBracket}});
    Row(t, 12, aError, {{kDash, aGo13}});
    Row(t, 13, aCommentAppend, {{kDash, aGo14}});
    Row(t, 14, aCommentDashOther, {{kDash, aGo15}});
    Row(t, 15, aCommentDashesOther, {{kGreaterThan, aCommentEnd}, {kDash, aCommentExtraDash}});
    Row(t, 16, aError, {{kSpace, aStay}, {kLetter, aNameTo17}});
    Row(t, 17, aError, {{kLetter, aAppendNameStay}, {kDigit, aAppendNameStay}, {kDash, aAppendNameStay},
                        {kDot, aAppendNameStay}, {kColon, aAppendNameStay}, {kSpace, aGo18},
                        {kGreaterThan, aEndTagEnd}});
    Row(t, 18, aError, {{kSpace, aStay}, {kGreaterThan, aEndTagEnd}});
    Row(t, 19, aError, {{kLetter, aAppendNameStay}, {kDigit, aAppendNameStay}, {kDash, aAppendNameStay},
                        {kDot, aAppendNameStay}, {kColon, aAppendNameStay}, {kSpace, aStartTagNameSpace},
                        {kGreaterThan, aStartTagNameEnd}, {kSlash, aStartTagNameSlash}});
    Row(t, 20, aError, {{kSpace, aStay}, {kGreaterThan, aGo0}});
    Row(t, 21, aError, {{kSpace, aStay}, {kLetter, aNameTo22}, {kGreaterThan, aStartTagEnd},
                        {kSlash, aStartTagSlash}});
    Row(t, 22, aError, {{kLetter, aAppendNameStay}, {kDigit, aAppendNameStay}, {kDash, aAppendNameStay},
                        {kDot, aAppendNameStay}, {kColon, aAppendNameStay}, {kSpace, aGo23}, {kEquals, aGo24}});
    Row(t, 23, aError, {{kSpace, aStay}, {kEquals, aGo24}});
    Row(t, 24, aError, {{kSpace, aStay}, {kApostrophe, aAttributeQuote}, {kDoubleQuote, aAttributeQuote}});
    // The references in states 26 to 28 mirror 1 to 3 but come back to 25, and the value is not
    // delivered in between, so the callback gets it whole.
    Row(t, 25, aAttributeAppend, {{kAmpersand, aGo26}, {kApostrophe, aAttributeValueQuote},
                                  {kDoubleQuote, aAttributeValueQuote}});
    Row(t, 26, aError, {{kHash, aGo28}, {kLetter, aReferenceTo27}});
    Row(t, 27, aError, {{kLetter, aAppendReferenceStay27}, {kDigit, aAppendReferenceStay27},
                        {kSemicolon, aAttributeResolveEntity}});
    Row(t, 28, aError, {{kLetter, aAppendReferenceStay28}, {kDigit, aAppendReferenceStay28},
                        {kSemicolon, aAttributeResolveCharacter}});
    return t;
}

constexpr ParseTable parseTable = MakeParseTable();

// ---------------------------------------------------------------------------
// The byte loop
// ---------------------------------------------------------------------------

inline void Advance(KelXmlParser *p, KelUint8 byte) {
    // Each byte other than TAB and LF adds one column, so a character of two UTF-8 bytes counts as
    // two. A TAB adds tabWidth without rounding to a tab stop: from column 3 with width 4 it leads
    // to 7.
    if (byte == '\t') {
        p->column += static_cast<KelUint>(p->tabWidth);
    } else if (byte == '\n') {
        ++p->line;
        p->column = 1;
    } else {
        ++p->column;
    }
}

// Bytes that end a run in the states whose work is plain appending, and
// within a run the bytes that move the position other than by one column.
enum RunByte : KelUint8 { kRunPlain, kRunStop, kRunNewline, kRunTab };

struct StopTable {
    KelUint8 kind[256];
};

template <typename Predicate>
constexpr StopTable MakeStopTable(Predicate stops) {
    StopTable t{};
    for (int b = 0; b < 256; ++b) {
        // The stop test comes first, so a byte that is both a stop and a TAB or LF counts as a
        // stop. In the name table this holds for both, which is why a run inside a name adds one
        // column per byte and leaves the line alone.
        t.kind[b] = stops(static_cast<KelUint8>(b)) ? kRunStop
                    : b == '\n'                     ? kRunNewline
                    : b == '\t'                     ? kRunTab
                                                    : kRunPlain;
    }
    return t;
}

// Each stop table must hold every byte that its state's row does not simply append; a byte left
// out would pass into the text without its action.
constexpr StopTable kTextStops = MakeStopTable([](KelUint8 b) { return b == '&' || b == '<'; });
constexpr StopTable kCdataStops = MakeStopTable([](KelUint8 b) { return b == ']'; });
constexpr StopTable kCommentStops = MakeStopTable([](KelUint8 b) { return b == '-'; });
constexpr StopTable kPiStops = MakeStopTable([](KelUint8 b) { return b == '?'; });
constexpr StopTable kAttributeStops = MakeStopTable([](KelUint8 b) { return b == '&' || b == '"' || b == '\''; });
constexpr StopTable kNameStops = MakeStopTable([](KelUint8 b) {
    const KelUint8 c = b < 0x80 ? tokenTable.entries[b] : KelUint8{kOther};
    return !(c == kLetter || c == kDigit || c == kDash || c == kDot || c == kColon);
});

// The bytes that are not plain in a stop table (its stops, LF and TAB), when
// they are few enough to be looked for eight bytes at a time; none for a
// table with more (the names').
struct RunMarks {
    KelUint64 patterns[5];  // each byte repeated eight times
    KelUint8 count;
};

constexpr RunMarks MakeRunMarks(const StopTable &stops) {
    RunMarks m{};
    KelUint8 n = 0;
    for (int b = 0; b < 256; ++b) {
        if (stops.kind[b] != kRunPlain) {
            // A sixth mark does not fit, and the result is then empty with count 0, which tells
            // AppendRun to go byte by byte.
            if (n == 5) {
                return RunMarks{};
            }
            m.patterns[n++] = 0x0101010101010101ull * static_cast<KelUint64>(b);
        }
    }
    m.count = n;
    return m;
}

constexpr RunMarks kTextMarks = MakeRunMarks(kTextStops);
constexpr RunMarks kCdataMarks = MakeRunMarks(kCdataStops);
constexpr RunMarks kCommentMarks = MakeRunMarks(kCommentStops);
constexpr RunMarks kPiMarks = MakeRunMarks(kPiStops);
constexpr RunMarks kAttributeMarks = MakeRunMarks(kAttributeStops);
constexpr RunMarks kNameMarks = MakeRunMarks(kNameStops);
static_assert(kTextMarks.count == 4 && kAttributeMarks.count == 5 && kNameMarks.count == 0);

// Of eight bytes loaded little-endian, the top bit of each byte equal to one
// of the marks; exact up to the first such byte (a borrow out of a byte that
// matched may set bits above it), so the lowest bit set finds it.
static_assert(std::endian::native == std::endian::little);
inline KelUint64 MarkedBytes(const KelUint8 *at, const RunMarks &marks) {
    constexpr KelUint64 ones = 0x0101010101010101ull;
    constexpr KelUint64 tops = 0x8080808080808080ull;
    KelUint64 w;
    std::memcpy(&w, at, sizeof(w));
    KelUint64 found = 0;
    for (KelUint8 i = 0; i < marks.count; ++i) {
        // A byte equal to the mark becomes 0 here; subtracting 1 makes it 0xFF, whose top bit
        // survives the masks. If the next byte is 1, the borrow turns it into 0xFF too, a false
        // hit but above the real one.
        const KelUint64 x = w ^ marks.patterns[i];
        found |= (x - ones) & ~x & tops;
    }
    return found;
}

// Appends the run of bytes from *at that the state would append one by one,
// up to the string's limit, advancing the position over them. The byte that
// ends the run (or would pass the limit) is left to the table. Plain bytes
// are passed over eight at a time when the table's marks allow.
inline KelBool AppendRun(KelXmlParser *p, const StopTable &stops, const RunMarks &marks, KelString *s,
                         KelSizeT limit, const KelUint8 **at, const KelUint8 *end) {
    const KelUint8 *first = *at;
    // At the limit nothing is taken and the byte goes to the table, whose action reports the limit
    // if the byte is one to append.
    if (s->length >= limit) {
        return true;
    }
    KelSizeT room = limit - s->length;
    const KelUint8 *last = (static_cast<KelSizeT>(end - first) > room) ? first + room : end;
    const KelUint8 *q = first;
    KelUint line = p->line;
    KelUint column = p->column;
    const KelUint tab = static_cast<KelUint>(p->tabWidth);
    const KelUint8 *counted = first;  // plain bytes from here on add one column each
    while (q < last) {
        if (marks.count != 0) {
            while (last - q >= 8) {
                const KelUint64 found = MarkedBytes(q, marks);
                if (found != 0) {
                    // The lowest set bit is the top bit of the first marked byte: for the third
                    // byte it is bit 23, and 23 / 8 = 2 bytes are passed over.
                    q += std::countr_zero(found) / 8;
                    break;
                }
                q += 8;
            }
            if (q == last) {
                break;
            }
        }
        const KelUint8 kind = stops.kind[*q];
        if (kind == kRunPlain) {
            ++q;
            continue;
        }
        if (kind == kRunStop) {
            break;
        }
        if (kind == kRunNewline) {
            ++line;
            column = 1;
        } else {
            // With "ab", a TAB and "c" from column 1 and a tab width of 4, the TAB gives 1 + 2 + 4
            // = 7, and the "c" is added after the loop for 8.
            column += static_cast<KelUint>(q - counted) + tab;
        }
        counted = ++q;
    }
    column += static_cast<KelUint>(q - counted);
    if (q == first) {
        return true;
    }
    // Appended before the position and *at are stored, so a failure leaves them as they were.
    if (!KelXmlAppend_(s, reinterpret_cast<const char *>(first), static_cast<KelSizeT>(q - first))) {
        return false;
    }
    p->line = line;
    p->column = column;
    *at = q;
    return true;
}

// The states whose work is plain appending: the bytes that end their runs,
// and whether they append to the name (else to the content). Looked up per
// state, so that the byte loop takes one predictable branch instead of a
// jump through a switch.
struct RunState {
    const StopTable *stops;  // null: the state has no runs
    const RunMarks *marks;
    bool name;
};

constexpr struct RunStates {
    RunState states[kStateCount];
} kRunStates = [] {
    // States not listed keep a null stops pointer. State 8 also appends to the name but takes
    // letters only, and the reference states fill another string under another limit, so these go
    // through the table.
    RunStates r{};
    r.states[0] = {&kTextStops, &kTextMarks, false};
    r.states[9] = {&kCdataStops, &kCdataMarks, false};
    r.states[13] = {&kCommentStops, &kCommentMarks, false};
    r.states[5] = {&kPiStops, &kPiMarks, false};
    r.states[25] = {&kAttributeStops, &kAttributeMarks, false};
    r.states[17] = {&kNameStops, &kNameMarks, true};
    r.states[19] = {&kNameStops, &kNameMarks, true};
    r.states[22] = {&kNameStops, &kNameMarks, true};
    return r;
}();

// The end tag of the innermost element read whole (after its slash): the
// events and the position the table's states 16 to 17 would give, with the
// open element's name, which the tag repeats.
KelUint8 CloseInnermost(KelXmlParser *p) {
    const KelUint serial = p->messageSerial;
    const KelBool accepted = p->endTag ? p->endTag(p, TopTag(p)) : true;
    PopTag(p);
    return accepted ? 0 : FailRefused(p, serial);
}

// Runs the machine over the bytes [*at, end). False on an error.
KelBool ProcessBytes(KelXmlParser *p, const KelUint8 *at, const KelUint8 *end) {
    while (at < end) {
        // The finished state must not come in here, as it lies outside this table and the parse
        // table; KelXmlParserParse resets it first, and the loop returns as soon as an action
        // gives it.
        const RunState &run = kRunStates.states[p->state];
        if (run.stops != nullptr) {
            const bool appended =
                run.name ? AppendRun(p, *run.stops, *run.marks, &p->name, kelXmlParserMaxNameLength, &at, end)
                         : AppendRun(p, *run.stops, *run.marks, &p->content, kelXmlParserMaxContentLength, &at, end);
            if (!appended) {
                p->state = FailOutOfMemory(p);
                return false;
            }
            if (at == end) {
                break;
            }
        }
        const KelUint8 byte = *at++;
        if (byte == '/' && p->state == 4 && p->tagDepth != 0) {
            // "</name>" closing the innermost element, whole in these bytes:
            // names hold no TAB or LF, so each byte is one column.
            const KelString *top = TopTag(p);
            const KelSizeT n = top->length;
            // The length test comes first, so that at[n] lies inside the input. If the tag is cut
            // off, has a space before the greater-than or names another element, at has not moved
            // and the table handles the slash as usual.
            if (static_cast<KelSizeT>(end - at) > n && std::memcmp(at, top->text, n) == 0 && at[n] == '>') {
                at += n + 1;
                // For "</ab>" n is 2, and 4 columns are added: the slash, two letters and the
                // greater-than. The less-than was counted when it was read.
                p->column += static_cast<KelUint>(n + 2);
                p->state = CloseInnermost(p);
                if (p->state == kError) {
                    return false;
                }
                continue;
            }
        }
        if (p->state == 4 && Classify(byte) == kLetter) {
            // "<name" with the whole name (at most the limit) in these bytes:
            // appended at once, and "<name>" opened at once. Names hold no
            // TAB or LF (they stop them), so each byte is one column.
            const KelUint8 *first = at - 1;
            const KelUint8 *limit =
                static_cast<KelSizeT>(end - first) > kelXmlParserMaxNameLength ? first + kelXmlParserMaxNameLength : end;
            const KelUint8 *q = at;
            while (q < limit && kNameStops.kind[*q] == kRunPlain) {
                ++q;
            }
            // A stop byte must be in sight. If the name runs to the end of the bytes it may go on
            // in the next range, and if it passes the limit the error belongs to the table; in
            // both cases only the first byte is handled below.
            if (q < end && kNameStops.kind[*q] == kRunStop) {
                EmptyString(&p->name);
                if (!KelXmlAppend_(&p->name, reinterpret_cast<const char *>(first), static_cast<KelSizeT>(q - first))) {
                    p->state = FailOutOfMemory(p);
                    return false;
                }
                p->column += static_cast<KelUint>(q - first);
                at = q;
                if (*q == '>') {
                    ++at;
                    // The column moves before the element opens, so callbacks find the position
                    // just past the tag, as they do after Advance.
                    ++p->column;
                    p->state = OpenElement(p, true, false, 0);
                } else {
                    // The stop byte itself is not taken; state 19 looks it up next and opens the
                    // element or reports the error.
                    p->state = 19;
                }
                if (p->state == kError) {
                    return false;
                }
                continue;
            }
        }
        Advance(p, byte);
        const KelUint8 cls = Classify(byte);
        p->state = transitionTable[parseTable.cells[p->state][cls]](p, cls, byte);
        if (p->state == kError) {
            return false;
        }
    }
    return true;
}

// The end of input: a document is complete when no element is open.
KelBool FinishDocument(KelXmlParser *p) {
    // Set before the check, so that the next parse starts a new document after either result.
    p->state = kError;
    if (p->tagDepth != 0) {
        Fail(p, "Missing end-tag(s)");
        return false;
    }
    return true;
}

}  // namespace

// The output needs room for 5 bytes, the longest sequence and a zero. 0x20AC takes the three-byte
// branch and gives E2 82 AC: its top 4 bits, then twice 6 bits, each behind its marker. From
// 0x110000 up only the zero is written and 0 is returned.
KelSizeT KelUcs4ToUtf8(KelUint code, KelUint8 *output) {
    KelSizeT n;
    if (code < 0x80) {
        output[0] = static_cast<KelUint8>(code);
        n = 1;
    } else if (code < 0x800) {
        output[0] = static_cast<KelUint8>(0xC0 | (code >> 6));
        output[1] = static_cast<KelUint8>(0x80 | (code & 0x3F));
        n = 2;
    } else if (code < 0x10000) {
        output[0] = static_cast<KelUint8>(0xE0 | (code >> 12));
        output[1] = static_cast<KelUint8>(0x80 | ((code >> 6) & 0x3F));
        output[2] = static_cast<KelUint8>(0x80 | (code & 0x3F));
        n = 3;
    } else if (code < 0x110000) {
        output[0] = static_cast<KelUint8>(0xF0 | (code >> 18));
        output[1] = static_cast<KelUint8>(0x80 | ((code >> 12) & 0x3F));
        output[2] = static_cast<KelUint8>(0x80 | ((code >> 6) & 0x3F));
        output[3] = static_cast<KelUint8>(0x80 | (code & 0x3F));
        n = 4;
    } else {
        n = 0;
    }
    output[n] = 0;
    return n;
}

KelXmlParser *KelXmlParserConstruct(KelXmlParser *parser, KelInt tabWidth, void *userData, KelAllocator *allocator) {
    // Zeroing leaves every callback null, and each is tested before use, so a parser works with
    // only some of them set.
    std::memset(static_cast<void *>(parser), 0, sizeof(*parser));
    parser->tabWidth = tabWidth;
    parser->line = 1;
    parser->column = 1;
    parser->state = 0;
    parser->userData = userData;
    KelStringConstructDefault(&parser->message, allocator);
    KelStringConstructDefault(&parser->referenceName, allocator);
    KelStringConstructDefault(&parser->name, allocator);
    KelStringConstructDefault(&parser->content, allocator);
    KelStringConstructDefault(&parser->scratch, allocator);
    KelVectorConstructDefault(&parser->tagStack, allocator);
    // All members are constructed before the first reservation, so a failure at any point can go
    // through the ordinary destruct function. The sizes are only a start; the strings may grow up
    // to their limits.
    if (!KelStringReserve(&parser->message, 80) || !KelStringReserve(&parser->referenceName, 16) ||
        !KelStringReserve(&parser->name, 32) || !KelStringReserve(&parser->content, 256) ||
        !KelVectorReserve(&parser->tagStack, 16)) {
        KelXmlParserDestruct(parser);
        return nullptr;
    }
    return parser;
}

void KelXmlParserDestruct(KelXmlParser *parser) {
    KelStringDestruct(&parser->message);
    KelStringDestruct(&parser->referenceName);
    KelStringDestruct(&parser->name);
    KelStringDestruct(&parser->content);
    KelStringDestruct(&parser->scratch);
    KelVectorDestruct(&parser->tagStack);
    parser->tagDepth = 0;
}

void KelXmlParserReset(KelXmlParser *parser) {
    // The message, the callbacks, the user data and the tab width stay. The stack's slots stay
    // too, and only the depth returns to 0, so the next document reuses them.
    parser->line = 1;
    parser->column = 1;
    parser->state = 0;
    EmptyString(&parser->referenceName);
    EmptyString(&parser->name);
    EmptyString(&parser->content);
    parser->tagDepth = 0;
}

KelBool KelXmlParserPushTag(KelXmlParser *parser) {
    // On failure the depth is unchanged. OpenElement comes here only when no used slot is left, so
    // from there the name is copied into a new one.
    if (parser->tagDepth >= kelXmlParserMaxDepth) {
        return false;
    }
    const KelSizeT constructed = KelVectorSize(&parser->tagStack);
    if (parser->tagDepth < constructed) {
        if (KelStringAssign(parser->tagStack.begin + parser->tagDepth, &parser->name) == nullptr) {
            return false;
        }
    } else if (!KelVectorPushBack(&parser->tagStack, &parser->name)) {
        return false;
    }
    ++parser->tagDepth;
    return true;
}

// True means either that the document ended well or that the stream has no byte now; the caller
// tells them apart by what its stream reported. To go on, call again with the same parser and a
// stream that holds the next bytes.
KelBool KelXmlParserParse(KelXmlParser *parser, KelUtf8Stream *stream) {
    if (parser->state == kError) {
        KelXmlParserReset(parser);
    }
    for (;;) {
        const KelUint8 *bytes = nullptr;
        KelSizeT count = 0;
        KelUint8 byte = 0;
        KelInt status;
        if (stream->readSpan) {
            status = stream->readSpan(stream, &bytes, &count);
            // An empty span counts as no byte now, as the loop would otherwise ask again at once,
            // perhaps without end.
            if (status == kelUtf8StreamByte && count == 0) {
                status = kelUtf8StreamNoByte;
            }
        } else {
            status = stream->read(stream, &byte);
            bytes = &byte;
            count = 1;
        }
        if (status == kelUtf8StreamEnd) {
            return FinishDocument(parser);
        }
        if (status != kelUtf8StreamByte) {
            return true;
        }
        if (!ProcessBytes(parser, bytes, bytes + count)) {
            return false;
        }
    }
}

// The pointer stays the same, the text does not: the next failure or KelXmlParserSetMessage
// replaces it. A successful parse does not clear it, so an earlier error's text may still be
// there.
const KelString *KelXmlParserGetMessage(const KelXmlParser *parser) { return &parser->message; }

// For callbacks that are about to refuse. The serial goes up even when the copy fails, so
// FailRefused then leaves the message empty instead of putting in its general text. The text is
// taken as it is, without the "XML: " prefix.
KelBool KelXmlParserSetMessage(KelXmlParser *parser, const char *text) {
    ++parser->messageSerial;
    if (KelStringAssignCStr(&parser->message, text) == nullptr) {
        EmptyString(&parser->message);
        return false;
    }
    return true;
}

// Each function returns the former callback, so a caller can put it back later; null removes a
// callback.
#define KEL_XML_REGISTER_(Name, Type, field)                                 \
    Type KelXmlParserRegister##Name##Callback(KelXmlParser *parser, Type cb) { \
        Type old = parser->field;                                            \
        parser->field = cb;                                                  \
        return old;                                                          \
    }

KEL_XML_REGISTER_(StartOfStartTag, KelXmlParserStartOfStartTagCallback, startOfStartTag)
KEL_XML_REGISTER_(EndOfStartTag, KelXmlParserEndOfStartTagCallback, endOfStartTag)
KEL_XML_REGISTER_(EndTag, KelXmlParserEndTagCallback, endTag)
KEL_XML_REGISTER_(Attribute, KelXmlParserAttributeCallback, attribute)
KEL_XML_REGISTER_(Content, KelXmlParserContentCallback, contentCallback)
KEL_XML_REGISTER_(EntityReference, KelXmlParserEntityReferenceCallback, entityReference)
KEL_XML_REGISTER_(Comment, KelXmlParserCommentCallback, comment)
KEL_XML_REGISTER_(ProcessingInstruction, KelXmlParserProcessingInstructionCallback, processingInstruction)
#undef KEL_XML_REGISTER_

KelBool KelXmlParserInitialize(void) {
    // A failed registration gives -1, which is stored all the same, so the category still reads as
    // unregistered.
    const KelInt category = KelLogRegisterCategory("KelXmlParser", "XML Parser");
    kelXmlParserLogCategory_.store(category, std::memory_order_relaxed);
    return category != -1;
}

void KelXmlParserUninitialize(void) { kelXmlParserLogCategory_.store(-1, std::memory_order_relaxed); }
