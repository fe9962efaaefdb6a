/*
 * Keeps a list of known monitors in step with what the platform half scans, and reports the
 * differences. KelScreenManagerProcessChanges is the centre: it scans into a temporary list,
 * matches by id, updates the known list and calls the callbacks. Start and the screen count run
 * such a pass, and stopping reports each known screen as removed. The recursive mutex guards the
 * known list and stays held during callbacks, so a slow callback holds up passes on other threads.
 * Callbacks should be registered before the start, or the first additions go unheard.
 */
#include "Kel/Ui/KelScreenManager.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"

namespace {

// -1 means not registered yet; the first KelScreenManagerInitialize replaces it, and later calls
// keep the category.
KelInt logCategory = -1;

constexpr KelUint32 kUnknownVendor = 0x756E6B6E;  // 'unkn'
constexpr KelUint32 kUnknownModel = 1815;
constexpr KelUint32 kAllBits = 0xFFFFFFFF;

KelInt32 Width(const KelRectangle &r) { return r.maxX - r.minX; }
KelInt32 Height(const KelRectangle &r) { return r.maxY - r.minY; }

// A linear search by id. The result points into the list itself, so it goes stale once the list
// grows or loses an element.
KelScreen *Find(KelVector_KelScreen *list, const KelString *id) {
    for (KelScreen *s = list->begin; s != list->end; ++s) {
        if (KelStringEqual(&s->id, id)) {
            return s;
        }
    }
    return nullptr;
}

void LogScreen(KelLogLevel level, const char *what, const KelScreen *s) {
    KEL_LOG_AT_(level, logCategory,
                 "%s%s (%s) - position:(%d,%d), resolution: %ux%u, work area: (%d, %d) %u x %u DPI: %u x %u primary: "
                 "%s rotation: %u",
                 what, KelStringGetCStr(&s->name), KelStringGetCStr(&s->id), s->bounds.minX, s->bounds.minY,
                 static_cast<unsigned>(Width(s->bounds)), static_cast<unsigned>(Height(s->bounds)), s->workArea.minX,
                 s->workArea.minY, static_cast<unsigned>(Width(s->workArea)),
                 static_cast<unsigned>(Height(s->workArea)), s->horizontalPixelDensity, s->verticalPixelDensity,
                 s->primary ? "yes" : "no", s->rotation);
}

// Position looks at the top left corner and size at the extents, so a pure move does not count as
// a resize. Going from (0,0)-(1920,1080) to (1920,0)-(3840,1080) keeps 1920 x 1080 and sets the
// position bit alone, as long as the work area stays put. Name and description are not compared,
// so a new name by itself reports nothing.
KelUint32 ChangeBits(const KelScreen *a, const KelScreen *b) {
    KelUint32 bits = 0;
    if (a->bounds.minX != b->bounds.minX || a->bounds.minY != b->bounds.minY) bits |= KEL_SCREEN_EVENT_POSITION;
    if (Width(a->bounds) != Width(b->bounds) || Height(a->bounds) != Height(b->bounds)) bits |= KEL_SCREEN_EVENT_SIZE;
    if (a->workArea.minX != b->workArea.minX || a->workArea.minY != b->workArea.minY ||
        a->workArea.maxX != b->workArea.maxX || a->workArea.maxY != b->workArea.maxY)
        bits |= KEL_SCREEN_EVENT_WORK_AREA;
    if (a->horizontalPixelDensity != b->horizontalPixelDensity || a->verticalPixelDensity != b->verticalPixelDensity)
        bits |= KEL_SCREEN_EVENT_DENSITY;
    if (a->primary != b->primary) bits |= KEL_SCREEN_EVENT_PRIMARY;
    if (a->rotation != b->rotation) bits |= KEL_SCREEN_EVENT_ROTATION;
    return bits;
}

void DestructList(KelVector_KelScreen *list) { KelVectorDestruct(list); }

}  // namespace

KelInt KelScreenManagerGetLogCategory_(void) { return logCategory; }

KelBool KelScreenManagerInitialize(void) {
    if (logCategory == -1) {
        logCategory = KelLogRegisterCategory("KelScreenManager", "Screen Manager");
    }
    return KelScreenManagerInitialize_();
}

void KelScreenManagerUninitialize(void) { KelScreenManagerUninitialize_(); }

// The mutex comes first because its failure is the one that returns null, with nothing yet to
// undo. The platform half comes last, so it receives a manager whose fields are all set.
KelScreenManager *KelScreenManagerConstruct(KelScreenManager *m, void *userData, KelAllocator *allocator) {
    if (KelMutexConstruct(&m->mutex) == nullptr) {
        return nullptr;
    }
    KelVectorConstructDefault(&m->screens, allocator);
    m->addedCallback = nullptr;
    m->removedCallback = nullptr;
    m->changedCallback = nullptr;
    m->userData = userData;
    m->allocator = allocator;
    m->implementation = nullptr;
    KelScreenManagerConstruct_(m);
    return m;
}

