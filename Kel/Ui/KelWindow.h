// A video window: pictures handed to it wait in its queue and are drawn by
// its own render thread, "KelWindow Renderer", paced by the render delay and
// the smoothness delay, with labels laid over them.
//
// Threads and locks: callers queue pictures and change settings from any
// thread; the render thread draws. The queue lock guards the queue, the last
// image, the geometry and the render delay and is never held while drawing
// or sleeping, so a caller never waits for a drawing; platform event
// handlers change geometry under it too and never wait for anything else.
// The label lock guards the labels (the renderer holds it for its label
// pass). The synchronous-call lock makes synchronous calls one at a time.
//
// This is the platform-free part: KelWindowConstructDetached_ builds a
// window with no platform view; the drawing is KelWindowRenderImage_.
#ifndef KEL_UI_KELWINDOW_H
#define KEL_UI_KELWINDOW_H

#include <atomic>

#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelSemaphore.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Ui/KelLabel.h"
#include "Kel/Ui/KelWindowGeometry.h"
#include "Kel/Ui/KelWindowQueue.h"
#include "Kel/Utils/KelPointerVector.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"
#include "Kel/Video/Common/KelVideoFrame.h"

KEL_VECTOR_INSTANCE(KelLabel);

// Results of a drawing. NOT_DRAWN ends a synchronous call whose picture was
// refused by the queue or discarded before it was drawn.
enum : KelInt32 {
    KEL_WINDOW_RENDER_NOT_DRAWN = 0,
    KEL_WINDOW_RENDER_OK = 1,
    KEL_WINDOW_RENDER_NO_TEXTURE = 3,
    KEL_WINDOW_RENDER_NO_RENDERER = 4,
    KEL_WINDOW_RENDER_GRAPHICS_ERROR = 5,
    KEL_WINDOW_RENDER_NOT_CURRENT = 6,
};

// Window events.
enum : KelInt32 {
    KEL_WINDOW_EVENT_RESIZED = 0,
    KEL_WINDOW_EVENT_RESIZING = 1,
    KEL_WINDOW_EVENT_CLOSE = 2,
    KEL_WINDOW_EVENT_BUTTON_DOWN = 5,
    KEL_WINDOW_EVENT_BUTTON_UP = 6,
    KEL_WINDOW_EVENT_MOVE = 7,
    KEL_WINDOW_EVENT_WHEEL = 8,
    KEL_WINDOW_EVENT_ANIMATION_TIMER = 10,
    KEL_WINDOW_EVENT_VIEW_FRAME_CHANGED = 11,
    KEL_WINDOW_EVENT_USER = 12,
};

// Cursor shapes.
enum : KelInt32 {
    KEL_WINDOW_CURSOR_ARROW = 0,
    KEL_WINDOW_CURSOR_OPEN_HAND = 1,
    KEL_WINDOW_CURSOR_CROSSHAIR = 2,
};

// Parameters of the pointer events (5 to 8).
struct KelWindowMouseParams {
    KelInt32 action;      // 0 press, 1 release, 2 move or drag, 3 wheel
    KelInt32 button;      // 0 none, 1 left, 2 right, other: the platform's number + 1
    KelInt32 clickCount;  // 1 for presses and releases, 0 for moves and the wheel
    KelInt32 x;           // from the client area's top-left corner, y downward
    KelInt32 y;
    KelBool shift;
    KelBool control;
    KelBool option;
    KelBool command;
    KelInt32 wheelX;  // 10 a click
    KelInt32 wheelY;
    KelInt32 wheelZ;
};

// Parameters of the resized event (0).
struct KelWindowResizeParams {
    KelBool complete;
    KelBool maximized;
};

struct KelWindow;
using KelWindowEventCallback = void (*)(KelWindow *window, KelInt32 event, void *parameters, void *userData);
using KelWindowRenderingErrorCallback = void (*)(KelWindow *window, KelInt32 result);
// Draws one picture in the display rectangle and returns the render result.
using KelWindowRenderImageFunc = KelInt32 (*)(KelWindow *window, const KelYuv420Image *image,
                                              const KelRectangle *displayRect);

