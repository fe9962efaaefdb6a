#include "Kel/Utils/KelString.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "Kel/Utils/KelMisc.h"

const char kelStringEmptyStr_[1] = "";

namespace {

char *SharedEmptyText() { return const_cast<char *>(kelStringEmptyStr_); }

// An owned block is any text other than null and the shared empty text (an
// adopted external block of one byte has capacity 0 and is still owned).
bool IsOwned(const KelString *s) { return s->text != nullptr && s->text != kelStringEmptyStr_; }

const char *TextOf(const KelString *s) { return s->text ? s->text : kelStringEmptyStr_; }

// Whether [p, p + n) lies in the string's own text (pointers of unrelated
// objects are compared as addresses).
bool PointsInto(const KelString *s, const char *p) {
    if (!IsOwned(s) || p == nullptr) {
        return false;
    }
    auto a = reinterpret_cast<uintptr_t>(p);
    auto begin = reinterpret_cast<uintptr_t>(s->text);
    return a >= begin && a < begin + s->length;
}

// Block of capacity + 1 bytes, or null when that size overflows or exceeds
// the allocator's maxSize (the allocator is then not called).
char *AllocateText(KelAllocator *allocator, KelSizeT capacity) {
    KelSizeT bytes;
    if (__builtin_add_overflow(capacity, 1, &bytes) || bytes > KelAllocatorGetMaxSize(allocator)) {
        return nullptr;
    }
    return static_cast<char *>(KelAllocatorAllocate(allocator, bytes));
}

void FreeText(KelString *s) {
    if (IsOwned(s)) {
        KelAllocatorDeallocate(s->allocator, s->text, s->capacity + 1);
    }
}

// Frees s's old block and makes text, a block of capacity bytes holding length
// bytes of content, its own.
void AdoptText(KelString *s, char *text, KelSizeT length, KelSizeT capacity) {
    text[length] = '\0';
    FreeText(s);
    s->text = text;
    s->length = length;
    s->capacity = capacity;
}

// Capacity for a result of n bytes: twice the old capacity when n is below
// that, else exactly n. The doubled capacity is cut so that its block still
// fits the allocator's maxSize; false when n itself cannot fit.
bool GrowthCapacity(const KelString *s, KelSizeT n, KelSizeT *capacity) {
    KelSizeT maxSize = KelAllocatorGetMaxSize(s->allocator);
    if (n >= maxSize) {
        return false;
    }
    KelSizeT doubled;
    if (!__builtin_mul_overflow(s->capacity, 2, &doubled) && n < doubled) {
        *capacity = doubled < maxSize ? doubled : maxSize - 1;
    } else {
        *capacity = n;
    }
    return true;
}

KelString *ConstructEmpty(KelString *s, KelAllocator *allocator) {
    s->allocator = allocator;
    s->text = nullptr;
    s->length = 0;
    s->capacity = 0;
    return s;
}

KelString *ConstructExact(KelString *s, const char *bytes, KelSizeT n, KelAllocator *allocator) {
    ConstructEmpty(s, allocator);
    if (n == 0) {
        return s;
    }
    char *text = AllocateText(allocator, n);
    if (!text) {
        return nullptr;
    }
    memcpy(text, bytes, n);
    text[n] = '\0';
    s->text = text;
    s->length = n;
    s->capacity = n;
    return s;
}

KelSizeT Clamp(KelSizeT count, KelSizeT length, KelSizeT pos) {
    KelSizeT remaining = length - pos;
    return count > remaining ? remaining : count;
}

// Replaces count bytes at pos (pos <= length, count clamped by the caller)
// with m bytes taken from src, or m copies of fill when src is null. The
// source may lie inside the string's own text. exactCapacity gives a new
// block of exactly the result instead of the growth rule.
KelString *StringDoReplace(KelString *s, KelSizeT pos, KelSizeT count, const char *src, KelSizeT m, char fill,
                           bool exactCapacity = false) {
    if (count == 0 && m == 0) {
        return s;
    }
    KelSizeT tail = s->length - pos - count;
    KelSizeT newLength;
    if (__builtin_add_overflow(s->length - count, m, &newLength)) {
        return nullptr;
    }

    if (IsOwned(s) && newLength <= s->capacity) {
        char *t = s->text;
        bool inside = src && PointsInto(s, src);
        if (m <= count) {
            // The source is read before anything it could lie in moves.
            if (src) {
                memmove(t + pos, src, m);
            } else {
                memset(t + pos, fill, m);
            }
            if (count != m && tail != 0) {
                memmove(t + pos + m, t + pos + count, tail);
            }
        } else {
            if (tail != 0) {
                memmove(t + pos + m, t + pos + count, tail);
            }
            if (!src) {
                memset(t + pos, fill, m);
            } else if (!inside) {
                memcpy(t + pos, src, m);
            } else {
                // Bytes from the old tail position on now lie m - count further.
                KelSizeT offset = static_cast<KelSizeT>(src - t);
                KelSizeT boundary = pos + count;
                KelSizeT shift = m - count;
                if (offset + m <= boundary) {
                    memmove(t + pos, t + offset, m);
                } else if (offset >= boundary) {
                    memmove(t + pos, t + offset + shift, m);
                } else {
                    KelSizeT before = boundary - offset;
                    memmove(t + pos, t + offset, before);
                    memmove(t + pos + before, t + boundary + shift, m - before);
                }
            }
        }
        s->length = newLength;
        t[newLength] = '\0';
        return s;
    }

    if (newLength == 0) {
        // Only reached without an owned block.
        s->text = SharedEmptyText();
        s->capacity = 0;
        s->length = 0;
        return s;
    }
    KelSizeT capacity = newLength;
    if (!exactCapacity) {
        if (!GrowthCapacity(s, newLength, &capacity)) {
            return nullptr;
        }
    }
    char *text = AllocateText(s->allocator, capacity);
    if (!text) {
        return nullptr;
    }
    const char *old = TextOf(s);
    memcpy(text, old, pos);
    if (src) {
        memcpy(text + pos, src, m);
    } else {
        memset(text + pos, fill, m);
    }
    memcpy(text + pos + m, old + pos + count, tail);
    AdoptText(s, text, newLength, capacity);
    return s;
}

// Replaces count bytes at pos (pos <= length, count clamped) with formatted
// text. An append to an owned block is formatted straight into the spare
// capacity and only measured if it did not fit. A replaced range at the end
// is measured first and formatted in place when the result fits, so a failed
// reallocation never leaves the replaced bytes overwritten.
// The format is the caller's printf format, checked where the public
// functions are called, so it is declared as one here too.
KelString *StringDoFormattedReplace(KelString *s, KelSizeT pos, KelSizeT count, const char *format,
                                    va_list argumentList) KEL_PRINTF_FORMAT(4, 0);
KelString *StringDoFormattedReplace(KelString *s, KelSizeT pos, KelSizeT count, const char *format,
                                    va_list argumentList) {
    bool atEnd = pos + count == s->length && IsOwned(s);
    KelSizeT formatted_length;
    bool wroteIntoText = false;
    {
        va_list first;
        va_copy(first, argumentList);
        if (atEnd && count == 0) {
            KelSizeT room = s->capacity - pos + 1;
            formatted_length = static_cast<KelSizeT>(KelVSNPrintf(s->text + pos, room, format, first));
            wroteIntoText = true;
        } else {
            formatted_length = static_cast<KelSizeT>(KelVSNPrintf(nullptr, 0, format, first));
        }
        va_end(first);
    }

    if (atEnd && formatted_length <= s->capacity - pos) {
        if (!wroteIntoText) {
            va_list again;
            va_copy(again, argumentList);
            KelSizeT formatted_length_2 =
                static_cast<KelSizeT>(KelVSNPrintf(s->text + pos, formatted_length + 1, format, again));
            va_end(again);
            KEL_ASSERT(formatted_length_2 == formatted_length);
        }
        s->length = pos + formatted_length;
        return s;
    }
    if (formatted_length == 0) {
        if (count != 0) {
            memmove(s->text + pos, s->text + pos + count, s->length - pos - count);
            s->length -= count;
            s->text[s->length] = '\0';
        }
        return s;
    }

    // An append that did not fit has written past the text; a failure below
    // restores the terminator, which leaves the string as it was.
    auto fail = [&]() -> KelString * {
        if (wroteIntoText) {
            s->text[s->length] = '\0';
        }
        return nullptr;
    };
    KelSizeT tail = s->length - pos - count;
    KelSizeT newLength;
    if (__builtin_add_overflow(s->length - count, formatted_length, &newLength)) {
        return fail();
    }
    KelSizeT capacity = newLength;
    if (newLength > s->capacity && !GrowthCapacity(s, newLength, &capacity)) {
        return fail();
    }
    char *text = AllocateText(s->allocator, capacity);
    if (!text) {
        return fail();
    }
    const char *old = TextOf(s);
    memcpy(text, old, pos);
    va_list second;
    va_copy(second, argumentList);
    KelSizeT formatted_length_2 =
        static_cast<KelSizeT>(KelVSNPrintf(text + pos, formatted_length + 1, format, second));
    va_end(second);
    KEL_ASSERT(formatted_length_2 == formatted_length);
    memcpy(text + pos + formatted_length, old + pos + count, tail);
    AdoptText(s, text, newLength, capacity);
    return s;
}

KelSizeT PositionOf(const KelString *s, const char *iterator) {
    return s->text ? static_cast<KelSizeT>(iterator - s->text) : 0;
}

bool InSet(const char *characters, KelSizeT n, char c) { return n != 0 && memchr(characters, c, n) != nullptr; }

}  // namespace

