/*
 * Keeps the echo watch tied to the chosen microphone and speaker by storing their names and
 * comparing them after a change. Beginning a watch clears the statistics record's flags and count,
 * then enables detection if both names are found. An update ends the watch, begins it anew or
 * leaves it running. Without a statistics record these calls do nothing.
 */
#include "Products/Client/ClientLib/Media/AppEchoCoupling.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelString.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"

namespace {

// The chosen device's name of a kind into name (128 bytes); false when no
// working text can be made (name left empty).
bool CopySelectedName(const AppEchoCoupling_ *echo, KelUint32 kind, char name[128]) {
    name[0] = '\0';
    KelString text;
    if (KelStringConstructDefault(&text, echo->allocator) == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelStringConstructDefault() returned error!");
        return false;
    }
    const bool found = DeviceSelectionManagerGetSelectedDeviceName(kind, &text);
    if (found) {
        const char *c = KelStringGetCStr(&text);
        // Longer names are cut to 127 bytes, both when stored and when compared, so a cut name
        // still matches itself.
        strncpy(name, c != nullptr ? c : "", 127);
        name[127] = '\0';
    }
    KelStringDestruct(&text);
    return found;
}

void ClearWatch(AppEchoCoupling_ *echo) {
    AppStatistics_ *s = echo->statistics;
    s->echoDetectionEnabled = false;
    s->echoDetected = false;
    s->echoSeconds = 0;
}

}  // namespace

AppEchoCoupling_ *AppEchoCouplingConstruct(AppEchoCoupling_ *echo, AppStatistics_ *statistics,
                                           KelAllocator *allocator) {
    if (echo == nullptr || allocator == nullptr) {
        return nullptr;
    }
    *echo = {};
    echo->statistics = statistics;
    echo->allocator = allocator;
    return echo;
}

void EnableAudioEchoCouplingMonitoring(AppEchoCoupling_ *echo) {
    if (echo == nullptr || echo->statistics == nullptr) {
        return;
    }
    // Cleared before any check, so each early or failed outcome below leaves detection off.
    ClearWatch(echo);
    if (!DeviceSelectionManagerEchoCancellationEnabled()) {
        return;
    }
    const bool mic = CopySelectedName(echo, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, echo->micName);
    const bool speaker = CopySelectedName(echo, TALVO_CLIENT_DEVICE_TYPE_SPEAKER, echo->speakerName);
    if (mic && speaker) {
        echo->statistics->echoDetectionEnabled = true;
    }
}

void AudioEchoCouplingDataUpdate(AppEchoCoupling_ *echo) {
    if (echo == nullptr || echo->statistics == nullptr) {
        return;
    }
    if (!DeviceSelectionManagerEchoCancellationEnabled()) {
        ClearWatch(echo);
        echo->micName[0] = echo->speakerName[0] = '\0';
        return;
    }
    // A watch that could not begin, for want of a name, is tried again at each update.
    if (!echo->statistics->echoDetectionEnabled.load()) {
        EnableAudioEchoCouplingMonitoring(echo);
        return;
    }
    char mic[128];
    char speaker[128];
    CopySelectedName(echo, TALVO_CLIENT_DEVICE_TYPE_MICROPHONE, mic);
    CopySelectedName(echo, TALVO_CLIENT_DEVICE_TYPE_SPEAKER, speaker);
    // A name that cannot be had is empty here. If the speaker "B" disappears, "" differs from "B",
    // and the new attempt leaves detection off. An unchanged pair keeps its count.
    if (strcmp(mic, echo->micName) != 0 || strcmp(speaker, echo->speakerName) != 0) {
        EnableAudioEchoCouplingMonitoring(echo);
    }
}

void AppEchoCouplingClear(AppEchoCoupling_ *echo) {
    if (echo == nullptr || echo->statistics == nullptr) {
        return;
    }
    ClearWatch(echo);
    // Emptied along with the watch, so no old pair remains on record.
    echo->micName[0] = echo->speakerName[0] = '\0';
}

KelBool AppEchoCouplingIsMonitoring(const AppEchoCoupling_ *echo) {
    return echo != nullptr && echo->statistics != nullptr && echo->statistics->echoDetectionEnabled.load();
}