struct KelWindow {
    KelAllocator *allocator;
    void *windowId;  // the platform view; null without one
    void *parentId;
    KelWindowGeometry geometry;  // under the queue lock
    KelMutex queueLock;
    KelMutex syncCallLock;
    KelSemaphore renderSemaphore;      // one count per queued picture and per wake-up
    KelSemaphore completionSemaphore;  // one count per synchronous picture drawn or discarded
    KelThread renderThread;
    std::atomic<KelBool> stopping;
    // Whether anything (a picture, a redraw or a clear) was ever queued: a
    // window that never drew holds no graphics context yet.
    std::atomic<KelBool> drawingQueued;
    KelUint8 backgroundColor[3];
    KelWindowQueue queue;
    KelWindowImage lastImage;  // queued again by a picture without a frame
    KelUint32 anchorFlags;
    KelVector_KelVoidPtr children;  // anchored child windows
    KelWindow *parentWindow;
    KelMutex labelLock;
    KelVector_KelLabel labels;
    std::atomic<KelInt32> dither;
    std::atomic<KelWindowEventCallback> eventCallback;  // read by the event thread, cleared at destruction
    std::atomic<void *> userData;  // handed to the event callback
    std::atomic<KelInt32> renderResult;  // of the last drawing
    // The answer of the one synchronous call in flight (calls run one at a
    // time), apart from renderResult, which later drawings overwrite.
    std::atomic<KelInt32> syncResult;
    KelWindowRenderingErrorCallback renderingErrorCallback;
    KelString debugName;
    KelUint32 xWindow;  // the X window behind windowId; 0 without one
    // Cursor shape while drag mode is off: 0 arrow, 1 open hand, 2
    // crosshair, other values leave the cursor alone.
    std::atomic<KelInt32> cursor;
    struct KelWindowPlatform_ *platform;  // the back end's own state; null without a platform window
    KelUint32 xColormap;  // of the window's visual; 0 without one
    // The drawing's own state, made by the render thread on its first
    // picture and destroyed by destroyRenderer after that thread has ended.
    void *renderer;
    void (*destroyRenderer)(KelWindow *window);
    std::atomic<KelBool> graphicsSharpening;  // the renderer sharpens: the processor does not
    std::atomic<KelInt32> sharpenLevel;       // 0 off, 1 to 6
    // The render thread's buffers for sharpening on the processor, kept
    // from picture to picture while the size stays.
    KelYuv420Image sharpenScratch;
    KelYuv420Image sharpened;
};

// The common part of every window: geometry (0, 0, width, height), the
// locks, the semaphores and the render thread, started and waiting for the
// first picture. Null, with nothing left, on failure.
KelWindow *KelWindowConstructDetached_(KelWindow *window, KelInt32 width, KelInt32 height,
                                       KelWindowEventCallback callback, void *userData, KelAllocator *allocator);
// Stops and joins the render thread, clears the callback, leaves the parent's
// children and detaches its own children, and frees everything.
void KelWindowDestruct(KelWindow *window);

// A top-level window on the X connection, titled with name, of a client
// area width x height; shown by KelWindowShow. Null when there is no display.
KelWindow *KelWindowConstruct(KelWindow *window, const char *name, KelInt32 width, KelInt32 height,
                              KelWindowEventCallback callback, void *userData, KelAllocator *allocator);
void KelWindowShow(KelWindow *window);
void KelWindowHide(KelWindow *window);
KelBool KelWindowSetCaption(KelWindow *window, const char *caption);
// A child view of parent's view at rect (parent coordinates), shown at once
// (visible is not used). With anchor flags it joins parent's children and
// follows parent's size changes. Null when the view cannot be made.
KelWindow *KelWindowConstructChild(KelWindow *window, KelWindow *parent, const KelRectangle *rect,
                                   KelUint32 anchorFlags, KelBool visible, KelWindowEventCallback callback, void *userData,
                                   KelAllocator *allocator);