// The order matters: stopping locks the mutex and hands listed screens to callbacks, so the list
// and the mutex must outlive it. The mutex goes last.
void KelScreenManagerDestruct(KelScreenManager *m) {
    KelScreenManagerStop(m);
    KelScreenManagerDestruct_(m);
    DestructList(&m->screens);
    KelMutexDestruct(&m->mutex);
}

void KelScreenManagerRegisterScreenAddedCallback(KelScreenManager *m, KelScreenManagerScreenCallback callback) {
    m->addedCallback = callback;
}
void KelScreenManagerRegisterScreenRemovedCallback(KelScreenManager *m, KelScreenManagerScreenCallback callback) {
    m->removedCallback = callback;
}
void KelScreenManagerRegisterScreenChangedCallback(KelScreenManager *m, KelScreenManagerChangedCallback callback) {
    m->changedCallback = callback;
}
void *KelScreenManagerGetData(KelScreenManager *m) { return m->userData; }

// The platform's watch begins before the first pass, so a monitor plugged in between the two is
// not missed. That pass calls the added callback on the caller's thread for each screen found.
KelBool KelScreenManagerStart(KelScreenManager *m) {
    KelScreenManagerStart_(m);
    KelScreenManagerProcessChanges(m);
    return true;
}

void KelScreenManagerStop(KelScreenManager *m) {
    // Called before the mutex is taken: a pass on the event thread needs the same mutex, so
    // waiting for that thread with it held could deadlock.
    KelScreenManagerStop_(m);
    KelMutexLocker lock(&m->mutex);
    for (KelScreen *s = m->screens.begin; s != m->screens.end; ++s) {
        // The manager's listener hears of the removal before the screen's own, as in a pass.
        if (m->removedCallback != nullptr) {
            m->removedCallback(m, s, m->userData);
        }
        if (s->eventCallback != nullptr) {
            s->eventCallback(s, KEL_SCREEN_EVENT_REMOVED, s->eventUserData);
        }
    }
}

// A pass reports one kind of news: additions, or if there were none, removals, or if there were
// neither, changes. When monitor A is swapped for B between two scans, the first pass adds B while
// A stays listed, and the next pass removes A.
void KelScreenManagerProcessChanges(KelScreenManager *m) {
    KelMutexLocker lock(&m->mutex);
    KelVector_KelScreen scanned;
    KelVectorConstructDefault(&scanned, m->allocator);
    KelScreenManagerGetScreens_(m, &scanned);
    // A scan without screens ends the pass with the known list untouched, so it never reports
    // every monitor as removed.
    if (KelVectorEmpty(&scanned)) {
        KelVectorDestruct(&scanned);
        return;
    }
    bool added = false, removed = false, changed = false;
    for (KelScreen *s = scanned.begin; s != scanned.end; ++s) {
        // As additions enter the list at once, a second scanned entry with the same id is found
        // here and skipped.
        if (Find(&m->screens, &s->id) != nullptr) {
            continue;
        }
        LogScreen(KEL_LOG_LEVEL_INFO, "Screen added: ", s);
        // If the push fails, the screen stays unknown and the next pass tries it again.
        if (KelVectorPushBack(&m->screens, s)) {
            added = true;
            if (m->addedCallback != nullptr) {
                // The callback receives the element in the known list, not the scanned one, which
                // is destroyed at the end of the pass. A callback registered on it therefore
                // lasts.
                m->addedCallback(m, KelVectorBack(&m->screens), m->userData);
            }
        }
    }
    if (!added) {
        // The loop header does not advance, because erasing moves the next screen into the current
        // place.
        for (KelScreen *k = m->screens.begin; k != m->screens.end;) {
            if (Find(&scanned, &k->id) != nullptr) {
                ++k;
                continue;
            }
            removed = true;
            LogScreen(KEL_LOG_LEVEL_INFO, "Screen removed: ", k);
            // Both listeners are called before the erase, while the screen they are given still
            // exists.
            if (m->removedCallback != nullptr) {
                m->removedCallback(m, k, m->userData);
            }
            if (k->eventCallback != nullptr) {
                k->eventCallback(k, KEL_SCREEN_EVENT_REMOVED, k->eventUserData);
            }
            // Whoever registered on the screen has heard its last event.
            k->eventCallback = nullptr;
            k->eventUserData = nullptr;
            // The position is kept as an index, since the erase may leave the pointer invalid.
            // Removing B from A, B, C gives index 1, which then holds C, the next one to test.
            const KelSizeT at = static_cast<KelSizeT>(k - m->screens.begin);
            KelVectorErase(&m->screens, k);
            k = m->screens.begin + at;
        }
    }
    if (!added && !removed) {
        for (KelScreen *k = m->screens.begin; k != m->screens.end; ++k) {
            KelScreen *s = Find(&scanned, &k->id);
            // A screen without a match counts as unchanged, so s is not null wherever it is read
            // below.
            const KelUint32 bits = s != nullptr ? ChangeBits(k, s) : 0;
            if (bits == 0) {
                continue;
            }
            changed = true;
            // Logged before the assignment, while k still holds the old values and s the new ones.
            KEL_LOG_INFO(logCategory,
                         "Screen %s (%s) changed - position: (%d,%d) -> (%d,%d), resolution: %ux%u -> %ux%u, work "
                         "area: (%d, %d) %ux%u -> (%d, %d) %ux%u, DPI: %ux%u -> %ux%u, primary status: %s -> %s, "
                         "rotation: %u -> %u",
                         KelStringGetCStr(&k->name), KelStringGetCStr(&k->id), k->bounds.minX, k->bounds.minY,
                         s->bounds.minX, s->bounds.minY, static_cast<unsigned>(Width(k->bounds)),
                         static_cast<unsigned>(Height(k->bounds)), static_cast<unsigned>(Width(s->bounds)),
                         static_cast<unsigned>(Height(s->bounds)), k->workArea.minX, k->workArea.minY,
                         static_cast<unsigned>(Width(k->workArea)), static_cast<unsigned>(Height(k->workArea)),
                         s->workArea.minX, s->workArea.minY, static_cast<unsigned>(Width(s->workArea)),
                         static_cast<unsigned>(Height(s->workArea)), k->horizontalPixelDensity,
                         k->verticalPixelDensity, s->horizontalPixelDensity, s->verticalPixelDensity,
                         k->primary ? "primary" : "secondary", s->primary ? "primary" : "secondary", k->rotation,
                         s->rotation);
            // KelScreenAssign also copies the callback pair, and the scanned screen's pair is not
            // the one registered here. Without saving and restoring it, the first change would cut
            // the listener off.
            KelScreenEventCallback callback = k->eventCallback;
            void *userData = k->eventUserData;
            KelScreenAssign(k, s);
            k->eventCallback = callback;
            k->eventUserData = userData;
            // Here the screen's own listener comes first and the manager's second, the reverse of
            // a removal. Both see the new values in k; the old ones are gone, and the bits tell
            // what differs.
            if (callback != nullptr) {
                callback(k, bits, userData);
            }
            if (m->changedCallback != nullptr) {
                m->changedCallback(m, k, bits, m->userData);
            }
        }
    }
    // The whole list is logged after a pass that altered something, so repeated passes without
    // news stay quiet.
    if (added || removed || changed) {
        for (const KelScreen *k = m->screens.begin; k != m->screens.end; ++k) {
            LogScreen(KEL_LOG_LEVEL_DEBUG, "Screen ", k);
        }
    }
    KelVectorDestruct(&scanned);
}

