/*
 * Appends formatted pieces to a caller's buffer while counting the full length the text needs.
 */
#include "Kel/Utils/KelPrintfBuffer.h"

#include <cstdarg>

#include "Kel/Utils/KelStdCLib.h"

KelPrintfBuffer *KelPrintfBufferConstruct(KelPrintfBuffer *printfBuffer, char *buffer, KelSizeT size) {
    printfBuffer->buffer = buffer;
    printfBuffer->size = size;
    printfBuffer->length = 0;
    return printfBuffer;
}

KelInt KelPrintfBufferAppendFormatted(KelPrintfBuffer *printfBuffer, const char *format, ...) {
    // Once length reaches size, the formatter gets a null pointer and 0 room, so the call only
    // measures. With size 8 and length 5, 3 bytes remain.
    bool room = printfBuffer->length < printfBuffer->size;
    char *at = room ? printfBuffer->buffer + printfBuffer->length : nullptr;
    KelSizeT left = room ? printfBuffer->size - printfBuffer->length : 0;
    va_list arguments;
    va_start(arguments, format);
    KelInt needed = KelVSNPrintf(at, left, format, arguments);
    va_end(arguments);
    printfBuffer->length += static_cast<KelSizeT>(needed);
    return needed;
}
