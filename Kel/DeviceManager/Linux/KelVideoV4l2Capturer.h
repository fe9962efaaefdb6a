// The camera back end over V4L2. Two branches, chosen once per process:
// through libv4l2 (the default), which also offers the library's converted
// formats, and raw V4L2 (TALVO_VIDEO_FRAMEWORK says "QTKit", or libv4l2 is
// absent), which offers the device's own formats at up to 30 frames a
// second. A start opens the node, sets the format then the frame rate,
// maps four buffers and runs one capture thread that hands every frame to
// KelVideoCapturerAddFrame; a stop joins the thread and releases the node.
#ifndef KEL_DEVICEMANAGER_LINUX_KELVIDEOV4L2CAPTURER_H
#define KEL_DEVICEMANAGER_LINUX_KELVIDEOV4L2CAPTURER_H

#include "Kel/Utils/KelTypes.h"

// True when cameras go through raw V4L2 (decided and logged once).
KelBool KelVideoV4l2UsesRawAccess(void);
// Forgets the decision, so the next camera decides again (tests).
void KelVideoV4l2ResetChoice_(void);

// Set by a capture thread that lost its device; the camera list's watcher
// rescans when it sees it.
void KelVideoV4l2NoteDeviceLost_(void);
bool KelVideoV4l2TakeDeviceLost_(void);

#endif
