// UTF-8 for 16-bit text: one to three bytes per 16-bit character, surrogate
// halves encoded one by one (so any 16-bit text survives a round trip), no
// four-byte sequences.
#ifndef KEL_UTILS_KELUTF8_H
#define KEL_UTILS_KELUTF8_H

#include "Kel/Utils/KelTypes.h"

// Encodes up to and including the terminating 0 character into bytes (3 per
// character plus 1) and returns the number of bytes before the terminator.
KelSizeT KelUtf8Encode(const KelUint16 *text16, char *bytes);

// Decodes one sequence at *cursor into *character and advances the cursor.
// False, cursor unmoved, for a byte that cannot lead a sequence (0x80 to 0xBF,
// 0xF0 and above), a missing continuation byte, and an overlong form (a
// character written with more bytes than it needs; the overlong NUL C0 80 among
// them would otherwise cut the text wherever it is used as a C string).
KelBool KelUtf8DecodeChar(const char **cursor, KelUint16 *character);

// Decodes up to and including the terminator into text16 (one character per
// byte at most) and stores the number of characters before the terminator
// when countOut is not null. False at the first bad sequence.
KelBool KelUtf8Decode(const char *bytes, KelUint16 *text16, KelSizeT *countOut);

#endif