// The same inside a view of another toolkit: parentView is its X window id
// (a Qt winId()) held in a pointer; no anchoring.
KelWindow *KelWindowConstructChildOfExternal(KelWindow *window, void *parentView, const KelRectangle *rect,
                                             KelBool visible, KelWindowEventCallback callback, void *userData,
                                             KelAllocator *allocator);
// A top-level window of its own covering a monitor (an index into the
// monitors KelWindowGetNumMonitors_ counts), titled name, in resizing mode 4
// from its first showing: it is made on the monitor's rectangle (all a
// display without a window manager needs), states _NET_WM_STATE_FULLSCREEN
// for the window manager to read at the map and, when the manager supports
// it, asks for _NET_WM_FULLSCREEN_MONITORS on that monitor once shown. Null
// for a monitor that does not exist or without a display.
KelWindow *KelWindowConstructFullScreen_(KelWindow *window, KelInt monitor, const char *name,
                                         KelWindowEventCallback callback, void *userData, KelAllocator *allocator);
void *KelWindowGetId(KelWindow *window, void **id);
void *KelWindowGetParentId(KelWindow *window, void **id);
// Leaves the old parent's children, moves the view (windows that have a
// parent) into the new parent's view, and joins its children when anchored.
void KelWindowSetParent(KelWindow *window, KelWindow *parent);
void KelWindowSetParentExternal(KelWindow *window, void *parentView);
// Raises the window above its siblings.
void KelWindowMoveToFront(KelWindow *window);
// Borders are the window manager's: nothing to do.
void KelWindowSetBorder(KelWindow *window, KelBool border);
// Drag mode: a picture larger than the client area is scrolled by dragging
// with the left button, under the open-hand cursor.
void KelWindowSetDragMode(KelWindow *window, KelBool on);
void KelWindowSetDefaultScrollPosition(KelWindow *window, KelInt32 x, KelInt32 y);
void KelWindowSetCursor(KelWindow *window, KelInt32 cursor);
// A repeating animation timer raising event 10 on the event thread; a
// second start replaces the first. Stopping waits for the timer's thread.
KelBool KelWindowStartAnimationTimer(KelWindow *window, KelUint32 intervalMs);
void KelWindowStopAnimationTimer(KelWindow *window);
// Raises event 12 on the event thread.
void KelWindowGenerateUserEvent(KelWindow *window);
KelInt KelWindowGetPixelScaleFactor(void **windowId);
// Copies of the client area and the position (they change on the event
// thread).
KelRectangle KelWindowGetClientArea(KelWindow *window);
KelRectangle KelWindowGetPosition(KelWindow *window);
// Moves to a position whose right and bottom grow with the client area.
void KelWindowSetClientArea(KelWindow *window, KelInt32 width, KelInt32 height);
KelInt KelWindowGetImageScaling(KelWindow *window);
void *KelWindowGetUserData(KelWindow *window);
void KelWindowSetUserData(KelWindow *window, void *userData);
// The display's monitors (RandR's active ones, in its order, which is also
// the order window managers learn through Xinerama): their count, 1 for a
// display that lists none (its one screen), 0 without a display.
KelInt KelWindowGetNumMonitors_(void);
// A monitor's rectangle on the screen; false for one that does not exist.
KelBool KelWindowGetMonitorRect_(KelInt monitor, KelRectangle *rect);
// Moves and resizes; the geometry follows at once (the window manager's
// answer arrives as a resized event).
void KelWindowSetPosition(KelWindow *window, const KelRectangle *rect);
// Stores the resizing mode and, when a picture size is known, resizes the
// window to it (modes 2 and 3); the window manager is told through size
// hints (modes 1 to 3). Mode 4 asks the window manager for full screen
// (_NET_WM_STATE_FULLSCREEN), leaving it asks it back.
void KelWindowSetResizing(KelWindow *window, KelInt mode);
KelInt KelWindowGetResizing(KelWindow *window);
// Resizes the window to the newest picture: with mode 3 keeping its width
// (height from the picture's aspect), with mode 2 making the client area the
// picture's size; other modes, or no picture yet, leave it.
void KelWindowRecalcWindowSize(KelWindow *window);
// Platform halves (Linux/KelWindowX11.cpp).
void KelWindowApplyResizeHints_(KelWindow *window);
KelBool KelWindowCreatePlatform_(KelWindow *window, const char *name);
KelBool KelWindowCreateChildPlatform_(KelWindow *window);  // in the view parentId names
// A top-level window at its position, full screen on monitor from its map.
KelBool KelWindowCreateFullScreenPlatform_(KelWindow *window, const char *name, KelInt monitor);
void KelWindowSetParentPlatform_(KelWindow *window, void *parentView);
void KelWindowSetFullScreenPlatform_(KelWindow *window, KelBool on);
void KelWindowDestroyPlatform_(KelWindow *window);

