// KelMediaFormat: a 32-bit code naming a raw media format. A four-character
// code is stored with its first character in the least significant byte, so
// its bytes in memory read as the text. Values 1 to 39 are numbered formats;
// 0 is no format.
#ifndef KEL_UTILS_KELMEDIAFORMAT_H
#define KEL_UTILS_KELMEDIAFORMAT_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

using KelMediaFormat = KelUint32;
KEL_VECTOR_INSTANCE(KelMediaFormat);

// Packs four characters, the first in the lowest byte.
constexpr KelMediaFormat KelMediaFormatFourCC_(const char (&text)[5]) {
    return static_cast<KelUint32>(static_cast<KelUint8>(text[0])) |
           static_cast<KelUint32>(static_cast<KelUint8>(text[1])) << 8 |
           static_cast<KelUint32>(static_cast<KelUint8>(text[2])) << 16 |
           static_cast<KelUint32>(static_cast<KelUint8>(text[3])) << 24;
}

// The program's own in-memory frame types.
inline constexpr KelMediaFormat kelMediaFormat_PcmFrame = KelMediaFormatFourCC_("*PCM");
inline constexpr KelMediaFormat kelMediaFormat_Yuv420Image = KelMediaFormatFourCC_("*420");

inline constexpr KelMediaFormat kelMediaFormat_I420 = KelMediaFormatFourCC_("I420");
inline constexpr KelMediaFormat kelMediaFormat_YU12 = KelMediaFormatFourCC_("YU12");
inline constexpr KelMediaFormat kelMediaFormat_YUYV = KelMediaFormatFourCC_("YUYV");
inline constexpr KelMediaFormat kelMediaFormat_YUY2 = KelMediaFormatFourCC_("YUY2");
inline constexpr KelMediaFormat kelMediaFormat_yuvs = KelMediaFormatFourCC_("yuvs");
inline constexpr KelMediaFormat kelMediaFormat_2vuy = KelMediaFormatFourCC_("2vuy");
inline constexpr KelMediaFormat kelMediaFormat_UYVY = KelMediaFormatFourCC_("UYVY");
inline constexpr KelMediaFormat kelMediaFormat_HDYC = KelMediaFormatFourCC_("HDYC");
inline constexpr KelMediaFormat kelMediaFormat_yuv2 = KelMediaFormatFourCC_("yuv2");
inline constexpr KelMediaFormat kelMediaFormat_yuvu = KelMediaFormatFourCC_("yuvu");
inline constexpr KelMediaFormat kelMediaFormat_NV12 = KelMediaFormatFourCC_("NV12");
inline constexpr KelMediaFormat kelMediaFormat_NV21 = KelMediaFormatFourCC_("NV21");
inline constexpr KelMediaFormat kelMediaFormat_M420 = KelMediaFormatFourCC_("M420");
inline constexpr KelMediaFormat kelMediaFormat_420f = KelMediaFormatFourCC_("420f");
inline constexpr KelMediaFormat kelMediaFormat_420v = KelMediaFormatFourCC_("420v");
inline constexpr KelMediaFormat kelMediaFormat_24BG = KelMediaFormatFourCC_("24BG");
inline constexpr KelMediaFormat kelMediaFormat_BGRA = KelMediaFormatFourCC_("BGRA");
inline constexpr KelMediaFormat kelMediaFormat_RGBA = KelMediaFormatFourCC_("RGBA");
inline constexpr KelMediaFormat kelMediaFormat_ARGB = KelMediaFormatFourCC_("ARGB");
inline constexpr KelMediaFormat kelMediaFormat_BYR1 = KelMediaFormatFourCC_("BYR1");
inline constexpr KelMediaFormat kelMediaFormat_BYR2 = KelMediaFormatFourCC_("BYR2");
inline constexpr KelMediaFormat kelMediaFormat_MJPG = KelMediaFormatFourCC_("MJPG");
inline constexpr KelMediaFormat kelMediaFormat_dvsd = KelMediaFormatFourCC_("dvsd");
inline constexpr KelMediaFormat kelMediaFormat_dvhd = KelMediaFormatFourCC_("dvhd");
inline constexpr KelMediaFormat kelMediaFormat_dvsl = KelMediaFormatFourCC_("dvsl");
inline constexpr KelMediaFormat kelMediaFormat_dv25 = KelMediaFormatFourCC_("dv25");
inline constexpr KelMediaFormat kelMediaFormat_dv50 = KelMediaFormatFourCC_("dv50");
inline constexpr KelMediaFormat kelMediaFormat_dvh1 = KelMediaFormatFourCC_("dvh1");
inline constexpr KelMediaFormat kelMediaFormat_raw = KelMediaFormatFourCC_("raw ");
inline constexpr KelMediaFormat kelMediaFormat_dv = KelMediaFormatFourCC_("dv  ");

// Largest numbered format.
inline constexpr KelUint32 kelMediaFormatMaxNumber = 39;

inline KelMediaFormat *KelMediaFormatConstruct(KelMediaFormat *format, KelUint32 value) {
    *format = value;
    return format;
}
inline KelMediaFormat *KelMediaFormatConstructCopy(KelMediaFormat *format, const KelMediaFormat *other) {
    *format = *other;
    return format;
}
inline KelMediaFormat *KelMediaFormatAssign(KelMediaFormat *format, const KelMediaFormat *other) {
    *format = *other;
    return format;
}
inline void KelMediaFormatDestruct(KelMediaFormat *) {}
inline KelBool KelMediaFormatEqual(const KelMediaFormat *a, const KelMediaFormat *b) { return *a == *b; }

// Native four-character codes have their first character most significant.
inline KelMediaFormat *KelMediaFormatConstructFromNative(KelMediaFormat *format, KelUint32 native) {
    *format = __builtin_bswap32(native);
    return format;
}
inline KelUint32 KelMediaFormatToNativeFourCC(const KelMediaFormat *format) { return __builtin_bswap32(*format); }
inline KelUint32 KelMediaFormatToFourCC(const KelMediaFormat *format) { return *format; }

// "1" to "39" (at most two digits, nothing after) give that number; any other
// text packs its first up to four characters, missing ones 0.
KelMediaFormat *KelMediaFormatConstructFromCStr(KelMediaFormat *format, const char *text);
// Into a 5-byte buffer: the decimal number for values up to 39, else the four
// characters and a terminator. Returns buffer.
char *KelMediaFormatToCStr(const KelMediaFormat *format, char *buffer);
// A strict order: by the four characters in text order.
KelBool KelMediaFormatLess(const KelMediaFormat *a, const KelMediaFormat *b);

#endif
