/*
 * Works out how many bytes an external video frame must hold and refuses shorter ones. The length
 * check asks for the frame length, which in turn uses the bytes per pixel for packed formats. No
 * state is kept between calls.
 */
#include "Kel/AppFramework/KelAppCapturerExternalVideo.h"

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

KelUint32 KelAppCapturerExternalBytesPerPixel_(KelMediaFormat format) {
    switch (format) {
        case kelMediaFormat_2vuy:
        case kelMediaFormat_yuvs:
        case kelMediaFormat_YUY2:
        case kelMediaFormat_YUYV:
        case kelMediaFormat_UYVY:
        case kelMediaFormat_HDYC: return 2;
        case kelMediaFormat_24BG: return 3;
        case kelMediaFormat_BYR1:
        case kelMediaFormat_BYR2:
        case kelMediaFormat_RGBA:
        case kelMediaFormat_BGRA:
        case kelMediaFormat_ARGB: return 4;
        // The 0 also makes the computed frame length 0, so a format not listed here has no minimum
        // size.
        default: return 0;
    }
}

KelUint64 KelAppCapturerExternalFrameLength_(KelMediaFormat format, KelUint32 width, KelInt32 height) {
    // Widened to 64 bits before negating, so even the lowest 32-bit height has a positive
    // counterpart.
    const KelUint64 rows = height < 0 ? -static_cast<KelInt64>(height) : static_cast<KelUint64>(height);
    if (format == kelMediaFormat_I420 || format == kelMediaFormat_YU12) {
        // I420 at 640 x -480 gives 307200 * 3 / 2 = 460800 bytes.
        return KelUint64{width} * rows * 3 / 2;
    }
    return KelUint64{KelAppCapturerExternalBytesPerPixel_(format)} * width * rows;
}

KelBool KelAppCapturerExternalFrameLengthOk_(KelMediaFormat format, KelUint32 width, KelInt32 height,
                                             KelUint64 length) {
    const KelUint64 needed = KelAppCapturerExternalFrameLength_(format, width, height);
    // The separate test for 0 matters when needed is 0, where length < needed cannot catch an
    // empty frame.
    if (length == 0 || length < needed) {
        KEL_LOG_WARNING(KelAppFrameworkGetLogCategory(),
                        "External video frame of %llu bytes refused: %ux%d needs %llu",
                        static_cast<unsigned long long>(length), width, static_cast<int>(height),
                        static_cast<unsigned long long>(needed));
        return false;
    }
    return true;
}
