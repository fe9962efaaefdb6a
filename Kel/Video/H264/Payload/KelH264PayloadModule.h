// Start and stop of the H.264 payload module, for the codec plug-ins that
// packetise and depacketise through it.
#ifndef KEL_VIDEO_H264_PAYLOAD_KELH264PAYLOADMODULE_H
#define KEL_VIDEO_H264_PAYLOAD_KELH264PAYLOADMODULE_H

#include "Kel/Utils/KelTypes.h"

// Reference counted: the first call starts the utilities, the Os layer, the
// category "KelH264Payload" and the SVC packet tracker's; a failing step
// undoes the ones already run. The last uninitialise stops them in reverse order.
KelBool KelH264PayloadInitialize(void);
void KelH264PayloadUninitialize(void);

#endif
