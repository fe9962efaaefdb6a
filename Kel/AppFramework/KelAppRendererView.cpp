/*
 * Builds a main window with a fixed set of tile windows, lays the tiles out and sends decoded
 * frames to them. Construction leaves the tiles hidden; a successful layout positions and shows
 * the ones in use and stores sourceWindowCount, the limit that frame rendering and lip sync test
 * tile indices against. Until the first layout that limit is 0, so frames are tossed. Start and
 * Stop flip a state under runLock, which rendering checks before it looks at the source.
 */
#include "Kel/AppFramework/KelAppRendererView.h"

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Ui/KelWindowGeometry.h"

namespace {

KelInt ViewCategory() { return KelAppFrameworkGetLogCategory(); }

const KelUint8 kViewTileBackground[3] = {32, 32, 32};

// Replaces null with an empty string, since a null argument for %s is undefined in printf-style
// formatting.
const char *ViewText(const char *s) { return s != nullptr ? s : ""; }

// Shows frame in tile, switching its scaling: letter-box (fit) for a portrait
// frame; a dynamic tile goes back to fill otherwise.
void ViewRenderInto(KelWindow *tile, const KelAppLayoutSource *source, const KelVideoFrame *frame, bool letterBox,
                bool dynamic) {
    // Scaling is compared first so that it is set, and the switch logged, on a change and not on
    // every frame. A tile rendered with dynamic false keeps the fit mode once it has it, because
    // the way back to fill needs dynamic.
    const KelInt scaling = KelWindowGetImageScaling(tile);
    if (letterBox && scaling != KEL_WINDOW_SCALING_FIT) {
        KelWindowSetImageScaling(tile, KEL_WINDOW_SCALING_FIT);
        KEL_LOG_INFO(ViewCategory(), "Letter Box scaling selected for %s (%s)", ViewText(source->name),
                     ViewText(source->sourceName));
    } else if (dynamic && !letterBox && scaling != KEL_WINDOW_SCALING_FILL) {
        KelWindowSetImageScaling(tile, KEL_WINDOW_SCALING_FILL);
    }
    KelWindowRenderImage(tile, frame);
}

}  // namespace

KelAppRendererView *KelAppRendererViewConstruct(KelAppRendererView *view, KelInt32 width, KelInt32 height,
                                                KelWindowEventCallback mainEvents, KelWindowEventCallback tileEvents,
                                                void *userData, KelAllocator *allocator) {
    return KelAppRendererViewConstructIn(view, nullptr, nullptr, width, height, mainEvents, tileEvents, userData,
                                         allocator);
}

KelAppRendererView *KelAppRendererViewConstructIn(KelAppRendererView *view, void *parentView,
                                                  const KelRectangle *rect, KelInt32 width, KelInt32 height,
                                                  KelWindowEventCallback mainEvents, KelWindowEventCallback tileEvents,
                                                  void *userData, KelAllocator *allocator) {
    // Made before any window, so each failure path below has to destroy it as well.
    if (KelMutexConstruct(&view->runLock) == nullptr) {
        return nullptr;
    }
    // rect counts only for a child of parentView; width and height count only for the top-level
    // window.
    KelWindow *made = parentView != nullptr
                          ? KelWindowConstructChildOfExternal(&view->main, parentView, rect, true, mainEvents, userData,
                                                              allocator)
                          : KelWindowConstruct(&view->main, "Conference", width, height, mainEvents, userData,
                                               allocator);
    if (made == nullptr) {
        KelMutexDestruct(&view->runLock);
        return nullptr;
    }
    const KelRectangle area = KelWindowGetClientArea(&view->main);
    for (KelUint32 i = 0; i < kelAppLayoutTiles; ++i) {
        if (KelWindowConstructChild(&view->tiles[i], &view->main, &area, 0, false, tileEvents, userData, allocator) ==
            nullptr) {
            // Unwinds only the tiles already made: a failure at i = 3 destroys 2, 1 and 0, and not
            // tile 3 itself. The main window goes after them because it is their parent.
            while (i-- > 0) {
                KelWindowDestruct(&view->tiles[i]);
            }
            KelWindowDestruct(&view->main);
            KelMutexDestruct(&view->runLock);
            return nullptr;
        }
        KelWindowSetBackgroundColor(&view->tiles[i], kViewTileBackground);
        KelWindowHide(&view->tiles[i]);
        view->ranks[i] = 0;
        // Matches the parent given at construction; the layout compares against it to decide
        // whether a tile must move to another window.
        view->homes[i] = &view->main;
        view->borders[i] = true;
    }
    view->windowCount = 0;
    view->sourceWindowCount = 0;
    view->allowLetterBox = true;
    view->runState = kelAppRendererRunning;
    KelWindowShow(&view->main);
    return view;
}

