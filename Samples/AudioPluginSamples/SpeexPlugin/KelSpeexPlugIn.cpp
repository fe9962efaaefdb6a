/*
 * Starts and stops what the Speex plug-ins share, and picks libspeex modes and encoder qualities.
 * The public initialize and uninitialize calls pass one table and one counter to the init-table
 * helper, and the table's last row leads back into this module's own init and uninit, which set
 * and clear the log category ids. The mode and quality functions read none of that state.
 */
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

KelInt kelSpeexPlugInLogCategory = -1;
KelInt kelSpeexEncoderPlugInLogCategory = -1;
KelInt kelSpeexDecoderPlugInLogCategory = -1;

namespace {

const KelInitTableEntry speexPlugInInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelSpeexPlugInInit, KelSpeexPlugInUninit},
};
// Shared by initialize and uninitialize, which must pass the same counter for their calls to
// balance.
KelInt speexPlugInInitCount = 0;

}  // namespace

KelBool KelSpeexPlugInInit(void) {
    struct Row {
        KelInt *category;
        const char *name;
        const char *description;
    };
    const Row rows[] = {
        {&kelSpeexPlugInLogCategory, "KelSpeexPlugIn", "Plug-in for Speex audio"},
        {&kelSpeexEncoderPlugInLogCategory, "KelSpeexEncoderPlugIn", "Plug-in for Speex audio encoder"},
        {&kelSpeexDecoderPlugInLogCategory, "KelSpeexDecoderPlugIn", "Plug-in for Speex audio decoder"},
    };
    for (const Row &row : rows) {
        // An id of -1 means unregistered, so a repeated call leaves the ids already given alone.
        if (*row.category == -1) {
            *row.category = KelLogRegisterCategory(row.name, row.description);
        }
    }
    return true;
}

// The log module forgets its categories when it stops.
void KelSpeexPlugInUninit(void) {
    // Back to -1, or the next init would skip registration and keep stale ids.
    kelSpeexPlugInLogCategory = -1;
    kelSpeexEncoderPlugInLogCategory = -1;
    kelSpeexDecoderPlugInLogCategory = -1;
}

KelBool KelSpeexPlugInInitialize(void) {
    return KelInitTableInitializeEx(speexPlugInInitTable, sizeof speexPlugInInitTable / sizeof speexPlugInInitTable[0],
                                    &speexPlugInInitCount);
}

void KelSpeexPlugInUninitialize(void) {
    KelInitTableUninitializeEx(speexPlugInInitTable, sizeof speexPlugInInitTable / sizeof speexPlugInInitTable[0],
                               &speexPlugInInitCount);
}

const SpeexMode *KelSpeexPlugInGetMode(KelUint clockRate) {
    // Each limit lies one above a nominal rate: 16000 fails this test and gets wideband, while
    // 32000 passes.
    if (clockRate >= 16001) {
        return &speex_uwb_mode;
    }
    if (clockRate >= 8001) {
        return &speex_wb_mode;
    }
    if (clockRate >= 1) {
        return &speex_nb_mode;
    }
    return nullptr;
}

KelInt KelSpeexPlugInGetQuality(const SpeexMode *mode) {
    if (mode == &speex_uwb_mode) {
        return 8;
    }
    // Modes are compared by address, so anything but the two wider modes, null included, gets 6.
    return mode == &speex_wb_mode ? 5 : 6;
}
