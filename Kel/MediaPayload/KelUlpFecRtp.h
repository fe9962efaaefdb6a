// ULP FEC (forward error correction) over RTP: the module entry.
#ifndef KEL_MEDIAPAYLOAD_KELULPFECRTP_H
#define KEL_MEDIAPAYLOAD_KELULPFECRTP_H

#include "Kel/Utils/KelTypes.h"

// Entry of the payload module's table: chooses the XOR kernel for this
// processor. Always succeeds.
KelBool KelUlpFecRtpInitialize(void);

#endif
