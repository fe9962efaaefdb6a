// Thin wrappers over the C library. The core calls these instead of the C
// library directly, so every platform difference is settled in one place.
#ifndef KEL_UTILS_KELSTDCLIB_H
#define KEL_UTILS_KELSTDCLIB_H

#include <cstdarg>

#include "Kel/Utils/KelTypes.h"

// Copies at most size - 1 bytes, always terminates when size > 0, and returns
// strlen(src) (so a result >= size means the copy was cut).
KelSizeT KelStrLCpy(char *dst, const char *src, KelSizeT size);
// Appends src to the terminated text in dst, a buffer of size bytes, and
// returns the length the whole result needs.
KelSizeT KelStrLCat(char *dst, const char *src, KelSizeT size);

// Formats into buf (always terminated when size > 0) and returns the length the
// whole output needs, not counting the terminator. Never fails.
KelInt KelSNPrintf(char *buf, KelSizeT size, const char *format, ...) KEL_PRINTF_FORMAT(3, 4);
KelInt KelVSNPrintf(char *buf, KelSizeT size, const char *format, va_list argumentList) KEL_PRINTF_FORMAT(3, 0);

// Copies a terminated 16-bit text into dst as bytes, at most size - 1
// characters, and terminates it; size 0 writes nothing. Characters of 128 and
// above have no single-byte form and are written as '?'. Returns dst.
char *KelStrConstructWStr(char *dst, const KelUint16 *src16, KelSizeT size);

// First occurrence of the needle bytes in the haystack, or null. An empty needle
// matches at the start.
void *KelMemMem(const void *haystack, KelSizeT haystackLength, const void *needle, KelSizeT needleLength);

KelInt KelMemCmp(const void *a, const void *b, KelSizeT n);
KelInt KelStrCmp(const char *a, const char *b);
KelInt KelStrNCmp(const char *a, const char *b, KelSizeT n);
KelInt KelStrCaseCmp(const char *a, const char *b);
KelInt KelStrNCaseCmp(const char *a, const char *b, KelSizeT n);
KelSizeT KelStrLen(const char *s);
char *KelStrChr(const char *s, KelInt c);
char *KelStrRChr(const char *s, KelInt c);
char *KelStrStr(const char *haystack, const char *needle);
void *KelMemChr(const void *s, KelInt c, KelSizeT n);

void *KelMemCpy(void *dst, const void *src, KelSizeT n);
void *KelMemMove(void *dst, const void *src, KelSizeT n);
void *KelMemSet(void *dst, KelInt c, KelSizeT n);  // c is cut to 8 bits

// Number conversions with the C library's rules (leading blanks, sign, base 0
// detects 0x and 0 prefixes). Results out of range saturate at the type's
// limits with errno set to ERANGE, the same on every platform.
KelInt32 KelStrToInt32(const char *text, char **end, KelInt base);
KelUint32 KelStrToUint32(const char *text, char **end, KelInt base);
KelInt64 KelStrToInt64(const char *text, char **end, KelInt base);
KelUint64 KelStrToUint64(const char *text, char **end, KelInt base);

// Letters and digits by the C library's classification; c is taken as a byte.
KelBool KelIsAlnum(KelInt c);

#endif
