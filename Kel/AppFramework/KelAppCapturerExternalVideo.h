// What an externally supplied video frame must hold: its bytes per pixel by
// format, and the length below which a frame would be read past its end.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTUREREXTERNALVIDEO_H
#define KEL_APPFRAMEWORK_KELAPPCAPTUREREXTERNALVIDEO_H

#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelTypes.h"

// Bytes per pixel of a packed format the external path converts (2, 3 or 4);
// 0 for the planar formats ("I420", "YU12") and for every other format.
KelUint32 KelAppCapturerExternalBytesPerPixel_(KelMediaFormat format);
// The bytes a frame of format, width and height (negative: bottom-up rows)
// needs: row pitch × rows, 3/2 of the luma plane for planar 4:2:0; 0 when
// the format does not say (MJPEG, unknown formats).
KelUint64 KelAppCapturerExternalFrameLength_(KelMediaFormat format, KelUint32 width, KelInt32 height);
// False (logged) for an empty frame or one shorter than its format needs.
KelBool KelAppCapturerExternalFrameLengthOk_(KelMediaFormat format, KelUint32 width, KelInt32 height,
                                             KelUint64 length);

#endif