// ---- Construction and destruction

KelString *KelStringConstructDefault(KelString *s, KelAllocator *allocator) { return ConstructEmpty(s, allocator); }

KelString *KelStringConstructCStrLen(KelString *s, const char *bytes, KelSizeT n, KelAllocator *allocator) {
    return ConstructExact(s, bytes, n, allocator);
}

KelString *KelStringConstructCStr(KelString *s, const char *cstr, KelAllocator *allocator) {
    return ConstructExact(s, cstr, strlen(cstr), allocator);
}

KelString *KelStringConstructCopy(KelString *s, const KelString *other) {
    return ConstructExact(s, TextOf(other), other->length, other->allocator);
}

KelString *KelStringConstructSubstring(KelString *s, const KelString *other, KelSizeT pos, KelSizeT count,
                                       KelAllocator *allocator) {
    if (pos > other->length) {
        ConstructEmpty(s, allocator);
        return nullptr;
    }
    return ConstructExact(s, TextOf(other) + pos, Clamp(count, other->length, pos), allocator);
}

KelString *KelStringConstructRange(KelString *s, const char *first, const char *last, KelAllocator *allocator) {
    return ConstructExact(s, first, static_cast<KelSizeT>(last - first), allocator);
}

KelString *KelStringConstructFormatted(KelString *s, KelAllocator *allocator, const char *format, ...) {
    va_list argumentList;
    va_start(argumentList, format);
    KelString *result = KelStringConstructVFormatted(s, format, argumentList, allocator);
    va_end(argumentList);
    return result;
}

