/*
 * Holds the six log category ids and ties the module's start and stop to one init table.
 * KelH264ClientPlugInInitialize and KelH264ClientPlugInUninitialize hand the same table and the
 * same counter to the shared table helpers, which run the steps. The last table entry is this
 * file's own KelH264ClientPlugInInit, which fills in the ids, and its partner sets them back to -1
 * so that the next start can fill them again.
 */
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Payload/KelH264PayloadModule.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"

KelInt kelH264SvcPaceLogCategory = -1;
KelInt kelH264SvcEncoderPlugInLogCategory = -1;
KelInt kelH264SvcMatcherStatsLogCategory = -1;
KelInt kelH264SvcMatcherDropLogCategory = -1;
KelInt kelH264SvcBitRateLogCategory = -1;
KelInt kelH264SvcEncoderPlugInFrameDropLogCategory = -1;

namespace {

// Order matters: the categories come last because registering them needs the log module, and the
// modules listed earlier are up by then.
const KelInitTableEntry h264ClientPlugInInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelH264EncoderInitialize, KelH264EncoderUninitialize},
    {KelH264DecoderInitialize, KelH264DecoderUninitialize},
    {KelH264PayloadInitialize, KelH264PayloadUninitialize},
    {KelH264ClientPlugInInit, KelH264ClientPlugInUninit},
};
// Shared by start and stop; the two calls must be paired, or the modules stay up or go down too
// soon.
KelInt h264ClientPlugInInitCount = 0;

}  // namespace

KelBool KelH264ClientPlugInInit(void) {
    struct Row {
        KelInt *category;
        const char *name;
        const char *description;
    };
    const Row rows[] = {
        {&kelH264SvcPaceLogCategory, "KelH264SvcPace", "PACE for H264 SVC encoder"},
        {&kelH264SvcEncoderPlugInLogCategory, "KelH264SvcEncoderPlugIn", "Plug-in for encoding H.264 SVC Video"},
        {&kelH264SvcMatcherStatsLogCategory, "KelH264SvcMatcherStats", "Overall statistics for H.264 Matcher"},
        {&kelH264SvcMatcherDropLogCategory, "KelH264SvcMatcherDrop", "Statistics on packets dropped by H.264 Matcher"},
        {&kelH264SvcBitRateLogCategory, "KelH264SvcBitRate", "Average encoded bit rate"},
        {&kelH264SvcEncoderPlugInFrameDropLogCategory, "KelH264SvcEncoderPlugInFrameDrop",
         "Monitoring frame dropped in the H.264 SVC Video"},
    };
    for (const Row &row : rows) {
        // -1 is the only value that leads to registration, so a second call without an uninit
        // between keeps the ids already handed out.
        if (*row.category == -1) {
            *row.category = KelLogRegisterCategory(row.name, row.description);
        }
    }
    // The decoder's two categories are registered elsewhere, yet their result decides whether this
    // init step succeeds.
    return KelSvcDecoderLogInit();
}

// The log module forgets its categories when it stops, so a later start
// registers them again.
void KelH264ClientPlugInUninit(void) {
    kelH264SvcPaceLogCategory = -1;
    kelH264SvcEncoderPlugInLogCategory = -1;
    kelH264SvcMatcherStatsLogCategory = -1;
    kelH264SvcMatcherDropLogCategory = -1;
    kelH264SvcBitRateLogCategory = -1;
    kelH264SvcEncoderPlugInFrameDropLogCategory = -1;
    // These two belong to the decoder's log set-up but are reset here along with the others.
    kelSvcDecoderLogCategory = -1;
    kelSvcDecoderNackLogCategory = -1;
}

KelBool KelH264ClientPlugInInitialize(void) {
    // The entry count is computed from the array, so a new row needs no other change here.
    return KelInitTableInitializeEx(h264ClientPlugInInitTable,
                                    sizeof h264ClientPlugInInitTable / sizeof h264ClientPlugInInitTable[0],
                                    &h264ClientPlugInInitCount);
}

void KelH264ClientPlugInUninitialize(void) {
    KelInitTableUninitializeEx(h264ClientPlugInInitTable,
                               sizeof h264ClientPlugInInitTable / sizeof h264ClientPlugInInitTable[0],
                               &h264ClientPlugInInitCount);
}
