/*
 * Installs the XOR kernel that suits the detected CPU features, with no failure path.
 */
#include "Kel/MediaPayload/KelUlpFecRtp.h"

#include "Kel/MediaPayload/KelUlpFecXor.h"
#include "Platform/KelPlatformCpuFeatures.h"

KelBool KelUlpFecRtpInitialize(void) {
    KelUlpFecRtpXorBytesInstall_(KelUlpFecRtpXorBytesSelect_(KelPlatformCpuFeatures()));
    return true;
}