KelString *KelStringConstructVFormatted(KelString *s, const char *format, va_list argumentList,
                                        KelAllocator *allocator) {
    ConstructEmpty(s, allocator);
    va_list measure;
    va_copy(measure, argumentList);
    KelSizeT formatted_length = static_cast<KelSizeT>(KelVSNPrintf(nullptr, 0, format, measure));
    va_end(measure);
    if (formatted_length == 0) {
        return s;
    }
    char *text = AllocateText(allocator, formatted_length);
    if (!text) {
        return nullptr;
    }
    va_list again;
    va_copy(again, argumentList);
    KelSizeT formatted_length_2 = static_cast<KelSizeT>(KelVSNPrintf(text, formatted_length + 1, format, again));
    va_end(again);
    KEL_ASSERT(formatted_length_2 == formatted_length);
    s->text = text;
    s->length = formatted_length;
    s->capacity = formatted_length;
    return s;
}

KelString *KelStringConstructWithExternalBuffer(KelString *s, char *buffer, KelSizeT length, KelSizeT bufferSize,
                                                KelAllocator *allocator) {
    ConstructEmpty(s, allocator);
    // The terminator must fit inside the block; the caller keeps a refused block.
    if (length >= bufferSize) {
        return nullptr;
    }
    if (buffer[length] != '\0') {
        buffer[length] = '\0';
    }
    s->text = buffer;
    s->length = length;
    s->capacity = bufferSize - 1;
    return s;
}

