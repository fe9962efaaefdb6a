// ULP FEC (forward error correction) over RTP: the module entry.
#ifndef KEL_MEDIAPAYLOAD_KELULPFECRTP_H
#define KEL_MEDIAPAYLOAD_KELULPFECRTP_H

#include "Kel/Utils/KelTypes.h"

// Entry of the payload module's table; FEC needs no start-up of its own, so
// it succeeds without doing anything.
KelBool KelUlpFecRtpInitialize(void);

#endif