// Queues the frame ("*420" frames lend their planes, other formats are
// converted); a null frame queues the last picture again. False when the
// window is stopping, the queue refuses it or the conversion fails.
KelBool KelWindowRenderImage(KelWindow *window, const KelVideoFrame *frame);
// Queues the frame as synchronous and waits for it: the render result, or
// NOT_DRAWN when it was refused or discarded.
KelInt32 KelWindowRenderImageSync(KelWindow *window, const KelVideoFrame *frame);
// The same, drawn in a rectangle (client coordinates) the caller chose. Such a
// picture does not become the last picture, and the next ordinary picture
// places itself again.
KelBool KelWindowRenderImageToRect(KelWindow *window, const KelVideoFrame *frame, const KelRectangle *rect);
KelInt32 KelWindowRenderImageToRectSync(KelWindow *window, const KelVideoFrame *frame, const KelRectangle *rect);
// Discards everything queued and shows only the background and the labels.
void KelWindowClear(KelWindow *window);
KelInt32 KelWindowClearSync(KelWindow *window);
// Whether anything was ever queued to draw in the window (so that it holds a
// graphics context, or is building one).
KelBool KelWindowHasQueuedDrawing_(KelWindow *window);
KelBool KelWindowSetRenderDelay(KelWindow *window, KelUint32 delayMs);
KelUint32 KelWindowGetBufferLimit(KelWindow *window);
void KelWindowSetBufferLimit(KelWindow *window, KelUint32 limit);
KelBool KelWindowSetRenderingErrorCallback(KelWindow *window, KelWindowRenderingErrorCallback callback);
void KelWindowSetImageScaling(KelWindow *window, KelInt scaling);
// A copy of the display rectangle and whether it is valid.
KelBool KelWindowGetDisplayRect(KelWindow *window, KelRectangle *rect);

KelBool KelWindowAddLabel(KelWindow *window, const KelLabel *label);
void KelWindowClearLabels(KelWindow *window);
KelBool KelWindowSetLabels(KelWindow *window, const KelLabel *labels, KelSizeT count);
KelBool KelWindowSetDebugName(KelWindow *window, const char *name);
// 0 dithers pictures of 921,600 pixels or more, 1 always, others never.
KelInt32 KelWindowGetDither(KelWindow *window);
void KelWindowSetDither(KelWindow *window, KelInt32 dither);
// 0 off, 1 to 6 the strength.
KelInt32 KelWindowGetSharpenLevel(KelWindow *window);
void KelWindowSetSharpenLevel(KelWindow *window, KelInt32 level);
// The colour every frame is cleared to (red, green, blue).
void KelWindowSetBackgroundColor(KelWindow *window, const KelUint8 *rgb);
void KelWindowGetBackgroundColor(KelWindow *window, KelUint8 *rgb);

// Joins parent's list of anchored children (when the flags are not 0).
KelBool KelWindowAddChild_(KelWindow *parent, KelWindow *child, KelUint32 anchorFlags);
// Erases the first entry equal to child.
void KelWindowRemoveChild(KelWindow *parent, KelWindow *child);

// The drawing the render thread calls; replaceable for tests (null restores
// the default, which has no renderer to draw with and returns NO_RENDERER).
void KelWindowSetRenderImageFunc_(KelWindowRenderImageFunc func);
KelInt32 KelWindowRenderImage_(KelWindow *window, const KelYuv420Image *image, const KelRectangle *displayRect);

#endif
