#include "Kel/Audio/KelAudioCommon.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

KelInt kelAudioLogCategory = -1;
KelInt kelAudioBufferLogCategory = -1;
KelInt kelAudioAecLogCategory = -1;
KelInt kelAudioOldAgcLogCategory = -1;
KelInt kelAudioAutoGainLogCategory = -1;
KelInt kelAudioRecordingLogCategory = -1;
KelInt kelAudioUtilsLogCategory = -1;
KelInt kelAudioBgnTrackerLogCategory = -1;
KelInt kelAudioRfftLogCategory = -1;

namespace {

struct CategoryRow {
    KelInt *category;
    const char *name;
    const char *description;
};

const CategoryRow categoryRows[] = {
    {&kelAudioLogCategory, "KelAudio", "Common Audio logging"},
    {&kelAudioBufferLogCategory, "KelAudioBuffer", "Audio Buffer logging"},
    {&kelAudioAecLogCategory, "KelAudioAec", "Acoustic Echo Cancellation Audio logging"},
    {&kelAudioOldAgcLogCategory, "KelAudioOldAgc", "Audio auto gain control logging"},
    {&kelAudioAutoGainLogCategory, "KelAudioAutoGain", "System audio auto gain control logging"},
    {&kelAudioRecordingLogCategory, "KelAudioRecording", "Audio Recording logging"},
    {&kelAudioUtilsLogCategory, "KelAudioUtils", "Audio utility functions logging."},
    {&kelAudioBgnTrackerLogCategory, "KelAudioBgnTracker", "Audio background noise tracker logging."},
    {&kelAudioRfftLogCategory, "KelAudioRfft", "Real fast fourier transform module logging."},
};

KelBool AudioLogInit(void) {
    for (const CategoryRow &row : categoryRows) {
        if (*row.category == -1) {
            *row.category = KelLogRegisterCategory(row.name, row.description);
        }
    }
    return true;
}

void AudioLogUninit(void) {
    for (const CategoryRow &row : categoryRows) {
        *row.category = -1;
    }
}

const KelInitTableEntry audioInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {AudioLogInit, AudioLogUninit},
};
constexpr KelSizeT audioInitTableCount = sizeof audioInitTable / sizeof audioInitTable[0];
KelInt audioInitCount = 0;

}  // namespace

KelBool KelAudioCommonInitialize(void) {
    return KelInitTableInitializeEx(audioInitTable, audioInitTableCount, &audioInitCount);
}

void KelAudioCommonUninitialize(void) {
    KelInitTableUninitializeEx(audioInitTable, audioInitTableCount, &audioInitCount);
}
