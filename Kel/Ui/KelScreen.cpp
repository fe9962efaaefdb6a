/*
 * Builds, copies, compares and destroys the record of one monitor. A screen owns its three
 * strings, while its rectangles, densities, flags and callback pair are plain values. Construction
 * of every kind goes through KelScreenConstruct, which copies the strings first because that is
 * the step that can fail, and a null result leaves nothing to destruct. Copying and assigning also
 * carry the event callback over, so code that refreshes a registered screen must save and restore
 * it.
 */
#include "Kel/Ui/KelScreen.h"

namespace {

// All or nothing: when a later string cannot be made, the earlier ones are destructed again in
// reverse order, so a false result leaves the caller no strings to release.
bool CopyStrings(KelScreen *s, const KelString *id, const KelString *name, const KelString *description,
                 KelAllocator *allocator) {
    if (KelStringConstructCStrLen(&s->id, KelStringGetCStr(id), id->length, allocator) == nullptr) {
        return false;
    }
    if (KelStringConstructCStrLen(&s->name, KelStringGetCStr(name), name->length, allocator) == nullptr) {
        KelStringDestruct(&s->id);
        return false;
    }
    if (KelStringConstructCStrLen(&s->description, KelStringGetCStr(description), description->length, allocator) ==
        nullptr) {
        KelStringDestruct(&s->name);
        KelStringDestruct(&s->id);
        return false;
    }
    return true;
}

}  // namespace

// The empty string is lent for all three texts. KelScreenConstruct makes its own copies, so the
// local can be destructed before the result, possibly null, is returned.
KelScreen *KelScreenConstructDefault(KelScreen *screen, KelAllocator *allocator) {
    KelString empty;
    KelStringConstructDefault(&empty, allocator);
    const KelRectangle zero = {0, 0, 0, 0};
    KelScreen *made = KelScreenConstruct(screen, &empty, &empty, &empty, &zero, &zero, 0, 0, false, 0, allocator);
    KelStringDestruct(&empty);
    return made;
}

KelScreen *KelScreenConstruct(KelScreen *screen, const KelString *id, const KelString *name,
                              const KelString *description, const KelRectangle *bounds, const KelRectangle *workArea,
                              KelUint32 horizontalDensity, KelUint32 verticalDensity, KelBool primary,
                              KelUint32 rotation, KelAllocator *allocator) {
    // Nothing else is written before the strings exist, so on failure the remaining fields keep
    // whatever the storage held and must not be read.
    if (!CopyStrings(screen, id, name, description, allocator)) {
        return nullptr;
    }
    screen->bounds = *bounds;
    screen->workArea = *workArea;
    screen->horizontalPixelDensity = horizontalDensity;
    screen->verticalPixelDensity = verticalDensity;
    screen->primary = primary;
    screen->rotation = rotation;
    screen->allocator = allocator;
    // A new screen starts with no listener; KelScreenConstructCopy fills the pair in afterwards
    // from its source.
    screen->eventUserData = nullptr;
    screen->eventCallback = nullptr;
    return screen;
}

// The copy takes its strings from the other screen's allocator and inherits its callback, so both
// would report to the same listener.
KelScreen *KelScreenConstructCopy(KelScreen *screen, const KelScreen *other) {
    if (KelScreenConstruct(screen, &other->id, &other->name, &other->description, &other->bounds, &other->workArea,
                           other->horizontalPixelDensity, other->verticalPixelDensity, other->primary,
                           other->rotation, other->allocator) == nullptr) {
        return nullptr;
    }
    screen->eventUserData = other->eventUserData;
    screen->eventCallback = other->eventCallback;
    return screen;
}

// The target keeps its own allocator. Its callback pair is replaced by the other's, even when that
// pair is null.
KelScreen *KelScreenAssign(KelScreen *screen, const KelScreen *other) {
    if (screen == other) {
        return screen;
    }
    // The strings go first, so on a null result the plain fields below still have their old
    // values.
    if (KelStringAssign(&screen->id, &other->id) == nullptr || KelStringAssign(&screen->name, &other->name) == nullptr ||
        KelStringAssign(&screen->description, &other->description) == nullptr) {
        return nullptr;
    }
    screen->bounds = other->bounds;
    screen->workArea = other->workArea;
    screen->horizontalPixelDensity = other->horizontalPixelDensity;
    screen->verticalPixelDensity = other->verticalPixelDensity;
    screen->primary = other->primary;
    screen->rotation = other->rotation;
    screen->eventUserData = other->eventUserData;
    screen->eventCallback = other->eventCallback;
    return screen;
}

// Releases the strings, not the storage of the struct, and reports no event; the removal event is
// sent by the manager before this.
void KelScreenDestruct(KelScreen *screen) {
    KelStringDestruct(&screen->description);
    KelStringDestruct(&screen->name);
    KelStringDestruct(&screen->id);
}

// The structs change places whole, without constructing or assigning a string, so there is no
// failure to report. The allocator travels with the strings made from it, and the callback with
// its screen.
KelBool KelScreenSwap(KelScreen *a, KelScreen *b) {
    KelScreen t = *a;
    *a = *b;
    *b = t;
    return true;
}

// Two records of one monitor are equal even after it has moved or changed resolution; the manager
// compares the other fields separately.
KelBool KelScreenEqual(const KelScreen *a, const KelScreen *b) { return KelStringEqual(&a->id, &b->id); }
const KelString *KelScreenGetId(const KelScreen *screen) { return &screen->id; }
const KelString *KelScreenGetName(const KelScreen *screen) { return &screen->name; }
const KelString *KelScreenGetDescription(const KelScreen *screen) { return &screen->description; }
const KelRectangle *KelScreenGetBounds(const KelScreen *screen) { return &screen->bounds; }
const KelRectangle *KelScreenGetWorkArea(const KelScreen *screen) { return &screen->workArea; }
KelUint32 KelScreenGetHorizontalPixelDensity(const KelScreen *screen) { return screen->horizontalPixelDensity; }
KelUint32 KelScreenGetVerticalPixelDensity(const KelScreen *screen) { return screen->verticalPixelDensity; }
KelBool KelScreenIsPrimary(const KelScreen *screen) { return screen->primary; }
KelUint32 KelScreenGetRotation(const KelScreen *screen) { return screen->rotation; }

// There is one slot a screen: a second registration replaces the first, and a null callback ends
// the events.
void KelScreenRegisterEventCallback(KelScreen *screen, KelScreenEventCallback callback, void *userData) {
    screen->eventCallback = callback;
    screen->eventUserData = userData;
}
