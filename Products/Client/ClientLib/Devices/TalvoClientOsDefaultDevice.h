// The system's default audio devices as the selection manager asks for them:
// the default microphone or speaker of the core's lists (the PulseAudio
// server's default source or sink, found by its name as identifier), and the
// real device behind the virtual entry "Same as system".
//
// Threads: no state of its own. Each query holds the core list's mutex while
// it reads the list's devices (the list's change thread destroys entries
// under it); callers may hold the selection manager's lists, and the core's
// callbacks must not take those.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_TALVOCLIENTOSDEFAULTDEVICE_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_TALVOCLIENTOSDEFAULTDEVICE_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Holds a core device manager's list mutex while its devices are read: the
// list's change thread rebuilds and destroys entries under it, so a device
// pointer taken from the list stays valid only while it is held. Handle: a
// KelAudioCapturerManager, KelAudioPlaybackManager or KelVideoCapturerManager.
template <typename Handle>
class TalvoClientCoreListLock {
  public:
    explicit TalvoClientCoreListLock(Handle *handle)
        : mutex_(handle != nullptr && handle->shared != nullptr ? &handle->shared->listMutex : nullptr) {
        if (mutex_ != nullptr) {
            KelMutexLock(mutex_);
        }
    }
    ~TalvoClientCoreListLock() {
        if (mutex_ != nullptr) {
            KelMutexUnlock(mutex_);
        }
    }
    TalvoClientCoreListLock(const TalvoClientCoreListLock &) = delete;
    TalvoClientCoreListLock &operator=(const TalvoClientCoreListLock &) = delete;

  private:
    KelMutex *mutex_;
};

// kind: 1 speaker (manager a KelAudioPlaybackManager), 2 microphone (a
// KelAudioCapturerManager). Without a manager: false, logged at DEBUG while
// initialising and at ERROR otherwise.
KelBool TalvoClientGetOSDefaultDevice(KelUint32 kind, void *manager, KelString *name, KelString *identifier,
                                      KelBool initialising);
// The name and identifier of the device behind the last "Same as system"
// entry of the manager's list.
KelBool TalvoClientGetPhysicalDeviceOfVirtualDevice(KelUint32 kind, void *manager, KelString *name,
                                                    KelString *identifier);
// The default devices' names read from the sound server directly, each cut to
// 127 bytes; true when both were read.
KelBool TalvoClientGetDefaultSystemAudioDevices(KelString *microphone, KelString *speaker);
// output: the default output (sink) when true, else the default input.
KelBool GetDefaultDeviceName(KelString *name, KelBool output);

#endif
