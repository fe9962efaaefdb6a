// Formatting into a fixed caller buffer piece by piece. The length counts what
// the whole text needs, also when it no longer fits, so the caller learns the
// size it would have needed.
#ifndef KEL_UTILS_KELPRINTFBUFFER_H
#define KEL_UTILS_KELPRINTFBUFFER_H

#include "Kel/Utils/KelTypes.h"

struct KelPrintfBuffer {
    char *buffer;
    KelSizeT size;
    KelSizeT length;  // may exceed size
};

KelPrintfBuffer *KelPrintfBufferConstruct(KelPrintfBuffer *printfBuffer, char *buffer, KelSizeT size);
inline void KelPrintfBufferDestruct(KelPrintfBuffer *) {}
// Formats at the end of the text into the room left (none once the length
// reaches the size), adds the length the piece needs and returns it. The text
// stays terminated while there is room.
KelInt KelPrintfBufferAppendFormatted(KelPrintfBuffer *printfBuffer, const char *format, ...) KEL_PRINTF_FORMAT(2, 3);
inline KelSizeT KelPrintfBufferGetStringLength(const KelPrintfBuffer *printfBuffer) { return printfBuffer->length; }

#endif
