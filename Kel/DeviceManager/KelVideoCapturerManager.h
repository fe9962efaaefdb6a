// KelVideoCapturerManager: a handle on the process-wide list of cameras.
// The first handle to start scans the machine and starts watching for
// cameras that come and go; every handle then receives "added" and
// "removed" events. A camera is matched by id and name together, so one
// that changes its name is removed and added again.
//
// Locks: the start-stop mutex before the list mutex. Start, stop and rescan
// hold the start-stop mutex for their whole run; scans, queries and event
// reports hold the list mutex, and handle callbacks run with it held: on
// the back end's watch thread for changes it finds, on the caller's thread
// for the reports of a start, a stop and a rescan. A camera pointer is
// valid while some handle is started and the camera was not reported
// removed.
#ifndef KEL_DEVICEMANAGER_KELVIDEOCAPTURERMANAGER_H
#define KEL_DEVICEMANAGER_KELVIDEOCAPTURERMANAGER_H

#include "Kel/DeviceManager/KelVideoCapturer.h"
#include "Kel/DeviceManager/KelVideoCapturerDeviceInfo.h"
#include "Kel/Os/KelMutex.h"

enum KelVideoCapturerManagerEvent : KelUint {
    KEL_VIDEO_CAPTURER_MANAGER_ADDED = 0,
    KEL_VIDEO_CAPTURER_MANAGER_REMOVED = 1,
};

struct KelVideoCapturerManager;
struct KelVideoCapturerManagerInternal;
using KelVideoCapturerManagerCallback = void (*)(KelVideoCapturerManager *handle, KelVideoCapturerManagerEvent event,
                                                 KelVideoCapturer *capturer, void *userData);

struct KelVideoCapturerManager {
    KelVideoCapturerManagerCallback callback;
    void *userData;
    KelVideoCapturerManagerInternal *shared;  // null: not started
};

struct KelVideoCapturerManagerInternal {
    KelMutex listMutex;
    KelMutex startStopMutex;
    KelAllocator *allocator;
    KelVector<KelVideoCapturerManager *> handles;  // started handles, in order of start
    KelVector<KelVideoCapturer *> cameras;          // in order of discovery
    KelUint32 handleCount;
    void *implementation;  // the back end's watcher
};

KelBool KelVideoCapturerManagerInitialize(void);
void KelVideoCapturerManagerUninitialize(void);

KelVideoCapturerManager *KelVideoCapturerManagerConstruct(KelVideoCapturerManager *handle);
KelVideoCapturerManager *KelVideoCapturerManagerDestruct(KelVideoCapturerManager *handle);
KelBool KelVideoCapturerManagerStart(KelVideoCapturerManager *handle, KelVideoCapturerManagerCallback callback,
                                     void *userData);
void KelVideoCapturerManagerStop(KelVideoCapturerManager *handle);
KelBool KelVideoCapturerManagerRescan(void);
KelUint KelVideoCapturerManagerGetNumOfCapturers(KelVideoCapturerManager *handle);
KelVideoCapturer *KelVideoCapturerManagerGetCapturerAt(KelVideoCapturerManager *handle, KelUint index);
KelVideoCapturer *KelVideoCapturerManagerGetDefaultDevice(KelVideoCapturerManager *handle);

// Reads the platform's list and reports what vanished and what is new; run
// by the first start, a rescan and the back end's notices.
KelBool KelVideoCapturerManagerInternalProcessDeviceChange(KelVideoCapturerManagerInternal *manager);
KelInt KelVideoCapturerManagerGetLogCategory_(void);

// The platform's half (Linux/KelVideoV4l2Manager.cpp).
KelBool KelVideoCapturerManagerInitialize_(void);
void KelVideoCapturerManagerUninitialize_(void);
KelVideoCapturerManagerInternal *KelVideoCapturerManagerConstruct_(KelVideoCapturerManagerInternal *manager);
void KelVideoCapturerManagerDestruct_(KelVideoCapturerManagerInternal *manager);
KelBool KelVideoCapturerManagerGetDeviceList_(KelVideoCapturerManagerInternal *manager,
                                              KelVector_KelVideoCapturerDeviceInfo *out);
KelBool KelVideoCapturerManagerStartDeviceDetector_(KelVideoCapturerManagerInternal *manager);
KelBool KelVideoCapturerManagerStopDeviceDetector_(KelVideoCapturerManagerInternal *manager);
KelVideoCapturer *KelVideoCapturerManagerGetDefaultDevice_(KelVideoCapturerManagerInternal *manager);

#endif
