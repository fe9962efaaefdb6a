// Scalar types of the core library.
#ifndef KEL_UTILS_KELTYPES_H
#define KEL_UTILS_KELTYPES_H

#include <cstddef>
#include <cstdint>

using KelBool = bool;  // 8 bits, true or false
using KelInt8 = int8_t;
using KelUint8 = uint8_t;
using KelInt16 = int16_t;
using KelUint16 = uint16_t;
using KelInt = int32_t;
using KelUint = uint32_t;
using KelInt32 = int32_t;
using KelUint32 = uint32_t;
using KelInt64 = int64_t;
using KelUint64 = uint64_t;
using KelSizeT = size_t;
using KelVoidPtr = void *;

// Largest KelSizeT: "all ones" for allocator maximum sizes.
inline constexpr KelSizeT kelSizeTMax = ~static_cast<KelSizeT>(0);

// printf-style functions carry this so -Wformat checks their callers.
#define KEL_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

#endif
