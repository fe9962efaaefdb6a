// The system's default audio devices as the selection manager asks for them:
// the default microphone or speaker of the core's lists (the PulseAudio
// server's default source or sink, found by its name as identifier), and the
// real device behind the virtual entry "Same as system".
//
// Threads: no state of its own; the core's list functions take the core
// list's mutex for each call, so an entry added or removed between two calls
// shifts a walk.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_TALVOCLIENTOSDEFAULTDEVICE_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_TALVOCLIENTOSDEFAULTDEVICE_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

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
