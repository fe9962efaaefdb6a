// The library's console: start-up messages and, when its listener is built,
// log lines on standard output. Output happens only while the console is
// switched on; every written line is also handed to the registered callback
// (the library forwards console lines to the user interface that way).
//
// Threads: any thread may write; the switch and the callback are atomics, so
// a line written while the callback changes reaches the old or the new one.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPCONSOLE_H
#define PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPCONSOLE_H

#include <stdarg.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelTypes.h"

using AppConsoleLogCallback = void (*)(const char *line);

void AppConsoleEnable(void);
void AppConsoleDisable(void);
KelBool AppConsoleIsEnabled(void);
// Null: no callback.
void AppConsoleSetLogCallback(AppConsoleLogCallback callback);

void ConsoleRaw(const char *text);
void ConsoleMsg(const char *format, ...) KEL_PRINTF_FORMAT(1, 2);
void ConsoleMsgV(const char *format, va_list arguments);

// A log listener that writes full lines (or message-only lines when its
// verbose switch is clear) through ConsoleMsg.
KelLogListener *AppConsoleLogListenerConstruct(KelLogListener *listener, KelAllocator *allocator);
void AppConsoleLogListenerDestruct(KelLogListener *listener);

// The full line of a record as the file and the console write it (the
// console puts no blank before the closing bracket of the levels 5 to 8).
// Returns the length the line needs; the buffer is always terminated.
KelSizeT AppLogFormatFullLine(const KelLogRecord *record, KelBool forFile, char *buffer, KelSizeT size);

#endif