// Asking for the count runs a full pass first, so callbacks may fire on the calling thread before
// it returns. The count includes a vanished screen whose removal was put off by an addition in the
// same pass.
KelSizeT KelScreenManagerGetNumberOfScreens(KelScreenManager *m) {
    KelScreenManagerProcessChanges(m);
    KelMutexLocker lock(&m->mutex);
    return KelVectorSize(&m->screens);
}

// Unlike the count above, this runs no comparison pass and does not take the mutex here.
KelBool KelScreenManagerGetScreens(KelScreenManager *m, KelVector_KelScreen *out) {
    KelScreenManagerGetScreens_(m, out);
    return true;
}

// The lock covers the search, not the use of the result. Inside a manager callback the thread
// still holds the mutex, so there no other thread's pass can alter the list under the pointer.
KelScreen *KelScreenManagerFindScreen(KelScreenManager *m, const KelString *id) {
    KelMutexLocker lock(&m->mutex);
    return Find(&m->screens, id);
}

const KelScreen *KelScreenManagerFindScreenConst(KelScreenManager *m, const KelString *id) {
    return KelScreenManagerFindScreen(m, id);
}

// Every screen lands in the same group, whatever the arguments.
KelBool KelScreenManagerGetScreenGroupId_(KelScreenManager *, const KelScreen *, KelUint32 *group) {
    *group = 1;
    return true;
}

void KelScreenNameFromMonitor(KelString *name, const char *productName, KelBool builtIn, KelUint32 vendor,
                              KelUint32 model) {
    // An empty product name counts as none and falls through to the numbers. The built-in mark is
    // used in this branch alone.
    if (productName != nullptr && productName[0] != '\0') {
        KelStringAssignFormatted(name, "%s%s", builtIn ? "Built-in " : "", productName);
        return;
    }
    // Either marker makes a number count as absent, and each number is judged by itself: vendor
    // 1262 with model 1815 gives "Vendor 1262", and with model 7 "Vendor 1262 model 7".
    const bool noVendor = vendor == kUnknownVendor || vendor == kAllBits;
    const bool noModel = model == kUnknownModel || model == kAllBits;
    if (noVendor && noModel) {
        KelStringAssignCStr(name, "Unknown");
    } else if (noVendor) {
        KelStringAssignFormatted(name, "Model %u", model);
    } else if (noModel) {
        KelStringAssignFormatted(name, "Vendor %u", vendor);
    } else {
        KelStringAssignFormatted(name, "Vendor %u model %u", vendor, model);
    }
}