void KelAppRendererViewDestruct(KelAppRendererView *view) {
    KelWindowHide(&view->main);
    // Tiles go before the main window they were created under, and the lock goes last, the reverse
    // of construction.
    for (KelWindow &tile : view->tiles) {
        KelWindowDestruct(&tile);
    }
    KelWindowDestruct(&view->main);
    KelMutexDestruct(&view->runLock);
}

void KelAppRendererViewStart(KelAppRendererView *view) {
    KelMutexLocker locker(&view->runLock);
    view->runState = kelAppRendererRunning;
}

void KelAppRendererViewStop(KelAppRendererView *view) {
    // The lock covers only the change of state. A frame that passed the running check before this
    // call still goes on to its tile.
    KelMutexLocker locker(&view->runLock);
    view->runState = kelAppRendererStopped;
}

KelBool KelAppRendererViewIsRunning(KelAppRendererView *view) {
    KelMutexLocker locker(&view->runLock);
    return view->runState == kelAppRendererRunning;
}

KelBool KelAppRendererViewApplyLayout(KelAppRendererView *view, const KelLayoutMaker *maker, KelUint32 windowCount,
                                      KelUint32 sourceWindowCount, KelUint32 preferredCount) {
    // The main window is passed as an array of one screen, which takes the branch without
    // splitting or reparenting.
    return KelAppRendererViewApplyScreens(view, maker, &view->main, 1, windowCount, sourceWindowCount, preferredCount,
                                          false, false);
}

KelBool KelAppRendererViewApplyScreens(KelAppRendererView *view, const KelLayoutMaker *maker, KelWindow *screens,
                                       KelUint32 screenCount, KelUint32 windowCount, KelUint32 sourceWindowCount,
                                       KelUint32 preferredCount, KelBool equalSize, KelBool forcePreferredToPrimary) {
    // The local arrays and the view hold kelAppLayoutTiles entries, so a larger request is cut to
    // that number before anything is indexed.
    windowCount = windowCount < kelAppLayoutTiles ? windowCount : kelAppLayoutTiles;
    KelRectangle rects[kelAppLayoutTiles];
    KelUint32 ranks[kelAppLayoutTiles];
    KelBool borders[kelAppLayoutTiles];
    // A screenCount of 0 is handled like 1, so screens must hold at least one window either way.
    if (screenCount <= 1) {
        const KelRectangle area = KelWindowGetClientArea(&screens[0]);
        // Results go to local arrays first, so a refusal returns before any tile or stored count
        // has changed.
        if (!KelAppLayoutOneScreen(maker, windowCount, preferredCount,
                                   static_cast<KelUint32>(KelRectangleGetWidth(&area)),
                                   static_cast<KelUint32>(KelRectangleGetHeight(&area)), rects, ranks, borders)) {
            return false;
        }
    } else {
        const KelUint32 count = screenCount < kelAppLayoutTiles ? screenCount : kelAppLayoutTiles;
        KEL_LOG_INFO(ViewCategory(), "Assigning %u window%s to %u screen%s:", windowCount, windowCount == 1 ? "" : "s",
                     count, count == 1 ? "" : "s");
        KelUint32 tiles[kelAppLayoutTiles], preferred[kelAppLayoutTiles];
        // Gives each screen its share of tiles and of preferred tiles. The loop below packs the
        // shares back to back: with shares of 3 and 2, the first screen fills entries 0 to 2, the
        // second fills 3 and 4, and screenOf becomes 0, 0, 0, 1, 1.
        KelAppLayoutSplitScreens(windowCount, count, preferredCount, equalSize, tiles, preferred);
        KelUint32 screenOf[kelAppLayoutTiles];
        KelUint32 at = 0;
        for (KelUint32 screen = 0; screen < count && at < windowCount; ++screen) {
            // A screen without tiles is passed over, so the layout maker is not asked for an
            // arrangement of none.
            if (tiles[screen] == 0) {
                continue;
            }
            const KelRectangle area = KelWindowGetClientArea(&screens[screen]);
            if (!KelAppLayoutOneScreen(maker, tiles[screen], preferred[screen],
                                       static_cast<KelUint32>(KelRectangleGetWidth(&area)),
                                       static_cast<KelUint32>(KelRectangleGetHeight(&area)), &rects[at], &ranks[at],
                                       &borders[at])) {
                return false;
            }
            for (KelUint32 k = 0; k < tiles[screen]; ++k) {
                screenOf[at + k] = screen;
            }
            at += tiles[screen];
        }
        // Each screen was laid out by its own call, so the ranks are adjusted across screens here,
        // before they are logged and stored.
        KelAppLayoutOffsetScreenRanks(tiles, count, rects, ranks, forcePreferredToPrimary);
        for (KelUint32 i = 0; i < windowCount; ++i) {
            KelWindow *home = &screens[screenOf[i]];
            // Only a tile whose screen changed is reparented. This comes before the positioning
            // below because the rectangles were computed from the new parent's client area.
            if (view->homes[i] != home) {
                KelWindowSetParent(&view->tiles[i], home);
                view->homes[i] = home;
            }
            KEL_LOG_INFO(ViewCategory(), "Window %u -> Screen %u. Size=%ux%u. Rank=%u", i, screenOf[i],
                         static_cast<KelUint32>(KelRectangleGetWidth(&rects[i])),
                         static_cast<KelUint32>(KelRectangleGetHeight(&rects[i])), ranks[i]);
        }
    }
    // Walks every tile, not just those in use, so tiles left over from a larger layout get hidden.
    // Hidden tiles keep their old rank and border values.
    for (KelUint32 i = 0; i < kelAppLayoutTiles; ++i) {
        if (i < windowCount) {
            view->ranks[i] = ranks[i];
            view->borders[i] = borders[i];
            KelWindowSetPosition(&view->tiles[i], &rects[i]);
            KelWindowSetBorder(&view->tiles[i], borders[i]);
            KelWindowShow(&view->tiles[i]);
        } else {
            KelWindowHide(&view->tiles[i]);
        }
    }
    view->windowCount = windowCount;
    // Keeps the source limit within the tiles in use: with 4 windows and 6 source windows, 4 is
    // stored.
    view->sourceWindowCount = sourceWindowCount < windowCount ? sourceWindowCount : windowCount;
    return true;
}

