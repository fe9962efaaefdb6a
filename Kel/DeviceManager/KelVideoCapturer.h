// KelVideoCapturer: one camera. The front end keeps the camera's identity,
// its sorted capability list, the configuration of the last start, the
// state machine (0 started, 1 stopping, 2 stopped) and the callbacks; the
// platform operations (names ending in "_") open the device and deliver
// frames through KelVideoCapturerAddFrame on the back end's capture thread.
//
// Locks: the mutex guards state, flags, capabilities, configuration,
// position and user data; the callback mutex guards every callback and its
// user data and is never held while one runs, so a frame callback may stop
// the camera. The mutex is taken before the callback mutex.
// Cameras are made and destroyed only by the camera manager.
#ifndef KEL_DEVICEMANAGER_KELVIDEOCAPTURER_H
#define KEL_DEVICEMANAGER_KELVIDEOCAPTURER_H

#include "Kel/DeviceManager/KelVideoCapturerCapability.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Video/Common/KelVideoFrame.h"

struct KelVideoCapturer;
using KelVideoCapturerFrameCallback = void (*)(KelVideoCapturer *capturer, KelVideoFrame *frame, void *userData);
using KelVideoCapturerSuspendCallback = void (*)(KelVideoCapturer *capturer, void *userData);

enum : KelUint32 {
    KEL_VIDEO_CAPTURER_STATE_STARTED = 0,
    KEL_VIDEO_CAPTURER_STATE_STOPPING = 1,
    KEL_VIDEO_CAPTURER_STATE_STOPPED = 2,
};

struct KelVideoCapturer {
    KelMutex mutex;
    KelMutex callbackMutex;
    KelUint32 state;
    KelBool started;
    KelBool inSuspendedCallback;
    KelBool inUnsuspendedCallback;
    KelString name;
    KelString id;
    KelString manufacturer;
    KelInt32 position;
    KelVector_KelVideoCapturerCapability capabilities;
    void *implementation;  // the back end's object
    KelAllocator *allocator;
    KelVideoCapturerFrameCallback frameCallback;
    void *frameUserData;
    KelVideoCapturerSuspendCallback suspendedCallback;
    void *suspendedUserData;
    KelVideoCapturerSuspendCallback unsuspendedCallback;
    void *unsuspendedUserData;
    KelVideoCapturerCapability configuration;
    KelBool dropLateFrames;
};

KelBool KelVideoCapturerInitialize(void);
void KelVideoCapturerUninitialize(void);
KelInt KelVideoCapturerGetLogCategory_(void);

KelVideoCapturer *KelVideoCapturerConstruct(KelVideoCapturer *capturer, const KelString *name, const KelString *id,
                                            const KelString *manufacturer, KelAllocator *allocator);
KelVideoCapturer *KelVideoCapturerConstructWithStaticList(KelVideoCapturer *capturer, const KelString *name,
                                                          const KelString *id, const KelString *manufacturer,
                                                          KelAllocator *allocator);
// A back end is never copied, so both fail after undoing their copies.
KelVideoCapturer *KelVideoCapturerConstructCopy(KelVideoCapturer *capturer, KelVideoCapturer *other);
KelVideoCapturer *KelVideoCapturerAssign(KelVideoCapturer *capturer, KelVideoCapturer *other);
void KelVideoCapturerDestruct(KelVideoCapturer *capturer);
KelBool KelVideoCapturerEqual(const KelVideoCapturer *a, const KelVideoCapturer *b);

// format null: the smallest capability's. interval 0: 33,333,333 ns.
KelBool KelVideoCapturerStart(KelVideoCapturer *capturer, KelUint32 width, KelUint32 height,
                              const KelMediaFormat *format, KelInt64 frameInterval,
                              KelVideoCapturerFrameCallback callback, void *userData);
