// The video image processing library as a module: reference-counted start
// and stop through its init table, its two log categories, the one-time
// choice of processor variants, and the core library's version as text.
#ifndef KEL_VIDEO_COMMON_KELVIDEOCOMMON_H
#define KEL_VIDEO_COMMON_KELVIDEOCOMMON_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Category handles; -1 until registered.
extern KelInt32 KelLogVideoCommon;
extern KelInt32 KelLogVideoBuffer;

// The first successful call starts the utilities, logging and the Os layer
// and then runs KelVideoCommonInit; later calls only count. False (count
// still 0, prerequisites undone) when a prerequisite fails.
KelBool KelVideoCommonInitialize(void);
// The last call stops the prerequisites in reverse order; the module's own
// choices (pointers, categories) stay.
void KelVideoCommonUninitialize(void);
// Registers the categories that are not registered yet and installs the
// kernel variants this processor supports. Always true.
KelBool KelVideoCommonInit(void);

// Appends the core library's version as "major.minor.engineering.patch";
// the text, or null when it cannot grow.
KelString *KelVideoCommonGetVersionInfo(KelString *text);
// The same for a given packed version word (most significant byte first).
KelString *KelVideoCommonAppendVersion(KelString *text, KelUint32 version);

#endif
