// A buffered file stream with logged errors, and the process's standard files.
#ifndef KEL_OS_KELFILE_H
#define KEL_OS_KELFILE_H

#include <cstdio>

#include "Kel/Utils/KelTypes.h"

struct KelFile {
    FILE *stream;  // null while the file is closed
};

// Open mode bits. Valid combinations: read (r), write (w), read|write (r+),
// write|append (a), read|write|append (a+), and each of those with binary.
enum : KelUint {
    KEL_FILE_MODE_READ = 1,
    KEL_FILE_MODE_WRITE = 2,
    KEL_FILE_MODE_APPEND = 4,
    KEL_FILE_MODE_BINARY = 8,
};

// KelFileReadCStr flag: keep the delimiter that ends the text.
inline constexpr KelUint kelFileReadCStrKeepDelimiter = 1;

KelFile *KelFileConstructDefault(KelFile *file);
// Opens path; null (after logging) when the open fails or mode is invalid.
KelFile *KelFileConstruct(KelFile *file, const char *path, KelUint mode);
// False when the file is already open or the open fails.
KelBool KelFileOpen(KelFile *file, const char *path, KelUint mode);
// False when not open or when closing fails (the stream is forgotten all the same).
KelBool KelFileClose(KelFile *file);
KelBool KelFileDestruct(KelFile *file);

KelSizeT KelFileRead(KelFile *file, void *buffer, KelSizeT size);
// Reads one text ended by a byte of delimiters (a zero byte always ends it)
// into buffer, cut to size - 1 bytes and terminated. With
// kelFileReadCStrKeepDelimiter the delimiter is stored too (and lost when the
// text fills the buffer). Returns buffer, or null on a closed file, size 0,
// or the end of the file or a read error before a delimiter; the bytes read
// so far are then left in buffer, terminated.
char *KelFileReadCStr(KelFile *file, char *buffer, KelSizeT size, const char *delimiters, KelUint flags);
KelSizeT KelFileWrite(KelFile *file, const void *data, KelSizeT size);
// Characters written, negative on failure, 0 on a closed file.
KelInt KelFilePrintf(KelFile *file, const char *format, ...) KEL_PRINTF_FORMAT(2, 3);

// -1 on failure.
KelInt64 KelFileGetPosition(KelFile *file);
// Moves to an absolute position from the start.
KelBool KelFileSetPosition(KelFile *file, KelInt64 position);
KelBool KelFileAtEof(KelFile *file);
// 0 for a closed file.
KelInt64 KelFileGetSize(KelFile *file);
KelBool KelFileFlush(KelFile *file);

// Records wrapping the standard input, output and error streams.
KelFile *KelFileGetStdin(void);
KelFile *KelFileGetStdout(void);
KelFile *KelFileGetStderr(void);

// Start and stop, run by the module's users (no init table runs them). The
// start registers the "KelFile" category, in which every error is logged at
// ERROR, with the log module, which the caller keeps running (false when the
// registration fails, for instance with the log module stopped), and sets up
// the standard records (their getters do so on first use as well). The start
// takes no reference of the log module, so the stop has nothing to undo.
KelBool KelFileInitialize(void);
void KelFileUninitialize(void);

#endif
