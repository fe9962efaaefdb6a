// KelFileCapturer: a frame file played as a camera. A file that fits in the
// preload is kept in memory and played in a loop; a longer one is streamed
// from disk by a buffer thread ("File Capturer Buffer") that keeps a queue
// filled, rewinding at the end. The delivery thread ("File Capturer") paces
// frames by the interval of the records and calls the frame callback
// without any lock held. The mutex guards the running flag, the state and
// the queue; a stop wakes and joins both threads.
#ifndef KEL_DEVICEMANAGER_KELFILECAPTURER_H
#define KEL_DEVICEMANAGER_KELFILECAPTURER_H

#include <stdio.h>

#include <atomic>

#include "Kel/DeviceManager/KelFileCapturerRecord.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelInterruptableSleeper.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Video/Common/KelVideoFrame.h"

struct KelFileCapturer;
using KelFileCapturerFrameCallback = void (*)(KelFileCapturer *capturer, KelVideoFrame *frame, void *userData);

// One picture read from the file.
struct KelFileCapturerFrame {
    KelFileCapturerHeader header;
    KelUint8 *data;
    KelTime readTime;  // wall clock
};

struct KelFileCapturer {
    KelFileCapturerFrameCallback callback;
    void *userData;
    KelAllocator *allocator;
    FILE *file;
    KelBool running;
    KelThread deliveryThread;
    KelThread bufferThread;
    bool deliveryStarted;
    bool bufferStarted;
    KelMutex mutex;
    KelUint32 state;  // 0 started, 1 stopping, 2 stopped
    std::atomic<KelInt64> frameInterval;
    KelFileCapturerFrame **queue;  // ring of queueCapacity slots
    KelSizeT queueCapacity;
    KelSizeT queueHead;
    KelSizeT queueCount;
    KelUint32 preload;
    KelBool diskMode;
    KelInterruptableSleeper sleeper;        // the delivery thread's
    KelInterruptableSleeper bufferSleeper;  // the buffer thread's
};

KelBool KelFileCapturerInitialize(void);
void KelFileCapturerUninitialize(void);

KelFileCapturer *KelFileCapturerConstruct(KelFileCapturer *capturer, KelAllocator *allocator);
void KelFileCapturerDestruct(KelFileCapturer *capturer);
KelBool KelFileCapturerStart(KelFileCapturer *capturer, const char *path, KelUint32 preload,
                             KelFileCapturerFrameCallback callback, void *userData);
void KelFileCapturerStop(KelFileCapturer *capturer);
// Reads the whole file and delivers every frame in file order before it
// returns; false when the file is missing or a record is refused.
KelBool KelFileCapturerRead(KelFileCapturer *capturer, const char *path, KelFileCapturerFrameCallback callback,
                            void *userData);
// The first header's picture; "rate" does not count as an interval here.
KelBool KelFileCapturerCapability(KelInt64 *interval, KelUint32 *height, KelUint32 *width, KelMediaFormat *format,
                                  const char *path);
KelBool KelFileCapturerIsStarted(KelFileCapturer *capturer);
KelUint32 KelFileCapturerGetState(KelFileCapturer *capturer);
void KelFileCapturerSetState(KelFileCapturer *capturer, KelUint32 state);
// Frames queued now (tests).
KelSizeT KelFileCapturerGetQueuedCount_(KelFileCapturer *capturer);

#endif
