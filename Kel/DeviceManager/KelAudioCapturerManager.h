// KelAudioCapturerManager: a handle on the process-wide list of microphones.
// The first handle to start scans the machine and starts watching for
// changes; every handle then receives an event for each entry added or
// removed and for each move of the virtual entry "Same as system" to a new
// default input. Events run on the manager's change thread for changes it
// finds, on the caller's thread for the reports of a start and a stop, with
// the list mutex held. A capturer pointer is valid while some handle is
// started and the entry has not been reported removed.
#ifndef KEL_DEVICEMANAGER_KELAUDIOCAPTURERMANAGER_H
#define KEL_DEVICEMANAGER_KELAUDIOCAPTURERMANAGER_H

#include "Kel/DeviceManager/KelAudioCapturer.h"
#include "Kel/DeviceManager/KelAudioDeviceList.h"

enum KelAudioCapturerManagerEvent : KelUint {
    KEL_AUDIO_CAPTURER_MANAGER_ADDED = 0,
    KEL_AUDIO_CAPTURER_MANAGER_REMOVED = 1,
    KEL_AUDIO_CAPTURER_MANAGER_DEFAULT_CHANGED = 2,
};

struct KelAudioCapturerManager;
using KelAudioCapturerManagerCallback = void (*)(KelAudioCapturerManager *handle, KelAudioCapturerManagerEvent event,
                                                 KelAudioCapturer *capturer, void *userData);

// The list's view of a capturer and of the back end's microphone scan.
struct KelAudioCapturerManagerTraits_ {
    using Device = KelAudioCapturer;
    using Handle = KelAudioCapturerManager;
    using Event = KelAudioCapturerManagerEvent;
    static constexpr const char *kDeviceWord = "Audio Capturer Device";
    static constexpr const char *kVirtualWord = "Virtual Audio Capturer";
    static constexpr const char *kEntryWord = "Audio Capturer";
    static constexpr const char *kHandleWord = "Audio Capturer Manager";
    static constexpr const char *kManagerText = "audio capturer manager";
    static constexpr const char *kNoDefaultText = "Failed to get system default capturer";
    static constexpr const char *kThreadName = "Audio Capture Device Processing";
    static KelInt Category();
    static bool Construct(KelAudioCapturer *c, const KelString *name, const KelString *id,
                          const KelString *manufacturer, KelBool isVirtual, KelAllocator *allocator);
    static void Destruct(KelAudioCapturer *c);
    static const KelString *Id(KelAudioCapturer *c) { return &c->id; }
    static const KelString *Name(KelAudioCapturer *c) { return &c->name; }
    static const KelString *PhysicalId(KelAudioCapturer *c) { return &c->physicalId; }
    static bool IsVirtual(KelAudioCapturer *c) { return c->isVirtual; }
    static bool Switch(KelAudioCapturer *v, KelAudioCapturer *r);
    static void LogSwitchFailure(KelAudioCapturer *v, KelAudioCapturer *r);
    static bool GetDeviceList(KelAudioDeviceList<KelAudioCapturerManagerTraits_> *list,
                              KelVector_KelAudioDeviceInfo *out);
    static KelAudioCapturer *GetDefaultDevice(KelAudioDeviceList<KelAudioCapturerManagerTraits_> *list);
    static bool StartDetector(KelAudioDeviceList<KelAudioCapturerManagerTraits_> *list);
    static void StopDetector(KelAudioDeviceList<KelAudioCapturerManagerTraits_> *list);
};
using KelAudioCapturerManagerInternal = KelAudioDeviceList<KelAudioCapturerManagerTraits_>;

struct KelAudioCapturerManager {
    KelAudioCapturerManagerCallback callback;
    void *userData;
    KelAudioCapturerManagerInternal *shared;  // null: not started
};

KelBool KelAudioCapturerManagerInitialize(void);
void KelAudioCapturerManagerUninitialize(void);

KelAudioCapturerManager *KelAudioCapturerManagerConstruct(KelAudioCapturerManager *handle);
KelAudioCapturerManager *KelAudioCapturerManagerDestruct(KelAudioCapturerManager *handle);
KelBool KelAudioCapturerManagerStart(KelAudioCapturerManager *handle, KelAudioCapturerManagerCallback callback,
                                     void *userData);
// As Start; no microphone runs on a voice-processing unit on this platform.
KelBool KelAudioCapturerManagerStartSpecial(KelAudioCapturerManager *handle, KelAudioCapturerManagerCallback callback,
                                            void *userData);
void KelAudioCapturerManagerStop(KelAudioCapturerManager *handle);
KelBool KelAudioCapturerManagerRescan(void);
KelUint KelAudioCapturerManagerGetNumOfCapturers(KelAudioCapturerManager *handle);
KelAudioCapturer *KelAudioCapturerManagerGetCapturerAt(KelAudioCapturerManager *handle, KelUint index);
KelAudioCapturer *KelAudioCapturerManagerGetDefaultDevice(KelAudioCapturerManager *handle);
KelAudioCapturer *KelAudioCapturerManagerGetVirtualDevice(KelAudioCapturerManager *handle);
KelBool KelAudioCapturerManagerIsVoiceProcessingSupported(KelAudioCapturerManager *handle);
// Device changes processed so far (a test seam).
KelUint KelAudioCapturerManagerGetScanCount_(void);

#endif
