// Base64 text with the RFC 4648 alphabet and "=" padding, no line breaks.
#ifndef KEL_UTILS_KELBASE64_H
#define KEL_UTILS_KELBASE64_H

#include "Kel/Utils/KelTypes.h"

// Writes 4 characters per 3 bytes (the last group padded with "=") and a
// terminator into text, which holds 4 * ceil(count / 3) + 1 bytes. Returns the
// address of the terminator.
char *KelBase64Encode(const void *bytes, KelSizeT count, char *text);

// Decodes the terminated text into bytes (room for 3 per 4 characters) and
// stores the byte count when countOut is not null. False for a character
// outside the alphabet, "=" in the first or second place of a group, a group
// cut short by the end of the text, a third-place "=" without a fourth, and
// any text after a padded group.
KelBool KelBase64Decode(const char *text, void *bytes, KelSizeT *countOut);

#endif
