// The microphone's hardware (master) volume as the capture chain's automatic
// gain steers it, and the tones mixed into the microphone's packets.
#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelString.h"

namespace {

KelInt VolumeCategory() { return KelAppFrameworkGetLogCategory(); }

// Falls back to an empty string, so the %s in the log lines gets a valid pointer when the device
// has no name.
const char *VolumeDeviceName(KelAudioCapturer *microphone) {
    const KelString *name = KelAudioCapturerGetName(microphone);
    const char *text = name != nullptr ? KelStringGetCStr(name) : nullptr;
    return text != nullptr ? text : "";
}

}  // namespace

KelBool KelAppGetMicrophoneMasterVolume(KelAudioCapturer *microphone, KelUint *volume) {
    // The null name makes the called function look up the device's own name for its log lines.
    return KelAppGetMicrophoneMasterVolumeNamed_(microphone, nullptr, volume);
}

KelBool KelAppSetMicrophoneMasterVolume(KelAudioCapturer *microphone, KelUint volume) {
    return KelAppSetMicrophoneMasterVolumeNamed_(microphone, nullptr, volume);
}

// The result is set to 0 before any check, so a failed read leaves 0 there. volume itself must not
// be null. name is used for logging alone and may be null.
KelBool KelAppGetMicrophoneMasterVolumeNamed_(KelAudioCapturer *microphone, const char *name, KelUint *volume) {
    *volume = 0;
    if (microphone == nullptr) {
        KEL_LOG_WARNING(VolumeCategory(), "Invalid audio capturer - cann't set master volume");
        return false;
    }
    // Read into a local first, so whatever a failed call leaves there does not reach the caller.
    KelUint read = 0;
    if (!KelAudioCapturerGetMasterVolume(microphone, &read)) {
        KEL_LOG_INFO(VolumeCategory(), "Attempt to read master volume failed for audio device(%s)",
                     name != nullptr ? name : VolumeDeviceName(microphone));
        return false;
    }
    *volume = read;
    return true;
}

// Asks in turn whether the device has a master volume, whether it can be set and what it is now,
// and writes last. True means this call changed the volume; false covers errors and also a volume
// that already had the wanted value.
KelBool KelAppSetMicrophoneMasterVolumeNamed_(KelAudioCapturer *microphone, const char *name, KelUint volume) {
    if (microphone == nullptr) {
        KEL_LOG_WARNING(VolumeCategory(), "Invalid audio capturer - cann't set master volume");
        return false;
    }
    if (name == nullptr) {
        name = VolumeDeviceName(microphone);
    }
    KelBool has = false;
    // A failed query counts the same as a device without a master volume.
    if (!KelAudioCapturerHasMasterVolume(microphone, &has) || !has) {
        KEL_LOG_DEBUG(VolumeCategory(), "Master volume change is not supported");
        return false;
    }
    // What a read after a refused or failed change finds.
    auto reportRead = [&](bool afterSet) {
        // Affects the log alone; the result of the outer function is already decided when this
        // runs.
        KelUint now = 0;
        if (!KelAudioCapturerGetMasterVolume(microphone, &now)) {
            KEL_LOG_INFO(VolumeCategory(), "Reading Master volume is failed for audio device(%s)", name);
        } else if (now == 0) {
            KEL_LOG_WARNING(VolumeCategory(), "Current master volume for audio device(%s) is 0", name);
        } else if (afterSet && now != volume) {
            KEL_LOG_DEBUG(VolumeCategory(), "Master volume for audio device(%s) is different after setting %d-%d",
                          name, static_cast<KelInt>(volume), static_cast<KelInt>(now));
        }
    };
    KelBool settable = false;
    if (!KelAudioCapturerIsMasterVolumeSettable(microphone, &settable) || !settable) {
        KEL_LOG_INFO(VolumeCategory(), "Master volume is not changable for audio device(%s)", name);
        // Nothing was written, so the comparison with the wanted volume is left out.
        reportRead(false);
        return false;
    }
    KelUint current = 0;
    // An equal volume returns before the write, so repeated calls with one value do not touch the
    // device again.
    if (!KelAudioCapturerGetMasterVolume(microphone, &current) || current == volume) {
        return false;
    }
    if (KelAudioCapturerSetMasterVolume(microphone, volume)) {
        KEL_LOG_DEBUG(VolumeCategory(), "Master volume changed for audio device(%s) from %d to %d", name,
                      static_cast<KelInt>(current), static_cast<KelInt>(volume));
        return true;
    }
    KEL_LOG_INFO(VolumeCategory(), "Attempt to change master volume failed for audio device(%s)", name);
    reportRead(true);
    return false;
}

void KelAppCapturerPlayTone(KelAppCapturer *capturer, char tone, KelUint durationMs) {
    // Stays 0 without a microphone, and the tone generator is then called with that rate.
    KelUint rate = 0;
    {
        // The lock covers the pointer test and the use of the microphone together, and is released
        // before the tone generator is called.
        KelMutexLocker lock(&capturer->lock);
        if (capturer->microphone != nullptr) {
            rate = KelAudioCapturerGetSamplingRate(capturer->microphone);
        }
    }
    KelToneGeneratorPlayTone(&capturer->toneGenerator, tone, durationMs, rate);
}

void KelAppCapturerStartTone(KelAppCapturer *capturer, char tone) {
    // Unlike the timed tone, this passes neither a duration nor a sampling rate, and does not take
    // the capturer's lock.
    KelToneGeneratorStartTone(&capturer->toneGenerator, tone);
}

void KelAppCapturerStopTone(KelAppCapturer *capturer) { KelToneGeneratorStopTone(&capturer->toneGenerator); }
