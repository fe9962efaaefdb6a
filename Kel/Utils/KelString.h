// KelString: the byte string of the core. The text is owned by the string,
// allocated through its KelAllocator and always terminated. The string never
// interprets its bytes. Also KelSimpleLexer, an in-place tokenizer.
#ifndef KEL_UTILS_KELSTRING_H
#define KEL_UTILS_KELSTRING_H

#include <cstdarg>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelTypes.h"

// The text is null, the shared empty text, or an owned block of capacity + 1
// bytes freed through the allocator with that size. An owned text is
// terminated at text[length]; length never exceeds capacity.
struct KelString {
    KelAllocator *allocator;
    char *text;
    KelSizeT length;
    KelSizeT capacity;  // 0 when there is no owned block
};

// The shared read-only empty text; never written, never freed.
extern const char kelStringEmptyStr_[1];

// The result of a search that found nothing ("-1"); also "the last character"
// as the start of a backward search.
inline constexpr KelSizeT kelStringNpos = kelSizeTMax;

// The text for reading: never null ("" for a string without text).
inline const char *KelStringGetCStr(const KelString *s) { return s->text ? s->text : kelStringEmptyStr_; }

// Construction and destruction. Constructors return the string, or null when
// they fail (the string then holds nothing and needs no Destruct).
KelString *KelStringConstructDefault(KelString *s, KelAllocator *allocator);
KelString *KelStringConstructCStrLen(KelString *s, const char *bytes, KelSizeT n, KelAllocator *allocator);
KelString *KelStringConstructCStr(KelString *s, const char *cstr, KelAllocator *allocator);
KelString *KelStringConstructCopy(KelString *s, const KelString *other);
KelString *KelStringConstructSubstring(KelString *s, const KelString *other, KelSizeT pos, KelSizeT count,
                                       KelAllocator *allocator);
KelString *KelStringConstructRange(KelString *s, const char *first, const char *last, KelAllocator *allocator);
KelString *KelStringConstructFormatted(KelString *s, KelAllocator *allocator, const char *format, ...)
    KEL_PRINTF_FORMAT(3, 4);
KelString *KelStringConstructVFormatted(KelString *s, const char *format, va_list argumentList,
                                        KelAllocator *allocator) KEL_PRINTF_FORMAT(2, 0);
// Adopts a caller block of bufferSize bytes (from allocator) holding length
// bytes; the string frees it with size bufferSize. Null when length does not
// leave room for the terminator (length >= bufferSize).
KelString *KelStringConstructWithExternalBuffer(KelString *s, char *buffer, KelSizeT length, KelSizeT bufferSize,
                                                KelAllocator *allocator);
void KelStringDestruct(KelString *s);

// Assignment: the string, or null with the string unchanged.
KelString *KelStringAssign(KelString *s, const KelString *other);
KelString *KelStringAssignCStr(KelString *s, const char *cstr);
KelString *KelStringAssignCStrLen(KelString *s, const char *bytes, KelSizeT n);
KelString *KelStringAssignRange(KelString *s, const char *first, const char *last);
KelString *KelStringAssignSubstring(KelString *s, const KelString *other, KelSizeT pos, KelSizeT count);
KelString *KelStringAssignChar(KelString *s, char c);
KelString *KelStringAssignFormatted(KelString *s, const char *format, ...) KEL_PRINTF_FORMAT(2, 3);
KelString *KelStringAssignVFormatted(KelString *s, const char *format, va_list argumentList) KEL_PRINTF_FORMAT(2, 0);

// Appending: the string, or null with the string unchanged.
KelString *KelStringAppend(KelString *s, const KelString *other);
KelString *KelStringAppendCStr(KelString *s, const char *cstr);
KelString *KelStringAppendCStrLen(KelString *s, const char *bytes, KelSizeT n);
KelString *KelStringAppendRange(KelString *s, const char *first, const char *last);
KelString *KelStringAppendSubstring(KelString *s, const KelString *other, KelSizeT pos, KelSizeT count);
KelString *KelStringAppendChar(KelString *s, char c);
KelString *KelStringAppendN(KelString *s, KelSizeT n, char c);
KelString *KelStringAppendFormatted(KelString *s, const char *format, ...) KEL_PRINTF_FORMAT(2, 3);
KelString *KelStringAppendVFormatted(KelString *s, const char *format, va_list argumentList) KEL_PRINTF_FORMAT(2, 0);

// Insertion before pos (pos <= length, else failure).
KelString *KelStringInsertString(KelString *s, KelSizeT pos, const KelString *other);
KelString *KelStringInsertCStr(KelString *s, KelSizeT pos, const char *cstr);
KelString *KelStringInsertCStrLen(KelString *s, KelSizeT pos, const char *bytes, KelSizeT n);
KelString *KelStringInsertSubstring(KelString *s, KelSizeT pos, const KelString *other, KelSizeT otherPos,
                                    KelSizeT count);
