// KelScreen: one monitor of the screen list, compared by its id. Bounds
// and work area count y downward from the top of the whole desktop.
#ifndef KEL_UI_KELSCREEN_H
#define KEL_UI_KELSCREEN_H

#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelRectangle.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

// Per-screen events and change bits.
enum : KelUint32 {
    // Sent alone, as the last event of a screen; the values below are the ones a change pass
    // combines.
    KEL_SCREEN_EVENT_REMOVED = 1,
    // Each change is a bit of its own, so one call can report several: moved and resized together
    // is 2 | 4 = 6.
    KEL_SCREEN_EVENT_POSITION = 2,
    KEL_SCREEN_EVENT_SIZE = 4,
    // Set when any of the four edges differs, so a monitor that moves with its work area reports 2
    // | 8 = 10.
    KEL_SCREEN_EVENT_WORK_AREA = 8,
    KEL_SCREEN_EVENT_DENSITY = 16,
    KEL_SCREEN_EVENT_PRIMARY = 32,
    KEL_SCREEN_EVENT_ROTATION = 64,
};

// Declared ahead because the callback type names the struct, which in turn holds such a callback.
struct KelScreen;
using KelScreenEventCallback = void (*)(KelScreen *screen, KelUint32 event, void *userData);

struct KelScreen {
    // The key that matches a known screen with a later scan. If it changed, the monitor would
    // count as a new one.
    KelString id;
    KelString name;
    KelString description;
    // The maxima are exclusive: width is maxX - minX, so a screen 1920 wide starting at 0 has maxX
    // 1920.
    KelRectangle bounds;
    KelRectangle workArea;
    KelUint32 horizontalPixelDensity;  // dots per inch
    KelUint32 verticalPixelDensity;
    KelBool primary;
    KelUint32 rotation;  // degrees
    // Supplies the three strings, and those of any copy constructed from this screen.
    KelAllocator *allocator;
    // Handed back unchanged with each event; the screen does not own it.
    void *eventUserData;
    KelScreenEventCallback eventCallback;
};

KelScreen *KelScreenConstructDefault(KelScreen *screen, KelAllocator *allocator);
// Fills storage the caller provides, and returns null when a string cannot be copied.
KelScreen *KelScreenConstruct(KelScreen *screen, const KelString *id, const KelString *name,
                              const KelString *description, const KelRectangle *bounds, const KelRectangle *workArea,
                              KelUint32 horizontalDensity, KelUint32 verticalDensity, KelBool primary,
                              KelUint32 rotation, KelAllocator *allocator);
KelScreen *KelScreenConstructCopy(KelScreen *screen, const KelScreen *other);
KelScreen *KelScreenAssign(KelScreen *screen, const KelScreen *other);
void KelScreenDestruct(KelScreen *screen);
KelBool KelScreenSwap(KelScreen *a, KelScreen *b);
KelBool KelScreenEqual(const KelScreen *a, const KelScreen *b);
const KelString *KelScreenGetId(const KelScreen *screen);
const KelString *KelScreenGetName(const KelScreen *screen);
const KelString *KelScreenGetDescription(const KelScreen *screen);
const KelRectangle *KelScreenGetBounds(const KelScreen *screen);
const KelRectangle *KelScreenGetWorkArea(const KelScreen *screen);
KelUint32 KelScreenGetHorizontalPixelDensity(const KelScreen *screen);
KelUint32 KelScreenGetVerticalPixelDensity(const KelScreen *screen);
KelBool KelScreenIsPrimary(const KelScreen *screen);
KelUint32 KelScreenGetRotation(const KelScreen *screen);
void KelScreenRegisterEventCallback(KelScreen *screen, KelScreenEventCallback callback, void *userData);
KEL_ELEMENT_TRAITS(KelScreen);
KEL_VECTOR_INSTANCE(KelScreen);

#endif