void KelVideoCapturerStop(KelVideoCapturer *capturer);
KelUint32 KelVideoCapturerGetState(KelVideoCapturer *capturer);
void KelVideoCapturerSetState(KelVideoCapturer *capturer, KelUint32 state);
KelBool KelVideoCapturerIsStarted(KelVideoCapturer *capturer);
const KelString *KelVideoCapturerGetName(const KelVideoCapturer *capturer);
const KelString *KelVideoCapturerGetId(const KelVideoCapturer *capturer);
const KelString *KelVideoCapturerGetManufacturer(const KelVideoCapturer *capturer);
KelBool KelVideoCapturerGetCapabilities(KelVideoCapturer *capturer, KelVector_KelVideoCapturerCapability *out);
KelSizeT KelVideoCapturerGetNumOfCapabilities(KelVideoCapturer *capturer);
const KelVideoCapturerCapability *KelVideoCapturerGetCapabilityAt(KelVideoCapturer *capturer, KelSizeT index);
KelVideoCapturerCapability KelVideoCapturerGetConfiguration(KelVideoCapturer *capturer);
KelBool KelVideoCapturerSetConfiguration_(KelVideoCapturer *capturer, const KelVideoCapturerCapability *c);
KelInt64 KelVideoCapturerGetFrameInterval(KelVideoCapturer *capturer);
KelInt64 KelVideoCapturerGetTargetSamplingRate(KelVideoCapturer *capturer);
void KelVideoCapturerSetUserData(KelVideoCapturer *capturer, void *userData);
void *KelVideoCapturerGetUserData(KelVideoCapturer *capturer);
void KelVideoCapturerSetPosition(KelVideoCapturer *capturer, KelInt32 position);
KelInt32 KelVideoCapturerGetPosition(KelVideoCapturer *capturer);
KelBool KelVideoCapturerGetLocation(KelVideoCapturer *capturer);
KelBool KelVideoCapturerDropLateFrames(KelVideoCapturer *capturer, KelBool drop);
KelBool KelVideoCapturerIsSuspended(KelVideoCapturer *capturer);
KelBool KelVideoCapturerRegisterSuspendedCallback(KelVideoCapturer *capturer, KelVideoCapturerSuspendCallback callback,
                                                  void *userData);
KelBool KelVideoCapturerRegisterUnsuspendedCallback(KelVideoCapturer *capturer,
                                                    KelVideoCapturerSuspendCallback callback, void *userData);
KelBool KelVideoCapturerHasPropertySheet(KelVideoCapturer *capturer);
KelBool KelVideoCapturerHasDeviceDialog(KelVideoCapturer *capturer);
KelBool KelVideoCapturerLaunchPropertySheet(KelVideoCapturer *capturer);
KelBool KelVideoCapturerLaunchPropertySheetDialog(KelVideoCapturer *capturer);
KelBool KelVideoCapturerLaunchDeviceDialog(KelVideoCapturer *capturer);

// From the back end: one frame (the caller keeps it), suspension news.
KelBool KelVideoCapturerAddFrame(KelVideoCapturer *capturer, KelVideoFrame *frame);
KelBool KelVideoCapturerNotifySuspended(KelVideoCapturer *capturer);
KelBool KelVideoCapturerNotifyUnsuspended(KelVideoCapturer *capturer);

// The platform's half (Linux/KelVideoV4l2Capturer.cpp).
KelBool KelVideoCapturerInitialize_(void);
void KelVideoCapturerUninitialize_(void);
KelVideoCapturer *KelVideoCapturerConstruct_(KelVideoCapturer *capturer, void *implementation);
KelVideoCapturer *KelVideoCapturerConstructWithStaticList_(KelVideoCapturer *capturer, void *implementation);
KelBool KelVideoCapturerConstructCopy_(KelVideoCapturer *capturer, KelVideoCapturer *other);
KelBool KelVideoCapturerAssign_(KelVideoCapturer *capturer, KelVideoCapturer *other);
void KelVideoCapturerDestruct_(KelVideoCapturer *capturer);
KelBool KelVideoCapturerStart_(KelVideoCapturer *capturer);
KelBool KelVideoCapturerStop_(KelVideoCapturer *capturer);
KelBool KelVideoCapturerIsSuspended_(KelVideoCapturer *capturer);
KelBool KelVideoCapturerRegisterSuspendStateChange_(KelVideoCapturer *capturer);
KelBool KelVideoCapturerDropLateFrames_(KelVideoCapturer *capturer, KelBool drop);
KelBool KelVideoCapturerHasPropertySheet_(KelVideoCapturer *capturer);
KelBool KelVideoCapturerLaunchPropertySheet_(KelVideoCapturer *capturer);
KelBool KelVideoCapturerLaunchPropertySheetDialog_(KelVideoCapturer *capturer);

#endif
