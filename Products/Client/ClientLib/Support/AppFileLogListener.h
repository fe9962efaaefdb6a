// The log-file listener: writes records into files named folder + prefix +
// "%04d%02d%02d_%02d%02d%02d" + ".log" (local time of creation), starts a new
// file when the current one passes the size limit, and deletes the oldest
// files of the folder so that only the configured number remain. Files are
// created 0600. Names that begin with the prefix followed by "S" are never
// deleted.
//
// A process has one file listener: the folder, the current path, the prefix
// and the number of files to keep are process-wide. The handler runs on
// whichever thread logs; the core's log delivers under its own lock, so two
// records never write at once.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPFILELOGLISTENER_H
#define PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPFILELOGLISTENER_H

#include <stdio.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelTypes.h"

struct AppFileLogListener {
    KelLogListener listener;  // verbose: full lines; clear: message-only lines
    FILE *file;               // null when none is open
    KelInt32 maxSize;         // bytes; below 0: no limit
    KelAllocator *allocator;
};

inline constexpr KelSizeT kAppFileLogPathMax = 2563;

// Null when no first file could be opened.
AppFileLogListener *AppFileLogListenerConstruct(AppFileLogListener *fileListener, const char *folder,
                                                const char *prefix, KelInt32 maxSize, KelAllocator *allocator);
void AppFileLogListenerDestruct(AppFileLogListener *fileListener);
KelLogListener *AppFileLogListenerGetListener(AppFileLogListener *fileListener);
void AppFileLogListenerSetMessageOnly(AppFileLogListener *fileListener, KelBool messageOnly);
KelBool AppFileLogListenerGetMessageOnly(const AppFileLogListener *fileListener);
void AppFileLogListenerSetMaxSize(AppFileLogListener *fileListener, KelInt32 maxSize);
KelInt32 AppFileLogListenerGetMaxSize(const AppFileLogListener *fileListener);
// Number of files to keep, the new one included (default 5).
void AppFileLogSetMaxLogFiles(KelUint32 count);
KelUint32 AppFileLogGetMaxLogFiles(void);
void AppFileLogListenerGetLogFilePath(char *buffer, KelSizeT size);
void AppFileLogListenerGetLogDirPath(char *buffer, KelSizeT size);

#endif
