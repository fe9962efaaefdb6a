// The renderer's windows: the top-level main window "Conference", its 18
// tiles (children with a dark grey background), their geometry on one
// screen, and the per-frame path from a source to its tile: letter-boxing
// of portrait frames, frames without a tile tossed, and the run state that
// drops every frame while the renderer is not started.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERERVIEW_H
#define KEL_APPFRAMEWORK_KELAPPRENDERERVIEW_H

#include <atomic>

#include "Kel/AppFramework/KelAppRendererLayout.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Utils/KelLayoutMaker.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelVideoFrame.h"

// Run states.
enum : KelUint32 {
    kelAppRendererRunning = 0,
    kelAppRendererStopped = 2,
};

struct KelAppRendererView {
    KelWindow main;
    KelWindow tiles[kelAppLayoutTiles];
    KelUint32 ranks[kelAppLayoutTiles];
    KelBool borders[kelAppLayoutTiles];
    // The window each tile is a child of (the main window or a screen's),
    // changed by the layout under the renderer's video lock.
    std::atomic<KelWindow *> homes[kelAppLayoutTiles];
    // Set by the layout, read by the threads that render frames.
    std::atomic<KelUint32> windowCount;        // tiles in use
    std::atomic<KelUint32> sourceWindowCount;  // tiles that show sources
    std::atomic<KelBool> allowLetterBox;  // set by the application, read by the receive threads
    KelMutex runLock;
    KelUint32 runState;
};

// The main window (width × height, shown) and its tiles; running. Null, with
// nothing left, when a window cannot be made (no display).
KelAppRendererView *KelAppRendererViewConstruct(KelAppRendererView *view, KelInt32 width, KelInt32 height,
                                                KelWindowEventCallback mainEvents, KelWindowEventCallback tileEvents,
                                                void *userData, KelAllocator *allocator);
// The same with the main window a view inside another toolkit's window
// (parentView: its X window id in a pointer) at rect; a null parentView
// makes the top-level window of width × height.
KelAppRendererView *KelAppRendererViewConstructIn(KelAppRendererView *view, void *parentView,
                                                  const KelRectangle *rect, KelInt32 width, KelInt32 height,
                                                  KelWindowEventCallback mainEvents, KelWindowEventCallback tileEvents,
                                                  void *userData, KelAllocator *allocator);
void KelAppRendererViewDestruct(KelAppRendererView *view);

void KelAppRendererViewStart(KelAppRendererView *view);
void KelAppRendererViewStop(KelAppRendererView *view);
KelBool KelAppRendererViewIsRunning(KelAppRendererView *view);

// Lays windowCount tiles (sourceWindowCount of them for sources) out over
// the main window's client area and shows them; the rest are hidden. False
// when the layout maker has no arrangement.
KelBool KelAppRendererViewApplyLayout(KelAppRendererView *view, const KelLayoutMaker *maker, KelUint32 windowCount,
                                      KelUint32 sourceWindowCount, KelUint32 preferredCount);
// The same over the windows of screens, the tiles' home: one screen takes
// them all in its client area; several share them out (the first screens a
// tile each when preferredCount is not 0, equal shares in equalSize mode,
// else square counts) with ranks growing from screen to screen, each tile a
// child of its screen's window.
KelBool KelAppRendererViewApplyScreens(KelAppRendererView *view, const KelLayoutMaker *maker, KelWindow *screens,
                                       KelUint32 screenCount, KelUint32 windowCount, KelUint32 sourceWindowCount,
                                       KelUint32 preferredCount, KelBool equalSize, KelBool forcePreferredToPrimary);

// Renders a decoded frame of source into its tile (static or dynamic);
// false when the renderer is stopped or the source has no tile (the frame
// is tossed).
KelBool KelAppRendererViewRenderFrame(KelAppRendererView *view, KelAppLayoutSource *source,
                                      const KelVideoFrame *frame);

// Delays the pictures of a participant's video sources by delayMs (to play
// in step with its audio) in the tiles they have in use; true when a tile
// took it.
KelBool KelAppRendererViewSetLipSyncDelay(KelAppRendererView *view, KelAppLayoutSource *const *videoSources,
                                          KelUint32 count, KelUint32 delayMs, const char *participantName);

#endif
