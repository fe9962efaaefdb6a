// The call window's background picture the user interface hands over
// (private in-event 200600): its pixels, 24-bit B G R or 32-bit ARGB, become
// a YUV 4:2:0 image that the renderer draws behind the tiles (scaling 2).
//
// The event starts one background thread ("AppLogicSetBackgroundThread"); a
// second request while it runs is refused with a WARNING and its pixels are
// freed. While a call is being joined or runs, the renderer may not be
// there yet: the thread builds the image again a step apart (ten tries in
// all), then once more, freeing the caller's pixels. It ends by queueing
// internal event 31; the event thread then hands the image to the renderer
// of a started framework and releases the thread. The framework block is
// the event thread's (it destroys it after a call), so only that thread
// hands the image over.
//
// Threads: the in-event and the end on the event thread; the image is
// built by the background thread under the record's mutex.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPBACKGROUND_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPBACKGROUND_H

#include <atomic>

#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// The background thread's end (the logic's internal event 31).
inline constexpr KelUint32 kAppInternalEventSetBackgroundThreadEnd = 31;
// The renderer's scaling for the picture.
inline constexpr KelUint32 kAppBackgroundScaling = 2;
// Tries while joining or joined, before the last one.
inline constexpr KelUint32 kAppBackgroundTries = 10;
// The largest side accepted, in pixels.
inline constexpr KelUint32 kAppBackgroundMaxSide = 16384;

struct AppBackground_ {
    AppLogic_ *logic = nullptr;
    KelAllocator *allocator = nullptr;
    KelTime retryStep = 0;  // between the tries: 200 ms (tests shorten it)
    TalvoClientPrivateInEventSetBackground_ request{};  // the running thread's
    KelMutex mutex{};
    KelBool mutexBuilt = false;
    KelYuv420Image image{};  // under mutex
    KelBool imageExists = false;  // under mutex
    KelThread thread{};
    KelBool threadBuilt = false;  // event thread's
    std::atomic<bool> running{false};
    std::atomic<KelUint32> applied{0};  // pictures handed to a renderer
};

AppBackground_ *AppBackgroundConstruct(AppBackground_ *background, AppLogic_ *logic, KelAllocator *allocator);
// Waits for a running thread; frees the image.
void AppBackgroundDestruct(AppBackground_ *background);

// Builds the image from the parameters' pixels (refused: none, a side of 0
// or above the largest); with freePixels the caller's buffer is freed
// whatever came of it. True when an image was built.
KelBool SetBackground(AppBackground_ *background, const TalvoClientPrivateInEventSetBackground_ *parameters,
                      KelBool freePixels);
// The image, when there is one, to the renderer of a started framework
// (event thread).
void AppBackgroundApply(AppBackground_ *background);
// Private in-event 200600; true when the thread was started.
KelBool AppBackgroundOnGuiSet(AppBackground_ *background, const void *data, KelUint32 length);
KelInt32 SetBackgroundThreadEntry(KelThread *thread, void *background);
// Internal event 31: the image is applied and the thread released.
void AppBackgroundThreadEnded(AppBackground_ *background);

#endif
