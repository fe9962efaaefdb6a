// The capturer's averaged audio level: it follows a louder packet at once
// (127/128 weight) and falls by at most 1 dB per packet.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTURERAUDIOENERGY_H
#define KEL_APPFRAMEWORK_KELAPPCAPTURERAUDIOENERGY_H

#include "Kel/Utils/KelTypes.h"

// The average after a packet of energy e (dB, -96 to 0) when it was average.
KelInt KelAppCapturerAverageEnergy_(KelInt average, KelInt e);

#endif
