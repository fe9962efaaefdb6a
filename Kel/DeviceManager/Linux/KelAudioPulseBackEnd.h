// The PulseAudio back end of the microphones, speakers and device lists.
// Sources are microphones and sinks speakers; a device's id is the server's
// source or sink name, its display name the device description. Monitor
// sources are not microphones and are never listed.
//
// Every call here runs off the PulseAudio mainloop thread: the scans and the
// default lookups wait for the server. Volumes are cached from scans and
// change events, so reading one never waits.
#ifndef KEL_DEVICEMANAGER_LINUX_KELAUDIOPULSEBACKEND_H
#define KEL_DEVICEMANAGER_LINUX_KELAUDIOPULSEBACKEND_H

#include <atomic>

#include "Kel/DeviceManager/KelAudioDeviceInfo.h"

enum KelAudioPulseKind : KelUint {
    KEL_AUDIO_PULSE_SOURCES = 0,
    KEL_AUDIO_PULSE_SINKS = 1,
};

// Appends the server's sources or sinks; false without a server.
bool KelAudioPulseListDevices_(KelAudioPulseKind kind, KelAllocator *allocator, KelVector_KelAudioDeviceInfo *out);
// The default source or sink name; false without a server.
bool KelAudioPulseGetDefault_(KelAudioPulseKind kind, char *name, KelSizeT size);
// Sets *pending to 1 now and on every change of that kind or of the
// server's defaults, until unwatched.
bool KelAudioPulseWatch_(KelAudioPulseKind kind, std::atomic<KelInt32> *pending);
void KelAudioPulseUnwatch_(KelAudioPulseKind kind, std::atomic<KelInt32> *pending);

// Test seam: with it on, a microphone or speaker starts without a server
// and nothing is delivered or pulled but what the test itself pushes.
void KelAudioPulseSetNullBackEnd_(bool on);

#endif
