/*
 * Answers which audio device the system uses by default, and which real device stands behind a
 * virtual list entry. The two lookups that take a manager search the core's device lists and hold
 * the list's mutex until the answer is in the caller's strings. The other two bypass those lists:
 * they ask the sound server for the default's identifier, then look that up in a device list
 * fetched for the one call. Results go into strings the caller owns, and a false return does not
 * promise that those strings are unchanged.
 */
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"

#include <string.h>

#include "Kel/DeviceManager/KelAudioCapturerManager.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/DeviceManager/Linux/KelAudioPulseBackEnd.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Devices/DeviceDetail.h"

namespace {

constexpr const char *kOsDefaultVirtualName = "Same as system";

KelInt OsDefaultLog() { return DeviceSelectionLogCategory(); }

// A null out counts as success, so a caller that wants only the name or only the identifier can
// pass null for the other and still get true. False is left for an assignment that fails.
bool OsDefaultAssign(KelString *out, const KelString *from) { return out == nullptr || KelStringAssign(out, from) != nullptr; }

}  // namespace

// Picks the manager's type from kind alone, since manager arrives as a void pointer; a kind that
// doesn't match the object would make the cast wrong. The name is assigned before the identifier,
// so when the second assignment fails the name has already changed.
KelBool TalvoClientGetOSDefaultDevice(KelUint32 kind, void *manager, KelString *name, KelString *identifier,
                                      KelBool initialising) {
    if (manager == nullptr) {
        if (initialising) {
            KEL_LOG_DEBUG(OsDefaultLog(), "Invalid device manager object for device = %d", static_cast<int>(kind));
        } else {
            KEL_LOG_ERROR(OsDefaultLog(), "Invalid device manager object for device = %d", static_cast<int>(kind));
        }
        return false;
    }
    if (kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        // The lock is released only after the return expression has been evaluated, so both
        // strings are filled while the device pointer is still valid. Returning the device itself
        // would let it outlive the mutex.
        TalvoClientCoreListLock lock(static_cast<KelAudioCapturerManager *>(manager));
        KelAudioCapturer *c = KelAudioCapturerManagerGetDefaultDevice(static_cast<KelAudioCapturerManager *>(manager));
        return c != nullptr && OsDefaultAssign(name, KelAudioCapturerGetName(c)) && OsDefaultAssign(identifier, KelAudioCapturerGetId(c));
    }
    if (kind == TALVO_CLIENT_DEVICE_TYPE_SPEAKER) {
        TalvoClientCoreListLock lock(static_cast<KelAudioPlaybackManager *>(manager));
        KelAudioPlaybackDevice *d =
            KelAudioPlaybackManagerGetDefaultDevice(static_cast<KelAudioPlaybackManager *>(manager));
        return d != nullptr && OsDefaultAssign(name, KelAudioPlaybackDeviceGetName(d)) &&
               OsDefaultAssign(identifier, KelAudioPlaybackDeviceGetId(d));
    }
    KEL_LOG_ERROR(OsDefaultLog(), "Invalid device type = %d", static_cast<int>(kind));
    return false;
}

