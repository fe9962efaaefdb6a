/*
 * Brings the RED plug-ins' module up and down through a table of start and stop function pairs,
 * and hands out three log category numbers. The table puts the utilities and the Os layer ahead of
 * this module's own step, which registers the categories with the log. The public entry points
 * pass the same table and the same use count, so each initialize call needs its own uninitialize.
 */
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

KelInt kelRedPlugInLogCategory = -1;
KelInt kelRedEncoderPlugInLogCategory = -1;
KelInt kelRedDecoderPlugInLogCategory = -1;

namespace {

const KelInitTableEntry redPlugInInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelRedPlugInInit, KelRedPlugInUninit},
};
KelInt redPlugInInitCount = 0;

}  // namespace

KelBool KelRedPlugInInit(void) {
    struct Row {
        KelInt *category;
        const char *name;
        const char *description;
    };
    const Row rows[] = {
        {&kelRedPlugInLogCategory, "KelRedPlugIn", "Redundant (RED) plug-in"},
        {&kelRedEncoderPlugInLogCategory, "KelRedEncoderPlugIn", "Redundant (RED) Encoder plug-in"},
        {&kelRedDecoderPlugInLogCategory, "KelRedDecoderPlugIn", "Redundant (RED) Decoder plug-in"},
    };
    for (const Row &row : rows) {
        // A category that already has a number is left alone, so a second call without a stop in
        // between registers nothing twice.
        if (*row.category == -1) {
            *row.category = KelLogRegisterCategory(row.name, row.description);
        }
    }
    return true;
}

// The log module forgets its categories when it stops.
void KelRedPlugInUninit(void) {
    kelRedPlugInLogCategory = -1;
    kelRedEncoderPlugInLogCategory = -1;
    kelRedDecoderPlugInLogCategory = -1;
}

KelBool KelRedPlugInInitialize(void) {
    return KelInitTableInitializeEx(redPlugInInitTable, sizeof redPlugInInitTable / sizeof redPlugInInitTable[0],
                                    &redPlugInInitCount);
}

void KelRedPlugInUninitialize(void) {
    KelInitTableUninitializeEx(redPlugInInitTable, sizeof redPlugInInitTable / sizeof redPlugInInitTable[0],
                               &redPlugInInitCount);
}
