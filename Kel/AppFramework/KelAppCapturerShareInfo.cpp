/*
 * Works out a shared picture's bit rate and size limit from width and height alone, keeping no
 * state.
 */
#include "Kel/AppFramework/KelAppCapturerShareInfo.h"

#include <algorithm>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

KelUint32 KelAppCapturerShareBitRate_(KelUint32 width, KelUint32 height) {
    // The 64-bit product cannot wrap; 1920×1080 gives 1,136,800, which the cap cuts to 800,000.
    return static_cast<KelUint32>(std::min<KelUint64>(KelUint64{width} * height / 2 + 100000, 800000));
}

KelBool KelAppCapturerShareTooBig_(KelUint32 width, KelUint32 height) {
    // Rounds up: 1080 counts as 1088.
    const KelUint64 w = (KelUint64{width} + 63) / 64 * 64;
    const KelUint64 h = (KelUint64{height} + 63) / 64 * 64;
    if (w * h < 10240001) {
        return false;
    }
    KEL_LOG_WARNING(KelAppFrameworkGetLogCategory(), "Windows resolution (%dx%d) too big to encode/share",
                    static_cast<int>(height), static_cast<int>(width));
    return true;
}