void KelStringDestruct(KelString *s) {
    FreeText(s);
    s->allocator = nullptr;
    s->text = nullptr;
    s->length = 0;
    s->capacity = 0;
}

// ---- Assignment

KelString *KelStringAssign(KelString *s, const KelString *other) {
    if (other == s) {
        return s;
    }
    return StringDoReplace(s, 0, s->length, TextOf(other), other->length, 0);
}

KelString *KelStringAssignCStr(KelString *s, const char *cstr) {
    return StringDoReplace(s, 0, s->length, cstr, strlen(cstr), 0);
}

KelString *KelStringAssignCStrLen(KelString *s, const char *bytes, KelSizeT n) {
    return StringDoReplace(s, 0, s->length, bytes, n, 0);
}

KelString *KelStringAssignRange(KelString *s, const char *first, const char *last) {
    return StringDoReplace(s, 0, s->length, first, static_cast<KelSizeT>(last - first), 0);
}

KelString *KelStringAssignSubstring(KelString *s, const KelString *other, KelSizeT pos, KelSizeT count) {
    if (pos > other->length) {
        return nullptr;
    }
    return StringDoReplace(s, 0, s->length, TextOf(other) + pos, Clamp(count, other->length, pos), 0);
}

KelString *KelStringAssignChar(KelString *s, char c) { return StringDoReplace(s, 0, s->length, &c, 1, 0, true); }

KelString *KelStringAssignFormatted(KelString *s, const char *format, ...) {
    va_list argumentList;
    va_start(argumentList, format);
    KelString *result = StringDoFormattedReplace(s, 0, s->length, format, argumentList);
    va_end(argumentList);
    return result;
}

KelString *KelStringAssignVFormatted(KelString *s, const char *format, va_list argumentList) {
    return StringDoFormattedReplace(s, 0, s->length, format, argumentList);
}

// ---- Appending

KelString *KelStringAppend(KelString *s, const KelString *other) {
    return StringDoReplace(s, s->length, 0, TextOf(other), other->length, 0);
}

KelString *KelStringAppendCStr(KelString *s, const char *cstr) {
    return StringDoReplace(s, s->length, 0, cstr, strlen(cstr), 0);
}

KelString *KelStringAppendCStrLen(KelString *s, const char *bytes, KelSizeT n) {
    return StringDoReplace(s, s->length, 0, bytes, n, 0);
}

KelString *KelStringAppendRange(KelString *s, const char *first, const char *last) {
    return StringDoReplace(s, s->length, 0, first, static_cast<KelSizeT>(last - first), 0);
}

KelString *KelStringAppendSubstring(KelString *s, const KelString *other, KelSizeT pos, KelSizeT count) {
    if (pos > other->length) {
        return nullptr;
    }
    return StringDoReplace(s, s->length, 0, TextOf(other) + pos, Clamp(count, other->length, pos), 0);
}

KelString *KelStringAppendChar(KelString *s, char c) { return StringDoReplace(s, s->length, 0, &c, 1, 0); }

KelString *KelStringAppendN(KelString *s, KelSizeT n, char c) {
    if (n == 1) {
        return KelStringAppendChar(s, c);
    }
    return StringDoReplace(s, s->length, 0, nullptr, n, c);
}

KelString *KelStringAppendFormatted(KelString *s, const char *format, ...) {
    va_list argumentList;
    va_start(argumentList, format);
    KelString *result = StringDoFormattedReplace(s, s->length, 0, format, argumentList);
    va_end(argumentList);
    return result;
}