KelString *KelStringInsertFormatted(KelString *s, KelSizeT pos, const char *format, ...) KEL_PRINTF_FORMAT(3, 4);
KelString *KelStringInsertVFormatted(KelString *s, KelSizeT pos, const char *format, va_list argumentList)
    KEL_PRINTF_FORMAT(3, 0);
// Inserts *c before the iterator; returns an iterator to it, or null.
char *KelStringInsert(KelString *s, const char *iterator, const char *c);
KelBool KelStringInsertRange(KelString *s, const char *iterator, const char *first, const char *last);

// Replacement of count bytes at pos (count clamped; pos beyond the length fails).
KelString *KelStringReplaceString(KelString *s, KelSizeT pos, KelSizeT count, const KelString *other);
KelString *KelStringReplaceCStr(KelString *s, KelSizeT pos, KelSizeT count, const char *cstr);
KelString *KelStringReplaceCStrLen(KelString *s, KelSizeT pos, KelSizeT count, const char *bytes, KelSizeT n);
KelString *KelStringReplaceSubstring(KelString *s, KelSizeT pos, KelSizeT count, const KelString *other,
                                     KelSizeT otherPos, KelSizeT otherCount);
KelString *KelStringReplaceFormatted(KelString *s, KelSizeT pos, KelSizeT count, const char *format, ...)
    KEL_PRINTF_FORMAT(4, 5);
KelString *KelStringReplaceVFormatted(KelString *s, KelSizeT pos, KelSizeT count, const char *format,
                                      va_list argumentList) KEL_PRINTF_FORMAT(4, 0);
KelString *KelStringReplaceRange(KelString *s, const char *first, const char *last, const char *sourceFirst,
                                 const char *sourceLast);

// Erasure never reallocates.
char *KelStringErase(KelString *s, const char *iterator);
char *KelStringEraseRange(KelString *s, const char *first, const char *last);
KelString *KelStringEraseSubstring(KelString *s, KelSizeT pos, KelSizeT count);

// Size and capacity.
KelBool KelStringResize(KelString *s, KelSizeT n, const char *fill);
KelBool KelStringReserve(KelString *s, KelSizeT n);
// After the caller wrote n bytes into the spare capacity behind the text.
void KelStringReleaseBuffer(KelString *s, KelSizeT n);

// Comparison, search and hashing; these never fail.
KelBool KelStringEqual(const KelString *a, const KelString *b);
KelBool KelStringEqualCStr(const KelString *s, const char *cstr);
KelBool KelStringEqualCStrLen(const KelString *s, const char *bytes, KelSizeT n);
KelInt KelStringCompare(const KelString *a, const KelString *b);
KelInt KelStringCompareCStr(const KelString *s, const char *cstr);
KelInt KelStringCompareCStrLen(const KelString *s, const char *bytes, KelSizeT n);
inline KelBool KelStringLess(const KelString *a, const KelString *b) { return KelStringCompare(a, b) < 0; }

// Positions found, or kelStringNpos.
KelSizeT KelStringFindFirstOf(const KelString *s, KelSizeT pos, const KelString *set);
KelSizeT KelStringFindFirstOfCStr(const KelString *s, KelSizeT pos, const char *characters, KelSizeT n);
KelSizeT KelStringFindFirstOfChar(const KelString *s, KelSizeT pos, char c);
KelSizeT KelStringFindFirstNotOf(const KelString *s, KelSizeT pos, const KelString *set);
KelSizeT KelStringFindFirstNotOfCStr(const KelString *s, KelSizeT pos, const char *characters, KelSizeT n);
KelSizeT KelStringFindFirstNotOfChar(const KelString *s, KelSizeT pos, char c);
// pos = kelStringNpos starts at the last character.
KelSizeT KelStringFindLastOfCStr(const KelString *s, KelSizeT pos, const char *characters, KelSizeT n);
KelSizeT KelStringFindLastOfChar(const KelString *s, KelSizeT pos, char c);

// h = h * 33 + b over the bytes taken as signed 8-bit values, from 0, mod 2^32.
KelUint KelStringHash(const KelString *s);
// Exchanges all four fields, allocators included.
KelBool KelStringSwap(KelString *a, KelString *b);

// Strings are ordered by KelStringCompare below zero.
KEL_ELEMENT_TRAITS_ORDERED(KelString);

// In-place tokenizer over a writable terminated text.
struct KelSimpleLexer {
    char *position;  // null once the text is exhausted
};

KelSimpleLexer *KelSimpleLexerConstruct(KelSimpleLexer *lexer, char *text);
void KelSimpleLexerDestruct(KelSimpleLexer *lexer);
// Next token, terminated in place, or null when the text is exhausted.
char *KelSimpleLexerGetToken(KelSimpleLexer *lexer, const char *delimiters, KelBool skipLeading, KelBool escapes);

#endif
