// Entropy input for the secure random generator: the time of day, the
// monotonic tick counter and bytes of the operating system's random device.
#ifndef KEL_SECURITY_KELENTROPY_H
#define KEL_SECURITY_KELENTROPY_H

#include "Kel/Utils/KelTypes.h"

// Opens the random device; false when it cannot be opened.
KelBool KelEntropyInitialize(void);
// Closes the random device.
void KelEntropyUninitialize(void);
// Fills buffer: bytes 0-7 the time of day (seconds and microseconds, two 32-bit
// words), 8-15 the monotonic tick counter, the rest from the random device.
// Returns length, or 0 with the buffer zeroed on failure (length below 17,
// device closed or short).
KelSizeT KelEntropyGenerate(KelUint8 *buffer, KelSizeT length);

#endif