KelString *KelStringAppendVFormatted(KelString *s, const char *format, va_list argumentList) {
    return StringDoFormattedReplace(s, s->length, 0, format, argumentList);
}

// ---- Insertion

KelString *KelStringInsertString(KelString *s, KelSizeT pos, const KelString *other) {
    return KelStringInsertCStrLen(s, pos, TextOf(other), other->length);
}

KelString *KelStringInsertCStr(KelString *s, KelSizeT pos, const char *cstr) {
    return KelStringInsertCStrLen(s, pos, cstr, strlen(cstr));
}

KelString *KelStringInsertCStrLen(KelString *s, KelSizeT pos, const char *bytes, KelSizeT n) {
    if (pos > s->length) {
        return nullptr;
    }
    return StringDoReplace(s, pos, 0, bytes, n, 0);
}

KelString *KelStringInsertSubstring(KelString *s, KelSizeT pos, const KelString *other, KelSizeT otherPos,
                                    KelSizeT count) {
    if (pos > s->length || otherPos > other->length) {
        return nullptr;
    }
    return StringDoReplace(s, pos, 0, TextOf(other) + otherPos, Clamp(count, other->length, otherPos), 0);
}

KelString *KelStringInsertFormatted(KelString *s, KelSizeT pos, const char *format, ...) {
    va_list argumentList;
    va_start(argumentList, format);
    KelString *result = KelStringInsertVFormatted(s, pos, format, argumentList);
    va_end(argumentList);
    return result;
}

KelString *KelStringInsertVFormatted(KelString *s, KelSizeT pos, const char *format, va_list argumentList) {
    if (pos > s->length) {
        return nullptr;
    }
    return StringDoFormattedReplace(s, pos, 0, format, argumentList);
}

char *KelStringInsert(KelString *s, const char *iterator, const char *c) {
    KelSizeT pos = PositionOf(s, iterator);
    if (pos > s->length || !StringDoReplace(s, pos, 0, c, 1, 0)) {
        return nullptr;
    }
    return s->text + pos;
}

KelBool KelStringInsertRange(KelString *s, const char *iterator, const char *first, const char *last) {
    KelSizeT pos = PositionOf(s, iterator);
    return pos <= s->length && StringDoReplace(s, pos, 0, first, static_cast<KelSizeT>(last - first), 0) != nullptr;
}

// ---- Replacement

KelString *KelStringReplaceString(KelString *s, KelSizeT pos, KelSizeT count, const KelString *other) {
    return KelStringReplaceCStrLen(s, pos, count, TextOf(other), other->length);
}

KelString *KelStringReplaceCStr(KelString *s, KelSizeT pos, KelSizeT count, const char *cstr) {
    return KelStringReplaceCStrLen(s, pos, count, cstr, strlen(cstr));
}

KelString *KelStringReplaceCStrLen(KelString *s, KelSizeT pos, KelSizeT count, const char *bytes, KelSizeT n) {
    if (pos > s->length) {
        return nullptr;
    }
    return StringDoReplace(s, pos, Clamp(count, s->length, pos), bytes, n, 0);
}

KelString *KelStringReplaceSubstring(KelString *s, KelSizeT pos, KelSizeT count, const KelString *other,
                                     KelSizeT otherPos, KelSizeT otherCount) {
    if (pos > s->length || otherPos > other->length) {
        return nullptr;
    }
    return StringDoReplace(s, pos, Clamp(count, s->length, pos), TextOf(other) + otherPos,
                           Clamp(otherCount, other->length, otherPos), 0);
}

KelString *KelStringReplaceFormatted(KelString *s, KelSizeT pos, KelSizeT count, const char *format, ...) {
    va_list argumentList;
    va_start(argumentList, format);
    KelString *result = KelStringReplaceVFormatted(s, pos, count, format, argumentList);
    va_end(argumentList);
    return result;
}

KelString *KelStringReplaceVFormatted(KelString *s, KelSizeT pos, KelSizeT count, const char *format,
                                      va_list argumentList) {
    if (pos > s->length) {
        return nullptr;
    }
    return StringDoFormattedReplace(s, pos, Clamp(count, s->length, pos), format, argumentList);
}

