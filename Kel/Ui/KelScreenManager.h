// KelScreenManager: the list of the machine's monitors. A start reads them
// and watches for changes; each comparison pass reports screens added,
// removed (also to the screen's own event callback) and changed (with the
// change bits), with the manager's recursive mutex held, so a callback may
// call back into the manager on its own thread. On X11 the passes run on
// the starting thread and on the shared "KelUi X11" event thread.
#ifndef KEL_UI_KELSCREENMANAGER_H
#define KEL_UI_KELSCREENMANAGER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Ui/KelScreen.h"

struct KelScreenManager;
using KelScreenManagerScreenCallback = void (*)(KelScreenManager *manager, KelScreen *screen, void *userData);
using KelScreenManagerChangedCallback = void (*)(KelScreenManager *manager, KelScreen *screen, KelUint32 changes,
                                                 void *userData);

struct KelScreenManager {
    KelVector_KelScreen screens;
    KelScreenManagerScreenCallback addedCallback;
    KelScreenManagerScreenCallback removedCallback;
    KelScreenManagerChangedCallback changedCallback;
    void *userData;
    KelAllocator *allocator;
    KelMutex mutex;
    void *implementation;  // the platform's watcher
};

KelBool KelScreenManagerInitialize(void);
void KelScreenManagerUninitialize(void);

KelScreenManager *KelScreenManagerConstruct(KelScreenManager *manager, void *userData, KelAllocator *allocator);
void KelScreenManagerDestruct(KelScreenManager *manager);
void KelScreenManagerRegisterScreenAddedCallback(KelScreenManager *manager, KelScreenManagerScreenCallback callback);
void KelScreenManagerRegisterScreenRemovedCallback(KelScreenManager *manager, KelScreenManagerScreenCallback callback);
void KelScreenManagerRegisterScreenChangedCallback(KelScreenManager *manager,
                                                   KelScreenManagerChangedCallback callback);
void *KelScreenManagerGetData(KelScreenManager *manager);
KelBool KelScreenManagerStart(KelScreenManager *manager);
void KelScreenManagerStop(KelScreenManager *manager);
void KelScreenManagerProcessChanges(KelScreenManager *manager);
KelSizeT KelScreenManagerGetNumberOfScreens(KelScreenManager *manager);
// Appends a fresh scan; the known list is not touched.
KelBool KelScreenManagerGetScreens(KelScreenManager *manager, KelVector_KelScreen *out);
// The known screen with that id, valid until the list next changes.
KelScreen *KelScreenManagerFindScreen(KelScreenManager *manager, const KelString *id);
const KelScreen *KelScreenManagerFindScreenConst(KelScreenManager *manager, const KelString *id);
KelBool KelScreenManagerGetScreenGroupId_(KelScreenManager *manager, const KelScreen *screen, KelUint32 *group);
KelInt KelScreenManagerGetLogCategory_(void);

// A screen's name from what its monitor tells: the product name (with
// "Built-in " for a panel of the machine), else the vendor and model
// numbers, each absent when 'unkn'/1815 or all bits set.
void KelScreenNameFromMonitor(KelString *name, const char *productName, KelBool builtIn, KelUint32 vendor,
                              KelUint32 model);

// The platform's half (Linux/KelScreenManagerX11.cpp).
KelBool KelScreenManagerInitialize_(void);
void KelScreenManagerUninitialize_(void);
KelBool KelScreenManagerConstruct_(KelScreenManager *manager);
void KelScreenManagerDestruct_(KelScreenManager *manager);
KelBool KelScreenManagerStart_(KelScreenManager *manager);
void KelScreenManagerStop_(KelScreenManager *manager);
KelBool KelScreenManagerGetScreens_(KelScreenManager *manager, KelVector_KelScreen *out);

#endif
