// KelDesktopCapturer: one screen captured at a fixed frame interval on its
// own thread ("Desktop capturer"), delivered as "BGRA" frames with opaque
// alpha, the mouse pointer drawn in when flags bit 0 asks for it.
//
// The capturer copies the screen it is started with (id, name, rectangle),
// so the screen list may change (a monitor unplugged mid-share) without the
// capturer reading a screen record that is gone. A stop joins the capture
// thread: no frame arrives after it returns.
#ifndef KEL_DEVICEMANAGER_KELDESKTOPCAPTURER_H
#define KEL_DEVICEMANAGER_KELDESKTOPCAPTURER_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Ui/KelScreen.h"
#include "Kel/Video/Common/KelVideoFrame.h"

struct KelDesktopCapturer;
using KelDesktopCapturerFrameCallback = KelBool (*)(KelDesktopCapturer *capturer, KelVideoFrame *frame,
                                                    void *userData);

enum : KelUint32 { KEL_DESKTOP_CAPTURER_DRAW_POINTER = 1 };

struct KelDesktopCapturer {
    KelAllocator *allocator;
    std::atomic<bool> started;
    KelInt64 frameInterval;
    KelDesktopCapturerFrameCallback callback;
    KelUint32 flags;
    KelScreen screen;   // a copy of the screen being captured
    bool haveScreen;
    KelMutex mutex;
    KelUint32 state;  // 0 started, 1 stopping, 2 stopped
    void *userData;
    KelThread thread;
    void *platform;  // the X11 capture resources
};

KelBool KelDesktopCapturerInitialize(void);
void KelDesktopCapturerUninitialize(void);

KelDesktopCapturer *KelDesktopCapturerConstruct(KelDesktopCapturer *capturer, KelAllocator *allocator);
void KelDesktopCapturerDestruct(KelDesktopCapturer *capturer);
KelBool KelDesktopCapturerStart(KelDesktopCapturer *capturer, const KelScreen *screen,
                                KelDesktopCapturerFrameCallback callback, KelUint32 flags, KelInt64 frameInterval,
                                void *userData);
void KelDesktopCapturerStop(KelDesktopCapturer *capturer);
KelBool KelDesktopCapturerIsStarted(KelDesktopCapturer *capturer);
KelUint32 KelDesktopCapturerGetState(KelDesktopCapturer *capturer);
void KelDesktopCapturerSetState(KelDesktopCapturer *capturer, KelUint32 state);
// The capturer's copy of its screen; null while stopped.
const KelScreen *KelDesktopCapturerGetScreen(KelDesktopCapturer *capturer);
KelBool KelDesktopCapturerExecuteCallback(KelDesktopCapturer *capturer, KelVideoFrame *frame, void *userData);
KelInt KelDesktopCapturerGetLogCategory_(void);

// The platform's half (Linux/KelDesktopCapturerX11.cpp).
KelBool KelDesktopCapturerConstruct_(KelDesktopCapturer *capturer);
void KelDesktopCapturerDestruct_(KelDesktopCapturer *capturer);
KelBool KelDesktopCapturerStart_(KelDesktopCapturer *capturer);
void KelDesktopCapturerStop_(KelDesktopCapturer *capturer);

#endif
