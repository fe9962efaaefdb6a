/*
 * Refuses packet intervals outside 1 to 60 ms and logs the refused value, so a caller needs to
 * test just the result.
 */
#include "Kel/AppFramework/KelAppCapturerExternalAudio.h"

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

KelBool KelAppCapturerExternalAudioIntervalOk_(KelUint32 packetIntervalMs) {
    // Both ends are inclusive: 1 and 60 pass, 0 and 61 fail.
    if (packetIntervalMs == 0 || packetIntervalMs > kelAppCapturerMaxAudioPacketMs) {
        KEL_LOG_ERROR(KelAppFrameworkGetLogCategory(),
                      "External audio packet interval of %u ms refused: 1 to %u ms are supported", packetIntervalMs,
                      kelAppCapturerMaxAudioPacketMs);
        return false;
    }
    return true;
}
