// One record of a frame file: a text header line "version=...,key=value,..."
// of at most 99 characters, then "size" bytes of picture. The reader checks
// what the header promises against the picture before anything is read:
// width and height above 0, a frame interval, and a size that holds the
// format's bytes for that picture and stays within 64 MiB.
#ifndef KEL_DEVICEMANAGER_KELFILECAPTURERRECORD_H
#define KEL_DEVICEMANAGER_KELFILECAPTURERRECORD_H

#include <stdio.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelTypes.h"

struct KelFileCapturerHeader {
    KelMediaFormat format;
    KelUint32 width;
    KelUint32 height;
    KelInt64 interval;  // ns
    KelUint32 size;     // data bytes after the line
};

// The largest picture a record may carry.
inline constexpr KelUint32 kelFileCapturerMaxFrameBytes = 64u << 20;
// Longest header line, its end excluded.
inline constexpr KelSizeT kelFileCapturerMaxLine = 99;

// Parses one header line (without its end). rateAllowed: "rate" gives the
// interval too (the first-header query ignores it). False, with why set to
// the rule the line breaks, when the record is refused.
KelBool KelFileCapturerHeaderParse(const char *line, KelFileCapturerHeader *header, KelBool rateAllowed,
                                   const char **why);

// Bytes the picture needs in the format; 0 when the format has no fixed
// layout (then any size above 0 is taken).
KelUint64 KelFileCapturerFrameBytes(KelMediaFormat format, KelUint32 width, KelUint32 height);

enum KelFileCapturerReadResult : KelUint {
    KEL_FILE_CAPTURER_READ_OK = 0,
    KEL_FILE_CAPTURER_READ_END = 1,      // no record begins here
    KEL_FILE_CAPTURER_READ_REFUSED = 2,  // a record that breaks a rule (why set)
};

// Reads one record at the file's position: the header and, into a buffer
// of header->size bytes from the allocator, the picture (*data, the
// caller's to free with that size). Nothing is left allocated unless OK.
KelFileCapturerReadResult KelFileCapturerRecordRead(FILE *file, KelAllocator *allocator,
                                                    KelFileCapturerHeader *header, KelUint8 **data,
                                                    const char **why);

#endif
