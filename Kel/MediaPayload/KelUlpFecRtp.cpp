#include "Kel/MediaPayload/KelUlpFecRtp.h"

KelBool KelUlpFecRtpInitialize(void) { return true; }
