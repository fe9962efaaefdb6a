// KelAudioPlaybackManager: a handle on the process-wide list of speakers;
// the same design as the microphone list (KelAudioCapturerManager.h). The
// virtual entry "Same as system" follows the default output; a running
// virtual device moves its open output to the new default.
#ifndef KEL_DEVICEMANAGER_KELAUDIOPLAYBACKMANAGER_H
#define KEL_DEVICEMANAGER_KELAUDIOPLAYBACKMANAGER_H

#include "Kel/DeviceManager/KelAudioDeviceList.h"
#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"

// Describes speakers to the shared device-list template through a set of static functions and
// texts, and declares the handle API over the resulting list. A caller constructs a handle and
// starts it with a callback, whose type carries the handle, an event, the device and the caller's
// userData. The handle holds no devices itself; it points at the list, which is KelAudioDeviceList
// instantiated with the traits below. The initialise and uninitialise pair is a row of the table
// in KelDeviceManager.cpp, placed after the module's own entry.
enum KelAudioPlaybackManagerEvent : KelUint {
    KEL_AUDIO_PLAYBACK_MANAGER_ADDED = 0,
    KEL_AUDIO_PLAYBACK_MANAGER_REMOVED = 1,
    KEL_AUDIO_PLAYBACK_MANAGER_DEFAULT_CHANGED = 2,
};

// Declared ahead because the callback type names the handle, while the handle's definition further
// down holds such a callback.
struct KelAudioPlaybackManager;
using KelAudioPlaybackManagerCallback = void (*)(KelAudioPlaybackManager *handle, KelAudioPlaybackManagerEvent event,
                                                 KelAudioPlaybackDevice *device, void *userData);

// The policy type for KelAudioDeviceList. Its members are all static, so the template needs no
// instance and reaches the speaker code through the type alone.
struct KelAudioPlaybackManagerTraits_ {
    using Device = KelAudioPlaybackDevice;
    using Handle = KelAudioPlaybackManager;
    using Event = KelAudioPlaybackManagerEvent;
    static constexpr const char *kDeviceWord = "Audio Playback Device";
    static constexpr const char *kVirtualWord = "Virtual Audio Playback Device";
    static constexpr const char *kEntryWord = "Audio Playback Device";
    static constexpr const char *kHandleWord = "Audio Playback Manager";
    static constexpr const char *kManagerText = "audio playback manager";
    static constexpr const char *kNoDefaultText = "Failed to get system default playback device";
    static constexpr const char *kThreadName = "Audio Playback Device Processing";
    static KelInt Category();
    static bool Construct(KelAudioPlaybackDevice *d, const KelString *name, const KelString *id,
                          const KelString *manufacturer, KelBool isVirtual, KelAllocator *allocator);
    static void Destruct(KelAudioPlaybackDevice *d);
    // Points into the device record, so the result is valid no longer than the device itself; Name
    // and PhysicalId work the same way.
    static const KelString *Id(KelAudioPlaybackDevice *d) { return &d->id; }
    static const KelString *Name(KelAudioPlaybackDevice *d) { return &d->name; }
    static const KelString *PhysicalId(KelAudioPlaybackDevice *d) { return &d->physicalId; }
    static bool IsVirtual(KelAudioPlaybackDevice *d) { return d->isVirtual; }
    static bool Switch(KelAudioPlaybackDevice *v, KelAudioPlaybackDevice *r);
    static void LogSwitchFailure(KelAudioPlaybackDevice *v, KelAudioPlaybackDevice *r);
    // The struct is still incomplete where it is used as the list's template argument. That is
    // legal because the list appears here just as a pointer; a list by value would force the
    // template to be instantiated too early.
    static bool GetDeviceList(KelAudioDeviceList<KelAudioPlaybackManagerTraits_> *list,
                              KelVector_KelAudioDeviceInfo *out);
    static KelAudioPlaybackDevice *GetDefaultDevice(KelAudioDeviceList<KelAudioPlaybackManagerTraits_> *list);
    static bool StartDetector(KelAudioDeviceList<KelAudioPlaybackManagerTraits_> *list);
    static void StopDetector(KelAudioDeviceList<KelAudioPlaybackManagerTraits_> *list);
};
using KelAudioPlaybackManagerInternal = KelAudioDeviceList<KelAudioPlaybackManagerTraits_>;

struct KelAudioPlaybackManager {
    KelAudioPlaybackManagerCallback callback;
    void *userData;
    KelAudioPlaybackManagerInternal *shared;  // null: not started
};

KelBool KelAudioPlaybackManagerInitialize(void);
void KelAudioPlaybackManagerUninitialize(void);

KelAudioPlaybackManager *KelAudioPlaybackManagerConstruct(KelAudioPlaybackManager *handle);
KelAudioPlaybackManager *KelAudioPlaybackManagerDestruct(KelAudioPlaybackManager *handle);
KelBool KelAudioPlaybackManagerStart(KelAudioPlaybackManager *handle, KelAudioPlaybackManagerCallback callback,
                                     void *userData);
void KelAudioPlaybackManagerStop(KelAudioPlaybackManager *handle);
// Takes no handle, unlike the calls around it: it concerns the process-wide list, not one
// listener.
KelBool KelAudioPlaybackManagerRescan(void);
KelUint KelAudioPlaybackManagerGetNumOfPlaybackDevices(KelAudioPlaybackManager *handle);
KelAudioPlaybackDevice *KelAudioPlaybackManagerGetPlayerAt(KelAudioPlaybackManager *handle, KelUint index);
KelAudioPlaybackDevice *KelAudioPlaybackManagerGetDefaultDevice(KelAudioPlaybackManager *handle);
KelAudioPlaybackDevice *KelAudioPlaybackManagerGetVirtualDevice(KelAudioPlaybackManager *handle);
// Device changes processed so far (a test seam).
KelUint KelAudioPlaybackManagerGetScanCount_(void);

#endif