KelString *KelStringReplaceRange(KelString *s, const char *first, const char *last, const char *sourceFirst,
                                 const char *sourceLast) {
    KelSizeT pos = PositionOf(s, first);
    if (pos > s->length) {
        return nullptr;
    }
    KelSizeT count = Clamp(static_cast<KelSizeT>(last - first), s->length, pos);
    return StringDoReplace(s, pos, count, sourceFirst, static_cast<KelSizeT>(sourceLast - sourceFirst), 0);
}

// ---- Erasure

char *KelStringErase(KelString *s, const char *iterator) {
    return KelStringEraseRange(s, iterator, iterator + 1);
}

char *KelStringEraseRange(KelString *s, const char *first, const char *last) {
    KelSizeT pos = PositionOf(s, first);
    KelStringEraseSubstring(s, pos, static_cast<KelSizeT>(last - first));
    return const_cast<char *>(first);
}

KelString *KelStringEraseSubstring(KelString *s, KelSizeT pos, KelSizeT count) {
    if (pos > s->length) {
        return nullptr;
    }
    count = Clamp(count, s->length, pos);
    if (count == 0) {
        return s;
    }
    memmove(s->text + pos, s->text + pos + count, s->length - pos - count);
    s->length -= count;
    s->text[s->length] = '\0';
    return s;
}

// ---- Size and capacity

KelBool KelStringResize(KelString *s, KelSizeT n, const char *fill) {
    if (n < s->length) {
        s->length = n;
        s->text[n] = '\0';
        return true;
    }
    if (n == s->length) {
        return true;
    }
    return KelStringAppendN(s, n - s->length, *fill) != nullptr;
}

KelBool KelStringReserve(KelString *s, KelSizeT n) {
    KelSizeT length = s->length;
    KelSizeT target = n > length ? n : length;
    if (target == 0) {
        FreeText(s);
        s->text = nullptr;
        s->capacity = 0;
        return true;
    }
    KelSizeT maxSize = KelAllocatorGetMaxSize(s->allocator);
    if (target >= maxSize) {
        return false;
    }
    KelSizeT capacity;
    KelSizeT doubled;
    if (n <= length) {
        capacity = length;  // shrink to fit
    } else if (!__builtin_mul_overflow(length, 2, &doubled) && doubled >= n) {
        capacity = doubled < maxSize ? doubled : maxSize - 1;
    } else {
        capacity = n;
    }
    char *text = AllocateText(s->allocator, capacity);
    if (!text) {
        return false;
    }
    memcpy(text, TextOf(s), length);
    AdoptText(s, text, length, capacity);
    return true;
}

void KelStringReleaseBuffer(KelString *s, KelSizeT n) {
    s->length += n;
    s->text[s->length] = '\0';
}

// ---- Comparison, search and hashing

KelBool KelStringEqual(const KelString *a, const KelString *b) {
    return KelStringEqualCStrLen(a, TextOf(b), b->length);
}

KelBool KelStringEqualCStr(const KelString *s, const char *cstr) {
    return KelStringEqualCStrLen(s, cstr, strlen(cstr));
}

KelBool KelStringEqualCStrLen(const KelString *s, const char *bytes, KelSizeT n) {
    return s->length == n && memcmp(TextOf(s), bytes, n) == 0;
}

KelInt KelStringCompare(const KelString *a, const KelString *b) {
    return KelStringCompareCStrLen(a, TextOf(b), b->length);
}

KelInt KelStringCompareCStr(const KelString *s, const char *cstr) {
    return KelStringCompareCStrLen(s, cstr, strlen(cstr));
}

KelInt KelStringCompareCStrLen(const KelString *s, const char *bytes, KelSizeT n) {
    const auto *a = reinterpret_cast<const unsigned char *>(TextOf(s));
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    KelSizeT common = s->length < n ? s->length : n;
    for (KelSizeT i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return static_cast<KelInt>(a[i]) - static_cast<KelInt>(b[i]);
        }
    }
    // The length difference keeps its sign even where it exceeds KelInt.
    if (s->length > n) {
        KelSizeT d = s->length - n;
        return d > INT_MAX ? INT_MAX : static_cast<KelInt>(d);
    }
    KelSizeT d = n - s->length;
    return d > INT_MAX ? INT_MIN : -static_cast<KelInt>(d);
}

