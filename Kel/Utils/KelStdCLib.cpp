#include "Kel/Utils/KelStdCLib.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Kel/Utils/KelMisc.h"

KelSizeT KelStrLCpy(char *dst, const char *src, KelSizeT size) {
    KelSizeT srcLength = strlen(src);
    if (size > 0) {
        KelSizeT n = srcLength < size - 1 ? srcLength : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return srcLength;
}

KelSizeT KelStrLCat(char *dst, const char *src, KelSizeT size) {
    // A dst without a terminator inside the buffer is left alone.
    const char *end = static_cast<const char *>(memchr(dst, '\0', size));
    KelSizeT dstLength = end ? static_cast<KelSizeT>(end - dst) : size;
    if (dstLength == size) {
        return size + strlen(src);
    }
    return dstLength + KelStrLCpy(dst + dstLength, src, size - dstLength);
}

KelInt KelSNPrintf(char *buf, KelSizeT size, const char *format, ...) {
    va_list argumentList;
    va_start(argumentList, format);
    KelInt ret = KelVSNPrintf(buf, size, format, argumentList);
    va_end(argumentList);
    return ret;
}

KelInt KelVSNPrintf(char *buf, KelSizeT size, const char *format, va_list argumentList) {
    va_list again;
    va_copy(again, argumentList);
    KelInt ret = vsnprintf(buf, size, format, argumentList);
    if (ret < 0) {
        // The formatter gives no guarantee about buf after an error.
        if (size > 0) {
            buf[size - 1] = '\0';
        }
        ret = vsnprintf(nullptr, 0, format, again);
        KEL_ASSERT(ret >= 0);
    } else if (size > 0 && static_cast<KelSizeT>(ret) == size) {
        buf[size - 1] = '\0';
    }
    va_end(again);
    return ret;
}

char *KelStrConstructWStr(char *dst, const KelUint16 *src16, KelSizeT size) {
    if (size == 0) {
        return dst;
    }
    KelSizeT i = 0;
    for (; i < size - 1 && src16[i] != 0; ++i) {
        // A byte string cannot hold wider characters; mark them visibly
        // instead of leaving whatever the buffer held before.
        dst[i] = src16[i] < 128 ? static_cast<char>(src16[i]) : '?';
    }
    dst[i] = '\0';
    return dst;
}

void *KelMemMem(const void *haystack, KelSizeT haystackLength, const void *needle, KelSizeT needleLength) {
    if (needleLength == 0) {
        return const_cast<void *>(haystack);
    }
    if (haystackLength < needleLength) {
        return nullptr;
    }
    const unsigned char *h = static_cast<const unsigned char *>(haystack);
    const unsigned char *n = static_cast<const unsigned char *>(needle);
    const unsigned char *lastStart = h + (haystackLength - needleLength);
    for (const unsigned char *p = h; p <= lastStart;) {
        p = static_cast<const unsigned char *>(memchr(p, n[0], static_cast<KelSizeT>(lastStart - p) + 1));
        if (!p) {
            return nullptr;
        }
        if (memcmp(p + 1, n + 1, needleLength - 1) == 0) {
            return const_cast<unsigned char *>(p);
        }
        ++p;
    }
    return nullptr;
}

KelInt KelMemCmp(const void *a, const void *b, KelSizeT n) { return memcmp(a, b, n); }
KelInt KelStrCmp(const char *a, const char *b) { return strcmp(a, b); }
KelInt KelStrNCmp(const char *a, const char *b, KelSizeT n) { return strncmp(a, b, n); }
KelInt KelStrCaseCmp(const char *a, const char *b) { return strcasecmp(a, b); }
KelInt KelStrNCaseCmp(const char *a, const char *b, KelSizeT n) { return strncasecmp(a, b, n); }
KelSizeT KelStrLen(const char *s) { return strlen(s); }
char *KelStrChr(const char *s, KelInt c) { return const_cast<char *>(strchr(s, c)); }
char *KelStrRChr(const char *s, KelInt c) { return const_cast<char *>(strrchr(s, c)); }
char *KelStrStr(const char *haystack, const char *needle) { return const_cast<char *>(strstr(haystack, needle)); }
void *KelMemChr(const void *s, KelInt c, KelSizeT n) { return const_cast<void *>(memchr(s, c, n)); }

void *KelMemCpy(void *dst, const void *src, KelSizeT n) { return memcpy(dst, src, n); }
void *KelMemMove(void *dst, const void *src, KelSizeT n) { return memmove(dst, src, n); }
void *KelMemSet(void *dst, KelInt c, KelSizeT n) { return memset(dst, static_cast<unsigned char>(c), n); }

// long is 64 bits here; the 32-bit conversions saturate the way a 32-bit
// strtol / strtoul would, so results do not depend on the platform's long.
KelInt32 KelStrToInt32(const char *text, char **end, KelInt base) {
    long long value = strtoll(text, end, base);
    if (value > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return static_cast<KelInt32>(value);
}

KelUint32 KelStrToUint32(const char *text, char **end, KelInt base) {
    int savedErrno = errno;
    errno = 0;
    unsigned long long value = strtoull(text, end, base);
    if (errno == ERANGE) {
        return UINT32_MAX;
    }
    errno = savedErrno;
    // As strtoul, a leading minus negates the magnitude in the unsigned type;
    // only the magnitude has to fit.
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = *p == '-';
    unsigned long long magnitude = negative ? 0ULL - value : value;
    if (magnitude > UINT32_MAX) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    KelUint32 result = static_cast<KelUint32>(magnitude);
    return negative ? 0U - result : result;
}

KelInt64 KelStrToInt64(const char *text, char **end, KelInt base) { return strtoll(text, end, base); }
KelUint64 KelStrToUint64(const char *text, char **end, KelInt base) { return strtoull(text, end, base); }

KelBool KelIsAlnum(KelInt c) { return isalnum(static_cast<unsigned char>(c)) != 0; }
