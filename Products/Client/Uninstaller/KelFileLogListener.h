// A log listener that writes the records it lets through into one text file
// (the uninstaller's own log). The file is rewritten from the start at every
// run and kept within a size limit by wrapping: once a record leaves the write
// position past the limit, writing goes on at the start of the file, and the
// remains of older records behind the position are blanked the next time it
// passes the limit.
//
// The file is created private to the user (mode 0600) and never through a
// symbolic link, so a link planted at the log's path cannot redirect the
// writes. A listener can also write to a stream its caller keeps (standard
// output of the privileged uninstaller, which must not create files in the
// user's folders); such a listener never wraps and leaves the stream open.
//
// Records arrive under the log module's lock, one at a time.
#ifndef PRODUCTS_CLIENT_UNINSTALLER_KELFILELOGLISTENER_H
#define PRODUCTS_CLIENT_UNINSTALLER_KELFILELOGLISTENER_H

#include <cstdio>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelTypes.h"

struct KelFileLogListener {
    KelLogListener listener;  // its user data is this record; verbose selects full records
    FILE *file;
    KelInt32 maxSize;         // bytes; negative: no limit
    KelInt32 highWater;       // the largest file position reached after any record
    KelBool ownsFile;         // false for a stream the caller keeps
};

// Opens path for writing, truncated (created 0600, refused when it is a
// symbolic link). Null when the listener or the file cannot be had; nothing
// to destruct then.
KelFileLogListener *KelFileLogListenerConstruct(KelFileLogListener *listener, const char *path, KelInt32 maxSize,
                                                KelAllocator *allocator);
// Writes to a stream the caller keeps open; the size limit is off.
KelFileLogListener *KelFileLogListenerConstructOnStream(KelFileLogListener *listener, FILE *stream,
                                                        KelAllocator *allocator);
// Writes "### END ###" (no line break) at the current position, closes an
// owned file and destroys the core listener. Unregister it first.
void KelFileLogListenerDestruct(KelFileLogListener *listener);

// For KelLogRegisterListener and the filter calls.
KelLogListener *KelFileLogListenerGetListener(KelFileLogListener *listener);

// Message only: each record is its message and a line break.
KelBool KelFileLogListenerSetMessageOnly(KelFileLogListener *listener, KelBool messageOnly);
KelBool KelFileLogListenerGetMessageOnly(const KelFileLogListener *listener);
KelBool KelFileLogListenerSetMaxSize(KelFileLogListener *listener, KelInt32 maxSize);
KelInt32 KelFileLogListenerGetMaxSize(const KelFileLogListener *listener);

#endif
