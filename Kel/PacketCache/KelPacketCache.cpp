/*
 * Starts and stops the modules the packet cache depends on by handing one table and one counter to
 * the shared init-table helpers, and registers the log category the cache writes to.
 */
#include "Kel/PacketCache/KelPacketCache.h"

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

KelInt kelPacketCacheLogCategory = -1;

namespace {

// Row order matters: the category comes last because it registers with the log of the Os layer,
// which an earlier row starts. That row has no undo function, so kelPacketCacheLogCategory keeps
// its value after the stop.
const KelInitTableEntry packetCacheInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelTransportInitialize, KelTransportUninitialize},
    {KelRtpInitialize, KelRtpUninitialize},
    {KelMediaPayloadInitialize, KelMediaPayloadUninitialize},
    {KelPacketCacheLogInit, nullptr},
};
constexpr KelSizeT packetCacheInitTableCount = sizeof packetCacheInitTable / sizeof packetCacheInitTable[0];
KelInt packetCacheInitCount = 0;

}  // namespace

KelBool KelPacketCacheLogInit(void) {
    kelPacketCacheLogCategory = KelLogRegisterCategory("KelPacketCache", "Packet caching and tracking");
    return kelPacketCacheLogCategory != -1;
}

KelBool KelPacketCacheInitialize(void) {
    return KelInitTableInitializeEx(packetCacheInitTable, packetCacheInitTableCount, &packetCacheInitCount);
}

void KelPacketCacheUninitialize(void) {
    KelInitTableUninitializeEx(packetCacheInitTable, packetCacheInitTableCount, &packetCacheInitCount);
}
