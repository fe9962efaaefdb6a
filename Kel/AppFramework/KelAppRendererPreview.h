// The renderer's self view and its window groups: the records of a preview
// window (the local camera's picture in the call window) and of a group of
// windows the tiles live in, and the self view's state in the renderer.
//
// Preview modes: 0 covers its parent window, 1 picture in picture in a
// corner of it, 2 a tile of the layout after the source tiles (no window of
// its own), 3 a separate top-level window "Preview" of 400 × 300.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERERPREVIEW_H
#define KEL_APPFRAMEWORK_KELAPPRENDERERPREVIEW_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Utils/KelRectangle.h"
#include "Kel/Utils/KelTypes.h"

enum : KelUint32 {
    kelAppPreviewFullWindow = 0,
    kelAppPreviewPictureInPicture = 1,
    kelAppPreviewInLayout = 2,
    kelAppPreviewSeparate = 3,
};

// Picture-in-picture corners.
enum : KelUint32 {
    kelAppPreviewTopLeft = 0,
    kelAppPreviewTopRight = 1,
    kelAppPreviewBottomLeft = 2,
    kelAppPreviewBottomRight = 3,
};

struct KelAppRenderer;

// Windows the tiles live in: the default group holds the renderer's main
// window (not owned). References change under the renderer's window-group
// lock; the last one destroys owned windows and frees the record.
struct KelAfWindowGroup {
    KelUint32 refs;
    KelAppRenderer *renderer;
    KelUint32 windowCount;
    KelWindow *windows;
    KelBool ownsWindows;
};

// A preview window. References change under the preview lock; the last one
// hands the window to the renderer's reaper (it may go on its own event
// thread), which destroys it, releases the group and frees the record.
struct KelAfPreviewWindow {
    KelUint32 refs;
    KelAppRenderer *renderer;
    KelWindow window;
    KelAfWindowGroup *group;  // a reference; null for the separate window
    KelWindow *parent;        // null for the separate window
};

// The self view's state in the renderer.
struct KelAppRendererSelfView {
    KelMutex lock;  // the members below; no other lock is taken inside it
    KelBool enabled;
    KelUint32 mode;
    KelBool onFirstScreen;
    KelUint32 pipPosition;
    KelAfPreviewWindow *window;  // one reference; null in mode 2
};

// The picture-in-picture rectangle in a parent of width × height: a fifth of
// each side fitted to 16:9, 4 pixels from the corner's edges.
KelRectangle KelAppPreviewPipRectangle(KelInt32 width, KelInt32 height, KelUint32 position);

#endif
