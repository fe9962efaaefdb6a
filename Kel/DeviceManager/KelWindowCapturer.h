// KelWindowCapturer: one application window captured at a fixed interval.
// Its capture thread lives from construction to destruction and idles until
// a start names a window; it follows the window through hiding, resizing
// and closing and reports those as window events (0 resized, 1 gone,
// 2 hidden or minimised, 3 back). Frames are the window's own pixels
// ("BGRA", opaque), also where other windows cover it.
//
// Hand-over: a start wakes the idle thread; a stop waits until the thread
// has acknowledged, so no callback runs after the stop returns. Callbacks
// run on the capture thread without the lock.
#ifndef KEL_DEVICEMANAGER_KELWINDOWCAPTURER_H
#define KEL_DEVICEMANAGER_KELWINDOWCAPTURER_H

#include <condition_variable>
#include <mutex>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Video/Common/KelVideoFrame.h"

struct KelWindowCapturer;
using KelWindowCapturerFrameCallback = KelBool (*)(KelWindowCapturer *capturer, KelVideoFrame *frame,
                                                   void *userData);
using KelWindowCapturerEventCallback = void (*)(KelWindowCapturer *capturer, KelUint32 event, KelUint32 width,
                                                KelUint32 height, void *userData);
using KelWindowCapturerWindowId = KelUint32;  // the X window id; 0 is none

enum : KelUint32 {
    KEL_WINDOW_CAPTURER_EVENT_RESIZED = 0,
    KEL_WINDOW_CAPTURER_EVENT_GONE = 1,
    KEL_WINDOW_CAPTURER_EVENT_HIDDEN = 2,
    KEL_WINDOW_CAPTURER_EVENT_SHOWN = 3,
};
enum : KelUint32 {
    KEL_WINDOW_CAPTURER_STATE_CAPTURING = 0,
    KEL_WINDOW_CAPTURER_STATE_HIDDEN = 1,
    KEL_WINDOW_CAPTURER_STATE_STOPPING = 2,
    KEL_WINDOW_CAPTURER_STATE_STOPPED = 3,
};

struct KelWindowCapturer {
    KelAllocator *allocator;
    std::mutex mutex;
    std::condition_variable started;  // a start or the destruction
    std::condition_variable stopped;  // the thread took a stop
    KelUint32 state;
    bool alive;
    KelWindowCapturerWindowId window;
    KelInt64 frameInterval;
    KelWindowCapturerFrameCallback frameCallback;
    KelWindowCapturerEventCallback eventCallback;
    KelUint32 flags;
    void *userData;
    KelThread thread;
    // Capture-thread state.
    KelUint32 reportedWidth, reportedHeight;
    bool redirected;
};

KelBool KelWindowCapturerInitialize(void);
void KelWindowCapturerUninitialize(void);

KelWindowCapturer *KelWindowCapturerConstruct(KelWindowCapturer *capturer, KelAllocator *allocator);
void KelWindowCapturerDestruct(KelWindowCapturer *capturer);
KelBool KelWindowCapturerStart(KelWindowCapturer *capturer, KelWindowCapturerWindowId window,
                               KelWindowCapturerFrameCallback frameCallback,
                               KelWindowCapturerEventCallback eventCallback, KelUint32 flags, KelInt64 frameInterval,
                               void *userData);
void KelWindowCapturerStop(KelWindowCapturer *capturer);
KelBool KelWindowCapturerIsStarted(KelWindowCapturer *capturer);
KelUint32 KelWindowCapturerGetState(KelWindowCapturer *capturer);
void KelWindowCapturerSetState(KelWindowCapturer *capturer, KelUint32 state);
KelBool KelWindowCapturerExecuteCallback(KelWindowCapturer *capturer, KelVideoFrame *frame, void *userData);
KelInt KelWindowCapturerGetLogCategory_(void);

// The platform's half (Linux/KelWindowCapturerX11.cpp): one period's
// capture of the window; reports events through the callbacks and moves the
// state as the window goes, hides or comes back.
void KelWindowCapturerCapture_(KelWindowCapturer *capturer, KelTime deadline);
void KelWindowCapturerRelease_(KelWindowCapturer *capturer);

#endif