// Works in two passes over one list: the first finds the virtual entry and takes its physical
// identifier, the second finds the device whose own identifier equals it. Name is required here,
// while identifier may be null. False also covers a list with no virtual entry and a physical
// identifier that no device carries.
KelBool TalvoClientGetPhysicalDeviceOfVirtualDevice(KelUint32 kind, void *manager, KelString *name,
                                                    KelString *identifier) {
    if (manager == nullptr || name == nullptr) {
        KEL_LOG_ERROR(OsDefaultLog(), "Invalid device manager object for device = %d", static_cast<int>(kind));
        return false;
    }
    if (kind == TALVO_CLIENT_DEVICE_TYPE_SPEAKER) {
        auto *h = static_cast<KelAudioPlaybackManager *>(manager);
        // One lock spans both passes. It keeps the count n true for the second pass and keeps
        // alive the string that physical points to, which belongs to a list entry.
        TalvoClientCoreListLock lock(h);
        const KelUint n = KelAudioPlaybackManagerGetNumOfPlaybackDevices(h);
        const KelString *physical = nullptr;
        // Walks backwards so that the last matching entry wins. With n = 3 it visits 2, 1, 0; with
        // n = 0 the test fails before the body runs, so the unsigned index is never used after it
        // wraps.
        for (KelUint i = n; i-- > 0 && physical == nullptr;) {
            KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(h, i);
            if (d != nullptr && KelStrCaseCmp(KelStringGetCStr(KelAudioPlaybackDeviceGetName(d)), kOsDefaultVirtualName) == 0) {
                physical = KelAudioPlaybackDeviceGetPhysicalId(d);
            }
        }
        if (physical == nullptr) {
            return false;
        }
        // Runs forwards, so the first device with the identifier is taken. The comparison ignores
        // case, as the one for the virtual name does.
        for (KelUint i = 0; i < n; ++i) {
            KelAudioPlaybackDevice *d = KelAudioPlaybackManagerGetPlayerAt(h, i);
            if (d != nullptr && KelStrCaseCmp(KelStringGetCStr(KelAudioPlaybackDeviceGetId(d)),
                                              KelStringGetCStr(physical)) == 0) {
                return OsDefaultAssign(name, KelAudioPlaybackDeviceGetName(d)) &&
                       OsDefaultAssign(identifier, KelAudioPlaybackDeviceGetId(d));
            }
        }
        return false;
    }
    if (kind == TALVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        auto *h = static_cast<KelAudioCapturerManager *>(manager);
        TalvoClientCoreListLock lock(h);
        const KelUint n = KelAudioCapturerManagerGetNumOfCapturers(h);
        const KelString *physical = nullptr;
        // The same backward search as for speakers, over the capturer list; keep the two branches
        // in step when changing either.
        for (KelUint i = n; i-- > 0 && physical == nullptr;) {
            KelAudioCapturer *c = KelAudioCapturerManagerGetCapturerAt(h, i);
            if (c != nullptr && KelStrCaseCmp(KelStringGetCStr(KelAudioCapturerGetName(c)), kOsDefaultVirtualName) == 0) {
                physical = KelAudioCapturerGetPhysicalId(c);
            }
        }
        if (physical == nullptr) {
            return false;
        }
        for (KelUint i = 0; i < n; ++i) {
            KelAudioCapturer *c = KelAudioCapturerManagerGetCapturerAt(h, i);
            if (c != nullptr &&
                KelStrCaseCmp(KelStringGetCStr(KelAudioCapturerGetId(c)), KelStringGetCStr(physical)) == 0) {
                return OsDefaultAssign(name, KelAudioCapturerGetName(c)) && OsDefaultAssign(identifier, KelAudioCapturerGetId(c));
            }
        }
        return false;
    }
    KEL_LOG_ERROR(OsDefaultLog(), "Invalid device type = %d", static_cast<int>(kind));
    return false;
}

// Two steps: the server gives the default's identifier, then its device list is searched for that
// identifier to get the readable name. The name is written only on a match.
KelBool GetDefaultDeviceName(KelString *name, KelBool output) {
    const KelAudioPulseKind kind = output ? KEL_AUDIO_PULSE_SINKS : KEL_AUDIO_PULSE_SOURCES;
    char id[256];
    if (!KelAudioPulseGetDefault_(kind, id, sizeof id)) {
        KEL_LOG_DEBUG(OsDefaultLog(), "Finding default device ID failed for device type = %d", output ? 1 : 0);
        return false;
    }
    KelAllocator *allocator = KelMallocAllocatorGetDefault();
    KelVector_KelAudioDeviceInfo devices;
    KelVectorConstructDefault(&devices, allocator);
    bool found = false;
    // The list is constructed before this call and destructed after it whether or not the call
    // succeeds, so a failed listing needs no separate cleanup.
    if (KelAudioPulseListDevices_(kind, allocator, &devices)) {
        for (const KelAudioDeviceInfo *d = devices.begin; d != devices.end && !found; ++d) {
            // An exact, case-sensitive match, unlike the searches through the core's lists.
            if (strcmp(KelStringGetCStr(&d->id), id) == 0) {
                const char *text = KelStringGetCStr(&d->name);
                const KelSizeT n = strnlen(text, 127);
                // The text belongs to the temporary list, so it has to reach name before the list
                // is destructed below. A failed assignment leaves found false and the loop goes on
                // to the next entry.
                found = KelStringAssignCStrLen(name, text, n) != nullptr;
            }
        }
    }
    KelVectorDestruct(&devices);
    if (!found) {
        KEL_LOG_DEBUG(OsDefaultLog(), "Finding default device name failed for device type = %d", output ? 1 : 0);
    }
    return found;
}

KelBool TalvoClientGetDefaultSystemAudioDevices(KelString *microphone, KelString *speaker) {
    if (microphone == nullptr || speaker == nullptr) {
        return false;
    }
    KEL_LOG_INFO(OsDefaultLog(), "Finding default audio devices on the sound server");
    // Both lookups finish before the results are combined, so a missing speaker doesn't stop the
    // microphone from being read. After a false return one of the two names may still have been
    // filled in.
    const bool out = GetDefaultDeviceName(speaker, true);
    const bool in = GetDefaultDeviceName(microphone, false);
    return out && in;
}
