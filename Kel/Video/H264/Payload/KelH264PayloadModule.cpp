/*
 * Starts and stops the payload code and what it depends on, by one table and one count that both
 * entry points share.
 */
#include "Kel/Video/H264/Payload/KelH264PayloadModule.h"

#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacketTracker.h"

namespace {

// The utilities and the Os layer stand first because the two entries below them set up log
// categories, and logging belongs to the Os layer.
const KelInitTableEntry payloadInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelH264PayloadLogInit, KelH264PayloadLogUninit},
    {KelH264SvcPacketTrackerInit, KelH264SvcPacketTrackerUninit},
};
constexpr KelSizeT payloadInitTableCount = sizeof payloadInitTable / sizeof payloadInitTable[0];
KelInt payloadInitCount = 0;

}  // namespace

KelBool KelH264PayloadInitialize(void) {
    return KelInitTableInitializeEx(payloadInitTable, payloadInitTableCount, &payloadInitCount);
}

void KelH264PayloadUninitialize(void) {
    KelInitTableUninitializeEx(payloadInitTable, payloadInitTableCount, &payloadInitCount);
}