KelSizeT KelStringFindFirstOf(const KelString *s, KelSizeT pos, const KelString *set) {
    return KelStringFindFirstOfCStr(s, pos, TextOf(set), set->length);
}

KelSizeT KelStringFindFirstOfCStr(const KelString *s, KelSizeT pos, const char *characters, KelSizeT n) {
    for (KelSizeT i = pos; i < s->length; ++i) {
        if (InSet(characters, n, s->text[i])) {
            return i;
        }
    }
    return kelStringNpos;
}

KelSizeT KelStringFindFirstOfChar(const KelString *s, KelSizeT pos, char c) {
    return KelStringFindFirstOfCStr(s, pos, &c, 1);
}

KelSizeT KelStringFindFirstNotOf(const KelString *s, KelSizeT pos, const KelString *set) {
    return KelStringFindFirstNotOfCStr(s, pos, TextOf(set), set->length);
}

KelSizeT KelStringFindFirstNotOfCStr(const KelString *s, KelSizeT pos, const char *characters, KelSizeT n) {
    for (KelSizeT i = pos; i < s->length; ++i) {
        if (!InSet(characters, n, s->text[i])) {
            return i;
        }
    }
    return kelStringNpos;
}

KelSizeT KelStringFindFirstNotOfChar(const KelString *s, KelSizeT pos, char c) {
    return KelStringFindFirstNotOfCStr(s, pos, &c, 1);
}

KelSizeT KelStringFindLastOfCStr(const KelString *s, KelSizeT pos, const char *characters, KelSizeT n) {
    if (s->length == 0) {
        return kelStringNpos;
    }
    for (KelSizeT i = pos < s->length ? pos : s->length - 1;; --i) {
        if (InSet(characters, n, s->text[i])) {
            return i;
        }
        if (i == 0) {
            return kelStringNpos;
        }
    }
}

KelSizeT KelStringFindLastOfChar(const KelString *s, KelSizeT pos, char c) {
    return KelStringFindLastOfCStr(s, pos, &c, 1);
}

KelUint KelStringHash(const KelString *s) {
    KelUint h = 0;
    for (KelSizeT i = 0; i < s->length; ++i) {
        h = h * 33U + static_cast<KelUint>(static_cast<KelInt>(static_cast<signed char>(s->text[i])));
    }
    return h;
}

KelBool KelStringSwap(KelString *a, KelString *b) {
    KelString t = *a;
    *a = *b;
    *b = t;
    return true;
}

// ---- Simple lexer

KelSimpleLexer *KelSimpleLexerConstruct(KelSimpleLexer *lexer, char *text) {
    lexer->position = text;
    return lexer;
}

void KelSimpleLexerDestruct(KelSimpleLexer *) {}

char *KelSimpleLexerGetToken(KelSimpleLexer *lexer, const char *delimiters, KelBool skipLeading, KelBool escapes) {
    char *p = lexer->position;
    if (!p) {
        return nullptr;
    }
    if (skipLeading) {
        while (*p != '\0' && strchr(delimiters, *p)) {
            ++p;
        }
        if (*p == '\0') {
            lexer->position = nullptr;
            return nullptr;
        }
    } else if (*p == '\0') {
        lexer->position = nullptr;
        return p;
    }

    char *token = p;
    for (; *p != '\0'; ++p) {
        if (escapes && *p == '\\') {
            // Drop the backslash; the next character is taken literally.
            memmove(p, p + 1, strlen(p + 1) + 1);
            if (*p == '\0') {
                break;
            }
            continue;
        }
        if (strchr(delimiters, *p)) {
            *p = '\0';
            lexer->position = p + 1;
            return token;
        }
    }
    lexer->position = nullptr;
    return token;
}