KelBool KelAppRendererViewRenderFrame(KelAppRendererView *view, KelAppLayoutSource *source,
                                      const KelVideoFrame *frame) {
    if (!KelAppRendererViewIsRunning(view)) {
        return false;
    }
    const KelUint32 staticTile = source->staticTile;
    const KelUint32 dynamicTile = source->dynamicTile;
    // Read once, so all the tests below use the same limit even if a layout stores a new one
    // meanwhile. With a limit of 4, static index 6 and dynamic index 2, only the dynamic tile is
    // drawn.
    const KelUint32 limit = view->sourceWindowCount;
    if (staticTile >= limit && dynamicTile >= limit) {
        if (source->name != nullptr) {
            KEL_LOG_INFO(ViewCategory(), "Tossing frame for %s staticIndex = %d dynamicIndex = %d", source->name,
                         static_cast<int>(staticTile), static_cast<int>(dynamicTile));
        } else {
            KEL_LOG_INFO(ViewCategory(), "Tossing frame staticIndex = %d dynamicIndex = %d",
                         static_cast<int>(staticTile), static_cast<int>(dynamicTile));
        }
        return false;
    }
    const KelUint32 width = static_cast<KelUint32>(frame->width);
    // The sign of the height is dropped, so -720 is recorded and compared as 720.
    const KelUint32 height = static_cast<KelUint32>(frame->height < 0 ? -frame->height : frame->height);
    // Reached only by frames that have a tile; a tossed frame leaves the recorded size as it was.
    source->frameWidth = width;
    source->frameHeight = height;
    // Square frames count as portrait here: 480×480 is letter-boxed, 640×480 is not.
    const bool letterBox = view->allowLetterBox && width <= height;
    if (staticTile < limit) {
        ViewRenderInto(&view->tiles[staticTile], source, frame, letterBox, false);
    }
    if (dynamicTile < limit) {
        ViewRenderInto(&view->tiles[dynamicTile], source, frame, letterBox, true);
    }
    return true;
}

KelBool KelAppRendererViewSetLipSyncDelay(KelAppRendererView *view, KelAppLayoutSource *const *videoSources,
                                          KelUint32 count, KelUint32 delayMs, const char *participantName) {
    bool set = false;
    for (KelUint32 i = 0; i < count; ++i) {
        // A source can hold both a static and a dynamic tile, and each one below the limit gets
        // the delay.
        for (KelUint32 tile : {videoSources[i]->staticTile, videoSources[i]->dynamicTile}) {
            if (tile < view->sourceWindowCount) {
                KelWindowSetRenderDelay(&view->tiles[tile], delayMs);
                set = true;
            }
        }
    }
    // A delay of 0 is still applied and reported as set; it is only left out of the log.
    if (set && delayMs != 0) {
        KEL_LOG_INFO(ViewCategory(), "Setting rendering lip sync delay for %s to %d ms", ViewText(participantName),
                     static_cast<int>(delayMs));
    }
    return set;
}
