/*
 * Turns platform window descriptions into the records the user interface receives. One path
 * filters windows one at a time into a request record and counts those it keeps; the other copies
 * every description, unfiltered, into batches sent as out-events. Both store bounds through the
 * same clamping conversion. The public list operations only forward to the platform halves, which
 * call back into these helpers with what they have read.
 */
#include "Products/Client/ClientLib/Media/TalvoClientWindowList.h"

#include <math.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

// True when the text holds something besides blanks and line ends.
bool HasVisibleText(const char *text) {
    for (const char *p = text; *p != '\0'; ++p) {
        if (strchr(" \t\n\r\v\f", *p) == nullptr) {
            return true;
        }
    }
    return false;
}

void StoreBounds(const TalvoClientWindowDescription_ *window, TalvoClientBounds_ *bounds) {
    if (!window->hasBounds) {
        *bounds = {};
        return;
    }
    bounds->x = WindowListCoordinate(window->x);
    bounds->y = WindowListCoordinate(window->y);
    bounds->width = WindowListCoordinate(window->width);
    bounds->height = WindowListCoordinate(window->height);
}

}  // namespace

KelInt32 WindowListCoordinate(double value) {
    // The comparison is negated so that NaN, which fails every ordering test, enters this branch.
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined.
    if (!(value > -2147483648.0)) {  // also NaN
        return value != value ? 0 : INT32_MIN;
    }
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    return static_cast<KelInt32>(trunc(value));
}

void WindowListApplyFunction(const TalvoClientWindowDescription_ *window,
                             TalvoClientRequestGetWindowsAndDesktops_ *record) {
    const KelUint32 n = record->numWindows;
    // Tested before the filters, so once 128 windows are stored each further call logs the
    // warning, even for a window that would have been filtered out.
    if (n >= kTalvoClientWindowListMaxWindows) {
        KEL_LOG_WARNING(AppLogicCategory(), "List of applications to be shared exceeds the limit = %d",
                        static_cast<int>(kTalvoClientWindowListMaxWindows));
        return;
    }
    if (window->layer != 0 || window->sharingState == 0 || window->owner == nullptr) {
        return;
    }
    const char *title = window->title != nullptr && HasVisibleText(window->title) ? window->title : " ";
    KelStrLCpy(record->windowNames[n], title, sizeof record->windowNames[n]);
    KelStrLCpy(record->applicationNames[n], window->owner, sizeof record->applicationNames[n]);
    record->windowIds[n] = static_cast<uint32_t>(window->id);
    StoreBounds(window, &record->windowBounds[n]);
    const TalvoClientBounds_ &b = record->windowBounds[n];
    // The slot is filled first and counted only if some bound is nonzero after truncation. An
    // uncounted slot is overwritten by the next accepted window, so its leftovers stay beyond
    // numWindows.
    if (b.x != 0 || b.y != 0 || b.width != 0 || b.height != 0) {
        record->numWindows = n + 1;
    }
}

void WindowListFillExtSlot(const TalvoClientWindowDescription_ *window, KelUint32 k,
                           TalvoClientPrivateOutEventWindowsExt_ *batch) {
    batch->sharingStates[k] = window->sharingState;
    batch->layers[k] = window->layer;
    // An absent text leaves the slot untouched; it reads as empty because the sender zeroes the
    // batch beforehand.
    if (window->owner != nullptr) {
        KelStrLCpy(batch->applicationNames[k], window->owner, sizeof batch->applicationNames[k]);
    }
    if (window->title != nullptr) {
        KelStrLCpy(batch->windowNames[k], window->title, sizeof batch->windowNames[k]);
    }
    batch->windowIds[k] = window->id;
    StoreBounds(window, &batch->windowBounds[k]);
}

void WindowListSendExtBatches(const TalvoClientWindowDescription_ *windows, KelUint32 count, KelUint32 echo,
                              AppLogic_ *logic, TalvoClientPrivateOutEventWindowsExt_ *batch) {
    // Rounds up: 300 windows give (300 + 127) / 128 = 3 batches, and 0 windows give none, so count
    // - 1 below cannot wrap.
    const KelUint32 batches = (count + kTalvoClientWindowListMaxWindows - 1) / kTalvoClientWindowListMaxWindows;
    for (KelUint32 b = 0; b < batches; ++b) {
        // The record is reused, so names from the previous batch would otherwise show through in
        // slots without text and after a shorter last batch.
        memset(batch, 0, sizeof *batch);
        batch->echo = echo;
        batch->numBatches = batches;
        batch->batchIndex = b;
        batch->totalWindows = count;
        const KelUint32 first = b * kTalvoClientWindowListMaxWindows;
        // The last index is inclusive: for 300 windows, batch 2 runs from 256 to 299 and holds 44.
        const KelUint32 last = count - 1 < first + kTalvoClientWindowListMaxWindows - 1
                                   ? count - 1
                                   : first + kTalvoClientWindowListMaxWindows - 1;
        batch->windowsInBatch = last - first + 1;
        for (KelUint32 w = first; w <= last; ++w) {
            WindowListFillExtSlot(&windows[w], w - first, batch);
        }
        AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_WINDOWS_EXT, batch, sizeof *batch);
    }
}

KelBool TalvoClientWindowListGetApplicationWindows(TalvoClientRequestGetWindowsAndDesktops_ *record) {
    return TalvoClientWindowListGetApplicationWindows_(record) ? 1 : 0;
}

KelBool TalvoClientWindowListGetSystemDesktops(TalvoClientRequestGetWindowsAndDesktops_ *record) {
    return TalvoClientWindowListGetSystemDesktops_(record) ? 1 : 0;
}

void TalvoClientWindowListGetApplicationWindowsExt(const void *data, KelUint32 length, AppLogic_ *logic) {
    TalvoClientWindowListGetApplicationWindowsExt_(data, length, logic);
}
